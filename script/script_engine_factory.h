#pragma once
// The JavaScript engine of book sources: legado's script seam (legado/script_engine.h) run by
// Qt's QJSEngine. Nothing of Qt shows in this header, so the rest of the core stays Qt-free.
//
// What a script sees is described in script/prelude.cpp: the bindings of its context, the
// `java` host API, `source`, `cookie`, `cache`, `book`, `chapter`, jsoup-like elements, the
// Packages shim for javax.crypto and android.util.Base64. Byte arrays cross as JavaScript
// arrays of signed numbers (Java's byte[]); typed arrays and ArrayBuffers are accepted too.

#include <cstddef>
#include <memory>
#include <string>

#include "legado/script_engine.h"

namespace tovani::script {

struct ScriptEngineOptions {
    /// How much the process's resident memory may grow during one outermost script call before
    /// the script is stopped (failure `cancelled`); 0 means no limit. Sampled every 10 ms, so
    /// a single built-in operation can overshoot it (see script/watchdog.h).
    std::size_t memory_limit_bytes = std::size_t{512} << 20;
    /// What java.androidId() returns; empty derives a stable id from this machine's id.
    std::string android_id{};
    /// How deeply evaluate() may be re-entered on one thread (a script's host call running a
    /// rule with a script of its own, and so on).
    int max_nesting = 16;
};

/// Makes QJSEngine-backed engines, one per thread that asks (legado::ScriptEngines does).
///
/// QJSEngine needs a QCoreApplication: when the program has none, the first call makes one that
/// lives until the process ends (the C locale settings are kept as they were). Call this on the
/// main thread before any thread runs a script, and after the GUI made its QApplication.
/// Thread-safe once made. An engine must be used on the thread that made it; it may be
/// destroyed on another one once no call is running on it.
std::shared_ptr<legado::ScriptEngineFactory>
make_script_engine_factory(ScriptEngineOptions options = {});

} // namespace tovani::script

#pragma once
// A stand-in for the JavaScript engine: a table of script text -> function of the bindings.
// It proves the rule engine reaches scripts only through legado/script_engine.h.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "legado/script_engine.h"

namespace tovani::legado::test {

using FakeScript = std::function<ScriptOutcome(const ScriptCall&)>;

/// Shared by every engine the factory makes; records each call.
struct FakeScriptTable {
    std::map<std::string, FakeScript> scripts;
    std::mutex mutex;
    std::vector<std::string> calls;       ///< code of each evaluation, in order
    std::vector<std::thread::id> threads; ///< the thread of each evaluation
    std::vector<std::string> libraries;   ///< library keys first seen per engine
    int engines_made = 0;
};

class FakeScriptEngine : public ScriptEngine {
public:
    explicit FakeScriptEngine(std::shared_ptr<FakeScriptTable> table) : table_(std::move(table)) {}
    ScriptOutcome evaluate(const ScriptCall& call) override;

private:
    std::shared_ptr<FakeScriptTable> table_;
    std::vector<std::string> loaded_libraries_;
};

class FakeScriptFactory : public ScriptEngineFactory {
public:
    explicit FakeScriptFactory(std::shared_ptr<FakeScriptTable> table) : table_(std::move(table)) {}
    std::unique_ptr<ScriptEngine> create_engine() override;

private:
    std::shared_ptr<FakeScriptTable> table_;
};

} // namespace tovani::legado::test

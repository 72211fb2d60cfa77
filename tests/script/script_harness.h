#pragma once
// Runs scripts on a real QJSEngine-backed engine against the fake hosts and describes what
// came back in one line, so test tables can state expected answers as text.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "script/script_engine_factory.h"
#include "tests/script/fake_hosts.h"

namespace tovani::script::test {

/// "null", "\"text\"", "3", "true", "[1, \"a\"]", "{a: 1}", "<elements 2>", "<response 200>",
/// or for a failure "<kind>: <detail>" (kind as script_failure_name gives it).
std::string describe(const legado::ScriptOutcome& outcome);
std::string describe_value(const legado::ScriptValue& value);

/// The factory the tests share: 256 MB memory limit, android id "0123456789abcdef".
std::shared_ptr<legado::ScriptEngineFactory> shared_factory();

class ScriptTest : public ::testing::Test {
protected:
    std::unique_ptr<legado::ScriptEngine> engine = shared_factory()->create_engine();
    FakeHosts hosts;

    /// Evaluates `code` with the bindings of `role`, `result` bound to `result`.
    legado::ScriptOutcome run(std::string_view code, legado::JavaRole role = legado::JavaRole::rule,
                              legado::ScriptValue result = {});
    legado::ScriptOutcome run(std::string_view code, legado::ScriptBindings bindings,
                              std::chrono::milliseconds limit = std::chrono::seconds(10),
                              std::string_view library_key = {},
                              std::string_view library_code = {});
};

/// One row of a table: what the script is, its code, and the expected describe() text.
struct ScriptCase {
    const char* label;
    const char* code;
    const char* expected;
};

} // namespace tovani::script::test

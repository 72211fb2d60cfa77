// The script seam: values read as Java reads them, one engine per thread, failures as values.

#include "legado/script_engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/legado/fake_script_engine.h"

namespace tovani::legado {
namespace {

// Each case pairs a ScriptValue with the text expected from script_value_text, as Java prints it:
// numbers always carry a decimal part, so 3.0 gives "3.0", and 1e10 gives "1.0E10". Elements
// inside lists and maps print the same way, so the 2 in the list becomes "2.0".
TEST(ScriptValueText, ReadsValuesTheWayJavaPrintsThem) {
    struct Case {
        const char* label;
        ScriptValue value;
        std::string expected;
    };
    const Case cases[] = {
        {"null", ScriptValue(), ""},
        {"integral number keeps .0", ScriptValue(3.0), "3.0"},
        {"fraction", ScriptValue(1.5), "1.5"},
        {"large number is scientific", ScriptValue(1e10), "1.0E10"},
        {"small number is scientific", ScriptValue(0.0001), "1.0E-4"},
        {"negative", ScriptValue(-12.0), "-12.0"},
        {"boolean", ScriptValue(true), "true"},
        {"string", ScriptValue("文字"), "文字"},
        {"list", ScriptValue(ScriptValue::List{"a", 2}), "[a, 2.0]"},
        {"map in Java notation", ScriptValue(ScriptValue::Map{{"a", 1}, {"b", "x"}}),
         "{a=1.0, b=x}"},
    };
    for (const auto& c : cases) {
        // The label is streamed into the failure so that a mismatch names its case.
        EXPECT_EQ(script_value_text(c.value), c.expected) << c.label;
    }
}

// Default-constructed with no factory, so available() is false and evaluate reports no_engine as a
// value instead of throwing.
TEST(ScriptEngines, WithoutAFactoryEveryCallFailsAsNoEngine) {
    ScriptEngines engines;
    EXPECT_FALSE(engines.available());
    const ScriptOutcome outcome = engines.evaluate(ScriptCall{.code = "1+1"});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().kind, ScriptFailureKind::no_engine);
}

// The fake table counts the engines its factory makes and records every call. Each run makes three
// calls, and the runs happen on two spawned threads and then the main thread. With one engine per
// thread kept across calls, that gives 3 engines and 9 calls.
TEST(ScriptEngines, EachThreadGetsItsOwnEngineAndKeepsIt) {
    auto table = std::make_shared<test::FakeScriptTable>();
    // The "result" script echoes the result binding, so call i must answer the number i.
    table->scripts["result"] = [](const ScriptCall& call) {
        return ScriptOutcome(call.bindings.result);
    };
    ScriptEngines engines(std::make_shared<test::FakeScriptFactory>(table));
    auto run = [&] {
        for (int i = 0; i < 3; ++i) {
            const auto outcome =
                engines.evaluate(ScriptCall{.code = "result", .bindings = {.result = i}});
            ASSERT_TRUE(outcome.ok());
            EXPECT_EQ(*outcome.result().number(), i);
        }
    };
    std::thread a(run);
    std::thread b(run);
    a.join();
    b.join();
    run();
    // The count would reach 9 if each call made its own engine.
    EXPECT_EQ(table->engines_made, 3);
    EXPECT_EQ(table->calls.size(), 9u);
}

// The fake table has no script named "unknown()", so evaluation comes back as a thrown failure
// whose detail quotes the code.
TEST(ScriptEngines, AFailingScriptIsAValueNotAnException) {
    auto table = std::make_shared<test::FakeScriptTable>();
    ScriptEngines engines(std::make_shared<test::FakeScriptFactory>(table));
    const auto outcome = engines.evaluate(ScriptCall{.code = "unknown()"});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().kind, ScriptFailureKind::thrown);
    EXPECT_NE(outcome.failure().detail.find("unknown()"), std::string::npos);
}

} // namespace
} // namespace tovani::legado

/*
 * Test helpers that turn script outcomes into comparable strings and run code on the fixture's
 * engine. describe_value renders a value by checking, in turn, null, string, number, boolean,
 * list, map and then the elements and response host kinds, falling back to "<host>". describe
 * prefixes a failure's detail with the name of its kind. shared_factory makes one 256 MB factory
 * on first use and returns it to every caller. The first ScriptTest::run builds role bindings with
 * a result, and the second packs them, with any limit and jsLib, into a ScriptCall whose origin is
 * "test".
 */
#include "tests/script/script_harness.h"

#include <cstdio>

namespace tovani::script::test {

std::string describe_value(const legado::ScriptValue& value) {
    using legado::ScriptValue;
    if (value.is_null()) {
        return "null";
    }
    if (const std::string* s = value.string()) {
        return "\"" + *s + "\"";
    }
    if (const double* d = value.number()) {
        char buffer[32];
        // %.15g drops trailing zeros, so 2.0 prints as "2" and 1.5 as "1.5", matching the test
        // expectations.
        std::snprintf(buffer, sizeof buffer, "%.15g", *d);
        return buffer;
    }
    if (const bool* b = value.boolean()) {
        return *b ? "true" : "false";
    }
    if (const ScriptValue::List* list = value.list()) {
        std::string out = "[";
        for (std::size_t i = 0; i < list->size(); ++i) {
            // Nested lists recurse and are joined with ", ", so [1, 'a', [null]] renders as [1,
            // "a", [null]].
            out += (i ? ", " : "") + describe_value((*list)[i]);
        }
        return out + "]";
    }
    if (const ScriptValue::Map* map = value.map()) {
        std::string out = "{";
        for (std::size_t i = 0; i < map->size(); ++i) {
            // Entries are walked in stored order, so a map keeps the order the script gave its
            // keys.
            out += (i ? ", " : "") + (*map)[i].first + ": " + describe_value((*map)[i].second);
        }
        return out + "}";
    }
    if (auto* elements = dynamic_cast<legado::ElementsObject*>(value.host())) {
        // single() decides between the one-element form, shown by tag, and the list form, shown by
        // its size.
        return elements->single() ? "<element " + elements->tag_name() + ">"
                                  : "<elements " + std::to_string(elements->size()) + ">";
    }
    if (auto* response = dynamic_cast<legado::ResponseObject*>(value.host())) {
        return "<response " + std::to_string(response->code()) + ">";
    }
    return "<host>";
}

std::string describe(const legado::ScriptOutcome& outcome) {
    if (outcome.ok()) {
        return describe_value(outcome.result());
    }
    return std::string(legado::script_failure_name(outcome.failure().kind)) + ": " +
           outcome.failure().detail;
}

std::shared_ptr<legado::ScriptEngineFactory> shared_factory() {
    // A function-local static is built once, even under concurrent first calls, so every test and
    // thread shares this factory and its limits.
    static auto factory = make_script_engine_factory(
        {.memory_limit_bytes = std::size_t{256} << 20, .android_id = "0123456789abcdef"});
    return factory;
}

legado::ScriptOutcome ScriptTest::run(std::string_view code, legado::JavaRole role,
                                      legado::ScriptValue result) {
    legado::ScriptBindings bindings = hosts.bindings(role);
    // The role's default result is replaced by the given one before the call is built.
    bindings.result = std::move(result);
    return run(code, std::move(bindings));
}

legado::ScriptOutcome ScriptTest::run(std::string_view code, legado::ScriptBindings bindings,
                                      std::chrono::milliseconds limit, std::string_view library_key,
                                      std::string_view library_code) {
    legado::ScriptCall call{.code = code,
                            .library_key = library_key,
                            .library_code = library_code,
                            .bindings = std::move(bindings),
                            .time_limit = limit,
                            .origin = "test"};
    return engine->evaluate(call);
}

} // namespace tovani::script::test

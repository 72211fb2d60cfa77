/*
 * Implements the non-virtual parts of the script seam: lookups on ScriptValue, the text a returned
 * value reads as, failure names and the per-thread engine pool. script_value_text walks the
 * variant recursively and renders numbers like Java's Double.toString through java_double_text.
 * ScriptEngines::evaluate creates each thread's engine under the mutex on first use, then runs the
 * call outside it.
 */
#include "legado/script_engine.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tovani::legado {

HostObject* ScriptValue::host() const {
    const auto* h = std::get_if<std::shared_ptr<HostObject>>(&value);
    // Null both for a non-host value and for a host slot holding an empty pointer.
    return h ? h->get() : nullptr;
}

// A linear scan in insertion order: with a duplicated key the first entry wins, and a non-map
// gives nullptr.
const ScriptValue* ScriptValue::find(std::string_view key) const {
    if (const Map* m = map()) {
        for (const auto& [k, v] : *m) {
            if (k == key) {
                return &v;
            }
        }
    }
    return nullptr;
}

namespace {

// Java's Double.toString: integral values keep ".0", outside [1e-3, 1e7) scientific "1.0E10".
std::string java_double_text(double d) {
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d > 0 ? "Infinity" : "-Infinity";
    }
    // Zero's sign is checked separately because -0.0 compares equal to 0.
    if (d == 0) {
        return std::signbit(d) ? "-0.0" : "0.0";
    }
    const double magnitude = std::fabs(d);
    char buffer[64];
    if (magnitude >= 1e-3 && magnitude < 1e7) {
        // The shortest round-trip text is used; 3 prints as "3" and gets ".0", while 0.25 stays
        // "0.25".
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
        std::string text(buffer, end);
        if (text.find('.') == std::string::npos) {
            text += ".0";
        }
        return text;
    }
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    std::string text(buffer, end); // "1.5e+10"
    const auto e = text.find('e');
    // The exponent is read by atoi, which drops the plus sign and leading zeros: "1.5e+10" gives
    // "1.5E10", and "2.5e-04" gives "2.5E-4".
    std::string mantissa = text.substr(0, e);
    // A one-digit mantissa, as in "1e+10", becomes "1.0", giving "1.0E10".
    if (mantissa.find('.') == std::string::npos) {
        mantissa += ".0";
    }
    int exponent = std::atoi(text.c_str() + e + 1);
    return mantissa + "E" + std::to_string(exponent);
}

} // namespace

std::string script_value_text(const ScriptValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(double d) const { return java_double_text(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const ScriptValue::List& list) const {
            std::string out = "[";
            for (std::size_t i = 0; i < list.size(); ++i) {
                out += i ? ", " : "";
                out += script_value_text(list[i]);
            }
            return out + "]";
        }
        std::string operator()(const ScriptValue::Map& map) const {
            std::string out = "{";
            for (std::size_t i = 0; i < map.size(); ++i) {
                out += i ? ", " : "";
                out += map[i].first + "=" + script_value_text(map[i].second);
            }
            return out + "}";
        }
        std::string operator()(const std::shared_ptr<HostObject>& host) const {
            // A host slot holding no object reads as "".
            return host ? host->text_value() : std::string();
        }
    };
    return std::visit(Visitor{}, value.value);
}

const char* script_failure_name(ScriptFailureKind kind) {
    switch (kind) {
    case ScriptFailureKind::no_engine:
        return "no script engine";
    case ScriptFailureKind::syntax:
        return "syntax error";
    case ScriptFailureKind::thrown:
        return "exception";
    case ScriptFailureKind::timed_out:
        return "timed out";
    case ScriptFailureKind::unsupported:
        return "unsupported";
    case ScriptFailureKind::host_failed:
        return "host call failed";
    case ScriptFailureKind::cancelled:
        return "cancelled";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "script failure";
}

ScriptEngines::ScriptEngines(std::shared_ptr<ScriptEngineFactory> factory)
    : factory_(std::move(factory)) {}

ScriptEngines::~ScriptEngines() = default;

ScriptOutcome ScriptEngines::evaluate(const ScriptCall& call) {
    if (!factory_) {
        return ScriptFailure{.kind = ScriptFailureKind::no_engine,
                             .detail = "this build runs no JavaScript"};
    }
    ScriptEngine* engine = nullptr;
    {
        std::lock_guard lock(mutex_);
        // operator[] adds an empty slot for a new thread. Map nodes do not move, so the raw
        // pointer stays valid after the lock is released. If create_engine returns null the slot
        // stays empty, and the thread's next call tries again.
        auto& slot = engines_[std::this_thread::get_id()];
        if (!slot) {
            slot = factory_->create_engine();
        }
        engine = slot.get();
    }
    if (!engine) {
        return ScriptFailure{.kind = ScriptFailureKind::no_engine,
                             .detail = "the script engine could not be started"};
    }
    // Only this thread uses its engine, so the call runs outside the lock (and may re-enter).
    return engine->evaluate(call);
}

} // namespace tovani::legado

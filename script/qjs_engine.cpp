/*
 * QjsEngine runs legado script calls on one QJSEngine. set_up evaluates the prelude, calls it with
 * the HostBridge and keeps the helper functions and wrapper objects it returns. evaluate rewrites
 * bare catches, refuses calls nested or stack-starved beyond the limits, and pushes a Frame that
 * the Watchdog watches. It then takes the jsLib scope from library, a function from the compiled
 * cache and the binding values, and hands all of them to the prelude's run. settle_interrupt turns
 * an interrupt into a failure first; a FAILED return goes through takeFailure and failure_of, and
 * anything else through from_js. frames_, both caches, the statement forms and last_source_
 * persist across calls.
 */
#include "script/qjs_engine.h"

#include <QStringList>

#include <algorithm>
#include <cctype>

#include "script/host_bridge.h"
#include "script/host_handles.h"
#include "script/library_names.h"
#include "script/prelude.h"
#include "script/thread_limits.h"

namespace tovani::script {

using legado::ScriptFailure;
using legado::ScriptFailureKind;
using legado::ScriptOutcome;

namespace {

// The bindings every call's function takes, in this order, before the call's extra names.
constexpr const char* standard_names[] = {
    "result", "baseUrl",        "src",    "key",    "page",  "book", "chapter",
    "title",  "nextChapterUrl", "source", "cookie", "cache", "java",
};
// Bound of the compiled cache: once a 513th entry is added, the least recently used one is
// dropped.
constexpr std::size_t compiled_capacity = 512;
// Bound of the jsLib cache; see library for which entry is dropped.
constexpr std::size_t library_capacity = 32;
// Used by nested calls in place of settings_.stack_needed.
constexpr std::size_t least_stack = 96 * 1024; // below this a call is refused, not risked
// script_line skips stack frames from this file name.
constexpr const char* prelude_file = "tovani-prelude.js"; // errors from there are the host's

// A plain substring test, so it also matches inside longer words; binding_values only needs an
// over-estimate.
bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// ASCII letters, digits, '_' and '$', not starting with a digit. An extra binding whose name fails
// this is dropped from the parameters, the names and the values alike, which keeps the three lists
// aligned.
bool is_identifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
}

// Code that can only be statements is not tried as an expression: a block, a declaration or a
// statement keyword first ("{}" and "function f(){}" would even parse, with another meaning).
bool may_be_expression(std::string_view code) {
    // Empty or all-whitespace code is not an expression, so it goes through the statement form.
    const auto start = code.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return false;
    }
    code.remove_prefix(start);
    if (code.front() == '{') {
        return false;
    }
    static constexpr std::string_view keywords[] = {
        "function", "class", "var",    "let",    "const", "if",    "for",      "while",
        "do",       "try",   "switch", "return", "throw", "break", "continue",
    };
    for (std::string_view keyword : keywords) {
        // The keyword must end at a word boundary: "format(x)" continues with 'm' and stays an
        // expression, while "if(" continues with '(' and is a statement.
        if (code.starts_with(keyword) &&
            (code.size() == keyword.size() || !is_identifier(code.substr(keyword.size(), 1)))) {
            return false;
        }
    }
    return true;
}

// Strips any mix of trailing ';' and whitespace, so "a + 1 ;\n" becomes "a + 1"; a ';' would break
// the `return (...)` wrapper.
std::string_view without_trailing_semicolons(std::string_view code) {
    while (!code.empty() &&
           (code.back() == ';' || std::isspace(static_cast<unsigned char>(code.back())))) {
        code.remove_suffix(1);
    }
    return code;
}

// An absent text is passed to the script as JavaScript null.
QJSValue optional_text(const std::optional<std::string>& text) {
    return text ? QJSValue(to_qstring(*text)) : QJSValue(QJSValue::NullValue);
}

// Compares the mark with failure_mark of each of the seven kinds; an unknown mark gives nullopt,
// and failure_of then treats the error as an ordinary one.
std::optional<ScriptFailureKind> marked_kind(const QString& mark) {
    for (ScriptFailureKind kind :
         {ScriptFailureKind::no_engine, ScriptFailureKind::syntax, ScriptFailureKind::thrown,
          ScriptFailureKind::timed_out, ScriptFailureKind::unsupported,
          ScriptFailureKind::host_failed, ScriptFailureKind::cancelled}) {
        if (mark == QLatin1String(failure_mark(kind))) {
            return kind;
        }
    }
    return std::nullopt;
}

} // namespace

// set_up returns an empty string when ready; otherwise the half-built engine is destroyed here and
// only the reason survives.
std::unique_ptr<QjsEngine> QjsEngine::create(EngineSettings settings, std::string* error) {
    std::unique_ptr<QjsEngine> engine(new QjsEngine(std::move(settings)));
    std::string why = engine->set_up();
    if (!why.empty()) {
        if (error) {
            *error = std::move(why);
        }
        return nullptr;
    }
    return engine;
}

QjsEngine::QjsEngine(EngineSettings settings) : settings_(std::move(settings)) {}

QjsEngine::~QjsEngine() = default;

std::string QjsEngine::set_up() {
    js_ = std::make_unique<QJSEngine>();
    bridge_ = std::make_unique<HostBridge>(*this);
    // The bridge is owned by bridge_; C++ ownership keeps the JavaScript garbage collector from
    // deleting it through its wrapper.
    QJSEngine::setObjectOwnership(bridge_.get(), QJSEngine::CppOwnership);
    const QJSValue prelude =
        js_->evaluate(QString::fromUtf8(prelude_source()), QLatin1String(prelude_file));
    if (prelude.isError()) {
        return "the prelude does not compile: " + js_text(prelude);
    }
    // The prelude evaluates to a function; calling it with the wrapped bridge yields the helpers
    // object whose properties are read below.
    helpers_ = prelude.call({js_->newQObject(bridge_.get())});
    if (helpers_.isError() || !helpers_.isObject()) {
        // Reads lineNumber from the error so that a fault in the prelude can be located.
        return "the prelude failed: " + js_text(helpers_) + " (line " +
               js_text(helpers_.property(QStringLiteral("lineNumber"))) + ")";
    }
    values_ = std::make_unique<JsValues>(*js_, helpers_);
    run_ = helpers_.property(QStringLiteral("run"));
    load_library_ = helpers_.property(QStringLiteral("loadLibrary"));
    take_failure_ = helpers_.property(QStringLiteral("takeFailure"));
    set_depth_ = helpers_.property(QStringLiteral("setDepth"));
    restore_builtins_ = helpers_.property(QStringLiteral("restoreBuiltins"));
    failed_ = helpers_.property(QStringLiteral("FAILED"));
    empty_scope_ = helpers_.property(QStringLiteral("emptyScope"));
    java_ = helpers_.property(QStringLiteral("java"));
    source_ = helpers_.property(QStringLiteral("source"));
    cookie_ = helpers_.property(QStringLiteral("cookie"));
    cache_ = helpers_.property(QStringLiteral("cache"));
    book_ = helpers_.property(QStringLiteral("book"));
    chapter_ = helpers_.property(QStringLiteral("chapter"));
    return {};
}

const legado::ScriptBindings* QjsEngine::bindings() const {
    // frames_.back() is the innermost running call, since evaluate pushes and pops frames in call
    // order.
    return frames_.empty() ? nullptr : &frames_.back()->call->bindings;
}

// Gives "result, baseUrl, …, java" followed by the usable extra names, in the order that
// binding_values fills in.
QString QjsEngine::parameter_list(const legado::ScriptBindings& bindings) {
    QString params;
    for (const char* name : standard_names) {
        params += params.isEmpty() ? QString() : QStringLiteral(", ");
        params += QLatin1String(name);
    }
    for (const auto& [name, value] : bindings.extra) {
        if (is_identifier(name)) {
            params += QStringLiteral(", ") + to_qstring(name);
        }
    }
    return params;
}

// The same names in the same order as parameter_list, as an array for the prelude's run and
// loadLibrary.
QJSValue QjsEngine::binding_names(const legado::ScriptBindings& bindings) {
    QJSValue names = js_->newArray();
    quint32 i = 0;
    for (const char* name : standard_names) {
        names.setProperty(i++, QLatin1String(name));
    }
    for (const auto& [name, value] : bindings.extra) {
        if (is_identifier(name)) {
            names.setProperty(i++, to_qstring(name));
        }
    }
    return names;
}

const QjsEngine::Compiled& QjsEngine::compiled(std::string_view code,
                                               const legado::ScriptBindings& bindings,
                                               std::string_view origin) {
    // The key is the code, a 0x1f separator, then each extra name followed by a comma: code "a+b"
    // with extras x and y gives "a+b\x1fx,y,". Values stay out of the key because they arrive as
    // arguments.
    std::string key(code);
    key += '\x1f';
    for (const auto& [name, value] : bindings.extra) {
        key += name;
        key += ',';
    }
    if (auto found = compiled_index_.find(key); found != compiled_index_.end()) {
        // splice moves the node to the front without invalidating iterators, so compiled_index_
        // stays correct.
        compiled_.splice(compiled_.begin(), compiled_, found->second);
        return compiled_.front().second;
    }
    const QString params = parameter_list(bindings);
    Compiled made;
    // An expression compiles once into a function of the bindings; anything else is evaluated
    // by a direct eval in such a function, so that declarations stay local and the completion
    // value comes back.
    const std::string_view body = without_trailing_semicolons(code);
    if (may_be_expression(body)) {
        // The newline before ");" keeps a trailing line comment in the code from swallowing the
        // closing tokens. Code that does not parse this way, such as "a=1; b=2", yields a
        // non-callable error value and falls back to the statement form.
        const QJSValue function =
            js_->evaluate(QStringLiteral("(function (") + params + QStringLiteral(") { return (") +
                              to_qstring(body) + QStringLiteral("\n); })"),
                          to_qstring(origin));
        if (function.isCallable()) {
            made.function = function;
        }
    }
    if (!made.function.isCallable()) {
        // One statement form exists per parameter list and is shared by every code with those
        // parameters. The code arrives as its last argument, and a direct eval keeps its
        // declarations inside that invocation while returning the completion value.
        QJSValue& form = statement_forms_[params];
        if (!form.isCallable()) {
            form = js_->evaluate(QStringLiteral("(function (") + params +
                                 QStringLiteral(", __tovaniCode) { return eval(__tovaniCode); })"));
        }
        made.function = form;
        made.needs_code = true;
    }
    compiled_.emplace_front(key, made);
    compiled_index_[key] = compiled_.begin();
    // The list is trimmed from the back, which holds the least recently used entry, after the new
    // one is added.
    if (compiled_.size() > compiled_capacity) {
        compiled_index_.erase(compiled_.back().first);
        compiled_.pop_back();
    }
    // The reference is to a list node and stays valid until that node is evicted; evaluate copies
    // the function into its arguments before run can re-enter and compile again.
    return compiled_.front().second;
}

// Yields the 13 standard values in standard_names order, followed by one value for each extra
// whose name passes is_identifier.
QJSValueList QjsEngine::binding_values(const legado::ScriptCall& call) {
    const legado::ScriptBindings& b = call.bindings;
    const QJSValue null_value(QJSValue::NullValue);
    // Page texts are large: they are converted only for code (or a jsLib) that can read them.
    const bool dynamic =
        !call.library_code.empty() || contains(call.code, "eval") || contains(call.code, "this");
    const bool wants_result = dynamic || contains(call.code, "result");
    const bool wants_src = dynamic || contains(call.code, "src");
    QJSValueList values;
    values.reserve(13 + static_cast<qsizetype>(b.extra.size()));
    // book, chapter, source, cookie and cache are passed as the prelude's wrapper objects, not as
    // their values, and as null when the call lacks them. java is null for JavaRole::none.
    values << (wants_result ? values_->to_js(b.result) : null_value) << optional_text(b.base_url)
           << (wants_src ? values_->to_js(b.src) : null_value) << optional_text(b.key)
           << (b.page ? QJSValue(static_cast<double>(*b.page)) : null_value)
           << (b.book ? book_ : null_value) << (b.chapter ? chapter_ : null_value)
           << optional_text(b.title) << optional_text(b.next_chapter_url)
           << (b.source ? source_ : null_value) << (b.cookie ? cookie_ : null_value)
           << (b.cache ? cache_ : null_value)
           << (b.role == legado::JavaRole::none ? null_value : java_);
    for (const auto& [name, value] : b.extra) {
        if (is_identifier(name)) {
            values << values_->to_js(value);
        }
    }
    return values;
}

std::optional<ScriptFailure> QjsEngine::settle_interrupt(Frame& frame, const QJSValue& returned) {
    // With no interrupt pending, the return value stands as it is.
    if (!js_->isInterrupted()) {
        return std::nullopt;
    }
    // An interrupt is cleared only when no other running frame has expired. Otherwise it stays
    // set, so the enclosing calls unwind too.
    const bool enclosing_expired = std::any_of(frames_.begin(), frames_.end(), [&](const Frame* f) {
        return f != &frame && f->watch.expiry.load() != WatchExpiry::none;
    });
    if (!enclosing_expired) {
        js_->setInterrupted(false);
        // The depth passed is this frame's index in frames_.
        set_depth_.call({QJSValue(static_cast<int>(frames_.size()) - 1)});
    }
    const bool stopped =
        returned.isError() &&
        returned.property(QStringLiteral("message")).toString() == QLatin1String("Interrupted");
    // If the return value is neither an "Interrupted" error nor the FAILED sentinel, the script
    // ended before the interrupt took effect.
    if (!stopped && !returned.strictlyEquals(failed_)) {
        return std::nullopt; // it finished just before the interrupt
    }
    switch (frame.watch.expiry.load()) {
    case WatchExpiry::time:
        return ScriptFailure{.kind = ScriptFailureKind::timed_out,
                             .detail = "the script ran longer than its limit of " +
                                       std::to_string(frame.call->time_limit.count()) + " ms"};
    case WatchExpiry::memory:
        return ScriptFailure{.kind = ScriptFailureKind::cancelled,
                             .detail = "stopped: memory grew by more than " +
                                       std::to_string(settings_.memory_limit >> 20) +
                                       " MB while the script ran"};
    case WatchExpiry::none:
        break;
    }
    // This frame did not expire, so the interrupt came from an enclosing call's expiry.
    return ScriptFailure{.kind = ScriptFailureKind::timed_out,
                         .detail = "the script that called this one ran out of time"};
}

// Tests whether the code parses as a function body; failure_of uses it to tell a SyntaxError in
// the code itself from one raised at run time.
bool QjsEngine::compiles(std::string_view code) {
    return !js_->evaluate(QStringLiteral("(function () {") + to_qstring(code) +
                          QStringLiteral("\n})"))
                .isError();
}

namespace {

// The line in the script's own code an error comes from: the first frame of its stack that is
// not the prelude's (host functions throw from there).
std::optional<int> script_line(const QJSValue& error) {
    const QStringList frames =
        error.property(QStringLiteral("stack")).toString().split(QLatin1Char('\n'));
    for (const QString& frame : frames) {
        const qsizetype at = frame.lastIndexOf(QLatin1Char('@'));
        const qsizetype colon = frame.lastIndexOf(QLatin1Char(':'));
        if (at < 0 || colon <= at) {
            continue;
        }
        if (frame.mid(at + 1, colon - at - 1).endsWith(QLatin1String(prelude_file))) {
            continue;
        }
        bool ok = false;
        const int line = frame.mid(colon + 1).toInt(&ok);
        if (ok && line > 0) {
            return line;
        }
    }
    return std::nullopt;
}

} // namespace

// Three cases: an error the host marked with __tovaniKind keeps that kind and its message; an
// Error object becomes thrown or syntax, with the script line; any other thrown value is reported
// as "uncaught". `what` prefixes the detail.
ScriptFailure QjsEngine::failure_of(const QJSValue& error, std::string_view code,
                                    std::string_view what) {
    ScriptFailure failure{.kind = ScriptFailureKind::thrown, .detail = {}};
    std::optional<ScriptFailureKind> marked;
    if (error.isObject()) {
        const QJSValue mark = error.property(QStringLiteral("__tovaniKind"));
        if (mark.isString()) {
            marked = marked_kind(mark.toString());
        }
    }
    if (marked) {
        // The host's own words: the kind already says what sort of failure it is.
        failure.kind = *marked;
        failure.detail = js_text(error.property(QStringLiteral("message")));
    } else if (error.isError()) {
        failure.detail = js_text(error);
        // JSON.parse and eval also throw SyntaxError at run time; only when the code itself fails
        // to compile is the kind syntax.
        if (error.property(QStringLiteral("name")).toString() == QLatin1String("SyntaxError") &&
            !compiles(code)) {
            failure.kind = ScriptFailureKind::syntax;
        }
        if (const auto line = script_line(error)) {
            failure.detail += " (line " + std::to_string(*line) + ")";
        }
    } else {
        failure.detail = "uncaught " + js_text(error);
    }
    if (!what.empty()) {
        failure.detail = std::string(what) + ": " + failure.detail;
    }
    return failure;
}

// A cached entry is reused only while the stored code equals the call's; a changed jsLib under the
// same key is evaluated again.
std::optional<ScriptFailure> QjsEngine::library(Frame& frame, const QJSValueList& values,
                                                QJSValue& scope) {
    const legado::ScriptCall& call = *frame.call;
    auto found = libraries_.find(call.library_key);
    if (found != libraries_.end() && found->second.code == call.library_code) {
        scope = found->second.scope;
        return found->second.failure;
    }
    // The top-level lexical names of the jsLib code go to loadLibrary as an array.
    QJSValue lexical = js_->newArray();
    quint32 i = 0;
    for (const std::string& name : top_level_lexical_names(call.library_code)) {
        lexical.setProperty(i++, to_qstring(name));
    }
    // The argument order loadLibrary takes: code, lexical names, binding names, frame index, then
    // the binding values.
    QJSValueList args{to_qstring(call.library_code), lexical, binding_names(call.bindings),
                      QJSValue(static_cast<int>(frames_.size()) - 1)};
    args.append(values);
    const QJSValue returned = load_library_.call(args);
    if (auto stopped = settle_interrupt(frame, returned)) {
        stopped->detail = "jsLib: " + stopped->detail;
        return stopped; // not kept: the next call tries again
    }
    // Only a new key evicts, and it evicts the map's first entry, the smallest key, not the
    // oldest.
    if (libraries_.size() >= library_capacity && found == libraries_.end()) {
        libraries_.erase(libraries_.begin());
    }
    Library& library = libraries_[std::string(call.library_key)];
    library.code = std::string(call.library_code);
    library.failure.reset();
    library.scope = QJSValue();
    // A failed jsLib keeps its failure, so every call under this key returns it without rerunning
    // until the code changes.
    if (returned.strictlyEquals(failed_)) {
        library.failure = failure_of(take_failure_.call(), call.library_code, "jsLib");
    } else {
        library.scope = returned;
        scope = returned;
    }
    return library.failure;
}

namespace {

// Bytes from 0x80 up count as identifier characters, so "catch" next to a UTF-8 name is not split
// off as a keyword.
bool identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Rhino takes `catch {` without a binding (ES2019), which this engine's parser refuses: such a
// catch gets a binding of its own. True when `code` had one; `out` is then the new code.
bool bind_bare_catches(std::string_view code, std::string& out) {
    // Without any "catch", `out` is left untouched and false is returned.
    std::size_t pos = code.find("catch");
    if (pos == std::string_view::npos) {
        return false;
    }
    bool changed = false;
    std::size_t copied = 0;
    for (; pos != std::string_view::npos; pos = code.find("catch", pos + 5)) {
        // Skips "catch" inside a longer identifier such as "mycatch" or "catcher".
        if ((pos > 0 && identifier_char(code[pos - 1])) ||
            (pos + 5 < code.size() && identifier_char(code[pos + 5]))) {
            continue;
        }
        std::size_t next = pos + 5;
        while (next < code.size() && (code[next] == ' ' || code[next] == '\t' ||
                                      code[next] == '\n' || code[next] == '\r')) {
            ++next;
        }
        if (next < code.size() && code[next] == '{') {
            // "try{x()}catch {y()}" becomes "try{x()}catch (__tovaniCaught) {y()}". The text
            // through "catch" is copied, the binding is inserted and copying resumes at the '{'.
            out.append(code.substr(copied, pos + 5 - copied));
            out += " (__tovaniCaught) ";
            copied = next;
            changed = true;
        }
    }
    if (changed) {
        out.append(code.substr(copied));
    }
    return changed;
}

} // namespace

ScriptOutcome QjsEngine::evaluate(const legado::ScriptCall& call) {
    std::string code;
    std::string library_code;
    const bool code_changed = bind_bare_catches(call.code, code);
    // The library rewrite sits left of || so it runs even when the code changed. The recursive
    // call sees no bare catch left and goes on normally.
    if (bind_bare_catches(call.library_code, library_code) || code_changed) {
        legado::ScriptCall adapted = call;
        if (code_changed) {
            adapted.code = code;
        }
        if (!library_code.empty()) {
            adapted.library_code = library_code;
        }
        return evaluate(adapted);
    }
    // frames_.size() counts the calls already running on this engine, so the limit counts this
    // call too.
    if (static_cast<int>(frames_.size()) >= settings_.max_nesting) {
        return ScriptFailure{.kind = ScriptFailureKind::host_failed,
                             .detail = "scripts nested more than " +
                                       std::to_string(settings_.max_nesting) + " deep"};
    }
    // An outermost call may recurse to the engine's full depth; nested ones share that depth.
    const std::size_t needed = frames_.empty() ? settings_.stack_needed : least_stack;
    // An unknown stack size (nullopt) skips the check.
    if (const auto left = stack_bytes_left(); left && *left < needed) {
        return ScriptFailure{.kind = ScriptFailureKind::host_failed,
                             .detail = "this thread has " + std::to_string(*left >> 10) +
                                       " KB of stack left; scripts need " +
                                       std::to_string(needed >> 10) + " KB"};
    }
    // Only an outermost call clears a stale interrupt and compares its library key with that of
    // the previous outermost call.
    if (frames_.empty()) {
        if (js_->isInterrupted()) {
            js_->setInterrupted(false); // an interrupt that came after its call had finished
        }
        // Built-ins a script of one source changed are put back before another source runs.
        if (!first_call_ && call.library_key != last_source_) {
            restore_builtins_.call();
        }
        first_call_ = false;
        last_source_ = std::string(call.library_key);
    }

    Frame frame;
    frame.call = &call;
    frame.watch.engine = js_.get();
    frame.watch.deadline = std::chrono::steady_clock::now() + call.time_limit;
    // Only the outermost frame carries the memory limit; nested frames get 0.
    frame.watch.memory_limit = frames_.empty() ? settings_.memory_limit : 0;
    frames_.push_back(&frame);
    Watchdog::instance().watch(frame.watch);
    // The guard unwatches and pops the frame on every return path, including the early return for
    // a failed jsLib.
    struct Leave {
        QjsEngine& engine;
        Frame& frame;
        ~Leave() {
            Watchdog::instance().unwatch(frame.watch);
            engine.frames_.pop_back();
        }
    } leave{*this, frame};

    const QJSValueList values = binding_values(call);
    // Without both a jsLib key and jsLib code, the call runs against the prelude's empty scope
    // with null names.
    QJSValue scope = empty_scope_;
    QJSValue names(QJSValue::NullValue);
    if (!call.library_code.empty() && !call.library_key.empty()) {
        if (auto failure = library(frame, values, scope)) {
            return *failure;
        }
        names = binding_names(call.bindings);
    }
    const Compiled& function = compiled(call.code, call.bindings, call.origin);
    // The argument order run takes: function, scope, names, frame index, the binding values, and
    // the code last for the statement form.
    QJSValueList args{function.function, scope, names,
                      QJSValue(static_cast<int>(frames_.size()) - 1)};
    args.append(values);
    if (function.needs_code) {
        args.append(QJSValue(to_qstring(call.code)));
    }
    const QJSValue returned = run_.call(args);
    Watchdog::instance().unwatch(frame.watch); // no interrupt may come after the settling
    if (auto stopped = settle_interrupt(frame, returned)) {
        return *stopped;
    }
    // FAILED means the prelude caught an error; takeFailure hands it over for failure_of to
    // classify.
    if (returned.strictlyEquals(failed_)) {
        return failure_of(take_failure_.call(), call.code, {});
    }
    return values_->from_js(returned);
}

} // namespace tovani::script

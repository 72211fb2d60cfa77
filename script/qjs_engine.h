#pragma once
// legado::ScriptEngine on one QJSEngine. Lives on the thread that made it.
//
// Every call runs its code in a function of its own whose parameters are the bindings, so what
// the script declares stays in that call; names it assigns without declaring go to a scope
// object made for the call, whose prototype is its source's sealed jsLib scope. The global
// object's prototype is a proxy that resolves such names in the innermost call's scope (see
// script/prelude.cpp). Built-ins a script changes are put back before a call of another source.

#include <QJSEngine>
#include <QJSValue>
#include <QString>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "legado/script_engine.h"
#include "script/js_values.h"
#include "script/watchdog.h"

namespace tovani::script {

class HostBridge;

struct EngineSettings {
    std::size_t memory_limit = 0;
    int max_nesting = 16;
    std::size_t stack_needed = 0; ///< bytes of stack an outermost call needs to run
    std::string android_id{};
};

class QjsEngine final : public legado::ScriptEngine {
public:
    /// nullptr when the engine cannot be set up (the prelude failed to run), with the reason in
    /// `error` when given.
    static std::unique_ptr<QjsEngine> create(EngineSettings settings, std::string* error = nullptr);
    ~QjsEngine() override;

    legado::ScriptOutcome evaluate(const legado::ScriptCall& call) override;

    QJSEngine& js() { return *js_; }
    JsValues& values() { return *values_; }
    const EngineSettings& settings() const { return settings_; }
    /// The bindings of the innermost running call; nullptr when none runs.
    const legado::ScriptBindings* bindings() const;

private:
    explicit QjsEngine(EngineSettings settings);
    std::string set_up(); // empty when ready

    struct Frame {
        const legado::ScriptCall* call = nullptr;
        Watch watch{};
    };
    struct Compiled {
        QJSValue function;
        bool needs_code = false; // the statement form takes the code as its last argument
    };
    struct Library {
        std::string code;
        QJSValue scope;
        std::optional<legado::ScriptFailure> failure;
    };

    const Compiled& compiled(std::string_view code, const legado::ScriptBindings& bindings,
                             std::string_view origin);
    /// The sealed scope of the call's jsLib in `scope`, evaluating the jsLib on first use.
    std::optional<legado::ScriptFailure> library(Frame& frame, const QJSValueList& values,
                                                 QJSValue& scope);
    QJSValueList binding_values(const legado::ScriptCall& call);
    QString parameter_list(const legado::ScriptBindings& bindings);
    QJSValue binding_names(const legado::ScriptBindings& bindings);
    bool compiles(std::string_view code);
    /// After the engine ran: the failure the interrupt stands for, if any, with the interrupt
    /// cleared unless an enclosing call is out of time too.
    std::optional<legado::ScriptFailure> settle_interrupt(Frame& frame, const QJSValue& returned);
    legado::ScriptFailure failure_of(const QJSValue& error, std::string_view code,
                                     std::string_view what);

    EngineSettings settings_;
    // Declared first so that every QJSValue below is released before the engine goes.
    std::unique_ptr<QJSEngine> js_;
    std::unique_ptr<HostBridge> bridge_;
    std::unique_ptr<JsValues> values_;
    QJSValue helpers_;
    QJSValue run_;
    QJSValue load_library_;
    QJSValue take_failure_;
    QJSValue set_depth_;
    QJSValue restore_builtins_;
    QJSValue failed_;
    QJSValue empty_scope_;
    QJSValue java_;
    QJSValue source_;
    QJSValue cookie_;
    QJSValue cache_;
    QJSValue book_;
    QJSValue chapter_;
    QJSValue binding_names_;

    std::vector<Frame*> frames_;
    std::string last_source_;
    bool first_call_ = true;

    std::list<std::pair<std::string, Compiled>> compiled_; // most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, Compiled>>::iterator>
        compiled_index_;
    std::map<QString, QJSValue> statement_forms_; // by parameter list
    std::map<std::string, Library, std::less<>> libraries_;
};

} // namespace tovani::script

/*
 * Answers each script evaluation from a table of canned functions keyed by the script text, which
 * the factory shares with every engine it makes. Under the table's mutex it logs the code, the
 * calling thread and each library key the engine sees for the first time. The function it finds
 * runs after the lock is released.
 */
#include "tests/legado/fake_script_engine.h"

#include <algorithm>

namespace tovani::legado::test {

ScriptOutcome FakeScriptEngine::evaluate(const ScriptCall& call) {
    FakeScript script;
    {
        std::lock_guard lock(table_->mutex);
        table_->calls.emplace_back(call.code);
        table_->threads.push_back(std::this_thread::get_id());
        if (!call.library_key.empty() &&
            std::find(loaded_libraries_.begin(), loaded_libraries_.end(), call.library_key) ==
                loaded_libraries_.end()) {
            loaded_libraries_.emplace_back(call.library_key);
            table_->libraries.emplace_back(call.library_key);
        }
        auto it = table_->scripts.find(std::string(call.code));
        if (it != table_->scripts.end()) {
            script = it->second;
        }
    }
    // Code with no entry in the table comes back as a thrown failure that names the script, not as
    // an empty result.
    if (!script) {
        return ScriptFailure{.kind = ScriptFailureKind::thrown,
                             .detail =
                                 "fake engine has no script '" + std::string(call.code) + "'"};
    }
    return script(call);
}

std::unique_ptr<ScriptEngine> FakeScriptFactory::create_engine() {
    {
        std::lock_guard lock(table_->mutex);
        ++table_->engines_made;
    }
    return std::make_unique<FakeScriptEngine>(table_);
}

} // namespace tovani::legado::test

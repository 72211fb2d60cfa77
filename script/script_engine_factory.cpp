#include "script/script_engine_factory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSysInfo>

#include <algorithm>
#include <clocale>
#include <mutex>
#include <string>

#include "crypto/digest.h"
#include "script/qjs_engine.h"

namespace tovani::script {

namespace {

// QJSEngine refuses to start without an application object; a command line has none.
void ensure_application() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (QCoreApplication::instance()) {
            return;
        }
        // Qt sets the C locale from the environment; the rest of the program expects it as is.
        const char* current = std::setlocale(LC_ALL, nullptr);
        const std::string locale = current ? current : "C";
        static int argc = 1;
        static char name[] = "tovani";
        static char* argv[] = {name, nullptr};
        // Kept until the process ends: engines on any thread may still need it at exit.
        new QCoreApplication(argc, argv);
        std::setlocale(LC_ALL, locale.c_str());
    });
    // The compiler's warnings about the scripts of book sources ("used before its declaration")
    // are not the program's to print.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        static QLoggingCategory::CategoryFilter previous = nullptr;
        previous = QLoggingCategory::installFilter([](QLoggingCategory* category) {
            if (previous) {
                previous(category);
            }
            if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) {
                category->setEnabled(QtWarningMsg, false);
                category->setEnabled(QtInfoMsg, false);
                category->setEnabled(QtDebugMsg, false);
            }
        });
    });
}

std::string machine_android_id() {
    QByteArray id = QSysInfo::machineUniqueId();
    if (id.isEmpty()) {
        id = QSysInfo::machineHostName().toUtf8();
    }
    return crypto::md5_encode("tovani android id " + id.toStdString()).substr(0, 16);
}

// QJSEngine stops JavaScript recursion at a call depth it reads from the environment once per
// process, and never looks at the native stack, which each call uses up to about 1.5 KB of
// (more through eval, callbacks of built-ins and proxies). The depth is chosen so that a thread
// of 1 MB, Windows' default, holds it; calls on threads with less stack are refused.
constexpr int default_call_depth = 400;
constexpr std::size_t stack_per_call = 1536;
constexpr std::size_t stack_reserve = 128 * 1024; // the host's frames between nested scripts

int configured_call_depth() {
    static const int depth = [] {
        bool ok = false;
        const int chosen = qEnvironmentVariableIntValue("QV4_MAX_CALL_DEPTH", &ok);
        if (ok && chosen > 0) {
            return chosen;
        }
        qputenv("QV4_MAX_CALL_DEPTH", QByteArray::number(default_call_depth));
        return default_call_depth;
    }();
    return depth;
}

class QjsEngineFactory final : public legado::ScriptEngineFactory {
public:
    explicit QjsEngineFactory(ScriptEngineOptions options)
        : settings_{.memory_limit = options.memory_limit_bytes,
                    .max_nesting = std::max(1, options.max_nesting),
                    .stack_needed =
                        static_cast<std::size_t>(configured_call_depth()) * stack_per_call +
                        stack_reserve,
                    .android_id = options.android_id.empty() ? machine_android_id()
                                                             : std::move(options.android_id)} {}

    std::unique_ptr<legado::ScriptEngine> create_engine() override {
        return QjsEngine::create(settings_);
    }

private:
    EngineSettings settings_;
};

} // namespace

std::shared_ptr<legado::ScriptEngineFactory>
make_script_engine_factory(ScriptEngineOptions options) {
    ensure_application();
    return std::make_shared<QjsEngineFactory>(std::move(options));
}

} // namespace tovani::script

// Checks the scripts of Legado collections against this program's script engine, where import
// alone cannot: every script piece of every source is compiled (not run), and every java.NAME
// the scripts use is looked up in the engine's `java` (missing, or there but refusing because it
// needs a browser, a person, fonts or files). Prints the sources import calls runnable, how many
// of them pass these checks too, and the most frequent reasons.
// Usage: tovani_script_measure [--show] COLLECTION.json... (scripts/measure-legado runs it on
// the shared collections); --show prints each piece that does not compile.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "legado/import.h"
#include "legado/mini_expr.h"
#include "legado/script_steps.h"
#include "script/script_engine_factory.h"

namespace {

using namespace tovani;

// Fields that are never code, whatever they hold.
bool prose_field(const std::string& key) {
    static const std::set<std::string> prose = {
        "bookSourceName", "bookSourceGroup", "bookSourceComment", "variableComment",
        "loginUi",        "loginUrl",        "coverDecodeJs",     "bookSourceUrl",
        "webJs",          "checkKeyWord",    "lastUpdateTime",    "customOrder"};
    return prose.contains(key);
}

// Fields whose whole text is code.
bool code_field(const std::string& key) {
    return key == "loginCheckJs" || key == "preUpdateJs" || key == "formatJs";
}

// `{{…}}` that are rules rather than JS (in rules; in URLs they are always JS, but rule-looking
// ones are rare there and compile as JS anyway or not at all).
bool rule_template(std::string_view inner) {
    return inner.starts_with("@") || inner.starts_with("$.") || inner.starts_with("$[") ||
           inner.starts_with("//");
}

// `{{…}}` replaced by a placeholder, as the engine substitutes them before running the code.
std::string without_templates(std::string_view code) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto open = code.find("{{", pos);
        const auto close = open == std::string_view::npos ? open : code.find("}}", open + 2);
        if (close == std::string_view::npos) {
            out.append(code.substr(pos));
            return out;
        }
        out.append(code.substr(pos, open - pos));
        out += "0";
        pos = close + 2;
    }
}

void collect(const nlohmann::json& value, const std::string& key, std::vector<std::string>& code) {
    if (value.is_object()) {
        for (const auto& [k, v] : value.items()) {
            collect(v, k, code);
        }
        return;
    }
    if (!value.is_string() || prose_field(key)) {
        return;
    }
    const std::string text = value.get<std::string>();
    if (key == "jsLib") {
        if (!text.empty() && text.front() != '{') {
            code.push_back(text);
        }
        return;
    }
    if (code_field(key)) {
        for (const auto& piece : legado::split_script_pieces(text)) {
            code.push_back(without_templates(piece.text));
        }
        return;
    }
    for (const auto& piece : legado::split_script_pieces(text)) {
        if (piece.script) {
            // A script step ends at `##` like any step of a rule; its regex follows.
            code.push_back(without_templates(piece.text.substr(0, piece.text.find("##"))));
            continue;
        }
        std::size_t pos = 0;
        while (true) {
            const auto open = piece.text.find("{{", pos);
            const auto close =
                open == std::string_view::npos ? open : piece.text.find("}}", open + 2);
            if (close == std::string_view::npos) {
                break;
            }
            const std::string_view inner = piece.text.substr(open + 2, close - open - 2);
            if (!rule_template(inner) && !legado::mini_expr_supported(inner)) {
                code.emplace_back(inner);
            }
            pos = close + 2;
        }
    }
}

void print_top(const char* title, const std::map<std::string, int>& counts, std::size_t n) {
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("%s\n", title);
    for (std::size_t i = 0; i < sorted.size() && i < n; ++i) {
        std::printf("  %6d  %s\n", sorted[i].second, sorted[i].first.c_str());
    }
}

std::string run(legado::ScriptEngine& engine, const char* code, std::string input) {
    legado::ScriptCall call{.code = code};
    call.bindings.result = legado::ScriptValue(std::move(input));
    auto outcome = engine.evaluate(call);
    return outcome.ok() ? legado::script_value_text(outcome.result())
                        : "failed: " + outcome.failure().detail;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COLLECTION.json...\n", argv[0]);
        return 2;
    }
    const bool show = std::string_view(argv[1]) == "--show";
    auto engine = script::make_script_engine_factory()->create_engine();
    const std::regex java_call(R"(\bjava\.([A-Za-z_$][A-Za-z0-9_$]*)\s*\()");

    int total = 0, runnable = 0, passing = 0;
    std::map<std::string, int> compile_errors;   // sources, by the engine's first message
    std::map<std::string, int> java_names;       // sources calling each name that is not there
    std::map<std::string, int> failing_runnable; // runnable sources that fail a check, by why
    std::map<std::string, std::string> verdicts; // java name -> "", "missing", "unsupported"
    for (int i = show ? 2 : 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto imported = legado::import_collection(text, {.scripts_available = true});
        std::map<std::string, bool> runnable_by_key;
        for (const auto& s : imported.sources) {
            runnable_by_key[s->fields.url] = s->runnable;
        }
        const auto array = nlohmann::json::parse(text, nullptr, false);
        if (!array.is_array()) {
            std::printf("%s: not a JSON array; skipped\n", argv[i]);
            continue;
        }
        for (const auto& object : array) {
            if (!object.is_object() || !object.contains("bookSourceUrl") ||
                !object["bookSourceUrl"].is_string()) {
                continue;
            }
            ++total;
            const bool is_runnable = runnable_by_key[object["bookSourceUrl"].get<std::string>()];
            runnable += is_runnable ? 1 : 0;
            std::vector<std::string> code;
            collect(object, "", code);
            std::string first_compile_error;
            std::set<std::string> bad_names;
            for (const std::string& piece : code) {
                // Compiled the way the engine runs it, inside a branch that never runs.
                const std::string guarded = "if (false) {\n" + piece + "\n}";
                std::string verdict = run(*engine, guarded.c_str(), {});
                if (verdict.starts_with("failed: ")) {
                    verdict.erase(0, 8);
                } else {
                    verdict.clear();
                }
                if (!verdict.empty() && first_compile_error.empty()) {
                    first_compile_error = verdict.substr(0, 70);
                }
                if (!verdict.empty() && show) {
                    std::printf("%s: %s\n  %s\n",
                                object["bookSourceUrl"].get<std::string>().c_str(), verdict.c_str(),
                                piece.substr(0, 300).c_str());
                }
                for (std::sregex_iterator it(piece.begin(), piece.end(), java_call), end; it != end;
                     ++it) {
                    const std::string name = (*it)[1];
                    auto known = verdicts.find(name);
                    if (known == verdicts.end()) {
                        known =
                            verdicts
                                .emplace(name, run(*engine,
                                                   "var f = java[result];"
                                                   "if (typeof f !== 'function') 'missing'; else {"
                                                   "  var v = ''; try { f(); } catch (e) {"
                                                   "  if (e.__tovaniKind === 'unsupported')"
                                                   "    v = 'unsupported'; } v }",
                                                   name))
                                .first;
                    }
                    if (!known->second.empty()) {
                        bad_names.insert("java." + name + " (" + known->second + ")");
                    }
                }
            }
            if (!first_compile_error.empty()) {
                compile_errors[first_compile_error]++;
            }
            for (const std::string& name : bad_names) {
                java_names[name]++;
            }
            if (is_runnable) {
                if (!first_compile_error.empty()) {
                    failing_runnable["a script does not compile"]++;
                } else if (!bad_names.empty()) {
                    failing_runnable["calls " + *bad_names.begin()]++;
                } else {
                    ++passing;
                }
            }
        }
    }
    std::printf("%d sources; %d runnable by import with scripts; %d of them (%.1f%% of all) with "
                "every script compiling and every java function they call present\n",
                total, runnable, passing, total ? 100.0 * passing / total : 0.0);
    print_top("runnable sources failing a check:", failing_runnable, 15);
    print_top("sources whose scripts do not compile, by the first error:", compile_errors, 15);
    print_top("sources calling a java function that is missing or refuses:", java_names, 25);
    return 0;
}

// The top-level let/const/class names of a jsLib, read past strings, comments, regular
// expressions, templates and nested blocks.

#include "script/library_names.h"

#include <gtest/gtest.h>

namespace tovani::script {
namespace {

// Each case pairs a source text with the names expected, in order of first appearance; a name
// declared twice is listed once, as the last case shows with "a".
TEST(LibraryNames, FindsTopLevelLexicalDeclarations) {
    struct Case {
        const char* label;
        const char* code;
        std::vector<std::string> expected;
    };
    // The cases mix declarations that count (top-level let, const, class and destructuring
    // patterns) with text that must be skipped: var and function, blocks, arrow bodies, strings,
    // comments, template substitutions, regex literals and property names such as obj.let.
    const Case cases[] = {
        {"let, const and class", "let a = 1; const b = 2; class C {}", {"a", "b", "C"}},
        {"a list", "const x = f(1, 2), y = [3, 4], z = {k: 5};", {"x", "y", "z"}},
        {"without semicolons", "let a = 1\nconst b = 2\nfoo(a, b)", {"a", "b"}},
        {"object pattern", "const {p, q: r, s = t(1, 2)} = obj;", {"p", "r", "s"}},
        {"array pattern", "let [m, , n = 2, ...rest] = list;", {"m", "n", "rest"}},
        {"var and function are not lexical", "var v = 1; function f() { let inner; }", {}},
        {"nested blocks are not top level", "if (x) { let a = 1; } for (let i = 0;;) {}", {}},
        {"arrow bodies are not top level", "const g = () => { const hidden = 1; };", {"g"}},
        {"strings and comments",
         "const s = 'let no = 1'; // const no2\n/* let no3 */ let yes;",
         {"s", "yes"}},
        {"template with a substitution",
         "const t = `a ${ {let: 1}.let } let no`; let after;",
         {"t", "after"}},
        {"regular expression with a brace", "const re = /[{(]/g; let ok = 1;", {"re", "ok"}},
        {"division is not a regex", "const half = a / 2, third = b / 3;", {"half", "third"}},
        {"member named let", "obj.let = 1; x.const = 2;", {}},
        {"class extends", "class Child extends Base { m() { let no; } }", {"Child"}},
        {"repeated names once", "let a; { } let a2; const a = 1;", {"a", "a2"}},
    };
    // The label is streamed into the failure message so a failing case names itself.
    for (const auto& c : cases) {
        EXPECT_EQ(top_level_lexical_names(c.code), c.expected) << c.label;
    }
}

} // namespace
} // namespace tovani::script

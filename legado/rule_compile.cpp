// Compiling rule text into programs (rule_program.h); every error names the step it is in.

#include "legado/rule_program.h"
#include "legado/rule_split.h"
#include "legado/script_steps.h"
#include "legado/text_util.h"

namespace tovani::legado {

namespace {

// Errors carry the selector text in quotes followed by the parser's message.
std::string selector_error(std::string_view text, const html::QueryError& e) {
    return "selector \"" + std::string(text) + "\" does not parse: " + e.message;
}

// One Default-syntax rule (no combinator): its selecting segments and extractor.
bool compile_jsoup(std::string_view text, RuleShape shape, JsoupRule& out, std::string& error) {
    // For a value rule the last segment is taken as the extractor and the others select. A value
    // rule with no segments compiles to an empty rule, and a list rule keeps every segment as a
    // selector.
    std::vector<std::string_view> segments = split_segments(text);
    if (shape == RuleShape::value) {
        if (segments.empty()) {
            return true;
        }
        out.extractor = std::string(segments.back());
        segments.pop_back();
    }
    for (std::string_view raw : segments) {
        const IndexedSegment indexed = split_index(raw);
        JsoupSegment segment;
        segment.index = indexed.index;
        const std::string_view selector = trim(indexed.selector);
        const auto dot = selector.find('.');
        const std::string_view type = selector.substr(0, dot);
        // An empty selector or "children" selects children. The dotted prefixes class, tag, id and
        // text get direct kinds, and anything else is compiled as CSS. Example: "tag.DIV" becomes
        // by_tag "div", while "div.a" goes to CSS because "div" is not one of the prefixes.
        if (selector.empty() || selector == "children") {
            segment.kind = JsoupSegment::Kind::children;
        } else if (dot != std::string_view::npos &&
                   (type == "class" || type == "tag" || type == "id" || type == "text")) {
            // Only the second dotted component counts: class.a.b is class.a.
            std::string_view name = selector.substr(dot + 1);
            name = name.substr(0, name.find('.'));
            segment.name = std::string(name);
            if (type == "class") {
                // A class name containing a space is matched as the whole class attribute rather
                // than as one class.
                segment.kind = name.find(' ') != std::string_view::npos
                                   ? JsoupSegment::Kind::by_whole_class
                                   : JsoupSegment::Kind::by_class;
            } else if (type == "tag") {
                segment.kind = JsoupSegment::Kind::by_tag;
                // Tag names are lowercased before the known-tag lookup, so "tag.P" and "tag.p"
                // compile alike.
                segment.name = ascii_lower(name);
                segment.tag = html::find_known_tag(segment.name);
            } else if (type == "id") {
                segment.kind = JsoupSegment::Kind::by_id;
            } else {
                segment.kind = JsoupSegment::Kind::by_own_text;
            }
        } else {
            // A segment that fails to parse as CSS fails the whole rule with the selector named.
            auto compiled = html::Selector::compile(selector);
            if (!compiled) {
                error = selector_error(selector, compiled.error());
                return false;
            }
            segment.css = std::move(compiled).value();
        }
        out.segments.push_back(std::move(segment));
    }
    return true;
}

// A value rule is split at its last "@", so any earlier "@" stays in the selector. Example: "div >
// p@text" gives selector "div > p" and extractor "text". An empty selector, as in "@text",
// succeeds with no selector set.
bool compile_css(std::string_view text, RuleShape shape, CssRule& out, std::string& error) {
    std::string_view selector = trim(text);
    if (shape == RuleShape::value) {
        const auto at = selector.rfind('@');
        if (at == std::string_view::npos) {
            error = "@CSS: string rule without an extractor after its last \"@\"";
            return false;
        }
        out.extractor = std::string(trim(selector.substr(at + 1)));
        selector = trim(selector.substr(0, at));
    }
    if (selector.empty()) {
        return true;
    }
    auto compiled = html::Selector::compile(selector);
    if (!compiled) {
        error = selector_error(selector, compiled.error());
        return false;
    }
    out.selector = std::move(compiled).value();
    return true;
}

bool compile_json(std::string_view text, JsonRule& out, std::string& error) {
    text = trim(text);
    // Text containing "{$." is read as a template. Each piece pairs the literal before a path with
    // the path inside the braces, and a final piece holds the tail with no path. Example:
    // "id={$.id}&p={$.page}" gives ("id=", $.id), ("&p=", $.page) and ("", none).
    if (text.find("{$.") != std::string_view::npos) {
        // `{$.path}` embeddings, braces balanced.
        std::size_t pos = 0;
        std::string literal;
        while (pos < text.size()) {
            const auto open = text.find("{$.", pos);
            if (open == std::string_view::npos) {
                break;
            }
            int depth = 0;
            std::size_t close = std::string_view::npos;
            // Braces are counted from the opening one, so nested braces inside the path do not end
            // it early. An unclosed "{$." stops the scan, and everything from pos on becomes the
            // trailing literal.
            for (std::size_t i = open; i < text.size(); ++i) {
                if (text[i] == '{') {
                    ++depth;
                } else if (text[i] == '}' && --depth == 0) {
                    close = i;
                    break;
                }
            }
            if (close == std::string_view::npos) {
                break;
            }
            // The compiled path is the text between the braces, without them: "{$.id}" compiles
            // "$.id".
            auto path = json::JsonPath::compile(text.substr(open + 1, close - open - 1));
            if (!path.ok()) {
                error = "JSONPath \"" + std::string(text.substr(open + 1, close - open - 1)) +
                        "\" does not parse: " + path.error.message;
                return false;
            }
            out.embedded.emplace_back(literal + std::string(text.substr(pos, open - pos)),
                                      std::move(path.path));
            literal.clear();
            pos = close + 1;
        }
        out.embedded.emplace_back(std::string(text.substr(pos)), std::nullopt);
        return true;
    }
    auto path = json::JsonPath::compile(text);
    if (!path.ok()) {
        error = "JSONPath \"" + std::string(text) + "\" does not parse: " + path.error.message;
        return false;
    }
    out.path = std::move(path.path);
    return true;
}

bool compile_xpath(std::string_view text, std::optional<html::XPath>& out, std::string& error) {
    auto compiled = html::XPath::compile(trim(text));
    if (!compiled) {
        error =
            "XPath \"" + std::string(trim(text)) + "\" does not parse: " + compiled.error().message;
        return false;
    }
    out = std::move(compiled).value();
    return true;
}

template <class Rule, class CompileOne>
bool compile_combined(std::string_view text, Combined<Rule>& out, std::string& error,
                      CompileOne&& one) {
    // Each part between combinators is compiled by the callback. The first failing part stops the
    // loop, and its error is the one reported.
    const CombinatorSplit split = split_combinators(text);
    out.op = split.op;
    for (std::string_view part : split.parts) {
        Rule rule;
        if (!one(part, rule, error)) {
            return false;
        }
        out.parts.push_back(std::move(rule));
    }
    return true;
}

bool compile_engine(StepMode mode, std::string_view text, RuleShape shape, RuleStep& step,
                    std::string& error) {
    // Script and regex steps compile nothing here. Their text is used at run time, and regex
    // patterns are handled by regex_part.
    switch (mode) {
    case StepMode::jsoup:
        return compile_combined(text, step.jsoup, error,
                                [&](std::string_view part, JsoupRule& rule, std::string& e) {
                                    return compile_jsoup(part, shape, rule, e);
                                });
    case StepMode::css:
        return compile_combined(text, step.css, error,
                                [&](std::string_view part, CssRule& rule, std::string& e) {
                                    return compile_css(part, shape, rule, e);
                                });
    case StepMode::json:
        // The JSON callback ignores the rule shape, so a JSON reading compiles the same for list
        // and value rules.
        return compile_combined(text, step.json, error,
                                [](std::string_view part, JsonRule& rule, std::string& e) {
                                    return compile_json(part, rule, e);
                                });
    case StepMode::xpath: {
        const CombinatorSplit split = split_combinators(text);
        step.xpath.op = split.op;
        for (std::string_view part : split.parts) {
            std::optional<html::XPath> path;
            if (!compile_xpath(part, path, error)) {
                return false;
            }
            step.xpath.parts.push_back(std::move(*path));
        }
        return true;
    }
    case StepMode::script:
    case StepMode::regex:
        return true;
    }
    return true;
}

CompiledRule compile_into(std::shared_ptr<const RuleProgram>& slot, std::string_view text,
                          RuleShape shape, const CompileContext& context) {
    // The nested compile's program is stored in the caller's slot, and the whole result is
    // returned, so the caller can read the error and needs_script from it.
    CompiledRule compiled = compile_rule(text, shape, context);
    slot = compiled.program;
    return compiled;
}

// A template's rule pieces compiled; script pieces mark the program as needing scripts.
bool compile_template(Template& pieces, RuleProgram& program, std::string& error) {
    // Each rule piece is compiled as a nested value rule with a default context, and its need for
    // scripts is carried up. A failure is prefixed with the piece in braces, for example
    // "{{$.x[}}: …".
    for (TemplatePiece& piece : pieces) {
        if (piece.kind == TemplatePiece::Kind::script) {
            program.needs_script = true;
        } else if (piece.kind == TemplatePiece::Kind::rule) {
            CompiledRule inner = compile_into(piece.rule, piece.text, RuleShape::value, {});
            if (!inner.ok()) {
                error = "{{" + piece.text + "}}: " + inner.error;
                return false;
            }
            program.needs_script = program.needs_script || inner.program->needs_script;
        }
    }
    return true;
}

// The `##regex##replacement[###]` parts after a step's rule part, when there are any.
std::optional<RegexPart> regex_part(std::vector<Template>& parts,
                                    std::vector<std::string>& warnings) {
    // parts[0] is the rule, parts[1] the pattern and parts[2] the replacement; four or more parts
    // mean only the first match is replaced. No second part means the step has no regex.
    if (parts.size() < 2) {
        return std::nullopt;
    }
    RegexPart regex;
    regex.pattern = std::move(parts[1]);
    if (parts.size() >= 3) {
        regex.replacement = std::move(parts[2]);
    }
    regex.first_only = parts.size() >= 4;
    // A pattern containing placeholders is not compiled here, because its text is known only at
    // run time. A literal pattern that fails to compile is marked invalid with a warning rather
    // than an error, so the rule still compiles.
    if (!has_placeholders(regex.pattern)) {
        std::string regex_error;
        regex.regex = Regex::compile(literal_text(regex.pattern), regex_error);
        regex.invalid = !regex.regex;
        if (regex.invalid) {
            warnings.push_back("regex \"" + literal_text(regex.pattern) + "\" does not compile (" +
                               regex_error + "); it is replaced as literal text");
        }
    }
    return regex;
}

bool compile_step(std::string_view raw, RuleShape shape, const CompileContext& context,
                  RuleProgram& program, std::string& error, std::vector<std::string>& warnings) {
    RuleStep step;
    std::string_view text = raw;
    // Mode from the prefix (§4.2); an unprefixed step becomes JSONPath on a JSON page.
    if (istarts_with(text, "@CSS:")) {
        step.mode = StepMode::css;
        text.remove_prefix(5);
    } else if (text.starts_with("@@")) {
        step.mode = StepMode::jsoup;
        text.remove_prefix(2);
    } else if (istarts_with(text, "@XPath:")) {
        step.mode = StepMode::xpath;
        text.remove_prefix(7);
    } else if (istarts_with(text, "@Json:")) {
        step.mode = StepMode::json;
        text.remove_prefix(6);
    } else if (text.starts_with("$.") || text.starts_with("$[")) {
        step.mode = StepMode::json;
    } else if (context.regex_fields && shape == RuleShape::value) {
        step.mode = StepMode::regex;
    } else if (text.starts_with("/")) {
        step.mode = StepMode::xpath;
        step.auto_json = true;
    } else {
        step.mode = StepMode::jsoup;
        step.auto_json = true;
    }

    PutSplit puts = extract_puts(text);
    if (!puts.error.empty()) {
        error = puts.error;
        return false;
    }
    // Each @put rule is compiled as its own value rule, and a failure names its key, as in "@put
    // k: …".
    for (auto& [key, rule] : puts.puts) {
        std::shared_ptr<const RuleProgram> put_program;
        CompiledRule inner = compile_into(put_program, rule, RuleShape::value, {});
        if (!inner.ok()) {
            error = "@put " + key + ": " + inner.error;
            return false;
        }
        program.needs_script = program.needs_script || inner.program->needs_script;
        step.puts.emplace_back(key, std::move(put_program));
    }
    step.text = std::string(trim(puts.rest));

    std::string rule_part = step.text;
    if (shape == RuleShape::value) {
        // All template parts are compiled, including the pattern and replacement. A first part
        // with placeholders makes the step a template; otherwise its literal text, trimmed, is the
        // rule the engine compiles.
        std::vector<Template> parts = split_template_parts(step.text);
        for (Template& part : parts) {
            if (!compile_template(part, program, error)) {
                return false;
            }
        }
        if (has_placeholders(parts[0])) {
            step.is_template = true;
            step.rule_template = std::move(parts[0]);
        } else {
            rule_part = std::string(trim(literal_text(parts[0])));
        }
        step.regex = regex_part(parts, warnings);
    }
    // Template steps, empty rules and regex steps are stored without engine compilation: a
    // template's rule exists only after substitution, and the other two have nothing to compile.
    if (step.is_template || trim(rule_part).empty() || step.mode == StepMode::regex) {
        program.steps.push_back(std::move(step));
        return true;
    }
    if (step.auto_json) {
        // Only a step no reading accepts is an error; the JSONPath reading waits for a JSON
        // page unless it is the only one that compiles.
        step.lazy_json = std::make_shared<LazyJsonReading>();
        step.lazy_json->text = rule_part;
        std::string own_error;
        // If the step's own mode compiles, the JSON reading stays uncompiled until json_reading is
        // asked for it. If only JSON compiles, the own error is kept in non_json_error. If neither
        // compiles, the own mode's error is the one reported.
        if (!compile_engine(step.mode, rule_part, shape, step, own_error)) {
            RuleStep json_step;
            std::string json_error;
            if (!compile_engine(StepMode::json, rule_part, shape, json_step, json_error)) {
                error = own_error;
                return false;
            }
            step.non_json_error = own_error;
            step.lazy_json->json = std::move(json_step.json);
            step.lazy_json->compiled = true;
        }
    } else if (!compile_engine(step.mode, rule_part, shape, step, error)) {
        return false;
    }
    program.steps.push_back(std::move(step));
    return true;
}

} // namespace

const Combined<JsonRule>& json_reading(const RuleStep& step, std::string& error) {
    // A step without the fallback returns its eagerly compiled JSON reading.
    if (!step.lazy_json) {
        return step.json;
    }
    LazyJsonReading& lazy = *step.lazy_json;
    // The mutex lets steps of a shared program compile the deferred reading once, even when
    // several threads ask. After that, every call returns the stored reading and error without
    // compiling again; a failed compile leaves an empty reading with its error.
    std::lock_guard lock(lazy.mutex);
    if (!lazy.compiled) {
        RuleStep json_step;
        if (!compile_engine(StepMode::json, lazy.text, RuleShape::value, json_step, lazy.error)) {
            json_step.json = {};
        }
        lazy.json = std::move(json_step.json);
        lazy.compiled = true;
    }
    error = lazy.error;
    return lazy.json;
}

CompiledRule compile_rule(std::string_view text, RuleShape shape, const CompileContext& context) {
    CompiledRule result;
    std::string_view rule = trim(text);
    // Blank rules share a static empty program per shape, so no text is stored for them.
    if (rule.empty()) {
        // Every blank rule shares one empty program.
        static const auto empty_list =
            std::make_shared<const RuleProgram>(RuleProgram{.shape = RuleShape::list});
        static const auto empty_value =
            std::make_shared<const RuleProgram>(RuleProgram{.shape = RuleShape::value});
        result.program = shape == RuleShape::list ? empty_list : empty_value;
        return result;
    }
    auto program = std::make_shared<RuleProgram>();
    program->text = std::string(text);
    program->shape = shape;
    if (shape == RuleShape::list) {
        // "-" reverses the list and must come before "+", which is only dropped. "+-x" keeps "-x"
        // as the rule and does not reverse.
        if (rule.starts_with("-")) {
            program->reverse = true;
            rule.remove_prefix(1);
        }
        if (rule.starts_with("+")) {
            rule.remove_prefix(1);
        }
        // The AllInOne step keeps the whole text after ":" and compiles each "&&" piece as a regex
        // in order. Example: ":<a>(.*?)</a>&&(\d+)" gives two regexes. Any piece that fails fails
        // the whole rule.
        if (rule.starts_with(":")) {
            // AllInOne: chained regexes split on "&&".
            program->all_in_one = true;
            RuleStep step{.mode = StepMode::regex, .text = std::string(rule.substr(1))};
            for (std::string_view pattern : split(rule.substr(1), "&&")) {
                std::string error;
                auto regex = Regex::compile(pattern, error);
                if (!regex) {
                    result.error = "AllInOne regex \"" + std::string(pattern) +
                                   "\" does not compile: " + error;
                    return result;
                }
                step.all_in_one.push_back(std::move(*regex));
            }
            program->steps.push_back(std::move(step));
            result.program = std::move(program);
            return result;
        }
    }
    std::size_t index = 0;
    // Blank pieces are skipped and not counted, so index numbers only the non-blank steps,
    // starting at 1.
    for (const ScriptSplitPiece& piece : split_script_pieces(rule)) {
        const std::string_view piece_text = trim(piece.text);
        if (piece_text.empty()) {
            continue;
        }
        ++index;
        std::string error;
        if (piece.script) {
            program->needs_script = true;
            RuleStep step{.mode = StepMode::script, .text = std::string(piece_text)};
            if (shape == RuleShape::value) {
                // `{{…}}` inside script code is substituted as text before it runs. A script
                // step is cut at `##` like any other (`@js:result+'字'##总字数.`): the code is
                // the part before, the regex rewrites what it returns.
                std::vector<Template> parts = split_template_parts(piece_text);
                Template code;
                // Group and get pieces in the code part are turned back into their written text,
                // such as "$2" or "@get:{key}", so the script receives them as typed. Only rule
                // pieces are compiled and substituted.
                for (TemplatePiece& p : parts[0]) {
                    if (p.kind == TemplatePiece::Kind::group) {
                        p = {.kind = TemplatePiece::Kind::literal,
                             .text = "$" + std::to_string(p.group)};
                    } else if (p.kind == TemplatePiece::Kind::get) {
                        p = {.kind = TemplatePiece::Kind::literal, .text = "@get:{" + p.text + "}"};
                    }
                    code.push_back(std::move(p));
                }
                if (!compile_template(code, *program, error)) {
                    result.error = "step " + std::to_string(index) + ": " + error;
                    return result;
                }
                for (std::size_t k = 1; k < parts.size(); ++k) {
                    if (!compile_template(parts[k], *program, error)) {
                        result.error = "step " + std::to_string(index) + ": " + error;
                        return result;
                    }
                }
                step.script = std::move(code);
                step.regex = regex_part(parts, result.warnings);
            } else {
                // In a list rule the script is kept as one literal piece, with no template or "##"
                // handling.
                step.script = {
                    {.kind = TemplatePiece::Kind::literal, .text = std::string(piece_text)}};
            }
            program->steps.push_back(std::move(step));
        } else if (!compile_step(piece_text, shape, context, *program, error, result.warnings)) {
            // The "step N: " prefix is added only when the failing step is not the first, or when
            // script pieces were seen before it. A single-step rule reports the bare error: a bad
            // selector alone gives the plain message, while the same selector after a script gives
            // "step 2: …".
            result.error = index > 1 || program->needs_script
                               ? "step " + std::to_string(index) + ": " + error
                               : error;
            return result;
        }
    }
    result.program = std::move(program);
    return result;
}

} // namespace tovani::legado

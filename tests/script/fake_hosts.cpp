#include "tests/script/fake_hosts.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace tovani::script::test {

namespace {

// ".x" and "#x" must equal the whole attribute value, so class="a b" does not match ".a". Any
// other selector is compared to the tag name as a whole, so compound selectors match nothing.
bool matches(const FakeNode& node, std::string_view css) {
    if (css == "*") {
        return true;
    }
    if (css.starts_with('.') || css.starts_with('#')) {
        const std::string_view name = css[0] == '.' ? "class" : "id";
        for (const auto& [k, v] : node.attrs) {
            if (k == name && v == css.substr(1)) {
                return true;
            }
        }
        return false;
    }
    return node.tag == css;
}

// Searches descendants only, depth-first, and never the starting node itself. A match is copied
// out, and its own children are still searched, so a nested match follows its ancestor in the
// output.
void collect(const FakeNode& node, std::string_view css, std::vector<FakeNode>& out) {
    for (const FakeNode& child : node.children) {
        if (matches(child, css)) {
            out.push_back(child);
        }
        collect(child, css, out);
    }
}

// Writes attributes in stored order, then the node's text, then its children, without escaping.
std::string outer(const FakeNode& node) {
    std::string out = "<" + node.tag;
    for (const auto& [k, v] : node.attrs) {
        out += " " + k + "=\"" + v + "\"";
    }
    out += ">" + node.text;
    for (const FakeNode& child : node.children) {
        out += outer(child);
    }
    return out + "</" + node.tag + ">";
}

// Joins the node's own text and its descendants' text in pre-order with single spaces, skipping
// empty pieces so no doubled spaces appear.
std::string all_text(const FakeNode& node) {
    std::string out = node.text;
    for (const FakeNode& child : node.children) {
        const std::string t = all_text(child);
        if (!t.empty()) {
            out += out.empty() ? "" : " ";
            out += t;
        }
    }
    return out;
}

} // namespace

// An index past the end gives an empty set rather than null, so chained calls on the result still
// work.
std::shared_ptr<legado::ElementsObject> FakeElements::get(std::size_t index) const {
    if (index >= nodes_.size()) {
        return std::make_shared<FakeElements>(std::vector<FakeNode>{}, false);
    }
    return std::make_shared<FakeElements>(std::vector<FakeNode>{nodes_[index]}, true);
}

// A selector starting with '!' gives null instead of an empty set; every other selector searches
// the descendants of every held node.
std::shared_ptr<legado::ElementsObject> FakeElements::select(std::string_view css) const {
    if (css.starts_with('!')) {
        return nullptr;
    }
    std::vector<FakeNode> out;
    for (const FakeNode& node : nodes_) {
        collect(node, css, out);
    }
    return std::make_shared<FakeElements>(std::move(out), false);
}

// The first held node that has the attribute wins; if none has it, the result is empty.
std::string FakeElements::attr(std::string_view name) const {
    for (const FakeNode& node : nodes_) {
        for (const auto& [k, v] : node.attrs) {
            if (k == name) {
                return v;
            }
        }
    }
    return {};
}

std::string FakeElements::text() const {
    std::string out;
    for (const FakeNode& node : nodes_) {
        const std::string t = all_text(node);
        if (!t.empty()) {
            out += out.empty() ? "" : " ";
            out += t;
        }
    }
    return out;
}

// Only the first node's own text is returned, without its children's text.
std::string FakeElements::own_text() const {
    return nodes_.empty() ? std::string() : nodes_.front().text;
}

// Gives each node's inner markup, which is its text followed by its serialized children, with
// nodes separated by line feeds. A separator is skipped while the output so far is still empty.
std::string FakeElements::html() const {
    std::string out;
    for (const FakeNode& node : nodes_) {
        out += out.empty() ? "" : "\n";
        out += node.text;
        for (const FakeNode& child : node.children) {
            out += outer(child);
        }
    }
    return out;
}

std::string FakeElements::outer_html() const {
    std::string out;
    for (const FakeNode& node : nodes_) {
        out += out.empty() ? "" : "\n";
        out += outer(node);
    }
    return out;
}

std::string FakeElements::tag_name() const {
    return nodes_.empty() ? std::string() : nodes_.front().tag;
}

// Handles only flat markup: an element's text may not contain '<', the closing tag must repeat the
// opening name, and attributes must be name="value". Each recognised element becomes a child of a
// synthetic html root, and anything else is dropped. For example, <a href="/x">t</a><p>u</p>
// yields a root with children a and p.
std::shared_ptr<FakeElements> parse_fake_html(std::string_view html) {
    static const std::regex element(R"re(<(\w+)((?:\s+\w+="[^"]*")*)\s*>([^<]*)</\1>)re");
    static const std::regex attribute(R"re((\w+)="([^"]*)")re");
    FakeNode root{.tag = "html", .attrs = {}, .text = {}, .children = {}};
    const std::string text(html);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), element);
         it != std::sregex_iterator(); ++it) {
        FakeNode node{.tag = (*it)[1], .attrs = {}, .text = (*it)[3], .children = {}};
        const std::string attrs = (*it)[2];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute);
             a != std::sregex_iterator(); ++a) {
            node.attrs.emplace_back((*a)[1], (*a)[2]);
        }
        root.children.push_back(std::move(node));
    }
    return std::make_shared<FakeElements>(std::vector<FakeNode>{std::move(root)}, true);
}

// Header names are compared without regard to case, and the first match is returned.
std::string FakeResponse::header(std::string_view name) const {
    for (const auto& [k, v] : header_list) {
        if (std::equal(k.begin(), k.end(), name.begin(), name.end(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return v;
        }
    }
    return {};
}

// Only entries named exactly "Set-Cookie" count here, unlike header(). For "sid=42; Path=/": eq is
// 3 and ';' is at 6, so the pair is ("sid", "42"). If there is no ';', the value runs to the end.
std::vector<std::pair<std::string, std::string>> FakeResponse::cookies() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : header_list) {
        if (k == "Set-Cookie") {
            const auto eq = v.find('=');
            out.emplace_back(v.substr(0, eq), v.substr(eq + 1, v.find(';') - eq - 1));
        }
    }
    return out;
}

// Every call is logged first. A set on_ajax callback takes precedence over pages, and a missing
// page gives an error text rather than an empty body.
std::string FakeScriptHost::ajax(std::string_view url_rule) {
    requests.push_back("AJAX " + std::string(url_rule));
    if (on_ajax) {
        return on_ajax(url_rule);
    }
    auto it = pages.find(std::string(url_rule));
    return it == pages.end() ? "error: no page " + std::string(url_rule) : it->second;
}

// Goes through ajax() for each URL, so each one is logged and on_ajax applies. The final URL is
// the requested one unchanged.
std::vector<std::shared_ptr<legado::ResponseObject>>
FakeScriptHost::ajax_all(const std::vector<std::string>& url_rules) {
    std::vector<std::shared_ptr<legado::ResponseObject>> out;
    for (const std::string& url : url_rules) {
        auto response = std::make_shared<FakeResponse>();
        response->body_text = ajax(url);
        response->final_url = url;
        out.push_back(response);
    }
    return out;
}

// Unlike ajax(), this ignores on_ajax and gives an empty body for a missing page. The "#final"
// suffix lets tests tell the final URL apart from the requested one.
std::shared_ptr<legado::ResponseObject> FakeScriptHost::connect(std::string_view url_rule,
                                                                std::string_view headers_json) {
    requests.push_back("CONNECT " + std::string(url_rule) + " " + std::string(headers_json));
    auto response = std::make_shared<FakeResponse>();
    auto it = pages.find(std::string(url_rule));
    response->body_text = it == pages.end() ? "" : it->second;
    response->raw = response->body_text;
    response->final_url = std::string(url_rule) + "#final";
    response->header_list = {{"Content-Type", "text/html"}, {"Set-Cookie", "sid=42; Path=/"}};
    return response;
}

// Every request gets a 302 with a Location header and no body; only the log line reflects the
// arguments.
std::shared_ptr<legado::ResponseObject> FakeScriptHost::request(std::string_view method,
                                                                std::string_view url,
                                                                const ScriptValue& headers,
                                                                std::string_view body) {
    requests.push_back(std::string(method) + " " + std::string(url) + " " +
                       legado::script_value_text(headers) + " " + std::string(body));
    auto response = std::make_shared<FakeResponse>();
    response->status = 302;
    response->final_url = std::string(url);
    response->header_list = {{"Location", "https://books.test/next"}};
    return response;
}

// An empty name gives the whole cookie string; otherwise "url:name" is echoed back, so tests can
// check which arguments arrived.
std::string FakeScriptHost::get_cookie(std::string_view url, std::string_view name) {
    return name.empty() ? "sid=42; theme=dark" : std::string(url) + ":" + std::string(name);
}

std::shared_ptr<legado::ElementsObject> FakeScriptHost::parse_html(std::string_view html) {
    return parse_fake_html(html);
}

// A "js:" rule goes to the nested callback with the prefix removed, but only when one is set.
// "fail" and "browser" give the two failure kinds, and any other rule gives "value of <rule>".
ScriptOutcome FakeRuleHost::get_string(std::string_view rule, const ScriptValue* context,
                                       bool is_url) {
    calls.push_back("getString " + std::string(rule) +
                    (context ? " ctx=" + legado::script_value_text(*context) : "") +
                    (is_url ? " url" : ""));
    if (rule.starts_with("js:") && nested) {
        return nested(rule.substr(3));
    }
    if (rule == "fail") {
        return legado::ScriptFailure{.kind = legado::ScriptFailureKind::thrown,
                                     .detail = "rule failed"};
    }
    if (rule == "browser") {
        return legado::ScriptFailure{.kind = legado::ScriptFailureKind::unsupported,
                                     .detail = "webView"};
    }
    return ScriptValue("value of " + std::string(rule));
}

// The log records only whether a context was passed, not its text; the result is always a two-item
// list.
ScriptOutcome FakeRuleHost::get_string_list(std::string_view rule, const ScriptValue* context,
                                            bool is_url) {
    calls.push_back("getStringList " + std::string(rule) + (context ? " ctx" : "") +
                    (is_url ? " url" : ""));
    return ScriptValue(ScriptValue::List{"a of " + std::string(rule), "b"});
}

// Gives the first held element, which is an empty set when there are none, or a null value when no
// elements are set.
ScriptOutcome FakeRuleHost::get_element(std::string_view rule) {
    calls.push_back("getElement " + std::string(rule));
    return elements ? ScriptValue(std::static_pointer_cast<legado::HostObject>(elements->get(0)))
                    : ScriptValue();
}

// Wraps elements as they stand, even when they are null.
ScriptOutcome FakeRuleHost::get_elements(std::string_view rule) {
    calls.push_back("getElements " + std::string(rule));
    return ScriptValue(std::static_pointer_cast<legado::HostObject>(elements));
}

void FakeRuleHost::set_content(const ScriptValue& content, std::string_view base_url) {
    calls.push_back("setContent " + legado::script_value_text(content) + " " +
                    std::string(base_url));
}

void FakeRuleHost::set_base_url(std::string_view url) {
    calls.push_back("setBaseUrl " + std::string(url));
}

void FakeRuleHost::put(std::string_view key, std::string_view value) {
    variables[std::string(key)] = value;
}

std::string FakeRuleHost::get(std::string_view key) {
    auto it = variables.find(std::string(key));
    return it == variables.end() ? std::string() : it->second;
}

ScriptOutcome FakeRuleHost::refresh_toc_url() {
    calls.push_back("refreshTocUrl");
    return ScriptValue("https://books.test/toc/2");
}

// Always fails, so scripts calling it outside its intended hook can be tested.
ScriptOutcome FakeRuleHost::re_get_book() {
    return legado::ScriptFailure{.kind = legado::ScriptFailureKind::thrown,
                                 .detail = "only inside preUpdateJs"};
}

// A null value removes the first header with that name. Otherwise the existing entry is updated in
// place, keeping header order, or a new one is appended.
void FakeRequestHost::set_header(std::string_view name, const ScriptValue& value) {
    auto it = std::find_if(headers.begin(), headers.end(),
                           [&](const auto& h) { return h.first == name; });
    if (value.is_null()) {
        if (it != headers.end()) {
            headers.erase(it);
        }
        return;
    }
    const std::string text = legado::script_value_text(value);
    if (it != headers.end()) {
        it->second = text;
    } else {
        headers.emplace_back(name, text);
    }
}

std::shared_ptr<legado::ResponseObject> FakeRequestHost::get_str_response() {
    auto response = std::make_shared<FakeResponse>();
    response->body_text = "body of " + request_url;
    response->final_url = request_url;
    return response;
}

// Only these two field names are known; any other name gives a null value.
ScriptValue FakeSourceHost::field(std::string_view name) const {
    if (name == "bookSourceName") {
        return ScriptValue("测试书源");
    }
    if (name == "bookSourceComment") {
        return ScriptValue("a comment");
    }
    return {};
}

std::string FakeSourceHost::get(std::string_view key) const {
    auto it = values.find(std::string(key));
    return it == values.end() ? std::string() : it->second;
}

ScriptValue FakeSourceHost::login_info_map() const {
    return ScriptValue(ScriptValue::Map{{"user", "reader"}, {"password", "secret"}});
}

std::string FakeCookieHost::get_cookie(std::string_view url) {
    auto it = jar.find(std::string(url));
    return it == jar.end() ? std::string() : it->second;
}

// Splits on "; " exactly. For "sid=42; theme=dark" and the name theme, the segment at 0 fails the
// "theme=" check, and at becomes 8. The end falls back to the size, 18, so the value is substr(14,
// 4), which is "dark". The '=' in the prefix keeps "si" from matching "sid".
std::string FakeCookieHost::get_key(std::string_view url, std::string_view name) {
    const std::string all = get_cookie(url);
    const std::string prefix = std::string(name) + "=";
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find("; ", at), all.size());
        if (all.compare(at, prefix.size(), prefix) == 0) {
            return all.substr(at + prefix.size(), end - at - prefix.size());
        }
        at = end + 2;
    }
    return {};
}

// Replaces the URL's whole cookie string.
void FakeCookieHost::set_cookie(std::string_view url, std::string_view cookies) {
    jar[std::string(url)] = cookies;
}

// Appends to the existing string with a "; " separator, so earlier entries stay ahead and get_key
// finds them first.
void FakeCookieHost::replace_cookie(std::string_view url, std::string_view cookies) {
    std::string& all = jar[std::string(url)];
    all += all.empty() ? "" : "; ";
    all += cookies;
}

// Returns only the first member of the stored pair. Absence gives nullopt, which keeps it distinct
// from a stored empty string.
std::optional<std::string> FakeCacheHost::get(std::string_view key) {
    auto it = stored.find(std::string(key));
    if (it == stored.end()) {
        return std::nullopt;
    }
    return it->second.first;
}

ScriptValue FakeCacheHost::get_memory(std::string_view key) {
    auto it = memory.find(std::string(key));
    return it == memory.end() ? ScriptValue() : it->second;
}

ScriptValue FakeRecordHost::get_field(std::string_view name) const {
    for (const auto& [k, v] : fields) {
        if (k == name) {
            return v;
        }
    }
    return {};
}

// Fields keep their insertion order: an existing name is updated in place, and a new one is
// appended.
void FakeRecordHost::set_field(std::string_view name, const ScriptValue& value) {
    for (auto& [k, v] : fields) {
        if (k == name) {
            v = value;
            return;
        }
    }
    fields.emplace_back(std::string(name), value);
}

std::string FakeRecordHost::get_variable(std::string_view key) const {
    auto it = variables.find(std::string(key));
    return it == variables.end() ? std::string() : it->second;
}

// Seeds the book and chapter records and two anchor elements, which getElement and getElements
// serve.
FakeHosts::FakeHosts() {
    book.fields = {
        {"name", "斗破苍穹"}, {"author", "天蚕土豆"}, {"bookUrl", "https://books.test/b/1"}};
    chapter.fields = {{"title", "第一章"}, {"url", "/c/1.html"}, {"index", 0}};
    rules.elements = std::make_shared<FakeElements>(
        std::vector<FakeNode>{
            {.tag = "a", .attrs = {{"href", "/c/1"}}, .text = "一", .children = {}},
            {.tag = "a", .attrs = {{"href", "/c/2"}}, .text = "二", .children = {}},
        },
        false);
}

// java, source, cookie and cache are always bound. The rule role adds rules, book and chapter, the
// request role adds request, and any other role gets only the shared four. The pointers refer to
// this object's members, so it must outlive the bindings.
legado::ScriptBindings FakeHosts::bindings(legado::JavaRole role) {
    legado::ScriptBindings b;
    b.role = role;
    b.java = &java;
    b.source = &source;
    b.cookie = &cookie;
    b.cache = &cache;
    if (role == legado::JavaRole::rule) {
        b.rules = &rules;
        b.book = &book;
        b.chapter = &chapter;
    } else if (role == legado::JavaRole::request) {
        b.request = &request;
    }
    return b;
}

} // namespace tovani::script::test

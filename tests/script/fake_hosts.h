/*
 * Test doubles for the host interfaces a script engine calls out to, plus an element list and an
 * HTTP response object that scripts get back from those hosts. Tests fill the public tables
 * (pages, variables, jar, fields, stored) before a run. Afterwards they read the recording fields
 * (log_lines, requests, calls, init_calls) to see what the script did. FakeHosts holds all the
 * hosts by value and builds bindings that point at those members, so a FakeHosts has to outlive
 * every engine call made with its bindings.
 */
#pragma once
// Small stand-ins for the host interfaces a script reaches: they answer from tables and record
// what the script asked, so tests need neither network nor pages.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "legado/script_engine.h"

namespace tovani::script::test {

using legado::ScriptOutcome;
using legado::ScriptValue;

/// A flat list of elements, enough for jsoup's API as scripts use it: select() takes a tag
/// name, ".class", "#id" or "*" and searches the children; "!" is a selector that does not
/// parse.
struct FakeNode {
    std::string tag;
    // Attributes are kept as an ordered list of name/value pairs, so a node keeps the order they
    // were written in and can hold the same name twice.
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    // Children are held by value, so copying a FakeNode copies its whole subtree, and no two nodes
    // share children.
    std::vector<FakeNode> children;
};

// Adapts a vector of FakeNode to the engine's ElementsObject interface. The single flag is passed
// in separately from the nodes, so it tells the engine whether this stands for one element or a
// collection whatever the vector's length.
class FakeElements : public legado::ElementsObject {
public:
    FakeElements(std::vector<FakeNode> nodes, bool single)
        : nodes_(std::move(nodes)), single_(single) {}
    // Converting the object to a script string yields its outer HTML, so concatenating elements in
    // a script gives markup rather than visible text.
    std::string text_value() const override { return outer_html(); }
    bool single() const override { return single_; }
    std::size_t size() const override { return nodes_.size(); }
    std::shared_ptr<legado::ElementsObject> get(std::size_t index) const override;
    std::shared_ptr<legado::ElementsObject> select(std::string_view css) const override;
    std::string attr(std::string_view name) const override;
    std::string text() const override;
    std::string own_text() const override;
    std::string html() const override;
    std::string outer_html() const override;
    std::string tag_name() const override;

    // Test-only view of the stored nodes, outside the ElementsObject interface; the reference is
    // valid only while this object lives.
    const std::vector<FakeNode>& nodes() const { return nodes_; }

private:
    std::vector<FakeNode> nodes_;
    bool single_;
};

/// `<tag a="v">text</tag>` pieces in a row, each a child of one <html> element.
std::shared_ptr<FakeElements> parse_fake_html(std::string_view html);

// Canned HTTP response; a test sets the public fields below and a host hands the object to the
// script.
class FakeResponse : public legado::ResponseObject {
public:
    // Returned both as the script-visible string value and by body(), so the two never differ.
    std::string body_text;
    // Defaults to 200, the only status that message() reports as OK.
    int status = 200;
    std::string final_url;
    std::vector<std::pair<std::string, std::string>> header_list;
    // Served by raw_body() separately from body_text, so a test can give a script raw bytes that
    // differ from the decoded body.
    std::string raw;

    std::string text_value() const override { return body_text; }
    std::string body() const override { return body_text; }
    int code() const override { return status; }
    // Two phrases only: 200 gives OK, and any other code, 302 or otherwise, gives Found.
    std::string message() const override { return status == 200 ? "OK" : "Found"; }
    std::string url() const override { return final_url; }
    std::vector<std::pair<std::string, std::string>> headers() const override {
        return header_list;
    }
    std::string header(std::string_view name) const override;
    std::vector<std::pair<std::string, std::string>> cookies() const override;
    std::string raw_body() const override { return raw; }
};

class FakeScriptHost : public legado::ScriptHost {
public:
    // Keyed by the URL rule text, so a test registers the same text it expects the script to
    // request.
    std::map<std::string, std::string> pages; ///< URL rule -> body
    std::vector<std::string> log_lines;
    std::vector<std::string> requests;                    ///< "METHOD url headers body"
    std::function<std::string(std::string_view)> on_ajax; ///< overrides `pages` when set

    std::string ajax(std::string_view url_rule) override;
    std::vector<std::shared_ptr<legado::ResponseObject>>
    ajax_all(const std::vector<std::string>& url_rules) override;
    std::shared_ptr<legado::ResponseObject> connect(std::string_view url_rule,
                                                    std::string_view headers_json) override;
    std::shared_ptr<legado::ResponseObject> request(std::string_view method, std::string_view url,
                                                    const ScriptValue& headers,
                                                    std::string_view body) override;
    std::string get_cookie(std::string_view url, std::string_view name) override;
    std::shared_ptr<legado::ElementsObject> parse_html(std::string_view html) override;
    // Stores a copy of each logged line in order; tests compare the whole vector afterwards, so
    // extra log calls make them fail.
    void log(std::string_view text) override { log_lines.emplace_back(text); }
};

class FakeRuleHost : public legado::RuleHost {
public:
    std::map<std::string, std::string> variables;
    std::vector<std::string> calls; ///< what the script asked, in order
    // Starts null until a test assigns an element set.
    std::shared_ptr<legado::ElementsObject> elements;
    /// Called by get_string for rules starting with "js:" (a nested script).
    std::function<ScriptOutcome(std::string_view)> nested;

    ScriptOutcome get_string(std::string_view rule, const ScriptValue* context,
                             bool is_url) override;
    ScriptOutcome get_string_list(std::string_view rule, const ScriptValue* context,
                                  bool is_url) override;
    ScriptOutcome get_element(std::string_view rule) override;
    ScriptOutcome get_elements(std::string_view rule) override;
    void set_content(const ScriptValue& content, std::string_view base_url) override;
    void set_base_url(std::string_view url) override;
    void put(std::string_view key, std::string_view value) override;
    std::string get(std::string_view key) override;
    ScriptOutcome refresh_toc_url() override;
    ScriptOutcome re_get_book() override;
};

// Request host with a ready-made URL and User-Agent header, so tests that only read them need no
// setup.
class FakeRequestHost : public legado::RequestHost {
public:
    std::string request_url = "https://books.test/search?q=x";
    std::vector<std::pair<std::string, std::string>> headers{{"User-Agent", "UA"}};
    // Counts init_url() calls from zero; that call changes nothing else, request_url included.
    int init_calls = 0;

    std::string url() const override { return request_url; }
    std::vector<std::pair<std::string, std::string>> header_map() const override { return headers; }
    void set_header(std::string_view name, const ScriptValue& value) override;
    void init_url() override { ++init_calls; }
    std::shared_ptr<legado::ResponseObject> get_str_response() override;
};

class FakeSourceHost : public legado::SourceHost {
public:
    std::string variable;
    std::map<std::string, std::string> values;
    std::string login_header_json;

    // Fixed whatever the fields hold, and the same origin as request_url's default.
    std::string key() const override { return "https://books.test"; }
    ScriptValue field(std::string_view name) const override;
    std::string get_variable() const override { return variable; }
    void set_variable(std::string_view value) override { variable = value; }
    void put(std::string_view key, std::string_view value) override {
        values[std::string(key)] = value;
    }
    std::string get(std::string_view key) const override;
    ScriptValue login_info_map() const override;
    std::string login_header() const override { return login_header_json; }
    void put_login_header(std::string_view json) override { login_header_json = json; }
    // Clearing leaves an empty string, which login_header() then returns.
    void remove_login_header() override { login_header_json.clear(); }
};

class FakeCookieHost : public legado::CookieHost {
public:
    // Cookie lines are stored per URL exactly as given; remove_cookie erases only the entry whose
    // URL text is identical.
    std::map<std::string, std::string> jar; ///< url -> "a=1; b=2"
    std::string get_cookie(std::string_view url) override;
    std::string get_key(std::string_view url, std::string_view name) override;
    void set_cookie(std::string_view url, std::string_view cookies) override;
    void replace_cookie(std::string_view url, std::string_view cookies) override;
    void remove_cookie(std::string_view url) override { jar.erase(std::string(url)); }
};

class FakeCacheHost : public legado::CacheHost {
public:
    // Each key maps to its value and the lifetime in seconds as passed to put, so tests can check
    // the lifetime the script asked for.
    std::map<std::string, std::pair<std::string, std::int64_t>> stored;
    // Separate from stored: put_memory and remove_memory touch only this map, and put and remove
    // touch only stored, so one key can live in both.
    std::map<std::string, ScriptValue> memory;
    void put(std::string_view key, std::string_view value, std::int64_t seconds) override {
        stored[std::string(key)] = {std::string(value), seconds};
    }
    std::optional<std::string> get(std::string_view key) override;
    void remove(std::string_view key) override { stored.erase(std::string(key)); }
    void put_memory(std::string_view key, const ScriptValue& value) override {
        memory[std::string(key)] = value;
    }
    ScriptValue get_memory(std::string_view key) override;
    void remove_memory(std::string_view key) override { memory.erase(std::string(key)); }
};

// Record host used for both book and chapter in FakeHosts; field values and string variables are
// kept in two independent maps.
class FakeRecordHost : public legado::RecordHost {
public:
    ScriptValue::Map fields;
    std::map<std::string, std::string> variables;
    // Starts false and holds whatever the last set_reverse_toc call passed.
    bool reversed = false;
    ScriptValue get_field(std::string_view name) const override;
    void set_field(std::string_view name, const ScriptValue& value) override;
    std::string get_variable(std::string_view key) const override;
    void put_variable(std::string_view key, std::string_view value) override {
        variables[std::string(key)] = value;
    }
    void set_reverse_toc(bool reverse) override { reversed = reverse; }
};

/// One of each host, and bindings that point at them.
struct FakeHosts {
    FakeScriptHost java;
    FakeRuleHost rules;
    FakeRequestHost request;
    FakeSourceHost source;
    FakeCookieHost cookie;
    FakeCacheHost cache;
    // book and chapter are distinct instances of one type, so fields set on one are never seen
    // through the other.
    FakeRecordHost book;
    FakeRecordHost chapter;

    FakeHosts();
    /// Bindings of `role` with every host of that role set.
    legado::ScriptBindings bindings(legado::JavaRole role = legado::JavaRole::rule);
};

} // namespace tovani::script::test

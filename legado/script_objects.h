#pragma once
// The host objects the engine hands to scripts: elements of a parsed page (jsoup's Element and
// Elements API) and JSON values of a page.

#include <memory>
#include <string>
#include <vector>

#include "html/document.h"
#include "legado/script_engine.h"
#include "json/lenient_json.h"

namespace tovani::legado {

class NodeObject : public ElementsObject {
public:
    NodeObject(std::shared_ptr<const html::Document> document, std::vector<html::Node> nodes,
               bool single)
        : document_(std::move(document)), nodes_(std::move(nodes)), single_(single) {}

    const std::shared_ptr<const html::Document>& document() const { return document_; }
    const std::vector<html::Node>& nodes() const { return nodes_; }

    std::string text_value() const override { return outer_html(); }
    bool single() const override { return single_; }
    std::size_t size() const override { return nodes_.size(); }
    std::shared_ptr<ElementsObject> get(std::size_t index) const override;
    std::shared_ptr<ElementsObject> select(std::string_view css) const override;
    std::string attr(std::string_view name) const override;
    std::string text() const override;
    std::string own_text() const override;
    std::string html() const override;
    std::string outer_html() const override;
    std::string tag_name() const override;

private:
    std::shared_ptr<const html::Document> document_;
    std::vector<html::Node> nodes_;
    bool single_;
};

class JsonValueObject : public JsonObject {
public:
    /// `root` keeps `value` alive.
    JsonValueObject(std::shared_ptr<const json::Json> root, const json::Json* value)
        : root_(std::move(root)), value_(value) {}

    const std::shared_ptr<const json::Json>& root() const { return root_; }
    const json::Json* value() const { return value_; }

    std::string text_value() const override;
    ScriptValue to_value() const override;
    std::string json_text() const override;

private:
    std::shared_ptr<const json::Json> root_;
    const json::Json* value_;
};

/// A JSON value as plain script values (objects as maps in key order).
ScriptValue json_to_script(const json::Json& value);

/// Plain script values as JSON (host objects as their text).
json::Json script_to_json(const ScriptValue& value);

} // namespace tovani::legado

/*
 * Reads a source's loginUi JSON into an ordered list of form fields, and tells URL actions apart
 * from scripts.
 */
#include "legado/login_form.h"

#include "legado/json_lenient.h"
#include "legado/text_util.h"

namespace tovani::legado {

LoginForm login_form(std::string_view login_ui) {
    LoginForm form;
    login_ui = trim(login_ui);
    if (login_ui.empty()) {
        return form;
    }
    const JsonParse parsed = parse_json_lenient(login_ui);
    // Unparsable text and valid JSON that is not an array are both errors, with different
    // messages; in either case the form has no fields.
    if (!parsed.ok() || !parsed.value.is_array()) {
        form.error = parsed.ok() ? "loginUi is not a list of fields" : "loginUi: " + parsed.error;
        return form;
    }
    for (const auto& item : parsed.value) {
        if (!item.is_object()) {
            continue;
        }
        // A missing or non-string value reads as empty text.
        const auto text_of = [&item](const char* key) {
            const auto it = item.find(key);
            return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        LoginField field{.name = text_of("name"), .action = text_of("action")};
        if (trim(field.name).empty()) {
            continue;
        }
        const std::string type = text_of("type");
        // The type match is exact, so "Password" becomes a text field.
        field.kind = type == "password" ? LoginField::Kind::password
                     : type == "button" ? LoginField::Kind::button
                                        : LoginField::Kind::text;
        form.fields.push_back(std::move(field));
    }
    return form;
}

bool login_action_is_url(std::string_view action) {
    action = trim(action);
    // Surrounding whitespace is removed before the scheme prefix is checked.
    return istarts_with(action, "http://") || istarts_with(action, "https://");
}

} // namespace tovani::legado

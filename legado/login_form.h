#pragma once
// A source's loginUi: the form a front end shows before logging in (text and password fields,
// buttons whose action is a script or a page to open).

#include <string>
#include <string_view>
#include <vector>

namespace tovani::legado {

struct LoginField {
    enum class Kind { text, password, button };
    std::string name{}; ///< the label, and the key of the value in getLoginInfoMap()
    Kind kind = Kind::text;
    std::string action{}; ///< a button's: JavaScript, or an http(s) URL to open
};

struct LoginForm {
    std::vector<LoginField> fields{};
    std::string error{}; ///< why loginUi does not read as a form; empty when it does
};

/// The fields of `login_ui` (a JSON array of {name, type, action}, read leniently), in order.
/// Entries without a name are left out; a type other than password or button is text.
/// An empty or blank loginUi is a form without fields.
LoginForm login_form(std::string_view login_ui);

/// Whether a button's action is a page to open rather than a script.
bool login_action_is_url(std::string_view action);

} // namespace tovani::legado

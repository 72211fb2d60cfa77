#pragma once
// The text of a response as the rules read it (UTF-8): byte-order mark, charset from
// Content-Type, else from a <meta> in <head>, else detected (uchardet), else UTF-8; XML
// answers without a prologue get one.

#include <string>
#include <string_view>

#include "legado/transport.h"

namespace tovani::legado {

/// The charset named by a Content-Type value ("text/html; charset=gbk" → "gbk"), or "".
std::string content_type_charset(std::string_view content_type);

/// The charset of a <meta charset> or http-equiv Content-Type tag before </head>, or "".
std::string meta_charset(std::string_view body);

/// The charset the body is read in: BOM, header, meta, detection, then "UTF-8".
std::string response_charset(std::string_view body, const HeaderList& headers);

/// The body as UTF-8 text, decoded in response_charset(), BOM removed, prologue added.
std::string response_text(std::string_view body, const HeaderList& headers);

/// True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

/// The lower-case hex of `bytes` (the option `type`).
std::string hex_text(std::string_view bytes);

} // namespace tovani::legado

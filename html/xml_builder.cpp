#include "html/parsers.h"

namespace tovani::html {

void build_xml(DocumentBuilder&, std::string_view) {}

} // namespace tovani::html

#include "html/parsers.h"

namespace tovani::html {

bool build_fast(DocumentBuilder&, std::string_view, std::string& refusal) {
    refusal = "fast builder not written yet";
    return false;
}

} // namespace tovani::html

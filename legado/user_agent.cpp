/*
 * A fixed desktop browser User-Agent; the view refers to a string literal.
 */
#include "legado/user_agent.h"

namespace tovani::legado {

std::string_view default_user_agent() {
    return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36";
}

} // namespace tovani::legado

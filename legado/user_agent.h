#pragma once
// The User-Agent a request gets when its source names none (an app setting in Legado).

#include <string_view>

namespace tovani::legado {

/// "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)
/// Chrome/<ver> Safari/537.36".
std::string_view default_user_agent();

} // namespace tovani::legado

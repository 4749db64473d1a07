// Opening a document with the program the shell associates with it (ShellExecuteW with no owner
// window, no verb, no parameters and no working directory).
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

// The show command of a window shown as it is (SW_SHOW).
inline constexpr std::int32_t kSwShow = 5;

// Asks the shell to open `path`; true when the shell took the request.
bool ShellOpen(std::u16string_view path, std::int32_t showCommand);

} // namespace plat

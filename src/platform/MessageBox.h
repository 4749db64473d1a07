// Message boxes without owner window (MessageBoxW): the caller waits until the user closes it.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

// The buttons and the answers the driver uses, with their Win32 values.
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr std::int32_t kIdOk = 1;

// Shows `text` with `caption` and the buttons of `type`; the button the user chose (0 when the box
// could not be shown).
std::int32_t ShowMessageBox(std::u16string_view text, std::u16string_view caption, std::uint32_t type);

} // namespace plat

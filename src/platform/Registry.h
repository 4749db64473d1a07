// The machine-wide settings store (the registry under HKEY_LOCAL_MACHINE).
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

// Reads the 32-bit integer `valueName` of the key `keyPath` under HKEY_LOCAL_MACHINE.
// The key is opened for queries only and never created. True with `value` set when
// the key opens and holds an integer of that name; false otherwise, `value` untouched.
bool ReadMachineInteger(std::u16string_view keyPath, std::u16string_view valueName, std::int32_t& value);

} // namespace plat

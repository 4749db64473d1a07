// The calling thread's last platform error (GetLastError / SetLastError).
#pragma once

#include <cstdint>

namespace plat {

std::uint32_t GetLastErrorCode();
void SetLastErrorCode(std::uint32_t error);

} // namespace plat

// Sleep and the high-resolution counter.
#pragma once

#include <cstdint>

namespace plat {

void SleepMs(std::uint32_t milliseconds);
std::int64_t PerformanceCounter();
std::int64_t PerformanceFrequency();

} // namespace plat

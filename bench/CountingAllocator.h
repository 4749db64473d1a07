// A counting allocator for the benchmark programs: the program's global operator new counts every
// allocation, so that a benchmark can show how many a call of the driver makes.
#pragma once

#include <cstdint>

namespace bench {

// Allocations made so far by every thread of the program.
std::uint64_t AllocationCount();

} // namespace bench

// Page memory for the rings on the acquisition path: committed, read/write, and locked in
// physical memory where the platform allows (a refused lock is not an error).
#pragma once

#include <cstddef>

namespace plat {

// Returns null when the memory cannot be had (last error set).
void* PageAlloc(std::size_t bytes);
// Frees what PageAlloc returned; null is ignored.
void PageFree(void* memory, std::size_t bytes);

} // namespace plat

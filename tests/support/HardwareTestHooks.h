// Test support of the board level, for the tests, the benchmarks and the demo; the product does
// not link it.
#pragma once

#include "hardware/FrameKernels.h"
#include "support/DeviceTestHooks.h"

#include <cstdint>

// The pause after the kernel buffer is armed (kKernelBufferSettleMs) lasts `Milliseconds` from now
// on: tests of many cycles shorten it (the simulated box needs no time to settle).
// SetKernelBufferSettleTimeForTests(kKernelBufferSettleMs) gives the driver's pause back.
void SetKernelBufferSettleTimeForTests(std::uint32_t Milliseconds);

// The frame kernels use `path` from now on, or the best form the CPU has when that is less. Gives
// the form now in use.
TVectorPath ForceVectorPathForTests(TVectorPath path);

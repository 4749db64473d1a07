/*
 * Overrides the driver's settle pause and the vector path of the frame kernels; both overrides
 * outlast the call, and nothing here undoes them.
 */
#include "support/HardwareTestHooks.h"

#include "hardware/Vantrel_Level1.h"
#include "platform/sim/SimKernel.h"

#include <algorithm>

void SetKernelBufferSettleTimeForTests(std::uint32_t Milliseconds) {
    sim::ReplaceSleep(kKernelBufferSettleMs, Milliseconds);
}

TVectorPath ForceVectorPathForTests(TVectorPath path) {
    const TVectorPath used = std::min(path, BestVectorPath());
    ForcedVectorPath.store(static_cast<std::uint8_t>(used), std::memory_order_relaxed);
    return used;
}

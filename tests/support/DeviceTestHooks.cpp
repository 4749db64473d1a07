/*
 * Resets the adapters first, then overwrites each cache entry with -1 and each flag with 0.
 */
#include "support/DeviceTestHooks.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"

void ResetDeviceLayerForTests() {
    for (auto& adapter : Adapters)
        adapter.reset();
    for (auto& entry : HighSpeedCache)
        entry.store(-1);
    for (auto& entry : KernelExtensionFlags)
        entry.store(0);
}

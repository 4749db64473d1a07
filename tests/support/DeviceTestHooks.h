// Test support of the device layer, for the tests, the benchmarks and the demo; the product does
// not link it.
#pragma once

// Closes and frees every adapter and puts HighSpeedCache and KernelExtensionFlags back to their
// state at library load, so that each test starts on a device layer as the library's load leaves it.
void ResetDeviceLayerForTests();

// The simulated device-change notification's registry, shared by its two halves: the windows and
// registrations (SimDeviceWindow.cpp, the platform's DeviceNotify.h on the simulated platform) and
// the posted events with their delivery (SimDeviceNotify.cpp, SimDeviceNotify.h). The events half
// holds the registry, so that a library which takes the real window in place of the simulated one
// (the driver's test build under wine) still links the simulated boxes, whose removal and arrival
// post events: they then reach no window.
#pragma once

#include "platform/DeviceNotify.h"
#include "platform/Types.h"

#include <cstdint>

namespace sim::detail {

// A simulated window as the registry knows it (the window half's state derives from it).
struct TSimWindow {
    plat::DeviceChangeHandler handler;
};

void AddWindow(TSimWindow* window);
// Waits for a delivery under way; drops the window's registrations (counted as destroyed with a
// notification) and its pending events.
void RemoveWindow(TSimWindow* window);
// A registration of `window` for `interfaceClass`: its id, or 0 when the window does not exist
// (any more) or the registration is to fail.
std::uintptr_t Register(TSimWindow* window, const plat::TGUID& interfaceClass);
void Unregister(std::uintptr_t id);

} // namespace sim::detail

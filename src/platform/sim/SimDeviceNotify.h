// The simulated device-change notification's control surface for tests.
//
// An event is posted to every window holding a notification for its interface class at the time
// of posting (a box's Remove posts DBT_DEVICEREMOVECOMPLETE, its Attach DBT_DEVICEARRIVAL, for
// the boxes' class) and waits until a test delivers it: delivery runs each window's handler on
// the caller's thread, so the events arrive exactly where the test wants them. A window's
// pending events go with it.
#pragma once

#include "platform/Types.h"
#include "platform/sim/SimKernel.h"

#include <cstddef>
#include <cstdint>

namespace sim {

// The event codes the system sends with WM_DEVICECHANGE for an interface's arrival and removal.
inline constexpr std::uintptr_t kDbtArrival = 0x8000;
inline constexpr std::uintptr_t kDbtRemoveComplete = 0x8004;

// Posts `event` to the windows registered for `interfaceClass`.
void PostDeviceChange(std::uintptr_t event, const plat::TGUID& interfaceClass = kUsbClassGuid);
// Delivers every pending event, in posting order, on the caller's thread; the events posted by a
// handler meanwhile are delivered too. The number of events delivered. Not to be called from a
// handler.
std::size_t DeliverDeviceChanges();
// Events waiting for delivery.
std::size_t PendingDeviceChanges();

// The windows and notifications that exist, and the windows destroyed while a notification on
// them had not ended (the platform would have to drop it behind the owner's back).
int DeviceChangeWindows();
int DeviceNotifications();
int WindowsDestroyedWithNotification();
// The next `count` registrations fail (no notification handle comes back).
void FailDeviceNotifications(int count);

} // namespace sim

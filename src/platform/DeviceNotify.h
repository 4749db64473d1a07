// Device-change notification: a hidden window that receives the arrival and removal events of
// the device interfaces of one interface class.
//
// On Windows the window is a message-only window; WM_DEVICECHANGE goes to the handler and every
// other message to the default window procedure. Its events are delivered on the thread that
// made it, while that thread dispatches messages. In the simulation the events are posted (by a
// box's removal and attachment, or explicitly) and delivered on the thread that asks for them
// (sim/SimDeviceNotify.h).
//
// Both objects are owned by their maker. The window belongs to the thread that made it: destroyed
// there, it goes at once; released on another thread (a host that unloads the library on another
// thread than the one that loaded it), it never reaches the handler again and is destroyed on its
// own thread at that thread's next dispatch of messages, without the releasing thread waiting
// for it. The library registers no window class of its own. A registration must end before the
// window it was made on: keep it in a member declared after the window, or end it first.
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

// The window handle as the platform hands it out (HWND on Windows).
using WindowHandle = void*;

// WM_DEVICECHANGE and the event codes of its wParam the driver uses.
inline constexpr std::uint32_t kWmDeviceChange = 0x0219;
inline constexpr std::uintptr_t kDbtDeviceArrival = 0x8000;
inline constexpr std::uintptr_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr std::uintptr_t kDbtDevNodesChanged = 0x0007;

// Called with the event code (wParam) of each WM_DEVICECHANGE the window receives.
using DeviceChangeHandler = std::function<void(std::uintptr_t event)>;

// The hidden window (AllocateHWnd / DeallocateHWnd).
class DeviceChangeWindow {
public:
    explicit DeviceChangeWindow(DeviceChangeHandler handler);
    ~DeviceChangeWindow();
    DeviceChangeWindow(const DeviceChangeWindow&) = delete;
    DeviceChangeWindow& operator=(const DeviceChangeWindow&) = delete;

    // The window, or nullptr when it could not be made (no events come then).
    WindowHandle Handle() const;

    struct State; // per platform

private:
    std::unique_ptr<State> m_state;
};

// The notification of arrival and removal of the interfaces of one class on a window
// (RegisterDeviceNotificationW with a device-interface filter, flags DEVICE_NOTIFY_WINDOW_HANDLE);
// ended (UnregisterDeviceNotification) when destroyed.
class DeviceInterfaceNotification {
public:
    DeviceInterfaceNotification(WindowHandle window, const TGUID& interfaceClass);
    ~DeviceInterfaceNotification();
    DeviceInterfaceNotification(const DeviceInterfaceNotification&) = delete;
    DeviceInterfaceNotification& operator=(const DeviceInterfaceNotification&) = delete;

    // A notification handle came back.
    bool Registered() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};

} // namespace plat

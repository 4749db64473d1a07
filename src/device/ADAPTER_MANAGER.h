// The device-change manager: listens for the arrival and removal of the boxes' device interfaces
// and then opens again, or checks again, the adapters of the global Adapters table.
//
// One instance, AdapterManager: the library's load step makes it after the adapters, the unload
// step destroys it before them. Events are handled on the thread that made it (the loading
// thread, while it dispatches messages); the opens and closes go through the adapters' own
// counted open and handle guard, so host and acquisition threads may use the adapters meanwhile.
#pragma once

#include "platform/DeviceNotify.h"

#include <cstdint>
#include <memory>
#include <optional>

class TAdapterManager {
public:
    // Makes the hidden window and registers the notification (its outcome is not kept).
    TAdapterManager();
    // Ends the notification, then releases the window.
    virtual ~TAdapterManager();
    TAdapterManager(const TAdapterManager&) = delete;
    TAdapterManager& operator=(const TAdapterManager&) = delete;

    // Registers for the arrival and removal of the boxes' interface class on the window, in
    // place of an earlier registration. True when a notification handle came back.
    [[nodiscard]] bool RegisterNotification();
    // The notification is registered.
    bool NotificationRegistered() const;

    // The event handling, by the event code: an arrival opens every adapter of the table that is
    // not open (slot i on the i-th box); a removal checks every adapter and closes the one whose
    // device has gone; any other event does nothing.
    virtual void WMDeviceChange(std::uintptr_t event);

    // The hidden window (nullptr when it could not be made).
    plat::WindowHandle WindowHandle() const { return FWindowHandle; }

private:
    plat::DeviceChangeWindow m_Window;
    plat::WindowHandle FWindowHandle = nullptr;
    // Declared after the window: it always ends first.
    std::optional<plat::DeviceInterfaceNotification> m_Notification;
};

// The library's one manager: made at load (on the loading thread), destroyed at unload on
// whichever thread unloads the library (its window then goes as DeviceNotify.h says).
extern std::unique_ptr<TAdapterManager> AdapterManager;
// Lets go of the manager without destroying it when the process is ending (ProcessExiting,
// ADAPTER_USB.h), as the manager's own static destructor does then: its window's thread and the
// system's notification service are not to be waited on at that point. Nothing otherwise.
void LeaveAdapterManagerAtProcessExit() noexcept;

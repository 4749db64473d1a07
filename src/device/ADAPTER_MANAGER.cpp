// The device-change manager: re-opens the closed adapters when a box arrives and closes the
// adapter whose box has gone.
#include "device/ADAPTER_MANAGER.h"

#include "device/ADAPTER_USB.h"

#include <cstddef>

std::unique_ptr<TAdapterManager> AdapterManager;

namespace {

// Destroyed before the manager (defined after it in this unit).
struct TAdapterManagerAtExit {
    ~TAdapterManagerAtExit() { LeaveAdapterManagerAtProcessExit(); }
} g_adapterManagerAtExit;

} // namespace

void LeaveAdapterManagerAtProcessExit() noexcept {
    // Deliberately not destroyed (see the header).
    if (ProcessExiting()) static_cast<void>(AdapterManager.release());
}

TAdapterManager::TAdapterManager() : m_Window([this](std::uintptr_t event) { WMDeviceChange(event); }) {
    FWindowHandle = m_Window.Handle();
    // Without a registration no arrival or removal is heard; NotificationRegistered tells.
    (void)RegisterNotification();
}

TAdapterManager::~TAdapterManager() {
    // The notification ends while its window still exists; the window goes with the members.
    m_Notification.reset();
}

bool TAdapterManager::RegisterNotification() {
    m_Notification.reset();
    if (FWindowHandle == nullptr) return false;
    m_Notification.emplace(FWindowHandle, kBoxInterfaceClass);
    return m_Notification->Registered();
}

bool TAdapterManager::NotificationRegistered() const {
    return m_Notification.has_value() && m_Notification->Registered();
}

void TAdapterManager::WMDeviceChange(std::uintptr_t event) {
    // Only the adapters' own operations touch their handles: each takes the adapter's counted-open
    // lock and handle guard, so a board streaming on another adapter, or on this one, never sees a
    // handle closed under a request.
    if (event == plat::kDbtDeviceArrival) {
        for (std::size_t board = 0; board < Adapters.size(); ++board) {
            TUSBAdapter* const adapter = Adapters[board].get();
            // A slot without a box stays closed (the open gives 6, and nothing is left open).
            if (adapter != nullptr && !adapter->IsOpen())
                (void)adapter->Open(static_cast<std::uint32_t>(board), kAdapterKindUsb2);
        }
    } else if (event == plat::kDbtDeviceRemoveComplete) {
        for (const auto& adapter : Adapters)
            if (adapter) adapter->CheckAvailability();
    }
}

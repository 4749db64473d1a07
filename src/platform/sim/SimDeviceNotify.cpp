// The simulated device-change notification: windows, their registrations and the posted events,
// delivered when a test asks for them (SimDeviceNotify.h).
#include "platform/sim/SimDeviceNotify.h"
#include "platform/DeviceNotify.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

struct plat::DeviceChangeWindow::State {
    DeviceChangeHandler handler;
};

namespace {

using WindowState = plat::DeviceChangeWindow::State;

struct Registration {
    WindowState* window = nullptr;
    plat::TGUID interfaceClass{};
};

struct Posted {
    WindowState* window = nullptr;
    std::uintptr_t event = 0;
};

// Held for a whole delivery: a window is not destroyed while its handler may run.
std::mutex g_deliverMutex;
// Guards everything below.
std::mutex g_mutex;
std::set<WindowState*> g_windows;
std::map<std::uintptr_t, Registration> g_registrations;
std::uintptr_t g_nextRegistration = 1;
std::deque<Posted> g_pending;
int g_destroyedWithNotification = 0;
int g_failRegistrations = 0;

} // namespace

namespace plat {

DeviceChangeWindow::DeviceChangeWindow(DeviceChangeHandler handler) : m_state(std::make_unique<State>()) {
    m_state->handler = std::move(handler);
    std::lock_guard lock(g_mutex);
    g_windows.insert(m_state.get());
}

DeviceChangeWindow::~DeviceChangeWindow() {
    std::lock_guard deliver(g_deliverMutex);
    std::lock_guard lock(g_mutex);
    WindowState* const window = m_state.get();
    g_windows.erase(window);
    for (auto it = g_registrations.begin(); it != g_registrations.end();) {
        if (it->second.window == window) {
            ++g_destroyedWithNotification;
            it = g_registrations.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(g_pending, [window](const Posted& p) { return p.window == window; });
}

WindowHandle DeviceChangeWindow::Handle() const {
    return m_state.get();
}

DeviceInterfaceNotification::DeviceInterfaceNotification(WindowHandle window, const TGUID& interfaceClass) {
    std::lock_guard lock(g_mutex);
    const auto found = g_windows.find(static_cast<WindowState*>(window));
    if (found == g_windows.end()) return;
    if (g_failRegistrations > 0) {
        --g_failRegistrations;
        return;
    }
    const std::uintptr_t id = g_nextRegistration++;
    g_registrations.emplace(id, Registration{*found, interfaceClass});
    m_handle = reinterpret_cast<void*>(id);
}

DeviceInterfaceNotification::~DeviceInterfaceNotification() {
    if (m_handle == nullptr) return;
    std::lock_guard lock(g_mutex);
    g_registrations.erase(reinterpret_cast<std::uintptr_t>(m_handle));
}

} // namespace plat

namespace sim {

void PostDeviceChange(std::uintptr_t event, const plat::TGUID& interfaceClass) {
    std::lock_guard lock(g_mutex);
    // One event per window, however many of its registrations match.
    std::set<WindowState*> posted;
    for (const auto& [id, registration] : g_registrations) {
        if (!(registration.interfaceClass == interfaceClass)) continue;
        if (posted.insert(registration.window).second) g_pending.push_back({registration.window, event});
    }
}

std::size_t DeliverDeviceChanges() {
    std::lock_guard deliver(g_deliverMutex);
    std::size_t delivered = 0;
    for (;;) {
        WindowState* window = nullptr;
        std::uintptr_t event = 0;
        {
            std::lock_guard lock(g_mutex);
            if (g_pending.empty()) break;
            const Posted next = g_pending.front();
            g_pending.pop_front();
            if (!g_windows.contains(next.window)) continue;
            window = next.window;
            event = next.event;
        }
        // The window stays while the delivery lock is held.
        ++delivered;
        if (window->handler) window->handler(event);
    }
    return delivered;
}

std::size_t PendingDeviceChanges() {
    std::lock_guard lock(g_mutex);
    return g_pending.size();
}

int DeviceChangeWindows() {
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_windows.size());
}

int DeviceNotifications() {
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_registrations.size());
}

int WindowsDestroyedWithNotification() {
    std::lock_guard lock(g_mutex);
    return g_destroyedWithNotification;
}

void FailDeviceNotifications(int count) {
    std::lock_guard lock(g_mutex);
    g_failRegistrations = count;
}

} // namespace sim

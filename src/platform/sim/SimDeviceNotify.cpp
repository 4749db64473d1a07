// The simulated device-change notification: the registry of windows and their registrations, and
// the posted events, delivered when a test asks for them (SimDeviceNotify.h). The windows and
// registrations themselves are SimDeviceWindow.cpp.
#include "platform/sim/SimDeviceNotify.h"
#include "platform/sim/SimDeviceRegistry.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace {

using WindowState = sim::detail::TSimWindow;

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

namespace sim::detail {

void AddWindow(WindowState* window) {
    std::lock_guard lock(g_mutex);
    g_windows.insert(window);
}

void RemoveWindow(WindowState* window) {
    std::lock_guard deliver(g_deliverMutex);
    std::lock_guard lock(g_mutex);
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

std::uintptr_t Register(WindowState* window, const plat::TGUID& interfaceClass) {
    std::lock_guard lock(g_mutex);
    const auto found = g_windows.find(window);
    if (found == g_windows.end()) return 0;
    if (g_failRegistrations > 0) {
        --g_failRegistrations;
        return 0;
    }
    const std::uintptr_t id = g_nextRegistration++;
    g_registrations.emplace(id, Registration{*found, interfaceClass});
    return id;
}

void Unregister(std::uintptr_t id) {
    std::lock_guard lock(g_mutex);
    g_registrations.erase(id);
}

} // namespace sim::detail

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

// The simulated device-change window and notification (platform/DeviceNotify.h): entries of the
// registry that the events half holds (SimDeviceRegistry.h).
#include "platform/DeviceNotify.h"
#include "platform/sim/SimDeviceRegistry.h"

#include <memory>
#include <utility>

struct plat::DeviceChangeWindow::State : sim::detail::TSimWindow {};

namespace plat {

DeviceChangeWindow::DeviceChangeWindow(DeviceChangeHandler handler) : m_state(std::make_unique<State>()) {
    m_state->handler = std::move(handler);
    sim::detail::AddWindow(m_state.get());
}

DeviceChangeWindow::~DeviceChangeWindow() {
    sim::detail::RemoveWindow(m_state.get());
}

WindowHandle DeviceChangeWindow::Handle() const {
    return m_state.get();
}

DeviceInterfaceNotification::DeviceInterfaceNotification(WindowHandle window, const TGUID& interfaceClass) {
    using State = DeviceChangeWindow::State;
    const std::uintptr_t id = sim::detail::Register(static_cast<State*>(window), interfaceClass);
    if (id != 0) m_handle = reinterpret_cast<void*>(id);
}

DeviceInterfaceNotification::~DeviceInterfaceNotification() {
    if (m_handle != nullptr) sim::detail::Unregister(reinterpret_cast<std::uintptr_t>(m_handle));
}

} // namespace plat

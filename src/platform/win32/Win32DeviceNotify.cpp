// The device-change window on the real Win32 API: a message-only window whose WM_DEVICECHANGE
// goes to the handler and every other message to the default handling of its system class.
#include "platform/DeviceNotify.h"

#include "platform/win32/ThisModule.h"

#include <windows.h>

#include <dbt.h>

#include <cstring>
#include <utility>

struct plat::DeviceChangeWindow::State {
    DeviceChangeHandler handler;
    HWND window = nullptr;
    WNDPROC classProc = nullptr; // the procedure of the window's system class
};

namespace {

static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

using plat::win32::ThisModule;

// The window is one of the system's static controls, made message-only and given this procedure
// in place of its class's: the library registers no window class of its own, so no class of it
// can outlive its unload, and a window handed back to its class's procedure holds nothing of the
// library either.
constexpr wchar_t kSystemClass[] = L"STATIC";

plat::DeviceChangeWindow::State* StateOf(HWND window) {
    return reinterpret_cast<plat::DeviceChangeWindow::State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK DeviceChangeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* const state = StateOf(window);
    if (message == WM_DEVICECHANGE) {
        if (state != nullptr && state->handler) {
            // Nothing may unwind into the system's message dispatch.
            try {
                state->handler(static_cast<std::uintptr_t>(wParam));
            } catch (...) {
            }
        }
        // Grants a query; the other events take no answer.
        return TRUE;
    }
    if (state == nullptr || state->classProc == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    return ::CallWindowProcW(state->classProc, window, message, wParam, lParam);
}

} // namespace

namespace plat {

DeviceChangeWindow::DeviceChangeWindow(DeviceChangeHandler handler) : m_state(std::make_unique<State>()) {
    m_state->handler = std::move(handler);
    const HWND window =
        ::CreateWindowExW(0, kSystemClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
    if (window == nullptr) return;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_state.get()));
    m_state->classProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DeviceChangeProc)));
    if (m_state->classProc == nullptr) {
        ::DestroyWindow(window);
        return;
    }
    m_state->window = window;
}

DeviceChangeWindow::~DeviceChangeWindow() {
    const HWND window = m_state->window;
    if (window == nullptr) return;
    if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
        ::DestroyWindow(window);
        return;
    }
    // Released on another thread (the host unloads the library on another thread than the one that
    // loaded it): only the window's own thread may destroy it, and this one may not wait for that
    // thread (the loader's lock may be held). The window is handed back to its class's procedure
    // in the system, so that no message reaches the library's code or this state again, and told
    // to close: the default handling destroys it on its own thread at that thread's next dispatch
    // of messages, or the system does when that thread ends. A window whose thread has ended is
    // gone already, and a handle that no longer carries this procedure is not touched.
    if (::GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&DeviceChangeProc)) return;
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_state->classProc));
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
}

WindowHandle DeviceChangeWindow::Handle() const {
    return m_state->window;
}

DeviceInterfaceNotification::DeviceInterfaceNotification(WindowHandle window, const TGUID& interfaceClass) {
    if (window == nullptr) return;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    static_assert(sizeof(filter.dbcc_classguid) == sizeof(interfaceClass));
    std::memcpy(&filter.dbcc_classguid, &interfaceClass, sizeof(interfaceClass));
    m_handle = ::RegisterDeviceNotificationW(static_cast<HWND>(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

DeviceInterfaceNotification::~DeviceInterfaceNotification() {
    if (m_handle != nullptr) ::UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(m_handle));
}

} // namespace plat

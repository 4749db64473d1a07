// The device-change window on the real Win32 API: a message-only window whose WM_DEVICECHANGE
// goes to the handler and every other message to the default window procedure.
#include "platform/DeviceNotify.h"

#include "platform/win32/ThisModule.h"

#include <windows.h>

#include <dbt.h>

#include <cstring>
#include <mutex>
#include <utility>

struct plat::DeviceChangeWindow::State {
    DeviceChangeHandler handler;
    HWND window = nullptr;
};

namespace {

constexpr wchar_t kClassName[] = L"VantrelDeviceChangeWindow";

static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

using plat::win32::ThisModule;

LRESULT CALLBACK DeviceChangeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_DEVICECHANGE) {
        auto* state =
            reinterpret_cast<plat::DeviceChangeWindow::State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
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
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// The window class lives while a window of it does: a class left registered by an unloaded DLL
// would point at code that is gone when the DLL is loaded again.
std::mutex g_classMutex;
int g_classUsers = 0;

bool UseClass() {
    std::lock_guard lock(g_classMutex);
    if (g_classUsers == 0) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &DeviceChangeProc;
        wc.hInstance = ThisModule();
        wc.lpszClassName = kClassName;
        if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    }
    ++g_classUsers;
    return true;
}

void ReleaseClass() {
    std::lock_guard lock(g_classMutex);
    if (--g_classUsers == 0) ::UnregisterClassW(kClassName, ThisModule());
}

} // namespace

namespace plat {

DeviceChangeWindow::DeviceChangeWindow(DeviceChangeHandler handler) : m_state(std::make_unique<State>()) {
    m_state->handler = std::move(handler);
    if (!UseClass()) return;
    m_state->window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ThisModule(), m_state.get());
    if (m_state->window == nullptr) ReleaseClass();
}

DeviceChangeWindow::~DeviceChangeWindow() {
    if (m_state->window == nullptr) return;
    ::DestroyWindow(m_state->window);
    ReleaseClass();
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

// The real device-change window, on what wine can answer: the events it hands on, the messages it
// leaves to the default handling, and the notification it registers.
#include "platform/DeviceNotify.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr plat::TGUID kUsbClass{0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

TEST(Win32DeviceNotify, DeviceChangesReachTheHandlerAndOtherMessagesTheDefaultHandling) {
    std::vector<std::uintptr_t> events;
    plat::DeviceChangeWindow window([&](std::uintptr_t event) { events.push_back(event); });
    HWND hwnd = static_cast<HWND>(window.Handle());
    ASSERT_NE(hwnd, nullptr);

    EXPECT_EQ(::SendMessageW(hwnd, WM_DEVICECHANGE, 0x8000, 0), TRUE);
    EXPECT_EQ(::SendMessageW(hwnd, WM_DEVICECHANGE, 0x8004, 0), TRUE);
    EXPECT_EQ(events, (std::vector<std::uintptr_t>{0x8000, 0x8004}));

    // Only the default window procedure keeps a window's text.
    ASSERT_TRUE(::SetWindowTextW(hwnd, L"abc"));
    wchar_t text[8] = {};
    EXPECT_EQ(::GetWindowTextW(hwnd, text, 8), 3);
    EXPECT_STREQ(text, L"abc");
    EXPECT_EQ(::SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0), 3);
    EXPECT_EQ(events.size(), 2u);
}

TEST(Win32DeviceNotify, TheNotificationRegistersOnAMessageOnlyWindowAndEndsBeforeIt) {
    plat::DeviceChangeWindow window([](std::uintptr_t) {});
    ASSERT_NE(window.Handle(), nullptr);
    std::optional<plat::DeviceInterfaceNotification> notification;
    notification.emplace(window.Handle(), kUsbClass);
    EXPECT_TRUE(notification->Registered());
    notification.reset();
    EXPECT_TRUE(::IsWindow(static_cast<HWND>(window.Handle())));

    plat::DeviceInterfaceNotification none(nullptr, kUsbClass);
    EXPECT_FALSE(none.Registered());
}

TEST(Win32DeviceNotify, WindowsComeAndGoOneAfterAnother) {
    for (int round = 0; round < 3; ++round) {
        int calls = 0;
        auto first = std::make_unique<plat::DeviceChangeWindow>([&](std::uintptr_t) { ++calls; });
        plat::DeviceChangeWindow second([&](std::uintptr_t) { calls += 10; });
        ASSERT_NE(first->Handle(), nullptr);
        ASSERT_NE(second.Handle(), nullptr);
        HWND gone = static_cast<HWND>(first->Handle());
        first.reset();
        EXPECT_FALSE(::IsWindow(gone));
        ::SendMessageW(static_cast<HWND>(second.Handle()), WM_DEVICECHANGE, 0x8000, 0);
        EXPECT_EQ(calls, 10);
    }
}

// The module that holds the window's code (here the test program, which links the window).
HMODULE ModuleOf(const void* address) {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module);
    return module;
}

// A flag that one thread raises and another waits for, with a generous bound.
class TSignal {
public:
    void Raise() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_raised = true;
        }
        m_changed.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_raised; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

// A library unloaded on another thread than the one that loaded it: the window, made on its
// owner's thread, is released on a second thread while the owner dispatches nothing (as when it
// waits for the loader's lock that the unload holds). The release returns without the owner's
// help; the window never reaches the handler again and goes when its owner next dispatches; no
// window class is left with the module's code as its procedure.
TEST(Win32DeviceNotify, AWindowReleasedOnAnotherThreadGoesOnItsOwnThreadWithoutWaitingForIt) {
    const HMODULE module = ModuleOf(reinterpret_cast<const void*>(&ModuleOf));
    ASSERT_NE(module, nullptr);
    std::atomic<int> events{0};
    std::unique_ptr<plat::DeviceChangeWindow> window;
    HWND made = nullptr;
    wchar_t className[64] = {};
    TSignal madeSignal, releasedSignal, dispatchSignal;
    std::atomic<bool> gone{false};

    std::thread owner([&] {
        window = std::make_unique<plat::DeviceChangeWindow>([&](std::uintptr_t) { ++events; });
        made = static_cast<HWND>(window->Handle());
        if (made != nullptr) ::GetClassNameW(made, className, 64);
        madeSignal.Raise();
        if (made == nullptr) return;
        dispatchSignal.Wait(); // dispatches nothing until the release has been tried
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&msg);
            if (!::IsWindow(made)) {
                gone.store(true);
                return;
            }
        }
    });
    madeSignal.Wait();
    if (made == nullptr) {
        owner.join();
        FAIL() << "no window was made";
    }
    std::thread releaser([&] {
        window.reset(); // on this thread, not the owner's
        releasedSignal.Raise();
    });
    if (!releasedSignal.Wait()) {
        // The releasing thread is stuck in the window's release: the process cannot go on.
        std::fprintf(stderr, "the release waited for the window's own thread\n");
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 3);
    }
    // The window, until its owner destroys it, runs none of the module's code.
    const auto procedure = reinterpret_cast<const void*>(::GetWindowLongPtrW(made, GWLP_WNDPROC));
    const bool handedBack = procedure == nullptr || ModuleOf(procedure) != module;
    EXPECT_TRUE(handedBack) << "the released window still has the module's procedure";
    dispatchSignal.Raise();
    releaser.join();
    // It answers without the handler (not sent when the released state would be reached).
    if (handedBack) ::SendMessageW(made, WM_DEVICECHANGE, 0x8000, 0);
    owner.join();
    EXPECT_EQ(events.load(), 0);
    EXPECT_TRUE(gone.load()) << "the window outlived its release";
    EXPECT_FALSE(::IsWindow(made));

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (::GetClassInfoExW(module, className, &wc)) {
        EXPECT_NE(ModuleOf(reinterpret_cast<const void*>(wc.lpfnWndProc)), module)
            << "a window class with the module's code outlived its window";
    }
}

} // namespace

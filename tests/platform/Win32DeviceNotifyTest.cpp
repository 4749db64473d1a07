// The real device-change window, on what wine can answer: the events it hands on, the messages it
// leaves to the default handling, and the notification it registers.
#include "platform/DeviceNotify.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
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

} // namespace

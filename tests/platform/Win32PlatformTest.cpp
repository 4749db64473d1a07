// The real Win32 platform layer, on what wine can answer without a box.
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/LastError.h"
#include "platform/PageMemory.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr plat::TGUID kUsbClass{0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

TEST(Win32Platform, EnumerationOfTheBoxClassBindsAndFindsNoDevice) {
    ASSERT_TRUE(plat::BindSetupApi());
    EXPECT_TRUE(plat::IsSetupApiBound());
    plat::DevInfoSet set = plat::GetClassDevs(kUsbClass, plat::kDigcfPresent | plat::kDigcfDeviceInterface);
    ASSERT_NE(set, plat::kInvalidDevInfoSet);
    std::uint8_t data[plat::kInterfaceDataSize] = {};
    const std::uint32_t size = plat::kInterfaceDataSize;
    std::memcpy(data, &size, 4);
    EXPECT_FALSE(plat::EnumDeviceInterfaces(set, kUsbClass, 0, data));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrNoMoreItems);
    EXPECT_TRUE(plat::DestroyDeviceInfoList(set));
    plat::ReleaseSetupApi();
    EXPECT_FALSE(plat::IsSetupApiBound());
}

TEST(Win32Platform, WrappersOfAnUnboundSetupApiFailWithError1) {
    plat::ReleaseSetupApi();
    std::uint8_t data[plat::kInterfaceDataSize] = {};
    const std::uint32_t size = plat::kInterfaceDataSize;
    std::memcpy(data, &size, 4);
    plat::SetLastErrorCode(0);
    EXPECT_EQ(plat::GetClassDevs(kUsbClass, plat::kDigcfDeviceInterface), plat::kInvalidDevInfoSet);
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidFunction);
    plat::SetLastErrorCode(0);
    EXPECT_FALSE(plat::EnumDeviceInterfaces(nullptr, kUsbClass, 0, data));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidFunction);
    plat::SetLastErrorCode(0);
    std::uint32_t required = 5;
    EXPECT_FALSE(plat::GetDeviceInterfaceDetail(nullptr, data, nullptr, 0, &required));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidFunction);
    plat::SetLastErrorCode(0);
    EXPECT_FALSE(plat::DestroyDeviceInfoList(nullptr));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidFunction);
}

TEST(Win32Platform, MissingDeviceFileGivesFileNotFound) {
    const plat::Handle h = plat::OpenDeviceFile(u"\\\\.\\VANTREL-0", plat::kAccessRead | plat::kAccessWrite);
    EXPECT_EQ(h, plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrFileNotFound);
}

TEST(Win32Platform, ControlRequestOnAClosedHandleFails) {
    std::uint32_t returned = 1;
    EXPECT_FALSE(plat::DeviceControl(plat::kInvalidHandle, 0x222074, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(returned, 0u);
}

TEST(Win32Platform, PageMemoryIsUsableAndFreed) {
    constexpr std::size_t kBytes = 256 * 1024;
    auto* memory = static_cast<std::uint8_t*>(plat::PageAlloc(kBytes));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 4096, 0u);
    std::memset(memory, 0xA5, kBytes);
    EXPECT_EQ(memory[kBytes - 1], 0xA5);
    plat::PageFree(memory, kBytes);
    EXPECT_EQ(plat::PageAlloc(0), nullptr);
}

TEST(Win32Platform, DebugOutputKeepsTheLastError) {
    plat::SetLastErrorCode(plat::kErrGenFailure);
    plat::DebugOutput(u"[USB] trace line");
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrGenFailure);
}

} // namespace

// The simulated platform keeps the semantics of the real one: enumeration sizes and errors,
// device files that vanish with their box, the box's pipes and its traffic log.
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/LastError.h"
#include "platform/PageMemory.h"
#include "platform/Trace.h"
#include "platform/sim/SimKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class SimPlatform : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override { sim::Reset(); }
};

std::vector<std::uint8_t> InterfaceData() {
    std::vector<std::uint8_t> data(plat::kInterfaceDataSize, 0);
    const std::uint32_t size = plat::kInterfaceDataSize;
    std::memcpy(data.data(), &size, 4);
    return data;
}

TEST_F(SimPlatform, EnumerationReportsDetailSizeThenPath) {
    auto box = sim::AddBox({});
    sim::AddInterface(u"\\\\?\\usb#vid_1111&pid_2222#1#{x}");
    auto set = plat::GetClassDevs(sim::kUsbClassGuid, plat::kDigcfPresent | plat::kDigcfDeviceInterface);
    ASSERT_NE(set, plat::kInvalidDevInfoSet);
    auto data = InterfaceData();
    ASSERT_TRUE(plat::EnumDeviceInterfaces(set, sim::kUsbClassGuid, 0, data.data()));
    std::uint32_t required = 0;
    EXPECT_FALSE(plat::GetDeviceInterfaceDetail(set, data.data(), nullptr, 0, &required));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInsufficientBuffer);
    ASSERT_EQ(required, 4 + 2 * (box->Path().size() + 1));
    std::vector<std::uint8_t> detail(required);
    const std::uint32_t cb = plat::kInterfaceDetailSizeField;
    std::memcpy(detail.data(), &cb, 4);
    ASSERT_TRUE(plat::GetDeviceInterfaceDetail(set, data.data(), detail.data(), required, nullptr));
    std::u16string path(reinterpret_cast<const char16_t*>(detail.data() + 4));
    EXPECT_EQ(path, box->Path());
    EXPECT_TRUE(plat::EnumDeviceInterfaces(set, sim::kUsbClassGuid, 1, data.data()));
    EXPECT_FALSE(plat::EnumDeviceInterfaces(set, sim::kUsbClassGuid, 2, data.data()));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrNoMoreItems);
    EXPECT_TRUE(plat::DestroyDeviceInfoList(set));
    EXPECT_FALSE(plat::DestroyDeviceInfoList(set));
}

TEST_F(SimPlatform, RemovedBoxFailsRequestsAndOpens) {
    auto box = sim::AddBox({});
    auto h = plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead | plat::kAccessWrite);
    ASSERT_NE(h, plat::kInvalidHandle);
    EXPECT_NE(h, plat::kNoHandle);
    auto h2 = plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead);
    ASSERT_NE(h2, plat::kInvalidHandle);
    EXPECT_EQ(box->OpenHandles(), 2);
    std::uint8_t version[6] = {};
    EXPECT_TRUE(plat::DeviceControl(h, 0x222074, nullptr, 0, version, 6, nullptr));
    EXPECT_EQ(version[0], 6);

    box->Remove(plat::kErrGenFailure);
    EXPECT_FALSE(plat::DeviceControl(h, 0x222074, nullptr, 0, version, 6, nullptr));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrGenFailure);
    EXPECT_EQ(plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrFileNotFound);

    box->Attach(); // handles from before the removal stay dead
    EXPECT_FALSE(plat::DeviceControl(h, 0x222074, nullptr, 0, version, 6, nullptr));
    auto h3 = plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead);
    EXPECT_NE(h3, plat::kInvalidHandle);
    EXPECT_TRUE(plat::DeviceControl(h3, 0x222074, nullptr, 0, version, 6, nullptr));
    for (auto handle : {h, h2, h3})
        EXPECT_TRUE(plat::CloseDeviceFile(handle));
    EXPECT_EQ(box->OpenHandles(), 0);
    EXPECT_FALSE(plat::CloseDeviceFile(h));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidHandle);
}

TEST_F(SimPlatform, BulkPipesCarryCommandsAndQueueReplies) {
    sim::BoxConfig config;
    config.firmware = {1, 7, 2};
    auto box = sim::AddBox(config);
    auto h = plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead | plat::kAccessWrite);
    const std::uint32_t pipe0 = 0, pipe1 = 1;
    std::uint8_t command[3] = {0x10, 0, 0};
    ASSERT_TRUE(plat::DeviceControl(h, 0x222051, &pipe0, 4, command, 1, nullptr));
    std::uint8_t reply[8] = {};
    std::uint32_t got = 0;
    ASSERT_TRUE(plat::DeviceControl(h, 0x22204E, &pipe1, 4, reply, sizeof reply, &got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(reply[1], 7);
    EXPECT_TRUE(plat::DeviceControl(h, 0x22204E, &pipe1, 4, reply, sizeof reply, &got));
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(box->Commands().size(), 1u);
    EXPECT_EQ(box->Commands()[0], std::vector<std::uint8_t>{0x10});

    box->FailControlCode(0x22204E, plat::kErrDeviceNotConnected, 1);
    EXPECT_FALSE(plat::DeviceControl(h, 0x22204E, &pipe1, 4, reply, 1, &got));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrDeviceNotConnected);
    EXPECT_TRUE(plat::DeviceControl(h, 0x22204E, &pipe1, 4, reply, 1, &got));
    auto log = box->TrafficLog();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_FALSE(log[3].ok);
    EXPECT_EQ(log[3].error, plat::kErrDeviceNotConnected);
    plat::CloseDeviceFile(h);
}

TEST_F(SimPlatform, TraceAndPageMemory) {
    plat::DebugOutput(u"[USB] hello");
    ASSERT_EQ(sim::TraceLines().size(), 1u);
    EXPECT_EQ(sim::TraceLines()[0], "[USB] hello");
    sim::FailPageAllocs(1);
    EXPECT_EQ(plat::PageAlloc(4096), nullptr);
    void* p = plat::PageAlloc(4096);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sim::PageMemoryInUse(), 4096u);
    plat::PageFree(p, 4096);
    EXPECT_EQ(sim::PageMemoryInUse(), 0u);
}

} // namespace

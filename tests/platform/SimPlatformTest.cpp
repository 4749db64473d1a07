// The simulated platform keeps the semantics of the real one: enumeration sizes and errors,
// device files that vanish with their box, the box's pipes and its traffic log.
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/LastError.h"
#include "platform/PageMemory.h"
#include "platform/Registry.h"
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

// Raw requests on a device file of a box.
struct Raw {
    plat::Handle h;
    bool Lock(std::uint32_t word, std::uint32_t& reply) const {
        return plat::DeviceControl(h, 0x222130, &word, 4, &reply, 4, nullptr);
    }
    std::vector<std::uint8_t> Vendor(std::vector<std::uint8_t> command, std::uint32_t replySize) const {
        std::vector<std::uint8_t> reply(replySize, 0xEE);
        std::uint32_t got = 0;
        EXPECT_TRUE(plat::DeviceControl(h, 0x222048, command.data(),
                                        static_cast<std::uint32_t>(command.size()), reply.data(), replySize,
                                        &got));
        reply.resize(got);
        return reply;
    }
};

TEST_F(SimPlatform, TheDeviceLockBelongsToOneHandle) {
    auto box = sim::AddBox({});
    const Raw a{plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead)};
    const Raw b{plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead)};
    std::uint32_t reply = 9;
    ASSERT_TRUE(a.Lock(0x80000000u, reply));
    EXPECT_EQ(reply, 0u);
    ASSERT_TRUE(b.Lock(0x80000000u, reply));
    EXPECT_EQ(reply, 1u); // not granted
    ASSERT_TRUE(b.Lock(0x20000000u, reply));
    EXPECT_EQ(reply, 1u); // locked
    ASSERT_TRUE(b.Lock(0x40000000u, reply));
    EXPECT_TRUE(box->DeviceLocked()); // not b's to unlock
    ASSERT_TRUE(a.Lock(0x40000000u, reply));
    ASSERT_TRUE(b.Lock(0x80000000u, reply));
    EXPECT_EQ(reply, 0u);
    plat::CloseDeviceFile(b.h); // a closed handle holds no lock
    EXPECT_FALSE(box->DeviceLocked());
    ASSERT_TRUE(a.Lock(0x80000000u, reply));
    EXPECT_EQ(reply, 0u);
    plat::CloseDeviceFile(a.h);
}

TEST_F(SimPlatform, RepliesCanBeReplacedOnBothTransports) {
    auto box = sim::AddBox({});
    const Raw raw{plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead)};
    box->ReplaceReplies(2, {0x42});
    EXPECT_EQ(raw.Vendor({0x10}, 3), (std::vector<std::uint8_t>{0x42}));
    EXPECT_TRUE(raw.Vendor({0x90}, 0).empty()); // no reply, nothing replaced
    const std::uint32_t pipe0 = 0, pipe1 = 1;
    const std::uint8_t probe = 0xFF;
    ASSERT_TRUE(
        plat::DeviceControl(raw.h, 0x222051, &pipe0, 4, const_cast<std::uint8_t*>(&probe), 1, nullptr));
    std::uint8_t reply[4] = {};
    std::uint32_t got = 9;
    ASSERT_TRUE(plat::DeviceControl(raw.h, 0x22204E, &pipe1, 4, reply, 4, &got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(reply[0], 0x42);
    box->ReplaceReplies(1, {});
    EXPECT_TRUE(raw.Vendor({0x10}, 3).empty());
    EXPECT_EQ(raw.Vendor({0x10}, 3).size(), 3u); // the replacements are used up
    plat::CloseDeviceFile(raw.h);
}

TEST_F(SimPlatform, TheBoxKeepsItsOwnRegisterWidths) {
    EXPECT_EQ(sim::RegisterReadWidth(1, 24), 3u);
    EXPECT_EQ(sim::RegisterReadWidth(1, 43), 4u);
    EXPECT_EQ(sim::RegisterWriteWidth(1, 127, false), 4u);
    EXPECT_EQ(sim::RegisterReadWidth(2, 31), 2u);
    EXPECT_EQ(sim::RegisterWriteWidth(2, 31, false), 1u);
    EXPECT_EQ(sim::RegisterWriteWidth(2, 72, false), 2u);
    EXPECT_EQ(sim::RegisterWriteWidth(2, 11, false), 1u);
    EXPECT_EQ(sim::RegisterWriteWidth(2, 11, true), 2u);
    EXPECT_EQ(sim::RegisterWriteWidth(1, 11, true), 1u);
    EXPECT_EQ(sim::RegisterReadWidth(1, 128), 0u);

    sim::BoxConfig config;
    config.firmware = {1, 7, 1}; // protocol 1
    config.registers[24] = 0x00332211u;
    auto box = sim::AddBox(config);
    const Raw raw{plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead)};
    // Asked for two bytes, the box answers with its three.
    EXPECT_EQ(raw.Vendor({0x20, 24, 2}, 8), (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
    ASSERT_EQ(box->FramingFaults().size(), 1u);
    EXPECT_EQ(box->FramingFaults()[0], "register 24 read with size 2, protocol 1 takes 3");
    box->ClearFramingFaults();
    EXPECT_EQ(raw.Vendor({0x20, 24, 3}, 3).size(), 3u);
    raw.Vendor({0x25, 24, 3, 1, 2, 3}, 0);
    EXPECT_TRUE(box->FramingFaults().empty());
    EXPECT_EQ(box->Reg(24), 0x030201u);
    raw.Vendor({0x25, 24, 3, 1, 2}, 0); // a byte short
    EXPECT_EQ(box->FramingFaults().size(), 1u);
    plat::CloseDeviceFile(raw.h);
}

TEST_F(SimPlatform, TheRequestHookSeesEveryRequest) {
    auto box = sim::AddBox({});
    std::vector<std::uint32_t> codes;
    box->SetRequestHook([&](std::uint32_t code) { codes.push_back(code); });
    const Raw raw{plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead)};
    raw.Vendor({0x10}, 3);
    std::uint8_t data[4];
    std::uint32_t got = 0;
    plat::ReadDeviceFile(raw.h, data, 4, &got);
    box->SetRequestHook(nullptr);
    raw.Vendor({0x10}, 3);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0x222048, 0}));
    plat::CloseDeviceFile(raw.h);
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

TEST_F(SimPlatform, TheSettingsStoreHoldsIntegersByKeyAndName) {
    constexpr std::u16string_view kKey = u"Software\\Brennvald\\SV4USB";
    constexpr std::u16string_view kName = u"SecondsToBufferInKernel";
    std::int32_t value = 77;
    EXPECT_FALSE(plat::ReadMachineInteger(kKey, kName, value)); // an empty store
    EXPECT_EQ(value, 77);

    sim::SetRegistryInteger(u"SOFTWARE\\brennvald\\sv4usb", u"secondstobufferinkernel", -3);
    ASSERT_TRUE(plat::ReadMachineInteger(kKey, kName, value)); // names compare without case
    EXPECT_EQ(value, -3);
    sim::SetRegistryInteger(std::u16string(kKey), std::u16string(kName), 12);
    ASSERT_TRUE(plat::ReadMachineInteger(kKey, kName, value));
    EXPECT_EQ(value, 12);
    value = 77;
    EXPECT_FALSE(plat::ReadMachineInteger(kKey, u"OtherValue", value));
    EXPECT_FALSE(plat::ReadMachineInteger(u"Software\\Brennvald", kName, value));
    EXPECT_EQ(value, 77);

    sim::SetRegistryOpenFails(true);
    EXPECT_FALSE(plat::ReadMachineInteger(kKey, kName, value));
    EXPECT_EQ(value, 77);
    sim::SetRegistryOpenFails(false);
    EXPECT_TRUE(plat::ReadMachineInteger(kKey, kName, value));

    sim::ClearRegistry();
    EXPECT_FALSE(plat::ReadMachineInteger(kKey, kName, value));
    sim::SetRegistryInteger(std::u16string(kKey), std::u16string(kName), 5);
    sim::SetRegistryOpenFails(true);
    sim::Reset(); // empties the store and lets keys open again
    EXPECT_FALSE(plat::ReadMachineInteger(kKey, kName, value));
    sim::SetRegistryInteger(std::u16string(kKey), std::u16string(kName), 5);
    EXPECT_TRUE(plat::ReadMachineInteger(kKey, kName, value));
    EXPECT_EQ(value, 5);
}

} // namespace

// The controller-register and command-vector protocol of the adapter: dword blocks on the pipes,
// command vectors, software registers.
#include "DeviceFixture.h"

namespace {

using CommandVectorTest = DeviceTest;

// The command bytes the box received on pipe 0 (bulk writes), in order.
std::vector<std::vector<std::uint8_t>> PipeCommands(const sim::SimBox& box) {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& t : box.TrafficLog())
        if (t.code == kdrv::kIoBulkWrite) out.push_back(t.output);
    return out;
}

TEST_F(CommandVectorTest, ReadFX2RegisterSendsTheAddressAndTakesOneByte) {
    auto config = Box();
    config.fx2Registers[0x34] = 0x5A;
    auto box = sim::AddBox(config);
    TUSBAdapter adapter;
    std::uint32_t value = 99;
    EXPECT_EQ(adapter.ReadFX2Register(0x1234, value), 6);
    EXPECT_EQ(value, 0u);
    OpenSlot(0, box); // via Adapters[0]
    TUSBAdapter& open = *Adapters[0];

    EXPECT_EQ(open.ReadFX2Register(0x1234, value), 0);
    EXPECT_EQ(value, 0x5Au);
    EXPECT_EQ(PipeCommands(*box), (std::vector<std::vector<std::uint8_t>>{{0xF1, 0x12, 0x34}}));

    box->FailBulkReads(1, plat::kErrInvalidParameter);
    EXPECT_EQ(open.ReadFX2Register(0x1234, value), 1460);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(open.Failure());
}

struct PacketCase {
    bool highSpeed;
    std::uint32_t dwords;
    std::vector<std::uint32_t> packets; // dwords per packet
};

class Write32BlockTest : public DeviceTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(Write32BlockTest, PacketsHoldAtMost512BytesAtHighSpeedAnd32AtFullSpeed) {
    auto config = Box();
    config.highSpeed = GetParam().highSpeed;
    auto box = sim::AddBox(config);
    TUSBAdapter& adapter = OpenSlot(0, box);
    std::vector<std::uint32_t> data(GetParam().dwords);
    for (std::uint32_t i = 0; i < data.size(); ++i)
        data[i] = 0x01020304u + i;

    EXPECT_EQ(adapter.Write32Block(data.data(), GetParam().dwords), 0);
    const auto packets = PipeCommands(*box);
    ASSERT_EQ(packets.size(), GetParam().packets.size());
    std::uint32_t next = 0;
    for (std::size_t p = 0; p < packets.size(); ++p) {
        const std::uint32_t count = GetParam().packets[p];
        ASSERT_EQ(packets[p].size(), 4 + 4 * count);
        EXPECT_EQ(packets[p][0], 0x06);
        EXPECT_EQ(packets[p][1], 0x05);
        EXPECT_EQ(packets[p][2] << 8 | packets[p][3], static_cast<int>(count));
        EXPECT_EQ(std::vector<std::uint8_t>(packets[p].begin() + 4, packets[p].begin() + 8),
                  Dword(data[next]));
        next += count;
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, Write32BlockTest,
                         ::testing::Values(PacketCase{true, 200, {127, 73}}, PacketCase{false, 10, {7, 3}},
                                           PacketCase{true, 1, {1}}));

TEST_F(CommandVectorTest, Write32BlockArguments) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    const std::uint32_t one = 1;
    EXPECT_EQ(adapter.Write32Block(&one, 1), 6);
    TUSBAdapter& open = OpenSlot(0, box);
    EXPECT_EQ(open.Write32Block(nullptr, 0), 0);
    EXPECT_EQ(open.Write32Block(nullptr, 1), 87);
    EXPECT_TRUE(box->TrafficLog().empty());
    box->FailControlCode(kdrv::kIoBulkWrite, plat::kErrInvalidParameter, 1);
    EXPECT_EQ(open.Write32(one), 1460);
    EXPECT_TRUE(open.Failure());
}

TEST_F(CommandVectorTest, Read32BlockReadsInChunksOf15AndStopsAtAFailedChunk) {
    auto box = sim::AddBox(Box());
    box->SetSoftwareRegister(5, 0xCAFE0001u);
    TUSBAdapter& adapter = OpenSlot(0, box);
    ASSERT_EQ(adapter.Command(0x42), 0);
    ASSERT_EQ(adapter.Write32(5), 0);
    box->ClearTraffic();

    std::vector<std::uint32_t> in(20, 0xFFFFFFFFu);
    EXPECT_EQ(adapter.Read32Block(in.data(), 20), 0);
    EXPECT_EQ(in[0], 0xCAFE0001u);
    EXPECT_EQ(in[19], 0u);
    EXPECT_EQ(PipeCommands(*box),
              (std::vector<std::vector<std::uint8_t>>{{0x07, 0x05, 0x00, 0x0F}, {0x07, 0x05, 0x00, 0x05}}));
    const auto reads = Requests(*box, kdrv::kIoBulkRead);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].outSize, 60u);
    EXPECT_EQ(reads[1].outSize, 20u);

    ASSERT_EQ(adapter.Command(0x42), 0);
    ASSERT_EQ(adapter.Write32(5), 0);
    std::uint32_t one = 0;
    EXPECT_EQ(adapter.Read32(one), 0);
    EXPECT_EQ(one, 0xCAFE0001u);

    box->ClearTraffic();
    box->FailBulkReads(1, plat::kErrInvalidParameter);
    EXPECT_EQ(adapter.Read32Block(in.data(), 20), 1460);
    EXPECT_TRUE(adapter.Failure());
    EXPECT_EQ(PipeCommands(*box).size(), 1u); // no second chunk after the failed one
    EXPECT_EQ(adapter.Read32Block(nullptr, 1), 87);
    EXPECT_EQ(adapter.Read32Block(nullptr, 0), 0);
}

TEST_F(CommandVectorTest, CommandUsesTheVectorRequestFromInterface44AndThePipeBelow) {
    auto modern = sim::AddBox(Box(3, 0));
    auto config = Box(3, 1);
    config.driverBuild = 0x12; // keeps the reported interface version 4.3
    auto older = sim::AddBox(config);

    TUSBAdapter& a0 = OpenSlot(0, modern);
    EXPECT_EQ(a0.Command(0x42), 0);
    EXPECT_EQ(a0.LastCommand(), 0x42u);
    ASSERT_EQ(Requests(*modern, kdrv::kIoCommandVector).size(), 1u);
    EXPECT_EQ(Requests(*modern, kdrv::kIoCommandVector)[0].input, Dword(0x42));
    EXPECT_EQ(modern->LastVector(), 0x42u);

    TUSBAdapter& a1 = OpenSlot(1, older);
    ASSERT_EQ(a1.DriverInterfaceV(), 0x40003u);
    EXPECT_EQ(a1.Command(0x43), 0);
    EXPECT_EQ(PipeCommands(*older), (std::vector<std::vector<std::uint8_t>>{{0x02, 0x01, 0xC3}}));
    EXPECT_EQ(older->LastVector(), 0x43u);
    EXPECT_TRUE(Requests(*older, kdrv::kIoCommandVector).empty());

    EXPECT_EQ(a1.SubCommand(0x43, 7), 0);
    EXPECT_EQ(PipeCommands(*older).back(), (std::vector<std::uint8_t>{0x06, 0x05, 0x00, 0x01, 7, 0, 0, 0}));
}

TEST_F(CommandVectorTest, SoftwareRegistersAreReadAndWrittenInsideTheDeviceLock) {
    auto box = sim::AddBox(Box());
    box->SetSoftwareRegister(5, 0x1234);
    TUSBAdapter& adapter = OpenSlot(0, box);

    std::uint32_t value = 0;
    EXPECT_EQ(adapter.ReadSoftwareRegister(5, value), 0);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_FALSE(box->DeviceLocked()); // unlocked again
    EXPECT_EQ(adapter.WriteSoftwareRegister(5, 0x99), 0);
    EXPECT_EQ(box->SoftwareRegister(5), 0x99u);

    box->SetSoftwareRegisterReadOnly(6, true);
    EXPECT_EQ(adapter.WriteSoftwareRegister(6, 1), 29);
}

TEST_F(CommandVectorTest, BitChangesWriteOnlyWhenNeededAndCheckTheReadBack) {
    auto box = sim::AddBox(Box());
    TUSBAdapter& adapter = OpenSlot(0, box);
    EXPECT_EQ(adapter.SetBitSoftwareRegister(5, 4), 0);
    EXPECT_EQ(box->SoftwareRegister(5), 0x10u);
    box->ClearTraffic();
    EXPECT_EQ(adapter.SetBitSoftwareRegister(5, 4), 0); // already set: read only
    EXPECT_EQ(box->LastVector(), 0x42u);
    EXPECT_EQ(Requests(*box, kdrv::kIoCommandVector).size(), 1u);
    EXPECT_EQ(adapter.ClrBitSoftwareRegister(5, 4), 0);
    EXPECT_EQ(box->SoftwareRegister(5), 0u);

    box->SetSoftwareRegister(6, 0x1);
    box->SetSoftwareRegisterReadOnly(6, true);
    EXPECT_EQ(adapter.ClrBitSoftwareRegister(6, 0), 5);
    EXPECT_EQ(adapter.SetBitSoftwareRegister(6, 32), 87); // no such bit
}

TEST_F(CommandVectorTest, TheCommandPathNeedsTheDeviceLockAndValidArguments) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    EXPECT_EQ(adapter.OS_ProcessCommand(0x42, -1, nullptr, 0, nullptr, 0), 6);
    TUSBAdapter& open = OpenSlot(0, box);

    EXPECT_EQ(open.OS_ProcessCommand(0x42, -1, nullptr, 0, nullptr, 0), 12); // the device lock is not held
    EXPECT_TRUE(open.Failure());
    EXPECT_EQ(open.OS_ProcessVendorCommand_Class0(-1, -1, nullptr, 0, nullptr, 0), 0);
    EXPECT_FALSE(open.Failure());
    EXPECT_EQ(open.OS_ProcessVendorCommand_Class0(-1, 5, nullptr, 0, nullptr, 0), 87); // no such pair
    std::uint32_t in = 0;
    EXPECT_EQ(open.OS_ProcessVendorCommand_Class0(0x42, -1, nullptr, 1, &in, 1), 87);

    // A lock that is not granted fails the call before the command path.
    box->SetLockGranted(false);
    box->ClearTraffic();
    std::uint32_t value = 0;
    EXPECT_EQ(open.Lock(), 5);
    EXPECT_EQ(open.ReadSoftwareRegister(5, value), 6);
    EXPECT_TRUE(Requests(*box, kdrv::kIoCommandVector).empty());
    EXPECT_TRUE(Requests(*box, kdrv::kIoBulkWrite).empty());
}

} // namespace

// The analog inputs at board level: virtual single mode, the master/slave role, and the AD channel
// list with its gain groups.
#include "AnalogInFixture.h"

namespace {

using namespace analogtest;

// --- virtual single mode ---

TEST_F(AnalogIn, VirtualSingleModeSwitch) {
    Open(1);
    EXPECT_EQ(GetVirtualSingleMode(0), 0);
    EXPECT_EQ(SetVirtualSingleMode(0), 0);
    EXPECT_EQ(GetVirtualSingleMode(0), 1);
    EXPECT_EQ(ClearVirtualSingleMode(0), 0);
    EXPECT_EQ(GetVirtualSingleMode(0), 0);
    EXPECT_EQ(SetVirtualSingleMode(2), ERR_NOT_OPEN);
    EXPECT_EQ(ClearVirtualSingleMode(-1), ERR_NOT_OPEN);
    EXPECT_EQ(GetVirtualSingleMode(16), 0);
}

TEST_F(AnalogIn, VirtualSingleValuesComeFromTheRunningAcquisition) {
    auto box = Open(1, 2, 0x170509);
    sim::StreamLayout layout;
    layout.adChannels = {2, 7};
    box->Stream().SetPacing(SimStream::Pacing::Manual);
    box->Stream().SetLayout(layout);
    box->Stream().SetCountDataTraffic(true);
    ASSERT_EQ(Ep6FifoInit(0, 1 << 22), 0);
    TBoard& board = Board();
    board.nADChannelListSize = 2;
    board.nADChannelListPlain[0] = 2;
    board.nADChannelListPlain[1] = 7;
    board.nBurstLen = layout.FrameBytes();
    board.wBurstLen = layout.FrameWords();
    board.dwBurstLen = board.wBurstLen / 2;
    board.nADSampleRate = 10000;
    ASSERT_TRUE(FifoCreate(&BoardFifos[0].ADFifo, 1 << 20));
    ASSERT_EQ(SetVirtualSingleMode(0), 0);

    std::uint32_t value = 0xDEAD;
    EXPECT_EQ(ReadADSingleValue(0, 2, 0, 0, 0, 0, value), 0); // no thread yet
    EXPECT_EQ(value, 0u);

    board.cMeasProcessor = CreateMeasurementProcessor(0);
    TMeasurementProcessor& p = *board.cMeasProcessor;
    ASSERT_EQ(p.Reset(), 0);
    ASSERT_EQ(p.FinalInit(), 0);
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    value = 0xDEAD;
    EXPECT_EQ(ReadADSingleValue(0, 2, 0, 0, 0, 0, value), ERR_DEVICE); // no data yet
    EXPECT_EQ(value, 0xDEADu);

    // A host thread reads while the frames arrive: every value is a whole word of its channel.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::uint32_t v = 0;
            if (ReadADSingleValue(0, 7, 0, 0, 0, 0, v) == 0 && (v >> 12) != 7u) ++torn;
        }
    });
    const std::uint64_t frames = 5000;
    for (std::uint64_t sent = 0; sent < frames; sent += 50)
        ASSERT_EQ(box->Stream().DeliverFrames(50), 50u);
    ASSERT_TRUE(Eventually([&] { return static_cast<std::uint64_t>(p.TickCount()) == frames; }));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);

    // The thread keeps the first frame of each read: one frame alone is the latest value.
    ASSERT_EQ(box->Stream().DeliverFrames(1), 1u);
    ASSERT_TRUE(Eventually([&] { return static_cast<std::uint64_t>(p.TickCount()) == frames + 1; }));
    box->ClearTraffic();
    EXPECT_EQ(ReadADSingleValue(0, 2, 0, 0, 0, 0, value), 0);
    EXPECT_EQ(value, SimStream::ExpectedADWord(2, frames));
    EXPECT_EQ(GetSingleValue(0, 7, 0, 0), SimStream::ExpectedADWord(7, frames));
    EXPECT_TRUE(LockWords(*box).empty());
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(p.Stop(), 0);
}

TEST_F(AnalogIn, MasterSlaveRole) {
    Open(1);
    for (std::int32_t mode : {1, 2, 0}) {
        EXPECT_EQ(SetMasterSlave(0, mode), 0);
        EXPECT_EQ(Board().dwMasterSlave, static_cast<std::uint32_t>(mode));
    }
    ASSERT_EQ(SetMasterSlave(0, 2), 0);
    EXPECT_EQ(SetMasterSlave(0, 3), -1);
    EXPECT_EQ(SetMasterSlave(0, -1), -1);
    EXPECT_EQ(Board().dwMasterSlave, 2u);
    EXPECT_EQ(SetMasterSlave(4, 1), -1);
}

// --- the AD channel list ---

TEST_F(AnalogIn, ListHoldsChannelsAndControlWords) {
    auto box = Open(1);
    ASSERT_EQ(AddADChannel(0, 3, 2, 0), 0);
    ASSERT_EQ(AddADChannel(0, 10, 1, 1), 0);
    EXPECT_EQ(Board().nADChannelListSize, 2);
    EXPECT_EQ(Board().nADChannelListPlain[0], 3);
    EXPECT_EQ(Board().nADChannelListPlain[1], 10);
    EXPECT_EQ(Board().nADChannelList[0], 0x4Bu);
    EXPECT_EQ(Board().nADChannelList[1], 0x32u);
    EXPECT_FALSE(Board().bDifferentialEnabled);
    // A differential entry makes the inputs differential; the next entries follow.
    ASSERT_EQ(AddADChannelEx(0, 1, 0, 0, 0, 1), 0);
    EXPECT_TRUE(Board().bDifferentialEnabled);
    ASSERT_EQ(AddADChannel(0, 2, 0, 0), 0);
    EXPECT_EQ(Board().nADChannelList[2], 0x19u);
    EXPECT_EQ(Board().nADChannelList[3], 0x1Au);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

TEST_F(AnalogIn, ListRefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::int32_t channel, gain, coupling, differential;
        BoardResult result;
    } const cases[] = {
        {"negative channel", -1, 0, 0, 0, ERR_ARGUMENT},    {"negative gain", 0, -1, 0, 0, ERR_ARGUMENT},
        {"negative coupling", 0, 0, -1, 0, ERR_ARGUMENT},   {"channel of no input", 16, 0, 0, 0, ERR_RANGE},
        {"differential channel 9", 9, 0, 0, 1, ERR_DEVICE},
    };
    auto box = Open(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddADChannelEx(0, c.channel, c.gain, c.coupling, 0, c.differential), c.result);
        EXPECT_EQ(Board().nADChannelListSize, 0);
        EXPECT_FALSE(Board().bDifferentialEnabled);
    }
    for (std::int32_t i = 0; i < 16; ++i)
        ASSERT_EQ(AddADChannel(0, i, 0, 0), 0);
    const auto before = Board().nADChannelList;
    EXPECT_EQ(AddADChannel(0, 0, 0, 0), ERR_RANGE);
    EXPECT_EQ(Board().nADChannelListSize, 16);
    EXPECT_EQ(Board().nADChannelList, before);
    EXPECT_EQ(AddADChannel(7, 0, 0, 0), ERR_NOT_OPEN);
}

TEST_F(AnalogIn, CounterModuleHasNoADList) {
    Open(9);
    Board().Flashdaten.AD.Anzahl = 16; // whatever the card claims
    EXPECT_EQ(AddADChannel(0, 0, 0, 0), ERR_RANGE);
}

// A card that claims more than 16 inputs still lists only channels 0 to 15.
TEST_F(AnalogIn, ListStaysWithinItsSixteenChannels) {
    Open(1);
    Board().Flashdaten.AD.Anzahl = 40;
    EXPECT_EQ(AddADChannel(0, 16, 0, 0), ERR_RANGE);
    EXPECT_EQ(Board().nADChannelListSize, 0);
}

TEST_F(AnalogIn, SimultaneousListSetsTheGainGroups) {
    auto box = Open(6);
    box->SetReg(63, 0x4);
    ASSERT_EQ(AddADChannel(0, 2, 0, 0), 0);
    EXPECT_EQ(box->Reg(63), 0x4u);
    EXPECT_TRUE(box->RegisterWrites().empty());
    ASSERT_EQ(AddADChannel(0, 4, 3, 0), 0);
    EXPECT_EQ(box->Reg(63), 0x5u);
    EXPECT_EQ(Board().nADChannelGainList[2], 0);
    EXPECT_EQ(Board().nADChannelGainList[4], 1);
    EXPECT_EQ(Board().nADChannelList[1], 4u);

    ASSERT_EQ(ResetADChannelLists(0), 0);
    EXPECT_EQ(box->Reg(63), 0x4u);
    box->ClearTraffic();
    ASSERT_EQ(AddADChannel(0, 6, 1, 0), 0);
    ASSERT_EQ(AddADChannel(0, 0, 0, 0), 0);
    EXPECT_EQ(box->Reg(63), 0x6u);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{63, 0x6}}));
    EXPECT_EQ(Board().nADChannelGainList[6], 1);
    EXPECT_EQ(Board().nADChannelGainList[0], 0);
}

// Only channels 0 to 11 have gain groups: bit 2 of register 63 belongs to the sample rate.
TEST_F(AnalogIn, GainGroupsEndAtChannelEleven) {
    auto box = Open(6);
    Board().Flashdaten.AD.Anzahl = 16; // a card that claims more channels
    box->SetReg(63, 0x0);
    ASSERT_EQ(AddADChannel(0, 13, 1, 0), 0);
    ASSERT_EQ(AddADChannel(0, 12, 0, 0), 0);
    std::uint32_t value = 0;
    ASSERT_EQ(ReadADSingleValue(0, 14, 1, 0, 0, 0, value), 0);
    EXPECT_EQ(Board().nADChannelGainList[13], 1);
    EXPECT_EQ(Board().nADChannelGainList[12], 0);
    EXPECT_EQ(Board().nADChannelGainList[14], 1);
    EXPECT_TRUE(WritesOf(*box, 63).empty());
    const auto reads = RegisterReads(*box);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 63u), 0);
}

// The two-converter module keeps the words of each converter's channels in their own lists.
TEST_F(AnalogIn, DemultiplexingBoardSplitsTheList) {
    Open(17);
    ASSERT_TRUE(Board().bADPostDataDemuxing);
    for (std::int32_t ch : {3, 9, 1})
        ASSERT_EQ(AddADChannel(0, ch, 1, 0), 0);
    std::uint32_t w3 = 0, w9 = 0, w1 = 0;
    ASSERT_EQ(GetADChannelCode(0, 3, 1, 0, 0, 0, w3), 0);
    ASSERT_EQ(GetADChannelCode(0, 9, 1, 0, 0, 0, w9), 0);
    ASSERT_EQ(GetADChannelCode(0, 1, 1, 0, 0, 0, w1), 0);
    EXPECT_EQ(Board().nADChannelListASize, 2);
    EXPECT_EQ(Board().nADChannelListBSize, 1);
    EXPECT_EQ(Board().nADChannelListA[0], w3 & 0xFFFFF);
    EXPECT_EQ(Board().nADChannelListA[1], w1 & 0xFFFFF);
    EXPECT_EQ(Board().nADChannelListB[0], w9 & 0xFFFFF);
    EXPECT_EQ(Board().nADChannelList[1], 0x298CFu);
    // Coupling by channel: a differential entry leaves the board's flag alone.
    ASSERT_EQ(AddADChannelEx(0, 2, 0, 0, 0, 1), 0);
    EXPECT_FALSE(Board().bDifferentialEnabled);
}

TEST_F(AnalogIn, ResetEmptiesTheLists) {
    Open(1);
    ASSERT_EQ(AddADChannelEx(0, 5, 1, 0, 0, 1), 0);
    ASSERT_EQ(SetTriggerMode(0, 1, 1, 0), 0);
    Board().nCTChannelListSize = 2;
    Board().nADChannelListASize = 1;
    Board().nADChannelListBSize = 1;
    Board().nADChannelGainList[5] = 1;
    ASSERT_EQ(ResetADChannelLists(0), 0);
    EXPECT_EQ(Board().nADChannelListSize, 0);
    EXPECT_EQ(Board().nCTChannelListSize, 0);
    EXPECT_EQ(Board().nADChannelListASize, 0);
    EXPECT_EQ(Board().nADChannelListBSize, 0);
    EXPECT_EQ(Board().nADChannelListPlain[0], 0);
    EXPECT_EQ(Board().nADChannelList[0], 0u);
    EXPECT_EQ(Board().nADChannelGainList[5], 0);
    EXPECT_FALSE(Board().bDifferentialEnabled);
    EXPECT_EQ(TriggerBits[0], 0u);
    EXPECT_EQ(ResetADChannelLists(3), ERR_NOT_OPEN);
}

} // namespace

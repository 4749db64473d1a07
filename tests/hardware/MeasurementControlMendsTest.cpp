// Measurement control at board level, the mends: a preparation while the thread runs, the lists
// over a stop, failed set-ups, the control word, refused starts and boards not open.
// The box is the oracle: it derives its frame from the registers it was sent, and every word the
// host reads is checked against what the box sent.
#include "MeasurementControlFixture.h"

#include <ostream>
#include <vector>

namespace {

using namespace meastest;

// --- mends ---

// A preparation while the thread runs stops it first and makes the rings anew; the next start
// streams from the box's first frame again.
TEST_F(MeasurementControl, APreparationWhileRunningStopsTheThreadFirst) {
    auto box = Open(kMux);
    const Lists lists{{0, 1}, {0}, {4}, 1000};
    Configure(lists);
    ASSERT_EQ(PrepareMeasurement(0), 0);
    ASSERT_EQ(StartAcquisition(0), 0);
    Deliver(*box, 500);
    const TMeasurementProcessor* before = Boards[0].cMeasProcessor.get();

    ASSERT_EQ(PrepareMeasurement(0), 0);
    EXPECT_EQ(Boards[0].cMeasProcessor.get(), before);
    EXPECT_EQ(Processor().State(), PS_INITIALIZED);
    EXPECT_FALSE(Processor().Busy());
    EXPECT_EQ(FifoGetLevel(&BoardFifos[0].ADFifo), 0);
    EXPECT_EQ(FifoGetLevel(&BoardFifos[0].CTFifo), 0);
    EXPECT_EQ(Boards[0].cDigitalIOHandler->GetFifoLevel(), 0u);

    // The box was told to stop as well: the start that follows begins a new stream at its first
    // frame.
    EXPECT_FALSE(box->Stream().Running());
    ASSERT_EQ(StartAcquisition(0), 0);
    Deliver(*box, 700);
    ExpectFrames(Layout({0, 1}, 1, {0}), 0, 700, lists.ttl);
}

// An audio list keeps the host's entries over a stop and a new preparation.
TEST_F(MeasurementControl, AnAudioListSurvivesAStopAndANewPreparation) {
    auto box = Open(kAudio);
    Configure({{2, 3}, {}, {}, 48000});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(PrepareMeasurement(0), 0);
        EXPECT_EQ(Boards[0].nADChannelListSize, 4); // one converter: four words a frame
        EXPECT_EQ(box->Reg(96) & 3u, 2u);
        ASSERT_EQ(StartAcquisition(0), 0);
        ASSERT_EQ(StopAcquisition(0), 1);
    }
}

// The digital handler's final set-up failing fails the preparation.
TEST_F(MeasurementControl, AFailedDigitalSetUpFailsThePreparation) {
    auto box = Open(kMux);
    Configure({{0}, {}, {1}, 1000});
    box->SetRegisterReadFailure(41, true);
    EXPECT_EQ(PrepareMeasurement(0), ERR_DEVICE);
}

// A frame the thread's parser queue cannot describe fails the preparation.
TEST_F(MeasurementControl, AFrameTheParserCannotDescribeFailsThePreparation) {
    auto box = Open(kMux);
    Configure({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0}, {}, 1000});
    ASSERT_EQ(SetVirtualSingleMode(0), 0);
    Boards[0].nCTChannelListSize = 49; // one part more than the queue's 64 entries
    EXPECT_EQ(PrepareMeasurement(0), ERR_DEVICE);
    EXPECT_TRUE(BoardFifos[0].ADFifo.Valid);
    EXPECT_TRUE(BoardFifos[0].CTFifo.Valid);
}

// The control word: slave bits are flags, a slave's role survives only on the counter module.
struct WordCase {
    const char* name;
    std::uint32_t ident;
    Lists lists;
    std::int32_t role;
    std::int32_t extStart;
    bool differential;
    std::uint32_t word;      // register 0 after the start
    std::uint32_t roleAfter; // the board's role after the start
};

void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

const Lists kOneChannel{.ad = {0}, .rate = 1000};
const Lists kOneCounter{.counters = {0}, .rate = 1000};

const WordCase kWords[] = {
    {.name = "StandaloneDifferential",
     .ident = kMux,
     .lists = kOneChannel,
     .role = 0,
     .extStart = 0,
     .differential = true,
     .word = 0x101,
     .roleAfter = 0},
    {.name = "MasterWithExternalStart",
     .ident = kMux,
     .lists = kOneChannel,
     .role = 1,
     .extStart = 1,
     .differential = false,
     .word = 0xA19,
     .roleAfter = 1},
    {.name = "SlaveOnTheCounterModule",
     .ident = kCounters,
     .lists = kOneCounter,
     .role = 2,
     .extStart = 0,
     .differential = false,
     .word = 0x402,
     .roleAfter = 2},
    {.name = "SlaveWithExternalStart",
     .ident = kMux,
     .lists = kOneChannel,
     .role = 2,
     .extStart = 1,
     .differential = false,
     .word = 0xC1A,
     .roleAfter = 0},
    {.name = "SlaveWithExternalStartOnTheCounterModule",
     .ident = kCounters,
     .lists = kOneCounter,
     .role = 2,
     .extStart = 1,
     .differential = false,
     .word = 0xC1A,
     .roleAfter = 2},
};

class ControlWords : public MeasurementControl, public ::testing::WithParamInterface<WordCase> {};

TEST_P(ControlWords, CarryTheRoleTheStartAndTheInputMode) {
    const WordCase& c = GetParam();
    auto box = Open(c.ident);
    Configure(c.lists);
    ASSERT_EQ(SetTriggerMode(0, c.extStart, 0, 0), 0);
    ASSERT_EQ(SetDifferentialMode(0, c.differential ? 1 : 0), 0);
    ASSERT_EQ(SetMasterSlave(0, c.role), 0);
    ASSERT_EQ(PrepareMeasurement(0), 0);
    ASSERT_EQ(StartAcquisition(0), 0);
    EXPECT_EQ(box->Reg(0), c.word);
    EXPECT_EQ(Boards[0].dwMasterSlave, c.roleAfter);
    EXPECT_EQ((box->Reg(19) & 8u) != 0, c.role == 1);
    EXPECT_EQ((box->Reg(17) & 0x2000u) != 0, c.role == 1);
    EXPECT_EQ(StopAcquisition(0), 1);
}

INSTANTIATE_TEST_SUITE_P(MeasurementControl, ControlWords, ::testing::ValuesIn(kWords), RowName<WordCase>);

// A board without AD list that is not the counter module: nothing started, nothing sent by the
// stop, and the reset still clears the lists.
TEST_F(MeasurementControl, EmptyListsAreRefused) {
    auto box = Open(kMux);
    Configure({{}, {}, {}, 1000});
    box->ClearTraffic();
    EXPECT_EQ(StartAcquisition(0), ERR_ARGUMENT);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(StopAcquisition(0), ERR_ARGUMENT);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(ResetChannelLists(0), 1);
    EXPECT_EQ(WritesOf(*box, 1), std::vector<std::uint32_t>{0});
    for (unsigned reg : {0u, 15u, 16u})
        EXPECT_TRUE(WritesOf(*box, reg).empty()) << "register " << reg;
    EXPECT_EQ(StartAcquisition(-1), ERR_NOT_OPEN);
    EXPECT_EQ(StopAcquisition(16), ERR_NOT_OPEN);
    EXPECT_EQ(PrepareMeasurement(16), ERR_NOT_OPEN);
    EXPECT_EQ(ResetChannelLists(-1), ERR_NOT_OPEN);
    EXPECT_EQ(SetTransferSizes(16, 1, 1), ERR_NOT_OPEN);
}

// A start needs a preparation since the board's last stop. A board never prepared, or stopped and
// set up anew (two channels, then three and another rate) without one, has no frame, rings or
// kernel buffer for it: the start is refused and its box is told nothing, so it does not run.
TEST_F(MeasurementControl, AStartWithoutAPreparationSinceTheLastStopIsRefused) {
    auto box = Open(kMux);
    const auto refused = [&box] {
        box->ClearTraffic();
        EXPECT_EQ(StartAcquisition(0), ERR_DEVICE);
        EXPECT_TRUE(box->RegisterWrites().empty());
        EXPECT_TRUE(box->Commands().empty());
        EXPECT_FALSE(box->Stream().Running());
        EXPECT_FALSE(Boards[0].cMeasProcessor);
    };
    Configure({{0, 1}, {}, {}, 1000});
    refused();

    ASSERT_EQ(PrepareMeasurement(0), 0);
    ASSERT_EQ(StartAcquisition(0), 0);
    Deliver(*box, 10);
    ExpectFrames(Layout({0, 1}), 0, 10, {});
    ASSERT_EQ(StopAcquisition(0), 1);
    Configure({{0, 1, 2}, {}, {}, 2000});
    refused();

    // Prepared again, the board starts with its new frame.
    ASSERT_EQ(PrepareMeasurement(0), 0);
    ASSERT_EQ(StartAcquisition(0), 0);
    EXPECT_EQ(WritesOf(*box, 16), std::vector<std::uint32_t>{2});
    Deliver(*box, 10);
    ExpectFrames(Layout({0, 1, 2}), 0, 10, {});
    EXPECT_EQ(Processor().LastError(), 0);
}

} // namespace

// Measurement control at board level, as the host's commands drive it: the register traffic of one
// measurement, and whole-board runs of every module kind that stream into the rings.
// The box is the oracle: it derives its frame from the registers it was sent, paces it by its
// divisor, and every word the host reads is checked against what the box sent.
#include "MeasurementControlFixture.h"

#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace meastest;

// --- the register traffic of one measurement ---

// Prepare, start and stop of three multiplexed channels at 1000 S/s on protocol 2, FPGA revision
// $170509: every register write in order, the transfer-size command and the kernel buffer.
TEST_F(MeasurementControl, RegisterTrafficOfPrepareStartAndStop) {
    auto box = Open(kMux);
    sim::SetRegistryInteger(std::u16string(kSettingsKeyPath), std::u16string(kSecondsToBufferInKernel), 200);
    Configure({{4, 7, 9}, {}, {}, 1000});
    const auto words = Boards[0].nADChannelList;
    const std::uint32_t r41 = box->Reg(41);
    box->ClearTraffic();

    ASSERT_EQ(PrepareMeasurement(0), 0);
    using W = std::vector<std::pair<unsigned, std::uint32_t>>;
    const std::uint32_t scan41 = r41 & ~0xFu;
    // The pipeline of the converter delivers one command late from this revision on: the list
    // goes out rotated by one. Frame: 3 AD words; no TTL, no counters; 16-bit samples.
    const W prepare{
        {15, 0},        {8, 0},         {12, 0},        {8, 3},
        {11, words[1]}, {11, words[2]}, {11, words[0]}, {12, 3},
        {12, 0},        {14, 0},        {13, 0},        {41, scan41},
        {40, 1},        {45, 0},        {46, 1},        {41, scan41 & 0xCEu},
        {1, 70},
    };
    EXPECT_EQ(box->RegisterWrites(), prepare);
    auto fifo = box->DataFifo();
    EXPECT_TRUE(fifo.initialised);
    EXPECT_EQ(fifo.size, 1001u * 1u * 200u); // (rate + 1) x dwBurstLen x the registry's seconds
    EXPECT_EQ(fifo.burstLength, 3u);
    EXPECT_EQ(fifo.blockSize, 4096u);
    EXPECT_EQ(fifo.option, 0u);
    EXPECT_EQ(Processor().State(), PS_INITIALIZED);
    EXPECT_EQ(BoardFifos[0].ADFifo.Size, 3 * 1000 * 10);

    const std::uint32_t r19 = box->Reg(19);
    const std::uint32_t r17 = box->Reg(17);
    box->ClearTraffic();
    sim::ClearTrace();
    ASSERT_EQ(StartAcquisition(0), 0);
    // B = 6 bytes, R = 1000, high speed: T = 0, F = 12, N = 0, Y = 24, W = 6, Z = 24, H = 12.
    // Conversion delay: (1 ms - 3 x 4 us) / 3 in 100 ns units, held at 512.
    const W start{
        {10, 512}, {6, 22}, {2, 24}, {3, 4000 - 6}, {15, 1}, {19, r19 & ~8u}, {17, r17 & ~0x2000u},
        {0, 1},    {16, 2},
    };
    EXPECT_EQ(box->RegisterWrites(), start);
    EXPECT_EQ(box->TransferSizes(), (std::array<std::uint16_t, 2>{12, 12}));
    const auto commands = box->Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), std::vector<std::uint8_t>{0x70, 0, 12, 0, 12, 1}),
              commands.end());
    EXPECT_TRUE(HasTrace("[USBPLANO] frame size = 12"));
    EXPECT_TRUE(HasTrace("[USBPLANO] IN(12) OUT(12)"));
    EXPECT_EQ(box->DataFifo().blockSize, 6u);
    EXPECT_TRUE(box->DataFifo().started);
    EXPECT_TRUE(box->Stream().Running());
    EXPECT_EQ(BoxFrameRate(*box), 1000.0);

    const int resets = box->EndPointFifoResets();
    box->ClearTraffic();
    EXPECT_EQ(StopAcquisition(0), 1);
    const W stop{{16, 3}, {15, 0}, {0, 0}, {16, 1}};
    EXPECT_EQ(box->RegisterWrites(), stop);
    EXPECT_FALSE(box->DataFifo().initialised);
    EXPECT_EQ(box->EndPointFifoResets(), resets + 1);
    EXPECT_FALSE(box->Stream().Running());
    EXPECT_EQ(Boards[0].nADSampleRate, 0);
}

// --- whole-board runs ---

struct RunCase {
    const char* name;
    std::uint32_t ident;
    Lists lists;
    StreamLayout layout; // the frame the box must derive from what it was sent
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

StreamLayout TwoConverterLayout() {
    StreamLayout layout = Layout({0, 1, 9});
    layout.twoConverters = true;
    layout.converterA = 2;
    return layout;
}

StreamLayout AudioLayout(std::vector<unsigned> ad) {
    StreamLayout layout = Layout(std::move(ad));
    layout.audioOrder = true;
    return layout;
}

const RunCase kRuns[] = {
    {.name = "MultiplexedWithTTLLinesAndCounters",
     .ident = kMux,
     .lists = {.ad = {0, 3, 5}, .counters = {0, 1}, .ttl = {0, 5}, .rate = 1000},
     .layout = Layout({0, 3, 5}, 2, {0})},
    {.name = "Simultaneous",
     .ident = kSimultan,
     .lists = {.ad = {0, 1, 2, 3}, .rate = 10000},
     .layout = Layout({0, 1, 2, 3})},
    {.name = "TwoConverters",
     .ident = kDual,
     .lists = {.ad = {0, 9, 1}, .rate = 50000},
     .layout = TwoConverterLayout()},
    {.name = "Audio",
     .ident = kAudio,
     .lists = {.ad = {0, 1}, .rate = 48000},
     .layout = AudioLayout({0, 1, 2, 3})},
    {.name = "CounterModule",
     .ident = kCounters,
     .lists = {.counters = {0, 1}, .rate = 1000},
     .layout = Layout({}, 2)},
};

class WholeBoardRun : public MeasurementControl, public ::testing::WithParamInterface<RunCase> {};

// Each module kind through the host's sequence: the box ends up at the rate set, and every frame
// reaches the rings and queues in order, over two measurements of the same lists.
TEST_P(WholeBoardRun, RunsAtTheRateSetAndEveryFrameReachesTheRingsTwice) {
    const RunCase& c = GetParam();
    auto box = Open(c.ident);
    const std::size_t pages = sim::PageMemoryInUse();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Configure(c.lists);
        ASSERT_EQ(PrepareMeasurement(0), 0);
        ASSERT_EQ(StartAcquisition(0), 0);
        EXPECT_EQ(box->Stream().Layout(), c.layout);
        EXPECT_EQ(BoxFrameRate(*box), c.lists.rate);
        Deliver(*box, 1500);
        ExpectFrames(c.layout, 0, 1500, c.lists.ttl);
        Deliver(*box, 2500);
        ExpectFrames(c.layout, 1500, 2500, c.lists.ttl);
        EXPECT_EQ(Processor().LastError(), 0);
        EXPECT_EQ(box->Stream().OverrunFrames(), 0u);
        EXPECT_EQ(StopAcquisition(0), 1);
        ExpectAllFreed(*box, pages);
    }
    EXPECT_EQ(CloseBoard(0), 0);
}

INSTANTIATE_TEST_SUITE_P(MeasurementControl, WholeBoardRun, ::testing::ValuesIn(kRuns), RowName<RunCase>);

// TTL lines alone, without a rate: channel 0 is measured for them and its words discarded; the
// queues are sized for the rate the run takes, and the run streams. A second preparation of the
// same lists measures the same way.
TEST_F(MeasurementControl, TTLLinesAloneWithoutARateStream) {
    auto box = Open(kMux);
    Configure({{}, {}, {0, 2}, 0});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(PrepareMeasurement(0), 0);
        EXPECT_TRUE(Boards[0].bADSkipData);
        EXPECT_EQ(Boards[0].nADChannelListSize, 1);
        EXPECT_EQ(Boards[0].nADSampleRate, 500000); // high speed, one channel
        EXPECT_EQ(Boards[0].cDigitalIOHandler->SampleRate(), 500000);
        ASSERT_EQ(StartAcquisition(0), 0);
        const StreamLayout layout = Layout({0}, 0, {0});
        EXPECT_EQ(box->Stream().Layout(), layout);
        Deliver(*box, 2000);
        ExpectFrames(Layout({}, 0, {0}), 0, 2000, {0, 2});
        EXPECT_EQ(FifoGetLevel(&BoardFifos[0].ADFifo), 0);
        EXPECT_EQ(StopAcquisition(0), 1);
        // The lists keep their contents over a stop; the dummy channel goes at the next preparation.
        EXPECT_EQ(Boards[0].nADChannelListSize, 1);
        EXPECT_FALSE(Boards[0].bADSkipData);
        EXPECT_EQ(StopAcquisition(0), 1);
    }
}

// Counters alone on the counter module without a rate: the least rate, the pacing register's
// slow value, and a counter ring that is made and filled.
TEST_F(MeasurementControl, CountersAloneWithoutARate) {
    auto box = Open(kCounters);
    Configure({{}, {3}, {}, 0});
    box->ClearTraffic();
    ASSERT_EQ(PrepareMeasurement(0), 0);
    EXPECT_EQ(Boards[0].nADSampleRate, 10);
    EXPECT_EQ(WritesOf(*box, 1), std::vector<std::uint32_t>{14});
    EXPECT_EQ(BoardFifos[0].CTFifo.Size, 1 * 10 * 20);
    EXPECT_EQ(box->DataFifo().size, 102400u); // (10 + 1) x 1 x 50 raised to the driver's least
    ASSERT_EQ(StartAcquisition(0), 0);
    Deliver(*box, 100); // the ring's 20 s
    ExpectFrames(Layout({}, 1), 0, 100, {});
}

// An external start holds the box back until it comes; the control word carries it.
TEST_F(MeasurementControl, ExternalStartWaitsForTheTrigger) {
    auto box = Open(kMux);
    Configure({{1, 2}, {}, {}, 2000});
    ASSERT_EQ(SetTriggerMode(0, 1, 0, 0), 0);
    ASSERT_EQ(PrepareMeasurement(0), 0);
    ASSERT_EQ(StartAcquisition(0), 0);
    EXPECT_EQ(box->Reg(0), 0x819u);
    EXPECT_EQ(box->Stream().DeliverFrames(10), 0u);
    box->Stream().Trigger();
    Deliver(*box, 100);
    ExpectFrames(Layout({1, 2}), 0, 100, {});
}

// The converter's pipeline delivers each command's conversion one or two slots late; the list
// goes to the box rotated so the words reach the ring in list order, on every revision and front
// end.
struct PipelineCase {
    const char* name;
    std::uint32_t ident;
    std::uint32_t revision;
};

void PrintTo(const PipelineCase& c, std::ostream* os) {
    *os << c.name;
}

const PipelineCase kPipelines[] = {
    {.name = "SixteenChannelsNewerRevision", .ident = kMux, .revision = 0x170509},
    {.name = "SixteenChannelsOlderRevision", .ident = kMux, .revision = 0x140201},
    {.name = "EightChannelFrontEndNewerRevision", .ident = 1, .revision = 0x170509},
    {.name = "EightChannelFrontEndOlderRevision", .ident = 1, .revision = 0x140201},
    {.name = "EightChannelsOlderRevision", .ident = 3, .revision = 0x140201},
    {.name = "Simultaneous", .ident = kSimultan, .revision = 0x140201},
};

class Pipeline : public MeasurementControl, public ::testing::WithParamInterface<PipelineCase> {};

TEST_P(Pipeline, TheListReachesTheRingInOrder) {
    const PipelineCase& c = GetParam();
    auto box = Open(c.ident, c.revision);
    Configure({{4, 1, 6, 2}, {}, {}, 1000});
    ASSERT_EQ(PrepareMeasurement(0), 0);
    ASSERT_EQ(StartAcquisition(0), 0);
    Deliver(*box, 300);
    ExpectFrames(Layout({4, 1, 6, 2}), 0, 300, {});
    EXPECT_EQ(StopAcquisition(0), 1);
}

INSTANTIATE_TEST_SUITE_P(MeasurementControl, Pipeline, ::testing::ValuesIn(kPipelines),
                         RowName<PipelineCase>);

// Two converters: the lists go out in pairs, idle words fill the shorter list, and the two debug
// lines name each pair's converter.
TEST_F(MeasurementControl, TwoConvertersWriteTheirListsInPairs) {
    auto box = Open(kDual);
    Configure({{0, 1, 9}, {}, {}, 1000});
    const auto a = Boards[0].nADChannelListA;
    const auto b = Boards[0].nADChannelListB;
    box->ClearTraffic();
    ASSERT_EQ(PrepareMeasurement(0), 0);
    EXPECT_EQ(WritesOf(*box, 8), (std::vector<std::uint32_t>{0, 4}));
    EXPECT_EQ(WritesOf(*box, 11), (std::vector<std::uint32_t>{a[0], b[0], a[1], 0x9CCF}));
    EXPECT_TRUE(HasTrace("[A]  A0 A1"));
    EXPECT_TRUE(HasTrace("[B]  B1 Y1"));
}

// The audio module: each converter's mode word gets its run bit and, when enabled, its speed
// field for the rate; the stop clears both.
struct AudioCase {
    const char* name;
    double rate;
    std::uint32_t running; // the mode words while the measurement runs
};

void PrintTo(const AudioCase& c, std::ostream* os) {
    *os << c.name;
}

const AudioCase kAudioRates[] = {
    {.name = "Rate48000", .rate = 48000, .running = 0xC000},
    {.name = "Rate96000", .rate = 96000, .running = 0xD000},
    {.name = "Rate192000", .rate = 192000, .running = 0xE000},
};

class AudioModeWords : public MeasurementControl, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioModeWords, RunBitAndSpeedFieldWhileRunningClearedByTheStop) {
    const AudioCase& c = GetParam();
    auto box = Open(kAudio);
    Configure({{0, 3}, {}, {}, c.rate});
    ASSERT_EQ(PrepareMeasurement(0), 0);
    EXPECT_EQ(Boards[0].nADChannelListSize, 8);
    box->ClearTraffic();
    ASSERT_EQ(StartAcquisition(0), 0);
    for (unsigned reg : {59u, 61u})
        EXPECT_EQ(WritesOf(*box, reg), (std::vector<std::uint32_t>{0x4000, c.running})) << reg;
    EXPECT_EQ(WritesOf(*box, 15), std::vector<std::uint32_t>{1});
    EXPECT_EQ(BoxFrameRate(*box), c.rate);
    Deliver(*box, 200);
    ExpectFrames(AudioLayout({0, 1, 2, 3, 4, 5, 6, 7}), 0, 200, {});
    box->ClearTraffic();
    EXPECT_EQ(StopAcquisition(0), 1);
    for (unsigned reg : {59u, 61u})
        EXPECT_EQ(WritesOf(*box, reg), std::vector<std::uint32_t>{0}) << reg;
}

INSTANTIATE_TEST_SUITE_P(MeasurementControl, AudioModeWords, ::testing::ValuesIn(kAudioRates),
                         RowName<AudioCase>);

} // namespace

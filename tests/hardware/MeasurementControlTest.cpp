// Measurement control at board level, as the host's commands drive it: the lists reset and set,
// the rate and trigger set, the board prepared, started, streaming into the rings and stopped.
// The box is the oracle: it derives its frame from the registers it was sent, paces it by its
// divisor, and every word the host reads is checked against what the box sent.
#include "HardwareFixture.h"

#include "device/KernelDriver.h"
#include "device/Registers.h"
#include "hardware/Counters.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/sim/SimStream.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

using sim::SimStream;
using sim::StreamLayout;

constexpr std::uint32_t kMux = 2;      // multiplexed, 16 channels, 250 kS/s, 16 TTL lines
constexpr std::uint32_t kSimultan = 6; // simultaneous, 12 channels
constexpr std::uint32_t kDual = 17;    // two converters, 16 channels
constexpr std::uint32_t kAudio = 15;   // two PCM4220 converters
constexpr std::uint32_t kCounters = 9; // counter module

bool HasTrace(const std::string& text) {
    const auto lines = sim::TraceLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The frame rate the box runs at, from its description: (divisor + 3) clocks of its base clock,
// 80 MHz when register 30 has bit 8 or 9; the audio module 49152000 / ((divisor + 2) x 256, 128
// or 64 by the speed field of register 59).
double BoxFrameRate(const sim::SimBox& box) {
    const double divisor = box.Reg(24);
    if (box.Reg(39) == kAudio) {
        const unsigned speed = box.Reg(59) >> 12 & 3u;
        return 49152000.0 / ((divisor + 2) * (speed == 0 ? 256 : speed == 1 ? 128 : 64));
    }
    return ((box.Reg(30) & 0x300u) != 0 ? 80e6 : 10e6) / (divisor + 3);
}

// What the host lists on a board.
struct Lists {
    std::vector<std::int32_t> ad;
    std::vector<std::int32_t> counters;
    std::vector<std::int32_t> ttl;
    double rate = 0; // 0: none set
};

class MeasurementControl : public HardwareTest {
protected:
    void SetUp() override {
        HardwareTest::SetUp();
        SetKernelBufferSettleTimeForTests(0);
    }
    void TearDown() override {
        for (std::int32_t b = 0; b < kBoardSlots; ++b)
            if (Boards[static_cast<std::size_t>(b)].cMeasProcessor) StopAcquisition(b);
        SetKernelBufferSettleTimeForTests(450);
        HardwareTest::TearDown();
    }

    // A preset box of the module in slot 0, opened and identified, delivering frames on request.
    std::shared_ptr<sim::SimBox> Open(std::uint32_t ident, std::uint32_t revision = 0x170509,
                                      int protocol = 2) {
        sim::BoxConfig config = sim::PresetBox(ident, protocol);
        config.registers[31] = sim::RevisionRegister(revision);
        auto box = sim::AddBox(config);
        box->Stream().SetPacing(SimStream::Pacing::Manual);
        box->Stream().SetCountDataTraffic(true);
        auto& adapter = Adapters[0];
        if (!adapter) adapter = std::make_unique<TUSBAdapter>();
        EXPECT_EQ(OpenBoard(0), 1);
        GetBoardInfo(0);
        EXPECT_EQ(Boards[0].dwModulIdent, ident);
        EXPECT_EQ(Boards[0].dwAlteraRevision, revision);
        box->ClearTraffic();
        sim::ClearTrace();
        return box;
    }

    // The host's device and group set-up: reset, list, rate, trigger.
    static void Configure(const Lists& lists) {
        ASSERT_EQ(ResetChannelLists(0), 1);
        for (std::int32_t c : lists.ad)
            ASSERT_EQ(AddADChannel(0, c, 0, 0), 0) << "channel " << c;
        for (std::int32_t c : lists.counters) {
            ASSERT_EQ(ConfigureCounter(0, c, CT_MODE_IMPULSE, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
            ASSERT_EQ(AddCTChannel(0, c), 0);
        }
        for (std::int32_t c : lists.ttl)
            ASSERT_EQ(DIO_AddTTLChannelToScanList(0, c), 0);
        if (lists.rate > 0) {
            ASSERT_EQ(SetSampleRate(0, lists.rate), static_cast<std::int32_t>(lists.rate));
        }
        ASSERT_EQ(SetTriggerMode(0, 0, 0, 0), 0);
    }

    static TMeasurementProcessor& Processor() { return *Boards[0].cMeasProcessor; }

    // Delivers `frames` frames in uneven bursts and waits until the thread has parsed them all.
    static void Deliver(sim::SimBox& box, std::uint64_t frames) {
        const auto start = static_cast<std::uint64_t>(Processor().TickCount());
        std::uint64_t sent = 0;
        for (std::uint64_t burst = 1; sent < frames; burst = burst * 7 % 500 + 1) {
            const std::uint64_t n = std::min(burst, frames - sent);
            ASSERT_EQ(box.Stream().DeliverFrames(n), n);
            sent += n;
        }
        ASSERT_TRUE(Eventually([&] {
            return static_cast<std::uint64_t>(Processor().TickCount()) == start + frames;
        })) << Processor().TickCount()
            << " of " << start + frames << ", error " << Processor().LastError();
    }

    // Whole scans of a ring, as the host reads them.
    static std::vector<std::uint16_t> ReadScans(TFifo& ring, std::uint32_t scanWords) {
        const std::int32_t level = FifoGetLevel(&ring);
        std::vector<std::uint16_t> out(
            static_cast<std::size_t>(level - level % static_cast<std::int32_t>(scanWords)));
        if (!out.empty()) {
            EXPECT_EQ(FifoRead(&ring, static_cast<std::int32_t>(out.size()), out.data()),
                      static_cast<std::int32_t>(out.size()));
        }
        return out;
    }

    // The words of one part of frames [first, first + count) as the box sent them.
    static std::vector<std::uint16_t> Part(const StreamLayout& layout, std::uint64_t first,
                                           std::uint64_t count, std::uint32_t from, std::uint32_t words) {
        std::vector<std::uint16_t> out;
        for (std::uint64_t f = first; f < first + count; ++f) {
            const auto frame = SimStream::ExpectedFrame(layout, f);
            out.insert(out.end(), frame.begin() + from, frame.begin() + from + words);
        }
        return out;
    }

    // Every part of frames [first, first + count) reached its ring or queue, in order.
    static void ExpectFrames(const StreamLayout& layout, std::uint64_t first, std::uint64_t count,
                             const std::vector<std::int32_t>& ttl) {
        const std::uint32_t ttlWords = layout.TTLWords();
        const std::uint32_t ctWords = 2 * layout.counters;
        const std::uint32_t adWords = layout.ADWords();
        const std::uint32_t adFrom = layout.audioOrder ? 0 : ttlWords + ctWords;
        const std::uint32_t ctFrom = layout.audioOrder ? adWords : ttlWords;
        if (adWords > 0) {
            EXPECT_EQ(ReadScans(BoardFifos[0].ADFifo, adWords), Part(layout, first, count, adFrom, adWords));
        }
        if (ctWords > 0) {
            EXPECT_EQ(ReadScans(BoardFifos[0].CTFifo, ctWords), Part(layout, first, count, ctFrom, ctWords));
        }
        for (std::int32_t c : ttl) {
            std::vector<std::uint16_t> samples(count);
            ASSERT_EQ(DIO_GetTTLScanListLength(0), static_cast<std::int32_t>(ttl.size()));
            ASSERT_EQ(Boards[0].cDigitalIOHandler->ReadDataFromChannelFifo(
                          c, static_cast<std::int32_t>(count), samples.data()),
                      static_cast<std::int32_t>(count));
            const auto group = static_cast<unsigned>(
                std::find(layout.ttlGroups.begin(), layout.ttlGroups.end(), static_cast<unsigned>(c / 16)) -
                layout.ttlGroups.begin());
            ASSERT_LT(group, layout.ttlGroups.size()) << "line " << c;
            const auto bit = static_cast<unsigned>(c % 16);
            for (std::uint64_t f = 0; f < count; ++f)
                ASSERT_EQ(samples[f],
                          unsigned{SimStream::ExpectedTTLWord(layout.ttlGroups[group], first + f)} >> bit &
                              1u)
                    << "line " << c << " frame " << first + f;
        }
    }

    // Nothing of a measurement is left: no thread, no rings, no kernel buffer, no page memory.
    static void ExpectAllFreed(const sim::SimBox& box, std::size_t pageMemoryBefore) {
        EXPECT_FALSE(Boards[0].cMeasProcessor);
        EXPECT_EQ(BoardFifos[0].ADFifo.Buffer, nullptr);
        EXPECT_EQ(BoardFifos[0].CTFifo.Buffer, nullptr);
        EXPECT_LE(sim::PageMemoryInUse(), pageMemoryBefore);
        EXPECT_FALSE(box.DataFifo().initialised && box.Present());
    }
};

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

StreamLayout Layout(std::vector<unsigned> ad, unsigned counters = 0, std::vector<unsigned> ttl = {}) {
    StreamLayout layout;
    layout.adChannels = std::move(ad);
    layout.counters = counters;
    layout.ttlGroups = std::move(ttl);
    return layout;
}

struct RunCase {
    const char* name;
    std::uint32_t ident;
    Lists lists;
    StreamLayout layout; // the frame the box must derive from what it was sent
};

// Each module kind through the host's sequence: the box ends up at the rate set, and every frame
// reaches the rings and queues in order, over two measurements of the same lists.
TEST_F(MeasurementControl, WholeBoardRuns) {
    StreamLayout dual = Layout({0, 1, 9});
    dual.twoConverters = true;
    dual.converterA = 2;
    StreamLayout audio = Layout({0, 1, 2, 3});
    audio.audioOrder = true;
    const RunCase cases[] = {
        {"multiplexed with TTL lines and counters",
         kMux,
         {{0, 3, 5}, {0, 1}, {0, 5}, 1000},
         Layout({0, 3, 5}, 2, {0})},
        {"simultaneous", kSimultan, {{0, 1, 2, 3}, {}, {}, 10000}, Layout({0, 1, 2, 3})},
        {"two converters", kDual, {{0, 9, 1}, {}, {}, 50000}, dual},
        {"audio", kAudio, {{0, 1}, {}, {}, 48000}, audio},
        {"counter module", kCounters, {{}, {0, 1}, {}, 1000}, Layout({}, 2)},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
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
        HardwareTest::TearDown();
        HardwareTest::SetUp();
    }
}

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
TEST_F(MeasurementControl, TheListReachesTheRingInOrderOnEveryPipeline) {
    struct PipelineCase {
        const char* name;
        std::uint32_t ident;
        std::uint32_t revision;
    };
    const PipelineCase cases[] = {
        {"16 channels, newer revision", kMux, 0x170509},
        {"16 channels, older revision", kMux, 0x140201},
        {"8-channel front end, newer revision", 1, 0x170509},
        {"8-channel front end, older revision", 1, 0x140201},
        {"8 channels, older revision", 3, 0x140201},
        {"simultaneous", kSimultan, 0x140201},
    };
    for (const PipelineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = Open(c.ident, c.revision);
        Configure({{4, 1, 6, 2}, {}, {}, 1000});
        ASSERT_EQ(PrepareMeasurement(0), 0);
        ASSERT_EQ(StartAcquisition(0), 0);
        Deliver(*box, 300);
        ExpectFrames(Layout({4, 1, 6, 2}), 0, 300, {});
        EXPECT_EQ(StopAcquisition(0), 1);
        HardwareTest::TearDown();
        HardwareTest::SetUp();
    }
}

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
TEST_F(MeasurementControl, AudioModeWords) {
    struct AudioCase {
        double rate;
        std::uint32_t running;
    };
    for (const AudioCase& c :
         {AudioCase{48000, 0xC000}, AudioCase{96000, 0xD000}, AudioCase{192000, 0xE000}}) {
        SCOPED_TRACE(c.rate);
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
        StreamLayout layout = Layout({0, 1, 2, 3, 4, 5, 6, 7});
        layout.audioOrder = true;
        ExpectFrames(layout, 0, 200, {});
        box->ClearTraffic();
        EXPECT_EQ(StopAcquisition(0), 1);
        for (unsigned reg : {59u, 61u})
            EXPECT_EQ(WritesOf(*box, reg), std::vector<std::uint32_t>{0}) << reg;
        HardwareTest::TearDown();
        HardwareTest::SetUp();
    }
}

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

// The frame size, block size and transfer limits of the start, by speed, protocol and revision.
TEST_F(MeasurementControl, TransferSizesAndLimits) {
    struct Case {
        const char* name;
        std::uint32_t ident, revision;
        int protocol;
        bool highSpeed;
        std::uint32_t burst;
        std::int32_t rate;
        std::uint32_t blockSize;       // W
        std::uint16_t transfer;        // the $70 sizes: H on protocol 2, Z on protocol 1
        std::int64_t reg6, reg2, reg3; // -1: not written
    };
    const Case cases[] = {
        // T = 1: F = 512, N = 2, Y = 1024, W = 256, Z = 512, H = 256.
        {"high speed, one packet", kMux, 0x170509, 2, true, 8, 10000, 256, 256, 510, 512, 4000 - 8},
        // T = 8: F = 4096, N = 8, Y = 4096, W = 1024.
        {"high speed, eight packets", kMux, 0x170509, 2, true, 6, 110000, 1024, 256, 510, 512, 4000 - 6},
        // P = 64, T = 1: F = 64, N = 2, Y = 128, W = 32, Z = 64, H = 32.
        {"full speed", kMux, 0x170509, 2, false, 8, 2000, 32, 32, 62, 64, 4000 - 8},
        // T = 0: F = 16, N = 0, Y = 32, W = 8, Z = 32, H = 16; L = 1024 below $080519.
        {"older revision", kMux, 0x080518, 2, true, 8, 1000, 8, 16, 30, 32, 1024 - 8},
        {"counter module", kCounters, 0x170509, 2, true, 8, 1000, 8, 16, 30, 32, 2000 - 8},
        // Protocol 1: register 2 := B, register 3 := U = 4B, Z = 32.
        {"protocol 1", kMux, 0x170509, 1, true, 8, 1000, 8, 32, -1, 8, 32},
        // U = 800 above 508 below $080519: 508 - B; T = 2: F = 1024, N = 2, Y = 1024, Z = 512.
        {"protocol 1, older revision", kMux, 0x080518, 1, true, 200, 1000, 256, 512, -1, 200, 308},
        // U := R x B when smaller.
        {"protocol 1, slow", kMux, 0x170509, 1, true, 8, 1, 8, 32, -1, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BoxConfig config = sim::PresetBox(c.ident, c.protocol);
        config.registers[31] = sim::RevisionRegister(c.revision);
        config.highSpeed = c.highSpeed;
        auto box = sim::AddBox(config);
        box->Stream().SetPacing(SimStream::Pacing::Manual);
        Adapters[0] = std::make_unique<TUSBAdapter>();
        ASSERT_EQ(OpenBoard(0), 1);
        if (c.ident == kCounters) {
            Configure({{}, {0}, {}, 0});
        } else {
            Configure({{0}, {}, {}, 0});
        }
        ASSERT_EQ(PrepareMeasurement(0), 0);
        // The frame and the rate the start works from.
        Boards[0].nBurstLen = c.burst;
        Boards[0].nADSampleRate = c.rate;
        box->ClearTraffic();
        sim::ClearTrace();
        ASSERT_EQ(StartAcquisition(0), 0);
        EXPECT_EQ(box->DataFifo().blockSize, c.blockSize);
        EXPECT_EQ(box->TransferSizes(), (std::array<std::uint16_t, 2>{c.transfer, c.transfer}));
        for (const auto& [reg, value] :
             {std::pair{6u, c.reg6}, std::pair{2u, c.reg2}, std::pair{3u, c.reg3}}) {
            const auto writes = WritesOf(*box, reg);
            if (value < 0) {
                EXPECT_TRUE(writes.empty()) << "register " << reg;
            } else {
                EXPECT_EQ(writes, std::vector<std::uint32_t>{static_cast<std::uint32_t>(value)})
                    << "register " << reg;
            }
        }
        StopAcquisition(0);
        HardwareTest::TearDown();
        HardwareTest::SetUp();
    }
}

// Without the registry value the kernel buffer holds 10 seconds of a multiplexed list and 5 of a
// simultaneous one: (rate + 1) x dwBurstLen x seconds bytes.
TEST_F(MeasurementControl, TheKernelBufferHoldsTheDefaultSeconds) {
    struct Case {
        std::uint32_t ident;
        std::uint32_t seconds;
    };
    for (const Case c : {Case{kMux, 10}, Case{kSimultan, 5}}) {
        SCOPED_TRACE(c.ident);
        auto box = Open(c.ident);
        Configure({{0, 1, 2, 3}, {}, {}, 50000});
        ASSERT_EQ(PrepareMeasurement(0), 0);
        ASSERT_EQ(Boards[0].dwBurstLen, 2u);
        EXPECT_EQ(box->DataFifo().size, 50001u * 2u * c.seconds);
        HardwareTest::TearDown();
        HardwareTest::SetUp();
    }
}

// Sizes formed from the host's values in 64 bits: rings outside 1 to 2^30 - 1 words are refused,
// the kernel buffer saturates.
TEST_F(MeasurementControl, SizesThatDoNotFit) {
    struct SizeCase {
        const char* name;
        std::uint32_t ident;
        Lists lists;
        std::function<void()> adjust;
        BoardResult result;
        std::uint32_t kernelBytes;
    };
    const SizeCase cases[] = {
        {"AD ring beyond 2^30 - 1 words",
         kMux,
         {{0, 1, 2, 3}, {}, {}, 1000},
         [] { Boards[0].dwSecondsToBuffer = 0xFFFFFFFFu; },
         ERR_DEVICE,
         1001u * 2 * 10},
        {"counter ring beyond 2^30 - 1 words",
         kCounters,
         {{}, {0, 1}, {}, 30e6},
         [] {},
         ERR_DEVICE,
         0x7FFFFFFFu},
        {"kernel buffer saturates",
         kMux,
         {{0, 1}, {}, {}, 100000},
         [] {
             sim::SetRegistryInteger(std::u16string(kSettingsKeyPath),
                                     std::u16string(kSecondsToBufferInKernel), 0x7FFFFFFF);
         },
         0,
         0x7FFFFFFFu},
        {"negative seconds give the driver's least",
         kMux,
         {{0, 1}, {}, {}, 100000},
         [] {
             sim::SetRegistryInteger(std::u16string(kSettingsKeyPath),
                                     std::u16string(kSecondsToBufferInKernel), -5);
         },
         0,
         102400u},
        {"a store that does not open gives the default",
         kMux,
         {{0, 1, 2, 3}, {}, {}, 20000},
         [] { sim::SetRegistryOpenFails(true); },
         0,
         20001u * 2 * 10},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = Open(c.ident);
        Configure(c.lists);
        c.adjust();
        EXPECT_EQ(PrepareMeasurement(0), c.result);
        EXPECT_EQ(box->DataFifo().size, std::max(c.kernelBytes, 102400u));
        EXPECT_EQ(StopAcquisition(0), 1);
        HardwareTest::TearDown();
        HardwareTest::SetUp();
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
TEST_F(MeasurementControl, ControlWords) {
    struct WordCase {
        const char* name;
        std::uint32_t ident;
        Lists lists;
        std::int32_t role;
        std::int32_t extStart;
        bool differential;
        std::uint32_t word;
        std::uint32_t roleAfter;
    };
    const WordCase cases[] = {
        {"standalone, differential", kMux, {{0}, {}, {}, 1000}, 0, 0, true, 0x101, 0},
        {"master with external start", kMux, {{0}, {}, {}, 1000}, 1, 1, false, 0xA19, 1},
        {"slave on the counter module", kCounters, {{}, {0}, {}, 1000}, 2, 0, false, 0x402, 2},
        {"slave with external start", kMux, {{0}, {}, {}, 1000}, 2, 1, false, 0xC1A, 0},
        {"slave with external start on the counter module",
         kCounters,
         {{}, {0}, {}, 1000},
         2,
         1,
         false,
         0xC1A,
         2},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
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
        HardwareTest::TearDown();
        HardwareTest::SetUp();
    }
}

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

// --- the fault matrix ---

struct FaultRow {
    const char* name;
    std::function<void(sim::SimBox&)> beforePrepare; // faults in force from the preparation on
    std::function<void(sim::SimBox&)> midStream;     // faults injected after 200 frames arrived
    BoardResult prepare;                             // expected results
    BoardResult start;
    bool streams;     // frames still arrive after the fault
    bool threadFails; // the thread stops with ERR_STREAM
    bool boardGone;   // the stop finds the board gone
};

// Every control request a measurement makes, failing with `error`.
void FailEveryRequest(sim::SimBox& box, std::uint32_t error) {
    for (std::uint32_t code :
         {kdrv::kIoVendorCommand, kdrv::kIoBulkRead, kdrv::kIoBulkWrite, kdrv::kIoResetPipe,
          kdrv::kIoAbortPipe, kdrv::kIoDataFifoInit, kdrv::kIoDataFifoRelease, kdrv::kIoDataLevel,
          kdrv::kIoDataFifoOption, kdrv::kIoDataFifoStart, kdrv::kIoDataFifoStop, kdrv::kIoDataBlockSize,
          kdrv::kIoDataFifoReset, kdrv::kIoBurstLength, kdrv::kIoDeviceLock, 0u})
        box.FailControlCode(code, error, 1 << 20);
}

TEST_F(MeasurementControl, FaultMatrix) {
    const auto none = [](sim::SimBox&) {};
    const FaultRow rows[] = {
        {"removal mid-stream", none, [](sim::SimBox& box) { box.Remove(); }, 0, 0, false, true, false},
        {"control requests failing with 87", [](sim::SimBox& box) { FailEveryRequest(box, 87); }, none,
         ERR_DEVICE, ERR_DEVICE, false, false, false},
        {"control requests failing with 31", [](sim::SimBox& box) { FailEveryRequest(box, 31); }, none,
         ERR_DEVICE, ERR_NOT_OPEN, false, false, true},
        {"device lock not granted", [](sim::SimBox& box) { box.SetLockGranted(false); }, none, 0, 0, true,
         false, false},
        {"ring creation refused", [](sim::SimBox&) { sim::FailPageAllocs(1); }, none, ERR_DEVICE, 0, false,
         true, false},
        // The start write of register 16 comes right after the control word.
        {"register write refused at start",
         [](sim::SimBox& box) {
             box.SetRequestHook([&box](std::uint32_t code) {
                 if (code != kdrv::kIoVendorCommand) return;
                 const auto commands = box.Commands();
                 if (!commands.empty() && commands.back().size() > 1 && commands.back()[0] == 0x25 &&
                     commands.back()[1] == 0 && box.DataFifo().started)
                     box.FailControlCode(kdrv::kIoVendorCommand, 87, 6);
             });
         },
         none, 0, ERR_DEVICE, false, false, false},
        {"host never draining", none, [](sim::SimBox&) {}, 0, 0, true, false, false},
    };
    const Lists lists{{0, 1}, {}, {}, 1000};
    const StreamLayout layout = Layout({0, 1});
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto box = Open(kMux);
        const std::size_t pages = sim::PageMemoryInUse();
        Configure(lists);
        row.beforePrepare(*box);
        EXPECT_EQ(PrepareMeasurement(0), row.prepare);
        EXPECT_EQ(StartAcquisition(0), row.start);
        box->SetRequestHook({});
        if (row.start == 0 && row.prepare == 0) {
            Deliver(*box, 200);
            ExpectFrames(layout, 0, 200, {});
            row.midStream(*box);
            if (std::string(row.name) == "host never draining") {
                // 10 s of the ring hold 10000 frames; the rest waits in the kernel buffer.
                ASSERT_EQ(box->Stream().DeliverFrames(15000), 15000u);
                ASSERT_TRUE(Eventually([&] { return Processor().TickCount() == 10200; }));
                EXPECT_TRUE(Eventually([] { return HasTrace("level="); }));
                EXPECT_EQ(Processor().State(), PS_RUNNING);
                EXPECT_EQ(Processor().TickCount(), 10200);
                ExpectFrames(layout, 200, 10000, {});
                ASSERT_TRUE(Eventually([&] { return Processor().TickCount() == 15200; }));
                ExpectFrames(layout, 10200, 5000, {});
            } else if (row.streams) {
                Deliver(*box, 300);
                ExpectFrames(layout, 200, 300, {});
            } else {
                box->Stream().DeliverFrames(100);
            }
        } else if (row.start == 0) {
            box->Stream().DeliverFrames(100);
        }
        if (row.threadFails) {
            ASSERT_TRUE(Eventually([] { return Processor().State() == PS_STOPPED; }));
            EXPECT_EQ(Processor().LastError(), ERR_STREAM);
        } else if (Boards[0].cMeasProcessor && row.start != 0) {
            EXPECT_NE(Processor().State(), PS_RUNNING);
            EXPECT_FALSE(box->Stream().Running());
        }
        EXPECT_EQ(StopAcquisition(0), row.boardGone ? ERR_NOT_OPEN : 1);
        ExpectAllFreed(*box, pages);
        HardwareTest::TearDown();
        HardwareTest::SetUp();
    }
}

// Many measurements in a row: each one complete, nothing left behind.
TEST_F(MeasurementControl, TwoHundredCyclesInARow) {
    auto box = Open(kMux);
    const std::size_t pages = sim::PageMemoryInUse();
    const Lists lists{{2, 6}, {1}, {3}, 1000};
    Configure(lists);
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(PrepareMeasurement(0), 0);
        ASSERT_EQ(StartAcquisition(0), 0);
        Deliver(*box, 20);
        ExpectFrames(Layout({2, 6}, 1, {0}), 0, 20, lists.ttl);
        ASSERT_EQ(StopAcquisition(0), 1);
        ASSERT_FALSE(Boards[0].cMeasProcessor);
    }
    ExpectAllFreed(*box, pages + 0);
}

} // namespace

// The data path end to end at board level: boxes of several module kinds opened and identified,
// their lists set up as the thread needs them, the box streaming frames, the acquisition thread
// parsing them into the rings and queues; every word checked against what the box sent.
#include "HardwareFixture.h"

#include "device/ADAPTER_MANAGER.h"
#include "hardware/Counters.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/sim/SimDeviceNotify.h"
#include "platform/sim/SimStream.h"
#include "support/TableRows.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sim::SimStream;
using sim::StreamLayout;

std::vector<std::uint16_t> Drain(TFifo& ring) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(FifoGetLevel(&ring)));
    if (!out.empty()) FifoRead(&ring, static_cast<std::int32_t>(out.size()), out.data());
    return out;
}

// The words of one part of frames [0, count) as the host must have them.
std::vector<std::uint16_t> Expected(const StreamLayout& layout, std::uint64_t count, std::uint32_t from,
                                    std::uint32_t words) {
    std::vector<std::uint16_t> out;
    for (std::uint64_t f = 0; f < count; ++f) {
        const auto frame = SimStream::ExpectedFrame(layout, f);
        out.insert(out.end(), frame.begin() + from, frame.begin() + from + words);
    }
    return out;
}

class Acquisition : public HardwareTest {
protected:
    void TearDown() override {
        for (auto& board : Boards)
            board.cMeasProcessor.reset();
        AdapterManager.reset();
        HardwareTest::TearDown();
    }

    // A box of the module ident in slot `b`, opened and identified, delivering frames on request.
    std::shared_ptr<sim::SimBox> Open(std::int32_t b, std::uint32_t ident, const StreamLayout& layout) {
        sim::BoxConfig config = sim::PresetBox(ident, 2);
        config.instance = b;
        config.registers[31] = sim::RevisionRegister(0x170509);
        auto box = sim::AddBox(config);
        box->Stream().SetPacing(SimStream::Pacing::Manual);
        box->Stream().SetLayout(layout);
        box->Stream().SetCountDataTraffic(true);
        auto& adapter = Adapters[static_cast<std::size_t>(b)];
        if (!adapter) adapter = std::make_unique<TUSBAdapter>();
        EXPECT_EQ(OpenBoard(b), 1);
        EXPECT_EQ(Boards[static_cast<std::size_t>(b)].dwModulIdent, ident);
        EXPECT_EQ(Ep6FifoInit(b, 1 << 22), 0);
        return box;
    }

    // The board's AD list as the thread reads it: converter A's channels (0..7), then B's.
    static void ListAD(std::int32_t b, const StreamLayout& layout) {
        TBoard& board = Boards[static_cast<std::size_t>(b)];
        board.nADChannelListSize = static_cast<std::int32_t>(layout.ADWords());
        for (std::size_t i = 0; i < layout.adChannels.size(); ++i)
            board.nADChannelListPlain[i] = static_cast<std::int32_t>(layout.adChannels[i]);
        board.nADChannelListASize = static_cast<std::int32_t>(layout.twoConverters ? layout.converterA : 0);
        board.nADChannelListBSize =
            static_cast<std::int32_t>(layout.twoConverters ? layout.ADWords() - layout.converterA : 0);
        board.nBurstLen = layout.FrameBytes();
        board.wBurstLen = layout.FrameWords();
        board.dwBurstLen = board.wBurstLen / 2;
        board.nADSampleRate = 10000;
        EXPECT_TRUE(FifoCreate(&BoardFifos[static_cast<std::size_t>(b)].ADFifo, 1 << 20));
        if (layout.counters > 0) {
            EXPECT_TRUE(FifoCreate(&BoardFifos[static_cast<std::size_t>(b)].CTFifo, 1 << 20));
        }
    }

    static TMeasurementProcessor& Run(std::int32_t b) {
        auto& slot = Boards[static_cast<std::size_t>(b)].cMeasProcessor;
        slot = CreateMeasurementProcessor(b);
        EXPECT_EQ(slot->Reset(), 0);
        EXPECT_EQ(slot->FinalInit(), 0);
        EXPECT_EQ(slot->Start(), 0);
        EXPECT_EQ(slot->EnableInput(), 0);
        return *slot;
    }

    // Delivers `frames` frames in uneven bursts while the thread reads, and waits for all of them.
    static void Stream(sim::SimBox& box, TMeasurementProcessor& p, std::uint64_t frames) {
        std::uint64_t sent = 0;
        for (std::uint64_t burst = 1; sent < frames; burst = burst * 3 % 1000 + 1) {
            const std::uint64_t n = std::min(burst, frames - sent);
            ASSERT_EQ(box.Stream().DeliverFrames(n), n);
            sent += n;
        }
        ASSERT_TRUE(Eventually([&] { return static_cast<std::uint64_t>(p.TickCount()) == frames; }))
            << p.TickCount() << " of " << frames << ", state " << int(p.State()) << ", error "
            << p.LastError();
        EXPECT_EQ(p.Stop(), 0);
        EXPECT_EQ(p.LastError(), 0);
    }
};

struct ADCase {
    const char* name;
    std::uint32_t ident;
    StreamLayout layout;
};

void PrintTo(const ADCase& c, std::ostream* os) {
    *os << c.name;
}

StreamLayout AD(std::vector<unsigned> channels) {
    StreamLayout layout;
    layout.adChannels = std::move(channels);
    return layout;
}

StreamLayout TwoConverters(unsigned a, unsigned b, unsigned counters = 0) {
    StreamLayout layout;
    layout.twoConverters = true;
    layout.converterA = a;
    for (unsigned i = 0; i < a; ++i)
        layout.adChannels.push_back(i);
    for (unsigned i = 0; i < b; ++i)
        layout.adChannels.push_back(8 + i);
    layout.counters = counters;
    return layout;
}

// AD-only boards of several kinds, and two-converter set-ups of every kind of skip and rotation:
// every word of every frame reaches the AD ring in list order, none lost, none twice.
class ADWords : public Acquisition, public ::testing::WithParamInterface<ADCase> {};

TEST_P(ADWords, ReachTheRingInListOrder) {
    const ADCase& c = GetParam();
    auto box = Open(0, c.ident, c.layout);
    ListAD(0, c.layout);
    TMeasurementProcessor& p = Run(0);
    EXPECT_EQ(static_cast<std::uint32_t>(p.SkipData()), c.layout.StartupSkipBytes());
    Stream(*box, p, 20000);
    EXPECT_EQ(Drain(BoardFifos[0].ADFifo), Expected(c.layout, 20000, 0, c.layout.ADWords()));
    Boards[0].cMeasProcessor.reset();
    EXPECT_EQ(CloseBoard(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Acquisition, ADWords,
    ::testing::Values(ADCase{.name = "Multiplexed16", .ident = 1, .layout = AD({0, 3, 5, 9, 15, 2})},
                      ADCase{.name = "Simultaneous", .ident = 6, .layout = AD({0, 1, 2, 3})},
                      ADCase{.name = "TwoConverters2And2", .ident = 17, .layout = TwoConverters(2, 2)},
                      ADCase{.name = "TwoConverters4And2", .ident = 17, .layout = TwoConverters(4, 2)},
                      ADCase{.name = "TwoConverters8And0", .ident = 16, .layout = TwoConverters(8, 0)},
                      ADCase{.name = "TwoConverters6And6", .ident = 17, .layout = TwoConverters(6, 6)},
                      ADCase{.name = "TwoConverters3And5", .ident = 17, .layout = TwoConverters(3, 5)}),
    testrows::RowName<ADCase>);

// A = 3, B = 2 and one counter: the box sends 16 start-up bytes and rotates each AD part;
// counters and AD words reach their rings.
TEST_F(Acquisition, TwoConvertersWithACounterRoundTrip) {
    const StreamLayout layout = TwoConverters(3, 2, 1);
    auto box = Open(0, 17, layout);
    ListAD(0, layout);
    Boards[0].nCTChannelListSize = 1;
    TMeasurementProcessor& p = Run(0);
    ASSERT_EQ(p.SkipData(), 16);
    Stream(*box, p, 5000);
    EXPECT_EQ(Drain(BoardFifos[0].CTFifo), Expected(layout, 5000, 0, 2));
    EXPECT_EQ(Drain(BoardFifos[0].ADFifo), Expected(layout, 5000, 2, 5));
}

// TTL lines, two counters and eight AD channels on a newer board: each part to its queue or ring.
TEST_F(Acquisition, TTLCountersAndADWordsReachTheirQueuesAndRings) {
    StreamLayout layout = AD({0, 1, 2, 3, 4, 5, 6, 7});
    layout.ttlGroups = {0};
    layout.counters = 2;
    auto box = Open(0, 10, layout);
    ListAD(0, layout);
    ASSERT_EQ(ConfigureCounter(0, 0, CT_MODE_IMPULSE, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(ConfigureCounter(0, 1, CT_MODE_IMPULSE, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(AddCTChannel(0, 0), 0);
    ASSERT_EQ(AddCTChannel(0, 1), 0);
    ASSERT_EQ(Boards[0].nCTChannelListSize, 2);
    TDigitalIOHandler& handler = *Boards[0].cDigitalIOHandler;
    for (std::int32_t c : {0, 5, 15})
        ASSERT_EQ(DIO_AddTTLChannelToScanList(0, c), 0);
    ASSERT_EQ(handler.FinalInit(), 0);
    ASSERT_EQ(handler.GetTTLBurstPartLength(), 1u);

    TMeasurementProcessor& p = Run(0);
    Stream(*box, p, 3000);
    EXPECT_EQ(Drain(BoardFifos[0].CTFifo), Expected(layout, 3000, 1, 4));
    EXPECT_EQ(Drain(BoardFifos[0].ADFifo), Expected(layout, 3000, 5, 8));
    ASSERT_EQ(handler.GetFifoLevel(), 3000u);
    for (std::int32_t c : {0, 5, 15}) {
        std::vector<std::uint16_t> samples(3000);
        ASSERT_EQ(handler.ReadDataFromChannelFifo(c, 3000, samples.data()), 3000);
        for (std::uint64_t f = 0; f < 3000; ++f) {
            const unsigned word = SimStream::ExpectedTTLWord(0, f);
            ASSERT_EQ(samples[f], (word >> static_cast<unsigned>(c)) & 1u) << "line " << c << " frame " << f;
        }
    }
}

// Virtual single mode: the latest-value slots follow the stream.
TEST_F(Acquisition, VirtualSingleModeKeepsTheLatestValues) {
    StreamLayout layout = AD({2, 7});
    layout.counters = 1;
    auto box = Open(0, 1, layout);
    ListAD(0, layout);
    Boards[0].bVirtualSingleMode = true;
    ASSERT_EQ(ConfigureCounter(0, 0, CT_MODE_IMPULSE, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(AddCTChannel(0, 0), 0);
    TMeasurementProcessor& p = Run(0);
    ASSERT_EQ(box->Stream().DeliverFrames(1), 1u);
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 1; }));
    {
        std::lock_guard<std::mutex> guard(p.UpdateLock());
        EXPECT_EQ(Boards[0].nADChannelValue[2], SimStream::ExpectedADWord(2, 0));
        EXPECT_EQ(Boards[0].nADChannelValue[7], SimStream::ExpectedADWord(7, 0));
        EXPECT_EQ(*CounterLatestValueSlot(0, 0), SimStream::ExpectedCounterValue(0, 0));
    }
    EXPECT_EQ(FifoGetLevel(&BoardFifos[0].ADFifo), 0);
}

// Several boards stream at once, each on its own thread, into their own rings.
TEST_F(Acquisition, BoardsStreamSideBySide) {
    const StreamLayout layouts[] = {AD({0, 1, 2}), TwoConverters(2, 3), AD({4, 5, 6, 7, 8, 9, 10, 11})};
    std::vector<std::shared_ptr<sim::SimBox>> boxes;
    for (std::int32_t b = 0; b < 3; ++b) {
        boxes.push_back(Open(b, b == 1 ? 17 : 1, layouts[b]));
        ListAD(b, layouts[b]);
    }
    std::vector<TMeasurementProcessor*> threads;
    for (std::int32_t b = 0; b < 3; ++b)
        threads.push_back(&Run(b));
    std::vector<std::thread> feeders;
    for (std::size_t b = 0; b < 3; ++b)
        feeders.emplace_back([&, b] { Stream(*boxes[b], *threads[b], 8000); });
    for (auto& f : feeders)
        f.join();
    for (std::int32_t b = 0; b < 3; ++b)
        EXPECT_EQ(Drain(BoardFifos[static_cast<std::size_t>(b)].ADFifo),
                  Expected(layouts[b], 8000, 0, layouts[b].ADWords()))
            << "board " << b;
}

// --- faults in the stream, seen through the running thread ---

// The box leaves (and comes back) with the device-change manager hearing each event as it happens.
void HeardRemoval(sim::SimBox& box, bool back) {
    sim::DeliverDeviceChanges();
    AdapterManager = std::make_unique<TAdapterManager>();
    box.Remove();
    ASSERT_EQ(sim::DeliverDeviceChanges(), 1u);
    ASSERT_FALSE(IsBoardOpen(0));
    if (!back) return;
    box.Attach();
    ASSERT_EQ(sim::DeliverDeviceChanges(), 1u);
    ASSERT_TRUE(IsBoardOpen(0));
}

struct FaultCase {
    const char* name;
    std::function<void(sim::SimBox&)> inject;
    bool fails; // the pass fails (LastError -3, the loop stops)
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamFault : public Acquisition, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StreamFault, KeepsWhatCameBefore) {
    const FaultCase& c = GetParam();
    const StreamLayout layout = AD({0, 1, 2});
    auto box = Open(0, 1, layout);
    ListAD(0, layout);
    TMeasurementProcessor& p = Run(0);
    ASSERT_EQ(box->Stream().DeliverFrames(100), 100u);
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 100; }));
    c.inject(*box);
    box->Stream().DeliverFrames(200);
    if (c.fails) {
        ASSERT_TRUE(Eventually([&] { return p.State() == PS_STOPPED; }));
        EXPECT_EQ(p.LastError(), ERR_STREAM);
        // What came before the fault is all there, in order.
        const auto words = Drain(BoardFifos[0].ADFifo);
        ASSERT_GE(words.size(), 300u);
        EXPECT_EQ(std::vector<std::uint16_t>(words.begin(), words.begin() + 300),
                  Expected(layout, 100, 0, 3));
    } else {
        ASSERT_TRUE(Eventually([&] { return p.TickCount() == 300; }));
        EXPECT_EQ(p.LastError(), 0);
        EXPECT_EQ(Drain(BoardFifos[0].ADFifo), Expected(layout, 300, 0, 3));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Acquisition, StreamFault,
    ::testing::Values(
        FaultCase{.name = "ErrorBitInTheLevel",
                  .inject = [](sim::SimBox& box) { box.Stream().FaultLevelWords(1, SimStream::kSetError); },
                  .fails = true},
        FaultCase{.name = "LevelWithoutTheValidBit",
                  .inject = [](sim::SimBox& box) { box.Stream().FaultLevelWords(1, SimStream::kClearValid); },
                  .fails = true},
        FaultCase{.name = "ReadCountWithoutTheValidBit",
                  .inject = [](sim::SimBox& box) { box.Stream().FaultReadCounts(1, SimStream::kClearValid); },
                  .fails = true},
        FaultCase{.name = "ReadCountWithTheErrorBit",
                  .inject = [](sim::SimBox& box) { box.Stream().FaultReadCounts(1, SimStream::kSetError); },
                  .fails = true},
        FaultCase{.name = "ReadFailingWithAMappedError",
                  .inject = [](sim::SimBox& box) { box.FailControlCode(0, 22, 1); },
                  .fails = true},
        FaultCase{.name = "ReadFailingWithAnotherError",
                  .inject = [](sim::SimBox& box) { box.FailControlCode(0, 1117, 1); },
                  .fails = true},
        FaultCase{.name = "FiveFailedLevelQueries",
                  .inject = [](sim::SimBox& box) { box.FailControlCode(0x2220E8, 87, 5); },
                  .fails = false},
        FaultCase{.name = "SixFailedLevelQueries",
                  .inject = [](sim::SimBox& box) { box.FailControlCode(0x2220E8, 87, 6); },
                  .fails = true},
        // Reads that stop inside a frame: the rest of the frame follows in the next read.
        FaultCase{.name = "ShortReads",
                  .inject = [](sim::SimBox& box) { box.Stream().ShortReads(50, 7); },
                  .fails = false},
        FaultCase{
            .name = "RemovalMidStream", .inject = [](sim::SimBox& box) { box.Remove(); }, .fails = true},
        // The device-change manager closes the board's adapter, and opens it again on the box that
        // came back: the run was on the open that went.
        FaultCase{.name = "RemovalHeardByTheManager",
                  .inject = [](sim::SimBox& box) { HeardRemoval(box, false); },
                  .fails = true},
        FaultCase{.name = "RemovalAndReturnHeardByTheManager",
                  .inject = [](sim::SimBox& box) { HeardRemoval(box, true); },
                  .fails = true}),
    testrows::RowName<FaultCase>);

// Reads the box cuts short by an odd number of bytes, through the running thread: all frames are
// in the kernel buffer before the first read, so the reads are the same in every run. Each case
// ends with a read of the one byte still missing (of the start-up bytes, or of the last frame),
// which completes what it was asked for.
struct ShortReadCase {
    const char* name;
    std::uint32_t ident;
    StreamLayout layout;
    std::uint32_t readBytes;
    std::uint64_t frames;
    std::uint64_t reads;
};

void PrintTo(const ShortReadCase& c, std::ostream* os) {
    *os << c.name;
}

class OddShortReads : public Acquisition, public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(OddShortReads, LoseNoFrame) {
    const ShortReadCase& c = GetParam();
    auto box = Open(0, c.ident, c.layout);
    ListAD(0, c.layout);
    Boards[0].nCTChannelListSize = static_cast<std::int32_t>(c.layout.counters);
    box->Stream().ShortReads(1 << 20, c.readBytes);
    TMeasurementProcessor& p = Run(0);
    ASSERT_EQ(box->Stream().DeliverFrames(c.frames), c.frames);
    ASSERT_TRUE(Eventually(
        [&] { return static_cast<std::uint64_t>(p.TickCount()) == c.frames || p.State() == PS_STOPPED; }));
    EXPECT_EQ(p.LastError(), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(p.TickCount()), c.frames);
    const std::uint64_t bytes = c.layout.StartupSkipBytes() + c.frames * c.layout.FrameBytes();
    const auto traffic = box->Stream().DataTrafficCounts();
    EXPECT_EQ(traffic.bytesRead, bytes);
    EXPECT_EQ(traffic.reads, c.reads);
    const std::uint32_t counterWords = 2 * c.layout.counters;
    EXPECT_EQ(Drain(BoardFifos[0].ADFifo), Expected(c.layout, c.frames, counterWords, c.layout.ADWords()));
    EXPECT_EQ(p.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Acquisition, OddShortReads,
    ::testing::Values(
        // 6 x 101 bytes = 121 reads of 5 and one of 1.
        ShortReadCase{.name = "ThreeWordsReadsOf5",
                      .ident = 1,
                      .layout = AD({0, 1, 2}),
                      .readBytes = 5,
                      .frames = 101,
                      .reads = 122},
        // 6 x 97 bytes = 83 reads of 7 and one of 1.
        ShortReadCase{.name = "ThreeWordsReadsOf7",
                      .ident = 1,
                      .layout = AD({0, 1, 2}),
                      .readBytes = 7,
                      .frames = 97,
                      .reads = 84},
        // 16 start-up bytes: 5, 5, 5 and 1; then 14 x 99 bytes = 277 reads of 5 and one of 1.
        ShortReadCase{.name = "TwoConvertersAndACounterReadsOf5",
                      .ident = 17,
                      .layout = TwoConverters(3, 2, 1),
                      .readBytes = 5,
                      .frames = 99,
                      .reads = 282}),
    testrows::RowName<ShortReadCase>);

// A host that does not drain the rings: the thread reads no more than they take, the rest waits
// in the kernel buffer, and nothing already in the ring is overwritten.
TEST_F(Acquisition, AHostThatDoesNotDrainLosesNothingInTheRing) {
    const StreamLayout layout = AD({0, 1});
    auto box = Open(0, 1, layout);
    ListAD(0, layout);
    FifoDestroy(&BoardFifos[0].ADFifo);
    ASSERT_TRUE(FifoCreate(&BoardFifos[0].ADFifo, 2 * 1000));
    TMeasurementProcessor& p = Run(0);
    ASSERT_EQ(box->Stream().DeliverFrames(5000), 5000u);
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 1000; }));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(p.TickCount(), 1000);
    EXPECT_EQ(p.State(), PS_RUNNING);
    EXPECT_EQ(Drain(BoardFifos[0].ADFifo), Expected(layout, 1000, 0, 2));
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 2000; }));
}

// A box that leaves and comes back while another board streams: the device-change manager closes
// and opens the first board's adapter, and the other board's stream arrives whole.
TEST_F(Acquisition, ABoxThatLeavesAndComesBackLeavesAnotherBoardsStreamWhole) {
    const StreamLayout layout = AD({0, 1, 2});
    auto leaving = Open(0, 1, layout);
    auto streaming = Open(1, 1, layout);
    ListAD(1, layout);
    sim::DeliverDeviceChanges();
    AdapterManager = std::make_unique<TAdapterManager>();
    TMeasurementProcessor& p = Run(1);
    std::thread feeder([&] { Stream(*streaming, p, 20000); });
    for (int round = 0; round < 10; ++round) {
        leaving->Remove();
        sim::DeliverDeviceChanges();
        EXPECT_FALSE(IsBoardOpen(0)) << "round " << round;
        leaving->Attach();
        sim::DeliverDeviceChanges();
        EXPECT_TRUE(IsBoardOpen(0)) << "round " << round;
    }
    feeder.join();
    EXPECT_EQ(Drain(BoardFifos[1].ADFifo), Expected(layout, 20000, 0, 3));
    AdapterManager.reset();
}

} // namespace

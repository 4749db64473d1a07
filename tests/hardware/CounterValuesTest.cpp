// Counters on simulated boxes: the latest values of virtual single mode, as the acquisition thread
// delivers them, scaled by the counter's mode, and the re-arming of measuring counters.
#include "CountersFixture.h"

namespace {

using namespace countertest;

// --- latest values ---

TEST_F(Counters, NoValueWithoutAnAcquisitionThread) {
    OpenCounters(kIntegrated);
    ASSERT_EQ(Configure(With(0, 2)), 0);
    ASSERT_EQ(AddCTChannel(0, 0), 0);
    Boards[0].bVirtualSingleMode = true;
    Entry(0).LatestValue = 123;
    EXPECT_EQ(GetCounterValue(0, 0), 0);
    for (std::int32_t channel : {-1, 48, 64})
        EXPECT_EQ(GetCounterValue(0, channel), 0) << channel;
}

// --- latest values delivered by the acquisition thread ---

// Frames of the counter part only: two 16-bit words per listed counter, the low word first.
std::vector<std::uint8_t> CounterFrame(const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values)
        for (unsigned i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return bytes;
}

class CounterValues : public Counters {
protected:
    // Lists the given channels (each configured for its mode first) in virtual single mode and
    // prepares the board's acquisition thread for a frame of their counter words.
    TMeasurementProcessor&
    ListAndPrepare(const std::vector<std::pair<std::int32_t, std::int32_t>>& channelModes) {
        for (const auto& [channel, mode] : channelModes) {
            EXPECT_EQ(Configure(With(channel, mode)), 0);
            EXPECT_EQ(AddCTChannel(0, channel), 0);
        }
        TBoard& board = Boards[0];
        board.bVirtualSingleMode = true;
        board.nBurstLen = static_cast<std::uint32_t>(4 * channelModes.size());
        board.wBurstLen = board.nBurstLen / 2;
        board.nADSampleRate = 1000;
        board.cMeasProcessor = CreateMeasurementProcessor(0);
        TMeasurementProcessor& p = *board.cMeasProcessor;
        EXPECT_EQ(p.Reset(), 0);
        EXPECT_EQ(p.FinalInit(), 0);
        return p;
    }
    // One frame through the stream into the latest-value slots.
    void Deliver(TMeasurementProcessor& p, sim::SimBox& box, const std::vector<std::uint32_t>& values) {
        box.PushData(CounterFrame(values));
        ASSERT_EQ(p.ReadInput(), 0);
        ASSERT_TRUE(p.DataAvailable());
    }
};

TEST_F(CounterValues, EachListedCounterReadsItsOwnValueScaledByItsMode) {
    auto box = OpenCounters({false, 2, false, 0});
    // Listed out of channel order: position 0 is channel 1, position 1 channel 0.
    TMeasurementProcessor& p = ListAndPrepare({{1, 2}, {0, 1}});
    Deliver(p, *box, {123, 7});
    EXPECT_EQ(Entry(1).LatestValue, 123u);
    EXPECT_EQ(Entry(0).LatestValue, 7u);
    EXPECT_EQ(GetCounterValue(0, 1), 12300);
    EXPECT_EQ(GetCounterValue(0, 0), 70);
}

struct ScaleCase {
    std::int32_t mode;
    std::uint32_t latest;
    BoardResult value;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << "mode " << c.mode << " latest " << c.latest;
}

const ScaleCase kScales[] = {
    {0, 123, 123},       {1, 123, 1230},       {2, 123, 12300},          {3, 123, 12300}, {4, 123, 123},
    {5, 123, 123},       {0, 0xFFFFFFFFu, -1}, {2, 50000000, 705032704}, // 5e9 wraps to 32 bits
    {1, 0x80000000u, 0},
};

class CounterScale : public CounterValues, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(CounterScale, ScalesTheLatestValueByTheMode) {
    const ScaleCase& c = GetParam();
    auto box = OpenCounters({false, 2, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, c.mode}});
    Deliver(p, *box, {c.latest});
    EXPECT_EQ(GetCounterValue(0, 0), c.value);
}

INSTANTIATE_TEST_SUITE_P(Counters, CounterScale, ::testing::ValuesIn(kScales));

TEST_F(CounterValues, NoValueBeforeDataOutsideVirtualSingleModeOrForAChannelNotListed) {
    auto box = OpenCounters({false, 2, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, 2}});
    Entry(0).LatestValue = 123;
    Entry(1).LatestValue = 5;
    EXPECT_FALSE(p.DataAvailable());
    EXPECT_EQ(GetCounterValue(0, 0), 0);

    Deliver(p, *box, {123});
    EXPECT_EQ(GetCounterValue(0, 0), 12300);
    EXPECT_EQ(GetCounterValue(0, 1), 0); // its entry holds a value, but it is not listed
    Boards[0].bVirtualSingleMode = false;
    EXPECT_EQ(GetCounterValue(0, 0), 0);
}

TEST_F(CounterValues, ACounterModuleReArmsItsMeasuringCountersAfterPollLimitReads) {
    auto box = OpenCounters({true, 8, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, 1}, {1, 0}, {3, 3}, {4, 4}, {5, 2}});
    Deliver(p, *box, {1, 2, 3, 4, 5});
    Counter().PollLimit = 2;
    Counter().EnableMask = 0xFFFF;
    box->ClearTraffic();

    for (std::uint32_t count : {1u, 2u, 3u}) {
        EXPECT_EQ(GetCounterValue(0, 1), 2);
        EXPECT_EQ(Counter().PollCount, count);
    }
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(GetCounterValue(0, 0), 10);
    EXPECT_EQ(Counter().PollCount, 0u);
    // Channels 0 (mode 1), 3 (mode 3) and 5 (mode 2): bit c and bit 8 + c each.
    EXPECT_EQ(Counter().EnableMask, 0x2929u);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{88, 0x2929}, {45, 0}}));
    EXPECT_EQ(GetCounterValue(0, 1), 2);
    EXPECT_EQ(Counter().PollCount, 1u);
}

TEST_F(CounterValues, ARearmWithoutMeasuringCountersClearsTheMaskAndWritesNothing) {
    auto box = OpenCounters({true, 8, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{2, 0}, {6, 4}});
    Deliver(p, *box, {9, 8});
    Counter().PollCount = 1;
    Counter().EnableMask = 0x44;
    box->ClearTraffic();
    EXPECT_EQ(GetCounterValue(0, 2), 9);
    EXPECT_EQ(Counter().PollCount, 0u);
    EXPECT_EQ(Counter().EnableMask, 0u);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

TEST_F(CounterValues, IntegratedCountersAreNeverReArmed) {
    auto box = OpenCounters({false, 2, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, 1}});
    Deliver(p, *box, {4});
    Counter().PollCount = 100;
    box->ClearTraffic();
    EXPECT_EQ(GetCounterValue(0, 0), 40);
    EXPECT_EQ(Counter().PollCount, 100u);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

// The thread writes the slots while a host thread reads them (run under ThreadSanitizer too).
TEST_F(CounterValues, ValuesReadWhileTheThreadStreamsAreWholeValues) {
    auto box = OpenCounters({false, 2, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, 0}, {1, 0}});
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto waitUntil = [&](auto condition) {
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    // Each frame carries a value with equal halves, so a torn read shows.
    for (std::uint32_t f = 1; f <= 200; ++f) {
        const std::uint32_t v = f * 0x10001u;
        box->PushData(CounterFrame({v, v}));
        const auto read = static_cast<std::uint32_t>(GetCounterValue(0, 1));
        EXPECT_EQ(read >> 16, read & 0xFFFFu) << f;
    }
    // Virtual single mode keeps the first frame of each read: one frame alone arrives whole.
    ASSERT_TRUE(waitUntil([&] { return box->DataWaiting() == 0; }));
    const std::uint32_t last = 0xBEEF1234u;
    box->PushData(CounterFrame({last, last + 1}));
    EXPECT_TRUE(waitUntil([&] { return static_cast<std::uint32_t>(GetCounterValue(0, 1)) == last + 1; }));
    EXPECT_EQ(static_cast<std::uint32_t>(GetCounterValue(0, 0)), last);
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_EQ(p.LastError(), 0);
}

} // namespace

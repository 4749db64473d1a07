// Block measurements from start to end through MeasFct: commands 0, 1, 2, 5, 6, then 7 while the
// box streams, 12 and 13. Every value the host receives is checked against the frames the box
// sent, converted as the host receives them.
#include "SystemFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace systest;
using sim::SimStream;
using sim::StreamLayout;

// One frame split into its parts, whatever their order on the wire.
struct FrameParts {
    std::vector<std::uint16_t> ttl, counters, ad;
};

FrameParts Split(const StreamLayout& layout, std::uint64_t frame) {
    const std::vector<std::uint16_t> words = SimStream::ExpectedFrame(layout, frame);
    FrameParts parts;
    auto take = [&, at = std::size_t{0}](std::vector<std::uint16_t>& part, std::size_t n) mutable {
        part.assign(words.begin() + static_cast<std::ptrdiff_t>(at),
                    words.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    };
    if (layout.audioOrder) {
        take(parts.ad, layout.ADWords());
        take(parts.counters, 2 * layout.counters);
        take(parts.ttl, layout.TTLWords());
    } else {
        take(parts.ttl, layout.TTLWords());
        take(parts.counters, 2 * layout.counters);
        take(parts.ad, layout.ADWords());
    }
    return parts;
}

std::uint32_t Counter(const FrameParts& parts, std::size_t position) {
    return parts.counters[2 * position] | std::uint32_t{parts.counters[2 * position + 1]} << 16;
}

class BlockMeasurement : public SystemTest {};

// Two analog inputs, a byte-wide digital input and two counters (frequency and period) on a
// multiplexed box. The box streams from a thread of its own while the host polls with command 7:
// every scan arrives once, in order, whole; at most 4096 values per block.
TEST_F(BlockMeasurement, EveryValueArrivesOnceInScanOrder) {
    auto box = AddBox(kMux);
    BuildDevice();
    InputSettings[0][1][0].DigitalBitWidth = 1;
    InputSettings[0][2][0].CounterMode = 1;
    InputSettings[0][2][1].CounterMode = 2;
    BeginMeasurement();
    auto group = Input(4, {{1, 0, "analog_in1"},
                           {1, 0, "digital_in1"},
                           {1, 3, "analog_in1"},
                           {1, 0, "counter_in1"},
                           {1, 1, "counter_in1"}});
    constexpr std::size_t kChannels = 5;
    MeasFct(kInputGroup, group.group);
    ASSERT_EQ(Messages(), std::vector<Shown>{});
    EXPECT_EQ(BoardConfigured[0], 1);
    EXPECT_EQ(Load<std::uint16_t>(group.group, kGroupMaxValues), 4096);
    EXPECT_NE(Load<void*>(group.channel[0], kChannelBuffer), nullptr);
    EXPECT_EQ(Load<std::uint32_t>(group.channel[0], kChannelRingSize), 1000u);

    MeasFct(kPrepare, device.device);
    EXPECT_EQ(BoardConfigured[0], 0);
    Start(group, 4);
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    EXPECT_EQ(hostSim.CountOf(802), 1u);
    EXPECT_EQ(hostSim.CountOf(801), 1u);
    const StreamLayout layout = box->Stream().Layout();
    ASSERT_EQ(layout.TTLWords(), 1u);
    ASSERT_EQ(layout.counters, 2u);
    ASSERT_EQ(layout.ADWords(), 2u);

    // A first lot larger than one block: the block takes whole scans up to 4096 values.
    Deliver(*box, 0, 1000);
    ASSERT_TRUE(WaitForScans(0, 1000));
    MeasFct(kGetValues, group.group);
    ASSERT_EQ(hostSim.CommittedBlocks().size(), 1u);
    EXPECT_EQ(hostSim.CommittedBlocks()[0].scans, 4096u / kChannels);

    constexpr std::uint64_t kFrames = 6000;
    std::atomic<bool> streamed{false};
    std::atomic<bool> streamFailed{false};
    std::thread stream([&] {
        const auto& processor = Boards[0].cMeasProcessor;
        for (std::uint64_t sent = 1000; sent < kFrames && !streamFailed; sent += 50) {
            if (box->Stream().DeliverFrames(50) != 50 ||
                !Eventually([&] { return static_cast<std::uint64_t>(processor->TickCount()) == sent + 50; }))
                streamFailed = true;
        }
        streamed = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t received = 0;
    while ((!streamed || received < kFrames * kChannels) && std::chrono::steady_clock::now() < deadline) {
        MeasFct(kGetValues, group.group);
        received = 0;
        for (const auto& block : hostSim.CommittedBlocks())
            received += block.values.size();
        std::this_thread::yield();
    }
    stream.join();
    ASSERT_FALSE(streamFailed);

    std::vector<std::uint32_t> scans;
    const std::vector<std::uint32_t> values = BlockValues(&scans);
    ASSERT_EQ(values.size(), kFrames * kChannels);
    for (const std::uint32_t n : scans) {
        EXPECT_GT(n, 0u);
        EXPECT_LE(n * kChannels, 4096u);
    }
    for (const auto& commit : hostSim.CallsTo(866))
        EXPECT_EQ(commit.n[1], static_cast<std::int64_t>(kChannels));
    for (std::uint64_t f = 0; f < kFrames; ++f) {
        const FrameParts frame = Split(layout, f);
        const std::vector<std::uint32_t> expected{
            frame.ad[0],             // analog 0, the 16-bit code
            frame.ttl[0] & 0xFFu,    // lines 0 to 7, one bit each
            frame.ad[1],             // analog 3
            Counter(frame, 0) * 10,  // frequency: in 0.1 Hz
            Counter(frame, 1) * 100, // period
        };
        const auto at = values.begin() + static_cast<std::ptrdiff_t>(f * kChannels);
        ASSERT_EQ(std::vector<std::uint32_t>(at, at + kChannels), expected) << "scan " << f;
    }
    // Nothing is left and nothing is invented: a further command 7 asks for no block.
    const std::size_t buffers = hostSim.CountOf(865);
    MeasFct(kGetValues, group.group);
    EXPECT_EQ(hostSim.CountOf(865), buffers);
    EXPECT_EQ(box->Stream().OverrunFrames(), 0u);
    EXPECT_EQ(Messages(), std::vector<Shown>{});

    MeasFct(kInputGroupEnd, group.group);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
    EXPECT_FALSE(box->Stream().Running());
    EXPECT_EQ(Load<void*>(group.channel[0], kChannelBuffer), nullptr);
    inputGroups.clear();
    End();
    ExpectBalanced();
}

// The audio module's 24-bit two's complement samples reach the host as unsigned numbers offset
// by half the range.
TEST_F(BlockMeasurement, AudioSamplesReachTheHostOffsetByHalfTheRange) {
    auto box = AddBox(kAudio);
    BuildDevice();
    hostSim.script.sampleInterval[1] = 1.0 / 48000.0;
    BeginMeasurement();
    auto group = Input(4, {{1, 0, "analog_in1"}, {1, 1, "analog_in1"}});
    MeasFct(kInputGroup, group.group);
    MeasFct(kPrepare, device.device);
    Start(group, 4);
    ASSERT_EQ(Messages(), std::vector<Shown>{});
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    const StreamLayout layout = box->Stream().Layout();
    ASSERT_EQ(layout.ADWords(), 4u);

    constexpr std::uint64_t kFrames = 5000;
    for (std::uint64_t sent = 0; sent < kFrames; sent += 500) {
        Deliver(*box, 0, 500);
        MeasFct(kGetValues, group.group);
    }
    Drain(group, kFrames * 2);
    const std::vector<std::uint32_t> values = BlockValues();
    ASSERT_EQ(values.size(), kFrames * 2);
    for (std::uint64_t f = 0; f < kFrames; ++f) {
        const FrameParts frame = Split(layout, f);
        for (std::size_t v = 0; v < 2; ++v) {
            const std::uint32_t raw =
                (frame.ad[2 * v] | std::uint32_t{frame.ad[2 * v + 1]} << 16) & 0xFFFFFFu;
            const std::int32_t sample = raw >= 0x800000u ? static_cast<std::int32_t>(raw) - 0x1000000
                                                         : static_cast<std::int32_t>(raw);
            ASSERT_EQ(values[2 * f + v], static_cast<std::uint32_t>(sample + 0x800000)) << "scan " << f;
        }
    }
    End();
    ExpectBalanced();
}

// A box pulled out while it streams: each command 7 reports the failed acquisition, the values
// it sent before are handed over once all the same, and the measurement still ends cleanly.
TEST_F(BlockMeasurement, ABoxRemovedWhileStreamingIsReportedAndEndsCleanly) {
    auto box = AddBox(kMux);
    BuildDevice();
    BeginMeasurement();
    auto group = Input(4, {{1, 0, "analog_in1"}, {1, 1, "analog_in1"}});
    MeasFct(kInputGroup, group.group);
    MeasFct(kPrepare, device.device);
    Start(group, 4);
    Deliver(*box, 0, 100);
    ASSERT_TRUE(WaitForScans(0, 100));
    box->Remove();
    ASSERT_TRUE(Eventually([] {
        const auto& p = *Boards[0].cMeasProcessor;
        return p.State() != PS_RUNNING && p.LastError() != 0;
    }));
    MeasFct(kGetValues, group.group);
    MeasFct(kGetValues, group.group);
    EXPECT_EQ(Messages(), (std::vector<Shown>{{10, "", 1}, {10, "", 1}}));
    EXPECT_EQ(BlockValues().size(), 200u);
    End();
    ExpectBalanced();
}

// Command 13 ends an acquisition that another open of the board keeps alive, so no thread is left
// for the unload to wait for.
TEST_F(BlockMeasurement, TheDeviceEndStopsAnAcquisitionAnotherOpenKeepsAlive) {
    auto box = AddBox(kMux);
    BuildDevice();
    BeginMeasurement();
    ASSERT_EQ(OpenBoard(0), 1); // an open of someone else's
    auto group = Input(4, {{1, 0, "analog_in1"}});
    MeasFct(kInputGroup, group.group);
    MeasFct(kPrepare, device.device);
    Start(group, 4);
    Deliver(*box, 0, 50);
    ASSERT_TRUE(WaitForScans(0, 50));
    MeasFct(kDeviceEnd, device.device);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
    EXPECT_EQ(Adapters[0]->OpenHandles(), 1);
    EXPECT_EQ(CloseBoard(0), 0);
    End();
    ExpectBalanced();
}

} // namespace

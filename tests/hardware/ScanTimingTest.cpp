// The measurement side of the digital I/O handler: the TTL scan selection (register 41), the TTL
// part of a frame, and the per-channel sample queues.
#include "hardware/FrameKernels.h"
#include "hardware/MODULE_DigitalIO.h"

#include "HardwareFixture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

// While set, array allocations that may fail (new (std::nothrow) T[n]) fail: the memory of a
// ring is refused.
std::atomic<bool> gRefuseNothrowArrays{false};

// Refuses ring memory for the life of one object and clears the flag on destruction, so a failed
// assertion that leaves the block early cannot starve later tests. Constructed with false it
// changes nothing, which lets cases with and without refusal share one block. The flag is simply
// set and cleared, not counted, so nested objects would end the refusal when the inner one goes.
class RefusedRingMemory {
public:
    explicit RefusedRingMemory(bool refuse) { gRefuseNothrowArrays.store(refuse); }
    ~RefusedRingMemory() { gRefuseNothrowArrays.store(false); }
    RefusedRingMemory(const RefusedRingMemory&) = delete;
    RefusedRingMemory& operator=(const RefusedRingMemory&) = delete;
};

} // namespace

// Replaces the library's non-throwing array allocation for the whole test program. A replacement
// must stand in the global namespace, which is why the unnamed namespace is closed before it and
// opened again after it. While the flag is set, such allocations fail on all threads, not just in
// the queues under test.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (gRefuseNothrowArrays.load()) return nullptr;
    try {
        // Going through the ordinary array form keeps the memory a match for the ordinary
        // delete[]. That form reports failure by throwing, which this noexcept function has to
        // turn into a null pointer.
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Adds scan list and sample helpers to the hardware fixture. Channels are numbered 0 to 47 in
// groups of 16, so channel c is bit c % 16 of the word of group c / 16; channel 20, for example,
// is bit 4 of group 1.
class ScanTiming : public HardwareTest {
protected:
    // A fatal assertion in a helper returns from the helper alone: after a refused channel the
    // rest of the list is not added, but the calling test runs on.
    void List(std::initializer_list<std::int32_t> channels) {
        for (std::int32_t c : channels)
            ASSERT_EQ(Handler().AddTTLChannelToScanList(c), 0) << c;
    }
    // One queued sample of a channel, or -1 when none is waiting.
    static int Sample(std::int32_t channel) {
        // A 16-bit word widened to int is 0 to 65535, so -1 cannot be mistaken for a sample. The
        // odd starting value would show up if a read reported success without storing anything.
        std::uint16_t word = 0xEEEE;
        return Handler().ReadDataFromChannelFifo(channel, 1, &word) == 1 ? word : -1;
    }
};

// The selection word holds one nibble per group, group 0 lowest. For channels 40, 1, 16, 2 the
// groups first occur in the order 2, 0, 1 and get the codes 1, 3, 5, which reads 0xFFFFF153.
// Channel 2 falls in group 0 again and adds neither a code nor a word, so the frame part is 3
// words.
struct OlderCase {
    const char* name;
    int protocol;
    std::uint32_t revision;
    std::vector<std::int32_t> channels;
    std::uint32_t selection;
    std::uint32_t words;
};

// Older boxes number the sampled groups by first occurrence: nibble g = 2n + 1, $F unsampled.
const OlderCase kOlderCases[] = {
    {"Protocol1", 1, 0x140201, {3, 17}, 0xFFFFFF31, 2},
    {"Protocol1FirstSeenFirst", 1, 0x140201, {20, 3}, 0xFFFFFF13, 2},
    {"Protocol2OldRevision", 2, 0x081003, {3, 17}, 0xFFFFFF31, 2},
    {"AllThreeGroups", 1, 0x140201, {40, 1, 16, 2}, 0xFFFFF153, 3},
};

class OlderScan : public ScanTiming, public ::testing::WithParamInterface<OlderCase> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const OlderCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(OlderScan, NibblesPerGroupInOrderOfFirstOccurrence) {
    const OlderCase& c = GetParam();
    auto box = OpenModule(10, c.protocol, c.revision);
    for (std::int32_t ch : c.channels)
        ASSERT_EQ(Handler().AddTTLChannelToScanList(ch), 0);
    // FinalInit sizes the queues from this rate and fails when it is zero or negative, so it has
    // to be set first.
    Boards[0].nADSampleRate = 1000;
    // Drops the traffic of opening the box, so that the writes compared below are those of
    // FinalInit.
    box->ClearTraffic();
    EXPECT_EQ(Handler().FinalInit(), 0);
    EXPECT_EQ(Handler().TTLSelection(), c.selection);
    EXPECT_EQ(Handler().GetTTLBurstPartLength(), c.words);
    // First the reset of the scan, then the selection (the register holds 16 bits).
    EXPECT_EQ(WritesOf(*box, 41), (std::vector<std::uint32_t>{0xFFFF, c.selection & 0xFFFF}));
    EXPECT_EQ(Handler().PortSelection(), 0u);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Boards, OlderScan, ::testing::ValuesIn(kOlderCases),
                         [](const ::testing::TestParamInfo<OlderCase>& p) {
                             return std::string(p.param.name);
                         });

// Here the register is read, changed and written back. From 0x105 the reset clears bits 0 and 2
// and keeps bit 8, giving 0x100; channels 3 and 17 lie in groups 0 and 1, which set bits 1 and 2,
// giving 0x106.
TEST_F(ScanTiming, NewerBoardsMarkGroupsAndKeepTheOtherBits) {
    sim::BoxConfig config = sim::PresetBox(10, 2);
    // The starting value must be in the configuration before the box is opened, so this test fills
    // in the board fields and creates the handler itself instead of using OpenModule.
    config.registers[41] = 0x00000105;
    config.registers[31] = sim::RevisionRegister(0x081004);
    auto box = OpenBox(config);
    Boards[0].dwModulIdent = 10;
    Boards[0].dwAlteraRevision = 0x081004;
    Boards[0].nADSampleRate = 1000;
    Boards[0].cDigitalIOHandler = MakeOwnedRef<TDigitalIOHandler>(0);
    List({3, 17});
    box->ClearTraffic();
    EXPECT_EQ(Handler().FinalInit(), 0);
    EXPECT_EQ(WritesOf(*box, 41), (std::vector<std::uint32_t>{0x100, 0x106}));
    EXPECT_EQ(Handler().GetTTLBurstPartLength(), 2u);
    // The nibble word belongs to the older scheme and stays at all unsampled here, although two
    // groups are scanned.
    EXPECT_EQ(Handler().TTLSelection(), 0xFFFFFFFFu);
}

TEST_F(ScanTiming, EmptyScanListOnlyResetsTheScan) {
    auto box = OpenModule(10);
    Boards[0].nADSampleRate = 1000;
    EXPECT_EQ(Handler().FinalInit(), 0);
    // The total is checked as well as register 41, which shows that no other register is touched.
    EXPECT_EQ(box->RegisterWrites().size(), 1u);
    EXPECT_EQ(WritesOf(*box, 41).size(), 1u);
    EXPECT_EQ(Handler().GetTTLBurstPartLength(), 0u);
    EXPECT_EQ(Handler().SampleRate(), 30000); // unchanged
    // 30000 samples a second for 5 seconds at 2 bytes each. With nothing scanned the queues keep
    // this default size, while space and level, which look at scanned queues, both give 0.
    EXPECT_EQ(Handler().Channel(0).cFifo->Size(), 300000u);
    EXPECT_EQ(Handler().GetFifoSpace(), 0u);
    EXPECT_EQ(Handler().GetFifoLevel(), 0u);
}

TEST_F(ScanTiming, FinalInitOfABoardThatIsNotOpenOrUnreadable) {
    auto box = OpenModule(10);
    List({0});
    // The reset keeps the register's other bits and so needs its old value. When that read fails,
    // FinalInit gives up before writing anything.
    box->SetRegisterReadFailure(41, true);
    box->ClearTraffic();
    EXPECT_EQ(Handler().FinalInit(), ERR_DEVICE); // the scan word cannot be read back
    EXPECT_TRUE(WritesOf(*box, 41).empty());
    EXPECT_EQ(Handler().GetTTLBurstPartLength(), 0u);

    ResetDeviceLayerForTests();
    EXPECT_EQ(Handler().FinalInit(), ERR_NOT_OPEN);
}

TEST_F(ScanTiming, QueuesOfScannedChannelsHoldFiveSecondsAtTheSampleRate) {
    OpenModule(10);
    List({2, 40});
    Boards[0].nADSampleRate = 1000;
    EXPECT_EQ(Handler().FinalInit(), 0);
    EXPECT_EQ(Handler().SampleRate(), 1000);
    EXPECT_EQ(Handler().Channel(2).cFifo->Size(), 10000u);
    EXPECT_EQ(Handler().Channel(40).cFifo->Size(), 10000u);
    // The size is in bytes and the space in samples: 1000 x 5 x 2 = 10000 bytes are 5000 places,
    // of which one stays free, leaving 4999.
    EXPECT_EQ(Handler().GetFifoSpace(), 4999u);
    // Unscanned channels take no samples during the measurement and hold no memory.
    EXPECT_EQ(Handler().Channel(0).cFifo->Size(), 0u);
    EXPECT_EQ(Handler().GetChannelFifoState(0), 0);
    // The next reset sizes every queue again.
    EXPECT_EQ(Handler().ClearTTLScanList(), 0);
    EXPECT_EQ(Handler().Channel(0).cFifo->Size(), 300000u);
}

TEST_F(ScanTiming, OneWordPerGroupSplitIntoChannelSamples) {
    OpenModule(9);
    List({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    Boards[0].nADSampleRate = 100;
    ASSERT_EQ(Handler().FinalInit(), 0);
    ASSERT_EQ(Handler().GetTTLBurstPartLength(), 1u);
    std::uint16_t untouched = 0xEEEE;
    EXPECT_EQ(Handler().ReadDataFromChannelFifo(5, 1, &untouched), 0); // empty queue
    EXPECT_EQ(untouched, 0xEEEE);
    // Bits 0 and 15 are set, so channels 0 and 15 get a 1 and the fourteen between them a 0. One
    // word adds one sample to each of the 16 queues.
    const std::uint16_t part = 0x8001;
    EXPECT_EQ(Handler().WriteDataToFifo(&part, 1), 0);
    EXPECT_EQ(Handler().GetFifoLevel(), 1u);
    EXPECT_EQ(Handler().GetChannelFifoState(15), 1);
    for (std::int32_t c = 0; c < 16; ++c)
        EXPECT_EQ(Sample(c), c == 0 || c == 15 ? 1 : 0) << c;
    EXPECT_EQ(Handler().GetFifoLevel(), 0u);
    // Valid channels end at 47, so 48 and -1 test both sides of the range.
    EXPECT_EQ(Handler().GetChannelFifoState(48), ERR_ARGUMENT);
    EXPECT_EQ(Handler().GetChannelFifoState(-1), ERR_ARGUMENT);
    std::uint16_t word = 0;
    EXPECT_EQ(Handler().ReadDataFromChannelFifo(48, 1, &word), ERR_ARGUMENT);
    EXPECT_EQ(Handler().ReadDataFromChannelFifo(3, 0, &word), 0);
    EXPECT_EQ(Handler().WriteDataToFifo(&part, 1), 0);
    EXPECT_EQ(Handler().ReadDataFromChannelFifo(3, 1, nullptr), ERR_ARGUMENT);
    // A read is all or nothing: asked for 2 with 1 held, it returns 0 and takes none. The state
    // checked next shows that neither this read nor the one with a null buffer used up the sample.
    EXPECT_EQ(Handler().ReadDataFromChannelFifo(3, 2, &word), 0); // fewer held
    EXPECT_EQ(Handler().GetChannelFifoState(3), 1);
}

TEST_F(ScanTiming, OlderBoardsSendTheGroupsInTheOrderOfTheirCodes) {
    OpenModule(10, 1);
    // Channel 20 is listed first, so group 1 gets the lower code and its word comes first in the
    // part, ahead of group 0. Bit 4 of that word is channel 20 and bit 3 of the other word is
    // channel 3.
    List({20, 3});
    Boards[0].nADSampleRate = 100;
    ASSERT_EQ(Handler().FinalInit(), 0);
    const std::array<std::uint16_t, 2> group1First{0x0010, 0x0000}; // group 1 carries code 1
    Handler().WriteDataToFifo(group1First.data(), 2);
    const std::array<std::uint16_t, 2> group0Second{0x0000, 0x0008};
    Handler().WriteDataToFifo(group0Second.data(), 2);
    EXPECT_EQ(Sample(20), 1);
    EXPECT_EQ(Sample(3), 0);
    EXPECT_EQ(Sample(20), 0);
    EXPECT_EQ(Sample(3), 1);
}

TEST_F(ScanTiming, NewerBoardsSendTheMarkedGroupsInAscendingOrder) {
    OpenModule(10, 2, 0x140201);
    List({17, 45});
    Boards[0].nADSampleRate = 100;
    ASSERT_EQ(Handler().FinalInit(), 0);
    // Group 0 has no listed channel and takes up no word, so the part starts with group 1. 0x0002
    // is bit 1, channel 17, and 0x2000 is bit 13, channel 45 (32 + 13).
    ASSERT_EQ(Handler().GetTTLBurstPartLength(), 2u);
    const std::array<std::uint16_t, 2> part{0x0002, 0x2000}; // group 1, then group 2
    Handler().WriteDataToFifo(part.data(), 2);
    EXPECT_EQ(Sample(17), 1);
    EXPECT_EQ(Sample(45), 1);
}

TEST_F(ScanTiming, WordsMissingFromThePartGiveZeroSamples) {
    OpenModule(10, 1);
    List({0, 16});
    Boards[0].nADSampleRate = 100;
    ASSERT_EQ(Handler().FinalInit(), 0);
    // Three parts follow: one word too short, a null pointer, and a negative length. Each still
    // adds one sample to both queues, with 0 for the words that are not there, so the channels
    // stay in step frame by frame.
    const std::uint16_t part = 0xFFFF;
    Handler().WriteDataToFifo(&part, 1); // the second group's word is not there
    Handler().WriteDataToFifo(nullptr, 2);
    Handler().WriteDataToFifo(&part, -5);
    EXPECT_EQ(Sample(0), 1);
    EXPECT_EQ(Sample(16), 0);
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(Sample(0), 0);
        EXPECT_EQ(Sample(16), 0);
    }
}

TEST_F(ScanTiming, AFullQueueLosesOnlyItsOwnSample) {
    OpenModule(9);
    List({0, 1});
    Boards[0].nADSampleRate = 1; // ten bytes: four samples
    ASSERT_EQ(Handler().FinalInit(), 0);
    EXPECT_EQ(Handler().GetFifoSpace(), 4u);
    const std::uint16_t part = 0x0003;
    for (int frame = 0; frame < 3; ++frame)
        Handler().WriteDataToFifo(&part, 1);
    EXPECT_EQ(Sample(0), 1); // channel 0 has room for two more, channel 1 for one
    // The space is that of the fullest scanned queue: channel 0 has 2 places and channel 1 has 1.
    EXPECT_EQ(Handler().GetFifoSpace(), 1u);
    for (int frame = 0; frame < 3; ++frame)
        Handler().WriteDataToFifo(&part, 1);
    // Channel 0 goes from 2 to 4 samples and loses one of the three; channel 1 goes from 3 to 4
    // and loses two. A full queue does not stop the others from taking theirs.
    EXPECT_EQ(Handler().GetChannelFifoState(0), 4);
    EXPECT_EQ(Handler().GetChannelFifoState(1), 4);
    EXPECT_EQ(Handler().GetFifoSpace(), 0u);
}

// The thread appends a frame's samples channel by channel; a host reading between two of them
// may take only the frames that every scanned queue holds, or later lines fall a frame behind.
TEST_F(ScanTiming, TheLevelCountsTheFramesEveryScannedQueueHolds) {
    OpenModule(9);
    List({0, 1, 2});
    Boards[0].nADSampleRate = 100;
    ASSERT_EQ(Handler().FinalInit(), 0);
    const std::uint16_t ones = 0x0007;
    ASSERT_EQ(Handler().WriteDataToFifo(&ones, 1), 0);
    // The next frame, of zeros, half written: channels 0 and 1 have their sample, channel 2 not yet.
    ASSERT_EQ(Handler().Channel(0).cFifo->Put(0), 1);
    ASSERT_EQ(Handler().Channel(1).cFifo->Put(0), 1);
    // The queues hold 2, 2 and 1 samples, and the level is the smallest of these. Once the first
    // frame is read they hold 1, 1 and 0, so the level is 0 until channel 2 gets its sample.
    EXPECT_EQ(Handler().GetFifoLevel(), 1u);
    for (std::int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(Sample(c), 1) << c;
    EXPECT_EQ(Handler().GetFifoLevel(), 0u);
    ASSERT_EQ(Handler().Channel(2).cFifo->Put(0), 1); // the frame is complete
    EXPECT_EQ(Handler().GetFifoLevel(), 1u);
    for (std::int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(Sample(c), 0) << c;
}

struct NoMemoryCase {
    const char* name;
    std::int32_t sampleRate;
    bool refuseMemory;
};

// The first three cases fail through the rate itself. The last uses a rate that works further down
// in the same test, so its failure can come from the refused allocation alone.
const NoMemoryCase kNoMemoryCases[] = {
    {"RateZero", 0, false},
    {"NegativeRate", -5, false},
    {"SizeBeyond32Bits", 500000000, false}, // five billion bytes
    {"MemoryRefused", 1000, true},
};

class QueueWithoutMemory : public ScanTiming, public ::testing::WithParamInterface<NoMemoryCase> {};

void PrintTo(const NoMemoryCase& c, std::ostream* os) {
    *os << c.name;
}

// A scanned channel whose queue got no memory would take no sample: the preparation fails, the
// box's TTL scan stays stopped and the frame has no TTL part.
TEST_P(QueueWithoutMemory, FinalInitFailsWithTheScanStopped) {
    const NoMemoryCase& c = GetParam();
    auto box = OpenModule(10, 1);
    List({3, 17});
    Boards[0].nADSampleRate = c.sampleRate;
    box->ClearTraffic();
    {
        // The refusal spans just this call, so the second FinalInit below gets its memory.
        const RefusedRingMemory refused(c.refuseMemory);
        EXPECT_EQ(Handler().FinalInit(), ERR_DEVICE);
    }
    // A single write means the reset was sent and the selection was not.
    EXPECT_EQ(WritesOf(*box, 41), std::vector<std::uint32_t>{0xFFFF});
    EXPECT_EQ(Handler().GetTTLBurstPartLength(), 0u);
    EXPECT_EQ(Handler().GetFifoSpace(), 0u);

    // The scan list outlives the failed preparation: with a usable rate the same two channels give
    // 2 words without being listed again.
    Boards[0].nADSampleRate = 1000;
    EXPECT_EQ(Handler().FinalInit(), 0);
    EXPECT_EQ(Handler().GetTTLBurstPartLength(), 2u);
    EXPECT_EQ(Handler().GetFifoSpace(), 4999u);
}

INSTANTIATE_TEST_SUITE_P(Causes, QueueWithoutMemory, ::testing::ValuesIn(kNoMemoryCases),
                         [](const ::testing::TestParamInfo<NoMemoryCase>& p) {
                             return std::string(p.param.name);
                         });

// The acquisition thread appends frames while a host thread takes the samples out.
TEST_F(ScanTiming, FramesAcrossTwoThreads) {
    OpenModule(9);
    List({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    Boards[0].nADSampleRate = 10; // 49 samples per queue: the writer often waits for room
    ASSERT_EQ(Handler().FinalInit(), 0);
    constexpr int kFrames = 5000;
    TDigitalIOHandler& handler = Handler();
    std::thread acquisition([&handler] {
        for (int frame = 0; frame < kFrames;) {
            // Writing into a full queue would lose that channel's sample and shift all its later
            // ones, so the writer waits until each scanned queue has a place.
            if (handler.GetFifoSpace() == 0) {
                std::this_thread::yield();
                continue;
            }
            // Both threads work the word out from the frame number, so they share nothing but the
            // queues. The multiplier is odd, so the 5000 words all differ modulo 65536.
            const auto part = static_cast<std::uint16_t>(static_cast<unsigned>(frame) * 0x9E37u);
            handler.WriteDataToFifo(&part, 1);
            ++frame;
        }
    });
    bool ordered = true;
    for (int frame = 0; frame < kFrames; ++frame) {
        const auto part = static_cast<std::uint16_t>(static_cast<unsigned>(frame) * 0x9E37u);
        for (std::int32_t c = 0; c < 16; ++c) {
            std::uint16_t sample = 0;
            // The writer may be in the middle of a frame, with this channel's sample still to
            // come, so an empty queue means waiting, not failure.
            while (handler.ReadDataFromChannelFifo(c, 1, &sample) != 1)
                std::this_thread::yield();
            // Mismatches are collected rather than asserted at once: leaving the test here would
            // destroy a thread that has not been joined, which ends the program.
            ordered = ordered && sample == ((part >> c) & 1u);
        }
    }
    acquisition.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(handler.GetFifoLevel(), 0u);
}

// The batched split (frames of many chunks at once, every form of the loops) leaves the queues as
// frame-by-frame appends do, whatever the scan list, also where queues run across their ends or
// fill up within a batch.
TEST_F(ScanTiming, BatchedSplitFillsTheQueuesAsFrameByFrame) {
    OpenModule(10, 1);
    // The fixed seed gives the same engine values in each run, so a failing round can be repeated.
    std::mt19937 engine(20270104);
    auto random = [&engine](std::uint32_t below) { return static_cast<std::uint32_t>(engine() % below); };
    for (int round = 0; round < 30; ++round) {
        ASSERT_EQ(Handler().ClearTTLScanList(), 0);
        std::vector<std::int32_t> channels(kTTLChannels);
        std::iota(channels.begin(), channels.end(), 0);
        std::shuffle(channels.begin(), channels.end(), engine);
        // Cutting a shuffled list leaves 1 to 20 different channels in random order. The order
        // matters because this older board numbers its groups by first occurrence.
        channels.resize(1 + random(20));
        for (const std::int32_t c : channels)
            ASSERT_EQ(Handler().AddTTLChannelToScanList(c), 0) << c;
        Boards[0].nADSampleRate = static_cast<std::int32_t>(30 + random(300)); // 149..1649 samples
        const std::uint32_t frames = 1 + random(5000);
        std::vector<std::uint32_t> shifts(channels.size());
        // A shift is at most 149, which is what the smallest queue holds (30 x 5 - 1), so the
        // write and read that move the positions on always fit.
        for (auto& shift : shifts)
            shift = random(150);
        std::vector<std::uint32_t> cuts;
        for (std::uint32_t done = 0; done < frames;) {
            // Each batch has 1 to 2500 frames, cut to what is left, so the batches add up to
            // exactly the number of frames.
            cuts.push_back(std::min<std::uint32_t>(frames - done, 1 + random(2500)));
            done += cuts.back();
        }
        // Queues emptied, their positions moved on, then the frames; gives every queue's samples.
        auto run = [&](auto append) {
            EXPECT_EQ(Handler().FinalInit(), 0);
            for (std::size_t i = 0; i < channels.size(); ++i) {
                TWordFifoBuffer& queue = *Handler().Channel(channels[i]).cFifo;
                // The extra word keeps the buffer from being empty when the shift is 0.
                std::vector<std::uint16_t> words(shifts[i] + 1);
                EXPECT_EQ(queue.Write(words.data(), shifts[i]), static_cast<std::int32_t>(shifts[i]));
                EXPECT_EQ(queue.Read(words.data(), shifts[i]), static_cast<std::int32_t>(shifts[i]));
            }
            append();
            std::vector<std::vector<std::uint16_t>> samples;
            for (const std::int32_t c : channels) {
                const auto level = static_cast<std::int32_t>(Handler().GetChannelFifoState(c));
                samples.emplace_back(static_cast<std::size_t>(level));
                if (level > 0) {
                    EXPECT_EQ(Handler().ReadDataFromChannelFifo(c, level, samples.back().data()), level);
                }
            }
            return samples;
        };
        // Prepared once beforehand because the length of the TTL part is needed to lay out the
        // stream.
        ASSERT_EQ(Handler().FinalInit(), 0);
        const std::uint32_t ttl = Handler().GetTTLBurstPartLength();
        // Up to 13 further words follow the TTL part in each frame. They are filled with random
        // values too, so a split that steps wrongly from frame to frame would take them for
        // samples.
        const std::uint32_t stride = ttl + random(14);
        std::vector<std::uint16_t> stream(std::size_t{frames} * stride + 1);
        for (auto& w : stream)
            w = static_cast<std::uint16_t>(engine());
        const auto expected = run([&] {
            for (std::uint32_t f = 0; f < frames; ++f)
                Handler().WriteDataToFifo(stream.data() + std::size_t{f} * stride,
                                          static_cast<std::int32_t>(ttl));
        });
        // Counts through the forms of the loops from the first to the best one this machine has,
        // each compared with the same frame-by-frame result.
        for (int p = 0; p <= static_cast<int>(BestVectorPath()); ++p) {
            ForceVectorPathForTests(static_cast<TVectorPath>(p));
            const auto batched = run([&] {
                std::uint32_t done = 0;
                for (const std::uint32_t k : cuts) {
                    Handler().WriteFramesToFifo(stream.data() + std::size_t{done} * stride, stride,
                                                static_cast<std::int32_t>(ttl), k);
                    done += k;
                }
            });
            // Restored before the comparison, because a failed ASSERT leaves the test at once and
            // later tests would otherwise run on the forced path.
            ForceVectorPathForTests(BestVectorPath());
            ASSERT_EQ(batched, expected) << "round " << round << " path " << p << " frames " << frames;
        }
    }
}

} // namespace

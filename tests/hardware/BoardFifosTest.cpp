// The locked word rings of a board: positions, wrap, refusals, page memory and two threads.
#include "hardware/BoardFifos.h"

#include "platform/sim/SimKernel.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Step {
    char op; // W write, R read, P peek, S skip, I read in place, D destroy
    std::int32_t n;
    std::int32_t result;
    std::int32_t readIndex, writeIndex, count;
    bool wrapped;
};

struct RingCase {
    const char* name;
    std::int32_t size;
    std::vector<Step> steps;
};

// Each ring starts empty; writes append consecutive numbers, reads expect them back in order.
const RingCase kRingCases[] = {
    {"WrapAndReadBack",
     8,
     {{'W', 6, 6, 0, 6, 6, false},
      {'R', 4, 4, 4, 6, 2, false},
      {'W', 5, 5, 4, 3, 7, true},    // 2 words at the end, 3 at the start
      {'R', 7, 7, 3, 3, 0, false}}}, // 4 from the end, 3 from the start
    {"ExactFillThenOneMore",
     8,
     {{'W', 8, 8, 0, 8, 8, false}, {'W', 1, -1, 0, 8, 8, false}, {'R', 8, 8, 8, 8, 0, false}}},
    {"WriteEndingAtTheEnd",
     8,
     {{'W', 5, 5, 0, 5, 5, false},
      {'R', 5, 5, 5, 5, 0, false},
      {'W', 3, 3, 5, 8, 3, false}, // ends exactly at the end: not wrapped
      {'W', 2, 2, 5, 2, 5, true},  // the next write starts at 0
      {'R', 5, 5, 2, 2, 0, false}}},
    {"WrappedReadEndingAtTheEnd",
     8,
     {{'W', 8, 8, 0, 8, 8, false},
      {'R', 6, 6, 6, 8, 2, false},
      {'W', 4, 4, 6, 4, 6, true},
      {'R', 2, 2, 8, 4, 4, true}, // the reader reaches the end and stays wrapped
      {'R', 4, 4, 4, 4, 0, false}}},
    {"RefusedReadsPeekAndSkip",
     8,
     {{'W', 3, 3, 0, 3, 3, false},
      {'R', 0, 0, 0, 3, 3, false},
      {'R', 4, 0, 0, 3, 3, false}, // more than held: nothing read
      {'P', 2, 2, 0, 3, 3, false}, // the words stay
      {'S', 2, 2, 2, 3, 1, false},
      {'R', 1, 1, 3, 3, 0, false}}},
    {"DestroyTwice",
     8,
     {{'W', 3, 3, 0, 3, 3, false},
      {'D', 0, 1, 0, 0, 0, false},
      {'D', 0, 0, 0, 0, 0, false}, // the second release gives False and does nothing else
      {'W', 1, -1, 0, 0, 0, false},
      {'R', 1, -1, 0, 0, 0, false}}},
    {"InPlaceReadsWrap",
     8,
     {{'W', 6, 6, 0, 6, 6, false},
      {'I', 4, 4, 4, 6, 2, false}, // one run
      {'W', 5, 5, 4, 3, 7, true},
      {'I', 0, 0, 4, 3, 7, true},  // nothing asked: nothing handed over
      {'I', 8, 0, 4, 3, 7, true},  // more than held: nothing read
      {'I', 7, 7, 3, 3, 0, false}, // 4 from the end, 3 from the start
      {'D', 0, 1, 0, 0, 0, false},
      {'I', 1, -1, 0, 0, 0, false}}},
    {"InPlaceReadEndingAtTheEnd",
     8,
     {{'W', 8, 8, 0, 8, 8, false},
      {'R', 6, 6, 6, 8, 2, false},
      {'W', 4, 4, 6, 4, 6, true},
      {'I', 2, 2, 8, 4, 4, true},    // the reader reaches the end and stays wrapped
      {'I', 4, 4, 4, 4, 0, false}}}, // an empty first run, the words from the start
};

class RingTable : public ::testing::TestWithParam<RingCase> {};

// Test names show the case name instead of the bytes of the case.
void PrintTo(const RingCase& c, std::ostream* os) {
    *os << c.name;
}

// A write through a reservation: the spans filled in order, then the commit.
std::int32_t ReservedWrite(TFifo& ring, const std::vector<std::uint16_t>& words, std::int32_t n) {
    TFifoReservation room(&ring);
    if (!room.Held()) return -1;
    for (std::int32_t k = 0; k < std::min(n, room.Words()); ++k)
        (k < room.FirstWords() ? room.First()[k] : room.Second()[k - room.FirstWords()]) =
            words[static_cast<std::size_t>(k)];
    return room.Commit(n);
}

// Every case runs twice: with FifoWrite, and with writes through a reservation, which must leave
// the ring exactly as FifoWrite does.
TEST_P(RingTable, Steps) {
    const RingCase& c = GetParam();
    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "reserved writes" : "FifoWrite");
        TFifo ring;
        ASSERT_TRUE(FifoCreate(&ring, c.size));
        std::uint16_t nextWrite = 0, nextRead = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + " " + s.op + std::to_string(s.n));
            std::vector<std::uint16_t> words(static_cast<std::size_t>(s.n > 0 ? s.n : 1));
            std::int32_t result = 0;
            switch (s.op) {
            case 'W':
                for (auto& w : words)
                    w = nextWrite++;
                result = reserved ? ReservedWrite(ring, words, s.n) : FifoWrite(&ring, words.data(), s.n);
                if (result != s.n) nextWrite = static_cast<std::uint16_t>(nextWrite - words.size());
                break;
            case 'R':
            case 'P':
                result =
                    s.op == 'R' ? FifoRead(&ring, s.n, words.data()) : FifoPeek(&ring, s.n, words.data());
                if (result == s.n && s.n > 0) {
                    for (std::int32_t k = 0; k < s.n; ++k)
                        EXPECT_EQ(words[static_cast<std::size_t>(k)],
                                  static_cast<std::uint16_t>(nextRead + k));
                    if (s.op == 'R') nextRead = static_cast<std::uint16_t>(nextRead + s.n);
                }
                break;
            case 'I': {
                // The runs lie in the ring's buffer, from the read position and from its start.
                const std::uint16_t* first = ring.Buffer == nullptr ? nullptr : ring.Buffer + ring.ReadIndex;
                std::vector<std::uint16_t> seen;
                int calls = 0;
                auto take = [&](const TFifoSpans& spans) {
                    ++calls;
                    EXPECT_EQ(spans.First, first);
                    EXPECT_EQ(spans.Second, spans.SecondCount > 0 ? ring.Buffer : nullptr);
                    seen.assign(spans.First, spans.First + spans.FirstCount);
                    if (spans.SecondCount > 0)
                        seen.insert(seen.end(), spans.Second, spans.Second + spans.SecondCount);
                };
                result = FifoReadInPlace(&ring, s.n, take);
                EXPECT_EQ(calls, result > 0 ? 1 : 0);
                if (result == s.n && s.n > 0) {
                    ASSERT_EQ(seen.size(), static_cast<std::size_t>(s.n));
                    for (std::int32_t k = 0; k < s.n; ++k)
                        EXPECT_EQ(seen[static_cast<std::size_t>(k)],
                                  static_cast<std::uint16_t>(nextRead + k));
                    nextRead = static_cast<std::uint16_t>(nextRead + s.n);
                }
                break;
            }
            case 'S':
                result = FifoSkip(&ring, s.n);
                if (result == s.n) nextRead = static_cast<std::uint16_t>(nextRead + s.n);
                break;
            case 'D':
                result = FifoDestroy(&ring) ? 1 : 0;
                EXPECT_EQ(ring.Buffer, nullptr);
                EXPECT_EQ(ring.Lock, nullptr);
                EXPECT_EQ(ring.Size, 0);
                EXPECT_FALSE(ring.Valid);
                break;
            }
            EXPECT_EQ(result, s.result);
            EXPECT_EQ(ring.ReadIndex, s.readIndex);
            EXPECT_EQ(ring.WriteIndex, s.writeIndex);
            EXPECT_EQ(ring.Count, s.count);
            EXPECT_EQ(ring.Wrapped, s.wrapped);
            EXPECT_EQ(FifoGetLevel(&ring), s.count);
            EXPECT_EQ(FifoGetSpace(&ring), ring.Valid ? c.size - s.count : 0);
        }
    }
}

// The spans are the free space from the write position on: to the end and then from the start
// while the writer has not wrapped, up to the read position once it has.
TEST(FifoReservation, SpansOfTheFreeSpaceAndRefusedCommits) {
    TFifo ring;
    ASSERT_TRUE(FifoCreate(&ring, 8));
    {
        TFifoReservation room(&ring);
        EXPECT_EQ(room.First(), ring.Buffer);
        EXPECT_EQ(room.FirstWords(), 8);
        EXPECT_EQ(room.SecondWords(), 0);
        EXPECT_EQ(room.Commit(0), -1);
        EXPECT_EQ(room.Commit(9), -1); // more than is free: nothing changes
        EXPECT_EQ(ring.Count, 0);
        EXPECT_EQ(room.Commit(6), 6);
        EXPECT_EQ(room.Commit(1), -1); // once only
    }
    ASSERT_EQ(FifoSkip(&ring, 4), 4);
    {
        TFifoReservation room(&ring); // 2 words at the end, 4 at the start
        EXPECT_EQ(room.First(), ring.Buffer + 6);
        EXPECT_EQ(room.FirstWords(), 2);
        EXPECT_EQ(room.Second(), ring.Buffer);
        EXPECT_EQ(room.SecondWords(), 4);
        EXPECT_EQ(room.Commit(5), 5);
    }
    EXPECT_TRUE(ring.Wrapped);
    {
        TFifoReservation room(&ring); // wrapped: up to the read position only
        EXPECT_EQ(room.First(), ring.Buffer + 3);
        EXPECT_EQ(room.FirstWords(), 1);
        EXPECT_EQ(room.SecondWords(), 0);
    }
    TFifo none;
    TFifoReservation absent(&none);
    EXPECT_FALSE(absent.Held());
    EXPECT_EQ(absent.Words(), 0);
    EXPECT_EQ(absent.Commit(1), -1);
    FifoDestroy(&ring);
}

INSTANTIATE_TEST_SUITE_P(Fifo, RingTable, ::testing::ValuesIn(kRingCases),
                         [](const ::testing::TestParamInfo<RingCase>& p) {
                             return std::string(p.param.name);
                         });

class FifoMemory : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override { sim::Reset(); }
};

TEST_F(FifoMemory, MissingArgumentsAndRingsWithoutBuffer) {
    TFifo ring;
    std::uint16_t word = 7;
    EXPECT_EQ(FifoWrite(&ring, &word, 1), -1);
    EXPECT_EQ(FifoRead(&ring, 1, &word), -1);
    EXPECT_EQ(FifoPeek(&ring, 1, &word), -1);
    EXPECT_EQ(FifoSkip(&ring, 1), -1);
    EXPECT_EQ(FifoGetLevel(&ring), 0);
    EXPECT_EQ(FifoGetSpace(&ring), 0);
    EXPECT_EQ(FifoGetLevel(nullptr), 0);
    EXPECT_EQ(FifoWrite(nullptr, &word, 1), -1);
    EXPECT_FALSE(FifoDestroy(nullptr));

    ASSERT_TRUE(FifoCreate(&ring, 4));
    EXPECT_EQ(FifoWrite(&ring, nullptr, 1), -1);
    EXPECT_EQ(FifoWrite(&ring, &word, 0), -1);
    EXPECT_EQ(FifoRead(&ring, 0, &word), 0);
    EXPECT_EQ(FifoRead(&ring, 1, nullptr), -1);
    EXPECT_EQ(FifoSkip(&ring, 0), 0);
    EXPECT_EQ(FifoReadInPlace(&ring, 1, nullptr, nullptr), -1);
    EXPECT_TRUE(FifoDestroy(&ring));
    auto never = [](const TFifoSpans&) { ADD_FAILURE() << "no words to hand over"; };
    EXPECT_EQ(FifoReadInPlace(&ring, 1, never), -1);
    EXPECT_EQ(FifoReadInPlace(nullptr, 1, never), -1);
}

TEST_F(FifoMemory, BuffersComeFromPageMemoryAndGoBack) {
    const std::size_t before = sim::PageMemoryInUse();
    {
        TFifo ring;
        ASSERT_TRUE(FifoCreate(&ring, 1000));
        EXPECT_TRUE(ring.Valid);
        EXPECT_EQ(sim::PageMemoryInUse(), before + 2000);
        EXPECT_TRUE(FifoDestroy(&ring));
        EXPECT_EQ(sim::PageMemoryInUse(), before);
        ASSERT_TRUE(FifoCreate(&ring, 10));
    } // a ring still holding a buffer gives it back when it goes
    EXPECT_EQ(sim::PageMemoryInUse(), before);
}

// A ring created again without a destroy in between gives its old pages back, also when the
// new size is refused.
TEST_F(FifoMemory, CreatingARingThatHoldsABufferReleasesTheOldOne) {
    const std::size_t before = sim::PageMemoryInUse();
    TFifo ring;
    ASSERT_TRUE(FifoCreate(&ring, 100));
    const std::uint16_t words[3] = {1, 2, 3};
    ASSERT_EQ(FifoWrite(&ring, words, 3), 3);
    ASSERT_TRUE(FifoCreate(&ring, 50));
    EXPECT_EQ(sim::PageMemoryInUse(), before + 100);
    EXPECT_EQ(ring.Size, 50);
    EXPECT_EQ(ring.Count, 0);
    EXPECT_EQ(FifoGetSpace(&ring), 50);
    EXPECT_FALSE(FifoCreate(&ring, 0));
    EXPECT_EQ(ring.Buffer, nullptr);
    EXPECT_EQ(sim::PageMemoryInUse(), before);
    EXPECT_FALSE(FifoDestroy(&ring));
}

TEST_F(FifoMemory, FailedOrRefusedCreateLeavesNoRing) {
    const std::size_t before = sim::PageMemoryInUse();
    TFifo ring;
    sim::FailPageAllocs(1);
    EXPECT_FALSE(FifoCreate(&ring, 16));
    EXPECT_EQ(ring.Buffer, nullptr);
    EXPECT_EQ(ring.Lock, nullptr);
    EXPECT_FALSE(ring.Valid);
    EXPECT_EQ(ring.Size, 0);
    std::uint16_t word = 1;
    EXPECT_EQ(FifoWrite(&ring, &word, 1), -1);

    // Sizes whose byte count is no positive signed 32-bit number are refused before any memory is taken.
    for (std::int32_t size : {0, -1, kFifoMaxWords + 1, static_cast<std::int32_t>(0x7FFFFFFF)}) {
        EXPECT_FALSE(FifoCreate(&ring, size)) << size;
        EXPECT_EQ(ring.Buffer, nullptr);
    }
    EXPECT_EQ(sim::PageMemoryInUse(), before);
    EXPECT_TRUE(FifoCreate(&ring, 16)); // the failure was used up
    EXPECT_TRUE(FifoDestroy(&ring));
}

// The acquisition thread appends blocks while a host thread takes whole frames out.
TEST(FifoThreads, WriterAndReaderOnTwoThreads) {
    constexpr std::int32_t kFrame = 6;
    constexpr std::int32_t kFrames = 20000;
    TFifo ring;
    ASSERT_TRUE(FifoCreate(&ring, 64));
    std::thread writer([&] {
        std::uint16_t next = 0;
        std::uint16_t block[kFrame * 2];
        for (std::int32_t sent = 0; sent < kFrames;) {
            const std::int32_t frames = (sent % 2 == 0 && kFrames - sent >= 2) ? 2 : 1;
            for (std::int32_t i = 0; i < frames * kFrame; ++i)
                block[i] = static_cast<std::uint16_t>(next + i);
            if (FifoWrite(&ring, block, frames * kFrame) == frames * kFrame) {
                next = static_cast<std::uint16_t>(next + frames * kFrame);
                sent += frames;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint16_t expected = 0;
    bool inOrder = true;
    std::uint16_t frame[kFrame];
    for (std::int32_t got = 0; got < kFrames;) {
        if (FifoGetLevel(&ring) / kFrame >= 1 && FifoRead(&ring, kFrame, frame) == kFrame) {
            for (std::uint16_t w : frame)
                inOrder = inOrder && w == expected++;
            ++got;
        } else {
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(FifoGetLevel(&ring), 0);
    EXPECT_TRUE(FifoDestroy(&ring));
}

} // namespace

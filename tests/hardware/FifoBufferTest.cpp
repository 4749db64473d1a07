// The lock-free byte and word rings of the digital sample queues.
#include "hardware/FifoBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// The ring keeps one word unused, so a full ring never has equal read and write positions, which
// is how an empty one looks. Ten words make 20 bytes, and nine words can be held.
TEST(WordFifoBuffer, HoldsOneWordLessThanItsSize) {
    TWordFifoBuffer ring(10);
    EXPECT_EQ(ring.Space(), 9u);
    EXPECT_EQ(ring.Level(), 0u);
    for (std::uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(ring.Put(0x1000 + i), 1);
    EXPECT_EQ(ring.Space(), 0u);
    // A full ring refuses the word and returns 0 instead of overwriting the oldest one; the read
    // below finds 0x1000 to 0x1008 unharmed.
    EXPECT_EQ(ring.Put(0xFFFF), 0);
    EXPECT_EQ(ring.Level(), 9u);

    std::array<std::uint16_t, 9> out{};
    EXPECT_EQ(ring.Read(out.data(), 9), 9);
    for (std::uint16_t i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], 0x1000 + i);
    EXPECT_EQ(ring.Level(), 0u);
}

// The writer fills the free space in place: from the write position to the end, then from the
// start; the commit publishes what it filled, asked by count alone or with the spans it filled
// (the free space not looked at again). The reader may drop words without copying them.
TEST(WordFifoBuffer, FreeSpansCommitAndSkip) {
    TWordFifoBuffer ring(10); // 20 bytes, 9 words at most
    // Both forms of Commit run from both start positions, so four passes share one ring.
    for (const bool withSpans : {false, true})
        for (const std::uint32_t moved : {0u, 6u}) {
            SCOPED_TRACE(testing::Message() << "moved " << moved << (withSpans ? " with spans" : ""));
            // Each pass leaves eight words behind (nine committed, one read). Clear also sets the
            // positions back to 0, so that moved alone decides where the free space begins.
            ring.Clear();
            std::array<std::uint16_t, 6> filler{};
            // Writing and reading the same six words leaves the ring empty but with both positions
            // at word 6. With moved at 0, both calls return 0 and nothing shifts.
            ASSERT_EQ(ring.Write(filler.data(), moved), static_cast<std::int32_t>(moved));
            ASSERT_EQ(ring.Read(filler.data(), moved), static_cast<std::int32_t>(moved));
            const TWordFifoBuffer::TSpans room = ring.FreeSpans();
            EXPECT_EQ(room.FirstWords + room.SecondWords, 9u);
            // From word 0 there are ten words to the end, but one has to stay unused, which leaves
            // nine. From word 6 there are 10 - 6 = 4 to the end and the other five lie at the
            // start.
            EXPECT_EQ(room.FirstWords, moved == 0 ? 9u : 4u); // to the end of the ring
            // The index k runs over both spans as if they were one: after the move, k = 0 to 3
            // goes to First and k = 4 to 8 to Second[0] to Second[4].
            for (std::uint32_t k = 0; k < 9; ++k)
                (k < room.FirstWords ? room.First[k] : room.Second[k - room.FirstWords]) =
                    static_cast<std::uint16_t>(0x100 + k);
            auto commit = [&](const TWordFifoBuffer::TSpans& spans, std::uint32_t n) {
                return withSpans ? ring.Commit(spans, n) : ring.Commit(n);
            };
            EXPECT_FALSE(commit(room, 10)); // more than was free: nothing changes
            EXPECT_EQ(ring.Level(), 0u);
            EXPECT_TRUE(commit(room, 7)); // across the ring's end where it moved
            // Committing nothing succeeds, unlike a refused commit, and leaves the level at 7.
            EXPECT_TRUE(commit(ring.FreeSpans(), 0));
            EXPECT_EQ(ring.Level(), 7u);
            // Skip drops the whole count or nothing: ten asked of seven gives 0, not 7.
            EXPECT_EQ(ring.Skip(10), 0); // fewer held
            // This drops 0x100 to 0x103, so the next word read is 0x104.
            EXPECT_EQ(ring.Skip(4), 4);
            std::array<std::uint16_t, 3> out{};
            ASSERT_EQ(ring.Read(out.data(), 3), 3);
            EXPECT_EQ(out, (std::array<std::uint16_t, 3>{0x104, 0x105, 0x106}));
            // The ring is empty again, but its free space now begins at word 7, or at word 3 after
            // the move (6 + 7 - 10), so it is split in both cases.
            const TWordFifoBuffer::TSpans rest = ring.FreeSpans();
            EXPECT_EQ(rest.FirstWords + rest.SecondWords, 9u);
            // Commit publishes words whether or not they were filled. Just the first of the nine
            // is set here, and just that one is checked below.
            rest.First[0] = 0x200;
            EXPECT_TRUE(commit(rest, 9));
            EXPECT_EQ(ring.Space(), 0u);
            EXPECT_FALSE(commit(ring.FreeSpans(), 1));
            ASSERT_EQ(ring.Read(out.data(), 1), 1);
            EXPECT_EQ(out[0], 0x200);
        }
    TWordFifoBuffer none(0);
    const TWordFifoBuffer::TSpans room = none.FreeSpans();
    EXPECT_EQ(room.FirstWords + room.SecondWords, 0u);
    EXPECT_FALSE(none.Commit(1));
    EXPECT_FALSE(none.Commit(room, 1));
}

TEST(WordFifoBuffer, PutStoresTheLowWordLittleEndian) {
    TWordFifoBuffer ring(4);
    // Put takes a 32-bit value but stores the low 16 bits: 0xABCD1234 becomes 0x1234, with 0x34
    // first in memory.
    EXPECT_EQ(ring.Put(0xABCD1234u), 1);
    std::array<std::uint8_t, 2> bytes{};
    // The qualified call picks the byte ring's Read, which counts bytes. The word ring's own Read
    // would take the 2 as two words, and one is held.
    EXPECT_EQ(ring.TByteFifoBuffer::Read(bytes.data(), 2), 2);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
}

TEST(WordFifoBuffer, WriteRunningPastTheEndIsSplitAndReadsBackInOrder) {
    TWordFifoBuffer ring(8); // 16 bytes
    const std::array<std::uint16_t, 5> first{1, 2, 3, 4, 5};
    std::array<std::uint16_t, 8> out{};
    ASSERT_EQ(ring.Write(first.data(), 5), 5);
    ASSERT_EQ(ring.Read(out.data(), 5), 5);
    // Positions count bytes although Write, Read and Level count words: five words move the
    // position to 10.
    EXPECT_EQ(ring.WritePos(), 10u);

    const std::array<std::uint16_t, 6> second{10, 11, 12, 13, 14, 15}; // 3 words at the end, 3 at the start
    ASSERT_EQ(ring.Write(second.data(), 6), 6);
    EXPECT_EQ(ring.WritePos(), 6u); // the second piece's length in bytes
    EXPECT_EQ(ring.Level(), 6u);
    ASSERT_EQ(ring.Read(out.data(), 6), 6);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], second[i]);
    // The reader wraps like the writer: 10 + 12 bytes is 22, less the ring's 16 gives 6.
    EXPECT_EQ(ring.ReadPos(), 6u);
}

TEST(WordFifoBuffer, WriteEndingAtTheEndLeavesTheIndexAtZero) {
    TWordFifoBuffer ring(4); // 8 bytes
    std::array<std::uint16_t, 4> out{};
    ASSERT_EQ(ring.Put(1), 1);
    ASSERT_EQ(ring.Read(out.data(), 1), 1);
    const std::array<std::uint16_t, 3> words{7, 8, 9}; // bytes 2..7
    ASSERT_EQ(ring.Write(words.data(), 3), 3);
    // 2 + 6 is exactly the size of 8, so the position goes back to 0 at once; it does not rest at
    // 8, one past the last byte.
    EXPECT_EQ(ring.WritePos(), 0u);
    ASSERT_EQ(ring.Read(out.data(), 3), 3);
    EXPECT_EQ(ring.ReadPos(), 0u);
    EXPECT_EQ(out[2], 9);
}

TEST(WordFifoBuffer, RefusedTransfersChangeNothing) {
    TWordFifoBuffer ring(8);
    std::array<std::uint16_t, 8> out{};
    ASSERT_EQ(ring.Put(42), 1);
    // A read of more than is held returns 0 and not the one word there is, so callers get a full
    // count or nothing.
    EXPECT_EQ(ring.Read(out.data(), 2), 0); // more than held
    EXPECT_EQ(ring.Level(), 1u);
    EXPECT_EQ(ring.ReadPos(), 0u);
    const std::array<std::uint16_t, 7> many{};
    EXPECT_EQ(ring.Write(many.data(), 7), 0); // more than free (6)
    EXPECT_EQ(ring.WritePos(), 2u);
    EXPECT_EQ(ring.Write(nullptr, 1), 0);
    EXPECT_EQ(ring.Read(nullptr, 1), 0);
    // The result 0 therefore stands both for a refusal and for an empty request; the return value
    // alone does not tell them apart.
    EXPECT_EQ(ring.Read(out.data(), 0), 0); // a count of 0 succeeds with result 0
    EXPECT_EQ(ring.Read(out.data(), 1), 1);
    EXPECT_EQ(out[0], 42);
}

TEST(WordFifoBuffer, ReSizeEmptiesAlsoAtTheSameSize) {
    TWordFifoBuffer ring(10);
    ring.Put(1);
    ring.Put(2);
    // ReSize takes bytes where the constructor takes words: 20 bytes are the ten words the ring
    // already has. It returns 0 on success.
    EXPECT_EQ(ring.ReSize(20), 0); // bytes
    EXPECT_EQ(ring.Level(), 0u);
    EXPECT_EQ(ring.ReadPos(), 0u);
    EXPECT_EQ(ring.WritePos(), 0u);
    ring.Put(3);
    EXPECT_EQ(ring.ReSize(20), 0);
    EXPECT_EQ(ring.Level(), 0u);
    EXPECT_EQ(ring.Space(), 9u);
    EXPECT_EQ(ring.ReSize(40), 0);
    EXPECT_EQ(ring.Space(), 19u);
}

TEST(WordFifoBuffer, RingWithoutMemoryRefusesEverything) {
    // 2^31 words do not fit a 32-bit byte count: the ring gets no memory.
    TWordFifoBuffer ring(0x80000000u);
    EXPECT_EQ(ring.Size(), 0u);
    EXPECT_EQ(ring.Put(1), 0);
    EXPECT_EQ(ring.Level(), 0u);
    // With no memory there is no unused word to subtract: 0 - 1 in unsigned arithmetic would
    // report a huge free space.
    EXPECT_EQ(ring.Space(), 0u);
    std::uint16_t word = 0;
    EXPECT_EQ(ring.Read(&word, 1), 0);

    TWordFifoBuffer empty(0);
    EXPECT_EQ(empty.Put(1), 0);
    EXPECT_EQ(empty.Len(), 0u);
    EXPECT_EQ(empty.Free(), 0u);
}

TEST(ByteFifoBuffer, WrapsByteByByte) {
    TByteFifoBuffer ring(5);
    const std::uint8_t in[] = {1, 2, 3, 4, 5, 6};
    std::uint8_t out[8]{};
    EXPECT_EQ(ring.Free(), 4u);
    ASSERT_EQ(ring.Write(in, 3), 3);
    ASSERT_EQ(ring.Read(out, 2), 2);
    ASSERT_EQ(ring.Write(in + 3, 3), 3); // 2 bytes at the end, 1 at the start
    EXPECT_EQ(ring.WritePos(), 1u);
    EXPECT_EQ(ring.Len(), 4u);
    // The write position 1 is now just behind the read position 2. The ring holds 5 - 2 + 1 = 4
    // bytes and is full.
    EXPECT_EQ(ring.Free(), 0u);
    EXPECT_EQ(ring.Write(in, 1), 0);
    ASSERT_EQ(ring.Read(out, 4), 4);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(ring.ReadPos(), 1u);
    EXPECT_EQ(ring.Len(), 0u);
}

TEST(ByteFifoBuffer, ClearDropsTheContent) {
    TByteFifoBuffer ring(16);
    const std::uint8_t in[4] = {1, 2, 3, 4};
    ring.Write(in, 4);
    ring.Clear();
    EXPECT_EQ(ring.Len(), 0u);
    EXPECT_EQ(ring.Free(), 15u);
    EXPECT_EQ(ring.ReadPos(), 0u);
}

// One writer and one reader on two threads: every word arrives once, in order.
TEST(WordFifoBuffer, SingleWriterSingleReaderOnTwoThreads) {
    // More than 65536 words, so the 16-bit values start again from 0 three times; the check at the
    // end compares the low 16 bits.
    constexpr std::uint32_t kWords = 200000;
    TWordFifoBuffer ring(97); // small and odd, so both sides wrap often
    std::thread writer([&] {
        std::uint32_t next = 0;
        std::array<std::uint16_t, 7> block{};
        while (next < kWords) {
            // Blocks of seven go out at multiples of three and single words otherwise, which mixes
            // both ways of writing. The second condition keeps a block from running past kWords.
            if (next % 3 == 0 && kWords - next >= block.size()) {
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = static_cast<std::uint16_t>(next + static_cast<std::uint32_t>(i));
                // A refused block leaves next as it was, so the same words are tried again and
                // none is lost.
                if (ring.Write(block.data(), static_cast<std::uint32_t>(block.size())) != 0)
                    next += static_cast<std::uint32_t>(block.size());
            } else if (ring.Put(next) == 1) {
                ++next;
            }
            if (ring.Space() == 0) std::this_thread::yield();
        }
    });
    std::vector<std::uint16_t> received;
    received.reserve(kWords);
    std::array<std::uint16_t, 5> chunk{};
    while (received.size() < kWords) {
        const std::size_t left = kWords - received.size();
        // Only this thread takes words out, so the level seen here can only grow before the read,
        // and a read of five finds its words. A single read may meet an empty ring and then
        // yields.
        const std::uint32_t n = left >= chunk.size() && ring.Level() >= chunk.size() ? 5u : 1u;
        if (ring.Read(chunk.data(), n) == static_cast<std::int32_t>(n))
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        else
            std::this_thread::yield();
    }
    writer.join();
    bool inOrder = true;
    for (std::uint32_t i = 0; i < kWords && inOrder; ++i)
        inOrder = received[i] == static_cast<std::uint16_t>(i);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.Level(), 0u);
}

} // namespace

// Small lock-free ring buffers: a first-in first-out ring of bytes and the same ring seen as
// 16-bit words (little-endian, two bytes a word).
//
// Each ring has exactly one writer and one reader. The writer changes only the write index, the
// reader only the read index; each side copies its bytes before it publishes its index (release),
// and loads the other side's index with acquire, so the bytes are seen no later than the index.
// Clear and ReSize must not run while either side is active.
//
// Equal indices mean an empty ring, so a ring of n bytes holds at most n - 1 bytes. A write or
// read that does not fit is refused whole (result 0); there are no partial transfers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

class EFifoBuffer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EFifoBufferOverflow : public EFifoBuffer {
public:
    using EFifoBuffer::EFifoBuffer;
};

class TByteFifoBuffer {
public:
    // A ring of nSize bytes; when the memory cannot be had, a ring of size 0 that refuses
    // every transfer.
    explicit TByteFifoBuffer(std::uint32_t nSize);
    virtual ~TByteFifoBuffer();
    TByteFifoBuffer(const TByteFifoBuffer&) = delete;
    TByteFifoBuffer& operator=(const TByteFifoBuffer&) = delete;

    // Empties the ring.
    void Clear();
    // Gives the ring nSize bytes (new memory only when the size changes) and empties it.
    // When the memory cannot be had the ring is left with size 0. Always 0.
    std::int32_t ReSize(std::uint32_t nSize);

    // Bytes written (nNumOfBytes), or 0 when they do not all fit.
    std::int32_t Write(const void* pInBuffer, std::uint32_t nNumOfBytes);
    // Bytes read (nNumOfBytes), or 0 when fewer are held.
    std::int32_t Read(void* pOutBuffer, std::uint32_t nNumOfBytes);

    std::uint32_t Len() const { return GetLevel(); }
    std::uint32_t Free() const { return GetFree(); }
    std::uint32_t ReadPos() const { return m_nReadIndex.load(std::memory_order_acquire); }
    std::uint32_t WritePos() const { return m_nWriteIndex.load(std::memory_order_acquire); }
    std::uint32_t Size() const { return m_nSize; }

protected:
    // The common cores of the writes and reads: all n bytes or none. A null destination drops
    // the bytes.
    bool DoWrite(const std::uint8_t* source, std::uint32_t n);
    bool DoRead(std::uint8_t* destination, std::uint32_t n, bool drop = false);
    // The writer's view of the free bytes: the write index and the two pieces of free space
    // (from the write index on, then from 0). PublishWrite stores the write index that n bytes
    // written into them leave.
    struct TPieces {
        std::uint32_t write, first, second;
    };
    TPieces FreePieces() const {
        if (m_nSize == 0) return {0, 0, 0};
        // Only this side changes the write index; the read index may move on meanwhile, which
        // only makes more room.
        const std::uint32_t w = m_nWriteIndex.load(std::memory_order_relaxed);
        const std::uint32_t r = m_nReadIndex.load(std::memory_order_acquire);
        const std::uint32_t free = m_nSize - 1 - Held(r, w);
        const std::uint32_t firstRoom = w < r ? r - w : m_nSize - w;
        const std::uint32_t first = free < firstRoom ? free : firstRoom;
        return {w, first, free - first};
    }
    void PublishWrite(std::uint32_t w, std::uint32_t first, std::uint32_t n) {
        std::uint32_t next = n <= first ? w + n : n - first;
        if (next == m_nSize) next = 0;
        m_nWriteIndex.store(next, std::memory_order_release);
    }
    std::uint8_t* Bytes() const { return m_pBuffer.get(); }

private:
    std::uint32_t GetLevel() const;
    std::uint32_t GetFree() const;
    // Bytes held between read index r and write index w (the ring holds a buffer).
    std::uint32_t Held(std::uint32_t r, std::uint32_t w) const { return w >= r ? w - r : m_nSize - r + w; }
    void Allocate(std::uint32_t nSize);

    std::unique_ptr<std::uint8_t[]> m_pBuffer;
    std::uint32_t m_nSize = 0;
    std::atomic<std::uint32_t> m_nReadIndex{0};
    std::atomic<std::uint32_t> m_nWriteIndex{0};
};

class TWordFifoBuffer : public TByteFifoBuffer {
public:
    // A ring of nSize words (2 x nSize bytes); a size whose byte count does not fit in 32 bits
    // gives a ring of size 0.
    explicit TWordFifoBuffer(std::uint32_t nSize);

    // Appends the low 16 bits of wValue: 1, or 0 when the ring is full.
    std::int32_t Put(std::uint32_t wValue);
    // Words written (nNumOfWords), or 0 when they do not all fit.
    std::int32_t Write(const std::uint16_t* pInBuffer, std::uint32_t nNumOfWords);
    // Words read (nNumOfWords), or 0 when fewer are held.
    std::int32_t Read(std::uint16_t* pOutBuffer, std::uint32_t nNumOfWords);

    std::uint32_t Level() const { return GetLevel(); }
    std::uint32_t Space() const { return GetSpace(); }

    // The writer's way into the ring without a copy of its own: the free space as up to two spans
    // of whole words (from the write position on, then from the start), Space() words in all.
    // Only the writer may ask; the reader meanwhile can only make more room.
    struct TSpans {
        std::uint16_t* First = nullptr;
        std::uint32_t FirstWords = 0;
        std::uint16_t* Second = nullptr;
        std::uint32_t SecondWords = 0;
    };
    // Inline: the acquisition thread asks once a chunk for each scanned line's queue.
    TSpans FreeSpans() {
        const TPieces room = FreePieces();
        // Word rings are written in whole words only, so the write index is even; a ring written
        // byte-wise offers no spans.
        if (Size() == 0 || room.write % 2 != 0) return {};
        return {reinterpret_cast<std::uint16_t*>(Bytes() + room.write), room.first / 2,
                reinterpret_cast<std::uint16_t*>(Bytes()), room.second / 2};
    }
    // Publishes the first nNumOfWords words of the spans last given: true, or false when they
    // are more than were free (nothing changes then).
    bool Commit(std::uint32_t nNumOfWords) {
        if (nNumOfWords == 0) return true;
        // One look at the free space serves the check and the new write index.
        const TPieces room = FreePieces();
        if (std::uint64_t{nNumOfWords} * 2u > std::uint64_t{room.first} + room.second) return false;
        PublishWrite(room.write, room.first, 2 * nNumOfWords);
        return true;
    }
    // The same for spans FreeSpans gave since the last write: they hold at least nNumOfWords
    // words (false, and nothing changes, when not), and the reader can only have made more room
    // since, so the free space is not looked at again.
    bool Commit(const TSpans& room, std::uint32_t nNumOfWords) {
        if (nNumOfWords == 0) return true;
        if (nNumOfWords > room.FirstWords + room.SecondWords || room.First == nullptr) return false;
        // The second span starts at byte 0 only when the first reaches the ring's end (an even
        // count of bytes), so whole words of the first span give the write index's next place.
        PublishWrite(static_cast<std::uint32_t>(reinterpret_cast<std::uint8_t*>(room.First) - Bytes()),
                     2 * room.FirstWords, 2 * nNumOfWords);
        return true;
    }
    // The reader's drop: nNumOfWords words taken out without copying, or 0 when fewer are held.
    std::int32_t Skip(std::uint32_t nNumOfWords);

private:
    std::uint32_t GetLevel() const { return Len() / 2; }
    std::uint32_t GetSpace() const { return Free() / 2; }
};

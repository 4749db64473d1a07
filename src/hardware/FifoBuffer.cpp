/*
 * Moves bytes through the ring in all-or-nothing transfers, each split into at most two copies
 * where the ring's end is crossed. DoWrite and DoRead carry out the copying and move the indices;
 * the byte and word entry points only bound the count, convert words to bytes and turn the bool
 * into a count. A ring without memory has size 0, which both cores test before they touch the
 * buffer.
 */
#include "hardware/FifoBuffer.h"

#include <cstring>
#include <new>

TByteFifoBuffer::TByteFifoBuffer(std::uint32_t nSize) {
    Allocate(nSize);
}

TByteFifoBuffer::~TByteFifoBuffer() = default;

// The old memory is released before the new is requested, so the two never exist together and the
// old contents are lost even on failure. m_nSize is set only once memory is there. The indices are
// left alone, so ReSize has to call Clear afterwards.
void TByteFifoBuffer::Allocate(std::uint32_t nSize) {
    m_pBuffer.reset();
    m_nSize = 0;
    if (nSize == 0) return;
    m_pBuffer.reset(new (std::nothrow) std::uint8_t[nSize]);
    if (m_pBuffer) m_nSize = nSize;
}

void TByteFifoBuffer::Clear() {
    m_nReadIndex.store(0, std::memory_order_release);
    m_nWriteIndex.store(0, std::memory_order_release);
}

std::int32_t TByteFifoBuffer::ReSize(std::uint32_t nSize) {
    // After a failed allocation m_nSize is 0, so asking for the same size again makes a new
    // attempt.
    if (nSize != m_nSize) Allocate(nSize);
    Clear();
    return 0;
}

std::uint32_t TByteFifoBuffer::GetLevel() const {
    if (m_nSize == 0) return 0;
    const std::uint32_t r = m_nReadIndex.load(std::memory_order_acquire);
    const std::uint32_t w = m_nWriteIndex.load(std::memory_order_acquire);
    return Held(r, w);
}

// One byte stays unused to tell full from empty: with size 8, read index 6 and write index 2, 4
// bytes are held and 3 are free.
std::uint32_t TByteFifoBuffer::GetFree() const {
    if (m_nSize == 0) return 0;
    return m_nSize - 1 - GetLevel();
}

bool TByteFifoBuffer::DoWrite(const std::uint8_t* source, std::uint32_t n) {
    if (n == 0) return true;
    if (source == nullptr || m_nSize == 0) return false;
    const TPieces room = FreePieces();
    if (room.first + room.second < n) return false;
    // With size 8, write index 6 and read index 4 the pieces are 2 and 3 bytes; writing 4 puts 2
    // at offset 6 and 2 at offset 0, and the write index becomes 2.
    const std::uint32_t first = n <= room.first ? n : room.first;
    std::memcpy(Bytes() + room.write, source, first);
    if (first < n) std::memcpy(Bytes(), source + first, n - first);
    PublishWrite(room.write, room.first, n);
    return true;
}

bool TByteFifoBuffer::DoRead(std::uint8_t* destination, std::uint32_t n, bool drop) {
    if (n == 0) return true;
    if ((destination == nullptr && !drop) || m_nSize == 0) return false;
    // Relaxed is enough for the reader's own index; the acquire on the write index makes the
    // writer's bytes visible before they are copied.
    const std::uint32_t r = m_nReadIndex.load(std::memory_order_relaxed);
    const std::uint32_t w = m_nWriteIndex.load(std::memory_order_acquire);
    if (Held(r, w) < n) return false;

    const std::uint8_t* const buffer = m_pBuffer.get();
    const std::uint32_t firstHeld = r < w ? w - r : m_nSize - r;
    const std::uint32_t first = n <= firstHeld ? n : firstHeld;
    if (!drop) std::memcpy(destination, buffer + r, first);
    std::uint32_t next = r + first;
    if (first < n) {
        if (!drop) std::memcpy(destination + first, buffer, n - first);
        next = n - first;
    }
    // A read ending exactly at the ring's end wraps here, keeping the index within 0 to size - 1.
    if (next == m_nSize) next = 0;
    m_nReadIndex.store(next, std::memory_order_release);
    return true;
}

std::int32_t TByteFifoBuffer::Write(const void* pInBuffer, std::uint32_t nNumOfBytes) {
    if (nNumOfBytes > 0x7FFFFFFFu) return 0; // the result could not report it
    return DoWrite(static_cast<const std::uint8_t*>(pInBuffer), nNumOfBytes)
               ? static_cast<std::int32_t>(nNumOfBytes)
               : 0;
}

std::int32_t TByteFifoBuffer::Read(void* pOutBuffer, std::uint32_t nNumOfBytes) {
    if (nNumOfBytes > 0x7FFFFFFFu) return 0;
    return DoRead(static_cast<std::uint8_t*>(pOutBuffer), nNumOfBytes)
               ? static_cast<std::int32_t>(nNumOfBytes)
               : 0;
}

namespace {
// The product is formed in 64 bits so that it cannot wrap: 0x80000000 words would otherwise come
// out as 0 bytes by accident, and 0x80000001 as 2.
std::uint32_t WordBytes(std::uint32_t words) {
    const std::uint64_t bytes = std::uint64_t{words} * 2u;
    return bytes > 0xFFFFFFFFu ? 0u : static_cast<std::uint32_t>(bytes);
}
} // namespace

TWordFifoBuffer::TWordFifoBuffer(std::uint32_t nSize) : TByteFifoBuffer(WordBytes(nSize)) {}

std::int32_t TWordFifoBuffer::Put(std::uint32_t wValue) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(wValue & 0xFFu),
                                   static_cast<std::uint8_t>((wValue >> 8) & 0xFFu)};
    return DoWrite(bytes, 2) ? 1 : 0;
}

std::int32_t TWordFifoBuffer::Write(const std::uint16_t* pInBuffer, std::uint32_t nNumOfWords) {
    // The limit keeps the doubled count at or below 0x7FFFFFFE, so it cannot wrap to a small
    // transfer reported as a large one.
    if (nNumOfWords > 0x3FFFFFFFu) return 0;
    // The machine is little-endian on both builds: the words' bytes are stored as they lie.
    return DoWrite(reinterpret_cast<const std::uint8_t*>(pInBuffer), nNumOfWords * 2u)
               ? static_cast<std::int32_t>(nNumOfWords)
               : 0;
}

std::int32_t TWordFifoBuffer::Read(std::uint16_t* pOutBuffer, std::uint32_t nNumOfWords) {
    if (nNumOfWords > 0x3FFFFFFFu) return 0;
    return DoRead(reinterpret_cast<std::uint8_t*>(pOutBuffer), nNumOfWords * 2u)
               ? static_cast<std::int32_t>(nNumOfWords)
               : 0;
}

// The drop flag lets DoRead accept the null destination; the check of the held bytes and the index
// step stay those of a real read.
std::int32_t TWordFifoBuffer::Skip(std::uint32_t nNumOfWords) {
    if (nNumOfWords > 0x3FFFFFFFu) return 0;
    return DoRead(nullptr, nNumOfWords * 2u, true) ? static_cast<std::int32_t>(nNumOfWords) : 0;
}

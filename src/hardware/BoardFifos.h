// The locked word rings of a board (AD words, counter words) and the per-board ring set.
//
// A TFifo is a fixed buffer of 16-bit words in resident page memory with a read and a write
// position, a fill count and its own lock. The acquisition thread appends, host threads take
// out; each operation holds the ring's lock throughout and makes at most two block copies.
// FifoCreate and FifoDestroy run only while the board has no acquisition thread.
#pragma once

#include "device/BoardResult.h"
#include "device/BoardSlots.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

struct TFifo {
    std::uint16_t* Buffer = nullptr;  // Size words; null when no ring is held
    std::int32_t Size = 0;            // capacity in words
    std::int32_t ReadIndex = 0;       // next read, 0..Size
    std::int32_t WriteIndex = 0;      // next write, 0..Size
    std::int32_t Count = 0;           // words held, 0..Size
    bool Wrapped = false;             // the writer has passed the end and the reader has not yet
    bool Valid = false;               // a buffer is held
    std::unique_ptr<std::mutex> Lock; // guards every field; none when no ring is held

    TFifo() = default;
    ~TFifo();
    TFifo(const TFifo&) = delete;
    TFifo& operator=(const TFifo&) = delete;
};

// The largest ring: its byte count must stay a positive signed 32-bit number.
inline constexpr std::int32_t kFifoMaxWords = 0x3FFFFFFF;

// True when the buffer was obtained (Size 1..kFifoMaxWords). The ring is expected to hold none;
// a buffer it still holds is released first.
bool FifoCreate(TFifo* F, std::int32_t Size);
// True when a buffer was released; false when the ring held none. Every field is cleared.
bool FifoDestroy(TFifo* F);
// Free words; 0 for an absent ring or one without buffer.
std::int32_t FifoGetSpace(TFifo* F);
// Words held; 0 for an absent ring or one without buffer.
std::int32_t FifoGetLevel(TFifo* F);
// N when all N words were appended; -1 when F or Src is absent, no buffer is held, N < 1, or
// fewer than N words are free (nothing is written then).
std::int32_t FifoWrite(TFifo* F, const std::uint16_t* Src, std::int32_t N);
// N when N words were moved into Dst; 0 when N < 1 or fewer than N are held; -1 when F or Dst
// is absent or no buffer is held.
std::int32_t FifoRead(TFifo* F, std::int32_t N, std::uint16_t* Dst);
// As FifoRead, but the words stay in the ring.
std::int32_t FifoPeek(TFifo* F, std::int32_t N, std::uint16_t* Dst);
// As FifoRead without copying: N words are dropped.
std::int32_t FifoSkip(TFifo* F, std::int32_t N);

// The writer's way into a ring without a copy of its own: the free space, as up to two spans
// (from the write position on, then from the start of the buffer when the free space runs past
// its end), held under the ring's lock from construction to destruction. The writer fills the
// spans in order and commits the words it filled; Commit(N) leaves the ring as FifoWrite of N
// words would. Only the writer reserves, and only the reader moves the read position, so the
// spans are the writer's alone for as long as the lock is held.
class TFifoReservation {
public:
    // No spans for an absent ring or one without buffer.
    explicit TFifoReservation(TFifo* F);
    TFifoReservation(const TFifoReservation&) = delete;
    TFifoReservation& operator=(const TFifoReservation&) = delete;

    bool Held() const { return m_lock.owns_lock(); }
    std::uint16_t* First() const { return m_first; }
    std::int32_t FirstWords() const { return m_firstWords; }
    std::uint16_t* Second() const { return m_second; }
    std::int32_t SecondWords() const { return m_secondWords; }
    // All free words (FifoGetSpace).
    std::int32_t Words() const { return m_firstWords + m_secondWords; }
    // Appends the first N words of the spans: N, or -1 when N is below 1 or above Words() (then
    // nothing changes). Commits once; the spans are gone after it.
    std::int32_t Commit(std::int32_t N);

private:
    TFifo* m_fifo = nullptr;
    std::unique_lock<std::mutex> m_lock;
    std::uint16_t* m_first = nullptr;
    std::int32_t m_firstWords = 0;
    std::uint16_t* m_second = nullptr;
    std::int32_t m_secondWords = 0;
};

inline constexpr int kChannelFifos = 16;

struct TBoardFifos {
    TFifo ADFifo; // AD words of all listed channels, in list order, frame after frame
    TFifo DAFifo; // analog output words (output streaming is not used)
    TFifo CTFifo; // counter values, two words per listed counter and frame
    std::array<TFifo, kChannelFifos> ChannelFifo; // per-channel AD words (never split by channel)
};

extern std::array<TBoardFifos, kBoardSlots> BoardFifos;

// Selectors of GetBufferState.
inline constexpr std::int32_t kBufferADLevel = 0;
inline constexpr std::int32_t kBufferADSpace = static_cast<std::int32_t>(0xF0000000u);
inline constexpr std::int32_t kBufferDASpace = 1;
inline constexpr std::int32_t kBufferCTLevel = 20;
inline constexpr std::int32_t kBufferChannelLevel = 100;      // 100..115
inline constexpr std::int32_t kBufferDigitalQueue = 0x100000; // 0x100000..0x1000FF

// A fill or free level of board b's rings and digital queues, in the unit the selector names;
// ERR_NOT_OPEN when the board is not open or has no acquisition thread; ERR_ARGUMENT for an
// unknown selector.
BoardResult GetBufferState(std::int32_t b, std::int32_t Selector);
// The same levels for whoever takes out what the board's acquisition thread has put in: the rings
// and queues live from the preparation to the stop whatever becomes of the adapter meanwhile, so
// a board whose box has gone (its adapter closed) still gives them. ERR_NOT_OPEN for an index
// outside 0 to 15 or a board without acquisition thread; ERR_ARGUMENT for an unknown selector.
BoardResult GetAcquiredBufferState(std::int32_t b, std::int32_t Selector);

// --- read side: words taken in place ---

// The words of one in-place read, in ring order: a run from the read position and, when the
// words wrap past the buffer's end, a second run from its start (Second nil, SecondCount 0 else).
struct TFifoSpans {
    const std::uint16_t* First = nullptr;
    std::int32_t FirstCount = 0;
    const std::uint16_t* Second = nullptr;
    std::int32_t SecondCount = 0;
};

using TFifoConsumer = void (*)(void* Context, const TFifoSpans& Spans);

// As FifoRead, but instead of copying, hands the N words where they lie to Consume (once, under
// the ring's lock, so it must not touch this ring) and then drops them: N; 0 when N < 1 or fewer
// than N are held (Consume is not called); -1 when F or Consume is absent or no buffer is held.
std::int32_t FifoReadInPlace(TFifo* F, std::int32_t N, TFifoConsumer Consume, void* Context);

template <typename TConsume> std::int32_t FifoReadInPlace(TFifo* F, std::int32_t N, TConsume& Consume) {
    return FifoReadInPlace(
        F, N, [](void* context, const TFifoSpans& spans) { (*static_cast<TConsume*>(context))(spans); },
        &Consume);
}

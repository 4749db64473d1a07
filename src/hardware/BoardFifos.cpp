/*
 * Moves 16-bit words through ring buffers kept per board slot, and turns their fill into the
 * counts a host asks for. A ring works once FifoCreate has given it pages and a mutex; writing
 * goes through a TFifoReservation, which holds that mutex until it ends, and the reads take their
 * position arithmetic from CopyOut. Transfers are all or nothing. Equal indexes can mean full or
 * empty, so the level is kept in Count.
 */
#include "hardware/BoardFifos.h"

#include "device/ADAPTER_USB.h"
#include "hardware/Board.h"
#include "hardware/MODULE_DigitalIO.h"
#include "platform/PageMemory.h"

#include <algorithm>
#include <cstring>
#include <new>

std::array<TBoardFifos, kBoardSlots> BoardFifos{};

namespace {

std::size_t ByteCount(std::int32_t words) {
    return static_cast<std::size_t>(words) * sizeof(std::uint16_t);
}

void ClearFields(TFifo& f) {
    f.Buffer = nullptr;
    f.Size = 0;
    f.ReadIndex = 0;
    f.WriteIndex = 0;
    f.Count = 0;
    f.Wrapped = false;
    f.Valid = false;
}

bool Holds(const TFifo* F) {
    return F != nullptr && F->Buffer != nullptr && F->Lock != nullptr;
}

// Copies n words out of the ring from the read position, in at most two block moves, and gives
// the read position and wrap flag the read would leave.
void CopyOut(const TFifo& f, std::int32_t n, std::uint16_t* dst, std::int32_t& readIndex, bool& wrapped) {
    // With Wrapped set, the data runs from ReadIndex to the buffer's end and goes on at its start.
    // Size 10, ReadIndex 8, n 5: tail is 2, so two words come from the end and three from the
    // start, ReadIndex becomes 3 and the flag clears. The callers must have checked Count.
    const std::int32_t tail = f.Size - f.ReadIndex;
    if (f.Wrapped && tail < n) {
        if (dst != nullptr) {
            std::memcpy(dst, f.Buffer + f.ReadIndex, ByteCount(tail));
            std::memcpy(dst + tail, f.Buffer, ByteCount(n - tail));
        }
        readIndex = f.ReadIndex + n - f.Size;
        wrapped = false;
    } else {
        if (dst != nullptr) std::memcpy(dst, f.Buffer + f.ReadIndex, ByteCount(n));
        // A read ending exactly at the buffer's end leaves ReadIndex equal to Size; in a wrapped
        // ring the next read finds a tail of 0 and starts at the front.
        readIndex = f.ReadIndex + n;
        wrapped = f.Wrapped;
    }
}

enum class ReadMode { Move, Peek, Skip };

// Gives -1 without a ring or a needed destination, and 0 for a count below 1 or above the level.
std::int32_t ReadCommon(TFifo* F, std::int32_t N, std::uint16_t* Dst, ReadMode mode) {
    if (!Holds(F) || (mode != ReadMode::Skip && Dst == nullptr)) return -1;
    if (N < 1) return 0;
    std::lock_guard<std::mutex> guard(*F->Lock);
    if (F->Count < N) return 0;
    std::int32_t readIndex = 0;
    bool wrapped = false;
    CopyOut(*F, N, mode == ReadMode::Skip ? nullptr : Dst, readIndex, wrapped);
    if (mode != ReadMode::Peek) {
        F->ReadIndex = readIndex;
        F->Wrapped = wrapped;
        F->Count -= N;
    }
    return N;
}

} // namespace

TFifo::~TFifo() {
    FifoDestroy(this);
}

bool FifoCreate(TFifo* F, std::int32_t Size) {
    if (F == nullptr) return false;
    // A ring that still holds a buffer gives it back first, so its resident pages are not lost.
    // From here on every field is clear, and stays so when the new ring cannot be had.
    FifoDestroy(F);
    if (Size < 1 || Size > kFifoMaxWords) return false;
    void* memory = plat::PageAlloc(ByteCount(Size));
    if (memory == nullptr) return false;
    std::unique_ptr<std::mutex> lock(new (std::nothrow) std::mutex);
    if (!lock) {
        plat::PageFree(memory, ByteCount(Size));
        return false;
    }
    F->Lock = std::move(lock);
    std::lock_guard<std::mutex> guard(*F->Lock);
    F->Buffer = static_cast<std::uint16_t*>(memory);
    F->Size = Size;
    F->Valid = true;
    return true;
}

bool FifoDestroy(TFifo* F) {
    if (F == nullptr) return false;
    bool released = false;
    if (F->Buffer != nullptr) {
        if (F->Lock) {
            std::lock_guard<std::mutex> guard(*F->Lock);
            plat::PageFree(F->Buffer, ByteCount(F->Size));
        } else {
            plat::PageFree(F->Buffer, ByteCount(F->Size));
        }
        released = true;
    }
    // The guard's scope has ended by now, as a mutex must not be destroyed while locked. The
    // fields are cleared last because PageFree needs Size.
    F->Lock.reset();
    ClearFields(*F);
    return released;
}

std::int32_t FifoGetSpace(TFifo* F) {
    if (!Holds(F)) return 0;
    std::lock_guard<std::mutex> guard(*F->Lock);
    return F->Size - F->Count;
}

std::int32_t FifoGetLevel(TFifo* F) {
    if (!Holds(F)) return 0;
    std::lock_guard<std::mutex> guard(*F->Lock);
    return F->Count;
}

// A count below 1 gives -1 here, where the reads give 0. Room check, copy and commit share the
// reservation's lock, so no other writer can take the room in between.
std::int32_t FifoWrite(TFifo* F, const std::uint16_t* Src, std::int32_t N) {
    if (!Holds(F) || Src == nullptr || N < 1) return -1;
    TFifoReservation room(F);
    if (room.Words() < N) return -1;
    const std::int32_t first = std::min(N, room.FirstWords());
    std::memcpy(room.First(), Src, ByteCount(first));
    if (first < N) std::memcpy(room.Second(), Src + first, ByteCount(N - first));
    return room.Commit(N);
}

TFifoReservation::TFifoReservation(TFifo* F) {
    if (!Holds(F)) return;
    m_fifo = F;
    m_lock = std::unique_lock<std::mutex>(*F->Lock);
    m_first = F->Buffer + F->WriteIndex;
    // A wrapped ring has one free gap, from WriteIndex up to ReadIndex. Otherwise the free words
    // are the rest of the buffer and then those before ReadIndex: Size 10, ReadIndex 4, WriteIndex
    // 8 gives 2 and 4.
    if (F->Wrapped) {
        m_firstWords = F->ReadIndex - F->WriteIndex;
    } else {
        m_firstWords = F->Size - F->WriteIndex;
        m_second = F->Buffer;
        m_secondWords = F->ReadIndex;
    }
}

std::int32_t TFifoReservation::Commit(std::int32_t N) {
    if (!Held() || N < 1 || N > Words()) return -1;
    TFifo& f = *m_fifo;
    // In that example Commit(5) exceeds the 2 words at the end, so WriteIndex becomes 8 + 5 - 10 =
    // 3 and Wrapped is set. Filling the end exactly leaves WriteIndex at Size, and the next commit
    // wraps.
    if (f.Wrapped || N <= m_firstWords) {
        f.WriteIndex += N;
    } else {
        f.WriteIndex = f.WriteIndex + N - f.Size;
        f.Wrapped = true;
    }
    f.Count += N;
    m_first = m_second = nullptr;
    m_firstWords = m_secondWords = 0;
    return N;
}

std::int32_t FifoRead(TFifo* F, std::int32_t N, std::uint16_t* Dst) {
    return ReadCommon(F, N, Dst, ReadMode::Move);
}

std::int32_t FifoPeek(TFifo* F, std::int32_t N, std::uint16_t* Dst) {
    return ReadCommon(F, N, Dst, ReadMode::Peek);
}

std::int32_t FifoSkip(TFifo* F, std::int32_t N) {
    return ReadCommon(F, N, nullptr, ReadMode::Skip);
}

BoardResult GetBufferState(std::int32_t b, std::int32_t Selector) {
    if (!IsBoardOpen(b)) return ERR_NOT_OPEN;
    return GetAcquiredBufferState(b, Selector);
}

// Asks for an acquisition object but not for an open board. An empty channel list gives 0 rather
// than an error, which also keeps the divisions below from a zero divisor.
BoardResult GetAcquiredBufferState(std::int32_t b, std::int32_t Selector) {
    if (b < 0 || b >= kBoardSlots) return ERR_NOT_OPEN;
    TBoard& board = Boards[static_cast<std::size_t>(b)];
    if (!board.cMeasProcessor) return ERR_NOT_OPEN;
    TBoardFifos& fifos = BoardFifos[static_cast<std::size_t>(b)];

    if (Selector == kBufferADLevel || Selector == kBufferADSpace) {
        if (board.nADChannelListSize <= 0 || !Holds(&fifos.ADFifo)) return 0;
        const std::int32_t words =
            Selector == kBufferADLevel ? FifoGetLevel(&fifos.ADFifo) : FifoGetSpace(&fifos.ADFifo);
        // Whole frames, the rest dropped: 100 words with 8 channels give 12.
        return words / board.nADChannelListSize;
    }
    if (Selector == kBufferDASpace) {
        if (board.nDAChannelListSize <= 0 || !Holds(&fifos.DAFifo)) return 0;
        const std::int32_t frames = FifoGetSpace(&fifos.DAFifo) / board.nDAChannelListSize;
        return board.bIsAudioModul ? frames >> 1 : frames;
    }
    if (Selector == kBufferCTLevel) {
        if (board.nCTChannelListSize <= 0 || !Holds(&fifos.CTFifo)) return 0;
        // Two words per counter; the product is formed in 64 bits.
        const std::int64_t wordsPerFrame = 2 * static_cast<std::int64_t>(board.nCTChannelListSize);
        return static_cast<BoardResult>(FifoGetLevel(&fifos.CTFifo) / wordsPerFrame);
    }
    if (Selector >= kBufferChannelLevel && Selector < kBufferChannelLevel + kChannelFifos) {
        TFifo& ring = fifos.ChannelFifo[static_cast<std::size_t>(Selector - kBufferChannelLevel)];
        if (board.nADChannelListSize <= 0 || !Holds(&ring)) return 0;
        return FifoGetLevel(&ring);
    }
    if (Selector >= kBufferDigitalQueue && Selector <= kBufferDigitalQueue + 0xFF) {
        if (!board.cDigitalIOHandler) return ERR_ARGUMENT;
        return board.cDigitalIOHandler->GetChannelFifoState(Selector & 0xFF);
    }
    return ERR_ARGUMENT;
}

// --- read side: words taken in place ---

std::int32_t FifoReadInPlace(TFifo* F, std::int32_t N, TFifoConsumer Consume, void* Context) {
    if (!Holds(F) || Consume == nullptr) return -1;
    if (N < 1) return 0;
    std::lock_guard<std::mutex> guard(*F->Lock);
    if (F->Count < N) return 0;
    TFifoSpans spans;
    const std::int32_t tail = F->Size - F->ReadIndex;
    spans.First = F->Buffer + F->ReadIndex;
    if (F->Wrapped && tail < N) {
        spans.FirstCount = tail;
        spans.Second = F->Buffer;
        spans.SecondCount = N - tail;
    } else {
        spans.FirstCount = N;
    }
    // Consume runs with the ring's mutex held, so it must not call the functions that lock this
    // ring: std::mutex is not recursive. The positions move after it returns, so the spans stay
    // unwritten while it works.
    Consume(Context, spans);
    std::int32_t readIndex = 0;
    bool wrapped = false;
    CopyOut(*F, N, nullptr, readIndex, wrapped); // the positions the read leaves
    F->ReadIndex = readIndex;
    F->Wrapped = wrapped;
    F->Count -= N;
    return N;
}

// The frame parser of the acquisition thread: the queue of parts that make one frame of the data
// stream, the demultiplexer that brings the AD words of two-converter modules into list order,
// and the parse that hands every part of every frame to its ring, digital queue or latest-value
// slot.
//
// A frame is made of parts, back to back: TTL words, counter words, AD words (audio boards: AD,
// counter, TTL), every word 16-bit little-endian. The board level builds the queue once per
// preparation; the parse then walks chunks of whole frames. Pure code over bytes: no adapter, no
// thread; nothing here allocates after the set-up.
#pragma once

#include "hardware/FrameKernels.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr std::uint32_t kParserQueueEntries = 64;

// Where a part comes from.
inline constexpr std::uint8_t kPartAD = 1;
inline constexpr std::uint8_t kPartCounter = 2;
inline constexpr std::uint8_t kPartTTL = 3;
// Where a part goes.
inline constexpr std::uint8_t kToRing = 1;    // a TFifo
inline constexpr std::uint8_t kToDigital = 2; // a TDigitalIOHandler
inline constexpr std::uint8_t kToDiscard = 3;
inline constexpr std::uint8_t kToSlot = 4; // a latest-value slot (virtual single mode)

struct TParserQueueEntry {
    std::uint8_t bSourceKind = 0;
    std::uint8_t bDestinationKind = 0;
    void* pDestination = nullptr; // TFifo*, TDigitalIOHandler*, nullptr, or the slot's first byte
    std::uint32_t dwPartBytes = 0;
    std::uint32_t dwWordCount = 0;
};

struct TParserQueue {
    std::array<TParserQueueEntry, kParserQueueEntries> Entries{};
    std::uint32_t Size = 0;
    // Appends an entry: false (nothing changed) when the queue is full.
    bool Append(const TParserQueueEntry& entry);
    // Bytes of one frame: the sum of the parts.
    std::uint64_t FrameBytes() const;
};

// Offsets and sizes in bytes within one AD part.
struct TDataDemuxRule {
    std::uint32_t dwDestinationOffset = 0;
    std::uint32_t dwSourceOffset = 0;
    std::uint32_t dwSize = 0;
    bool operator==(const TDataDemuxRule&) const = default;
};

struct TDataDemuxer {
    std::vector<std::uint16_t> pbDataBuf; // scratch copy of one AD part (dwDataBufSize bytes)
    std::uint32_t dwDataBufSize = 0;
    std::vector<TDataDemuxRule> psDataRul;
    std::uint32_t dwDataRulSize = 0;
    std::uint32_t dwDataPreRotations = 0; // bytes each AD part is rotated left before the rules
    // The rotation and the rules as one permutation of a whole part: word k of the result is word
    // WordSource[k] of the part as it arrived.
    std::vector<std::uint16_t> WordSource;
    // The same permutation as byte-shuffle masks, for parts of up to 16 words.
    std::array<std::uint8_t, 64> ShuffleMasks{};
    // A rule or a rotation to apply.
    bool Active() const { return dwDataRulSize > 0 || dwDataPreRotations > 0; }
    // The permutation for the gathers.
    TWordGather Gather() const;
};

// What the demultiplexer set-up needs of a board.
struct TDemuxLayout {
    bool bPostDataDemuxing = false; // the module sends its two converters' words interleaved
    std::uint32_t nListA = 0;       // listed channels of converter A (channels 0..7)
    std::uint32_t nListB = 0;       // listed channels of converter B (channels 8..15)
    std::uint32_t nADWords = 0;     // AD words per frame
    std::uint32_t nCounters = 0;    // listed counters (two words each)
    std::uint32_t nTTLWords = 0;    // TTL part length in words
};

// Sets up the demultiplexer and gives the start-up bytes the box sends ahead of the first frame.
// A layout whose converter lists exceed 8 channels each is taken as 8.
void SetupDemuxer(TDataDemuxer& demuxer, const TDemuxLayout& layout, std::int32_t& skipData);

// Brings one AD part of p bytes into list order, in place: the rotation, then the rules. A part
// of another size than the demultiplexer's is left as it is.
void DemultiplexPart(TDataDemuxer& demuxer, std::uint8_t* part, std::uint32_t p);

// The queue, the demultiplexer and the position of the parse.
struct TParser {
    TParserQueue Queue;
    TDataDemuxer Demuxer;
    bool bVirtualSingleMode = false;
    std::uint32_t nEntry = 0; // entry of the part being parsed
    // Words of one ring part that a batch of frames may gather (set by Reserve); 0: every part
    // is written to its ring on its own, frame by frame.
    std::uint32_t nBatchWords = 0;
    // The ring parts' copy plans, kept from chunk to chunk.
    TCopyPlans CopyPlans;
    // Empties the queue and the demultiplexer.
    void Clear();
    // Lets the parse gather the parts of many frames, for chunks of up to chunkBytes bytes,
    // straight into each ring's free space: one reservation of each ring per batch.
    void Reserve(std::uint32_t chunkBytes);
};

// Parses the whole frames among `bytes` bytes of stream at `data` (a partial frame at the end is
// left alone): every part to its destination, AD parts demultiplexed where due (in place when
// a part is handed on by itself; gathered into the ring when parts of many frames go at once).
// Latest-value slots are written under updateLock. 0, or -1 when a ring refused a write.
std::int32_t ParseChunk(TParser& parser, std::uint16_t* data, std::uint32_t bytes, std::mutex& updateLock);

// True when the queue is the single AD part to a ring (the fast path applies).
bool FastPathApplies(const TParserQueue& queue);

// The data stream of a simulated box: the frame generator behind the data endpoint.
//
// When register 16 is written with 2 the box starts to measure; any other value written to
// register 16 (the stop writes 3, then 1), a removal of the box, or Stop() ends it. At the start the
// box takes its frame layout from what its registers hold:
//
//   identity   module ident (register 39, the first non-zero byte from the bottom), FPGA revision
//              (register 31, bytes 0 and 2 exchanged), sample size (register 30 bits 13..15: 2 means
//              16 bits), register protocol (firmware byte 1).
//   AD part    the command list: a write of register 8 sets the scan length and restarts the list,
//              each write of register 11 stores the next command (16 commands at most).
//              - Multiplexed converters: a converter pipeline of depth D (see SetADPipelineDepth): slot j
//                of the part carries the conversion of command (j - D) mod n; the channel of a command
//                is bits 0..2, plus 8 when bit 4 is set without bit 3. Simultaneous modules (idents 6,
//                7, 8, 12, 13, 14): depth 0, channel in bits 0..3.
//              - Two converters (idents 16 and 17): on ident 17 the commands come in pairs (converter A,
//                converter B), on ident 16 all are converter A's. A command converts only when it carries
//                its converter's bit (bit 16 for A, bit 17 for B); channel = bits 12..14, plus 8 for B.
//                The box starts with StartupSkipBytes() filler bytes (kFillerByte), and each frame's AD
//                part is A0 B0 A1 B1 ... (only the entries present) rotated right by PreRotationBytes()
//                bytes, as its two converters deliver them.
//              - Audio module (ident 15): register 96 bit 0 enables converter 0, bit 1 converter 1; each
//                enabled converter adds four words, numbered 4 x converter + 0..3 as "channels".
//   TTL part   register 41. Newer boards (protocol 2 and revision $081004 or later): bits 1..3 sample groups
//              0..2, one word each in ascending group order. Older boards: nibble g holds the code 2k + 1
//              of a sampled group g (k = 0..2), words in ascending code order (the order of the groups'
//              first appearance in the scan list); any other nibble value samples nothing.
//   counters   two words per counter (32-bit value, low word first). Counter module (ident 9): register 96
//              bits 2 and up, one per listed counter (counter ident with 3 in bits 12..15, register 127:
//              bits 0..11). Integrated counters: newer boards with 16-bit samples: register 41 bits 4 and
//              5; other boards: register 42, with 16-bit samples one byte per counter holding two odd
//              slot codes (low, high = low + 2), else one nibble per counter (0, 1) holding an odd code.
//   order      TTL, counter, AD; on the audio module AD, counter, TTL.
//
// Contents (frame index f counts from 0 at each start and keeps counting over frames the box lost):
//   AD word       ExpectedADWord(channel, f)        = (channel & 15) << 12 | (f & $FFF)
//   counter value ExpectedCounterValue(position, f) = ((position + 1) << 24) + f, modulo 2^32, for the
//                 position of the counter in the counter part
//   TTL word      ExpectedTTLWord(group, f)         = (group & 3) << 14 | (f & $3FFF)
//   filler byte   kFillerByte
//
// Pacing: RealTime produces frames as time passes at the rate register 24 sets (base clock 10 MHz, or 80
// MHz when register 30 has bit 8 or 9 set; frame period (divisor + 3) base clocks; the audio module
// 49152000 / ((divisor + 2) x 256, 128 or 64 by the speed field of register 59)); no frames while register
// 0 selects the external clock (bit 1), and none before Trigger() while it selects the external start
// (bit 3). Frames due are made when the host queries the level or reads. Manual produces frames only by
// DeliverFrames. Fast adds up to framesPerPoll frames at each level query, never more than the kernel
// buffer takes.
//
// The kernel buffer: the size of the data FIFO init ($2220C8); no buffer before it. A frame that does not
// fit whole is lost and counted as an overrun; the host sees the gap in the frame index.
//
// The public methods take the box's lock; the ...Locked ones are the box's hooks, called with it held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class SimBox;

// One frame as the box sends it.
struct StreamLayout {
    bool audioOrder = false;         // parts in the order AD, counter, TTL
    std::vector<unsigned> ttlGroups; // TTL part: the group of each word, in frame order
    unsigned counters = 0;           // counter part: two words per counter
    // AD part as the host has it in list order: the channel of each word.
    std::vector<unsigned> adChannels;
    bool twoConverters = false; // the AD words leave the box interleaved by converter
    unsigned converterA = 0;    // with twoConverters: adChannels[0, converterA) are converter A's

    std::uint32_t TTLWords() const { return static_cast<std::uint32_t>(ttlGroups.size()); }
    std::uint32_t ADWords() const { return static_cast<std::uint32_t>(adChannels.size()); }
    std::uint32_t FrameWords() const { return TTLWords() + 2 * counters + ADWords(); }
    std::uint32_t FrameBytes() const { return 2 * FrameWords(); }
    // Two converters: the filler bytes before the first frame and the right rotation of each AD part;
    // 0 otherwise.
    std::uint32_t StartupSkipBytes() const;
    std::uint32_t PreRotationBytes() const;

    friend bool operator==(const StreamLayout&, const StreamLayout&) = default;
};

class SimStream {
public:
    enum class Pacing { RealTime, Manual, Fast };
    // Faults of the status words.
    // kOverCount: a read count one byte more than the bytes the read brought.
    enum : std::uint32_t { kClearValid = 1, kSetError = 2, kOverCount = 4 };
    static constexpr std::uint8_t kFillerByte = 0xA5;

    struct DataTraffic {
        std::uint64_t levelQueries = 0, levelFailures = 0; // data-level requests, and those refused
        std::uint64_t reads = 0, readFailures = 0;         // reads of the device file, and those refused
        std::uint64_t bytesRead = 0;
    };

    explicit SimStream(SimBox& box);
    SimStream(const SimStream&) = delete;
    SimStream& operator=(const SimStream&) = delete;

    // The recognisable contents.
    static std::uint16_t ExpectedADWord(unsigned channel, std::uint64_t frame);
    static std::uint32_t ExpectedCounterValue(unsigned position, std::uint64_t frame);
    static std::uint16_t ExpectedTTLWord(unsigned group, std::uint64_t frame);
    // Frame `frame` as the host must have it: the parts in frame order, the AD part in list order
    // (two-converter boxes: converter A's entries, then B's).
    static std::vector<std::uint16_t> ExpectedFrame(const StreamLayout& layout, std::uint64_t frame);
    // The bytes the box sends for `count` frames from `first` (without the start-up filler).
    static std::vector<std::uint8_t> WireFrames(const StreamLayout& layout, std::uint64_t first,
                                                std::uint64_t count);

    // Configuration.
    void SetPacing(Pacing pacing, std::uint32_t framesPerPoll = 64);
    // Depth of a multiplexed converter's pipeline; -1 (the default) takes it from the identity: 0 on
    // simultaneous, audio, two-converter and counter modules; else 1 from FPGA revision $170509 on, 2
    // before, one less on the 8-channel front ends (idents 1 and 3).
    void SetADPipelineDepth(int depth);
    // A layout to use at the next starts instead of the registers' (tests that set no registers).
    void SetLayout(const StreamLayout& layout);
    void ClearLayout();
    // The layout of the running stream, or the one a start would take now.
    StreamLayout Layout() const;

    // Control, as the box's registers give it.
    void Start();   // as register 16 := 2
    void Stop();    // as register 16 := 3
    void Trigger(); // the external start
    bool Running() const;
    // Manual delivery: `count` frames now (while running and started); the result is the frames that
    // went into the kernel buffer, the rest are lost.
    std::uint64_t DeliverFrames(std::uint64_t count);

    // Counts since the last start.
    std::uint64_t FramesMade() const;    // index of the next frame
    std::uint64_t FramesQueued() const;  // frames put into the kernel buffer
    std::uint64_t OverrunFrames() const; // frames lost because the kernel buffer was full (or absent)

    // Faults of the stream (requests failing with an error: SimBox::FailControlCode with the data-level
    // code $2220E8, or code 0 for reads).
    void FaultLevelWords(int count, std::uint32_t faults); // next `count` level words
    void FaultReadCounts(int count, std::uint32_t faults); // next `count` read counts
    void ShortReads(int count, std::uint32_t maxBytes);    // next `count` reads return at most maxBytes

    // Data traffic: while counted, data-level requests and reads are counted instead of logged.
    void SetCountDataTraffic(bool count);
    DataTraffic DataTrafficCounts() const;

    // --- the box's hooks (box lock held) ---
    void RegisterWrittenLocked(unsigned reg, std::uint32_t value);
    void RemovedLocked();
    void PollLocked(bool levelQuery); // makes the frames due
    std::uint32_t LevelWordLocked(std::size_t waiting);
    std::uint32_t ReadLimitLocked(std::uint32_t bytes); // the bytes a read may take
    std::uint32_t ReadCountLocked(std::uint32_t bytes); // the count word of a read
    bool CountsDataTrafficLocked() const { return m_countTraffic; }
    void CountLevelLocked(bool ok);
    void CountReadLocked(bool ok, std::uint32_t bytes);

private:
    struct Slot {
        std::uint8_t kind;  // 0 AD, 1 TTL, 2 counter low word, 3 counter high word
        std::uint16_t base; // AD and TTL: the tag bits
        std::uint32_t position;
    };

    StreamLayout DeriveLayoutLocked() const;
    int PipelineDepthLocked() const;
    double FrameRateLocked() const;
    void StartLocked();
    void StopLocked();
    std::uint64_t ProduceLocked(std::uint64_t count);
    std::size_t RoomLocked() const;
    void CompactLocked();
    static std::vector<Slot> Plan(const StreamLayout& layout);
    static void WriteFrames(const std::vector<Slot>& plan, std::uint64_t first, std::uint64_t count,
                            std::uint8_t* out);

    SimBox& m_box;
    Pacing m_pacing = Pacing::RealTime;
    std::uint32_t m_framesPerPoll = 64;
    int m_pipelineDepth = -1;
    bool m_hasLayout = false;
    StreamLayout m_override;

    std::vector<std::uint32_t> m_commands = std::vector<std::uint32_t>(16, 0); // AD command memory
    std::uint32_t m_scanLength = 0;
    std::size_t m_commandIndex = 0;

    bool m_running = false;
    bool m_waitTrigger = false;
    bool m_extClock = false;
    StreamLayout m_layout;
    std::vector<Slot> m_plan; // one frame in the order the box sends it
    double m_rate = 0;
    std::chrono::steady_clock::time_point m_t0{};
    std::uint64_t m_next = 0, m_queued = 0, m_lost = 0;
    std::uint32_t m_fillerPending = 0; // start-up bytes still to send before the first frame

    int m_levelFaults = 0, m_readFaults = 0, m_shortReads = 0;
    std::uint32_t m_levelFaultBits = 0, m_readFaultBits = 0, m_shortBytes = 0;
    bool m_countTraffic = false;
    DataTraffic m_traffic;
};

} // namespace sim

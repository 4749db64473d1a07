// The frame generator of a simulated box (the model is described in SimStream.h).
#include "platform/sim/SimStream.h"

#include "platform/sim/SimKernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <utility>

namespace sim {

namespace {

// Builds the bytes a measuring box puts in its data FIFO. The registers, or an override, give a
// StreamLayout; Plan turns it into one slot per 16-bit word, and WriteFrames fills the slots with
// values computed from channel and frame index, so a test can work out a frame without recording
// it. StartLocked freezes layout, plan and rate for the run; PollLocked and DeliverFrames then
// feed ProduceLocked, which queues what fits and counts the rest as lost. State is guarded by the
// box's mutex, which is not recursive: methods ending in Locked expect it held.
constexpr unsigned kRegControl = 0;
constexpr unsigned kRegScanLength = 8;
constexpr unsigned kRegCommand = 11;
constexpr unsigned kRegRun = 16;
constexpr unsigned kRegDivisor = 24;
constexpr unsigned kRegProperties = 30;
constexpr unsigned kRegRevision = 31;
constexpr unsigned kRegIdent = 39;
constexpr unsigned kRegTTLScan = 41;
constexpr unsigned kRegCounterSlots = 42;
constexpr unsigned kRegConverter0Mode = 59;
constexpr unsigned kRegModuleMap = 96;
constexpr unsigned kRegCounterIdent = 127;

constexpr std::size_t kCommandMemory = 16;
constexpr std::uint32_t kNewTTLRevision = 0x081004;
constexpr std::uint32_t kShortPipelineRevision = 0x170509;
constexpr std::size_t kCompactAfter = std::size_t{1} << 20;

// Gives the lowest byte that is not zero: 0x00001100 gives 0x11, module 17. An all-zero register
// gives 0.
unsigned ModuleIdent(std::uint32_t reg39) {
    for (int i = 0; i < 3 && (reg39 & 0xFFu) == 0; ++i)
        reg39 >>= 8;
    return reg39 & 0xFFu;
}

// Swaps the first and third bytes and drops the top one, so that revisions compare as plain
// numbers: a register of 0x00041008 becomes 0x081004.
std::uint32_t Revision(std::uint32_t reg31) {
    return (reg31 & 0x00FF00u) | (reg31 & 0xFFu) << 16 | (reg31 >> 16 & 0xFFu);
}

bool Simultaneous(unsigned ident) {
    return ident == 6 || ident == 7 || ident == 8 || ident == 12 || ident == 13 || ident == 14;
}

bool OddCode(unsigned code) {
    return (code & 1u) != 0 && code != 0xFu;
}

} // namespace

// --- layout ---

namespace {

struct TwoConverterSetup {
    std::uint32_t skip = 0;
    std::uint32_t rotation = 0;
};

// The start-up of the two converters: how many bytes the box sends before the first frame, and by how many
// bytes each AD part comes out rotated to the right, from the converters' fill levels.
TwoConverterSetup TwoConverterStart(const StreamLayout& layout) {
    TwoConverterSetup s;
    if (!layout.twoConverters) return s;
    // An override may name more A words than there are channels; the clamp keeps the subtraction
    // for b from wrapping.
    const std::uint64_t a = std::min<std::uint64_t>(layout.converterA, layout.ADWords());
    const std::uint64_t b = layout.ADWords() - a;
    const std::uint64_t n = a + b;
    const std::uint64_t m = std::max(a, b);
    if (m == 0) return s;
    // Bytes of one frame that are not AD data: two words per counter plus the TTL words.
    const std::uint64_t x = 2 * (2 * std::uint64_t{layout.counters} + layout.TTLWords());
    std::uint64_t skip = 0;
    std::uint64_t rotation = 0;
    // Short lists go round 4 / m whole times, and a remainder leaves the AD part rotated. With a =
    // 3, b = 0 and one TTL word, x is 2, q and r are 1: skip is 2 + 2 + 2 * (3 - 1) = 8 and
    // rotation is 2 bytes.
    if (m <= 4) {
        const std::uint64_t q = 4 / m;
        const std::uint64_t r = 4 % m;
        skip = q * x;
        if (r > 0) {
            skip += x + 2 * (n - r);
            rotation = 2 * r;
        }
    } else {
        // c counts AD words, starting with one for each converter in use. With a = 7 and b = 2 it
        // starts at 2, the loop runs 7 % 5 = 2 times and adds 2, then 1, giving 5; skip is x + 10
        // and rotation 2 * (9 - 5) = 8.
        std::uint64_t c = (a > 0 ? 1u : 0u) + (b > 0 ? 1u : 0u);
        if (a > 5 || b > 5) {
            const std::uint64_t larger = a > b ? a : b;
            const std::uint64_t other = a > b ? b : a;
            for (std::uint64_t j = 1; j <= larger % 5; ++j)
                c += j < other ? 2 : 1;
        }
        skip = x + 2 * c;
        rotation = n > c ? 2 * (n - c) : 0;
    }
    s.skip = static_cast<std::uint32_t>(std::min<std::uint64_t>(skip, UINT32_MAX));
    s.rotation = static_cast<std::uint32_t>(rotation);
    return s;
}

} // namespace

std::uint32_t StreamLayout::StartupSkipBytes() const {
    return TwoConverterStart(*this).skip;
}

std::uint32_t StreamLayout::PreRotationBytes() const {
    return TwoConverterStart(*this).rotation;
}

// --- contents ---

std::uint16_t SimStream::ExpectedADWord(unsigned channel, std::uint64_t frame) {
    // Channel in the top four bits, frame index below, wrapping every 4096 frames: channel 5,
    // frame 0x1234 gives 0x5234.
    return static_cast<std::uint16_t>((channel & 15u) << 12 | (frame & 0xFFFu));
}

std::uint32_t SimStream::ExpectedCounterValue(unsigned position, std::uint64_t frame) {
    // Position 1 at frame 5 gives 0x02000005. Adding one keeps the first counter's high word from
    // being zero at the start; from frame 2^24 on the index carries into the top byte.
    return static_cast<std::uint32_t>((std::uint64_t{position} + 1) << 24) +
           static_cast<std::uint32_t>(frame);
}

std::uint16_t SimStream::ExpectedTTLWord(unsigned group, std::uint64_t frame) {
    // Group in the top two bits, frame index modulo 16384 below: group 2, frame 0x4001 gives
    // 0x8001.
    return static_cast<std::uint16_t>((group & 3u) << 14 | (frame & 0x3FFFu));
}

// Slot kinds are 0 for AD, 1 for TTL, 2 and 3 for a counter's low and high word. WriteFrames
// switches on the same numbers, so change both together.
std::vector<SimStream::Slot> SimStream::Plan(const StreamLayout& layout) {
    std::vector<Slot> ttl, counters, ad;
    for (unsigned g : layout.ttlGroups)
        ttl.push_back({1, static_cast<std::uint16_t>((g & 3u) << 14), 0});
    for (unsigned p = 0; p < layout.counters; ++p) {
        counters.push_back({2, 0, p});
        counters.push_back({3, 0, p});
    }
    auto adSlot = [](unsigned channel) {
        return Slot{0, static_cast<std::uint16_t>((channel & 15u) << 12), 0};
    };
    // adChannels lists all of converter A's channels, then B's. On the wire they alternate, A0 B0
    // A1 B1, and the longer list's surplus follows at the end.
    if (layout.twoConverters) {
        const std::size_t a = std::min<std::size_t>(layout.converterA, layout.adChannels.size());
        const std::size_t b = layout.adChannels.size() - a;
        std::vector<Slot> interleaved;
        for (std::size_t i = 0; i < std::max(a, b); ++i) {
            if (i < a) interleaved.push_back(adSlot(layout.adChannels[i]));
            if (i < b) interleaved.push_back(adSlot(layout.adChannels[a + i]));
        }
        const std::size_t n = interleaved.size();
        // The rotation is in bytes, two per slot. Three words with a rotation of 2 leave as third,
        // first, second.
        const std::size_t shift = n ? (layout.PreRotationBytes() / 2) % n : 0;
        ad.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            ad[(i + shift) % n] = interleaved[i];
    } else {
        for (unsigned c : layout.adChannels)
            ad.push_back(adSlot(c));
    }
    std::vector<Slot> plan;
    auto append = [&plan](const std::vector<Slot>& part) {
        plan.insert(plan.end(), part.begin(), part.end());
    };
    if (layout.audioOrder) {
        append(ad);
        append(counters);
        append(ttl);
    } else {
        append(ttl);
        append(counters);
        append(ad);
    }
    return plan;
}

// `out` must have room for two bytes per slot and frame; the pointer runs on from frame to frame
// without a gap. Words go out low byte first, whatever the host's byte order.
void SimStream::WriteFrames(const std::vector<Slot>& plan, std::uint64_t first, std::uint64_t count,
                            std::uint8_t* out) {
    for (std::uint64_t f = first; f < first + count; ++f) {
        const auto f12 = static_cast<std::uint16_t>(f & 0xFFFu);
        const auto f14 = static_cast<std::uint16_t>(f & 0x3FFFu);
        for (const Slot& s : plan) {
            std::uint16_t w = 0;
            switch (s.kind) {
            case 0:
                w = s.base | f12;
                break;
            case 1:
                w = s.base | f14;
                break;
            case 2:
                w = static_cast<std::uint16_t>(ExpectedCounterValue(s.position, f));
                break;
            default:
                w = static_cast<std::uint16_t>(ExpectedCounterValue(s.position, f) >> 16);
                break;
            }
            out[0] = static_cast<std::uint8_t>(w);
            out[1] = static_cast<std::uint8_t>(w >> 8);
            out += 2;
        }
    }
}

std::vector<std::uint16_t> SimStream::ExpectedFrame(const StreamLayout& layout, std::uint64_t frame) {
    StreamLayout host = layout;
    // Without the flag Plan neither interleaves nor rotates, so this gives the words in adChannels
    // order, while WireFrames gives them as sent.
    host.twoConverters = false;
    const auto plan = Plan(host);
    std::vector<std::uint8_t> bytes(2 * plan.size());
    WriteFrames(plan, frame, 1, bytes.data());
    std::vector<std::uint16_t> words(plan.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return words;
}

// Frames only: the start-up bytes that ProduceLocked sends ahead of the first frame are not
// included.
std::vector<std::uint8_t> SimStream::WireFrames(const StreamLayout& layout, std::uint64_t first,
                                                std::uint64_t count) {
    const auto plan = Plan(layout);
    std::vector<std::uint8_t> bytes(2 * plan.size() * count);
    WriteFrames(plan, first, count, bytes.data());
    return bytes;
}

// --- the box's registers ---

SimStream::SimStream(SimBox& box) : m_box(box) {}

StreamLayout SimStream::DeriveLayoutLocked() const {
    const auto& regs = m_box.m_registers;
    const unsigned ident = ModuleIdent(regs[kRegIdent]);
    const std::uint32_t revision = Revision(regs[kRegRevision]);
    const auto& firmware = m_box.m_config.firmware;
    const bool protocol2 = firmware[1] == 8 || firmware[1] == 9;
    const bool newer = protocol2 && revision >= kNewTTLRevision;
    // Bits 13 to 15 of the properties register equal to 2 select the 16-bit form of the counter
    // fields below.
    const bool sample16 = (regs[kRegProperties] >> 13 & 7u) == 2;

    StreamLayout layout;
    layout.audioOrder = ident == 15;

    // TTL part.
    const std::uint32_t ttl = regs[kRegTTLScan];
    // Newer boxes use one bit per group, bits 1 to 3, and send the groups in ascending order.
    if (newer) {
        for (unsigned g = 0; g < 3; ++g)
            if ((ttl & (2u << g)) != 0) layout.ttlGroups.push_back(g);
    } else {
        // Older boxes use four bits per group, and the code sets the order of sending. A register
        // of 0x013 gives group 0 code 3 and group 1 code 1, so group 1 comes first.
        std::vector<std::pair<unsigned, unsigned>> coded; // (code, group)
        for (unsigned g = 0; g < 3; ++g) {
            const unsigned code = ttl >> (4 * g) & 0xFu;
            if (code == 1 || code == 3 || code == 5) coded.emplace_back(code, g);
        }
        std::sort(coded.begin(), coded.end());
        for (const auto& [code, g] : coded)
            layout.ttlGroups.push_back(g);
    }

    // Counter part.
    if (ident == 9) {
        // Each set map bit is one counter. Which bits count depends on the counter module's ident:
        // the low twelve, or everything from bit 2 up.
        const std::uint32_t map = regs[kRegModuleMap];
        layout.counters =
            static_cast<unsigned>((regs[kRegCounterIdent] >> 12 & 0xFu) == 3 ? std::popcount(map & 0xFFFu)
                                                                             : std::popcount(map >> 2));
    } else if (newer && sample16) {
        layout.counters = static_cast<unsigned>(std::popcount(regs[kRegTTLScan] & 0x30u));
    } else {
        const std::uint32_t slots = regs[kRegCounterSlots];
        for (unsigned c = 0; c < 2; ++c) {
            if (sample16) {
                // Two linked nibbles make one counter: 0x53 counts, as 3 is odd and 5 is 3 + 2,
                // while 0x43 does not.
                const unsigned byte = slots >> (8 * c) & 0xFFu;
                const unsigned low = byte & 0xFu;
                if (OddCode(low) && (byte >> 4) == low + 2) ++layout.counters;
            } else if (OddCode(slots >> (4 * c) & 0xFu)) {
                ++layout.counters;
            }
        }
    }

    // AD part.
    const std::size_t n = std::min<std::size_t>(m_scanLength, kCommandMemory);
    if (n == 0) return layout;
    if (ident == 15) {
        // Each enabled converter contributes four words, channels 0 to 3 or 4 to 7.
        const std::uint32_t enabled = regs[kRegModuleMap] & 3u;
        for (unsigned c = 0; c < 2; ++c)
            if ((enabled & (1u << c)) != 0)
                for (unsigned w = 0; w < 4; ++w)
                    layout.adChannels.push_back(4 * c + w);
    } else if (ident == 16 || ident == 17) {
        layout.twoConverters = true;
        std::vector<unsigned> a, b;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t cmd = m_commands[i];
            // On module 17 odd entries belong to converter B and even ones to A; module 16 has A
            // alone. An entry counts only with its converter's bit set, 16 for A or 17 for B, and
            // B's channels are numbered from 8.
            const bool slotB = ident == 17 && i % 2 == 1;
            if (!slotB && (cmd & 0x10000u) != 0) a.push_back(cmd >> 12 & 7u);
            if (slotB && (cmd & 0x20000u) != 0) b.push_back(8 + (cmd >> 12 & 7u));
        }
        layout.converterA = static_cast<unsigned>(a.size());
        layout.adChannels = a;
        layout.adChannels.insert(layout.adChannels.end(), b.begin(), b.end());
    } else {
        const bool simultaneous = Simultaneous(ident);
        // Reducing the depth modulo n keeps j + n - depth from wrapping in the next loop.
        const std::size_t depth = static_cast<std::size_t>(PipelineDepthLocked()) % n;
        for (std::size_t j = 0; j < n; ++j) {
            // Results lag their commands by `depth` entries: with n = 4 and depth 1 the slots
            // carry the results of commands 3, 0, 1, 2.
            const std::uint32_t cmd = m_commands[(j + n - depth) % n];
            // Multiplexed modules keep the upper eight channels behind bits 3 and 4: 0x13 gives 3
            // + 8 = 11.
            const unsigned channel =
                simultaneous ? cmd & 0xFu : (cmd & 7u) + ((cmd & 0x18u) == 0x10u ? 8u : 0u);
            layout.adChannels.push_back(channel);
        }
    }
    return layout;
}

int SimStream::PipelineDepthLocked() const {
    // A depth set by the test wins over the module's own; zero is a valid setting, so negative
    // stands for none.
    if (m_pipelineDepth >= 0) return m_pipelineDepth;
    const unsigned ident = ModuleIdent(m_box.m_registers[kRegIdent]);
    if (Simultaneous(ident) || ident == 9 || ident == 15 || ident == 16 || ident == 17) return 0;
    int depth = Revision(m_box.m_registers[kRegRevision]) >= kShortPipelineRevision ? 1 : 2;
    if (ident == 1 || ident == 3) --depth;
    return depth;
}

double SimStream::FrameRateLocked() const {
    const auto& regs = m_box.m_registers;
    const double divisor = regs[kRegDivisor];
    if (ModuleIdent(regs[kRegIdent]) == 15) {
        // Speed values 2 and 3 share an oversampling of 64. With divisor 0 and speed 0 the rate is
        // 49152000 / (2 * 256) = 96000 frames per second.
        const unsigned speed = regs[kRegConverter0Mode] >> 12 & 3u;
        const double oversampling = speed == 0 ? 256 : speed == 1 ? 128 : 64;
        return 49152000.0 / ((divisor + 2) * oversampling);
    }
    // Either of bits 8 and 9 selects the faster clock. At 10 MHz a divisor of 97 gives 10e6 / 100
    // = 100000 frames per second.
    const double base = (regs[kRegProperties] & 0x300u) != 0 ? 80e6 : 10e6;
    return base / (divisor + 3);
}

void SimStream::RegisterWrittenLocked(unsigned reg, std::uint32_t value) {
    switch (reg) {
    case kRegScanLength:
        m_scanLength = value;
        // Command writes fill the memory from the start again after each write of the scan length;
        // entries not rewritten keep their old commands.
        m_commandIndex = 0;
        break;
    case kRegCommand:
        if (m_commandIndex < kCommandMemory) m_commands[m_commandIndex++] = value;
        break;
    case kRegRun:
        if (value == 2) {
            StartLocked();
        } else if (m_running) {
            // Frames due up to now must be made before the run ends, as PollLocked does nothing
            // once stopped.
            PollLocked(false);
            StopLocked();
        }
        break;
    default:
        break;
    }
}

void SimStream::RemovedLocked() {
    StopLocked();
}

// --- running ---

void SimStream::StartLocked() {
    if (m_running) return;
    // Layout, plan and rate are copies, so register writes or a new override during the run take
    // effect only at the next start.
    m_layout = m_hasLayout ? m_override : DeriveLayoutLocked();
    m_plan = Plan(m_layout);
    m_rate = FrameRateLocked();
    const std::uint32_t control = m_box.m_registers[kRegControl];
    m_extClock = (control & 2u) != 0;
    m_waitTrigger = (control & 8u) != 0;
    m_next = m_queued = m_lost = 0;
    m_fillerPending = m_layout.StartupSkipBytes();
    m_t0 = std::chrono::steady_clock::now();
    m_running = true;
}

void SimStream::StopLocked() {
    // Queued bytes and the frame counts stay, so the host can still drain the FIFO after the stop.
    m_running = false;
}

std::size_t SimStream::RoomLocked() const {
    const auto& fifo = m_box.m_dataFifo;
    // Until the driver initialises the FIFO there is no room, and frames made then are lost.
    const std::size_t capacity = fifo.initialised ? fifo.size : 0;
    const std::size_t level = m_box.m_data.size() - m_box.m_dataHead;
    return capacity > level ? capacity - level : 0;
}

void SimStream::CompactLocked() {
    auto& data = m_box.m_data;
    auto& head = m_box.m_dataHead;
    if (head == 0) return;
    if (head == data.size()) {
        data.clear();
        head = 0;
    } else if (head >= kCompactAfter && head * 2 >= data.size()) {
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
}

// Makes `count` frames and returns how many were queued. With 8-byte frames and 50 bytes of room,
// 10 frames give 6 queued and 4 lost. FrameBytes() has to equal two bytes per plan slot, because
// WriteFrames follows the plan and not the buffer size.
std::uint64_t SimStream::ProduceLocked(std::uint64_t count) {
    const std::uint32_t frameBytes = m_layout.FrameBytes();
    if (!m_running || m_waitTrigger || count == 0 || frameBytes == 0) return 0;
    CompactLocked();
    auto& data = m_box.m_data;
    if (m_fillerPending > 0) {
        // Start-up bytes may go out in part; the rest waits for a later call, and frames made
        // meanwhile count as lost.
        const std::size_t filler = std::min<std::size_t>(m_fillerPending, RoomLocked());
        data.insert(data.end(), filler, kFillerByte);
        m_fillerPending -= static_cast<std::uint32_t>(filler);
    }
    // No frame goes out before the last start-up byte.
    const std::uint64_t fit =
        m_fillerPending > 0 ? 0 : std::min<std::uint64_t>(count, RoomLocked() / frameBytes);
    if (fit > 0) {
        const std::size_t old = data.size();
        data.resize(old + static_cast<std::size_t>(fit) * frameBytes);
        WriteFrames(m_plan, m_next, fit, data.data() + old);
    }
    // Lost frames advance the index too, so the host sees a gap in the values after an overrun.
    m_next += count;
    m_queued += fit;
    m_lost += count - fit;
    return fit;
}

void SimStream::PollLocked(bool levelQuery) {
    if (!m_running || m_waitTrigger) return;
    if (m_pacing == Pacing::Fast) {
        const std::uint32_t frameBytes = m_layout.FrameBytes();
        // Fast pacing makes frames only when the host asks for the level, and requests no more
        // than the free room holds.
        if (levelQuery && frameBytes > 0)
            ProduceLocked(std::min<std::uint64_t>(m_framesPerPoll, RoomLocked() / frameBytes));
        return;
    }
    // An external clock stops real-time frames only; fast pacing and DeliverFrames still work.
    if (m_pacing != Pacing::RealTime || m_extClock) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_t0).count();
    // Counted from the start time, not from the last poll, so rounding does not add up. At 1000
    // frames per second, 0.25 s after the start with 200 made, 50 are due.
    const double due = std::floor(elapsed * m_rate);
    if (!(due > static_cast<double>(m_next))) return;
    // Keeps the value within 64 bits, since converting a larger double is undefined.
    const double limit = 4e18;
    const auto target = static_cast<std::uint64_t>(std::min(due, limit));
    if (target > m_next) ProduceLocked(target - m_next);
}

std::uint32_t SimStream::LevelWordLocked(std::size_t waiting) {
    // Bit 31 marks the word valid and bit 30 an error; the cap on the level keeps it out of both.
    std::uint32_t word = 0x80000000u | static_cast<std::uint32_t>(std::min<std::size_t>(waiting, 0x3FFFFFFF));
    if (m_levelFaults > 0) {
        --m_levelFaults;
        if ((m_levelFaultBits & kClearValid) != 0) word &= ~0x80000000u;
        if ((m_levelFaultBits & kSetError) != 0) word |= 0x40000000u;
    }
    return word;
}

std::uint32_t SimStream::ReadLimitLocked(std::uint32_t bytes) {
    if (m_shortReads <= 0) return bytes;
    --m_shortReads;
    // A call uses up one short read even when the request is already below the limit.
    return std::min(bytes, m_shortBytes);
}

std::uint32_t SimStream::ReadCountLocked(std::uint32_t bytes) {
    // The count has 28 bits here, with the same valid and error bits as a level word. With
    // kOverCount a read of 512 bytes reports 513.
    std::uint32_t word = 0x80000000u | (bytes & 0x0FFFFFFFu);
    if (m_readFaults > 0) {
        --m_readFaults;
        if ((m_readFaultBits & kClearValid) != 0) word &= ~0x80000000u;
        if ((m_readFaultBits & kSetError) != 0) word |= 0x40000000u;
        if ((m_readFaultBits & kOverCount) != 0) word = (word & ~0x0FFFFFFFu) | ((bytes + 1) & 0x0FFFFFFFu);
    }
    return word;
}

void SimStream::CountLevelLocked(bool ok) {
    ++m_traffic.levelQueries;
    if (!ok) ++m_traffic.levelFailures;
}

void SimStream::CountReadLocked(bool ok, std::uint32_t bytes) {
    ++m_traffic.reads;
    if (!ok) ++m_traffic.readFailures;
    m_traffic.bytesRead += bytes;
}

// --- the test surface ---

void SimStream::SetPacing(Pacing pacing, std::uint32_t framesPerPoll) {
    std::lock_guard lock(m_box.m_mutex);
    PollLocked(false); // frames due under the old pacing
    m_pacing = pacing;
    m_framesPerPoll = framesPerPoll;
    if (pacing == Pacing::RealTime) {
        // Real time counts from now: the frames so far stay where they are in the index.
        const double ahead = m_rate > 0 ? static_cast<double>(m_next) / m_rate : 0.0;
        m_t0 = std::chrono::steady_clock::now() -
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(ahead));
    }
}

void SimStream::SetADPipelineDepth(int depth) {
    std::lock_guard lock(m_box.m_mutex);
    m_pipelineDepth = depth < 0 ? -1 : depth;
}

void SimStream::SetLayout(const StreamLayout& layout) {
    std::lock_guard lock(m_box.m_mutex);
    m_override = layout;
    m_hasLayout = true;
}

void SimStream::ClearLayout() {
    std::lock_guard lock(m_box.m_mutex);
    m_hasLayout = false;
}

StreamLayout SimStream::Layout() const {
    std::lock_guard lock(m_box.m_mutex);
    // During a run this is the layout in use, even if the override or the registers have changed
    // since.
    if (m_running) return m_layout;
    return m_hasLayout ? m_override : DeriveLayoutLocked();
}

void SimStream::Start() {
    std::lock_guard lock(m_box.m_mutex);
    StartLocked();
}

void SimStream::Stop() {
    std::lock_guard lock(m_box.m_mutex);
    if (!m_running) return;
    PollLocked(false);
    StopLocked();
}

void SimStream::Trigger() {
    std::lock_guard lock(m_box.m_mutex);
    if (!m_running || !m_waitTrigger) return;
    m_waitTrigger = false;
    // Time spent waiting for the trigger must not count, or real-time pacing would make those
    // frames at once.
    m_t0 = std::chrono::steady_clock::now();
}

bool SimStream::Running() const {
    std::lock_guard lock(m_box.m_mutex);
    return m_running;
}

std::uint64_t SimStream::DeliverFrames(std::uint64_t count) {
    std::lock_guard lock(m_box.m_mutex);
    // Works under any pacing and from outside a poll; gives 0 while stopped or waiting for the
    // trigger.
    return ProduceLocked(count);
}

std::uint64_t SimStream::FramesMade() const {
    std::lock_guard lock(m_box.m_mutex);
    // Equals queued plus lost. It does not poll, so frames due since the last poll are not counted
    // yet.
    return m_next;
}

std::uint64_t SimStream::FramesQueued() const {
    std::lock_guard lock(m_box.m_mutex);
    return m_queued;
}

std::uint64_t SimStream::OverrunFrames() const {
    std::lock_guard lock(m_box.m_mutex);
    return m_lost;
}

void SimStream::FaultLevelWords(int count, std::uint32_t faults) {
    std::lock_guard lock(m_box.m_mutex);
    // Replaces what is left of an earlier setting instead of adding to it; the read faults and
    // short reads below do the same.
    m_levelFaults = count;
    m_levelFaultBits = faults;
}

void SimStream::FaultReadCounts(int count, std::uint32_t faults) {
    std::lock_guard lock(m_box.m_mutex);
    m_readFaults = count;
    m_readFaultBits = faults;
}

void SimStream::ShortReads(int count, std::uint32_t maxBytes) {
    std::lock_guard lock(m_box.m_mutex);
    m_shortReads = count;
    m_shortBytes = maxBytes;
}

void SimStream::SetCountDataTraffic(bool count) {
    std::lock_guard lock(m_box.m_mutex);
    m_countTraffic = count;
}

SimStream::DataTraffic SimStream::DataTrafficCounts() const {
    std::lock_guard lock(m_box.m_mutex);
    return m_traffic;
}

} // namespace sim

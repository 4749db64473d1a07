// Fuzz target: the frame parser with its demultiplexer. The input's first bytes choose the frame
// (converter lists, counters, TTL words, modes) and how the stream is cut; the rest is the stream.
#include "hardware/BoardFifos.h"
#include "hardware/FrameKernels.h"
#include "hardware/FrameParser.h"
#include "hardware/MODULE_DigitalIO.h"
#include "support/HardwareTestHooks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr std::size_t kHeader = 6;

struct Rings {
    TFifo ad;
    TFifo ct;
    Rings() {
        FifoCreate(&ad, 4096);
        FifoCreate(&ct, 4096);
    }
    ~Rings() {
        FifoDestroy(&ad);
        FifoDestroy(&ct);
    }
    // Empties both rings; their words, AD then counters.
    std::vector<std::uint16_t> Drain() {
        std::vector<std::uint16_t> words;
        std::vector<std::uint16_t> sink(4096);
        for (TFifo* f : {&ad, &ct}) {
            const std::int32_t n = FifoGetLevel(f);
            if (n > 0) FifoRead(f, n, sink.data());
            words.insert(words.end(), sink.begin(), sink.begin() + std::max(n, 0));
        }
        return words;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) return 0;
    const std::uint32_t a = data[0] % 10; // more than a converter has, on purpose
    const std::uint32_t b = data[1] % 10;
    const std::uint32_t counters = data[2] % 8;
    const std::uint32_t ttl = data[3] % 4;
    const bool staging = (data[3] & 0x80) != 0; // parts of many frames gathered per ring write
    const std::uint8_t flags = data[4];
    const std::uint32_t cut = 1u + data[5];
    const bool demux = (flags & 1) != 0;
    const bool virtualSingle = (flags & 2) != 0;
    const bool skipAD = (flags & 4) != 0;
    const bool audio = (flags & 8) != 0;
    // The AD list may be shorter or longer than its converters' channels.
    const std::uint32_t n = (flags & 16) != 0 ? (a + b) / 2 : a + b + ((flags >> 5) & 3);

    static Rings rings;
    static Rings twinRings; // the same stream frame by frame with the portable loops
    static TDigitalIOHandler handler;
    std::array<std::uint32_t, 8> counterSlots{};
    std::array<std::uint16_t, 32> adSlots{};
    std::mutex update;

    auto build = [&](TParser& parser, Rings& to) {
        parser.bVirtualSingleMode = virtualSingle;
        auto ttlEntries = [&] {
            if (ttl == 0) return;
            parser.Queue.Append({kPartTTL, virtualSingle ? kToSlot : kToDigital,
                                 virtualSingle ? nullptr : &handler, 2 * ttl, ttl});
        };
        auto counterEntries = [&] {
            if (counters == 0) return;
            if (virtualSingle) {
                for (std::uint32_t i = 0; i < counters; ++i)
                    parser.Queue.Append({kPartCounter, kToSlot, &counterSlots[i], 4, 2});
            } else {
                parser.Queue.Append({kPartCounter, kToRing, &to.ct, 4 * counters, 2 * counters});
            }
        };
        auto adEntries = [&] {
            if (n == 0) return;
            if (virtualSingle) {
                for (std::uint32_t i = 0; i < n; ++i)
                    parser.Queue.Append({kPartAD, kToSlot, &adSlots[i], 2, 1});
            } else {
                parser.Queue.Append(
                    {kPartAD, skipAD ? kToDiscard : kToRing, skipAD ? nullptr : &to.ad, 2 * n, n});
            }
        };
        if (audio) {
            adEntries();
            counterEntries();
            ttlEntries();
        } else {
            ttlEntries();
            counterEntries();
            adEntries();
        }
        std::int32_t skip = 0;
        SetupDemuxer(parser.Demuxer, {demux, a, b, n, counters, ttl}, skip);
        if (skip < 0) std::abort();
    };
    TParser parser;
    if (staging) parser.Reserve(32678);
    build(parser, rings);
    TParser twin;
    build(twin, twinRings);

    // The stream, in word storage as the work memory holds it, cut into chunks; each parser
    // gets its own copy (parts handed on one by one are demultiplexed in place).
    const std::size_t bytes = size - kHeader;
    std::vector<std::uint16_t> stream((bytes + 1) / 2);
    if (bytes > 0) std::memcpy(stream.data(), data + kHeader, bytes);
    std::vector<std::uint16_t> twinStream = stream;
    const std::uint64_t frame = parser.Queue.FrameBytes();
    std::size_t done = 0;
    while (done < bytes) {
        std::size_t chunk = std::min<std::size_t>(bytes - done, cut * std::max<std::uint64_t>(frame, 2));
        chunk &= ~std::size_t{1};
        if (chunk == 0) break;
        parser.nEntry = 0;
        const std::int32_t result =
            ParseChunk(parser, stream.data() + done / 2, static_cast<std::uint32_t>(chunk), update);
        if (parser.nEntry >= std::max<std::uint32_t>(parser.Queue.Size, 1)) std::abort();
        ForceVectorPathForTests(TVectorPath::Portable);
        twin.nEntry = 0;
        const std::int32_t twinResult =
            ParseChunk(twin, twinStream.data() + done / 2, static_cast<std::uint32_t>(chunk), update);
        ForceVectorPathForTests(BestVectorPath());
        // Both ways refuse alike (a ring without room for the chunk's words), and where they take
        // the chunk they fill the rings with the same words.
        const std::vector<std::uint16_t> words = rings.Drain();
        const std::vector<std::uint16_t> twinWords = twinRings.Drain();
        if (result != twinResult || (result == 0 && words != twinWords)) std::abort();
        done += chunk;
    }
    return 0;
}

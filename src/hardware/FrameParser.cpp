#include "hardware/FrameParser.h"

#include "hardware/BoardFifos.h"
#include "hardware/MODULE_DigitalIO.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <numeric>

static_assert(std::endian::native == std::endian::little, "stream words are little-endian");

bool TParserQueue::Append(const TParserQueueEntry& entry) {
    if (Size >= Entries.size()) return false;
    Entries[Size++] = entry;
    return true;
}

std::uint64_t TParserQueue::FrameBytes() const {
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < Size; ++i)
        bytes += Entries[i].dwPartBytes;
    return bytes;
}

void TParser::Clear() {
    Queue.Size = 0;
    nEntry = 0;
    Demuxer.dwDataBufSize = 0;
    Demuxer.pbDataBuf.clear();
    Demuxer.dwDataRulSize = 0;
    Demuxer.psDataRul.clear();
    Demuxer.dwDataPreRotations = 0;
    Demuxer.WordSource.clear();
}

void TParser::Reserve(std::uint32_t chunkBytes) {
    nBatchWords = chunkBytes / 2;
}

TWordGather TDataDemuxer::Gather() const {
    TWordGather gather;
    gather.Source = WordSource.data();
    gather.nWords = static_cast<std::uint32_t>(WordSource.size());
    if (gather.nWords <= TWordGather::kShuffleWords) gather.Masks = ShuffleMasks.data();
    return gather;
}

namespace {

constexpr std::uint32_t kConverterWords = 8; // positions of each converter that are walked

// The rules for words arriving as A0 B0 A1 B1 ...: runs of words of one converter, each copied
// to the place of its words in list order (A's words first, then B's).
void BuildRules(TDataDemuxer& demuxer, std::uint32_t a, std::uint32_t b) {
    std::uint32_t source = 0;
    std::uint32_t destA = 0;
    std::uint32_t destB = 2 * a;
    int last = -1; // converter of the word before: 0 A, 1 B
    auto word = [&](int converter) {
        std::uint32_t& dest = converter == 0 ? destA : destB;
        if (converter != last) demuxer.psDataRul.push_back({dest, source, 0});
        dest += 2;
        demuxer.psDataRul.back().dwSize += 2;
        source += 2;
        last = converter;
    };
    for (std::uint32_t i = 0; i < kConverterWords; ++i) {
        if (i < a) word(0);
        if (i < b) word(1);
    }
}

} // namespace

void SetupDemuxer(TDataDemuxer& demuxer, const TDemuxLayout& layout, std::int32_t& skipData) {
    skipData = 0;
    demuxer.dwDataPreRotations = 0;
    demuxer.dwDataBufSize = 0;
    demuxer.pbDataBuf.clear();
    demuxer.dwDataRulSize = 0;
    demuxer.psDataRul.clear();
    demuxer.WordSource.clear();
    demuxer.ShuffleMasks.fill(0x80);
    const std::uint32_t a = std::min(layout.nListA, kConverterWords);
    const std::uint32_t b = std::min(layout.nListB, kConverterWords);
    if (!layout.bPostDataDemuxing || (a == 0 && b == 0)) return;

    const std::uint32_t n = layout.nADWords;
    demuxer.psDataRul.reserve(2 * kConverterWords);
    BuildRules(demuxer, a, b);
    // A rule that reaches beyond the AD part (a list shorter than its converters' channels) is
    // dropped: it could only move words of other parts.
    std::erase_if(demuxer.psDataRul, [n](const TDataDemuxRule& rule) {
        return std::uint64_t{rule.dwDestinationOffset} + rule.dwSize > 2ull * n ||
               std::uint64_t{rule.dwSourceOffset} + rule.dwSize > 2ull * n;
    });
    demuxer.dwDataRulSize = static_cast<std::uint32_t>(demuxer.psDataRul.size());

    const std::uint64_t x =
        2 * (2 * std::uint64_t{layout.nCounters} + layout.nTTLWords); // non-AD bytes of a frame
    demuxer.dwDataBufSize = 2 * n;
    demuxer.pbDataBuf.assign(n, 0);

    const std::uint32_t m = std::max(a, b);
    const std::uint32_t q = 4 / m;
    const std::uint32_t r = 4 % m;
    std::int64_t skip = 0;
    std::int64_t rotation = 0;
    if (q > 0) {
        skip = static_cast<std::int64_t>(q * x);
        if (r > 0) {
            skip += static_cast<std::int64_t>(x) + 2 * (std::int64_t{n} - r);
            rotation = 2 * std::int64_t{r};
        }
    } else {
        skip = static_cast<std::int64_t>(x);
        std::int64_t c = (a > 0 ? 1 : 0) + (b > 0 ? 1 : 0);
        if (a > 5 || b > 5) {
            const std::uint32_t major = a > b ? a : b;
            const std::uint32_t minor = a > b ? b : a;
            for (std::uint32_t j = 1; j <= major % 5; ++j)
                c += j < minor ? 2 : 1;
        }
        skip += 2 * c;
        rotation = 2 * (std::int64_t{n} - c);
    }
    skipData = static_cast<std::int32_t>(std::clamp<std::int64_t>(skip, 0, INT32_MAX));
    demuxer.dwDataPreRotations = static_cast<std::uint32_t>(std::max<std::int64_t>(rotation, 0));

    // The same as one permutation of a whole part: the rotation moves word i of the scratch copy
    // from word (i + P/2) mod n, a rule moves words of the copy into place, and words no rule
    // writes stay where they arrived.
    const std::uint32_t rotated =
        demuxer.dwDataPreRotations < demuxer.dwDataBufSize ? demuxer.dwDataPreRotations / 2 : 0;
    demuxer.WordSource.resize(n);
    std::iota(demuxer.WordSource.begin(), demuxer.WordSource.end(), std::uint16_t{0});
    for (const TDataDemuxRule& rule : demuxer.psDataRul)
        for (std::uint32_t w = 0; w < rule.dwSize / 2; ++w) {
            const std::uint32_t source = rule.dwSourceOffset / 2 + w;
            demuxer.WordSource[rule.dwDestinationOffset / 2 + w] =
                static_cast<std::uint16_t>((source + rotated) % n);
        }
    if (n <= TWordGather::kShuffleWords) BuildGatherMasks(demuxer.WordSource.data(), n, demuxer.ShuffleMasks);
}

void DemultiplexPart(TDataDemuxer& demuxer, std::uint8_t* part, std::uint32_t p) {
    if (p == 0 || p != demuxer.dwDataBufSize || demuxer.WordSource.size() * 2 != p) return;
    // Parts lie in word storage (the work memory, the callers' word buffers).
    auto* words = reinterpret_cast<std::uint16_t*>(part);
    std::uint16_t* scratch = demuxer.pbDataBuf.data();
    const std::uint16_t* source = demuxer.WordSource.data();
    const std::size_t n = p / 2;
    for (std::size_t k = 0; k < n; ++k)
        scratch[k] = words[source[k]];
    std::memcpy(words, scratch, p);
}

bool FastPathApplies(const TParserQueue& queue) {
    return queue.Size == 1 && queue.Entries[0].bSourceKind == kPartAD &&
           queue.Entries[0].bDestinationKind == kToRing && queue.Entries[0].pDestination != nullptr;
}

namespace {

bool DemuxDue(const TDataDemuxer& demuxer, std::uint32_t p) {
    return demuxer.Active() && p > 0 && p == demuxer.dwDataBufSize;
}

std::int32_t WriteRing(void* ring, const std::uint16_t* words, std::uint32_t count) {
    if (count == 0) return 0;
    const auto n = static_cast<std::int32_t>(count);
    return FifoWrite(static_cast<TFifo*>(ring), words, n) == n ? 0 : -1;
}

// Writes `parts` parts of w words, one after the other, into the reserved free space: the parts
// that fit the first span whole by bulk(first part, count, destination, end of the span), the one
// across the ring's end word by word (word(part, k) gives word k of a part), the rest into the
// second span. The caller has made sure that all parts fit.
template <class Bulk, class Word>
void FillSpans(const TFifoReservation& room, std::uint32_t parts, std::uint32_t w, Bulk bulk, Word word) {
    std::uint16_t* first = room.First();
    const auto firstWords = static_cast<std::uint32_t>(room.FirstWords());
    const std::uint32_t inFirst = std::min(firstWords / w, parts);
    bulk(0u, inFirst, first, first + firstWords);
    if (inFirst == parts) return;
    std::uint16_t* tail = first + std::size_t{inFirst} * w;
    const std::uint32_t head = firstWords - inFirst * w; // words of the part before the end
    std::uint16_t* second = room.Second();
    for (std::uint32_t k = 0; k < w; ++k)
        (k < head ? tail[k] : second[k - head]) = word(inFirst, k);
    bulk(inFirst + 1, parts - inFirst - 1, second + (w - head),
         second + static_cast<std::uint32_t>(room.SecondWords()));
}

// The parts of `parts` frames, the first at part0 and each next one plan.Stride words further,
// straight into the ring's free space under one hold of its lock, as the plan gathers or copies
// them. 0, or -1 when the ring refuses them (all or none are written).
std::int32_t WriteParts(void* ring, const TGatherPlan& plan, const std::uint16_t* part0, std::uint32_t parts,
                        const std::uint16_t* end) {
    const std::uint32_t w = plan.Gather.nWords;
    const std::size_t stride = plan.Stride;
    const std::uint64_t words = std::uint64_t{parts} * w;
    if (words == 0) return 0;
    if (words > static_cast<std::uint64_t>(kFifoMaxWords)) return -1;
    TFifoReservation room(static_cast<TFifo*>(ring));
    if (!room.Held() || static_cast<std::uint64_t>(room.Words()) < words) return -1;
    const std::uint16_t* source = plan.Gather.Source;
    FillSpans(
        room, parts, w,
        [&](std::uint32_t f, std::uint32_t count, std::uint16_t* dst, const std::uint16_t* dstEnd) {
            RunPlan(plan, part0 + std::size_t{f} * stride, count, end, dst, dstEnd);
        },
        [&](std::uint32_t f, std::uint32_t k) {
            return part0[std::size_t{f} * stride + (source != nullptr ? source[k] : k)];
        });
    return room.Commit(static_cast<std::int32_t>(words)) == static_cast<std::int32_t>(words) ? 0 : -1;
}

std::int32_t ParseFast(TParser& parser, std::uint16_t* data, std::uint32_t bytes) {
    const TParserQueueEntry& e = parser.Queue.Entries[0];
    const std::uint32_t p = e.dwPartBytes;
    if (p == 0) return 0;
    const std::uint32_t whole = bytes / p * p;
    if (DemuxDue(parser.Demuxer, p)) {
        // Every frame gathered in list order straight into the ring, the chunk left as it came.
        TGatherPlan plan;
        PlanGather(parser.Demuxer.Gather(), p / 2, plan);
        return WriteParts(e.pDestination, plan, data, bytes / p, data + whole / 2);
    }
    return WriteRing(e.pDestination, data, whole / 2);
}

} // namespace

namespace {

// The general path frame by frame: each part as it comes. Virtual single mode takes the first
// frame only.
std::int32_t ParseFrames(TParser& parser, std::uint8_t* base, std::uint32_t whole, std::mutex& updateLock) {
    TParserQueue& queue = parser.Queue;
    std::uint32_t o = 0;
    while (o < whole) {
        const TParserQueueEntry& e = queue.Entries[parser.nEntry];
        std::uint8_t* part = base + o;
        auto* words = reinterpret_cast<std::uint16_t*>(part);
        switch (e.bDestinationKind) {
        case kToRing:
            if (e.bSourceKind == kPartAD && DemuxDue(parser.Demuxer, e.dwPartBytes))
                DemultiplexPart(parser.Demuxer, part, e.dwPartBytes);
            if (WriteRing(e.pDestination, words, e.dwWordCount) != 0) return -1;
            break;
        case kToDigital:
            if (e.pDestination != nullptr)
                static_cast<TDigitalIOHandler*>(e.pDestination)
                    ->WriteDataToFifo(words, static_cast<std::int32_t>(e.dwWordCount));
            break;
        case kToSlot:
            if (e.bSourceKind == kPartAD) {
                // The first AD entry opens the frame's AD part: bring it into list order first, so
                // each slot gets its own channel.
                const bool first =
                    parser.nEntry == 0 || queue.Entries[parser.nEntry - 1].bSourceKind != kPartAD;
                const std::uint32_t p = parser.Demuxer.dwDataBufSize;
                if (first && DemuxDue(parser.Demuxer, p) && std::uint64_t{o} + p <= whole)
                    DemultiplexPart(parser.Demuxer, part, p);
            }
            if ((e.bSourceKind == kPartAD || e.bSourceKind == kPartCounter) && e.pDestination != nullptr) {
                std::lock_guard<std::mutex> guard(updateLock);
                std::memcpy(e.pDestination, part, 2 * std::size_t{e.dwWordCount});
            }
            break;
        default: // discard
            break;
        }
        o += e.dwPartBytes;
        ++parser.nEntry;
        if (parser.bVirtualSingleMode && parser.nEntry % queue.Size == 0) o = whole; // first frame only
        parser.nEntry %= queue.Size;
    }
    return 0;
}

// The general path part by part: each ring's parts of a batch of frames go straight into its
// free space at once; the digital queues take a batch in one call.
std::int32_t ParseBatches(TParser& parser, const std::uint16_t* base, std::uint32_t frames,
                          std::uint32_t frameWords, std::uint32_t batch) {
    const TParserQueue& queue = parser.Queue;
    const std::uint16_t* end = base + std::size_t{frames} * frameWords;
    // The AD parts' gather is worked out once for all batches, the copies once for many chunks.
    TGatherPlan demux;
    const bool demuxing = parser.Demuxer.Active();
    if (demuxing) PlanGather(parser.Demuxer.Gather(), frameWords, demux);
    for (std::uint32_t first = 0; first < frames; first += batch) {
        const std::uint32_t n = std::min(batch, frames - first);
        const std::uint16_t* frame0 = base + std::size_t{first} * frameWords;
        std::uint32_t offset = 0;
        for (std::uint32_t i = 0; i < queue.Size; ++i) {
            const TParserQueueEntry& e = queue.Entries[i];
            const std::uint16_t* part0 = frame0 + offset;
            offset += e.dwPartBytes / 2;
            if (e.bDestinationKind == kToRing) {
                const TGatherPlan& plan =
                    demuxing && e.bSourceKind == kPartAD && DemuxDue(parser.Demuxer, e.dwPartBytes)
                        ? demux
                        : parser.CopyPlans.For(e.dwWordCount, frameWords);
                if (WriteParts(e.pDestination, plan, part0, n, end) != 0) return -1;
            } else if (e.bDestinationKind == kToDigital && e.pDestination != nullptr) {
                static_cast<TDigitalIOHandler*>(e.pDestination)
                    ->WriteFramesToFifo(part0, frameWords, static_cast<std::int32_t>(e.dwWordCount), n);
            }
        }
    }
    return 0;
}

} // namespace

std::int32_t ParseChunk(TParser& parser, std::uint16_t* data, std::uint32_t bytes, std::mutex& updateLock) {
    TParserQueue& queue = parser.Queue;
    if (queue.Size == 0 || data == nullptr) return 0;
    if (FastPathApplies(queue)) return ParseFast(parser, data, bytes);

    const std::uint64_t frame = queue.FrameBytes();
    if (frame == 0) return 0;
    const std::uint32_t frames = static_cast<std::uint32_t>(bytes / frame);
    auto* base = reinterpret_cast<std::uint8_t*>(data);
    if (!parser.bVirtualSingleMode && parser.nEntry == 0) {
        // Batches as large as the staging memory holds for the largest ring part, every part of
        // a frame being whole words (2 bytes each). A batch writes each ring's parts of all its
        // frames at once, which keeps frame order only where a ring takes one part of a frame.
        std::uint32_t widest = 0;
        bool batchable = true;
        for (std::uint32_t i = 0; i < queue.Size; ++i) {
            const TParserQueueEntry& e = queue.Entries[i];
            batchable = batchable && e.dwPartBytes % 2 == 0 &&
                        (e.bDestinationKind != kToRing || e.dwPartBytes == 2 * e.dwWordCount);
            if (e.bDestinationKind != kToRing) continue;
            widest = std::max(widest, e.dwWordCount);
            for (std::uint32_t j = 0; j < i; ++j)
                batchable = batchable && !(queue.Entries[j].bDestinationKind == kToRing &&
                                           queue.Entries[j].pDestination == e.pDestination);
        }
        const std::size_t batch = widest == 0 ? frames : parser.nBatchWords / widest;
        if (batchable && batch > 0)
            return ParseBatches(parser, data, frames, static_cast<std::uint32_t>(frame / 2),
                                static_cast<std::uint32_t>(std::min<std::size_t>(batch, frames)));
    }
    return ParseFrames(parser, base, static_cast<std::uint32_t>(frames * frame), updateLock);
}

// The frame parser and the demultiplexer as pure code over bytes.
#include "hardware/FrameParser.h"
#include "hardware/BoardFifos.h"
#include "support/HardwareTestHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace {

// Every form of the inner loops that this CPU runs, the portable one first.
std::vector<TVectorPath> VectorPaths() {
    std::vector<TVectorPath> paths;
    for (int p = 0; p <= static_cast<int>(BestVectorPath()); ++p)
        paths.push_back(static_cast<TVectorPath>(p));
    return paths;
}

// Uses one form of the loops while it lives.
class ForcedPath {
public:
    explicit ForcedPath(TVectorPath path) { ForceVectorPathForTests(path); }
    ~ForcedPath() { ForceVectorPathForTests(BestVectorPath()); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

struct DemuxCase {
    std::uint32_t a, b, counters, ttl;
    std::uint32_t x;
    std::vector<TDataDemuxRule> rules;
    std::int32_t skip;
    std::uint32_t rotation;
    std::vector<std::uint16_t> becomes; // arriving word numbers in the order they end up in
};

std::vector<TDataDemuxRule> Rules(const TDataDemuxer& d) {
    return {d.psDataRul.begin(), d.psDataRul.begin() + d.dwDataRulSize};
}

std::vector<TDataDemuxRule> TwelveRules() {
    std::vector<TDataDemuxRule> rules;
    for (std::uint32_t i = 0; i < 6; ++i) {
        rules.push_back({2 * i, 4 * i, 2});
        rules.push_back({12 + 2 * i, 4 * i + 2, 2});
    }
    return rules;
}

const DemuxCase kCases[] = {
    {2, 2, 0, 0, 0, {{0, 0, 2}, {4, 2, 2}, {2, 4, 2}, {6, 6, 2}}, 0, 0, {0, 2, 1, 3}},
    {3, 2, 1, 0, 4, {{0, 0, 2}, {6, 2, 2}, {2, 4, 2}, {8, 6, 2}, {4, 8, 2}}, 16, 2, {1, 3, 0, 2, 4}},
    {4, 2, 0, 0, 0, {{0, 0, 2}, {8, 2, 2}, {2, 4, 2}, {10, 6, 2}, {4, 8, 4}}, 0, 0, {0, 2, 4, 5, 1, 3}},
    {8, 0, 0, 0, 0, {{0, 0, 16}}, 8, 8, {4, 5, 6, 7, 0, 1, 2, 3}},
    {6, 6, 0, 0, 0, TwelveRules(), 8, 16, {8, 10, 0, 2, 4, 6, 9, 11, 1, 3, 5, 7}},
    // M = 5: two start-up words, a rotation by six words.
    {3,
     5,
     0,
     0,
     0,
     {{0, 0, 2}, {6, 2, 2}, {2, 4, 2}, {8, 6, 2}, {4, 8, 2}, {10, 10, 6}},
     4,
     12,
     {6, 0, 2, 7, 1, 3, 4, 5}},
};

// Skip and rotation of further set-ups, worked by hand.
TEST(DemuxerSetup, SkipAndRotation) {
    struct Row {
        std::uint32_t a, b, counters, ttl;
        std::int32_t skip;
        std::uint32_t rotation;
    };
    for (const Row r : {Row{2, 3, 0, 0, 8, 2}, Row{7, 3, 0, 0, 12, 8}, Row{1, 1, 2, 1, 40, 0},
                        Row{3, 3, 0, 2, 18, 2}, Row{5, 0, 1, 0, 6, 8}, Row{0, 8, 0, 0, 8, 8}}) {
        SCOPED_TRACE(testing::Message() << "A=" << r.a << " B=" << r.b);
        TDataDemuxer d;
        std::int32_t skip = -1;
        SetupDemuxer(d, {true, r.a, r.b, r.a + r.b, r.counters, r.ttl}, skip);
        EXPECT_EQ(skip, r.skip);
        EXPECT_EQ(d.dwDataPreRotations, r.rotation);
    }
}

TEST(DemuxerSetup, TwoConverterSetUps) {
    for (const DemuxCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "A=" << c.a << " B=" << c.b);
        const std::uint32_t n = c.a + c.b;
        TDataDemuxer d;
        std::int32_t skip = -1;
        SetupDemuxer(d, {true, c.a, c.b, n, c.counters, c.ttl}, skip);
        EXPECT_EQ(Rules(d), c.rules);
        EXPECT_EQ(skip, c.skip);
        EXPECT_EQ(d.dwDataPreRotations, c.rotation);
        EXPECT_EQ(d.dwDataBufSize, 2 * n);

        std::vector<std::uint16_t> part(n);
        std::iota(part.begin(), part.end(), std::uint16_t{0});
        DemultiplexPart(d, reinterpret_cast<std::uint8_t*>(part.data()), 2 * n);
        EXPECT_EQ(part, c.becomes);
    }
}

TEST(DemuxerSetup, NothingWithoutTheFlagOrWithoutConvertersAndTheSetUpClearsWhatWasThere) {
    TDataDemuxer d;
    std::int32_t skip = 0;
    SetupDemuxer(d, {true, 3, 2, 5, 1, 0}, skip);
    ASSERT_TRUE(d.Active());
    for (const TDemuxLayout layout :
         {TDemuxLayout{false, 3, 2, 5, 1, 0}, TDemuxLayout{true, 0, 0, 4, 1, 2}}) {
        SetupDemuxer(d, layout, skip);
        EXPECT_EQ(skip, 0);
        EXPECT_FALSE(d.Active());
        EXPECT_EQ(d.dwDataBufSize, 0u);
        EXPECT_TRUE(d.pbDataBuf.empty());
    }
}

TEST(DemuxerSetup, RulesNeverReachBeyondAShorterPart) {
    // Lists of 8 + 8 channels but an AD part of only 4 words: no rule may write past it.
    TDataDemuxer d;
    std::int32_t skip = 0;
    SetupDemuxer(d, {true, 8, 8, 4, 0, 0}, skip);
    for (const TDataDemuxRule& rule : Rules(d)) {
        EXPECT_LE(rule.dwDestinationOffset + rule.dwSize, 8u);
        EXPECT_LE(rule.dwSourceOffset + rule.dwSize, 8u);
    }
}

// --- the parse ---

class ParseTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FifoCreate(&ad, 1 << 16));
        ASSERT_TRUE(FifoCreate(&ct, 1 << 16));
    }
    void TearDown() override {
        FifoDestroy(&ad);
        FifoDestroy(&ct);
    }
    static std::vector<std::uint16_t> Drain(TFifo& f) {
        std::vector<std::uint16_t> out(static_cast<std::size_t>(FifoGetLevel(&f)));
        if (!out.empty()) FifoRead(&f, static_cast<std::int32_t>(out.size()), out.data());
        return out;
    }
    static TParserQueueEntry Entry(std::uint8_t source, std::uint8_t dest, void* to, std::uint32_t words) {
        return {source, dest, to, 2 * words, words};
    }
    void FastAndGeneralPathsAgreeOnce();
    TFifo ad;
    TFifo ct;
    std::mutex update;
};

TEST_F(ParseTest, FastPathDemultiplexesEveryFrameBeforeTheOneRingWrite) {
    TParser p;
    p.Queue.Append(Entry(kPartAD, kToRing, &ad, 4));
    std::int32_t skip = 0;
    SetupDemuxer(p.Demuxer, {true, 2, 2, 4, 0, 0}, skip);
    // Three frames arriving A0 B0 A1 B1 with the frame number in the high byte.
    std::vector<std::uint16_t> chunk;
    for (std::uint16_t f = 0; f < 3; ++f)
        for (int w : {0, 2, 1, 3})
            chunk.push_back(static_cast<std::uint16_t>(f << 8 | w));
    ASSERT_TRUE(FastPathApplies(p.Queue));
    ASSERT_EQ(ParseChunk(p, chunk.data(), 24, update), 0);
    EXPECT_EQ(Drain(ad), (std::vector<std::uint16_t>{0x000, 0x001, 0x002, 0x003, 0x100, 0x101, 0x102, 0x103,
                                                     0x200, 0x201, 0x202, 0x203}));
}

TEST_F(ParseTest, GeneralPathSendsEachPartToItsDestinationAndLeavesAPartialFrame) {
    TParser p;
    p.Queue.Append(Entry(kPartCounter, kToRing, &ct, 2));
    p.Queue.Append(Entry(kPartAD, kToRing, &ad, 2));
    std::vector<std::uint16_t> chunk = {0xC0, 0xC1, 0xA0, 0xA1, 0xC2, 0xC3, 0xA2, 0xA3, 0xC4, 0xC5};
    ASSERT_EQ(ParseChunk(p, chunk.data(), 20, update), 0); // two whole frames, half a frame left
    EXPECT_EQ(Drain(ct), (std::vector<std::uint16_t>{0xC0, 0xC1, 0xC2, 0xC3}));
    EXPECT_EQ(Drain(ad), (std::vector<std::uint16_t>{0xA0, 0xA1, 0xA2, 0xA3}));
}

// Two parts of each frame for one ring (the counters before and after the AD words, say) reach it
// frame by frame, however many frames a chunk holds.
TEST_F(ParseTest, TwoPartsOfAFrameForOneRingKeepTheFrameOrder) {
    TParser p;
    p.Reserve(4096); // staging for batches of many frames
    p.Queue.Append(Entry(kPartCounter, kToRing, &ct, 2));
    p.Queue.Append(Entry(kPartAD, kToRing, &ad, 1));
    p.Queue.Append(Entry(kPartCounter, kToRing, &ct, 1));
    std::vector<std::uint16_t> chunk;
    std::vector<std::uint16_t> counters;
    for (int f = 0; f < 40; ++f) {
        for (int w : {0, 1, 2, 3})
            chunk.push_back(static_cast<std::uint16_t>(f << 8 | w));
        for (int w : {0, 1, 3})
            counters.push_back(static_cast<std::uint16_t>(f << 8 | w));
    }
    ASSERT_EQ(ParseChunk(p, chunk.data(), static_cast<std::uint32_t>(2 * chunk.size()), update), 0);
    EXPECT_EQ(Drain(ct), counters);
    EXPECT_EQ(Drain(ad).size(), 40u);
}

TEST_F(ParseTest, ARefusedRingWriteFailsTheChunk) {
    TFifo small;
    ASSERT_TRUE(FifoCreate(&small, 3));
    TParser p;
    p.Queue.Append(Entry(kPartAD, kToRing, &small, 2));
    std::vector<std::uint16_t> chunk(4, 7);
    EXPECT_EQ(ParseChunk(p, chunk.data(), 8, update), -1); // 4 words into room for 3
    TParser general;
    general.Queue.Append(Entry(kPartCounter, kToDiscard, nullptr, 2));
    general.Queue.Append(Entry(kPartAD, kToRing, &small, 2));
    EXPECT_EQ(ParseChunk(general, chunk.data(), 8, update), 0); // 2 words fit
    EXPECT_EQ(ParseChunk(general, chunk.data(), 8, update), -1);
    FifoDestroy(&small);
}

TEST_F(ParseTest, VirtualSingleModeFillsTheSlotsFromTheFirstFrameOnly) {
    // Counter, counter, AD, AD, AD (a TTL part passed over ahead of them).
    std::array<std::uint32_t, 2> counters{};
    std::array<std::uint16_t, 3> slots{};
    TParser p;
    p.bVirtualSingleMode = true;
    p.Queue.Append(Entry(kPartTTL, kToSlot, nullptr, 1));
    p.Queue.Append(Entry(kPartCounter, kToSlot, &counters[0], 2));
    p.Queue.Append(Entry(kPartCounter, kToSlot, &counters[1], 2));
    for (auto& s : slots)
        p.Queue.Append(Entry(kPartAD, kToSlot, &s, 1));
    std::vector<std::uint16_t> chunk;
    for (std::uint16_t f = 1; f <= 50; ++f)
        for (std::uint16_t w = 0; w < 8; ++w)
            chunk.push_back(static_cast<std::uint16_t>(f * 16 + w));
    ASSERT_EQ(ParseChunk(p, chunk.data(), static_cast<std::uint32_t>(chunk.size() * 2), update), 0);
    EXPECT_EQ(counters[0], 0x00120011u); // low word first
    EXPECT_EQ(counters[1], 0x00140013u);
    EXPECT_EQ(slots, (std::array<std::uint16_t, 3>{0x15, 0x16, 0x17}));
    EXPECT_EQ(p.nEntry, 0u);
}

TEST_F(ParseTest, VirtualSingleModeDemultiplexesTheADPartBeforeTheSlotCopies) {
    std::array<std::uint16_t, 4> slots{};
    TParser p;
    p.bVirtualSingleMode = true;
    for (auto& s : slots)
        p.Queue.Append(Entry(kPartAD, kToSlot, &s, 1));
    std::int32_t skip = 0;
    SetupDemuxer(p.Demuxer, {true, 2, 2, 4, 0, 0}, skip);
    std::vector<std::uint16_t> chunk = {0xA0, 0xB0, 0xA1, 0xB1};
    ASSERT_EQ(ParseChunk(p, chunk.data(), 8, update), 0);
    EXPECT_EQ(slots, (std::array<std::uint16_t, 4>{0xA0, 0xA1, 0xB0, 0xB1}));
}

// On AD-only configurations the fast path and the general path (frame by frame, and in batches
// through the staging memory) fill the ring with the same words, whatever the configuration and
// however the stream is cut into chunks of whole frames.
TEST_F(ParseTest, FastAndGeneralPathsAgree) {
    for (const TVectorPath path : VectorPaths()) {
        SCOPED_TRACE(testing::Message() << "vector path " << static_cast<int>(path));
        ForcedPath forced(path);
        FastAndGeneralPathsAgreeOnce();
        if (HasFatalFailure()) return;
    }
}

void ParseTest::FastAndGeneralPathsAgreeOnce() {
    std::mt19937 engine(20270101);
    auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
    TFifo batched;
    ASSERT_TRUE(FifoCreate(&batched, 1 << 16));
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t a = random() % 9;
        const std::uint32_t b = random() % 9;
        const std::uint32_t n = std::max<std::uint32_t>(a + b, 1);
        const bool demux = random() % 4 != 0;
        const std::uint32_t frames = 1 + random() % 200;
        std::vector<std::uint16_t> stream(frames * n);
        for (auto& w : stream)
            w = static_cast<std::uint16_t>(random());

        struct Variant {
            TFifo* ring;
            bool zeroPart; // a part of no bytes after the AD part keeps it off the fast path
            std::uint32_t staging;
        };
        const Variant variants[] = {{&ad, false, 0}, {&ct, true, 0}, {&batched, true, 1 + random() % 600}};
        std::vector<std::vector<std::uint16_t>> rings;
        for (const Variant& v : variants) {
            TParser parser;
            parser.Queue.Append(Entry(kPartAD, kToRing, v.ring, n));
            if (v.zeroPart) parser.Queue.Append(Entry(kPartTTL, kToDiscard, nullptr, 0));
            if (v.staging > 0) parser.Reserve(v.staging);
            std::int32_t skip = 0;
            SetupDemuxer(parser.Demuxer, {demux, a, b, n, 0, 0}, skip);
            ASSERT_EQ(FastPathApplies(parser.Queue), !v.zeroPart);
            std::vector<std::uint16_t> copy = stream;
            std::uint32_t done = 0;
            while (done < frames) {
                const std::uint32_t k = std::min<std::uint32_t>(frames - done, 1 + random() % 40);
                ASSERT_EQ(ParseChunk(parser, copy.data() + done * n, k * n * 2, update), 0);
                done += k;
            }
            rings.push_back(Drain(*v.ring));
        }
        ASSERT_EQ(rings[0], rings[1]) << "round " << round << " A=" << a << " B=" << b;
        ASSERT_EQ(rings[0], rings[2]) << "round " << round << " A=" << a << " B=" << b;
    }
    FifoDestroy(&batched);
}

// Every vector form of the gather gives what the portable one gives, for parts of any size and
// stride, and reads and writes nothing outside its bounds (the source ends with the last part,
// guard words follow the destination's end).
TEST(GatherParts, VectorFormsAgreeWithThePortableOneAndKeepToTheirBounds) {
#if defined(__x86_64__) || defined(_M_X64)
    ASSERT_GE(BestVectorPath(), TVectorPath::SSE2) << "every x86-64 CPU has SSE2: the CPU check failed";
#endif
    std::mt19937 engine(20270102);
    auto random = [&engine](std::uint32_t below) { return static_cast<std::uint32_t>(engine() % below); };
    constexpr std::uint16_t kGuard = 0xDEAD;
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t n = 1 + random(20);
        const std::uint32_t stride = n + random(3) * random(12);
        const std::uint32_t parts = random(60);
        std::vector<std::uint16_t> source(n);
        for (std::uint32_t k = 0; k < n; ++k)
            source[k] = static_cast<std::uint16_t>(random(n)); // repeats allowed
        std::array<std::uint8_t, 64> masks{};
        if (n <= TWordGather::kShuffleWords) BuildGatherMasks(source.data(), n, masks);
        TWordGather gather{source.data(), n, n <= TWordGather::kShuffleWords ? masks.data() : nullptr};
        const std::size_t srcWords = parts == 0 ? 0 : std::size_t{parts - 1} * stride + n;
        std::vector<std::uint16_t> src(std::max<std::size_t>(srcWords, 1));
        for (auto& w : src)
            w = static_cast<std::uint16_t>(engine());
        std::vector<std::uint16_t> expected(std::size_t{parts} * n);
        for (std::uint32_t f = 0; f < parts; ++f)
            for (std::uint32_t k = 0; k < n; ++k)
                expected[f * n + k] = src[f * stride + source[k]];
        for (const TVectorPath path : VectorPaths()) {
            ForcedPath forced(path);
            std::vector<std::uint16_t> dst(expected.size() + 40, kGuard);
            GatherParts(gather, src.data(), stride, parts, src.data() + srcWords, dst.data(),
                        dst.data() + expected.size());
            ASSERT_EQ(
                std::vector<std::uint16_t>(dst.begin(), dst.begin() + static_cast<long>(expected.size())),
                expected)
                << "round " << round << " path " << static_cast<int>(path) << " n=" << n
                << " stride=" << stride;
            ASSERT_TRUE(std::all_of(dst.begin() + static_cast<long>(expected.size()), dst.end(),
                                    [](std::uint16_t w) { return w == kGuard; }))
                << "round " << round << " path " << static_cast<int>(path);
        }
    }
}

// Parts that a vector takes back to back (the demultiplexed fast path's 16-word frames among
// them) from a source at every word offset within a 64-byte line: the widest form reads such a
// source with aligned loads, and gives what the portable form gives without reading past the
// source's end (it ends with the last part) or writing past the destination's.
TEST(GatherParts, EveryOffsetOfTheSourceWithinALineGivesThePortableResult) {
    std::mt19937 engine(20270104);
    constexpr std::uint16_t kGuard = 0xBEEF;
    struct Shape {
        std::uint32_t n, stride;
    };
    for (const Shape shape : {Shape{16, 16}, Shape{8, 8}, Shape{4, 4}, Shape{12, 32}, Shape{2, 2}}) {
        std::vector<std::uint16_t> source(shape.n);
        for (std::uint32_t k = 0; k < shape.n; ++k)
            source[k] = static_cast<std::uint16_t>(engine() % shape.n);
        std::array<std::uint8_t, 64> masks{};
        if (shape.n <= TWordGather::kShuffleWords) BuildGatherMasks(source.data(), shape.n, masks);
        const TWordGather gather{source.data(), shape.n,
                                 shape.n <= TWordGather::kShuffleWords ? masks.data() : nullptr};
        for (std::uint32_t offset = 0; offset < 32; ++offset)
            for (const std::uint32_t parts : {1u, 2u, 5u, 37u, 130u}) {
                const std::size_t srcWords = std::size_t{parts - 1} * shape.stride + shape.n;
                std::vector<std::uint16_t> memory(offset + srcWords);
                for (auto& w : memory)
                    w = static_cast<std::uint16_t>(engine());
                const std::uint16_t* src = memory.data() + offset;
                std::vector<std::uint16_t> expected(std::size_t{parts} * shape.n);
                for (std::uint32_t f = 0; f < parts; ++f)
                    for (std::uint32_t k = 0; k < shape.n; ++k)
                        expected[f * shape.n + k] = src[f * shape.stride + source[k]];
                for (const TVectorPath path : VectorPaths()) {
                    ForcedPath forced(path);
                    std::vector<std::uint16_t> dst(expected.size() + 40, kGuard);
                    GatherParts(gather, src, shape.stride, parts, src + srcWords, dst.data(),
                                dst.data() + expected.size());
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), dst.begin()))
                        << "n=" << shape.n << " stride=" << shape.stride << " offset " << offset << " parts "
                        << parts << " path " << static_cast<int>(path);
                    ASSERT_TRUE(std::all_of(dst.begin() + static_cast<long>(expected.size()), dst.end(),
                                            [](std::uint16_t w) { return w == kGuard; }));
                }
            }
    }
}

// Single words of parts (the TTL word of frames) at every stride the line-wise gather takes and
// at every word offset within a 64-byte line: every form gives the portable result, reads no
// word past the source's end (the source ends its memory) and writes none past the destination's.
TEST(GatherParts, SingleWordsAtEveryStrideAndLineOffsetGiveThePortableResult) {
    std::mt19937 engine(20270105);
    constexpr std::uint16_t kGuard = 0xF00D;
    const std::uint16_t identity = 0;
    const TWordGather gather{&identity, 1, nullptr};
    for (std::uint32_t stride = 1; stride <= 34; ++stride)
        for (std::uint32_t offset = 0; offset < 32; ++offset)
            for (const std::uint32_t parts : {31u, 33u, 64u, 65u, 97u, 200u}) {
                const std::size_t srcWords = std::size_t{parts - 1} * stride + 1;
                const std::size_t words = offset + srcWords;
                const auto deleter = [](std::uint16_t* p) { ::operator delete[](p, std::align_val_t{64}); };
                std::unique_ptr<std::uint16_t[], decltype(deleter)> memory(
                    static_cast<std::uint16_t*>(::operator new[](words * 2, std::align_val_t{64})), deleter);
                for (std::size_t i = 0; i < words; ++i)
                    memory[i] = static_cast<std::uint16_t>(engine());
                const std::uint16_t* src = memory.get() + offset;
                for (const TVectorPath path : VectorPaths()) {
                    ForcedPath forced(path);
                    std::vector<std::uint16_t> dst(parts + 40, kGuard);
                    GatherParts(gather, src, stride, parts, src + srcWords, dst.data(), dst.data() + parts);
                    for (std::uint32_t f = 0; f < parts; ++f)
                        ASSERT_EQ(dst[f], src[std::size_t{f} * stride])
                            << "stride " << stride << " offset " << offset << " parts " << parts << " part "
                            << f << " path " << static_cast<int>(path);
                    ASSERT_TRUE(std::all_of(dst.begin() + parts, dst.end(),
                                            [](std::uint16_t w) { return w == kGuard; }));
                    std::vector<std::uint16_t> copied(parts, kGuard);
                    CopyParts(src, stride, 1, parts, src + srcWords, copied.data(), copied.data() + parts);
                    ASSERT_TRUE(std::equal(copied.begin(), copied.end(), dst.begin()));
                }
            }
}

// The kept copy plans are the plans PlanCopy works out, also when more pairs are asked for than
// are kept and a pair comes back after its plan was replaced.
TEST(CopyPlans, GiveWhatPlanCopyGivesForEveryPairAskedFor) {
    TCopyPlans plans;
    const std::array<std::pair<std::uint32_t, std::size_t>, 7> pairs{
        {{1, 13}, {4, 13}, {8, 13}, {8, 16}, {1, 2}, {33, 40}, {0, 5}}};
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < pairs.size(); ++i)
            for (const std::size_t j : {i, i / 2}) { // again at once, or after others came between
                const auto [words, stride] = pairs[j];
                TGatherPlan expected;
                PlanCopy(words, stride, expected);
                const TGatherPlan& kept = plans.For(words, stride);
                ASSERT_EQ(kept.Gather.Source, nullptr);
                ASSERT_EQ(kept.Gather.nWords, words);
                ASSERT_EQ(kept.Stride, stride);
                ASSERT_EQ(kept.Group, expected.Group) << words << " words, stride " << stride;
                ASSERT_EQ(kept.Window, expected.Window);
                ASSERT_EQ(kept.Index, expected.Index);
            }
}

// The general path with TTL, counter and AD parts: parts of many frames gathered straight into
// the rings agree with parts written frame by frame, whatever the layout, the chunking, the
// batch size and the form of the loops, also where parts run across the rings' ends.
TEST_F(ParseTest, BatchedAndFrameByFrameGeneralPathsAgree) {
    std::mt19937 engine(20270103);
    auto random = [&engine](std::uint32_t below) { return static_cast<std::uint32_t>(engine() % below); };
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t a = random(9);
        const std::uint32_t b = random(9);
        const std::uint32_t n = std::max<std::uint32_t>(a + b + random(3), 1);
        const std::uint32_t counters = random(4);
        const std::uint32_t ttl = random(4);
        const bool demux = random(4) != 0;
        const bool audio = random(2) != 0;
        const std::uint32_t frameWords = n + 2 * counters + ttl;
        const std::uint32_t frames = 1 + random(300);
        std::vector<std::uint16_t> stream(std::size_t{frames} * frameWords);
        for (auto& w : stream)
            w = static_cast<std::uint16_t>(engine());
        // Ring sizes and start positions such that the writes run across the rings' ends.
        const std::int32_t adSize = static_cast<std::int32_t>(frames * n + random(40));
        const std::int32_t ctSize = static_cast<std::int32_t>(frames * 2 * counters + 1 + random(40));
        const std::int32_t adStart = static_cast<std::int32_t>(random(static_cast<std::uint32_t>(adSize)));
        const std::int32_t ctStart = static_cast<std::int32_t>(random(static_cast<std::uint32_t>(ctSize)));
        std::vector<std::uint32_t> cuts;
        for (std::uint32_t done = 0; done < frames;) {
            cuts.push_back(std::min<std::uint32_t>(frames - done, 1 + random(80)));
            done += cuts.back();
        }
        const std::uint32_t batch = 1 + random(700);

        auto run = [&](bool batched) {
            TFifo adRing, ctRing;
            EXPECT_TRUE(FifoCreate(&adRing, adSize));
            EXPECT_TRUE(FifoCreate(&ctRing, ctSize));
            std::vector<std::uint16_t> filler(static_cast<std::size_t>(std::max(adSize, ctSize)));
            for (auto [ring, start] : {std::pair{&adRing, adStart}, std::pair{&ctRing, ctStart}})
                if (start > 0) {
                    FifoWrite(ring, filler.data(), start);
                    FifoSkip(ring, start);
                }
            TParser parser;
            if (batched) parser.Reserve(2 * batch);
            auto ttlEntry = [&] {
                if (ttl > 0) parser.Queue.Append(Entry(kPartTTL, kToDiscard, nullptr, ttl));
            };
            auto counterEntry = [&] {
                if (counters > 0) parser.Queue.Append(Entry(kPartCounter, kToRing, &ctRing, 2 * counters));
            };
            if (!audio) {
                ttlEntry();
                counterEntry();
            }
            parser.Queue.Append(Entry(kPartAD, kToRing, &adRing, n));
            if (audio) {
                counterEntry();
                ttlEntry();
            }
            std::int32_t skip = 0;
            SetupDemuxer(parser.Demuxer, {demux, a, b, n, counters, ttl}, skip);
            std::vector<std::uint16_t> copy = stream;
            std::uint32_t done = 0;
            for (const std::uint32_t k : cuts) {
                parser.nEntry = 0;
                EXPECT_EQ(ParseChunk(parser, copy.data() + std::size_t{done} * frameWords, k * frameWords * 2,
                                     update),
                          0);
                done += k;
            }
            std::vector<std::vector<std::uint16_t>> out{Drain(adRing), Drain(ctRing)};
            FifoDestroy(&adRing);
            FifoDestroy(&ctRing);
            return out;
        };
        const auto expected = run(false);
        ASSERT_EQ(expected[0].size(), std::size_t{frames} * n);
        for (const TVectorPath path : VectorPaths()) {
            ForcedPath forced(path);
            ASSERT_EQ(run(true), expected)
                << "round " << round << " path " << static_cast<int>(path) << " A=" << a << " B=" << b
                << " n=" << n << " counters=" << counters;
        }
    }
}

// The fast path with a frame across the ring's end: its first words at the end of the buffer,
// the rest at the start, in list order; also a frame that begins the second span.
TEST_F(ParseTest, AFrameAcrossTheRingsEndIsGatheredInListOrder) {
    std::vector<std::uint16_t> chunk;
    for (std::uint16_t f = 0; f < 2; ++f)
        for (std::uint16_t i = 0; i < 8; ++i)
            for (std::uint16_t converter = 0; converter < 2; ++converter)
                chunk.push_back(static_cast<std::uint16_t>(f << 8 | converter << 4 | i));
    for (const TVectorPath path : VectorPaths()) {
        ForcedPath forced(path);
        // Ring of 40 words, two frames of 16 from position 16 (the second frame runs across the
        // end), 30 (the first does) and 24 (the second begins the second span).
        for (const std::int32_t start : {16, 30, 24}) {
            SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " start " << start);
            TFifo ring;
            ASSERT_TRUE(FifoCreate(&ring, 40));
            std::vector<std::uint16_t> filler(static_cast<std::size_t>(start));
            ASSERT_EQ(FifoWrite(&ring, filler.data(), start), start);
            ASSERT_EQ(FifoSkip(&ring, start), start);
            TParser p;
            p.Queue.Append(Entry(kPartAD, kToRing, &ring, 16));
            std::int32_t skip = 0;
            SetupDemuxer(p.Demuxer, {true, 8, 8, 16, 0, 0}, skip);
            std::vector<std::uint16_t> copy = chunk;
            ASSERT_EQ(ParseChunk(p, copy.data(), 64, update), 0);
            EXPECT_EQ(copy, chunk) << "the chunk is left as it came";
            EXPECT_EQ(ring.WriteIndex, start + 32 - 40);
            EXPECT_TRUE(ring.Wrapped);
            EXPECT_EQ(ParseChunk(p, copy.data(), 64, update), -1) << "no room for two more frames";
            // Each frame as the in-place demultiplexer leaves it.
            std::vector<std::uint16_t> expected = chunk;
            for (std::size_t f = 0; f < 2; ++f)
                DemultiplexPart(p.Demuxer, reinterpret_cast<std::uint8_t*>(expected.data() + 16 * f), 32);
            ASSERT_NE(expected, chunk);
            EXPECT_EQ(Drain(ring), expected);
            FifoDestroy(&ring);
        }
    }
}

} // namespace

// The simulated box's data stream, driven through the simulated kernel driver: frames built from the
// registers, the two converters' order, pacing, the kernel buffer and the faults of the stream.
#include "platform/sim/SimStream.h"
#include "platform/DeviceFile.h"
#include "platform/LastError.h"
#include "platform/sim/SimKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using sim::SimStream;
using sim::StreamLayout;

constexpr std::uint32_t kVendorCommand = 0x222048;
constexpr std::uint32_t kFifoInit = 0x2220C8;
constexpr std::uint32_t kDataLevel = 0x2220E8;
constexpr std::uint32_t kFifoReset = 0x22211C;

// Register values of a box's identity.
constexpr std::uint32_t kRevision170522 = 0x220517; // bytes 0 and 2 exchanged
constexpr std::uint32_t kRevision080519 = 0x190508;
constexpr std::uint32_t kSample16 = 2u << 13;

class SimStreamTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override {
        if (m_box) {
            for (const auto& fault : m_box->FramingFaults())
                ADD_FAILURE() << fault;
        }
        if (m_handle != plat::kInvalidHandle) plat::CloseDeviceFile(m_handle);
        sim::Reset();
    }

    // A box of module `ident`, register protocol 1 or 2, opened, with a kernel buffer of `fifo` bytes.
    void Open(unsigned ident, int protocol, std::uint32_t revisionReg = kRevision170522,
              std::uint32_t properties = kSample16, std::uint32_t fifo = 1u << 20) {
        sim::BoxConfig config;
        config.firmware = {3, static_cast<std::uint8_t>(protocol == 2 ? 8 : 7), 0x20};
        config.registers[39] = ident;
        config.registers[31] = revisionReg;
        config.registers[30] = properties;
        m_protocol = protocol;
        m_box = sim::AddBox(config);
        m_handle = plat::OpenDeviceFile(m_box->Path().c_str(), plat::kAccessRead | plat::kAccessWrite);
        ASSERT_NE(m_handle, plat::kInvalidHandle);
        if (fifo) Control(kFifoInit, fifo);
    }

    bool Control(std::uint32_t code, std::uint32_t input) {
        return plat::DeviceControl(m_handle, code, &input, 4, nullptr, 0, nullptr);
    }

    // A register write as the box's command bytes, in the box's own width for the register.
    void Write(unsigned reg, std::uint32_t value) {
        const unsigned width = sim::RegisterWriteWidth(m_protocol, reg, m_box->WideChannelWords());
        std::vector<std::uint8_t> cmd{0x25, static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(width)};
        if (m_protocol == 2) {
            for (unsigned shift : {8u, 0u, 24u, 16u})
                cmd.push_back(static_cast<std::uint8_t>(value >> shift));
        } else {
            for (unsigned i = 0; i < width; ++i)
                cmd.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        std::uint8_t reply[8] = {};
        ASSERT_TRUE(plat::DeviceControl(m_handle, kVendorCommand, cmd.data(),
                                        static_cast<std::uint32_t>(cmd.size()), reply, sizeof reply,
                                        nullptr));
    }

    void WriteADList(const std::vector<std::uint32_t>& commands) {
        Write(8, static_cast<std::uint32_t>(commands.size()));
        for (auto c : commands)
            Write(11, c);
    }

    std::uint32_t Level() {
        std::uint32_t word = 0;
        EXPECT_TRUE(plat::DeviceControl(m_handle, kDataLevel, nullptr, 0, &word, 4, nullptr));
        return word;
    }

    // Reads `size` bytes; `count` gets the flagged count.
    std::vector<std::uint8_t> Read(std::uint32_t size, std::uint32_t* count = nullptr) {
        std::vector<std::uint8_t> bytes(size);
        std::uint32_t got = 0;
        EXPECT_TRUE(plat::ReadDeviceFile(m_handle, bytes.data(), size, &got));
        if (count) *count = got;
        bytes.resize(got & 0x0FFFFFFFu);
        return bytes;
    }

    static std::vector<std::uint16_t> Words(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
        std::vector<std::uint16_t> words;
        for (std::size_t i = from; i + 1 < bytes.size(); i += 2)
            words.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
        return words;
    }

    std::shared_ptr<sim::SimBox> m_box;
    plat::Handle m_handle = plat::kInvalidHandle;
    int m_protocol = 2;
};

// Control words of the boxes' converters.
std::uint32_t MuxWord(unsigned channel) {
    return (channel & 7u) + (channel < 8 ? 0x08u : 0x10u);
}
std::uint32_t ConverterAWord(unsigned channel) {
    return 0x10000u | 0x88CFu | (channel & 7u) << 12;
}
std::uint32_t ConverterBWord(unsigned channel) {
    return 0x20000u | 0x88CFu | (channel & 7u) << 12;
}
std::uint32_t IdleWord(unsigned k) {
    return 0x8CCFu | k << 12;
}

// --- two converters ---

struct TwoConverterRow {
    unsigned a, b, counters, ttl;
    std::uint32_t skip, rotation;
    std::vector<unsigned> becomes; // words of the part as it arrives, in the order they end up in
};

class TwoConverterOrder : public SimStreamTest, public ::testing::WithParamInterface<TwoConverterRow> {};

TEST_P(TwoConverterOrder, BoxSendsWhatTheDemultiplexerUndoes) {
    const auto& row = GetParam();
    Open(17, 2);
    // The lists as pairs: converter A channels 0.., converter B channels 8..; idle words fill a pair.
    std::vector<std::uint32_t> commands;
    for (unsigned k = 0; k < std::max(row.a, row.b); ++k) {
        commands.push_back(k < row.a ? ConverterAWord(k) : IdleWord(k));
        commands.push_back(k < row.b ? ConverterBWord(k) : IdleWord(k));
    }
    WriteADList(commands);
    std::uint32_t ttlScan = 0;
    for (unsigned g = 0; g < row.ttl; ++g)
        ttlScan |= 2u << g;
    if (row.counters > 0) ttlScan |= 0x10u;
    m_box->SetReg(41, ttlScan);
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    Write(16, 2);
    ASSERT_TRUE(m_box->Stream().Running());

    const StreamLayout layout = m_box->Stream().Layout();
    ASSERT_EQ(layout.ADWords(), row.a + row.b);
    EXPECT_EQ(layout.StartupSkipBytes(), row.skip);
    EXPECT_EQ(layout.PreRotationBytes(), row.rotation);

    const std::uint32_t frames = 3;
    ASSERT_EQ(m_box->Stream().DeliverFrames(frames), frames);
    const std::uint32_t frameBytes = layout.FrameBytes();
    EXPECT_EQ(Level(), 0x80000000u | (row.skip + frames * frameBytes));
    const auto bytes = Read(row.skip + frames * frameBytes);
    for (std::uint32_t i = 0; i < row.skip; ++i)
        ASSERT_EQ(bytes[i], SimStream::kFillerByte) << i;
    const auto words = Words(bytes, row.skip);
    const std::size_t nonAD = 2 * row.counters + row.ttl;
    const std::size_t n = row.a + row.b;
    for (std::uint64_t f = 0; f < frames; ++f) {
        const auto expected = SimStream::ExpectedFrame(layout, f);
        const std::size_t at = f * (nonAD + n);
        for (std::size_t i = 0; i < nonAD; ++i)
            EXPECT_EQ(words[at + i], expected[i]) << "frame " << f << " word " << i;
        // In list order: converter A's channels, then B's.
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned channel =
                i < row.a ? static_cast<unsigned>(i) : 8u + static_cast<unsigned>(i - row.a);
            EXPECT_EQ(words[at + nonAD + row.becomes[i]], SimStream::ExpectedADWord(channel, f))
                << "frame " << f << " list position " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwoConverterOrder,
    ::testing::Values(TwoConverterRow{2, 2, 0, 0, 0, 0, {0, 2, 1, 3}}, // two plus two: A0 B0 A1 B1
                      TwoConverterRow{3, 2, 1, 0, 16, 2, {1, 3, 0, 2, 4}},
                      TwoConverterRow{4, 2, 0, 0, 0, 0, {0, 2, 4, 5, 1, 3}},
                      TwoConverterRow{8, 0, 0, 0, 8, 8, {4, 5, 6, 7, 0, 1, 2, 3}},
                      TwoConverterRow{6, 6, 0, 0, 8, 16, {8, 10, 0, 2, 4, 6, 9, 11, 1, 3, 5, 7}}));

TEST_F(SimStreamTest, TwoPlusTwoArrivesInterleaved) {
    Open(17, 2);
    WriteADList({ConverterAWord(0), ConverterBWord(0), ConverterAWord(1), ConverterBWord(1)});
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    Write(16, 2);
    m_box->Stream().DeliverFrames(1);
    EXPECT_EQ(Words(Read(8)),
              (std::vector<std::uint16_t>{SimStream::ExpectedADWord(0, 0), SimStream::ExpectedADWord(8, 0),
                                          SimStream::ExpectedADWord(1, 0), SimStream::ExpectedADWord(9, 0)}));
}

TEST_F(SimStreamTest, EightChannelTwoConverterBoxTakesConverterAOnly) {
    Open(16, 2);
    WriteADList({ConverterAWord(5), ConverterAWord(2), IdleWord(2)}); // the idle entry sends no word
    const auto layout = m_box->Stream().Layout();
    EXPECT_TRUE(layout.twoConverters);
    EXPECT_EQ(layout.adChannels, (std::vector<unsigned>{5, 2}));
    EXPECT_EQ(layout.converterA, 2u);
    EXPECT_EQ(layout.StartupSkipBytes(), 0u); // M = 2: q = 2, r = 0, no non-AD words
}

// --- layouts from the registers ---

struct RegisterRow {
    const char* name;
    unsigned ident;
    int protocol;
    std::uint32_t revisionReg, properties;
    std::vector<std::pair<unsigned, std::uint32_t>> latches; // set without side effects
    std::vector<std::uint32_t> commands;                     // registers 8 and 11
    StreamLayout expected;
};

class LayoutFromRegisters : public SimStreamTest, public ::testing::WithParamInterface<RegisterRow> {};

TEST_P(LayoutFromRegisters, FrameAsTheRegistersDescribe) {
    const auto& row = GetParam();
    Open(row.ident, row.protocol, row.revisionReg, row.properties);
    for (auto [reg, value] : row.latches)
        m_box->SetReg(reg, value);
    WriteADList(row.commands);
    EXPECT_EQ(m_box->Stream().Layout(), row.expected);

    // Two frames on the wire, word by word.
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    Write(16, 2);
    ASSERT_EQ(m_box->Stream().DeliverFrames(2), 2u);
    const auto words = Words(Read(1000));
    std::vector<std::uint16_t> expected;
    for (std::uint64_t f = 0; f < 2; ++f) {
        const auto frame = SimStream::ExpectedFrame(row.expected, f);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(words, expected);
}

StreamLayout Make(std::vector<unsigned> ttl, unsigned counters, std::vector<unsigned> ad,
                  bool audio = false) {
    StreamLayout l;
    l.ttlGroups = std::move(ttl);
    l.counters = counters;
    l.adChannels = std::move(ad);
    l.audioOrder = audio;
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LayoutFromRegisters,
    ::testing::Values(
        // Multiplexed, new revision: the list 3, 9, 1 written rotated left by one comes out in list order.
        RegisterRow{"mux_pipeline_1",
                    2,
                    2,
                    kRevision170522,
                    kSample16,
                    {},
                    {MuxWord(9), MuxWord(1), MuxWord(3)},
                    Make({}, 0, {3, 9, 1})},
        // Older revision: rotated by two.
        RegisterRow{"mux_pipeline_2",
                    2,
                    1,
                    kRevision080519,
                    0,
                    {},
                    {MuxWord(1), MuxWord(2), MuxWord(0)},
                    Make({}, 0, {2, 0, 1})},
        // 8-channel front end on the older revision: depth one.
        RegisterRow{"mux_8ch",
                    3,
                    1,
                    kRevision080519,
                    0,
                    {},
                    {MuxWord(5), MuxWord(6), MuxWord(4)},
                    Make({}, 0, {4, 5, 6})},
        // Simultaneous: no pipeline; channel in bits 0..3.
        RegisterRow{
            "simultaneous", 6, 2, kRevision170522, kSample16, {}, {11, 0, 7}, Make({}, 0, {11, 0, 7})},
        // Older TTL form: scan list 20, 3 (group 1 first), a counter in slot code 5 after the two TTL
        // words (32-bit samples: one nibble per counter).
        RegisterRow{"older_ttl_counter",
                    2,
                    1,
                    kRevision080519,
                    0,
                    {{41, 0xFFFFFF13u}, {42, 0xFFF5u}},
                    {MuxWord(1), MuxWord(0)},
                    Make({1, 0}, 1, {1, 0})}, // depth 2 of 2: no change
        // Newer form: groups 0 and 1 in ascending order whatever the scan list, counters 0 and 1.
        RegisterRow{"newer_ttl_counters",
                    2,
                    2,
                    kRevision170522,
                    kSample16,
                    {{41, 0x136u}},
                    {MuxWord(0), MuxWord(4)},
                    Make({0, 1}, 2, {4, 0})},
        // 16-bit samples on an older board: register 42 byte per counter (codes 3|5, 7|9).
        RegisterRow{"older_16bit_counters",
                    2,
                    1,
                    kRevision080519,
                    kSample16,
                    {{41, 0xFFFFFFF1u}, {42, 0x9753u}},
                    {MuxWord(0)},
                    Make({0}, 2, {0})},
        // Counter module: TTL words 1 (bits 0..1 = 1), three listed counters, no AD list.
        RegisterRow{"counter_module",
                    9,
                    2,
                    kRevision170522,
                    kSample16,
                    {{41, 0x2u}, {96, 0x1Du}},
                    {},
                    Make({0}, 3, {})},
        // Counter module with counter ident 3: twelve counter bits from bit 0.
        RegisterRow{"counter_module_12",
                    9,
                    2,
                    kRevision170522,
                    kSample16,
                    {{127, 0x3000u}, {96, 0x805u}},
                    {},
                    Make({}, 3, {})},
        // Audio: both converters (eight words), parts AD, counter, TTL.
        RegisterRow{"audio",
                    15,
                    2,
                    kRevision170522,
                    kSample16,
                    {{96, 0x3u}, {41, 0x12u}},
                    {0, 3},
                    Make({0}, 1, {0, 1, 2, 3, 4, 5, 6, 7}, true)}),
    [](const auto& p) { return std::string(p.param.name); });

// --- contents ---

TEST_F(SimStreamTest, ContentsFormulas) {
    EXPECT_EQ(SimStream::ExpectedADWord(9, 0x12345), 0x9345);
    EXPECT_EQ(SimStream::ExpectedCounterValue(0, 7), 0x01000007u);
    EXPECT_EQ(SimStream::ExpectedCounterValue(2, 0xFFFFFFFFull), 0x02FFFFFFu); // wraps
    EXPECT_EQ(SimStream::ExpectedTTLWord(2, 0x4001), 0x8001);
    const auto frame = SimStream::ExpectedFrame(Make({2}, 1, {5}), 3);
    EXPECT_EQ(frame, (std::vector<std::uint16_t>{0x8003, 0x0003, 0x0100, 0x5003})); // counter low word first
}

// --- pacing ---

TEST_F(SimStreamTest, ManualDeliveryAndStopSequence) {
    Open(2, 2);
    WriteADList({MuxWord(1), MuxWord(0)});
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    EXPECT_EQ(m_box->Stream().DeliverFrames(5), 0u); // not started
    Write(16, 2);
    EXPECT_EQ(Level(), 0x80000000u); // nothing comes by itself
    EXPECT_EQ(m_box->Stream().DeliverFrames(10), 10u);
    EXPECT_EQ(Level(), 0x80000000u | 40u);
    // Chunked reads see every frame once, in order.
    std::vector<std::uint16_t> words;
    for (std::uint32_t chunk : {6u, 2u, 32u}) {
        auto w = Words(Read(chunk));
        words.insert(words.end(), w.begin(), w.end());
    }
    ASSERT_EQ(words.size(), 20u);
    for (std::uint64_t f = 0; f < 10; ++f) {
        EXPECT_EQ(words[2 * f], SimStream::ExpectedADWord(0, f));
        EXPECT_EQ(words[2 * f + 1], SimStream::ExpectedADWord(1, f));
    }
    // The stop sequence: register 16 := 3, then 1.
    Write(16, 3);
    EXPECT_FALSE(m_box->Stream().Running());
    EXPECT_EQ(m_box->Stream().DeliverFrames(3), 0u);
    Write(16, 1);
    // A new start counts from frame 0 again.
    Write(16, 2);
    EXPECT_EQ(m_box->Stream().DeliverFrames(1), 1u);
    EXPECT_EQ(Words(Read(4))[0], SimStream::ExpectedADWord(0, 0));
}

TEST_F(SimStreamTest, FastModeFillsAtEachLevelQueryWithoutLoss) {
    Open(2, 2, kRevision170522, kSample16, 102400);
    WriteADList({MuxWord(3), MuxWord(1), MuxWord(2), MuxWord(0)}); // list 0, 3, 1, 2: 8 bytes
    m_box->Stream().SetPacing(SimStream::Pacing::Fast, 5000);
    Write(16, 2);
    std::uint64_t next = 0;
    // Each pass reads three quarters of what waits, so the buffer never runs empty.
    for (int pass = 0; pass < 400; ++pass) {
        const std::uint32_t level = Level() & 0x3FFFFFFFu;
        ASSERT_LE(level, 102400u);
        ASSERT_EQ(level % 8, 0u);
        const auto words = Words(Read(level / 32 * 24));
        for (std::size_t i = 0; i < words.size(); i += 4, ++next) {
            ASSERT_EQ(words[i], SimStream::ExpectedADWord(0, next));
            ASSERT_EQ(words[i + 3], SimStream::ExpectedADWord(2, next));
        }
    }
    EXPECT_GT(next, 400u * 1000);
    EXPECT_EQ(m_box->Stream().OverrunFrames(), 0u);
}

TEST_F(SimStreamTest, RealTimeFramesComeAtTheDivisorRate) {
    Open(2, 2);
    WriteADList({MuxWord(0)});
    m_box->SetReg(24, 0); // 10 MHz / 3: the buffer fills at once
    Write(16, 2);
    std::uint32_t level = 0;
    for (int i = 0; i < 1000 && level == 0; ++i)
        level = Level() & 0x3FFFFFFFu;
    ASSERT_GT(level, 0u);
    const auto words = Words(Read(level));
    for (std::size_t f = 0; f < words.size(); ++f)
        ASSERT_EQ(words[f], SimStream::ExpectedADWord(0, f));
    const auto& s = m_box->Stream();
    EXPECT_EQ(s.FramesMade(), s.FramesQueued() + s.OverrunFrames());
}

TEST_F(SimStreamTest, ExternalClockAndStartHoldTheStream) {
    Open(2, 2);
    WriteADList({MuxWord(0)});
    m_box->SetReg(24, 0);
    m_box->SetReg(0, 0x2); // external clock: time makes no frames; pulses do
    Write(16, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Level(), 0x80000000u);
    EXPECT_EQ(m_box->Stream().DeliverFrames(2), 2u);
    Write(16, 3);

    m_box->SetReg(0, 0x819); // external start
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    Control(kFifoReset, 0);
    Write(16, 2);
    EXPECT_EQ(m_box->Stream().DeliverFrames(2), 0u);
    m_box->Stream().Trigger();
    EXPECT_EQ(m_box->Stream().DeliverFrames(2), 2u);
    EXPECT_EQ(Words(Read(4))[0], SimStream::ExpectedADWord(0, 0));
}

// --- kernel buffer and faults ---

TEST_F(SimStreamTest, HostThatDoesNotDrainLosesFramesAtTheBufferSize) {
    Open(2, 2, kRevision170522, kSample16, 102400);
    WriteADList({MuxWord(1), MuxWord(2), MuxWord(3), MuxWord(0)}); // 8 bytes a frame
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    Write(16, 2);
    EXPECT_EQ(m_box->Stream().DeliverFrames(20000), 12800u);
    EXPECT_EQ(Level(), 0x80000000u | 102400u);
    EXPECT_EQ(m_box->Stream().OverrunFrames(), 7200u);
    // Frames after the overrun carry their own index: the host sees the gap.
    Read(102400);
    m_box->Stream().DeliverFrames(1);
    EXPECT_EQ(Words(Read(8))[0], SimStream::ExpectedADWord(0, 20000));
}

TEST_F(SimStreamTest, NoKernelBufferNoData) {
    Open(2, 2, kRevision170522, kSample16, 0);
    WriteADList({MuxWord(0)});
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    Write(16, 2);
    EXPECT_EQ(m_box->Stream().DeliverFrames(4), 0u);
    EXPECT_EQ(m_box->Stream().OverrunFrames(), 4u);
}

struct StatusFaultRow {
    const char* name;
    bool level; // the level word, else the read count
    std::uint32_t faults;
    std::uint32_t setBits, clearedBits;
};

class StatusFaults : public SimStreamTest, public ::testing::WithParamInterface<StatusFaultRow> {};

TEST_P(StatusFaults, FlagsOfTheNextWordsOnly) {
    const auto& row = GetParam();
    Open(2, 2);
    WriteADList({MuxWord(0)});
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    Write(16, 2);
    m_box->Stream().DeliverFrames(4);
    if (row.level)
        m_box->Stream().FaultLevelWords(2, row.faults);
    else
        m_box->Stream().FaultReadCounts(2, row.faults);
    for (int i = 0; i < 3; ++i) {
        std::uint32_t word = 0;
        if (row.level) {
            word = Level();
        } else {
            Read(2, &word);
        }
        const std::uint32_t good = 0x80000000u | (row.level ? 8u : 2u);
        EXPECT_EQ(word, i < 2 ? (good | row.setBits) & ~row.clearedBits : good) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusFaults,
    ::testing::Values(StatusFaultRow{"level_error", true, SimStream::kSetError, 0x40000000u, 0},
                      StatusFaultRow{"level_invalid", true, SimStream::kClearValid, 0, 0x80000000u},
                      StatusFaultRow{"read_error", false, SimStream::kSetError, 0x40000000u, 0},
                      StatusFaultRow{"read_invalid", false, SimStream::kClearValid, 0, 0x80000000u}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimStreamTest, ShortReadsAndFailedRequests) {
    Open(2, 2);
    WriteADList({MuxWord(1), MuxWord(0)});
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    Write(16, 2);
    m_box->Stream().DeliverFrames(4);
    m_box->Stream().ShortReads(1, 5);
    std::uint32_t count = 0;
    auto first = Read(16, &count);
    EXPECT_EQ(count, 0x80000005u);
    auto rest = Read(16, &count);
    EXPECT_EQ(count, 0x8000000Bu); // the stream goes on where the short read stopped
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(Words(first)[7], SimStream::ExpectedADWord(1, 3));

    m_box->FailControlCode(kDataLevel, plat::kErrGenFailure, 2);
    std::uint32_t word = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(plat::DeviceControl(m_handle, kDataLevel, nullptr, 0, &word, 4, nullptr));
        EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrGenFailure);
    }
    EXPECT_EQ(Level(), 0x80000000u);
    m_box->FailControlCode(0, 0xC0000001u, 1);
    std::uint8_t buffer[4];
    EXPECT_FALSE(plat::ReadDeviceFile(m_handle, buffer, 4, &count));
    EXPECT_EQ(plat::GetLastErrorCode(), 0xC0000001u);
}

TEST_F(SimStreamTest, RemovalMidStreamEndsIt) {
    Open(2, 2);
    WriteADList({MuxWord(0)});
    Write(16, 2);
    m_box->Remove(plat::kErrDeviceNotConnected);
    EXPECT_FALSE(m_box->Stream().Running());
    std::uint32_t word = 0;
    EXPECT_FALSE(plat::DeviceControl(m_handle, kDataLevel, nullptr, 0, &word, 4, nullptr));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrDeviceNotConnected);
    std::uint8_t buffer[4];
    std::uint32_t count = 0;
    EXPECT_FALSE(plat::ReadDeviceFile(m_handle, buffer, 4, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(SimStreamTest, CountedDataTrafficLeavesControlTrafficLogged) {
    Open(2, 2);
    WriteADList({MuxWord(0)});
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    m_box->Stream().SetCountDataTraffic(true);
    m_box->ClearTraffic();
    Write(16, 2);
    m_box->Stream().DeliverFrames(100);
    for (int i = 0; i < 50; ++i) {
        Level();
        Read(2);
    }
    m_box->FailControlCode(0, plat::kErrGenFailure, 1);
    std::uint8_t buffer[2];
    EXPECT_FALSE(plat::ReadDeviceFile(m_handle, buffer, 2, nullptr));
    const auto log = m_box->TrafficLog();
    ASSERT_EQ(log.size(), 1u); // the register write
    EXPECT_EQ(log[0].code, kVendorCommand);
    const auto counts = m_box->Stream().DataTrafficCounts();
    EXPECT_EQ(counts.levelQueries, 50u);
    EXPECT_EQ(counts.reads, 51u);
    EXPECT_EQ(counts.readFailures, 1u);
    EXPECT_EQ(counts.bytesRead, 100u);
}

TEST_F(SimStreamTest, ExplicitLayoutOverridesTheRegisters) {
    Open(2, 2);
    StreamLayout layout = Make({2}, 1, {7, 3});
    m_box->Stream().SetLayout(layout);
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    m_box->Stream().Start();
    EXPECT_EQ(m_box->Stream().Layout(), layout);
    m_box->Stream().DeliverFrames(2);
    EXPECT_EQ(Words(Read(10)), SimStream::ExpectedFrame(layout, 0));
    EXPECT_EQ(Words(Read(10)), SimStream::ExpectedFrame(layout, 1));
    m_box->Stream().Stop();
    EXPECT_FALSE(m_box->Stream().Running());
}

// A producer thread and a reading host: every frame arrives once, in order.
TEST_F(SimStreamTest, ConcurrentProducerAndReader) {
    Open(2, 2, kRevision170522, kSample16, 102400);
    WriteADList({MuxWord(0)});
    m_box->Stream().SetPacing(SimStream::Pacing::Manual);
    Write(16, 2);
    constexpr std::uint64_t kFrames = 200000;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::uint64_t sent = 0;
        while (sent < kFrames && !stop) {
            const std::size_t room = 102400 - m_box->DataWaiting(); // only the reader makes room
            sent += m_box->Stream().DeliverFrames(std::min<std::uint64_t>(kFrames - sent, room / 2));
            std::this_thread::yield();
        }
    });
    std::uint64_t next = 0;
    bool inOrder = true;
    while (next < kFrames && inOrder) {
        const std::uint32_t level = Level() & 0x3FFFFFFFu;
        for (auto w : Words(Read(level)))
            if (w != SimStream::ExpectedADWord(0, next++)) inOrder = false;
        if (level == 0) std::this_thread::yield();
    }
    stop = true;
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, kFrames);
    EXPECT_EQ(m_box->Stream().OverrunFrames(), 0u);
}

} // namespace

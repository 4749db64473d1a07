// The analog inputs at board level: channel control words, single values converted by the box
// (multiplexed, simultaneous and two-converter modules, both protocols), virtual single mode, the
// AD channel list with its gain groups, the sample rate and its divisor, the conversion delay and
// the trigger word.
#include "HardwareFixture.h"

#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/sim/SimStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace {

using sim::SimStream;
using Writes = std::vector<std::pair<unsigned, std::uint32_t>>;

// The kernel driver's device lock as the box sees it: the control code and the request words.
constexpr std::uint32_t kLockCode = 0x222130;
constexpr std::uint32_t kLockWord = 0x80000000u;
constexpr std::uint32_t kUnlockWord = 0x40000000u;
constexpr std::uint32_t kVendorCode = 0x222048;

constexpr std::uint32_t kNewRevision = 0x140201;
constexpr std::uint32_t kOldRevision = 0x130101;

class AnalogIn : public HardwareTest {
protected:
    void TearDown() override {
        for (auto& board : Boards)
            board.cMeasProcessor.reset();
        TriggerBits.fill(0);
        HardwareTest::TearDown();
    }

    // A preset box of the module in slot 0, opened and identified as the host opens it.
    // `tenMHz`: the box's sample clock runs at 10 MHz instead of the presets' 80 MHz.
    std::shared_ptr<sim::SimBox> Open(std::uint32_t ident, int protocol = 2,
                                      std::uint32_t revision = kNewRevision, bool tenMHz = false) {
        sim::BoxConfig config = sim::PresetBox(ident, protocol);
        config.registers[31] = sim::RevisionRegister(revision);
        if (tenMHz) config.registers[30] &= ~0x300u;
        auto box = sim::AddBox(config);
        auto& adapter = Adapters[0];
        if (!adapter) adapter = std::make_unique<TUSBAdapter>();
        EXPECT_EQ(OpenBoard(0), 1);
        EXPECT_EQ(Boards[0].dwModulIdent, ident);
        EXPECT_EQ(Boards[0].dwAlteraRevision, revision);
        box->ClearTraffic();
        sim::ClearTrace();
        return box;
    }

    static TBoard& Board() { return Boards[0]; }

    // The lock words the box received, in order.
    static std::vector<std::uint32_t> LockWords(const sim::SimBox& box) {
        std::vector<std::uint32_t> out;
        for (const auto& t : box.TrafficLog())
            if (t.code == kLockCode && t.input.size() >= 4)
                out.push_back(std::uint32_t{t.input[0]} | std::uint32_t{t.input[1]} << 8 |
                              std::uint32_t{t.input[2]} << 16 | std::uint32_t{t.input[3]} << 24);
        return out;
    }

    // Registers the box was asked to read, in order.
    static std::vector<unsigned> RegisterReads(const sim::SimBox& box) {
        std::vector<unsigned> out;
        for (const auto& c : box.Commands())
            if (c.size() >= 2 && c[0] == 0x20) out.push_back(c[1]);
        return out;
    }

    static bool Traced(const std::string& line) {
        for (const auto& l : sim::TraceLines())
            if (l == line) return true;
        return false;
    }
};

// --- channel control words ---

struct CodeCase {
    const char* name;
    bool simultaneous;
    EADC adc;
    std::uint8_t channels;
    std::uint32_t channel, range, mode;
    BoardResult result;
    std::uint32_t code;
};

TEST_F(AnalogIn, ChannelCodesOfEveryConverterKind) {
    const CodeCase cases[] = {
        {"mux 3 range 2", false, ADC_AD7663, 16, 3, 2, 0, 0, 0x4B},
        {"mux 10 range 1", false, ADC_AD7663, 16, 10, 1, 0, 0, 0x32},
        {"mux 3 differential", false, ADC_AD7663, 16, 3, 0, 1, 0, 0x1B},
        {"mux 8 differential", false, ADC_AD7663, 16, 8, 0, 1, 0, 0x18},
        {"mux 9 differential", false, ADC_AD7663, 16, 9, 0, 1, ERR_RANGE, 0},
        {"mux differential on 8", false, ADC_AD7663, 8, 3, 0, 1, ERR_RANGE, 0},
        {"mux channel = count", false, ADC_AD7663, 16, 16, 3, 0, 0, 0x70},
        {"mux channel above count", false, ADC_AD7663, 16, 17, 0, 0, ERR_RANGE, 0},
        {"mux range bits 0..1 only", false, ADC_AD7663, 16, 0, 6, 0, 0, 0x48},
        {"simultaneous 5 differential", true, ADC_AD7656, 12, 5, 0, 1, 0, 0x15},
        {"simultaneous 6 differential", true, ADC_AD7656, 12, 6, 0, 1, 0, 0x16},
        {"simultaneous 7 differential", true, ADC_AD7656, 12, 7, 0, 1, ERR_RANGE, 0},
        {"simultaneous 11 single", true, ADC_AD7656, 12, 11, 3, 0, 0, 0x0B},
        {"simultaneous 6ch differential", true, ADC_AD7656, 6, 0, 0, 1, ERR_RANGE, 0},
        {"adas 9 range 3", false, ADC_ADAS3022, 16, 9, 3, 0, 0, 0x299CF},
        {"adas 0 mode 2", false, ADC_ADAS3022, 16, 0, 0, 2, 0, 0x18C4F},
        {"adas 0 differential", false, ADC_ADAS3022, 16, 0, 0, 1, 0, 0x1804F},
        {"adas differential on 8", false, ADC_ADAS3022, 8, 7, 7, 1, 0, 0x1F3CF},
        {"adas 16 no device", false, ADC_ADAS3022, 16, 16, 0, 0, 0, 0x884F},
    };
    Open(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board().bIsSimultanModul = c.simultaneous;
        Board().Flashdaten.ADC.Ident = c.adc;
        Board().Flashdaten.AD.Anzahl = c.channels;
        std::uint32_t code = 0xDEAD;
        EXPECT_EQ(GetADChannelCode(0, c.channel, c.range, 1, 7, c.mode, code), c.result);
        EXPECT_EQ(code, c.code);
    }
    std::uint32_t code = 0xDEAD;
    EXPECT_EQ(GetADChannelCode(3, 0, 0, 0, 0, 0, code), ERR_NOT_OPEN);
    EXPECT_EQ(code, 0u);
}

// --- single values converted by the box ---

struct SingleCase {
    const char* name;
    std::uint32_t ident;
    int protocol;
    std::uint32_t revision;
    std::uint32_t channel, range, mode;
    std::uint32_t value;
    Writes writes;
    std::vector<unsigned> reads;
};

TEST_F(AnalogIn, SingleValuesOfEveryModuleKindOnBothProtocols) {
    const SingleCase cases[] = {
        // Full scale 5 V at range 1: 2.5 V is three quarters of the codes.
        {"mux, protocol 2", 1, 2, kNewRevision, 3, 1, 0, 49152, {{27, 0x2B}, {28, 0}}, {33, 27}},
        {"mux, protocol 2, old revision", 1, 2, kOldRevision, 3, 1, 0, 49152, {{27, 0x2B}, {28, 0}}, {27}},
        {"mux, protocol 1", 1, 1, kNewRevision, 10, 0, 0, 16384, {{27, 0x12}, {28, 0}}, {27, 28}},
        // 3 V - (-5 V) measured between channels 2 and 10.
        {"mux differential", 1, 2, kNewRevision, 2, 0, 1, 58982, {{27, 0x1A}, {28, 0}}, {33, 27}},
        {"simultaneous, protocol 2", 6, 2, kNewRevision, 7, 0, 0, 36045, {{27, 7}, {28, 0}}, {33, 27}},
        {"simultaneous, protocol 1", 6, 1, kNewRevision, 0, 0, 0, 65535, {{27, 0}, {28, 0}}, {27, 28}},
        {"two converters, B", 17, 2, kNewRevision, 9, 2, 0, 49152, {{27, 0x2994F}, {28, 0}}, {33, 27}},
        {"two converters, A", 16, 2, kNewRevision, 3, 0, 0, 40960, {{27, 0x1B84F}, {28, 0}}, {33, 27}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        auto box = Open(c.ident, c.protocol, c.revision);
        const double volts[16] = {10.0, 0, 3.0, 2.5, -10.0, 0, 0, 1.0, 0, 1.25, -5.0, 1.0, 0, 0, 0, 0};
        for (unsigned ch = 0; ch < 16; ++ch)
            box->SetInputVoltage(ch, volts[ch]);
        std::uint32_t value = 0xDEAD;
        ASSERT_EQ(ReadADSingleValue(0, c.channel, c.range, 0, 0, c.mode, value), 0);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(box->RegisterWrites(), c.writes);
        EXPECT_EQ(RegisterReads(*box), c.reads);
        EXPECT_EQ(LockWords(*box), (std::vector<std::uint32_t>{kLockWord, kUnlockWord}));
        EXPECT_FALSE(box->DeviceLocked());
        EXPECT_EQ(box->SingleConversions(), 1u);
        EXPECT_EQ(GetSingleValueEx(0, c.channel, c.range, 1, 0, c.mode), c.value);
        for (const auto& fault : box->FramingFaults())
            ADD_FAILURE() << "framing fault: " << fault;
        box->ClearFramingFaults();
    }
}

// Inputs no converter can measure still give a code: beyond the range, infinities included, the
// end of the scale; an input that is no number mid-scale (0 V).
TEST_F(AnalogIn, InvalidInputVoltagesGiveDefinedCodes) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double volts, minus; // inputs 4 and 12
        std::uint32_t mode;
        std::uint32_t code;
    } const cases[] = {
        {"NaN", nan, 0, 0, 32768},
        {"negative NaN", -nan, 0, 0, 32768},
        {"+infinity", inf, 0, 0, 65535},
        {"-infinity", -inf, 0, 0, 0},
        {"far above full scale", 1e300, 0, 0, 65535},
        {"far below full scale", -1e300, 0, 0, 0},
        {"just above full scale", 10.0001, 0, 0, 65535},
        {"NaN less a voltage", nan, 1.0, 1, 32768},
        {"infinity less infinity", inf, inf, 1, 32768},
        {"infinity less a voltage", inf, 5.0, 1, 65535},
    };
    auto box = Open(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box->SetInputVoltage(4, c.volts);
        box->SetInputVoltage(12, c.minus);
        std::uint32_t value = 0xDEAD;
        ASSERT_EQ(ReadADSingleValue(0, 4, 0, 0, 0, c.mode, value), 0);
        EXPECT_EQ(value, c.code);
    }
}

// A conversion that is not ready at the first status read gets one more read, and no more.
TEST_F(AnalogIn, StatusIsReadOnceMoreWhileTheConversionRuns) {
    auto box = Open(1);
    box->SetInputVoltage(0, 5.0);
    box->SetConversionBusyReads(1);
    EXPECT_EQ(GetSingleValue(0, 0, 0, 0), 49152u);
    EXPECT_EQ(RegisterReads(*box), (std::vector<unsigned>{33, 33, 27}));
}

// GetSingleValue converts differentially when the board's inputs are differential.
TEST_F(AnalogIn, SingleValueFollowsTheDifferentialFlag) {
    auto box = Open(1);
    box->SetInputVoltage(4, 2.0);
    box->SetInputVoltage(12, 7.0);
    EXPECT_EQ(GetSingleValue(0, 4, 0, 0), 39322u);
    ASSERT_EQ(SetDifferentialMode(0, 1), 0);
    EXPECT_EQ(GetSingleValue(0, 4, 0, 0), 16384u);
    EXPECT_EQ(WritesOf(*box, 27), (std::vector<std::uint32_t>{0x0C, 0x1C}));
}

struct GainCase {
    const char* name;
    std::uint32_t ident;
    std::vector<std::pair<std::size_t, std::int32_t>> gains; // before the read
    std::uint32_t reg63;
    std::uint32_t channel, range;
    Writes writes;
    std::int32_t gainAfter;
};

// The gain groups of a single read on simultaneous modules; bit 2 of register 63 is never touched.
TEST_F(AnalogIn, SingleReadsSetTheGainGroupOfSimultaneousModules) {
    const GainCase cases[] = {
        {"group 0 gains", 6, {}, 0x4, 2, 1, {{27, 2}, {63, 0x5}, {28, 0}}, 1},
        {"group 1 gains", 6, {}, 0x0, 8, 3, {{27, 8}, {63, 0x2}, {28, 0}}, 1},
        {"bit already set", 6, {{3, 1}}, 0x1, 0, 0, {{27, 0}, {28, 0}}, 1},
        {"other group has the gain", 6, {{6, 1}}, 0x2, 0, 0, {{27, 0}, {28, 0}}, 0},
        {"channel 12 of 12", 6, {}, 0x4, 12, 1, {{27, 12}, {28, 0}}, 1},
        {"channel 6 of 6", 8, {}, 0x0, 6, 2, {{27, 6}, {28, 0}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        auto box = Open(c.ident);
        box->SetReg(63, c.reg63);
        for (const auto& [ch, gain] : c.gains)
            Board().nADChannelGainList[ch] = gain;
        std::uint32_t value = 0;
        ASSERT_EQ(ReadADSingleValue(0, c.channel, c.range, 0, 0, 0, value), 0);
        EXPECT_EQ(box->RegisterWrites(), c.writes);
        EXPECT_EQ(Board().nADChannelGainList[c.channel], c.gainAfter);
        EXPECT_EQ(box->Reg(63) & 0x4u, c.reg63 & 0x4u);
    }
}

// The gain of the group selects the box's input range: 2.5 V reads as three quarters at 5 V.
TEST_F(AnalogIn, GainGroupSetsTheInputRange) {
    auto box = Open(6);
    box->SetInputVoltage(1, 2.5);
    EXPECT_EQ(GetSingleValue(0, 1, 0, 0), 40960u);
    EXPECT_EQ(GetSingleValue(0, 1, 1, 0), 49152u);
}

// Refused arguments and channels without control word end before the device lock.
TEST_F(AnalogIn, RefusedSingleReadsTakeNoLock) {
    struct Case {
        const char* name;
        std::uint32_t channel, coupling, mode;
        BoardResult result;
    } const cases[] = {
        {"channel 16", 16, 0, 0, ERR_ARGUMENT},
        {"coupling 2", 0, 2, 0, ERR_ARGUMENT},
        {"channel above the module's", 9, 0, 0, ERR_RANGE},
        {"differential on 8 channels", 1, 0, 1, ERR_RANGE},
    };
    auto box = Open(3); // 8 channels
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t value = 0xDEAD;
        EXPECT_EQ(ReadADSingleValue(0, c.channel, 0, c.coupling, 0, c.mode, value), c.result);
        EXPECT_EQ(value, 0xDEADu);
        EXPECT_TRUE(box->TrafficLog().empty());
    }
    std::uint32_t value = 0;
    EXPECT_EQ(ReadADSingleValue(1, 0, 0, 0, 0, 0, value), ERR_NOT_OPEN);
    EXPECT_EQ(GetSingleValue(1, 0, 0, 0), 0u);
}

// A device lock that was not granted stops the conversion, and is not released.
TEST_F(AnalogIn, LockNotGrantedStopsTheConversion) {
    struct Case {
        const char* name;
        std::function<void(sim::SimBox&)> refuse;
    } const cases[] = {
        {"reply 1", [](sim::SimBox& box) { box.SetLockGranted(false); }},
        {"request failed", [](sim::SimBox& box) { box.FailControlCode(kLockCode, 87, 1); }},
        {"device gone", [](sim::SimBox& box) { box.FailControlCode(kLockCode, 31, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        auto box = Open(1);
        c.refuse(*box);
        std::uint32_t value = 0xDEAD;
        EXPECT_EQ(ReadADSingleValue(0, 0, 0, 0, 0, 0, value), ERR_DEVICE);
        EXPECT_EQ(value, 0xDEADu);
        EXPECT_TRUE(box->RegisterWrites().empty());
        EXPECT_EQ(box->SingleConversions(), 0u);
        EXPECT_EQ(LockWords(*box), std::vector<std::uint32_t>{kLockWord});
    }
}

// A failed register access ends the read with its error, the lock released.
TEST_F(AnalogIn, FailedAccessReleasesTheLock) {
    for (int failing = 1; failing <= 4; ++failing) { // write 27, write 28, read 33, read 27
        SCOPED_TRACE(failing);
        sim::Reset();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        auto box = Open(1);
        auto seen = std::make_shared<std::atomic<int>>(0);
        std::weak_ptr<sim::SimBox> weak = box;
        box->SetRequestHook([seen, weak, failing](std::uint32_t code) {
            if (code != kVendorCode || ++*seen != failing) return;
            if (auto b = weak.lock()) b->FailVendorCommands(10, 87); // every try of the request
        });
        std::uint32_t value = 0xDEAD;
        const BoardResult r = ReadADSingleValue(0, 0, 0, 0, 0, 0, value);
        box->SetRequestHook({});
        EXPECT_LT(r, 0);
        EXPECT_EQ(value, 0xDEADu);
        // Nothing follows the failed access but the unlock: no start after a failed channel word.
        if (failing == 1) {
            EXPECT_TRUE(WritesOf(*box, 28).empty());
            EXPECT_EQ(box->SingleConversions(), 0u);
        }
        EXPECT_FALSE(box->DeviceLocked());
        EXPECT_EQ(LockWords(*box), (std::vector<std::uint32_t>{kLockWord, kUnlockWord}));
    }
}

// --- virtual single mode ---

TEST_F(AnalogIn, VirtualSingleModeSwitch) {
    Open(1);
    EXPECT_EQ(GetVirtualSingleMode(0), 0);
    EXPECT_EQ(SetVirtualSingleMode(0), 0);
    EXPECT_EQ(GetVirtualSingleMode(0), 1);
    EXPECT_EQ(ClearVirtualSingleMode(0), 0);
    EXPECT_EQ(GetVirtualSingleMode(0), 0);
    EXPECT_EQ(SetVirtualSingleMode(2), ERR_NOT_OPEN);
    EXPECT_EQ(ClearVirtualSingleMode(-1), ERR_NOT_OPEN);
    EXPECT_EQ(GetVirtualSingleMode(16), 0);
}

TEST_F(AnalogIn, VirtualSingleValuesComeFromTheRunningAcquisition) {
    auto box = Open(1, 2, 0x170509);
    sim::StreamLayout layout;
    layout.adChannels = {2, 7};
    box->Stream().SetPacing(SimStream::Pacing::Manual);
    box->Stream().SetLayout(layout);
    box->Stream().SetCountDataTraffic(true);
    ASSERT_EQ(Ep6FifoInit(0, 1 << 22), 0);
    TBoard& board = Board();
    board.nADChannelListSize = 2;
    board.nADChannelListPlain[0] = 2;
    board.nADChannelListPlain[1] = 7;
    board.nBurstLen = layout.FrameBytes();
    board.wBurstLen = layout.FrameWords();
    board.dwBurstLen = board.wBurstLen / 2;
    board.nADSampleRate = 10000;
    ASSERT_TRUE(FifoCreate(&BoardFifos[0].ADFifo, 1 << 20));
    ASSERT_EQ(SetVirtualSingleMode(0), 0);

    std::uint32_t value = 0xDEAD;
    EXPECT_EQ(ReadADSingleValue(0, 2, 0, 0, 0, 0, value), 0); // no thread yet
    EXPECT_EQ(value, 0u);

    board.cMeasProcessor = CreateMeasurementProcessor(0);
    TMeasurementProcessor& p = *board.cMeasProcessor;
    ASSERT_EQ(p.Reset(), 0);
    ASSERT_EQ(p.FinalInit(), 0);
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    value = 0xDEAD;
    EXPECT_EQ(ReadADSingleValue(0, 2, 0, 0, 0, 0, value), ERR_DEVICE); // no data yet
    EXPECT_EQ(value, 0xDEADu);

    // A host thread reads while the frames arrive: every value is a whole word of its channel.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::uint32_t v = 0;
            if (ReadADSingleValue(0, 7, 0, 0, 0, 0, v) == 0 && (v >> 12) != 7u) ++torn;
        }
    });
    const std::uint64_t frames = 5000;
    for (std::uint64_t sent = 0; sent < frames; sent += 50)
        ASSERT_EQ(box->Stream().DeliverFrames(50), 50u);
    ASSERT_TRUE(Eventually([&] { return static_cast<std::uint64_t>(p.TickCount()) == frames; }));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);

    // The thread keeps the first frame of each read: one frame alone is the latest value.
    ASSERT_EQ(box->Stream().DeliverFrames(1), 1u);
    ASSERT_TRUE(Eventually([&] { return static_cast<std::uint64_t>(p.TickCount()) == frames + 1; }));
    box->ClearTraffic();
    EXPECT_EQ(ReadADSingleValue(0, 2, 0, 0, 0, 0, value), 0);
    EXPECT_EQ(value, SimStream::ExpectedADWord(2, frames));
    EXPECT_EQ(GetSingleValue(0, 7, 0, 0), SimStream::ExpectedADWord(7, frames));
    EXPECT_TRUE(LockWords(*box).empty());
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(p.Stop(), 0);
}

TEST_F(AnalogIn, MasterSlaveRole) {
    Open(1);
    for (std::int32_t mode : {1, 2, 0}) {
        EXPECT_EQ(SetMasterSlave(0, mode), 0);
        EXPECT_EQ(Board().dwMasterSlave, static_cast<std::uint32_t>(mode));
    }
    ASSERT_EQ(SetMasterSlave(0, 2), 0);
    EXPECT_EQ(SetMasterSlave(0, 3), -1);
    EXPECT_EQ(SetMasterSlave(0, -1), -1);
    EXPECT_EQ(Board().dwMasterSlave, 2u);
    EXPECT_EQ(SetMasterSlave(4, 1), -1);
}

// --- the AD channel list ---

TEST_F(AnalogIn, ListHoldsChannelsAndControlWords) {
    auto box = Open(1);
    ASSERT_EQ(AddADChannel(0, 3, 2, 0), 0);
    ASSERT_EQ(AddADChannel(0, 10, 1, 1), 0);
    EXPECT_EQ(Board().nADChannelListSize, 2);
    EXPECT_EQ(Board().nADChannelListPlain[0], 3);
    EXPECT_EQ(Board().nADChannelListPlain[1], 10);
    EXPECT_EQ(Board().nADChannelList[0], 0x4Bu);
    EXPECT_EQ(Board().nADChannelList[1], 0x32u);
    EXPECT_FALSE(Board().bDifferentialEnabled);
    // A differential entry makes the inputs differential; the next entries follow.
    ASSERT_EQ(AddADChannelEx(0, 1, 0, 0, 0, 1), 0);
    EXPECT_TRUE(Board().bDifferentialEnabled);
    ASSERT_EQ(AddADChannel(0, 2, 0, 0), 0);
    EXPECT_EQ(Board().nADChannelList[2], 0x19u);
    EXPECT_EQ(Board().nADChannelList[3], 0x1Au);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

TEST_F(AnalogIn, ListRefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::int32_t channel, gain, coupling, differential;
        BoardResult result;
    } const cases[] = {
        {"negative channel", -1, 0, 0, 0, ERR_ARGUMENT},    {"negative gain", 0, -1, 0, 0, ERR_ARGUMENT},
        {"negative coupling", 0, 0, -1, 0, ERR_ARGUMENT},   {"channel of no input", 16, 0, 0, 0, ERR_RANGE},
        {"differential channel 9", 9, 0, 0, 1, ERR_DEVICE},
    };
    auto box = Open(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddADChannelEx(0, c.channel, c.gain, c.coupling, 0, c.differential), c.result);
        EXPECT_EQ(Board().nADChannelListSize, 0);
        EXPECT_FALSE(Board().bDifferentialEnabled);
    }
    for (std::int32_t i = 0; i < 16; ++i)
        ASSERT_EQ(AddADChannel(0, i, 0, 0), 0);
    const auto before = Board().nADChannelList;
    EXPECT_EQ(AddADChannel(0, 0, 0, 0), ERR_RANGE);
    EXPECT_EQ(Board().nADChannelListSize, 16);
    EXPECT_EQ(Board().nADChannelList, before);
    EXPECT_EQ(AddADChannel(7, 0, 0, 0), ERR_NOT_OPEN);
}

TEST_F(AnalogIn, CounterModuleHasNoADList) {
    Open(9);
    Board().Flashdaten.AD.Anzahl = 16; // whatever the card claims
    EXPECT_EQ(AddADChannel(0, 0, 0, 0), ERR_RANGE);
}

// A card that claims more than 16 inputs still lists only channels 0 to 15.
TEST_F(AnalogIn, ListStaysWithinItsSixteenChannels) {
    Open(1);
    Board().Flashdaten.AD.Anzahl = 40;
    EXPECT_EQ(AddADChannel(0, 16, 0, 0), ERR_RANGE);
    EXPECT_EQ(Board().nADChannelListSize, 0);
}

TEST_F(AnalogIn, SimultaneousListSetsTheGainGroups) {
    auto box = Open(6);
    box->SetReg(63, 0x4);
    ASSERT_EQ(AddADChannel(0, 2, 0, 0), 0);
    EXPECT_EQ(box->Reg(63), 0x4u);
    EXPECT_TRUE(box->RegisterWrites().empty());
    ASSERT_EQ(AddADChannel(0, 4, 3, 0), 0);
    EXPECT_EQ(box->Reg(63), 0x5u);
    EXPECT_EQ(Board().nADChannelGainList[2], 0);
    EXPECT_EQ(Board().nADChannelGainList[4], 1);
    EXPECT_EQ(Board().nADChannelList[1], 4u);

    ASSERT_EQ(ResetADChannelLists(0), 0);
    EXPECT_EQ(box->Reg(63), 0x4u);
    box->ClearTraffic();
    ASSERT_EQ(AddADChannel(0, 6, 1, 0), 0);
    ASSERT_EQ(AddADChannel(0, 0, 0, 0), 0);
    EXPECT_EQ(box->Reg(63), 0x6u);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{63, 0x6}}));
    EXPECT_EQ(Board().nADChannelGainList[6], 1);
    EXPECT_EQ(Board().nADChannelGainList[0], 0);
}

// Only channels 0 to 11 have gain groups: bit 2 of register 63 belongs to the sample rate.
TEST_F(AnalogIn, GainGroupsEndAtChannelEleven) {
    auto box = Open(6);
    Board().Flashdaten.AD.Anzahl = 16; // a card that claims more channels
    box->SetReg(63, 0x0);
    ASSERT_EQ(AddADChannel(0, 13, 1, 0), 0);
    ASSERT_EQ(AddADChannel(0, 12, 0, 0), 0);
    std::uint32_t value = 0;
    ASSERT_EQ(ReadADSingleValue(0, 14, 1, 0, 0, 0, value), 0);
    EXPECT_EQ(Board().nADChannelGainList[13], 1);
    EXPECT_EQ(Board().nADChannelGainList[12], 0);
    EXPECT_EQ(Board().nADChannelGainList[14], 1);
    EXPECT_TRUE(WritesOf(*box, 63).empty());
    const auto reads = RegisterReads(*box);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 63u), 0);
}

// The two-converter module keeps the words of each converter's channels in their own lists.
TEST_F(AnalogIn, DemultiplexingBoardSplitsTheList) {
    Open(17);
    ASSERT_TRUE(Board().bADPostDataDemuxing);
    for (std::int32_t ch : {3, 9, 1})
        ASSERT_EQ(AddADChannel(0, ch, 1, 0), 0);
    std::uint32_t w3 = 0, w9 = 0, w1 = 0;
    ASSERT_EQ(GetADChannelCode(0, 3, 1, 0, 0, 0, w3), 0);
    ASSERT_EQ(GetADChannelCode(0, 9, 1, 0, 0, 0, w9), 0);
    ASSERT_EQ(GetADChannelCode(0, 1, 1, 0, 0, 0, w1), 0);
    EXPECT_EQ(Board().nADChannelListASize, 2);
    EXPECT_EQ(Board().nADChannelListBSize, 1);
    EXPECT_EQ(Board().nADChannelListA[0], w3 & 0xFFFFF);
    EXPECT_EQ(Board().nADChannelListA[1], w1 & 0xFFFFF);
    EXPECT_EQ(Board().nADChannelListB[0], w9 & 0xFFFFF);
    EXPECT_EQ(Board().nADChannelList[1], 0x298CFu);
    // Coupling by channel: a differential entry leaves the board's flag alone.
    ASSERT_EQ(AddADChannelEx(0, 2, 0, 0, 0, 1), 0);
    EXPECT_FALSE(Board().bDifferentialEnabled);
}

TEST_F(AnalogIn, ResetEmptiesTheLists) {
    Open(1);
    ASSERT_EQ(AddADChannelEx(0, 5, 1, 0, 0, 1), 0);
    ASSERT_EQ(SetTriggerMode(0, 1, 1, 0), 0);
    Board().nCTChannelListSize = 2;
    Board().nADChannelListASize = 1;
    Board().nADChannelListBSize = 1;
    Board().nADChannelGainList[5] = 1;
    ASSERT_EQ(ResetADChannelLists(0), 0);
    EXPECT_EQ(Board().nADChannelListSize, 0);
    EXPECT_EQ(Board().nCTChannelListSize, 0);
    EXPECT_EQ(Board().nADChannelListASize, 0);
    EXPECT_EQ(Board().nADChannelListBSize, 0);
    EXPECT_EQ(Board().nADChannelListPlain[0], 0);
    EXPECT_EQ(Board().nADChannelList[0], 0u);
    EXPECT_EQ(Board().nADChannelGainList[5], 0);
    EXPECT_FALSE(Board().bDifferentialEnabled);
    EXPECT_EQ(TriggerBits[0], 0u);
    EXPECT_EQ(ResetADChannelLists(3), ERR_NOT_OPEN);
}

// --- the sample rate ---

struct RateCase {
    const char* name;
    std::uint32_t ident;
    int protocol;
    std::int32_t channels; // listed before the rate is set
    std::int32_t speed;    // converter speed in kS/s; 0: the card's
    std::uint32_t base;    // base clock of the box: 10 or 80 MHz
    double rate;
    BoardResult result;
    std::uint32_t divisor; // register 24, when accepted
};

TEST_F(AnalogIn, SampleRateWithinTheBoardsLimits) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const RateCase cases[] = {
        {"slowest", 1, 2, 0, 0, 10000000, 0.6, 1, 16666664},
        {"below the slowest", 1, 2, 0, 0, 10000000, 0.59, ERR_ARGUMENT, 0},
        {"base clock", 1, 2, 0, 0, 10000000, 10e6, 10000000, 1},
        {"above the base clock", 1, 2, 0, 0, 10000000, 10e6 + 1, ERR_ARGUMENT, 0},
        {"not a number", 1, 2, 0, 0, 10000000, kNaN, ERR_ARGUMENT, 0},
        {"infinite", 1, 2, 0, 0, 10000000, kInf, ERR_ARGUMENT, 0},
        {"minus infinite", 1, 2, 0, 0, 10000000, -kInf, ERR_ARGUMENT, 0},
        {"4 channels at the speed", 1, 2, 4, 200, 10000000, 50000, 50000, 197},
        {"4 channels above the speed", 1, 2, 4, 200, 10000000, 50000.5, ERR_ARGUMENT, 0},
        {"100 kS/s", 1, 2, 0, 0, 10000000, 100000, 100000, 97},
        {"divisor 5 becomes 2", 1, 2, 0, 0, 10000000, 2000000, 2000000, 2},
        {"divisor 4 stays", 1, 2, 0, 0, 10000000, 2500000, 2500000, 4},
        {"divisor rounds to even", 1, 2, 0, 0, 10000000, 4000000, 4000000, 2},
        {"rate rounds to even", 1, 2, 0, 0, 10000000, 2.5, 2, 3999997},
        {"ident 2, 4 channels", 2, 2, 4, 0, 10000000, 32000, 32000, 309},
        {"ident 2, 8 channels", 2, 2, 8, 0, 10000000, 32000, ERR_ARGUMENT, 0},
        {"protocol 1, 80 MHz, too slow", 1, 1, 0, 0, 80000000, 1.0, ERR_ARGUMENT, 0},
        {"protocol 1, 80 MHz, 3 bytes", 1, 1, 0, 0, 80000000, 5.0, 5, 15999997},
        {"protocol 2, 80 MHz, slow", 1, 2, 0, 0, 80000000, 1.0, 1, 79999997},
        {"simultaneous at the speed", 6, 2, 4, 200, 10000000, 201000, 201000, 47},
        {"simultaneous above the speed", 6, 2, 4, 200, 10000000, 201000.5, ERR_ARGUMENT, 0},
        {"audio 7000", 15, 2, 0, 0, 80000000, 7000, 8000, 22},
        {"audio 48000", 15, 2, 0, 0, 80000000, 48000, 48000, 2},
        {"audio 44100", 15, 2, 0, 0, 80000000, 44100, 44100, 2},
        {"audio 32000", 15, 2, 0, 0, 80000000, 32000, 32000, 4},
        {"audio 54001", 15, 2, 0, 0, 80000000, 54001, 54001, 5},
        {"audio 96000", 15, 2, 0, 0, 80000000, 96000, 96000, 2},
        {"audio 192000", 15, 2, 0, 0, 80000000, 192000, 192000, 2},
        {"audio 250000", 15, 2, 0, 300, 80000000, 250000, 216000, 2},
        {"audio above the speed", 15, 2, 0, 0, 80000000, 250000, ERR_ARGUMENT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        auto box = Open(c.ident, c.protocol, kNewRevision, c.base == 10000000);
        ASSERT_EQ(Board().dwBaseFrequency, c.base);
        if (c.speed != 0) Board().Flashdaten.AD.Speed = static_cast<std::uint16_t>(c.speed);
        for (std::int32_t i = 0; i < c.channels; ++i)
            ASSERT_EQ(AddADChannel(0, i, 0, 0), 0);
        Board().nADSampleRate = 1234;
        Board().nADSampleDivisor = 4321;
        box->ClearTraffic();
        EXPECT_EQ(SetSampleRate(0, c.rate), c.result);
        if (c.result < 0) {
            EXPECT_EQ(Board().nADSampleRate, 1234);
            EXPECT_EQ(Board().nADSampleDivisor, 4321u);
            EXPECT_TRUE(box->RegisterWrites().empty());
        } else {
            EXPECT_EQ(Board().nADSampleRate, c.result);
            EXPECT_EQ(Board().nADSampleDivisor, c.divisor);
            EXPECT_EQ(WritesOf(*box, 24), std::vector<std::uint32_t>{c.divisor});
            EXPECT_EQ(box->Reg(24), c.divisor);
        }
        for (const auto& fault : box->FramingFaults())
            ADD_FAILURE() << "framing fault: " << fault;
        box->ClearFramingFaults();
    }
    EXPECT_EQ(SetSampleRate(5, 1000), ERR_NOT_OPEN);
}

TEST_F(AnalogIn, SampleRateTrace) {
    Open(2, 2, kNewRevision, true);
    ASSERT_EQ(SetSampleRate(0, 32000), 32000);
    EXPECT_TRUE(Traced("[USBPLANO] Set samplerate per channel to 32000"));
    ASSERT_EQ(SetSampleRate(0, 12.5), 12);
    EXPECT_TRUE(Traced("[USBPLANO] Set samplerate per channel to 12.5"));
}

// Register 63 bit 2 follows the rate on simultaneous modules; the gain bits stay.
TEST_F(AnalogIn, SimultaneousHighRateBit) {
    auto box = Open(6);
    box->SetReg(63, 0x3);
    ASSERT_EQ(SetSampleRate(0, 100000), 100000);
    EXPECT_EQ(box->Reg(63), 0x7u);
    ASSERT_EQ(SetSampleRate(0, 99999.5), 100000);
    EXPECT_EQ(box->Reg(63), 0x3u);
    EXPECT_EQ(WritesOf(*box, 63), (std::vector<std::uint32_t>{0x7, 0x3}));
}

// --- the conversion delay ---

struct DelayCase {
    const char* name;
    std::uint32_t revision;
    std::int32_t delay;
    BoardResult result;
    std::vector<std::uint32_t> writes;
    const char* trace;
};

TEST_F(AnalogIn, ConversionDelayInBothEncodings) {
    const DelayCase cases[] = {
        {"zero", kNewRevision, 0, 0, {}, nullptr},
        {"negative", kNewRevision, -1, ERR_ARGUMENT, {}, nullptr},
        {"new, below the shortest", kNewRevision, 250, 0, {5}, "[ADAPTER0] AD-EOC-Delay 250 ns (real: 5) "},
        {"new, 5 us", kNewRevision, 5099, 0, {50}, "[ADAPTER0] AD-EOC-Delay 5099 ns (real: 50) "},
        {"new, above the longest", kNewRevision, 100000, 0, {512}, nullptr},
        {"old, below the shortest", kOldRevision, 50, 0, {1}, "[ADAPTER0] AD-EOC-Delay 50 ns (real: 100) "},
        {"old, 850", kOldRevision, 850, 0, {7}, "[ADAPTER0] AD-EOC-Delay 850 ns (real: 700) "},
        {"old, 1050", kOldRevision, 1050, 0, {0x18}, nullptr},
        {"old, 24999", kOldRevision, 24999, 0, {0x1CF}, "[ADAPTER0] AD-EOC-Delay 24999 ns (real: 24700) "},
        {"old, 25000", kOldRevision, 25000, 0, {0x1D8}, nullptr},
        {"old, gap", kOldRevision, 15000, 0, {0x7F}, nullptr},
        {"old, above the longest", kOldRevision, 100000, 0, {0x2FF}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        auto box = Open(1, 2, c.revision);
        EXPECT_EQ(SetADEOCDelay(0, c.delay), c.result);
        EXPECT_EQ(WritesOf(*box, 10), c.writes);
        if (c.trace != nullptr) {
            EXPECT_TRUE(Traced(c.trace));
        }
    }
}

TEST_F(AnalogIn, ConversionDelayReportsAFailedWrite) {
    auto box = Open(1);
    box->FailVendorCommands(10, 87); // every try of the request
    const BoardResult r = SetADEOCDelay(0, 1000);
    EXPECT_LT(r, 0);
    EXPECT_TRUE(Traced("[ADAPTER0] AD-EOC-Delay 1000 ns (real: 10) failed!!!"));
    EXPECT_EQ(SetADEOCDelay(9, 1000), ERR_NOT_OPEN);
}

TEST_F(AnalogIn, DelayTableOfTheOlderEncoding) {
    EXPECT_EQ(EOCDelayTable.size(), 191u);
    EXPECT_EQ(EOCDelayTable.front(), 100u);
    EXPECT_EQ(EOCDelayTable[6], 700u);
    EXPECT_EQ(EOCDelayTable[7], 1000u);
    EXPECT_EQ(EOCDelayTable.back(), 47700u);
    for (std::size_t i = 1; i < EOCDelayTable.size(); ++i) {
        EXPECT_LT(EOCDelayTable[i - 1], EOCDelayTable[i]);
        EXPECT_FALSE(EOCDelayTable[i] > 7700 && EOCDelayTable[i] < 20000);
        EXPECT_FALSE(EOCDelayTable[i] > 27700 && EOCDelayTable[i] < 40000);
    }
}

TEST_F(AnalogIn, AutomaticConversionDelay) {
    auto box = Open(1, 2, kOldRevision);
    ASSERT_EQ(SetAutoADEOCDelay(0), 0); // no rate: 500 ns
    EXPECT_TRUE(Traced("[ADAPTER0] AD-EOC-Delay 500 ns (real: 500) "));
    Board().Flashdaten.AD.Speed = 200;
    for (std::int32_t i = 0; i < 4; ++i)
        ASSERT_EQ(AddADChannel(0, i, 0, 0), 0);
    Board().nADSampleRate = 1000;
    ASSERT_EQ(SetAutoADEOCDelay(0), 0);
    EXPECT_TRUE(Traced("[ADAPTER0] AD-EOC-Delay 245000 ns (real: 47700) "));
    // The conversions fill the scan: never below 500 ns.
    Board().nADSampleRate = 50000;
    ASSERT_EQ(SetAutoADEOCDelay(0), 0);
    EXPECT_TRUE(Traced("[ADAPTER0] AD-EOC-Delay 500 ns (real: 500) "));
    EXPECT_EQ(WritesOf(*box, 10), (std::vector<std::uint32_t>{0x5, 0x2FF, 0x5}));
    EXPECT_EQ(SetAutoADEOCDelay(11), ERR_NOT_OPEN);
}

// --- trigger and differential mode ---

TEST_F(AnalogIn, TriggerWord) {
    struct Case {
        std::uint32_t revision;
        std::int32_t extStart, extClock, edge;
        std::uint32_t word;
    } const cases[] = {
        {kNewRevision, 1, 0, 0, 0x818},    {kNewRevision, 1, 0, 1, 0x808}, {kNewRevision, 0, 1, 0, 0x6},
        {kNewRevision, 0, 1, 1, 0x2},      {0x170522, 1, 1, 0, 0xC1E},     {0x170521, 1, 1, 0, 0x81E},
        {0x170522, 0, 1, 0, 0x6},          {kNewRevision, 0, 0, 0, 0x0},   {kNewRevision, 3, 2, 2, 0x818},
        {kNewRevision, -1, -1, -1, 0x80A},
    };
    auto box = Open(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.extStart << c.extClock << c.edge << " rev " << std::hex << c.revision);
        Board().dwAlteraRevision = c.revision;
        TriggerBits[0] = 0;
        EXPECT_EQ(SetTriggerMode(0, c.extStart, c.extClock, c.edge), 0);
        EXPECT_EQ(TriggerBits[0], c.word);
    }
    // Only the trigger bits change.
    TriggerBits[0] = 0xFFFFFFFF;
    ASSERT_EQ(SetTriggerMode(0, 0, 0, 0), 0);
    EXPECT_EQ(TriggerBits[0], 0xFFFFF3E1u);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(SetTriggerMode(16, 1, 0, 0), ERR_NOT_OPEN);
}

TEST_F(AnalogIn, DifferentialMode) {
    Open(1);
    EXPECT_EQ(SetDifferentialMode(0, 1), 0);
    EXPECT_TRUE(Board().bDifferentialEnabled);
    EXPECT_EQ(SetDifferentialMode(0, 0), 0);
    EXPECT_FALSE(Board().bDifferentialEnabled);
    EXPECT_EQ(SetDifferentialMode(-1, 1), ERR_NOT_OPEN);
}

} // namespace

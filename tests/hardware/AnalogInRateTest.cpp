// The analog inputs at board level: the sample rate and its divisor, the conversion delay and the
// trigger word.
#include "AnalogInFixture.h"

#include "support/TableRows.h"

#include <limits>
#include <ostream>

namespace {

using namespace analogtest;

// --- the sample rate ---

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class SampleRate : public AnalogIn, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SampleRate, WithinTheBoardsLimits) {
    const RateCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(AnalogIn, SampleRate,
                         ::testing::Values(RateCase{.name = "Slowest",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 0.6,
                                                    .result = 1,
                                                    .divisor = 16666664},
                                           RateCase{.name = "BelowTheSlowest",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 0.59,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0},
                                           RateCase{.name = "BaseClock",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 10e6,
                                                    .result = 10000000,
                                                    .divisor = 1},
                                           RateCase{.name = "AboveTheBaseClock",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 10e6 + 1,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0},
                                           RateCase{.name = "NotANumber",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = kNaN,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0},
                                           RateCase{.name = "Infinite",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = kInf,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0},
                                           RateCase{.name = "MinusInfinite",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = -kInf,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0},
                                           RateCase{.name = "4ChannelsAtTheSpeed",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 4,
                                                    .speed = 200,
                                                    .base = 10000000,
                                                    .rate = 50000,
                                                    .result = 50000,
                                                    .divisor = 197},
                                           RateCase{.name = "4ChannelsAboveTheSpeed",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 4,
                                                    .speed = 200,
                                                    .base = 10000000,
                                                    .rate = 50000.5,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0},
                                           RateCase{.name = "100KSps",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 100000,
                                                    .result = 100000,
                                                    .divisor = 97},
                                           RateCase{.name = "Divisor5Becomes2",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 2000000,
                                                    .result = 2000000,
                                                    .divisor = 2},
                                           RateCase{.name = "Divisor4Stays",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 2500000,
                                                    .result = 2500000,
                                                    .divisor = 4},
                                           RateCase{.name = "DivisorRoundsToEven",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 4000000,
                                                    .result = 4000000,
                                                    .divisor = 2},
                                           RateCase{.name = "RateRoundsToEven",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 2.5,
                                                    .result = 2,
                                                    .divisor = 3999997},
                                           RateCase{.name = "Ident2_4Channels",
                                                    .ident = 2,
                                                    .protocol = 2,
                                                    .channels = 4,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 32000,
                                                    .result = 32000,
                                                    .divisor = 309},
                                           RateCase{.name = "Ident2_8Channels",
                                                    .ident = 2,
                                                    .protocol = 2,
                                                    .channels = 8,
                                                    .speed = 0,
                                                    .base = 10000000,
                                                    .rate = 32000,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0},
                                           RateCase{.name = "Protocol1_80MHzTooSlow",
                                                    .ident = 1,
                                                    .protocol = 1,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 1.0,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0},
                                           RateCase{.name = "Protocol1_80MHz3Bytes",
                                                    .ident = 1,
                                                    .protocol = 1,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 5.0,
                                                    .result = 5,
                                                    .divisor = 15999997},
                                           RateCase{.name = "Protocol2_80MHzSlow",
                                                    .ident = 1,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 1.0,
                                                    .result = 1,
                                                    .divisor = 79999997},
                                           RateCase{.name = "SimultaneousAtTheSpeed",
                                                    .ident = 6,
                                                    .protocol = 2,
                                                    .channels = 4,
                                                    .speed = 200,
                                                    .base = 10000000,
                                                    .rate = 201000,
                                                    .result = 201000,
                                                    .divisor = 47},
                                           RateCase{.name = "SimultaneousAboveTheSpeed",
                                                    .ident = 6,
                                                    .protocol = 2,
                                                    .channels = 4,
                                                    .speed = 200,
                                                    .base = 10000000,
                                                    .rate = 201000.5,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0},
                                           RateCase{.name = "Audio7000",
                                                    .ident = 15,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 7000,
                                                    .result = 8000,
                                                    .divisor = 22},
                                           RateCase{.name = "Audio48000",
                                                    .ident = 15,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 48000,
                                                    .result = 48000,
                                                    .divisor = 2},
                                           RateCase{.name = "Audio44100",
                                                    .ident = 15,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 44100,
                                                    .result = 44100,
                                                    .divisor = 2},
                                           RateCase{.name = "Audio32000",
                                                    .ident = 15,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 32000,
                                                    .result = 32000,
                                                    .divisor = 4},
                                           RateCase{.name = "Audio54001",
                                                    .ident = 15,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 54001,
                                                    .result = 54001,
                                                    .divisor = 5},
                                           RateCase{.name = "Audio96000",
                                                    .ident = 15,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 96000,
                                                    .result = 96000,
                                                    .divisor = 2},
                                           RateCase{.name = "Audio192000",
                                                    .ident = 15,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 192000,
                                                    .result = 192000,
                                                    .divisor = 2},
                                           RateCase{.name = "Audio250000",
                                                    .ident = 15,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 300,
                                                    .base = 80000000,
                                                    .rate = 250000,
                                                    .result = 216000,
                                                    .divisor = 2},
                                           RateCase{.name = "AudioAboveTheSpeed",
                                                    .ident = 15,
                                                    .protocol = 2,
                                                    .channels = 0,
                                                    .speed = 0,
                                                    .base = 80000000,
                                                    .rate = 250000,
                                                    .result = ERR_ARGUMENT,
                                                    .divisor = 0}),
                         testrows::RowName<RateCase>);

TEST_F(AnalogIn, SampleRateOfABoardNotOpen) {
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

void PrintTo(const DelayCase& c, std::ostream* os) {
    *os << c.name;
}

class ConversionDelay : public AnalogIn, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(ConversionDelay, InBothEncodings) {
    const DelayCase& c = GetParam();
    auto box = Open(1, 2, c.revision);
    EXPECT_EQ(SetADEOCDelay(0, c.delay), c.result);
    EXPECT_EQ(WritesOf(*box, 10), c.writes);
    if (c.trace != nullptr) {
        EXPECT_TRUE(Traced(c.trace));
    }
}

INSTANTIATE_TEST_SUITE_P(AnalogIn, ConversionDelay,
                         ::testing::Values(DelayCase{.name = "Zero",
                                                     .revision = kNewRevision,
                                                     .delay = 0,
                                                     .result = 0,
                                                     .writes = {},
                                                     .trace = nullptr},
                                           DelayCase{.name = "Negative",
                                                     .revision = kNewRevision,
                                                     .delay = -1,
                                                     .result = ERR_ARGUMENT,
                                                     .writes = {},
                                                     .trace = nullptr},
                                           DelayCase{.name = "NewBelowTheShortest",
                                                     .revision = kNewRevision,
                                                     .delay = 250,
                                                     .result = 0,
                                                     .writes = {5},
                                                     .trace = "[ADAPTER0] AD-EOC-Delay 250 ns (real: 5) "},
                                           DelayCase{.name = "New5Us",
                                                     .revision = kNewRevision,
                                                     .delay = 5099,
                                                     .result = 0,
                                                     .writes = {50},
                                                     .trace = "[ADAPTER0] AD-EOC-Delay 5099 ns (real: 50) "},
                                           DelayCase{.name = "NewAboveTheLongest",
                                                     .revision = kNewRevision,
                                                     .delay = 100000,
                                                     .result = 0,
                                                     .writes = {512},
                                                     .trace = nullptr},
                                           DelayCase{.name = "OldBelowTheShortest",
                                                     .revision = kOldRevision,
                                                     .delay = 50,
                                                     .result = 0,
                                                     .writes = {1},
                                                     .trace = "[ADAPTER0] AD-EOC-Delay 50 ns (real: 100) "},
                                           DelayCase{.name = "Old850",
                                                     .revision = kOldRevision,
                                                     .delay = 850,
                                                     .result = 0,
                                                     .writes = {7},
                                                     .trace = "[ADAPTER0] AD-EOC-Delay 850 ns (real: 700) "},
                                           DelayCase{.name = "Old1050",
                                                     .revision = kOldRevision,
                                                     .delay = 1050,
                                                     .result = 0,
                                                     .writes = {0x18},
                                                     .trace = nullptr},
                                           DelayCase{
                                               .name = "Old24999",
                                               .revision = kOldRevision,
                                               .delay = 24999,
                                               .result = 0,
                                               .writes = {0x1CF},
                                               .trace = "[ADAPTER0] AD-EOC-Delay 24999 ns (real: 24700) "},
                                           DelayCase{.name = "Old25000",
                                                     .revision = kOldRevision,
                                                     .delay = 25000,
                                                     .result = 0,
                                                     .writes = {0x1D8},
                                                     .trace = nullptr},
                                           DelayCase{.name = "OldGap",
                                                     .revision = kOldRevision,
                                                     .delay = 15000,
                                                     .result = 0,
                                                     .writes = {0x7F},
                                                     .trace = nullptr},
                                           DelayCase{.name = "OldAboveTheLongest",
                                                     .revision = kOldRevision,
                                                     .delay = 100000,
                                                     .result = 0,
                                                     .writes = {0x2FF},
                                                     .trace = nullptr}),
                         testrows::RowName<DelayCase>);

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

// The analog inputs at board level: the sample rate and its divisor, the conversion delay and the
// trigger word.
#include "AnalogInFixture.h"

namespace {

using namespace analogtest;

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

// The analog inputs at board level: channel control words, and single values converted by the box
// (multiplexed, simultaneous and two-converter modules, both protocols) with their gain groups and
// the device lock.
#include "AnalogInFixture.h"

#include "support/TableRows.h"

#include <ostream>

namespace {

using namespace analogtest;

// --- channel control words ---

struct CodeCase {
    // Goes into SCOPED_TRACE, so a failing row of the table reports under this text; without it
    // the shared loop would not tell the rows apart.
    const char* name;
    bool simultaneous;
    EADC adc;
    std::uint8_t channels;
    // Range and mode are the raw arguments of the call. In the rows below mode 0 is single-ended
    // and mode 1 differential; mode 2 appears only with the ADAS3022, where it yields a control
    // word of its own.
    std::uint32_t channel, range, mode;
    BoardResult result;
    // The whole control word, or 0 in the rows that expect ERR_RANGE: a refused channel must clear
    // the output argument instead of leaving the caller's old value in it.
    std::uint32_t code;
};

// Multiplexed words hold the channel's low three bits, 0x08 for single-ended channels 0 to 7 or
// 0x10 for 8 and above, both bits when differential, and two range bits from bit 5. Channel 10 at
// range 1 is 0x20 | 0x10 | 2 = 0x32; range 6 is cut to 2 and gives 0x40 | 0x08 = 0x48.
// Simultaneous modules take the plain channel number, with 0x10 added when differential, and no
// range bits: channel 11 at range 3 is just 0x0B.
TEST_F(AnalogIn, ChannelCodesOfEveryConverterKind) {
    // In the ADAS3022 rows 0x10000 marks channels 0 to 7 and 0x20000 channels 8 to 15; the
    // channel's low three bits start at bit 12 and the range at bit 7. Single-ended adds 0x800,
    // mode 2 0xC00, differential nothing, and 0x804F is common to the single-ended words. Channel
    // 9 at range 3 is 0x20000 | 0x1000 | 0x180 | 0x884F = 0x299CF. Channel 16 equals the count and
    // passes, but carries neither converter bit.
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
    // One open board serves every row: the loop overwrites the fields that describe the module
    // instead of opening a new box each time. Each row therefore has to set all three of them, or
    // it would inherit those of the row before.
    Open(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board().bIsSimultanModul = c.simultaneous;
        Board().Flashdaten.ADC.Ident = c.adc;
        Board().Flashdaten.AD.Anzahl = c.channels;
        // A preset that no row expects, so that both a correct word and the 0 of a refused channel
        // are proved to have been written by the call.
        std::uint32_t code = 0xDEAD;
        EXPECT_EQ(GetADChannelCode(0, c.channel, c.range, 1, 7, c.mode, code), c.result);
        EXPECT_EQ(code, c.code);
    }
    // Slot 3 was never opened. The board check must also clear the output argument, just like a
    // refused channel does.
    std::uint32_t code = 0xDEAD;
    EXPECT_EQ(GetADChannelCode(3, 0, 0, 0, 0, 0, code), ERR_NOT_OPEN);
    EXPECT_EQ(code, 0u);
}

// --- single values converted by the box ---

struct SingleCase {
    const char* name;
    // Selects the preset module the box imitates. The rows use 1 for a multiplexed module, 6 for a
    // simultaneous one, and 16 and 17 for modules with two converters.
    std::uint32_t ident;
    int protocol;
    std::uint32_t revision;
    std::uint32_t channel, range, mode;
    // The code runs from 0 at negative full scale to 65535 at positive, as (volts / full scale +
    // 1) * 32768, rounded. At range 0 the full scale is 10 V, so 1 V on channel 7 gives 36044.8
    // and the row expects 36045.
    std::uint32_t value;
    // Register and value pairs in the order they must reach the box: the channel word to 27 first,
    // then the start to 28. Swapped, the conversion would start on the previously selected
    // channel.
    Writes writes;
    // Register numbers in order of reading. Protocol 2 with the new revision polls status register
    // 33 and then takes the value from 27; the old revision reads 27 alone, and protocol 1 reads
    // 27 and 28.
    std::vector<unsigned> reads;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. It has to stay beside the struct, otherwise a failure would show the raw bytes of the
// row.
void PrintTo(const SingleCase& c, std::ostream* os) {
    *os << c.name;
}

class SingleValues : public AnalogIn, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleValues, OfEveryModuleKindOnBothProtocols) {
    const SingleCase& c = GetParam();
    auto box = Open(c.ident, c.protocol, c.revision);
    // Neighbouring inputs mostly differ, so that reading a wrong channel shows up as a wrong code.
    // Channels 2 and 10 hold 3 V and -5 V for the differential row, whose 8 V become 1.8 * 32768 =
    // 58982.4, expected as 58982.
    const double volts[16] = {10.0, 0, 3.0, 2.5, -10.0, 0, 0, 1.0, 0, 1.25, -5.0, 1.0, 0, 0, 0, 0};
    for (unsigned ch = 0; ch < 16; ++ch)
        box->SetInputVoltage(ch, volts[ch]);
    std::uint32_t value = 0xDEAD;
    // ASSERT rather than EXPECT: after a failed read the value, the traffic and the conversion
    // count below would only add misleading failures.
    ASSERT_EQ(ReadADSingleValue(0, c.channel, c.range, 0, 0, c.mode, value), 0);
    EXPECT_EQ(value, c.value);
    // The checks of the writes, reads, lock words and conversion count must stay ahead of the
    // second read at the end of this test, which goes through the same box and would add to its
    // records.
    EXPECT_EQ(box->RegisterWrites(), c.writes);
    EXPECT_EQ(RegisterReads(*box), c.reads);
    // Exactly one lock and one unlock, so the whole sequence of channel word, start, status and
    // value runs under a single lock and is not split into several.
    EXPECT_EQ(LockWords(*box), (std::vector<std::uint32_t>{kLockWord, kUnlockWord}));
    EXPECT_FALSE(box->DeviceLocked());
    EXPECT_EQ(box->SingleConversions(), 1u);
    // The variant that returns the code directly must agree with the one that fills an output
    // argument. It starts a second conversion with the same inputs still applied, so the same code
    // is due.
    EXPECT_EQ(GetSingleValueEx(0, c.channel, c.range, 1, 0, c.mode), c.value);
    for (const auto& fault : box->FramingFaults())
        ADD_FAILURE() << "framing fault: " << fault;
    box->ClearFramingFaults();
}

// More worked rows: 10 V at range 0 would be 65536 and is held at 65535; 1.25 V at range 2 is half
// of a 2.5 V full scale and gives 1.5 * 32768 = 49152; 2.5 V at range 0 gives 1.25 * 32768 =
// 40960. The two-converter rows also show the converter bit moving from 0x10000 for channel 3 to
// 0x20000 for channel 9.
INSTANTIATE_TEST_SUITE_P(AnalogIn, SingleValues,
                         ::testing::Values(
                             // Full scale 5 V at range 1: 2.5 V is three quarters of the codes.
                             SingleCase{.name = "MuxProtocol2",
                                        .ident = 1,
                                        .protocol = 2,
                                        .revision = kNewRevision,
                                        .channel = 3,
                                        .range = 1,
                                        .mode = 0,
                                        .value = 49152,
                                        .writes = {{27, 0x2B}, {28, 0}},
                                        .reads = {33, 27}},
                             SingleCase{.name = "MuxProtocol2OldRevision",
                                        .ident = 1,
                                        .protocol = 2,
                                        .revision = kOldRevision,
                                        .channel = 3,
                                        .range = 1,
                                        .mode = 0,
                                        .value = 49152,
                                        .writes = {{27, 0x2B}, {28, 0}},
                                        .reads = {27}},
                             SingleCase{.name = "MuxProtocol1",
                                        .ident = 1,
                                        .protocol = 1,
                                        .revision = kNewRevision,
                                        .channel = 10,
                                        .range = 0,
                                        .mode = 0,
                                        .value = 16384,
                                        .writes = {{27, 0x12}, {28, 0}},
                                        .reads = {27, 28}},
                             // 3 V - (-5 V) measured between channels 2 and 10.
                             SingleCase{.name = "MuxDifferential",
                                        .ident = 1,
                                        .protocol = 2,
                                        .revision = kNewRevision,
                                        .channel = 2,
                                        .range = 0,
                                        .mode = 1,
                                        .value = 58982,
                                        .writes = {{27, 0x1A}, {28, 0}},
                                        .reads = {33, 27}},
                             SingleCase{.name = "SimultaneousProtocol2",
                                        .ident = 6,
                                        .protocol = 2,
                                        .revision = kNewRevision,
                                        .channel = 7,
                                        .range = 0,
                                        .mode = 0,
                                        .value = 36045,
                                        .writes = {{27, 7}, {28, 0}},
                                        .reads = {33, 27}},
                             SingleCase{.name = "SimultaneousProtocol1",
                                        .ident = 6,
                                        .protocol = 1,
                                        .revision = kNewRevision,
                                        .channel = 0,
                                        .range = 0,
                                        .mode = 0,
                                        .value = 65535,
                                        .writes = {{27, 0}, {28, 0}},
                                        .reads = {27, 28}},
                             SingleCase{.name = "TwoConvertersB",
                                        .ident = 17,
                                        .protocol = 2,
                                        .revision = kNewRevision,
                                        .channel = 9,
                                        .range = 2,
                                        .mode = 0,
                                        .value = 49152,
                                        .writes = {{27, 0x2994F}, {28, 0}},
                                        .reads = {33, 27}},
                             SingleCase{.name = "TwoConvertersA",
                                        .ident = 16,
                                        .protocol = 2,
                                        .revision = kNewRevision,
                                        .channel = 3,
                                        .range = 0,
                                        .mode = 0,
                                        .value = 40960,
                                        .writes = {{27, 0x1B84F}, {28, 0}},
                                        .reads = {33, 27}}),
                         testrows::RowName<SingleCase>);

// Inputs no converter can measure still give a code: beyond the range, infinities included, the
// end of the scale; an input that is no number mid-scale (0 V).
TEST_F(AnalogIn, InvalidInputVoltagesGiveDefinedCodes) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // Input 12 is the negative side of input 4 in differential mode, eight channels higher. In
        // mode 0 it has no part in the result, so those rows leave it at 0.
        double volts, minus; // inputs 4 and 12
        std::uint32_t mode;
        // Codes of the 10 V range. Just above full scale, 10.0001 V works out at about 65536.3 and
        // must stop at 65535 rather than wrap to 0. Infinity less infinity is no number by IEEE
        // arithmetic and so lands mid-scale like a plain NaN.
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
        // Both inputs are set in every pass, because the box is shared by all rows and an infinity
        // left on input 12 would spoil the next differential one.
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
    // The box reports busy for one status read only. The second read of register 33 then finds the
    // conversion finished, and the value is fetched from 27 afterwards.
    box->SetConversionBusyReads(1);
    EXPECT_EQ(GetSingleValue(0, 0, 0, 0), 49152u);
    EXPECT_EQ(RegisterReads(*box), (std::vector<unsigned>{33, 33, 27}));
}

// GetSingleValue converts differentially when the board's inputs are differential.
TEST_F(AnalogIn, SingleValueFollowsTheDifferentialFlag) {
    auto box = Open(1);
    box->SetInputVoltage(4, 2.0);
    box->SetInputVoltage(12, 7.0);
    // Single-ended, 2 V on input 4 gives 1.2 * 32768 = 39321.6, expected as 39322. After the
    // switch the box measures 2 V - 7 V = -5 V between inputs 4 and 12, which is a quarter of the
    // scale, 16384.
    EXPECT_EQ(GetSingleValue(0, 4, 0, 0), 39322u);
    ASSERT_EQ(SetDifferentialMode(0, 1), 0);
    EXPECT_EQ(GetSingleValue(0, 4, 0, 0), 16384u);
    // The mode also has to show in the channel word: 0x0C is channel 4 with the single-ended bit
    // 0x08, and 0x1C the same channel with 0x10 added for differential.
    EXPECT_EQ(WritesOf(*box, 27), (std::vector<std::uint32_t>{0x0C, 0x1C}));
}

// The gain groups of a single read on simultaneous modules; bit 2 of register 63 is never touched.
struct GainCase {
    const char* name;
    std::uint32_t ident;
    // Channel and gain pairs put into the board's gain list before the read; channels not named
    // keep what the open left there. They stand for gains chosen earlier for other channels of the
    // module.
    std::vector<std::pair<std::size_t, std::int32_t>> gains; // before the read
    // Bit 0 belongs to the group of channels 0, 2 and 3 and bit 1 to that of channels 6 and 8.
    // Register 63 is written only if the bit has to change.
    std::uint32_t reg63;
    std::uint32_t channel, range;
    Writes writes;
    // The list entry of the channel read, which can differ from the range asked for: range 3 on
    // channel 8 is kept as 1, and range 0 on channel 0 ends as 1 when channel 3 of its group
    // already has the gain.
    std::int32_t gainAfter;
};

void PrintTo(const GainCase& c, std::ostream* os) {
    *os << c.name;
}

class SingleReads : public AnalogIn, public ::testing::WithParamInterface<GainCase> {};

TEST_P(SingleReads, SetTheGainGroupOfSimultaneousModules) {
    const GainCase& c = GetParam();
    auto box = Open(c.ident);
    // Register and gain list are set up separately, so a row must give both a matching state, as
    // BitAlreadySet does with gain 1 on channel 3 and bit 0 set.
    box->SetReg(63, c.reg63);
    for (const auto& [ch, gain] : c.gains)
        Board().nADChannelGainList[ch] = gain;
    std::uint32_t value = 0;
    ASSERT_EQ(ReadADSingleValue(0, c.channel, c.range, 0, 0, 0, value), 0);
    // Comparing the complete list also proves the absence of a write to 63 where the bit is
    // already right. Where it is written, it comes after the channel word and before the start, so
    // that the conversion runs with the new gain.
    EXPECT_EQ(box->RegisterWrites(), c.writes);
    EXPECT_EQ(Board().nADChannelGainList[c.channel], c.gainAfter);
    EXPECT_EQ(box->Reg(63) & 0x4u, c.reg63 & 0x4u);
}

// Group0Gains turns 0x4 into 0x5 by adding bit 0 and keeping bit 2. In the last two rows the
// channel equals the module's channel count and lies in no group: register 63 stays untouched, and
// the range goes into the list as given, 1 on channel 12 and 2 on channel 6.
INSTANTIATE_TEST_SUITE_P(AnalogIn, SingleReads,
                         ::testing::Values(GainCase{.name = "Group0Gains",
                                                    .ident = 6,
                                                    .gains = {},
                                                    .reg63 = 0x4,
                                                    .channel = 2,
                                                    .range = 1,
                                                    .writes = {{27, 2}, {63, 0x5}, {28, 0}},
                                                    .gainAfter = 1},
                                           GainCase{.name = "Group1Gains",
                                                    .ident = 6,
                                                    .gains = {},
                                                    .reg63 = 0x0,
                                                    .channel = 8,
                                                    .range = 3,
                                                    .writes = {{27, 8}, {63, 0x2}, {28, 0}},
                                                    .gainAfter = 1},
                                           GainCase{.name = "BitAlreadySet",
                                                    .ident = 6,
                                                    .gains = {{3, 1}},
                                                    .reg63 = 0x1,
                                                    .channel = 0,
                                                    .range = 0,
                                                    .writes = {{27, 0}, {28, 0}},
                                                    .gainAfter = 1},
                                           GainCase{.name = "OtherGroupHasTheGain",
                                                    .ident = 6,
                                                    .gains = {{6, 1}},
                                                    .reg63 = 0x2,
                                                    .channel = 0,
                                                    .range = 0,
                                                    .writes = {{27, 0}, {28, 0}},
                                                    .gainAfter = 0},
                                           GainCase{.name = "Channel12Of12",
                                                    .ident = 6,
                                                    .gains = {},
                                                    .reg63 = 0x4,
                                                    .channel = 12,
                                                    .range = 1,
                                                    .writes = {{27, 12}, {28, 0}},
                                                    .gainAfter = 1},
                                           GainCase{.name = "Channel6Of6",
                                                    .ident = 8,
                                                    .gains = {},
                                                    .reg63 = 0x0,
                                                    .channel = 6,
                                                    .range = 2,
                                                    .writes = {{27, 6}, {28, 0}},
                                                    .gainAfter = 2}),
                         testrows::RowName<GainCase>);

// The gain of the group selects the box's input range: 2.5 V reads as three quarters at 5 V.
TEST_F(AnalogIn, GainGroupSetsTheInputRange) {
    auto box = Open(6);
    box->SetInputVoltage(1, 2.5);
    // Same input, two ranges: 2.5 V of 10 V gives 1.25 * 32768 = 40960, and 2.5 V of 5 V gives 1.5
    // * 32768 = 49152. The second code can only appear if the gain reached the box before the
    // start.
    EXPECT_EQ(GetSingleValue(0, 1, 0, 0), 40960u);
    EXPECT_EQ(GetSingleValue(0, 1, 1, 0), 49152u);
}

// Refused arguments and channels without control word end before the device lock.
TEST_F(AnalogIn, RefusedSingleReadsTakeNoLock) {
    struct Case {
        const char* name;
        // Two checks with different errors: channel 16 is refused as an argument whatever the
        // module, channel 9 only because this module has 8. Differential needs more inputs than 8
        // channels offer, so mode 1 fails even on channel 1.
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
        // Unlike GetADChannelCode, which clears its output, a refused read leaves the caller's
        // variable as it was.
        EXPECT_EQ(value, 0xDEADu);
        EXPECT_TRUE(box->TrafficLog().empty());
    }
    std::uint32_t value = 0;
    EXPECT_EQ(ReadADSingleValue(1, 0, 0, 0, 0, 0, value), ERR_NOT_OPEN);
    // This variant has no way to report an error: a board that is not open reads as 0, the same
    // code as an input at negative full scale.
    EXPECT_EQ(GetSingleValue(1, 0, 0, 0), 0u);
}

// A device lock that was not granted stops the conversion, and is not released.
struct LockRefusalCase {
    const char* name;
    std::function<void(sim::SimBox&)> refuse; // how the box refuses the device lock
};

void PrintTo(const LockRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class LockNotGranted : public AnalogIn, public ::testing::WithParamInterface<LockRefusalCase> {};

TEST_P(LockNotGranted, StopsTheConversion) {
    const LockRefusalCase& c = GetParam();
    auto box = Open(1);
    c.refuse(*box);
    std::uint32_t value = 0xDEAD;
    // All three ways of refusing, a negative reply as well as a failed request, end in the same
    // error, and the output argument stays untouched.
    EXPECT_EQ(ReadADSingleValue(0, 0, 0, 0, 0, 0, value), ERR_DEVICE);
    EXPECT_EQ(value, 0xDEADu);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(box->SingleConversions(), 0u);
    // The single request and nothing after it: no second try, and no unlock for a lock this read
    // never held.
    EXPECT_EQ(LockWords(*box), std::vector<std::uint32_t>{kLockWord});
}

INSTANTIATE_TEST_SUITE_P(
    AnalogIn, LockNotGranted,
    ::testing::Values(
        LockRefusalCase{.name = "Reply1", .refuse = [](sim::SimBox& box) { box.SetLockGranted(false); }},
        LockRefusalCase{.name = "RequestFailed",
                        .refuse = [](sim::SimBox& box) { box.FailControlCode(kLockCode, 87, 1); }},
        LockRefusalCase{.name = "DeviceGone",
                        .refuse = [](sim::SimBox& box) { box.FailControlCode(kLockCode, 31, 1); }}),
    testrows::RowName<LockRefusalCase>);

// A failed register access ends the read with its error, the lock released.
struct FailedAccessCase {
    const char* name;
    int failing; // the register access that fails: write 27, write 28, read 33, read 27
};

void PrintTo(const FailedAccessCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedAccess : public AnalogIn, public ::testing::WithParamInterface<FailedAccessCase> {};

TEST_P(FailedAccess, ReleasesTheLock) {
    const int failing = GetParam().failing;
    auto box = Open(1);
    // Shared ownership because std::function needs a copyable callable and an atomic cannot be
    // copied; all copies of the hook then count on the same number.
    auto seen = std::make_shared<std::atomic<int>>(0);
    // The box stores the hook, so capturing the shared pointer would make the box own itself and
    // never be freed.
    std::weak_ptr<sim::SimBox> weak = box;
    box->SetRequestHook([seen, weak, failing](std::uint32_t code) {
        // The order of the two conditions matters: only vendor requests may advance the counter,
        // otherwise the lock request would shift the numbering. It is installed after the open, so
        // access 1 is the channel word.
        if (code != kVendorCode || ++*seen != failing) return;
        if (auto b = weak.lock()) b->FailVendorCommands(10, 87); // every try of the request
    });
    std::uint32_t value = 0xDEAD;
    const BoardResult r = ReadADSingleValue(0, 0, 0, 0, 0, 0, value);
    // The hook comes off before the checks, so that nothing done later on this box can set off
    // further failures.
    box->SetRequestHook({});
    // Only the sign is fixed here, because the four accesses need not fail with the same code. The
    // lock must be released whichever of them it was.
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

INSTANTIATE_TEST_SUITE_P(AnalogIn, FailedAccess,
                         ::testing::Values(FailedAccessCase{.name = "ChannelWordWrite", .failing = 1},
                                           FailedAccessCase{.name = "StartWrite", .failing = 2},
                                           FailedAccessCase{.name = "StatusRead", .failing = 3},
                                           FailedAccessCase{.name = "ValueRead", .failing = 4}),
                         testrows::RowName<FailedAccessCase>);

} // namespace

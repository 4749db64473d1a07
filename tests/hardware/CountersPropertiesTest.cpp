// Counters on simulated boxes: the two properties (the input select and the data width) and the
// reset of a counter.
#include "CountersFixture.h"

namespace {

using namespace countertest;

// --- properties ---

TEST_F(Counters, AnUnknownPropertyOrAnAbsentChannelIsRefusedWithoutWrites) {
    auto box = OpenCounters(kIntegrated);
    for (std::int32_t prop : {0, 0x40000, 0x40003, -1})
        EXPECT_EQ(SetCounterChannelProperty(0, 0, prop, 1), ERR_ARGUMENT) << prop;
    // Channel 2 is the first one past the two counters of kIntegrated, and 64 lies past the entry
    // table too. Both known properties are tried, so the range refusal holds for either one.
    for (std::int32_t channel : {-1, 2, 64, 100000})
        for (std::int32_t prop : {CT_PROP_INPUT_SELECT, CT_PROP_DATA_WIDTH})
            EXPECT_EQ(SetCounterChannelProperty(0, channel, prop, 16), ERR_RANGE) << channel;
    EXPECT_TRUE(box->RegisterWrites().empty());
}

// Each case preloads one register and names the whole word expected back, so it shows both the bit
// that changes and that the other bits survive the read and write.
struct InputSelectCase {
    bool counterModule;
    std::int32_t channel;
    std::int32_t value;
    unsigned reg;
    std::uint32_t before;
    std::uint32_t after;
};

// GoogleTest finds PrintTo through the argument's namespace. Without it a failing case would be
// printed as raw bytes.
void PrintTo(const InputSelectCase& c, std::ostream* os) {
    *os << (c.counterModule ? "module" : "integrated") << " channel " << c.channel << " value " << c.value;
}

// Input select: register 95 bit c on a counter module, register 47 bit 12 + c otherwise; bit 0 of
// the value.
const InputSelectCase kInputSelect[] = {
    {true, 3, 1, 95, 0x0000, 0x0008},  {true, 3, 2, 95, 0xFFFF, 0xFFF7},  {true, 15, -1, 95, 0x0000, 0x8000},
    {false, 1, 3, 47, 0x0000, 0x2000}, {false, 0, 0, 47, 0xFFFF, 0xEFFF},
};

class InputSelect : public Counters, public ::testing::WithParamInterface<InputSelectCase> {};

TEST_P(InputSelect, SetsTheCountersInputBit) {
    const InputSelectCase& c = GetParam();
    // Sixteen counters make module channel 15 present. The integrated cases use channels 0 and 1.
    auto box = OpenCounters({c.counterModule, 16, false, 0});
    box->SetReg(c.reg, c.before);
    EXPECT_EQ(SetCounterChannelProperty(0, c.channel, CT_PROP_INPUT_SELECT, c.value), 0);
    // Channel 3 with value 2 on a module: bit 0 of 2 is clear, so bit 3 is taken out of 0xFFFF and
    // 0xFFF7 is written. Integrated channel 1 with value 3 sets bit 13, which is 0x2000.
    EXPECT_EQ(box->RegisterWrites(), (Writes{{c.reg, c.after}}));
}

INSTANTIATE_TEST_SUITE_P(Counters, InputSelect, ::testing::ValuesIn(kInputSelect));

// The writes are compared as an ordered list. Width 16 on channel 0 gives 0x10000 in register 43
// and then 0x0400 in 47, while width 7 skips register 43 and just takes 0x0400 out of 0xFFFF.
struct DataWidthCase {
    bool counterModule;
    std::int32_t channel;
    std::int32_t value;
    std::uint32_t before47;
    Writes writes;
};

void PrintTo(const DataWidthCase& c, std::ostream* os) {
    *os << (c.counterModule ? "module" : "integrated") << " channel " << c.channel << " value " << c.value;
}

// Data width outside mode 5: register 43 + c := 1 shl width (8..31 only), then register 47 bit
// 10 + c set for a width, cleared otherwise.
const DataWidthCase kDataWidths[] = {
    {false, 0, 16, 0x0000, Writes{{43, 0x10000}, {47, 0x0400}}},
    {false, 1, 8, 0x0000, Writes{{44, 0x100}, {47, 0x0800}}},
    {false, 1, 31, 0x0000, Writes{{44, 0x80000000u}, {47, 0x0800}}},
    {false, 0, 7, 0xFFFF, Writes{{47, 0xFBFF}}},
    {false, 0, 32, 0xFFFF, Writes{{47, 0xFBFF}}},
    {false, 1, 0, 0xFFFF, Writes{{47, 0xF7FF}}},
    {false, 0, -1, 0xFFFF, Writes{{47, 0xFBFF}}},
    {true, 1, 24, 0x0000, Writes{{44, 0x1000000}, {47, 0x0800}}},
};

class DataWidth : public Counters, public ::testing::WithParamInterface<DataWidthCase> {};

TEST_P(DataWidth, WritesTheWidthRegisterAndBitOfRegister47) {
    const DataWidthCase& c = GetParam();
    auto box = OpenCounters({c.counterModule, 2, false, 0});
    box->SetReg(47, c.before47);
    // A width outside 8 to 31 is no error: the call still returns 0 and turns the width off.
    EXPECT_EQ(SetCounterChannelProperty(0, c.channel, CT_PROP_DATA_WIDTH, c.value), 0);
    EXPECT_EQ(box->RegisterWrites(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(Counters, DataWidth, ::testing::ValuesIn(kDataWidths));

TEST_F(Counters, TheIncrementalCountersDataWidthActsOnlyOnItsSecondChannel) {
    auto box = OpenCounters(kIntegrated);
    // Both channels must be in mode 5 first, because that mode moves the data width from registers
    // 43, 44 and 47 to registers 48 and 52.
    ASSERT_EQ(Configure(With(0, 5)), 0);
    ASSERT_EQ(Configure(With(1, 5)), 0);
    // Configuring writes registers itself, so the record is emptied to leave the property's own
    // writes.
    box->ClearTraffic();
    box->SetReg(48, 0x0000);
    EXPECT_EQ(SetCounterChannelProperty(0, 0, CT_PROP_DATA_WIDTH, 20), 0);
    // The first channel accepts the property with 0 but nothing reaches the box.
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(SetCounterChannelProperty(0, 1, CT_PROP_DATA_WIDTH, 20), 0);
    // Here the enabling bit 9 (0x0200) goes out before the width, 1 shl 20 = 0x100000, the reverse
    // of the order outside mode 5.
    EXPECT_EQ(box->RegisterWrites(), (Writes{{48, 0x0200}, {52, 0x100000}}));
    box->ClearTraffic();
    box->SetReg(48, 0xFFFF);
    EXPECT_EQ(SetCounterChannelProperty(0, 1, CT_PROP_DATA_WIDTH, 7), 0);
    // Width 7 is below 8, so bit 9 is cleared (0xFFFF becomes 0xFDFF) and register 52 is left
    // alone.
    EXPECT_EQ(box->RegisterWrites(), (Writes{{48, 0xFDFF}}));
}

TEST_F(Counters, CounterModuleCountersAbove1HaveNoDataWidthRegister) {
    auto box = OpenCounters(kModule);
    // Even 0, which on channels 0 and 1 would simply clear a bit, is refused.
    for (std::int32_t value : {0, 16})
        EXPECT_EQ(SetCounterChannelProperty(0, 2, CT_PROP_DATA_WIDTH, value), ERR_RANGE);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(SetCounterChannelProperty(0, 2, CT_PROP_INPUT_SELECT, 1), 0);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{95, 0x0004}}));
}

// --- reset ---

TEST_F(Counters, ResetSelectsTheCounterThenCommits) {
    auto box = OpenCounters(kModule);
    EXPECT_EQ(ResetCounterChannel(0, 3), 0);
    // The counter is selected by its bit, 1 shl 3 = 8, in register 88. The write to 45 follows, so
    // the order matters.
    EXPECT_EQ(box->RegisterWrites(), (Writes{{88, 8}, {45, 0}}));
}

TEST_F(Counters, ResetRefusesChannelsOutside0To15OrAbsentFromTheCard) {
    // With 255 counters claimed, channel 16 is refused by the fixed limit of 0 to 15 and not by
    // the card's count.
    auto box = OpenCounters({true, 255, false, 0});
    for (std::int32_t channel : {16, -1, 64})
        EXPECT_EQ(ResetCounterChannel(0, channel), ERR_ARGUMENT) << channel;
    // Lowering the count on the open board makes channel 2 absent although it is within 0 to 15.
    Boards[0].Flashdaten.CT.Anzahl = 2;
    EXPECT_EQ(ResetCounterChannel(0, 2), ERR_ARGUMENT);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

TEST_F(Counters, AFailedResetWriteGivesItsErrorAndStops) {
    auto box = OpenCounters(kModule);
    box->FailVendorCommands(6, plat::kErrInvalidParameter); // every try of the first write
    EXPECT_EQ(ResetCounterChannel(0, 1), ERR_DEVICE);
    // The failures are used up by the first write, so a reset that carried on would leave its
    // write of register 45 here.
    EXPECT_TRUE(box->RegisterWrites().empty());
}

} // namespace

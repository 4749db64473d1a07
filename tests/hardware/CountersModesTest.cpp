// Counters on simulated boxes: the six modes on counter modules and on integrated counters through
// their registers.
#include "CountersFixture.h"

namespace {

using namespace countertest;

// --- integrated counters, modes 0 to 4 ---

struct IntegratedCase {
    // Selects the field position: 0 puts it in bits 0 to 4 of register 47, 1 in bits 5 to 9.
    std::int32_t channel;
    std::int32_t mode;
    // Reaches bit 0 of the field as given on an optodecoupled card and inverted otherwise: edge 0
    // without optodecoupling gives 1, which is the lowest bit of 0xFBE1 in the second row. Mode 4
    // ignores it and leaves the whole field 0.
    std::int32_t edge;
    std::int32_t direction;
    std::int32_t option;
    bool optodecoupled;
    std::uint32_t before47;
    // For the first row, channel 1 gets edge bit 1 plus mode code 4, so 5. Shifted by 5 that is
    // 0x00A0. Clearing bits 5 to 9 and bit 11 of 0xFFFF leaves 0xF41F, and adding 0x00A0 gives
    // 0xF4BF.
    std::uint32_t after47;
};

// GoogleTest finds this overload by the argument's type and uses it to describe a failing row;
// without it the parameter would be shown as raw bytes.
void PrintTo(const IntegratedCase& c, std::ostream* os) {
    *os << "channel " << c.channel << " mode " << c.mode << " edge " << c.edge << " dir " << c.direction
        << " option " << c.option << (c.optodecoupled ? " opto" : "");
}

// Register 47: counter c's field in bits 5c..5c+4 (bit 0 edge, bits 1..2 mode code 0/4/2/6 for
// modes 0/1/2/3, bit 3 option, bit 4 direction), its width bit 10 + c cleared, all else kept.
const IntegratedCase kIntegratedModes[] = {
    {1, 1, 0, 0, 0, false, 0xFFFF, 0xF4BF}, // field 5 in bits 5..9, bit 11 cleared
    {0, 0, 0, 0, 0, false, 0xFFFF, 0xFBE1},
    {0, 0, 0, 1, 0, true, 0xFFFF, 0xFBF0},
    {0, 2, 1, 0, 0, true, 0xFFFF, 0xFBE3},
    {0, 3, 1, 0, 1, false, 0xFFFF, 0xFBEE},
    {1, 4, 1, 0, 0, true, 0xFFFF, 0xF43F},
    {1, 0, 1, 0, -2, true, 0x0000, 0x0020}, // only bit 0 of the option reaches the field
    {0, 1, 0, 1, 1, true, 0x0000, 0x001C},
    {1, 3, 0, 1, 0, false, 0x001F, 0x02FF},
};

// Each row runs on a fresh fixture whose SetUp resets the counter set-ups, so the expected enable
// mask does not depend on earlier rows.
class IntegratedMode : public Counters, public ::testing::WithParamInterface<IntegratedCase> {};

TEST_P(IntegratedMode, ClearsRegister48AndSetsTheCountersFieldOfRegister47) {
    const IntegratedCase& c = GetParam();
    auto box = OpenCounters({false, 2, c.optodecoupled, 0});
    // Presetting a register does not count as a write, so the traffic compared below comes from
    // the configuration alone.
    box->SetReg(47, c.before47);
    Config config = With(c.channel, c.mode);
    config.edge = c.edge;
    config.direction = c.direction;
    config.option = c.option;
    EXPECT_EQ(Configure(config), 0);
    // The comparison covers order as well as values: the encoder register 48 is cleared before
    // register 47 selects a plain mode.
    EXPECT_EQ(box->RegisterWrites(), (Writes{{48, 0}, {47, c.after47}}));
    // On integrated counters a configuration without clear on start adds no bit to the mask,
    // unlike on a counter module.
    EXPECT_EQ(Counter().EnableMask, 0u);
}

INSTANTIATE_TEST_SUITE_P(Counters, IntegratedMode, ::testing::ValuesIn(kIntegratedModes));

TEST_F(Counters, ClearOnStartEnablesTheIntegratedCounterAndTheMaskAddsUp) {
    OpenCounters(kIntegrated);
    Config c = With(1, 0);
    c.clearOnStart = 1;
    EXPECT_EQ(Configure(c), 0);
    EXPECT_EQ(Counter().EnableMask, 2u);
    EXPECT_EQ(Configure(With(0, 1)), 0);
    // Configuring channel 0 without clear on start leaves the bit of channel 1 alone: the mask
    // holds the state of both counters.
    EXPECT_EQ(Counter().EnableMask, 2u);
    c.channel = 0;
    EXPECT_EQ(Configure(c), 0);
    EXPECT_EQ(Counter().EnableMask, 3u);
}

// Register 47 is shared by both counters and is changed by read-modify-write, so without a valid
// read there is nothing correct to write back. The clearing of register 48 comes before the read
// and has already happened when the error is returned.
TEST_F(Counters, AFailedReadOfRegister47LeavesItUnwritten) {
    auto box = OpenCounters(kIntegrated);
    box->SetReg(47, 0x1234);
    box->SetRegisterReadFailure(47, true);
    EXPECT_EQ(Configure(With(0, 1)), ERR_DEVICE);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{48, 0}}));
    EXPECT_EQ(box->Reg(47), 0x1234u);
}

// --- integrated counters, mode 5 ---

struct IncrementalCase {
    const char* name;
    // The fifth row configures channel 1 with a count of 1, so mode 5 does not refuse a channel
    // beyond this count.
    std::uint8_t counters;
    bool optodecoupled;
    Config config;
    // Matters for channel 1, which changes only bit 6: 0x0FFF becomes 0x0FBF when resolution bit
    // 16 is set, and 0 becomes 0x0040 when it is clear.
    std::uint32_t before48;
    Writes writes;
    // Clear on start for channel 0 in mode 5 sets bit 2, giving 4, not bit 0 as in modes 0 to 4. A
    // nonzero start value suppresses it, and for channel 1 both settings have no effect.
    std::uint32_t enableMask;
};

void PrintTo(const IncrementalCase& c, std::ostream* os) {
    *os << c.name;
}

// Direction and option are fixed at 0. The values are matched to Config by position and nearly all
// share one type, so reordering its members would still compile but shift the arguments.
Config Incremental(std::int32_t channel, std::int32_t edge, std::int32_t start, std::int32_t resolution,
                   std::int32_t clear, std::int32_t resetMode, std::int32_t resetLevel,
                   std::int32_t interpolation) {
    return Config{channel, 5, edge, 0, 0, start, resolution, clear, resetMode, resetLevel, interpolation};
}

// Register 48: bits 0..1 interpolation code (2 for 1x, 1 for 2x, 0 for 4x), bit 2 reset level,
// bit 3 inverted edge, bit 4 reset input off, bit 5 inverted low resolution bit, bit 6 inverted
// high resolution bit, bit 7 always set, bit 8 reset mode 3. Register 51: the start value.
const IncrementalCase kIncremental[] = {
    {"reset mode 3 with start value", 2, false, Incremental(0, 0, 7, 1, 0, 3, 1, 2), 0,
     Writes{{47, 0}, {48, 0x184}, {51, 7}}, 0},
    {"reset off, clear on start", 2, true, Incremental(0, 0, 0, 0, 1, 0, 0, 0), 0,
     Writes{{47, 0}, {48, 0xBA}}, 4},
    {"reset mode 2, 2x", 2, false, Incremental(0, 1, 0, 0x10001, 0, 2, 0, 1), 0, Writes{{47, 0}, {48, 0x89}},
     0},
    {"start value wins over clear on start", 2, true, Incremental(0, 1, 5, 1, 1, 1, 0, 2), 0,
     Writes{{47, 0}, {48, 0x80}, {51, 5}}, 0},
    {"second channel, high bit set", 1, false, Incremental(1, 0, 0, 0x10000, 0, 0, 0, 0), 0x0FFF,
     Writes{{47, 0}, {48, 0x0FBF}}, 0},
    {"second channel, high bit clear", 2, false, Incremental(1, 0, 9, 0xFFFF, 1, 0, 0, 0), 0x0000,
     Writes{{47, 0}, {48, 0x0040}}, 0},
};

class IntegratedIncremental : public Counters, public ::testing::WithParamInterface<IncrementalCase> {};

TEST_P(IntegratedIncremental, ClearsRegister47AndSetsRegister48) {
    const IncrementalCase& c = GetParam();
    auto box = OpenCounters({false, c.counters, c.optodecoupled, 0});
    box->SetReg(48, c.before48);
    EXPECT_EQ(Configure(c.config), 0);
    // Register 51 appears in the traffic only for a nonzero start value on channel 0, so an
    // unexpected write to it fails here too.
    EXPECT_EQ(box->RegisterWrites(), c.writes);
    EXPECT_EQ(Counter().EnableMask, c.enableMask);
}

INSTANTIATE_TEST_SUITE_P(Counters, IntegratedIncremental, ::testing::ValuesIn(kIncremental));

// --- counter module, modes 0 to 4 ---

struct ModuleCase {
    std::int32_t mode;
    std::int32_t edge;
    // Only mode 0 passes this on, to register 94; the rows with mode 1 and mode 3 set it to 1 and
    // still expect a cleared bit.
    std::int32_t direction;
    bool optodecoupled;
    // Starting from 0 shows which bits get set; starting from 0xFFFF shows which get cleared and
    // that the bits of the other counters are kept.
    std::uint32_t before; // registers 89, 92, 94 and 91 before
    std::uint32_t r89, r92, r94, r91;
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
    *os << "mode " << c.mode << " edge " << c.edge << " dir " << c.direction
        << (c.optodecoupled ? " opto" : "") << " before " << c.before;
}

// Counter 1 (bit 1) of registers 89, 92, 94, 91 by mode: 0: 0, 0, direction, edge; 1: 1, 0, 0,
// edge; 2: 0, 1, 0, edge; 3: 1, 1, 0, edge. The edge is inverted on cards without optical
// decoupling.
const ModuleCase kModuleModes[] = {
    {0, 0, 1, false, 0x0000, 0x0000, 0x0000, 0x0002, 0x0002},
    {0, 1, 0, false, 0xFFFF, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD},
    {1, 0, 1, true, 0x0000, 0x0002, 0x0000, 0x0000, 0x0000},
    {2, 1, 0, true, 0xFFFF, 0xFFFD, 0xFFFF, 0xFFFD, 0xFFFF},
    {3, 0, 0, false, 0x0000, 0x0002, 0x0002, 0x0000, 0x0002},
    {3, 1, 1, true, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFD, 0xFFFF},
};

class ModuleMode : public Counters, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleMode, SelectsTheCounterThenSetsItsBitsOf89929491) {
    const ModuleCase& c = GetParam();
    auto box = OpenCounters({true, 8, c.optodecoupled, 0});
    for (unsigned reg : {89u, 92u, 94u, 91u})
        box->SetReg(reg, c.before);
    Config config = With(1, c.mode);
    config.edge = c.edge;
    config.direction = c.direction;
    EXPECT_EQ(Configure(config), 0);
    // The bit of counter 1 (1 << 1 = 2) goes to register 88, followed by 0 to register 45, before
    // the four mode registers are touched.
    EXPECT_EQ(box->RegisterWrites(),
              (Writes{{88, 2}, {45, 0}, {89, c.r89}, {92, c.r92}, {94, c.r94}, {91, c.r91}}));
    EXPECT_EQ(Counter().EnableMask, 2u);
}

INSTANTIATE_TEST_SUITE_P(Counters, ModuleMode, ::testing::ValuesIn(kModuleModes));

// The second call writes 1 | 8 = 9 to register 88, not 8 alone, so the counter configured first
// stays selected.
TEST_F(Counters, Mode4OnACounterModuleOnlyEnablesAndTheSelectMaskAddsUp) {
    auto box = OpenCounters(kModule);
    EXPECT_EQ(Configure(With(0, 4)), 0);
    EXPECT_EQ(Configure(With(3, 4)), 0);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{88, 1}, {45, 0}, {88, 9}, {45, 0}}));
    EXPECT_EQ(Counter().EnableMask, 9u);
}

// Register 94 is third in the write order, yet 89 and 92 stay unwritten as well: all reads must
// succeed before the first write, so that a failure leaves no half-set mode.
TEST_F(Counters, AFailedReadOnACounterModuleWritesNoneOfTheFour) {
    auto box = OpenCounters(kModule);
    box->SetRegisterReadFailure(94, true);
    EXPECT_EQ(Configure(With(2, 1)), ERR_DEVICE);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{88, 4}, {45, 0}}));
}

// --- counter module, mode 5 ---

struct ModuleIncrementalCase {
    const char* name;
    BoxKind kind;
    Config config;
    std::uint32_t before92, before90, before89, before91, before93, before94;
    // The image is kept in the counter set-up; no row expects a write to register 95 itself.
    std::uint32_t image95Before;
    Writes writes; // after {88, mask}, {45, 0}
    // Reset mode 2 on channel 2 sets bit 2 (0 becomes 0x04) and another reset mode clears it (0xFF
    // becomes 0xFB). In the second half of a grouped module the image stays as it was, even with
    // reset mode 2.
    std::uint32_t image95;
};

void PrintTo(const ModuleIncrementalCase& c, std::ostream* os) {
    *os << c.name;
}

// Group 0: register 92 bits 2c..2c+1 interpolation code, 90 bit c reset input off, 89 bit c
// inverted reset level, 91 bit c inverted edge; the reset-mode-2 image bit c. Other group (grouped
// modules, ident $3xxx, counters split in halves): 93 bit b inverted low resolution bit, 94 bit b
// inverted high resolution bit.
const ModuleIncrementalCase kModuleIncremental[] = {
    {"reset mode 2, 2x, not optodecoupled",
     {true, 4, false, 0x1000},
     Incremental(2, 0, 0, 0, 0, 2, 0, 1),
     0xFFFF,
     0,
     0,
     0xFFFF,
     0x1234,
     0x1234,
     0,
     Writes{{92, 0xFFDF}, {90, 0x0000}, {89, 0x0004}, {91, 0xFFFB}},
     0x04},
    {"reset off, 1x, optodecoupled",
     {true, 4, true, 0x1000},
     Incremental(2, 0, 0, 0, 0, 0, 1, 0),
     0,
     0,
     0xFFFF,
     0,
     0,
     0,
     0xFF,
     Writes{{92, 0x0020}, {90, 0x0004}, {89, 0xFFFB}, {91, 0x0004}},
     0xFB},
    {"grouped module, second half",
     {true, 4, false, 0x3001},
     Incremental(3, 0, 0, 0x10000, 0, 2, 0, 1),
     0xFFFF,
     0xFFFF,
     0xFFFF,
     0xFFFF,
     0,
     0xFFFF,
     0,
     Writes{{93, 0x0002}, {94, 0xFFFD}},
     0},
    {"grouped module, first half",
     {true, 4, true, 0x3001},
     Incremental(1, 1, 0, 0, 0, 1, 1, 2),
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     Writes{{92, 0x0000}, {90, 0x0000}, {89, 0x0000}, {91, 0x0000}},
     0},
    {"grouped module with one counter", // no halves to split into
     {true, 1, true, 0x3001},
     Incremental(1, 0, 0, 0, 0, 0, 0, 0),
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     Writes{{92, 0x0008}, {90, 0x0002}, {89, 0x0002}, {91, 0x0002}},
     0},
};

class ModuleIncremental : public Counters, public ::testing::WithParamInterface<ModuleIncrementalCase> {};

// In the second half the bit number counts from the start of that half: channel 3 of 4 uses bit 3
// - 2 = 1. Resolution 0x10000 has its low bit clear, so register 93 gets 0x0002, and its high bit
// set, so register 94 drops to 0xFFFD.
TEST_P(ModuleIncremental, SetsTheEncoderBitsOfItsGroup) {
    const ModuleIncrementalCase& c = GetParam();
    auto box = OpenCounters(c.kind);
    const std::pair<unsigned, std::uint32_t> before[] = {{92, c.before92}, {90, c.before90},
                                                         {89, c.before89}, {91, c.before91},
                                                         {93, c.before93}, {94, c.before94}};
    for (const auto& [reg, value] : before)
        box->SetReg(reg, value);
    Counter().Register95Image = c.image95Before;
    EXPECT_EQ(Configure(c.config), 0);
    // The select mask uses the full channel number even where the encoder bits are numbered within
    // a half: channel 3 gives 8.
    Writes expected{{88, 1u << c.config.channel}, {45, 0}};
    expected.insert(expected.end(), c.writes.begin(), c.writes.end());
    EXPECT_EQ(box->RegisterWrites(), expected);
    EXPECT_EQ(Counter().Register95Image, c.image95);
}

INSTANTIATE_TEST_SUITE_P(Counters, ModuleIncremental, ::testing::ValuesIn(kModuleIncremental));

} // namespace

// Counters on simulated boxes: the six modes on counter modules and on integrated counters through
// their registers, the counter list, the two properties, the reset of a counter and the latest
// values of virtual single mode.
#include "hardware/Counters.h"

#include "HardwareFixture.h"
#include "hardware/MODULE_MeasurementProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Writes = std::vector<std::pair<unsigned, std::uint32_t>>;

// The arguments of a counter configuration, with the host's usual defaults.
struct Config {
    std::int32_t channel = 0;
    std::int32_t mode = 0;
    std::int32_t edge = 0;
    std::int32_t direction = 0;
    std::int32_t option = 0;
    std::int32_t startValue = 0;
    std::int32_t resolution = 0;
    std::int32_t clearOnStart = 0;
    std::int32_t resetMode = 0;
    std::int32_t resetLevel = 0;
    std::int32_t interpolation = 0;
};

BoardResult Configure(const Config& c, std::int32_t board = 0) {
    return ConfigureCounter(board, c.channel, c.mode, c.edge, c.direction, c.option, c.startValue,
                            c.resolution, c.clearOnStart, c.resetMode, c.resetLevel, c.interpolation);
}

// Module idents of the preset boxes: 9 is the counter module, 1 a measurement module.
constexpr std::uint32_t kCounterModuleIdent = 9;
constexpr std::uint32_t kMeasurementModuleIdent = 1;

struct BoxKind {
    bool counterModule = false;
    std::uint8_t counters = 2;
    bool optodecoupled = false;
    std::uint32_t counterIdent = 0; // register 127 of a counter module
};

class Counters : public HardwareTest {
protected:
    void SetUp() override {
        HardwareTest::SetUp();
        for (auto& setup : CounterSetups)
            setup = TCounterSetup{};
    }
    void TearDown() override {
        Boards[0].cMeasProcessor.reset();
        for (auto& setup : CounterSetups)
            setup = TCounterSetup{};
        HardwareTest::TearDown();
    }

    // A box in slot 0 described as far as the counters need it.
    std::shared_ptr<sim::SimBox> OpenCounters(const BoxKind& kind) {
        auto box =
            OpenBox(sim::PresetBox(kind.counterModule ? kCounterModuleIdent : kMeasurementModuleIdent));
        TBoard& board = Boards[0];
        board.bIsCounterModul = kind.counterModule;
        board.Flashdaten.CT.Anzahl = kind.counters;
        board.bOptodecoupled = kind.optodecoupled;
        board.dwCounterModulIdent = kind.counterIdent;
        return box;
    }

    static TCounterSetup& Counter() { return CounterSetups[0]; }
    static TCounterEntry& Entry(std::int32_t channel) {
        return CounterSetups[0].Entries[static_cast<std::size_t>(channel)];
    }
};

// --- board not open ---

TEST_F(Counters, EveryOperationRefusesABoardThatIsNotOpen) {
    for (std::int32_t board : {0, -1, 16}) {
        SCOPED_TRACE("board " + std::to_string(board));
        EXPECT_EQ(Configure(Config{}, board), ERR_NOT_OPEN);
        EXPECT_EQ(AddCTChannel(board, 0), ERR_NOT_OPEN);
        EXPECT_EQ(SetCounterChannelProperty(board, 0, CT_PROP_INPUT_SELECT, 1), ERR_NOT_OPEN);
        EXPECT_EQ(ResetCounterChannel(board, 0), ERR_NOT_OPEN);
        EXPECT_EQ(GetCounterValue(board, 0), 0);
    }
    EXPECT_EQ(Boards[0].nCTChannelListSize, 0);
}

// --- ConfigureCounter: refusals ---

struct RefusalCase {
    const char* name;
    BoxKind kind;
    Config config;
    BoardResult result;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

Config With(std::int32_t channel, std::int32_t mode) {
    Config c;
    c.channel = channel;
    c.mode = mode;
    return c;
}
template <class F> Config Changed(F change) {
    Config c;
    change(c);
    return c;
}

const BoxKind kIntegrated{false, 2, false, 0};
const BoxKind kModule{true, 8, false, 0};

const RefusalCase kRefusals[] = {
    {"negative channel", kIntegrated, With(-1, 0), ERR_RANGE},
    {"channel equal to the count", kIntegrated, With(2, 0), ERR_RANGE},
    {"second channel of a one-counter card outside mode 5", {false, 1, false, 0}, With(1, 0), ERR_RANGE},
    {"channel 64 on a card claiming 255", {true, 255, false, 0}, With(64, 0), ERR_RANGE},
    {"module channel beyond the registers", {true, 255, false, 0}, With(16, 0), ERR_RANGE},
    {"third integrated counter", {false, 4, false, 0}, With(2, 0), ERR_RANGE},
    {"channel before mode", kIntegrated, With(-1, 6), ERR_RANGE},
    {"mode 6", kIntegrated, With(0, 6), ERR_COUNTER_MODE},
    {"mode -1", kModule, With(0, -1), ERR_COUNTER_MODE},
    {"mode before set-up values", kIntegrated, Changed([](Config& c) {
         c.mode = 6;
         c.interpolation = 3;
     }),
     ERR_COUNTER_MODE},
    {"negative start value", kIntegrated, Changed([](Config& c) { c.startValue = -1; }), ERR_ARGUMENT},
    {"edge 2", kIntegrated, Changed([](Config& c) { c.edge = 2; }), ERR_ARGUMENT},
    {"edge -1", kModule, Changed([](Config& c) { c.edge = -1; }), ERR_ARGUMENT},
    {"direction 2", kIntegrated, Changed([](Config& c) { c.direction = 2; }), ERR_ARGUMENT},
    {"clear on start 2", kIntegrated, Changed([](Config& c) { c.clearOnStart = 2; }), ERR_ARGUMENT},
    {"reset mode 4", kIntegrated, Changed([](Config& c) { c.resetMode = 4; }), ERR_ARGUMENT},
    {"reset mode -1", kModule, Changed([](Config& c) { c.resetMode = -1; }), ERR_ARGUMENT},
    {"reset level 2", kIntegrated, Changed([](Config& c) { c.resetLevel = 2; }), ERR_ARGUMENT},
    {"interpolation 3", kIntegrated, Changed([](Config& c) {
         c.mode = 5;
         c.interpolation = 3;
     }),
     ERR_ARGUMENT},
    {"interpolation -1", kModule, Changed([](Config& c) { c.interpolation = -1; }), ERR_ARGUMENT},
};

class ConfigureRefusal : public Counters, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConfigureRefusal, GivesItsErrorAndChangesNothing) {
    const RefusalCase& c = GetParam();
    auto box = OpenCounters(c.kind);
    Counter().EnableMask = 0x10;
    for (auto& entry : Counter().Entries)
        entry = TCounterEntry{7, 3, 1, 99, 5, 6, 8};
    const TCounterSetup before = Counter();

    EXPECT_EQ(Configure(c.config), c.result);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(Counter().EnableMask, before.EnableMask);
    EXPECT_EQ(Counter().Register95Image, before.Register95Image);
    for (std::size_t i = 0; i < before.Entries.size(); ++i) {
        EXPECT_EQ(Counter().Entries[i].Mode, 3u) << i;
        EXPECT_EQ(Counter().Entries[i].StartValue, 99u) << i;
        EXPECT_EQ(Counter().Entries[i].ResolutionLow, 5u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Counters, ConfigureRefusal, ::testing::ValuesIn(kRefusals));

TEST_F(Counters, TheSecondChannelOfAOneCounterCardIsAcceptedForTheIncrementalCounter) {
    OpenCounters({false, 1, false, 0});
    EXPECT_EQ(Configure(With(1, 5)), 0);
    EXPECT_EQ(Entry(1).Mode, 5u);
}

TEST_F(Counters, TheSetUpIsStoredInTheChannelsEntry) {
    OpenCounters(kIntegrated);
    Config c = With(1, 2);
    c.startValue = 1000;
    c.resolution = 0x12345678;
    c.clearOnStart = 1;
    EXPECT_EQ(Configure(c), 0);
    const TCounterEntry& e = Entry(1);
    EXPECT_EQ(e.Mode, 2u);
    EXPECT_EQ(e.ClearOnStart, 1u);
    EXPECT_EQ(e.StartValue, 1000u);
    EXPECT_EQ(e.ResolutionLow, 0x5678u);
    EXPECT_EQ(e.ResolutionHigh, 0x1234u);
    EXPECT_EQ(Entry(0).Mode, 0u);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 0); // configuring lists nothing
}

// --- integrated counters, modes 0 to 4 ---

struct IntegratedCase {
    std::int32_t channel;
    std::int32_t mode;
    std::int32_t edge;
    std::int32_t direction;
    std::int32_t option;
    bool optodecoupled;
    std::uint32_t before47;
    std::uint32_t after47;
};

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

class IntegratedMode : public Counters, public ::testing::WithParamInterface<IntegratedCase> {};

TEST_P(IntegratedMode, ClearsRegister48AndSetsTheCountersFieldOfRegister47) {
    const IntegratedCase& c = GetParam();
    auto box = OpenCounters({false, 2, c.optodecoupled, 0});
    box->SetReg(47, c.before47);
    Config config = With(c.channel, c.mode);
    config.edge = c.edge;
    config.direction = c.direction;
    config.option = c.option;
    EXPECT_EQ(Configure(config), 0);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{48, 0}, {47, c.after47}}));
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
    EXPECT_EQ(Counter().EnableMask, 2u);
    c.channel = 0;
    EXPECT_EQ(Configure(c), 0);
    EXPECT_EQ(Counter().EnableMask, 3u);
}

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
    std::uint8_t counters;
    bool optodecoupled;
    Config config;
    std::uint32_t before48;
    Writes writes;
    std::uint32_t enableMask;
};

void PrintTo(const IncrementalCase& c, std::ostream* os) {
    *os << c.name;
}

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
    EXPECT_EQ(box->RegisterWrites(), c.writes);
    EXPECT_EQ(Counter().EnableMask, c.enableMask);
}

INSTANTIATE_TEST_SUITE_P(Counters, IntegratedIncremental, ::testing::ValuesIn(kIncremental));

// --- counter module, modes 0 to 4 ---

struct ModuleCase {
    std::int32_t mode;
    std::int32_t edge;
    std::int32_t direction;
    bool optodecoupled;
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
    EXPECT_EQ(box->RegisterWrites(),
              (Writes{{88, 2}, {45, 0}, {89, c.r89}, {92, c.r92}, {94, c.r94}, {91, c.r91}}));
    EXPECT_EQ(Counter().EnableMask, 2u);
}

INSTANTIATE_TEST_SUITE_P(Counters, ModuleMode, ::testing::ValuesIn(kModuleModes));

TEST_F(Counters, Mode4OnACounterModuleOnlyEnablesAndTheSelectMaskAddsUp) {
    auto box = OpenCounters(kModule);
    EXPECT_EQ(Configure(With(0, 4)), 0);
    EXPECT_EQ(Configure(With(3, 4)), 0);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{88, 1}, {45, 0}, {88, 9}, {45, 0}}));
    EXPECT_EQ(Counter().EnableMask, 9u);
}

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
    std::uint32_t image95Before;
    Writes writes; // after {88, mask}, {45, 0}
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
    Writes expected{{88, 1u << c.config.channel}, {45, 0}};
    expected.insert(expected.end(), c.writes.begin(), c.writes.end());
    EXPECT_EQ(box->RegisterWrites(), expected);
    EXPECT_EQ(Counter().Register95Image, c.image95);
}

INSTANTIATE_TEST_SUITE_P(Counters, ModuleIncremental, ::testing::ValuesIn(kModuleIncremental));

// --- the counter list ---

TEST_F(Counters, TheListTakesOneCounterMoreThanTheCardCounts) {
    auto box = OpenCounters(kIntegrated);
    EXPECT_EQ(AddCTChannel(0, 0), 0);
    EXPECT_EQ(AddCTChannel(0, 1), 0);
    EXPECT_EQ(AddCTChannel(0, 0), 0); // listed twice
    EXPECT_EQ(AddCTChannel(0, 1), ERR_RANGE);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 3);
    EXPECT_EQ(CounterListChannel(0, 0), 0);
    EXPECT_EQ(CounterListChannel(0, 1), 1);
    EXPECT_EQ(CounterListChannel(0, 2), 0);
    EXPECT_EQ(CounterListChannel(0, 3), -1);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

TEST_F(Counters, TheListHoldsAtMost64Counters) {
    OpenCounters({true, 255, false, 0});
    for (int i = 0; i < kCounterEntries; ++i)
        ASSERT_EQ(AddCTChannel(0, i % 16), 0) << i;
    EXPECT_EQ(AddCTChannel(0, 0), ERR_RANGE);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 64);
}

struct ListRefusalCase {
    const char* name;
    BoxKind kind;
    std::int32_t channel;
};

void PrintTo(const ListRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const ListRefusalCase kListRefusals[] = {
    {"negative channel", kIntegrated, -1},
    {"channel equal to the count", kIntegrated, 2},
    {"channel 64", {true, 255, false, 0}, 64},
    {"channel 1000", {true, 255, false, 0}, 1000},
    {"module channel beyond the registers", {true, 255, false, 0}, 16},
    {"third integrated counter", {false, 4, false, 0}, 2},
    {"second channel of a one-counter card outside mode 5", {false, 1, false, 0}, 1},
};

class ListRefusal : public Counters, public ::testing::WithParamInterface<ListRefusalCase> {};

TEST_P(ListRefusal, RefusesWhatConfigureWouldRefuse) {
    const ListRefusalCase& c = GetParam();
    OpenCounters(c.kind);
    EXPECT_EQ(AddCTChannel(0, c.channel), ERR_RANGE);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 0);
    EXPECT_EQ(Entry(0).Channel, 0u);
}

INSTANTIATE_TEST_SUITE_P(Counters, ListRefusal, ::testing::ValuesIn(kListRefusals));

TEST_F(Counters, TheSecondChannelOfAOneCounterCardIsListedOnceItCountsIncrementally) {
    OpenCounters({false, 1, false, 0});
    ASSERT_EQ(Configure(With(1, 5)), 0);
    EXPECT_EQ(AddCTChannel(0, 0), 0);
    EXPECT_EQ(AddCTChannel(0, 1), 0);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 2);
}

TEST_F(Counters, AListSizeOutsideTheTableRefusesAndTouchesNothing) {
    OpenCounters({true, 255, false, 0});
    for (std::int32_t size : {-1, 65, 1000}) {
        Boards[0].nCTChannelListSize = size;
        EXPECT_EQ(AddCTChannel(0, 0), ERR_RANGE) << size;
        EXPECT_EQ(Boards[0].nCTChannelListSize, size);
        EXPECT_EQ(CounterLatestValueSlot(0, 0), size < 0 ? nullptr : &Entry(0).LatestValue);
        EXPECT_EQ(CounterLatestValueSlot(0, 64), nullptr);
    }
}

// Listed counters are addressed by position for their channel and by channel for everything else.
TEST_F(Counters, TheLatestValueSlotOfAListPositionIsTheListedChannelsEntry) {
    OpenCounters(kIntegrated);
    ASSERT_EQ(AddCTChannel(0, 1), 0);
    ASSERT_EQ(AddCTChannel(0, 0), 0);
    EXPECT_EQ(CounterLatestValueSlot(0, 0), &Entry(1).LatestValue);
    EXPECT_EQ(CounterLatestValueSlot(0, 1), &Entry(0).LatestValue);
    EXPECT_EQ(CounterEntry(0, 1), &Entry(1));
    for (auto [board, position] : {std::pair{0, 2}, {0, -1}, {0, 64}, {16, 0}, {-1, 0}})
        EXPECT_EQ(CounterLatestValueSlot(board, position), nullptr) << board << " " << position;
    EXPECT_EQ(CounterEntry(0, 64), nullptr);
    EXPECT_EQ(CounterEntry(0, -1), nullptr);
    EXPECT_EQ(CounterEntry(16, 0), nullptr);
}

// --- properties ---

TEST_F(Counters, AnUnknownPropertyOrAnAbsentChannelIsRefusedWithoutWrites) {
    auto box = OpenCounters(kIntegrated);
    for (std::int32_t prop : {0, 0x40000, 0x40003, -1})
        EXPECT_EQ(SetCounterChannelProperty(0, 0, prop, 1), ERR_ARGUMENT) << prop;
    for (std::int32_t channel : {-1, 2, 64, 100000})
        for (std::int32_t prop : {CT_PROP_INPUT_SELECT, CT_PROP_DATA_WIDTH})
            EXPECT_EQ(SetCounterChannelProperty(0, channel, prop, 16), ERR_RANGE) << channel;
    EXPECT_TRUE(box->RegisterWrites().empty());
}

struct InputSelectCase {
    bool counterModule;
    std::int32_t channel;
    std::int32_t value;
    unsigned reg;
    std::uint32_t before;
    std::uint32_t after;
};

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
    auto box = OpenCounters({c.counterModule, 16, false, 0});
    box->SetReg(c.reg, c.before);
    EXPECT_EQ(SetCounterChannelProperty(0, c.channel, CT_PROP_INPUT_SELECT, c.value), 0);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{c.reg, c.after}}));
}

INSTANTIATE_TEST_SUITE_P(Counters, InputSelect, ::testing::ValuesIn(kInputSelect));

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
    EXPECT_EQ(SetCounterChannelProperty(0, c.channel, CT_PROP_DATA_WIDTH, c.value), 0);
    EXPECT_EQ(box->RegisterWrites(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(Counters, DataWidth, ::testing::ValuesIn(kDataWidths));

TEST_F(Counters, TheIncrementalCountersDataWidthActsOnlyOnItsSecondChannel) {
    auto box = OpenCounters(kIntegrated);
    ASSERT_EQ(Configure(With(0, 5)), 0);
    ASSERT_EQ(Configure(With(1, 5)), 0);
    box->ClearTraffic();
    box->SetReg(48, 0x0000);
    EXPECT_EQ(SetCounterChannelProperty(0, 0, CT_PROP_DATA_WIDTH, 20), 0);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(SetCounterChannelProperty(0, 1, CT_PROP_DATA_WIDTH, 20), 0);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{48, 0x0200}, {52, 0x100000}}));
    box->ClearTraffic();
    box->SetReg(48, 0xFFFF);
    EXPECT_EQ(SetCounterChannelProperty(0, 1, CT_PROP_DATA_WIDTH, 7), 0);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{48, 0xFDFF}}));
}

TEST_F(Counters, CounterModuleCountersAbove1HaveNoDataWidthRegister) {
    auto box = OpenCounters(kModule);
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
    EXPECT_EQ(box->RegisterWrites(), (Writes{{88, 8}, {45, 0}}));
}

TEST_F(Counters, ResetRefusesChannelsOutside0To15OrAbsentFromTheCard) {
    auto box = OpenCounters({true, 255, false, 0});
    for (std::int32_t channel : {16, -1, 64})
        EXPECT_EQ(ResetCounterChannel(0, channel), ERR_ARGUMENT) << channel;
    Boards[0].Flashdaten.CT.Anzahl = 2;
    EXPECT_EQ(ResetCounterChannel(0, 2), ERR_ARGUMENT);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

TEST_F(Counters, AFailedResetWriteGivesItsErrorAndStops) {
    auto box = OpenCounters(kModule);
    box->FailVendorCommands(6, plat::kErrInvalidParameter); // every try of the first write
    EXPECT_EQ(ResetCounterChannel(0, 1), ERR_DEVICE);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

// --- latest values ---

TEST_F(Counters, NoValueWithoutAnAcquisitionThread) {
    OpenCounters(kIntegrated);
    ASSERT_EQ(Configure(With(0, 2)), 0);
    ASSERT_EQ(AddCTChannel(0, 0), 0);
    Boards[0].bVirtualSingleMode = true;
    Entry(0).LatestValue = 123;
    EXPECT_EQ(GetCounterValue(0, 0), 0);
    for (std::int32_t channel : {-1, 48, 64})
        EXPECT_EQ(GetCounterValue(0, channel), 0) << channel;
}

// --- latest values delivered by the acquisition thread ---

// Frames of the counter part only: two 16-bit words per listed counter, the low word first.
std::vector<std::uint8_t> CounterFrame(const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values)
        for (unsigned i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return bytes;
}

class CounterValues : public Counters {
protected:
    // Lists the given channels (each configured for its mode first) in virtual single mode and
    // prepares the board's acquisition thread for a frame of their counter words.
    TMeasurementProcessor&
    ListAndPrepare(const std::vector<std::pair<std::int32_t, std::int32_t>>& channelModes) {
        for (const auto& [channel, mode] : channelModes) {
            EXPECT_EQ(Configure(With(channel, mode)), 0);
            EXPECT_EQ(AddCTChannel(0, channel), 0);
        }
        TBoard& board = Boards[0];
        board.bVirtualSingleMode = true;
        board.nBurstLen = static_cast<std::uint32_t>(4 * channelModes.size());
        board.wBurstLen = board.nBurstLen / 2;
        board.nADSampleRate = 1000;
        board.cMeasProcessor = CreateMeasurementProcessor(0);
        TMeasurementProcessor& p = *board.cMeasProcessor;
        EXPECT_EQ(p.Reset(), 0);
        EXPECT_EQ(p.FinalInit(), 0);
        return p;
    }
    // One frame through the stream into the latest-value slots.
    void Deliver(TMeasurementProcessor& p, sim::SimBox& box, const std::vector<std::uint32_t>& values) {
        box.PushData(CounterFrame(values));
        ASSERT_EQ(p.ReadInput(), 0);
        ASSERT_TRUE(p.DataAvailable());
    }
};

TEST_F(CounterValues, EachListedCounterReadsItsOwnValueScaledByItsMode) {
    auto box = OpenCounters({false, 2, false, 0});
    // Listed out of channel order: position 0 is channel 1, position 1 channel 0.
    TMeasurementProcessor& p = ListAndPrepare({{1, 2}, {0, 1}});
    Deliver(p, *box, {123, 7});
    EXPECT_EQ(Entry(1).LatestValue, 123u);
    EXPECT_EQ(Entry(0).LatestValue, 7u);
    EXPECT_EQ(GetCounterValue(0, 1), 12300);
    EXPECT_EQ(GetCounterValue(0, 0), 70);
}

struct ScaleCase {
    std::int32_t mode;
    std::uint32_t latest;
    BoardResult value;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << "mode " << c.mode << " latest " << c.latest;
}

const ScaleCase kScales[] = {
    {0, 123, 123},       {1, 123, 1230},       {2, 123, 12300},          {3, 123, 12300}, {4, 123, 123},
    {5, 123, 123},       {0, 0xFFFFFFFFu, -1}, {2, 50000000, 705032704}, // 5e9 wraps to 32 bits
    {1, 0x80000000u, 0},
};

class CounterScale : public CounterValues, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(CounterScale, ScalesTheLatestValueByTheMode) {
    const ScaleCase& c = GetParam();
    auto box = OpenCounters({false, 2, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, c.mode}});
    Deliver(p, *box, {c.latest});
    EXPECT_EQ(GetCounterValue(0, 0), c.value);
}

INSTANTIATE_TEST_SUITE_P(Counters, CounterScale, ::testing::ValuesIn(kScales));

TEST_F(CounterValues, NoValueBeforeDataOutsideVirtualSingleModeOrForAChannelNotListed) {
    auto box = OpenCounters({false, 2, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, 2}});
    Entry(0).LatestValue = 123;
    Entry(1).LatestValue = 5;
    EXPECT_FALSE(p.DataAvailable());
    EXPECT_EQ(GetCounterValue(0, 0), 0);

    Deliver(p, *box, {123});
    EXPECT_EQ(GetCounterValue(0, 0), 12300);
    EXPECT_EQ(GetCounterValue(0, 1), 0); // its entry holds a value, but it is not listed
    Boards[0].bVirtualSingleMode = false;
    EXPECT_EQ(GetCounterValue(0, 0), 0);
}

TEST_F(CounterValues, ACounterModuleReArmsItsMeasuringCountersAfterPollLimitReads) {
    auto box = OpenCounters({true, 8, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, 1}, {1, 0}, {3, 3}, {4, 4}, {5, 2}});
    Deliver(p, *box, {1, 2, 3, 4, 5});
    Counter().PollLimit = 2;
    Counter().EnableMask = 0xFFFF;
    box->ClearTraffic();

    for (std::uint32_t count : {1u, 2u, 3u}) {
        EXPECT_EQ(GetCounterValue(0, 1), 2);
        EXPECT_EQ(Counter().PollCount, count);
    }
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(GetCounterValue(0, 0), 10);
    EXPECT_EQ(Counter().PollCount, 0u);
    // Channels 0 (mode 1), 3 (mode 3) and 5 (mode 2): bit c and bit 8 + c each.
    EXPECT_EQ(Counter().EnableMask, 0x2929u);
    EXPECT_EQ(box->RegisterWrites(), (Writes{{88, 0x2929}, {45, 0}}));
    EXPECT_EQ(GetCounterValue(0, 1), 2);
    EXPECT_EQ(Counter().PollCount, 1u);
}

TEST_F(CounterValues, ARearmWithoutMeasuringCountersClearsTheMaskAndWritesNothing) {
    auto box = OpenCounters({true, 8, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{2, 0}, {6, 4}});
    Deliver(p, *box, {9, 8});
    Counter().PollCount = 1;
    Counter().EnableMask = 0x44;
    box->ClearTraffic();
    EXPECT_EQ(GetCounterValue(0, 2), 9);
    EXPECT_EQ(Counter().PollCount, 0u);
    EXPECT_EQ(Counter().EnableMask, 0u);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

TEST_F(CounterValues, IntegratedCountersAreNeverReArmed) {
    auto box = OpenCounters({false, 2, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, 1}});
    Deliver(p, *box, {4});
    Counter().PollCount = 100;
    box->ClearTraffic();
    EXPECT_EQ(GetCounterValue(0, 0), 40);
    EXPECT_EQ(Counter().PollCount, 100u);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

// The thread writes the slots while a host thread reads them (run under ThreadSanitizer too).
TEST_F(CounterValues, ValuesReadWhileTheThreadStreamsAreWholeValues) {
    auto box = OpenCounters({false, 2, false, 0});
    TMeasurementProcessor& p = ListAndPrepare({{0, 0}, {1, 0}});
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto waitUntil = [&](auto condition) {
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    // Each frame carries a value with equal halves, so a torn read shows.
    for (std::uint32_t f = 1; f <= 200; ++f) {
        const std::uint32_t v = f * 0x10001u;
        box->PushData(CounterFrame({v, v}));
        const auto read = static_cast<std::uint32_t>(GetCounterValue(0, 1));
        EXPECT_EQ(read >> 16, read & 0xFFFFu) << f;
    }
    // Virtual single mode keeps the first frame of each read: one frame alone arrives whole.
    ASSERT_TRUE(waitUntil([&] { return box->DataWaiting() == 0; }));
    const std::uint32_t last = 0xBEEF1234u;
    box->PushData(CounterFrame({last, last + 1}));
    EXPECT_TRUE(waitUntil([&] { return static_cast<std::uint32_t>(GetCounterValue(0, 1)) == last + 1; }));
    EXPECT_EQ(static_cast<std::uint32_t>(GetCounterValue(0, 0)), last);
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_EQ(p.LastError(), 0);
}

} // namespace

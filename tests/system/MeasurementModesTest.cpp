// Whole measurements through MeasFct in the other modes: single values (plain and virtual),
// ring buffers, disk recording; output groups; clock channels.
#include "SystemFixture.h"

#include "hardware/Counters.h"
#include "hardware/MODULE_ADC.h"
#include "support/TableRows.h"

#include <cmath>
#include <ostream>

namespace {

using namespace systest;
using sim::SimStream;
using Key = std::pair<std::uint32_t, std::uint16_t>;

class Measurement : public SystemTest {
protected:
    // The scaling command 2 or 3 handed to the host for channel `index` of group `number`.
    std::pair<double, double> Scaling(int ordinal, std::uint32_t number, std::uint16_t index) const {
        for (const auto& c : hostSim.CallsTo(ordinal))
            if (c.n[0] == number && c.n[1] == index) return {c.r[0], c.r[1]};
        ADD_FAILURE() << "no scaling for channel " << index;
        return {0.0, 0.0};
    }
};

// --- single values ---

// Plain single values: voltages applied to the box's inputs come back as codes that the scaling
// of command 2 turns into the same voltages; a digital line and a byte of lines as the box holds
// them.
TEST_F(Measurement, SingleValuesAreTheVoltagesAndLinesOnTheBox) {
    auto box = AddBox(kMux);
    BuildDevice();
    const double volts[] = {-10.0, -5.0, 0.0, 7.5};
    for (unsigned ch = 0; ch < 4; ++ch)
        box->SetInputVoltage(ch, volts[ch]);
    box->SetInputLines(0, 0x0010);
    BeginMeasurement();
    auto group = Input(0, {{1, 0, "analog_in1"},
                           {1, 1, "analog_in1"},
                           {1, 2, "analog_in1"},
                           {1, 3, "analog_in1"},
                           {1, 4, "digital_in1"}});
    MeasFct(kInputGroup, group.group);
    MeasFct(kPrepare, device.device);
    EXPECT_EQ(BoardConfigured[0], 0);
    Start(group, 0);
    EXPECT_FALSE(Boards[0].cMeasProcessor); // plain single values start nothing
    for (int poll = 0; poll < 3; ++poll)
        MeasFct(kGetValues, group.group);
    box->SetInputVoltage(2, 2.5);
    box->SetInputLines(0, 0);
    MeasFct(kGetValues, group.group);

    const auto values = hostSim.SingleValues();
    for (std::uint16_t i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const auto& codes = values.at(Key{1, i});
        ASSERT_EQ(codes.size(), 4u);
        const auto [factor, offset] = Scaling(787, 1, i);
        const double expected = i == 3 ? 2.5 : volts[i - 1];
        EXPECT_NEAR(codes.back() * factor + offset, expected, factor);
        EXPECT_NEAR(codes.front() * factor + offset, volts[i - 1], factor);
    }
    EXPECT_EQ(values.at(Key{1, 5}), (std::vector<std::uint32_t>{1, 1, 1, 0}));
    EXPECT_EQ(Messages(), std::vector<Shown>{});
    End();
    ExpectBalanced();
}

// A single-value group holding a counter runs the board in virtual single mode: command 2 sets it
// up, command 5 prepares the board, the start starts it without asking the host for a trigger,
// command 7 hands over the latest values the box streamed, and the group end leaves the mode.
TEST_F(Measurement, VirtualSingleModeWithACounter) {
    auto box = AddBox(kMux);
    BuildDevice();
    InputSettings[0][2][1].CounterMode = 1; // frequency: 0.1 Hz steps
    hostSim.script.sampleInterval[1] = 0.01;
    BeginMeasurement();
    auto group = Input(0, {{1, 1, "counter_in1"}, {1, 5, "analog_in1"}});
    MeasFct(kInputGroup, group.group);
    ASSERT_EQ(Messages(), std::vector<Shown>{});
    EXPECT_EQ(GetVirtualSingleMode(0), 1);
    EXPECT_EQ(BoardConfigured[0], 1);
    MeasFct(kPrepare, device.device);
    Start(group, 5);
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    EXPECT_EQ(hostSim.CountOf(801) + hostSim.CountOf(802), 0u);
    const auto layout = box->Stream().Layout();
    ASSERT_EQ(layout.counters, 1u);

    // Each command 7 hands over the latest values: those of the frame the box sent last.
    for (std::uint64_t frame = 0; frame < 3; ++frame) {
        Deliver(*box, 0, 1);
        // The frame has reached the board's latest-value slots (the analog one is written last).
        ASSERT_TRUE(Eventually([&] {
            return static_cast<std::uint32_t>(GetCounterValue(0, 1)) ==
                       SimStream::ExpectedCounterValue(0, frame) * 10 &&
                   GetSingleValue(0, 5, 0, 0) == SimStream::ExpectedADWord(5, frame);
        }));
        MeasFct(kGetValues, group.group);
    }
    const auto values = hostSim.SingleValues();
    std::vector<std::uint32_t> counter, analog;
    for (std::uint64_t frame = 0; frame < 3; ++frame) {
        counter.push_back(SimStream::ExpectedCounterValue(0, frame) * 10); // 0.1 Hz steps
        analog.push_back(SimStream::ExpectedADWord(5, frame));
    }
    EXPECT_EQ(values.at(Key{1, 1}), counter);
    EXPECT_EQ(values.at(Key{1, 2}), analog);
    EXPECT_EQ(Messages(), std::vector<Shown>{});

    MeasFct(kInputGroupEnd, group.group);
    inputGroups.clear();
    EXPECT_EQ(GetVirtualSingleMode(0), 0);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
    EXPECT_EQ(Load<void*>(group.channel[0], kChannelBuffer), nullptr);
    End();
    ExpectBalanced();
}

// Two single-value groups on one board, the first holding a counter (virtual single mode) and the
// second either another counter group or plain single values, in the host's order 0, 1, 2, 2, 5,
// 6, 6, 7, 7, 12, 12, 13: each group's end returns the block its own first channel holds, and the
// board's virtual single mode with its acquisition ends with the last group that uses it, not with
// the other group on the board.
class SharedVirtualSingleBoard : public Measurement, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedVirtualSingleBoard, EachGroupReturnsItsBlockAndTheModeEndsWithItsLastGroup) {
    const bool secondHoldsCounter = GetParam();
    auto box = AddBox(kMux);
    BuildDevice();
    hostSim.script.sampleInterval[1] = 0.01;
    hostSim.script.sampleInterval[2] = 0.01;
    BeginMeasurement();
    auto first = Input(0, {{1, 1, "counter_in1"}, {1, 5, "analog_in1"}}, 1);
    auto second = secondHoldsCounter ? Input(0, {{1, 0, "counter_in1"}, {1, 6, "analog_in1"}}, 2)
                                     : Input(0, {{1, 6, "analog_in1"}}, 2);
    MeasFct(kInputGroup, first.group);
    MeasFct(kInputGroup, second.group);
    ASSERT_EQ(Messages(), std::vector<Shown>{});
    MeasFct(kPrepare, device.device);
    Start(first, 5);
    Start(second, 5);
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    Deliver(*box, 0, 1);
    ASSERT_TRUE(Eventually([&] { return GetSingleValue(0, 5, 0, 0) == SimStream::ExpectedADWord(5, 0); }));
    MeasFct(kGetValues, first.group);
    MeasFct(kGetValues, second.group);

    // The group that ends first (the plain one, when there is one) gives back its own block and
    // leaves the mode to the group that still uses it.
    const auto& early = secondHoldsCounter ? first : second;
    const auto& late = secondHoldsCounter ? second : first;
    MeasFct(kInputGroupEnd, early.group);
    EXPECT_EQ(Load<void*>(early.channel[0], kChannelBuffer), nullptr);
    EXPECT_EQ(GetVirtualSingleMode(0), 1);
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    // The other group's values still come from the running acquisition.
    Deliver(*box, 0, 1);
    ASSERT_TRUE(Eventually([&] { return GetSingleValue(0, 5, 0, 0) == SimStream::ExpectedADWord(5, 1); }));
    MeasFct(kGetValues, late.group);
    EXPECT_EQ(Messages(), std::vector<Shown>{});

    MeasFct(kInputGroupEnd, late.group);
    inputGroups.clear();
    EXPECT_EQ(Load<void*>(late.channel[0], kChannelBuffer), nullptr);
    EXPECT_EQ(BlockMemoryInUse(), 0u);
    EXPECT_EQ(GetVirtualSingleMode(0), 0);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
    End();
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(SecondGroup, SharedVirtualSingleBoard, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "AlsoACounter" : "PlainSingleValues";
                         });

// A counter group set up after command 13 closed its board takes a block all the same (the board
// cannot enter virtual single mode); its end returns it.
TEST_F(Measurement, ASingleValueGroupOnAClosedBoardReturnsItsBlock) {
    AddBox(kMux);
    BuildDevice();
    BeginMeasurement();
    MeasFct(kDeviceEnd, device.device);
    auto group = Input(0, {{1, 1, "counter_in1"}});
    MeasFct(kInputGroup, group.group);
    EXPECT_EQ(GetVirtualSingleMode(0), 0);
    MeasFct(kInputGroupEnd, group.group);
    inputGroups.clear();
    EXPECT_EQ(Load<void*>(group.channel[0], kChannelBuffer), nullptr);
    EXPECT_EQ(BlockMemoryInUse(), 0u);
    End();
    ExpectBalanced();
}

// --- ring buffers ---

// Command 2 takes a ring per channel from the host; command 7 hands over one element of each
// analog ring per call, from element 1 on, wrapping at the ring's end; the end returns every ring.
TEST_F(Measurement, RingModeHandsOverEachRingInTurn) {
    AddBox(kMux);
    BuildDevice();
    hostSim.script.valuesPerBlock[2] = 3;
    hostSim.script.blockMultiplier[2] = 0x10001; // only the low 16 bits count
    BeginMeasurement();
    auto group = Input(1, {{1, 0, "analog_in1"}, {1, 1, "counter_in1"}, {1, 2, "analog_in1"}}, 2);
    MeasFct(kInputGroup, group.group);
    ASSERT_EQ(Messages(), std::vector<Shown>{});
    EXPECT_EQ(hostSim.Memory().liveBlocks, 1u + 3u); // the entry's block and three rings
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(Load<std::uint32_t>(group.channel[c], kChannelRingSize), 3u);
        EXPECT_EQ(Load<std::uint16_t>(group.channel[c], kChannelRingIndex), 1u);
        // The host fills the rings.
        void* ring = Load<void*>(group.channel[c], kChannelBuffer);
        ASSERT_NE(ring, nullptr);
        for (std::size_t k = 0; k < 3; ++k)
            Store<std::uint16_t>(ring, 2 * k, static_cast<std::uint16_t>(0xA000 + 0x100 * c + k));
    }
    MeasFct(kPrepare, device.device);
    Start(group, 1);
    for (int call = 0; call < 5; ++call)
        MeasFct(kGetValues, group.group);
    const auto values = hostSim.SingleValues();
    EXPECT_EQ(values.at(Key{2, 1}), (std::vector<std::uint32_t>{0xA001, 0xA002, 0xA000, 0xA001, 0xA002}));
    EXPECT_EQ(values.at(Key{2, 3}), (std::vector<std::uint32_t>{0xA201, 0xA202, 0xA200, 0xA201, 0xA202}));
    EXPECT_EQ(values.count(Key{2, 2}), 0u); // the counter's ring is not read
    End();
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_EQ(Load<void*>(group.channel[c], kChannelBuffer), nullptr);
    ExpectBalanced();
}

// --- disk recording ---

// The disk mode empties the board's file at the start and hands the file header, with the name in
// bytes 4 to 12, over at the group end.
struct DiskNameCase {
    const char* name;
    const char* fileName;                 // the board's disk file name
    std::vector<unsigned char> nameBytes; // header bytes 4 to 12
};

void PrintTo(const DiskNameCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskMode : public Measurement, public ::testing::WithParamInterface<DiskNameCase> {};

TEST_P(DiskMode, EmptiesTheFileAndHandsTheHeaderOver) {
    const DiskNameCase& c = GetParam();
    AddBox(kMux);
    BuildDevice();
    SetDiskFileName(0, c.fileName);
    const std::string path = std::string("C:\\DIAdem\\Data\\") + c.fileName + ".W16";
    sim::AddFile(path, 4096);
    sim::AddFile("C:\\DIAdem\\Data\\Other.W16", 10);
    hostSim.script.valuesPerBlock[1] = 200;
    BeginMeasurement();
    auto group = Input(3, {{1, 0, "analog_in1"}, {1, 1, "analog_in1"}});
    MeasFct(kInputGroup, group.group);
    ASSERT_EQ(Messages(), std::vector<Shown>{});
    void* block = Load<void*>(device.entry[0], kEntryBlock);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(Load<void*>(block, kBlockDiskBuffer), nullptr);
    EXPECT_EQ(Load<std::uint16_t>(block, kBlockDiskCount), 400u);
    MeasFct(kPrepare, device.device);
    Start(group, 3);
    EXPECT_EQ(sim::FileSize(path), std::optional<std::uint64_t>(0));
    EXPECT_EQ(sim::FileSize("C:\\DIAdem\\Data\\Other.W16"), std::optional<std::uint64_t>(10));
    EXPECT_EQ(sim::FileCreateCount(), 1);
    EXPECT_EQ(hostSim.CountOf(820), 1u);
    MeasFct(kGetValues, group.group); // disk values reach the host by its own way
    EXPECT_EQ(hostSim.CountOf(818) + hostSim.CountOf(865), 0u);

    MeasFct(kInputGroupEnd, group.group);
    inputGroups.clear();
    const auto headers = hostSim.CallsTo(811);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].p[0], group.group);
    std::vector<unsigned char> expected{0xD2, 0x04, 0, 0};
    expected.insert(expected.end(), c.nameBytes.begin(), c.nameBytes.end());
    const std::vector<unsigned char> tail{1, 0, 0, 0, 0xFF, 0x0F, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(headers[0].bytes, expected);
    EXPECT_EQ(Load<void*>(block, kBlockDiskBuffer), nullptr);
    End();
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Measurement, DiskMode,
    ::testing::Values(DiskNameCase{.name = "TheDefaultName",
                                   .fileName = "DACDATA1",
                                   .nameBytes = {'D', 'A', 'C', 'D', 'A', 'T', 'A', '1', 0}},
                      DiskNameCase{.name = "NineLetters",
                                   .fileName = "ABCDEFGHI",
                                   .nameBytes = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}},
                      DiskNameCase{.name = "ThreeLowerCaseLetters",
                                   .fileName = "abc",
                                   .nameBytes = {'a', 'b', 'c', 0, 0, 0, 0, 0, 0}}),
    testrows::RowName<DiskNameCase>);

// A name that could leave the data directory, name a device or carry wildcards is never made a
// path: the file system stays as it was, a trace line tells why, and the measurement runs on.
struct UnsafeNameCase {
    const char* name;
    const char* fileName; // the board's disk file name
};

void PrintTo(const UnsafeNameCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsafeDiskFileName : public Measurement, public ::testing::WithParamInterface<UnsafeNameCase> {};

TEST_P(UnsafeDiskFileName, LeavesTheFileSystemUntouched) {
    const char* name = GetParam().fileName;
    AddBox(kMux);
    BuildDevice();
    sim::AddFile("C:\\DIAdem\\Data\\DACDATA1.W16", 7);
    sim::AddFile("C:\\DIAdem\\CON.W16", 7);
    SetDiskFileName(0, name);
    const auto before = sim::Files();
    sim::ClearTrace();
    BeginMeasurement();
    auto group = Input(3, {{1, 0, "analog_in1"}});
    MeasFct(kInputGroup, group.group);
    MeasFct(kPrepare, device.device);
    Start(group, 3);
    EXPECT_EQ(hostSim.CountOf(820), 1u);
    End();
    EXPECT_EQ(hostSim.CountOf(782), 0u); // never handed to the path service
    EXPECT_EQ(hostSim.CountOf(811), 1u);
    EXPECT_EQ(sim::FileCreateCount(), 0);
    EXPECT_EQ(sim::Files(), before);
    EXPECT_EQ(sim::FileSize("C:\\DIAdem\\Data\\DACDATA1.W16"), std::optional<std::uint64_t>(7));
    EXPECT_FALSE(sim::TraceLines().empty());
    EXPECT_EQ(Messages(), std::vector<Shown>{});
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Measurement, UnsafeDiskFileName,
    ::testing::Values(UnsafeNameCase{.name = "Empty", .fileName = ""},
                      UnsafeNameCase{.name = "ParentDirectory", .fileName = "..\\x"},
                      UnsafeNameCase{.name = "Slash", .fileName = "a/b"},
                      UnsafeNameCase{.name = "DriveRelative", .fileName = "C:x"},
                      UnsafeNameCase{.name = "Star", .fileName = "a*"},
                      UnsafeNameCase{.name = "QuestionMark", .fileName = "?"},
                      UnsafeNameCase{.name = "DeviceName", .fileName = "CON"},
                      UnsafeNameCase{.name = "DeviceNameInLowerCase", .fileName = "lpt1"},
                      UnsafeNameCase{.name = "DeviceNameWithExtension", .fileName = "nul.x"},
                      UnsafeNameCase{.name = "LeadingBlank", .fileName = " a"},
                      UnsafeNameCase{.name = "TrailingDot", .fileName = "a."},
                      UnsafeNameCase{.name = "LeadingDot", .fileName = ".a"},
                      UnsafeNameCase{.name = "Quote", .fileName = "a\"b"},
                      UnsafeNameCase{.name = "LessThan", .fileName = "a<b"},
                      UnsafeNameCase{.name = "Bar", .fileName = "a|b"},
                      UnsafeNameCase{.name = "Tab", .fileName = "a\tb"}),
    testrows::RowName<UnsafeNameCase>);

// --- outputs ---

// Command 8 writes an output only when the host changed it, or when its last write failed; the
// start of a group clears the record so that everything is written again. Command 11 leaves the
// analog outputs at mid range when the board keeps its last DAC value, and alone otherwise.
struct KeepCase {
    const char* name;
    std::uint32_t keep; // the board's KeepLastDACValue
};

void PrintTo(const KeepCase& c, std::ostream* os) {
    *os << c.name;
}

class Outputs : public Measurement, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(Outputs, AreWrittenWhenTheyChangeAndKeptAtTheGroupEnd) {
    const std::uint32_t keep = GetParam().keep;
    auto box = AddBox(kMux);
    BuildDevice();
    BoardSettings[0].KeepLastDACValue = keep;
    OutputSettings[0][1][0].BitWidth = 1;
    BeginMeasurement();
    auto out = Output({{11, 1, 1, 1, "analog_out1"},
                       {12, 2, 1, 8, "digital_out1"},
                       {13, 3, 1, -1, "counter_out1"},
                       {14, 4, 1, 3, "analog_out1"}});
    auto in = Input(0, {{1, 0, "analog_in1"}}, 2);
    MeasFct(kInputGroup, in.group);
    MeasFct(kOutputGroup, out.group);
    ASSERT_EQ(Messages(), std::vector<Shown>{});
    const auto [factor, offset] = Scaling(788, 1, 1);
    MeasFct(kPrepare, device.device);
    Start(in, 0);

    auto& values = hostSim.script.outputValues;
    values[{1, 1}] = {40960, 1}; // 2.5 V by the output scaling
    values[{1, 2}] = {0x1A5, 1}; // a byte-wide port: cut to 8 bits
    values[{1, 3}] = {9, 1};
    values[{1, 4}] = {100, 1};
    auto writes = [&] { return box->RegisterWrites().size(); };
    MeasFct(kPutValues, out.group);
    EXPECT_EQ(box->AnalogOutCode(1), 40960u);
    EXPECT_NEAR(40960 * factor + offset, 2.5, factor);
    EXPECT_EQ(box->AnalogOutCode(3), 100u);
    EXPECT_EQ(box->OutputLines(0) >> 8 & 0xFFu, 0xA5u);
    // The host handed back its tags for each channel.
    const auto asked = hostSim.CallsTo(819);
    ASSERT_EQ(asked.size(), 3u); // not the counter: it has no output to drive
    EXPECT_EQ(asked[0].n[0], 11);
    EXPECT_EQ(asked[0].n[1], 1);
    EXPECT_EQ(asked[2].n[0], 14);

    std::size_t before = writes();
    MeasFct(kPutValues, out.group); // same values: nothing written
    EXPECT_EQ(writes(), before);
    values[{1, 4}] = {200, 0}; // a value the host did not mark as changed
    MeasFct(kPutValues, out.group);
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(box->AnalogOutCode(3), 100u);
    values[{1, 1}] = {70000, 1}; // beyond the range: the top code
    MeasFct(kPutValues, out.group);
    EXPECT_EQ(box->AnalogOutCode(1), 65535u);
    EXPECT_GT(writes(), before);

    // A new start writes everything again.
    Start(in, 0);
    before = writes();
    MeasFct(kPutValues, out.group);
    EXPECT_GT(writes(), before);
    EXPECT_EQ(box->AnalogOutCode(1), 65535u);

    MeasFct(kOutputGroupEnd, out.group);
    outputGroups.clear();
    EXPECT_EQ(box->AnalogOutCode(1), keep == 1 ? 0x8000u : 65535u);
    EXPECT_EQ(box->AnalogOutCode(3), keep == 1 ? 0x8000u : 100u);
    EXPECT_EQ(box->OutputLines(0) >> 8 & 0xFFu, 0xA5u); // digital outputs stay
    End();
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Measurement, Outputs,
                         ::testing::Values(KeepCase{.name = "LastDACValueNotKept", .keep = 0},
                                           KeepCase{.name = "LastDACValueKept", .keep = 1}),
                         testrows::RowName<KeepCase>);

// --- clocks ---

// Command 16 registers a time and a count channel and sets their start values, command 17 changes
// nothing, each command 18 advances them by one step and hands their values to the host.
TEST_F(Measurement, ClockChannelsAdvanceByTheirSteps) {
    simhost::ClockGroupDef def;
    def.host = host;
    def.entries = {{{{"Zeit", "Mode1"}, {"Zeit2", ""}}, 0.125}, {{{"Zaehler", "Mode2"}}, 1.0}};
    auto clock = hostSim.AddClockGroup(def);
    MeasFct(kInit, host);
    MeasFct(kClockInit, clock.group);
    ASSERT_EQ(Messages(), std::vector<Shown>{});
    EXPECT_EQ(hostSim.CountOf(869), 3u);
    EXPECT_EQ(hostSim.CountOf(874), 3u);
    const auto bytes = hostSim.TakeSnapshot();
    MeasFct(kClockNop, clock.group);
    EXPECT_EQ(hostSim.ChangesSince(bytes), std::vector<simhost::ByteChange>{});

    hostSim.ClearCalls();
    for (int tick = 0; tick < 4; ++tick)
        MeasFct(kClockTick, clock.group);
    const auto ticks = hostSim.CallsTo(868);
    ASSERT_EQ(ticks.size(), 12u);
    for (std::size_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(ticks[3 * t].s[0], "Zeit");
        EXPECT_EQ(ticks[3 * t].r[0], 0.125 * static_cast<double>(t + 1));
        EXPECT_EQ(ticks[3 * t + 1].s[0], "Zeit2");
        EXPECT_EQ(ticks[3 * t + 1].r[0], 0.125 * static_cast<double>(t + 1));
        EXPECT_EQ(ticks[3 * t + 2].s[0], "Zaehler");
        EXPECT_EQ(ticks[3 * t + 2].n[0], static_cast<std::int64_t>(t + 1));
    }
    EXPECT_EQ(hostSim.GuardViolations(), std::vector<std::string>{});
}

} // namespace

// Every host message of the measurement commands, provoked once by what the host or the box does
// in a measurement run through MeasFct; each run is then ended as the host ends it and leaves
// everything balanced.
#include "SystemFixture.h"

#include <functional>

namespace {

using namespace systest;

struct Row {
    const char* name;
    // Takes the fixture as an argument because the table is built once, before any test's fixture
    // exists.
    std::function<void(SystemTest&)> provoke;
    Shown message;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// A running measurement with one group of the mode given, set up by commands 0, 1 and 2.
void RunGroup(SystemTest& t, std::uint32_t mode, std::vector<simhost::InputChannelDef> channels,
              std::uint32_t number = 1) {
    t.BeginMeasurement();
    auto group = t.Input(mode, std::move(channels), number);
    MeasFct(kInputGroup, group.group);
}

// Stops short of BeginMeasurement, so that a row can still change the host's script before the
// first commands read it.
void OneBox(SystemTest& t) {
    t.AddBox(kMux);
    t.BuildDevice();
}

simhost::ClockGroupDef Clock(SystemTest& t, std::vector<simhost::ClockEntryDef> entries) {
    simhost::ClockGroupDef def;
    // Group 9 is also the key under which a row scripts the group's name.
    def.groupNumber = 9;
    def.host = t.host;
    def.entries = std::move(entries);
    return def;
}

// Each row spoils one thing and leaves the rest valid, because the test accepts exactly one
// message. Script maps keyed by 1 mean group 1, the default number of RunGroup.
const Row kRows[] = {
    {"BoardNotOpened",
     [](SystemTest& t) {
         t.AddBox(kMux);
         // One box is added but two entries are named; the message carries the second entry's own
         // text, not its board name.
         t.BuildDevice({{"USB-Plano_0", "Box 0"}, {"USB-Plano_1", "Kein Kasten"}});
         // The host knew a second box that is gone when the measurement begins.
         NameLists.BoardHandle.Replace(BuildBoardNameList(std::vector<TPresentBox>{{0, ""}, {1, ""}}));
         t.BeginMeasurement();
     },
     {1, "Kein Kasten", 1}},
    {"AnalogInputBeyondTheBoard",
     [](SystemTest& t) {
         OneBox(t);
         // The key is group 1, second channel: the message names the channel that is refused, not
         // the valid one before it.
         t.hostSim.script.channelNames[{1, 2}] = "Druck";
         RunGroup(t, 4, {{1, 0, "analog_in1"}, {1, 16, "analog_in1"}});
     },
     {4, "Druck", 1}},
    {"AnalogOutputBeyondTheBoard",
     [](SystemTest& t) {
         OneBox(t);
         t.BeginMeasurement();
         // Output 4 is refused, while MeasurementModesTest still drives output 3 on the same kind
         // of box.
         MeasFct(kOutputGroup, t.Output({{0, 0, 1, 4, "analog_out1"}}).group);
     },
     {8, "", 0}},
    {"AcquisitionStoppedWithAnError",
     [](SystemTest& t) {
         OneBox(t);
         t.BeginMeasurement();
         auto group = t.Input(4, {{1, 0, "analog_in1"}});
         MeasFct(kInputGroup, group.group);
         MeasFct(kPrepare, t.device.device);
         t.Start(group, 4);
         SystemTest::Deliver(*t.boxes[0], 0, 10);
         ASSERT_TRUE(SystemTest::WaitForScans(0, 10));
         t.boxes[0]->Remove();
         // The failure reaches the processor on another thread; a command 7 sent before that could
         // still find the acquisition running and report nothing.
         ASSERT_TRUE(Eventually([] {
             const auto& p = *Boards[0].cMeasProcessor;
             return p.State() != PS_RUNNING && p.LastError() != 0;
         }));
         // Sent just once: each further command 7 would report the error again and break the
         // single-message check.
         MeasFct(kGetValues, group.group);
     },
     {10, "", 1}},
    {"HostMemoryTooSmallForRings",
     [](SystemTest& t) {
         OneBox(t);
         t.BeginMeasurement();
         // Lowered only after BeginMeasurement, which checks the free memory for the board's block
         // as well and reports 25 when that is too small.
         t.hostSim.script.freeMemory.fallback = 4000; // two rings of 1000 values need more
         t.hostSim.script.groupNames[1] = "Ringe";
         auto group = t.Input(1, {{1, 0, "analog_in1"}, {1, 1, "analog_in1"}});
         MeasFct(kInputGroup, group.group);
     },
     {14, "Ringe", 1}},
    {"SampleRateRefused",
     [](SystemTest& t) {
         OneBox(t);
         // An interval of 1e-9 s asks for 1 GHz.
         t.hostSim.script.sampleInterval[1] = 1e-9;
         RunGroup(t, 4, {{1, 0, "analog_in1"}});
         MeasFct(kPrepare, t.device.device);
     },
     {16, "", 1}},
    {"SingleGroupWithoutABoard",
     [](SystemTest& t) {
         OneBox(t);
         RunGroup(t, 0, {});
         // The message comes from the group's end, and the test compares messages before its own
         // End, so the row has to end the group itself. End therefore runs twice here.
         t.End(); // command 12 of the group without channels
     },
     {18, "Group 1", 1}},
    {"DiskCapacityRefused",
     [](SystemTest& t) {
         OneBox(t);
         t.hostSim.script.diskCapacityOk.fallback = false;
         RunGroup(t, 3, {{1, 0, "analog_in1"}});
     },
     {20, "Group 1", 1}},
    {"AcquisitionModeRefused",
     [](SystemTest& t) {
         OneBox(t);
         RunGroup(t, 2, {{1, 0, "analog_in1"}});
     },
     {22, "Group 1", 1}},
    {"HostMemoryTooSmallForTheBoardBlock",
     [](SystemTest& t) {
         OneBox(t);
         t.hostSim.script.freeMemory.next = {16};
         t.BeginMeasurement();
     },
     {25, "Box 0", 1}},
    {"RingsTooLong",
     [](SystemTest& t) {
         OneBox(t);
         t.hostSim.script.valuesPerBlock[1] = 32761;
         RunGroup(t, 1, {{1, 0, "analog_in1"}});
     },
     {27, "Group 1", 1}},
    {"TriggerRefused",
     [](SystemTest& t) {
         OneBox(t);
         t.hostSim.script.trigger.d = 1;
         RunGroup(t, 1, {{1, 0, "analog_in1"}});
     },
     {33, "Group 1", 1}},
    {"TriggerFifthValueRefused",
     [](SystemTest& t) {
         OneBox(t);
         t.hostSim.script.trigger.e = 1;
         RunGroup(t, 3, {{1, 0, "analog_in1"}});
     },
     {34, "Group 1", 1}},
    {"RingGroupOnTwoBoards",
     [](SystemTest& t) {
         t.AddBox(kMux);
         t.AddBox(kMux);
         t.BuildDevice();
         // A channel's first number picks the device entry, counted from 1, so this one group
         // spans both boxes.
         RunGroup(t, 1, {{1, 0, "analog_in1"}, {2, 0, "analog_in1"}});
     },
     {35, "Group 1", 1}},
    {"DiskBufferStillHeld",
     [](SystemTest& t) {
         OneBox(t);
         RunGroup(t, 3, {{1, 0, "analog_in1"}}, 1);
         // Group 1 has not been ended and still holds the board's disk buffer, which only its
         // command 12 gives back; the message names group 2, the one refused.
         MeasFct(kInputGroup, t.Input(3, {{1, 1, "analog_in1"}}, 2).group);
     },
     {36, "Group 2", 1}},
    {"ClockGroupMarked",
     [](SystemTest& t) {
         t.hostSim.script.groupNames[9] = "Uhr";
         auto def = Clock(t, {{{{"Zeit", "Mode1"}}, 1.0}});
         def.hostFlag = 1;
         // Clock groups need no box, so command 0 is sent directly instead of through
         // BeginMeasurement.
         MeasFct(kInit, t.host);
         MeasFct(kClockInit, t.hostSim.AddClockGroup(def).group);
     },
     {40, "Uhr", 1}},
    {"ClockKindUnknown",
     [](SystemTest& t) {
         MeasFct(kInit, t.host);
         // The first entry is valid, as Mode1 and Mode2 are the kinds that the clock test runs;
         // the message names the channel of the refused entry, not the group.
         MeasFct(kClockInit,
                 t.hostSim.AddClockGroup(Clock(t, {{{{"Zeit", "Mode1"}}, 1.0}, {{{"Takt", "Mode3"}}, 1.0}}))
                     .group);
     },
     {41, "Takt", 1}},
};

class ErrorCodes : public SystemTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ErrorCodes, ReportedOnceWithItsText) {
    const Row& row = GetParam();
    row.provoke(*this);
    // A fatal assertion inside a row leaves only that row's lambda; without this return the checks
    // below would run on a half-finished measurement.
    if (HasFatalFailure()) return;
    // Compared before End, so that only what the row provoked counts; a repeated or additional
    // message fails the test too.
    EXPECT_EQ(Messages(), std::vector<Shown>{row.message});
    EXPECT_EQ(LastMeasError, static_cast<std::uint32_t>(row.message.code));
    End();
    ExpectBalanced();
    // A new measurement starts without the error.
    MeasFct(kInit, host);
    EXPECT_EQ(LastMeasError, 0u);
}

INSTANTIATE_TEST_SUITE_P(Measurement, ErrorCodes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             // The code leads the test's name, as in 4_AnalogInputBeyondTheBoard;
                             // row names must stay letters and digits to be valid here.
                             return std::to_string(row.param.message.code) + "_" + row.param.name;
                         });

} // namespace

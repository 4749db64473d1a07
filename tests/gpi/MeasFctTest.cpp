/*
 * Runs MeasFct against records built by a simulated host and checks what a command leaves
 * untouched, and what command 0 does. The fixture plants recognisable values in the driver's
 * global tables and builds one record of several kinds. A test first copies the tables with
 * DriverState and snapshots the record bytes, then issues the command and compares both, together
 * with the log of host calls. The tables are global, so they are reset before and after a test.
 */
#include "gpi/MeasFct.h"

#include "GpiTestSupport.h"
#include "gpi/LockedCode.h"
#include "platform/sim/host/SimHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

// The driver's tables, to compare before and after a command.
struct DriverState {
    // Take() fills these members by position, so a member added or moved here needs the same
    // change there, and a term in operator== before a comparison can notice it.
    std::uint32_t lastMeasError;
    std::array<char, kMsgParamSize> msgParam;
    std::array<std::uint32_t, kMsgFileSlots> msgFileHandles;
    std::array<TBoardSettings, kBoardSlots> boardSettings;
    std::unique_ptr<TInputSettingsTable> inputSettings;
    std::unique_ptr<TOutputSettingsTable> outputSettings;
    std::vector<TBoardListItem> boardList;

    // The two settings tables are copied into new heap objects, so a later write by the driver
    // does not alter a state already taken.
    static DriverState Take() {
        return {LastMeasError,
                MsgParam,
                MsgFileHandles,
                BoardSettings,
                std::make_unique<TInputSettingsTable>(InputSettings),
                std::make_unique<TOutputSettingsTable>(OutputSettings),
                NameLists.BoardHandle.Items()};
    }
    // Compares the settings tables through their pointers; comparing the pointers themselves would
    // report a difference between any two states.
    bool operator==(const DriverState& o) const {
        return lastMeasError == o.lastMeasError && msgParam == o.msgParam &&
               msgFileHandles == o.msgFileHandles && boardSettings == o.boardSettings &&
               *inputSettings == *o.inputSettings && *outputSettings == *o.outputSettings &&
               boardList == o.boardList;
    }
};

class MeasFctTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpitest::ResetGpiState();
        WriteSettingsDefaults();
        NameLists.BoardHandle.Replace(BuildBoardNameList(std::vector<TPresentBox>{{0, ""}, {3, ""}}));
        // Not zero, so that a command which wrongly clears the error shows up in the comparison.
        LastMeasError = 7;
        MsgFileHandles[1] = 0x11;
        gpi::SetMsgParam("previous");

        host = sim.AddHost();
        device = sim.AddDevice(host, {{"USB-Plano_0", "Box 0"}, {"USB-Plano_3", "Box 3"}});
        simhost::InputGroupDef in;
        in.device = device.device;
        in.host = host;
        in.acquisitionMode = 4;
        in.channels = {{1, 0, "analog_in1", 0}, {2, 1, "digital_in1", 0}};
        input = sim.AddInputGroup(in);
        simhost::OutputGroupDef out;
        out.device = device.device;
        out.host = host;
        out.channels = {{9, 1, 1, 0, "analog_out1", 0}};
        output = sim.AddOutputGroup(out);
        start = sim.AddStartInfo(input.group, 4);
        simhost::ClockGroupDef clock;
        clock.host = host;
        clock.entries = {{{{"Zeit", "Mode1", 0}}, 0.5}};
        clockGroup = sim.AddClockGroup(clock);
        garbage = sim.AddRaw("garbage", 300, 0xFF);
    }
    void TearDown() override { gpitest::ResetGpiState(); }

    // Includes the raw block, so commands are also tried on a record that is no host, device or
    // group.
    std::vector<void*> Records() const {
        return {host, device.device, input.group, output.group, start, clockGroup.group, garbage};
    }

    simhost::SimHost sim;
    void* host = nullptr;
    simhost::DeviceRecord device;
    simhost::InputGroupRecord input;
    simhost::OutputGroupRecord output;
    void* start = nullptr;
    simhost::ClockGroupRecord clockGroup;
    void* garbage = nullptr;
};

} // namespace

TEST_F(MeasFctTest, CommandsWithoutHandlerChangeNothing) {
    // The extremes and -1 cover numbers outside the table of commands, the others the gaps inside
    // it.
    for (std::int32_t command : {4, 9, 10, 14, 15, 19, -1, 1000, INT_MIN, INT_MAX}) {
        for (void* record : Records()) {
            SCOPED_TRACE(::testing::Message() << "command " << command << " on " << sim.Describe(record));
            // Taken again for each pair, so a change is charged to the command and record that
            // made it. The call log is not cleared, so after a stray call the first failing trace
            // is the one to read.
            const DriverState state = DriverState::Take();
            const auto bytes = sim.TakeSnapshot();
            MeasFct(command, record);
            EXPECT_TRUE(sim.Calls().empty());
            EXPECT_TRUE(sim.ChangesSince(bytes).empty());
            EXPECT_TRUE(DriverState::Take() == state);
        }
    }
    EXPECT_TRUE(sim.GuardViolations().empty());
    EXPECT_EQ(sim.Memory().allocations, 0);
}

TEST_F(MeasFctTest, ClockNopChangesNothing) {
    const DriverState state = DriverState::Take();
    const auto bytes = sim.TakeSnapshot();
    MeasFct(17, clockGroup.group);
    EXPECT_TRUE(sim.Calls().empty());
    EXPECT_TRUE(sim.ChangesSince(bytes).empty());
    EXPECT_TRUE(DriverState::Take() == state);
}

TEST_F(MeasFctTest, ANilRecordDoesNothingForAnyOtherCommand) {
    for (std::int32_t command = -1; command <= 19; ++command) {
        // Command 0 clears the error even without a record; the next test covers it.
        if (command == 0) continue;
        SCOPED_TRACE(command);
        const DriverState state = DriverState::Take();
        MeasFct(command, nullptr);
        EXPECT_TRUE(sim.Calls().empty());
        EXPECT_TRUE(DriverState::Take() == state);
    }
}

TEST_F(MeasFctTest, InitWithoutARecordClearsTheErrorAndLocksNothing) {
    // Changing one field of the copy makes the last comparison prove that nothing but the error
    // changed.
    DriverState expected = DriverState::Take();
    expected.lastMeasError = 0;
    MeasFct(0, nullptr);
    EXPECT_EQ(LastMeasError, 0u);
    EXPECT_TRUE(sim.Calls().empty());
    EXPECT_TRUE(DriverState::Take() == expected);
}

TEST_F(MeasFctTest, InitClearsTheErrorAndLocksBothCodeRanges) {
    const auto bytes = sim.TakeSnapshot();
    MeasFct(0, host);
    EXPECT_EQ(LastMeasError, 0u);
    const auto calls = sim.Calls();
    ASSERT_EQ(calls.size(), 2u);
    const TCodeRange intr = IntrCodeRange();
    const TCodeRange imports = MeasImportsRange();
    EXPECT_EQ(calls[0].ordinal, 880);
    EXPECT_EQ(calls[0].host, host);
    EXPECT_EQ(calls[0].p[0], intr.Start);
    EXPECT_EQ(calls[0].n[0], intr.Length);
    EXPECT_EQ(calls[1].ordinal, 880);
    EXPECT_EQ(calls[1].host, host);
    EXPECT_EQ(calls[1].p[0], imports.Start);
    EXPECT_EQ(calls[1].n[0], imports.Length);
    // Two empty ranges would also satisfy the equalities above.
    EXPECT_GT(intr.Length, 0u);
    EXPECT_GT(imports.Length, 0u);
    EXPECT_TRUE(sim.ChangesSince(bytes).empty());
}

TEST_F(MeasFctTest, InitHandsOnWhateverRecordItGets) {
    // The command's record stands in the place of the host object, unread.
    MeasFct(0, garbage);
    const auto locks = sim.CallsTo(880);
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0].host, garbage);
    // The simulated host reports index -1 here, as the block is not one of its host objects.
    EXPECT_EQ(locks[0].hostIndex, -1);
    EXPECT_EQ(LastMeasError, 0u);
}

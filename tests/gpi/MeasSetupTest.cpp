// The device commands (0, 1, 5, 13) and the group set-up (2, 3) through MeasFct, with records
// built by the simulated host, on simulated boxes.
#include "gpi/MeasFct.h"

#include "MeasTestSupport.h"
#include "gpi/MeasState.h"
#include "hardware/Counters.h"
#include "hardware/HardwareFixture.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/HostServices.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/host/SimHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr std::uint32_t kMux = 2;      // 16 analog inputs, 4 analog outputs, 2 counters, 16 lines
constexpr std::uint32_t kCounters = 9; // counter module: 8 counters, no analog inputs

// The fixed underlying type matches the command parameter used in these tests, and the unscoped
// names pass to MeasFct without a cast.
enum : std::int32_t { kInit = 0, kDevInit = 1, kInGroup = 2, kOutGroup = 3, kPrepare = 5, kDevExit = 13 };

// Searches for a substring in the whole trace since it was last cleared, so a line left by an
// earlier step can satisfy it too.
bool HasTrace(const std::string& text) {
    const auto lines = sim::TraceLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A slot without an adapter counts as 0 open handles, so a test can ask after the device exit
// without checking for null. The board number must be a valid index of Adapters.
std::int32_t OpenCount(std::int32_t board) {
    const auto& adapter = Adapters[static_cast<std::size_t>(board)];
    return adapter ? adapter->OpenHandles() : 0;
}

// Fixture for the device and group commands. SetUp registers the names of boards 0 and 1 but plugs
// in no box; Boxes() does that and runs commands 0 and 1, while Input() and Output() just build
// records, leaving the group command to the test. TearDown fails a test that leaves block memory
// behind, so a test whose group took a block has to hand it over with Keep().
class MeasSetup : public ::testing::Test {
protected:
    void SetUp() override {
        gpitest::BeginMeasurementTest();
        NameLists.BoardHandle.Replace(BuildBoardNameList(std::vector<TPresentBox>{{0, ""}, {1, ""}}));
        host = sim.AddHost();
    }
    void TearDown() override {
        // Comes before the blocks are freed, since a running acquisition could still be using
        // them.
        gpitest::StopEveryAcquisition();
        for (void*& block : blocks)
            FreeBlockMemory(block);
        EXPECT_EQ(BlockMemoryInUse(), 0u);
        EXPECT_TRUE(sim.GuardViolations().empty());
        gpitest::EndMeasurementTest();
    }

    // Boxes of the given modules in slots 0, 1, ...; a device with one entry per box (entry k
    // names slot k - 1); commands 0 and 1 run.
    void Boxes(std::initializer_list<std::uint32_t> idents) {
        std::vector<simhost::BoardEntryDef> entries;
        int slot = 0;
        for (std::uint32_t ident : idents) {
            // With manual pacing the stream delivers frames when a test calls DeliverFrames, so no
            // data arrives at a moment the test did not choose.
            sim::AddBox(sim::PresetBox(ident, 2))->Stream().SetPacing(sim::SimStream::Pacing::Manual);
            entries.push_back({"USB-Plano_" + std::to_string(slot), "Box " + std::to_string(slot)});
            ++slot;
        }
        device = sim.AddDevice(host, entries);
        MeasFct(kInit, host);
        MeasFct(kDevInit, device.device);
        // A failed ASSERT in a helper leaves the helper, not the test, which runs on with the
        // failure recorded.
        ASSERT_EQ(LastMeasError, 0u);
    }

    // The group number shows up in the messages ("Group 7", "Channel 1.2") and is also the key
    // under which a test scripts sampleInterval, valuesPerBlock and blockMultiplier. A test that
    // scripts values for group 2 must therefore pass 2 here.
    simhost::InputGroupRecord Input(std::uint32_t mode, std::vector<simhost::InputChannelDef> channels,
                                    std::uint32_t number = 1) {
        simhost::InputGroupDef def;
        def.groupNumber = number;
        def.device = device.device;
        def.host = host;
        def.acquisitionMode = mode;
        def.channels = std::move(channels);
        return sim.AddInputGroup(def);
    }

    simhost::OutputGroupRecord Output(std::vector<simhost::OutputChannelDef> channels) {
        simhost::OutputGroupDef def;
        def.device = device.device;
        def.host = host;
        def.channels = std::move(channels);
        return sim.AddOutputGroup(def);
    }

    // Block memory the test returns at its end (the group end is not part of these tests).
    void Keep(const simhost::InputGroupRecord& group) {
        // Reads the pointer at the moment of the call, so it belongs after command 2. It looks at
        // the first channel alone, where block mode stores its block; the rings of mode 1 sit in
        // each channel and are returned by their own test. The group needs at least one channel.
        blocks.push_back(TMeasInputChannel(group.channel[0]).Buffer());
    }

    // The messages shown, as (number, text, withText).
    struct Shown {
        std::int64_t code;
        std::string text;
        std::int64_t withText;
        // Compares number, text and flag, so matching a whole vector checks the order and count of
        // the messages as well.
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    // Rebuilds the messages from the logged calls of ordinal 50. The log grows until ClearCalls,
    // which is why loops clear it before each case; otherwise the messages of earlier cases would
    // be compared too.
    std::vector<Shown> Messages() const {
        std::vector<Shown> out;
        for (const auto& c : sim.CallsTo(50))
            out.push_back({c.n[2], c.s[0], c.n[3]});
        return out;
    }

    // This member shares its name with the namespace sim. Before :: the language considers
    // namespaces and types but not data members, so sim::AddBox and sim.AddHost can stand side by
    // side in a test.
    simhost::SimHost sim;
    void* host = nullptr;
    simhost::DeviceRecord device;
    std::vector<void*> blocks;
};

// --- commands 1, 5, 13 ---

TEST_F(MeasSetup, DeviceInitOpensEachEntryAndDeviceExitBalancesEverything) {
    Boxes({kMux, kMux});
    EXPECT_EQ(OpenCount(0), 1);
    EXPECT_EQ(OpenCount(1), 1);
    const auto memory = sim.Memory();
    EXPECT_EQ(memory.liveBlocks, 2u);
    // Two entries with a block of 16 bytes each.
    EXPECT_EQ(memory.liveBytes, 32u);
    // Each block is locked over its 16 bytes.
    const auto locks = sim.CallsTo(880);
    ASSERT_EQ(locks.size(), 4u); // two of command 0, one per entry
    EXPECT_EQ(locks[2].p[0], TMeasBoardEntry(device.entry[0]).Block());
    EXPECT_EQ(locks[2].n[0], 16);
    EXPECT_EQ(Boards[0].Flashdaten.AD.Anzahl, 16); // the card description was read

    MeasFct(kDevExit, device.device);
    EXPECT_EQ(OpenCount(0), 0);
    EXPECT_EQ(OpenCount(1), 0);
    const auto after = sim.Memory();
    EXPECT_EQ(after.liveBlocks, 0u);
    EXPECT_EQ(after.frees, 2);
    // One sum covers four kinds of wrong return: twice, foreign, null, or with a size other than
    // the one allocated.
    EXPECT_EQ(after.doubleFrees + after.foreignFrees + after.nilFrees + after.sizeMismatches, 0);
    // The entry must not keep the old address, or the second command 13 below could return the
    // same block again.
    EXPECT_EQ(TMeasBoardEntry(device.entry[0]).Block(), nullptr);
    // A second command 13 finds nothing left to close or return.
    MeasFct(kDevExit, device.device);
    EXPECT_EQ(sim.Memory().frees, 2);
    EXPECT_EQ(sim.Memory().nilFrees, 0);
}

TEST_F(MeasSetup, DeviceExitClosesOnlyWhatDeviceInitOpenedForTheEntry) {
    sim::AddBox(sim::PresetBox(kMux, 2)); // slot 0 only; entry 2 names a slot without a box
    device = sim.AddDevice(host, {{"USB-Plano_0", "Box 0"}, {"USB-Plano_1", "Kein Kasten"}});
    // The test holds an open of its own, so the count of board 0 runs 1, then 2 after command 1,
    // and back to 1 after command 13. An exit that closed the board completely would end at 0.
    ASSERT_EQ(OpenBoard(0), 1); // another user of board 0
    MeasFct(kDevInit, device.device);
    // Board 1 is registered by name in SetUp but has no box, so opening it fails with error 1, and
    // the message carries the second text of the entry.
    EXPECT_EQ(Messages(), (std::vector<Shown>{{1, "Kein Kasten", 1}}));
    EXPECT_EQ(OpenCount(0), 2);
    EXPECT_EQ(sim.Memory().liveBlocks, 2u); // the failed entry keeps its block

    MeasFct(kDevExit, device.device);
    EXPECT_EQ(OpenCount(0), 1); // the other user's open stands
    EXPECT_EQ(sim.Memory().liveBlocks, 0u);
    // A device end without a device set-up closes nothing.
    const auto other = sim.AddDevice(host, {{"USB-Plano_0", "Box 0"}});
    MeasFct(kDevExit, other.device);
    EXPECT_EQ(OpenCount(0), 1);
    // Returns the open taken at the start of the test.
    CloseBoard(0);
}

TEST_F(MeasSetup, DeviceInitTwiceOpensAgainAndDeviceExitClosesBoth) {
    Boxes({kMux});
    // A repeated command 1 takes both another open and another block: with one entry, two runs
    // give 2 opens and 2 allocations. A single command 13 then has to bring the opens from 2 to 0.
    MeasFct(kDevInit, device.device);
    EXPECT_EQ(OpenCount(0), 2);
    EXPECT_EQ(sim.Memory().allocations, 2);
    MeasFct(kDevExit, device.device);
    EXPECT_EQ(OpenCount(0), 0);
}

TEST_F(MeasSetup, LowHostMemoryIsError25AndARefusedBlockIsSkipped) {
    sim::AddBox(sim::PresetBox(kMux, 2));
    sim::AddBox(sim::PresetBox(kMux, 2));
    device = sim.AddDevice(host, {{"USB-Plano_0", "Erste Box mit langem Namen"}, {"USB-Plano_1", "Box 1"}});
    // Scripts the answer to the next query alone. 16 free bytes are not enough for the 16-byte
    // block: the free memory has to exceed the request, not just equal it.
    sim.script.freeMemory.next = {16};
    MeasFct(kDevInit, device.device);
    EXPECT_EQ(Messages(), (std::vector<Shown>{{25, "Erste Box mit lan", 1}})); // 17 characters
    EXPECT_EQ(OpenCount(0), 0);
    // The error of the first entry does not end the loop; the second entry is still opened.
    EXPECT_EQ(OpenCount(1), 1);
    MeasFct(kDevExit, device.device);

    sim.ClearCalls();
    // Here the memory query passes but the allocation itself is refused for the first entry. That
    // entry is skipped without a message and its board stays closed, while the second one is set
    // up normally.
    sim.script.allocSucceeds.next = {false, true};
    MeasFct(kDevInit, device.device);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(OpenCount(0), 0);
    EXPECT_EQ(OpenCount(1), 1);
    MeasFct(kDevExit, device.device);
    EXPECT_EQ(OpenCount(1), 0);
    EXPECT_EQ(sim.Memory().liveBlocks, 0u);
}

TEST_F(MeasSetup, DeviceCommandsWalkEveryEntryOfALongDevice) {
    sim::AddBox(sim::PresetBox(kMux, 2));
    // All 300 entries name the same slot, so the open count of board 0 equals the number of
    // entries visited. 300 is more than 8 bits can count, so a loop with a byte as its index would
    // not get through.
    device = sim.AddDevice(host, std::vector<simhost::BoardEntryDef>(300, {"USB-Plano_0", "Box 0"}));
    MeasFct(kDevInit, device.device);
    EXPECT_EQ(OpenCount(0), 300);
    EXPECT_EQ(sim.Memory().liveBlocks, 300u);
    MeasFct(kPrepare, device.device);
    MeasFct(kDevExit, device.device);
    EXPECT_EQ(OpenCount(0), 0);
    EXPECT_EQ(sim.Memory().liveBlocks, 0u);
}

TEST_F(MeasSetup, PrepareOnlyConfiguredBoardsAndMakesAMasterOfRunMode1) {
    Boxes({kMux, kMux});
    // Both boards get the same RunMode, so what separates them at command 5 is that just board 0
    // is configured by a group.
    BoardSettings[0].RunMode = 1;
    BoardSettings[1].RunMode = 1;
    auto in = Input(4, {{1, 0, "analog_in1", 0}});
    MeasFct(kInGroup, in.group);
    ASSERT_EQ(BoardConfigured[0], 1);
    EXPECT_EQ(BoardConfigured[1], 0);
    MeasFct(kPrepare, device.device);
    // Command 5 uses the flag up: it is set by the group set-up and cleared once the board is
    // prepared.
    EXPECT_EQ(BoardConfigured[0], 0);
    EXPECT_EQ(Boards[0].dwMasterSlave, 1u);
    EXPECT_TRUE(Boards[0].cMeasProcessor);
    EXPECT_EQ(Boards[1].dwMasterSlave, 0u); // not configured: left alone
    EXPECT_FALSE(Boards[1].cMeasProcessor);
    Keep(in);
    MeasFct(kDevExit, device.device);
}

// --- board entry numbers ---

TEST_F(MeasSetup, ABoardEntryNumberOutsideTheDeviceIsAChannelError) {
    Boxes({kMux, kMux});
    // With two boards the valid entry numbers are 1 and 2, so these values lie directly below,
    // directly above and at the end of the byte range.
    for (const std::uint8_t entry : std::vector<std::uint8_t>{0, 3, 255}) {
        SCOPED_TRACE(static_cast<int>(entry));
        // Clears the error of the previous case. With an error still standing, command 2 would set
        // the channel kinds but report and scale nothing.
        MeasFct(kInit, host);
        sim.ClearCalls();
        auto in = Input(0, {{1, 0, "analog_in1", 0}, {entry, 1, "analog_in1", 0}});
        MeasFct(kInGroup, in.group);
        EXPECT_EQ(Messages(), (std::vector<Shown>{{4, "Channel 1.2", 1}}));
        // The kind comes from the channel's handle text, not from the board, so it is written even
        // though the entry number leads nowhere.
        EXPECT_EQ(TMeasInputChannel(in.channel[1]).ChannelKind(), 1);

        MeasFct(kInit, host);
        sim.ClearCalls();
        auto out = Output({{0, 0, 1, 0, "analog_out1", 0}, {0, 0, entry, 1, "digital_out1", 0}});
        MeasFct(kOutGroup, out.group);
        EXPECT_EQ(Messages(), (std::vector<Shown>{{8, "Channel 1.2", 1}}));
        // The first output channel was already scaled when the second one failed; the failing one
        // gets no scaling.
        EXPECT_EQ(sim.CountOf(788), 1u);
    }
    // The first channel without a board: nothing of the group's mode is set up.
    MeasFct(kInit, host);
    sim.ClearCalls();
    auto block = Input(4, {{0, 0, "analog_in1", 0}});
    MeasFct(kInGroup, block.group);
    EXPECT_EQ(Messages(), (std::vector<Shown>{{4, "Channel 1.1", 1}}));
    EXPECT_EQ(BlockMemoryInUse(), 0u);
    EXPECT_EQ(BoardConfigured[0], 0);
    MeasFct(kDevExit, device.device);
}

// --- command 2: channels ---

TEST_F(MeasSetup, InputChannelsGetKindAndScaling) {
    Boxes({kMux});
    // The settings are indexed by board, then by kind (0 analog, 1 digital, 2 counter), then by
    // channel. The two analog channels get the same span of 5 with a different start: channel 2
    // runs from -2.5 and channel 3 from 0. On channel 2, the raw value 32768 gives 32768 * 5 /
    // 65536 - 2.5 = 0.
    InputSettings[0][0][2].Polarity = 1;
    InputSettings[0][0][2].GainIndex = 2;
    InputSettings[0][0][3].Polarity = 0;
    InputSettings[0][0][3].GainIndex = 1;
    auto in = Input(0, {{1, 2, "analog_in1", 0},
                        {1, 3, "ANALOG_IN1", 0},
                        {1, 0, "digital_in1", 0},
                        {1, 1, "counter_in1", 0},
                        {1, 2, "counter_in1", 0}, // the card has counters 0 and 1 only
                        {1, 4, "something_else", 0}});
    MeasFct(kInGroup, in.group);
    // The counter makes it a virtual single-value group, whose configuration lists the counters:
    // the one the card lacks is refused there.
    EXPECT_EQ(Messages(), (std::vector<Shown>{{4, "Channel 1.5", 1}}));
    Keep(in);
    // Handles are matched without regard to case, and a handle that fits no kind counts as analog
    // (1). The refused counter still gets its kind, 3.
    const std::vector<std::uint8_t> kinds{1, 1, 2, 3, 3, 1};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(TMeasInputChannel(in.channel[i]).ChannelKind(), kinds[i]) << i;
    EXPECT_EQ(TMeasInputGroup(in.group).MaxValuesPerTransfer(), 4096);
    EXPECT_EQ(sim.CountOf(808), 1u);
    const auto scalings = sim.CallsTo(787);
    ASSERT_EQ(scalings.size(), 5u); // not the counter the card lacks
    EXPECT_EQ(scalings[0].n, (std::vector<std::int64_t>{1, 1, 4}));
    EXPECT_EQ(scalings[0].r, (std::vector<double>{5.0 / 65536.0, -2.5}));
    EXPECT_EQ(scalings[1].r, (std::vector<double>{5.0 / 65536.0, 0.0}));
    EXPECT_EQ(scalings[2].r, (std::vector<double>{1.0, 0.0}));
    // The second number is the channel's position in the group. It jumps from 4 to 6 because
    // channel 5 was refused, which also shows that the channels after a refused one are still
    // scaled.
    EXPECT_EQ(scalings[3].n[1], 4);
    EXPECT_EQ(scalings[4].n[1], 6);
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, AnalogInputNumbersOutsideTheBoardOrTheTablesAreError4) {
    Boxes({kMux});
    // The limit depends on ADMode: mode 0 offers inputs 0 to 15 on this card, mode 1 just 0 to 7.
    // Channel 80 and the largest integer also lie outside the settings tables, so they must be
    // refused before they are used as an index.
    struct Case {
        std::uint32_t adMode;
        std::int32_t channel;
        bool passes;
    };
    for (const Case c :
         {Case{0, 15, true}, Case{0, 16, false}, Case{0, -1, false}, Case{0, 80, false},
          Case{0, std::numeric_limits<std::int32_t>::max(), false}, Case{1, 7, true}, Case{1, 8, false}}) {
        SCOPED_TRACE(::testing::Message() << c.adMode << " " << c.channel);
        // Has to be set before command 2, which reads the mode to find the limit.
        BoardSettings[0].ADMode = c.adMode;
        MeasFct(kInit, host);
        sim.ClearCalls();
        auto in = Input(0, {{1, c.channel, "analog_in1", 0}});
        MeasFct(kInGroup, in.group);
        EXPECT_EQ(LastMeasError, c.passes ? 0u : 4u);
        EXPECT_EQ(sim.CountOf(787), c.passes ? 1u : 0u);
    }
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, ALineThatCannotBeMadeAnInputEndsTheCommand) {
    Boxes({kMux});
    // With this width, channel 12 reaches past the card's 16 lines.
    InputSettings[0][1][0].DigitalBitWidth = 1; // 8 lines per channel
    auto in = Input(0, {{1, 12, "digital_in1", 0}, {1, 0, "analog_in1", 0}});
    MeasFct(kInGroup, in.group);
    EXPECT_EQ(Messages(), (std::vector<Shown>{{4, "Channel 1.1", 1}}));
    // Not even the valid analog channel behind it is scaled, because the command stops at the
    // failed line.
    EXPECT_EQ(sim.CountOf(787), 0u);
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, AnEarlierErrorLeavesOnlyKindsAndTheGroupAnnouncement) {
    Boxes({kMux});
    // Any standing error will do; it is planted directly so that no earlier command has touched
    // the records.
    LastMeasError = 14;
    auto in = Input(4, {{1, 0, "counter_in1", 0}});
    const auto before = sim.TakeSnapshot();
    MeasFct(kInGroup, in.group);
    EXPECT_EQ(TMeasInputChannel(in.channel[0]).ChannelKind(), 3);
    EXPECT_EQ(sim.CountOf(808), 1u);
    EXPECT_EQ(sim.CountOf(787), 0u);
    EXPECT_EQ(BlockMemoryInUse(), 0u);
    EXPECT_EQ(BoardConfigured[0], 0);
    // Only the channel kind and MaxValuesPerTransfer changed.
    EXPECT_EQ(sim.ChangesSince(before).size(), 2u);

    // The same record succeeds once command 0 has cleared the error, so the skipped run left
    // nothing in it that blocks a later set-up.
    MeasFct(kInit, host);
    MeasFct(kInGroup, in.group);
    EXPECT_EQ(LastMeasError, 0u);
    EXPECT_EQ(BoardConfigured[0], 1);
    Keep(in);
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, AGroupWithoutChannelsTouchesNoChannelRecord) {
    Boxes({kMux});
    for (std::uint32_t mode : {0u, 1u, 3u, 4u}) {
        SCOPED_TRACE(mode);
        simhost::InputGroupDef def;
        def.device = device.device;
        def.host = host;
        def.acquisitionMode = mode;
        def.channels = {{1, 0, "counter_in1", 0}};
        // The record says zero channels although a channel record exists behind it. Code that read
        // the first channel without looking at the count would find a counter there and write its
        // kind, which the check on changed blocks below would catch.
        def.channelCount = 0;
        auto in = sim.AddInputGroup(def);
        const auto before = sim.TakeSnapshot();
        MeasFct(kInGroup, in.group);
        for (const auto& change : sim.ChangesSince(before))
            EXPECT_EQ(change.block.find("channel"), std::string::npos)
                << change.block << " +" << change.offset;
        EXPECT_EQ(BlockMemoryInUse(), 0u);
        EXPECT_EQ(BoardConfigured[0], 0);
    }
    EXPECT_TRUE(sim::MessageBoxes().empty());
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, ModesOtherThan0134AreError22) {
    Boxes({kMux});
    // 2 is a gap between valid modes, 5 and 6 lie just above them, and the last value is -1 when
    // read as signed.
    for (std::uint32_t mode : {2u, 5u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mode);
        MeasFct(kInit, host);
        sim.ClearCalls();
        auto in = Input(mode, {{1, 0, "analog_in1", 0}}, 7);
        MeasFct(kInGroup, in.group);
        EXPECT_EQ(Messages(), (std::vector<Shown>{{22, "Group 7", 1}}));
    }
    MeasFct(kDevExit, device.device);
}

// --- command 2: single values and the rate warning ---

TEST_F(MeasSetup, TheRateWarningIsShownOncePerBoardForTheGroupsFirstBoard) {
    Boxes({kMux, kMux});
    sim.script.sampleInterval[1] = 0.002; // 3 channels: 1500 values per second
    // The same 3 channels now ask for 3 / 0.001 = 3000 values per second, and this group gets the
    // warning that 1500 did not trigger.
    sim.script.sampleInterval[2] = 0.001;
    auto slow = Input(0, {{1, 0, "analog_in1", 0}, {1, 1, "analog_in1", 0}, {2, 2, "analog_in1", 0}}, 1);
    MeasFct(kInGroup, slow.group);
    EXPECT_TRUE(sim::MessageBoxes().empty());

    auto fast = Input(0, {{1, 0, "analog_in1", 0}, {1, 1, "analog_in1", 0}, {2, 2, "analog_in1", 0}}, 2);
    MeasFct(kInGroup, fast.group);
    const auto boxes = sim::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Warnung");
    EXPECT_EQ(boxes[0].text, u"Die Abtastrate wird möglicherweise zu hoch eingestellt. \r"
                             u"Dies kann dazu führen, dass die Messwerte nicht korrekt erfasst werden. \r"
                             u"Abhilfe schafft Umstellung auf Hardwaretakt.");
    EXPECT_EQ(boxes[0].type, 0u);
    EXPECT_EQ(RateWarned[0], 1);
    EXPECT_EQ(RateWarned[1], 0); // the board of the last channel is not the group's
    // The board's flag is already set, so repeating the command shows no second box.
    MeasFct(kInGroup, fast.group);
    EXPECT_EQ(sim::MessageBoxes().size(), 1u);
    EXPECT_EQ(BoardConfigured[0], 0); // no counter: nothing configured
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, ASingleValueGroupWithACounterSetsUpVirtualSingleMode) {
    Boxes({kMux});
    // A rate of 0 marks the case in which the converter refuses the request: error 16 is expected
    // then and the sample rate is not compared.
    struct Case {
        double dt;
        int analog;
        double rate;
    };
    // (dt 0.002 with 8 channels asks 10 x 5000 per channel, which this converter refuses: error 16.)
    for (const Case c :
         {Case{0.01, 3, 5000}, Case{0.002, 8, 0}, Case{0.002, 7, 5000}, Case{0.0005, 1, 4000}}) {
        SCOPED_TRACE(::testing::Message() << c.dt << " " << c.analog);
        // The channel lists would otherwise keep the entries of the previous case. The open count
        // runs from 1 to 2, then to 0 as command 13 closes both opens, then back to 1, so each
        // case starts from the same state.
        MeasFct(kDevInit, device.device); // fresh lists
        MeasFct(kDevExit, device.device);
        MeasFct(kDevInit, device.device);
        (void)ClearVirtualSingleMode(0);
        MeasFct(kInit, host);
        sim.script.sampleInterval[1] = c.dt;
        std::vector<simhost::InputChannelDef> channels;
        for (int k = 0; k < c.analog; ++k)
            channels.push_back({1, k, "analog_in1", 0});
        // The counter goes in last, so the group is recognised by any of its channels and not by
        // its first one.
        channels.push_back({1, 0, "counter_in1", 0});
        auto in = Input(0, channels);
        MeasFct(kInGroup, in.group);
        EXPECT_EQ(LastMeasError, c.rate == 0 ? 16u : 0u);
        EXPECT_EQ(GetVirtualSingleMode(0), 1);
        EXPECT_EQ(Boards[0].nADChannelListSize, c.analog);
        EXPECT_EQ(Boards[0].nCTChannelListSize, 1);
        if (c.rate != 0) {
            EXPECT_EQ(Boards[0].nADSampleRate, static_cast<std::int32_t>(c.rate));
        }
        // Holds for the refused rate too: the board is marked as configured although error 16 was
        // reported.
        EXPECT_EQ(BoardConfigured[0], 1);
        // Normally command 5 clears the flag. It is not run here, so the test does it to let the
        // next case prove the flag is set anew.
        BoardConfigured[0] = 0;
        Keep(in);
    }
    MeasFct(kDevExit, device.device);
}

// --- command 2: block mode ---

TEST_F(MeasSetup, BlockModeListsTheChannelsTakesTheBlockAndSetsTheRate) {
    Boxes({kMux});
    InputSettings[0][1][0].DigitalBitWidth = 1;
    InputSettings[0][2][1].CounterMode = 1;
    // The interval turns into a rate of 1 / 0.001 = 1000 per second, checked below both on the
    // board and in what is reported to the host.
    sim.script.sampleInterval[1] = 0.001;
    auto in = Input(4, {{1, 3, "analog_in1", 0},
                        {1, 5, "analog_in1", 0},
                        {1, 0, "digital_in1", 0},
                        {1, 1, "counter_in1", 0}});
    MeasFct(kInGroup, in.group);
    ASSERT_EQ(LastMeasError, 0u);
    const TMeasInputChannel first(in.channel[0]);
    EXPECT_NE(first.Buffer(), nullptr);
    EXPECT_EQ(first.RingSize(), 1000u);
    // Four channels of 1000 values are 4000, plus 65536 more, at 8 bytes each: 69536 * 8 = 556288
    // bytes.
    EXPECT_EQ(BlockMemoryInUse(), (4000u + 65536u) * 8u);
    EXPECT_EQ(Boards[0].nADChannelListSize, 2);
    // The list keeps the order of the group's channels, so the position in the list tells which
    // channel a value belongs to.
    EXPECT_EQ(Boards[0].nADChannelListPlain[0], 3);
    EXPECT_EQ(Boards[0].nADChannelListPlain[1], 5);
    // One digital channel of 8 lines puts 8 entries in the scan list.
    EXPECT_EQ(DIO_GetTTLScanListLength(0), 8);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 1);
    EXPECT_EQ(InputSettings[0][2][1].FrequencyResolution, 1u); // not a counter module
    EXPECT_EQ(Boards[0].nADSampleRate, 1000);
    EXPECT_EQ(BoardConfigured[0], 1);
    const auto format = sim.CallsTo(817);
    ASSERT_EQ(format.size(), 1u);
    EXPECT_EQ(format[0].n, (std::vector<std::int64_t>{1, 8}));
    const auto interval = sim.CallsTo(791);
    ASSERT_EQ(interval.size(), 1u);
    EXPECT_EQ(interval[0].r[0], 0.001);

    // Command 5 prepares the board once; a second command 5 finds nothing to prepare.
    MeasFct(kPrepare, device.device);
    EXPECT_EQ(BoardConfigured[0], 0);
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    EXPECT_EQ(StartAcquisition(0), 0);
    auto box = sim::Boxes()[0];
    ASSERT_EQ(box->Stream().DeliverFrames(50), 50u);
    // Polls for the values instead of reading the state once, as the frames need not have reached
    // the buffer when DeliverFrames returns.
    EXPECT_TRUE(Eventually([] { return GetBufferState(0, 0) >= 50; }));
    EXPECT_EQ(StopAcquisition(0), 1);
    Keep(in);
    MeasFct(kDevExit, device.device);
    EXPECT_EQ(OpenCount(0), 0);
    EXPECT_EQ(sim.Memory().liveBlocks, 0u);
}

TEST_F(MeasSetup, ABlockThatDoesNotFitOrIsRefusedIsError14) {
    Boxes({kMux});
    // Three ways to fail. 0xFFFFFFFF x 2 does not fit in 32 bits and would wrap to a smaller
    // number. 100,000,000 x 6 = 600,000,000 values do fit, but at 8 bytes each they need
    // 4,800,000,000 bytes, which is again more than 32 bits hold. 1000 x 1 is a valid size, and
    // there the page allocation is made to fail.
    struct Case {
        std::uint32_t valuesPerBlock;
        std::uint32_t multiplier;
        int pageFailures;
    };
    for (const Case c : {Case{0xFFFFFFFFu, 2, 0}, Case{100'000'000, 6, 0}, Case{1000, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.valuesPerBlock << " x " << c.multiplier);
        MeasFct(kInit, host);
        sim.ClearCalls();
        sim.script.valuesPerBlock[5] = c.valuesPerBlock;
        sim.script.blockMultiplier[5] = c.multiplier;
        sim::FailPageAllocs(c.pageFailures);
        auto in = Input(4, {{1, 0, "analog_in1", 0}}, 5);
        MeasFct(kInGroup, in.group);
        EXPECT_EQ(Messages(), (std::vector<Shown>{{14, "Group 5", 1}}));
        EXPECT_EQ(TMeasInputChannel(in.channel[0]).Buffer(), nullptr);
        EXPECT_EQ(BlockMemoryInUse(), 0u);
        EXPECT_EQ(BoardConfigured[0], 0);
        // The channels are not listed unless the block was obtained, so a failed group leaves no
        // entries behind on the board.
        EXPECT_EQ(Boards[0].nADChannelListSize, 0);
    }
    // The scripted failures are global to the simulation, so they are switched off before other
    // code allocates pages.
    sim::FailPageAllocs(0);
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, ASampleIntervalThatGivesNoRateIsError16) {
    Boxes({kMux});
    // Each value defeats a different check. 0 has no reciprocal, a negative interval gives a
    // negative rate, NaN fails every ordered comparison, and infinity gives a rate of 0. 1e-320 is
    // greater than 0, yet its reciprocal is too large for a double and becomes infinite. 1e-9
    // gives the finite rate 1e9, which the board itself turns down.
    for (double dt : {0.0, -0.001, std::nan(""), std::numeric_limits<double>::infinity(), 1e-320, 1e-9}) {
        SCOPED_TRACE(dt);
        MeasFct(kInit, host);
        sim.ClearCalls();
        sim.script.sampleInterval[1] = dt;
        auto in = Input(4, {{1, 0, "analog_in1", 0}});
        MeasFct(kInGroup, in.group);
        EXPECT_EQ(Messages(), (std::vector<Shown>{{16, "", 1}}));
        // The block is taken before the rate is worked out, so it exists despite the error and has
        // to be returned.
        Keep(in);
        if (dt != 1e-9) { // a finite rate the board refuses still configures it, as it always did
            EXPECT_EQ(BoardConfigured[0], 0);
            EXPECT_EQ(sim.CountOf(791), 0u);
        }
        // Clears what the 1e-9 case may have set, since command 5 does not run here.
        BoardConfigured[0] = 0;
    }
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, AChannelTheBoardRefusesToListIsError4) {
    Boxes({kMux});
    struct Case {
        const char* what;
        std::vector<simhost::InputChannelDef> channels;
        // Position of the refused channel in the group, counted from 1 as in the message text.
        std::uint16_t failing;
    };
    std::vector<simhost::InputChannelDef> seventeen;
    // The remainder keeps the channel numbers within 0 to 15, so the 17th entry is channel 0
    // again. Its number is valid, and what refuses it is the full list.
    for (int k = 0; k < 17; ++k)
        seventeen.push_back({1, k % 16, "analog_in1", 0});
    const std::vector<Case> cases{
        {"the AD list is full", seventeen, 17},
        {"a line listed twice", {{1, 0, "digital_in1", 0}, {1, 0, "digital_in1", 0}}, 2},
        {"a counter the card lacks", {{1, 0, "analog_in1", 0}, {1, 5, "counter_in1", 0}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Closing and opening the device again empties the channel lists; entries left by one case
        // would make the next fail at an earlier channel.
        MeasFct(kDevExit, device.device);
        MeasFct(kDevInit, device.device);
        MeasFct(kInit, host);
        sim.ClearCalls();
        auto in = Input(4, c.channels);
        MeasFct(kInGroup, in.group);
        EXPECT_EQ(Messages(), (std::vector<Shown>{{4, "Channel 1." + std::to_string(c.failing), 1}}));
        EXPECT_EQ(BoardConfigured[0], 0);
        Keep(in);
    }
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, ACounterOutsideTheTablesIsNeitherListedNorReported) {
    Boxes({kCounters});
    // Numbers 80 and -1 lie outside the settings tables and are passed over silently. A counter
    // inside the tables that the card lacks, like number 5 in the test above, is error 4 instead.
    auto in = Input(4, {{1, 0, "counter_in1", 0}, {1, 80, "counter_in1", 0}, {1, -1, "counter_in1", 0}});
    MeasFct(kInGroup, in.group);
    EXPECT_EQ(LastMeasError, 0u);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 1);
    EXPECT_EQ(BoardConfigured[0], 1);
    Keep(in);
    MeasFct(kDevExit, device.device);
}

// --- command 2: ring and disk groups ---

TEST_F(MeasSetup, RingBuffersPerChannelWithinTheLimits) {
    Boxes({kMux});
    sim.script.valuesPerBlock[1] = 4095;
    // The ring size is 4095 * 8 = 32760 values, the largest that passes; 32761 is error 27 in the
    // cases below. Using the full multiplier would exceed the limit.
    sim.script.blockMultiplier[1] = 0x10008; // the low 16 bits count: 8
    auto in = Input(1, {{1, 0, "analog_in1", 0}, {1, 1, "analog_in1", 0}});
    MeasFct(kInGroup, in.group);
    ASSERT_EQ(LastMeasError, 0u);
    for (void* record : in.channel) {
        const TMeasInputChannel channel(record);
        EXPECT_NE(channel.Buffer(), nullptr);
        EXPECT_EQ(channel.RingSize(), 32760u);
        EXPECT_EQ(channel.RingIndex(), 1);
    }
    const auto allocs = sim.CallsTo(781);
    ASSERT_EQ(allocs.size(), 3u); // the device's block and two rings
    // Count and element size: 32760 values of 2 bytes for one channel.
    EXPECT_EQ(allocs[1].n, (std::vector<std::int64_t>{32760, 2}));
    EXPECT_EQ(sim.CountOf(798), 1u);
    EXPECT_EQ(BoardConfigured[0], 0);
    // The end of the group is not run here, so the test returns the rings itself, with the same
    // count and size they were allocated with.
    for (void* record : in.channel)
        GfsMeasFreeMemory(host, TMeasInputChannel(record).BufferField(), 32760, 2);

    struct Case {
        const char* what;
        std::uint32_t valuesPerBlock;
        // For the exact case, two rings of 1000 values at 2 bytes need 4000 bytes. As with the
        // device block, free memory equal to the need is refused.
        std::int32_t freeMemory;
        simhost::TriggerSettings trigger;
        std::uint8_t secondEntry;
        std::int64_t code;
    };
    for (const Case& c : {Case{"32761 values", 32761, 1 << 26, {}, 1, 27},
                          Case{"free memory of exactly the rings", 1000, 4000, {}, 1, 14},
                          Case{"trigger a", 10, 1 << 26, {1, 0, 0, 0, 0}, 1, 33},
                          Case{"trigger d", 10, 1 << 26, {0, 0, 0, 1, 0}, 1, 33},
                          Case{"trigger e", 10, 1 << 26, {0, 0, 0, 0, 1}, 1, 34}}) {
        SCOPED_TRACE(c.what);
        MeasFct(kInit, host);
        sim.ClearCalls();
        sim.script.valuesPerBlock[2] = c.valuesPerBlock;
        // The fallback answers every query for which no single answer is queued, so the value
        // holds for the whole case.
        sim.script.freeMemory.fallback = c.freeMemory;
        sim.script.trigger = c.trigger;
        auto bad = Input(1, {{1, 0, "analog_in1", 0}, {c.secondEntry, 1, "analog_in1", 0}}, 2);
        MeasFct(kInGroup, bad.group);
        EXPECT_EQ(Messages(), (std::vector<Shown>{{c.code, "Group 2", 1}}));
        // The limits, the free memory and the trigger are checked before the first allocation, so
        // a refused group has nothing to give back.
        EXPECT_EQ(sim.CountOf(781), 0u);
    }
    sim.script.freeMemory.fallback = 1 << 26;
    sim.script.trigger = {};
    MeasFct(kDevExit, device.device);
    EXPECT_EQ(sim.Memory().liveBlocks, 0u);
}

TEST_F(MeasSetup, ARingGroupOnTwoBoardEntriesIsError35) {
    Boxes({kMux, kMux});
    // Both entry numbers are valid here; the fault reported is that the group spreads over more
    // than one of them.
    auto in = Input(1, {{1, 0, "analog_in1", 0}, {2, 1, "analog_in1", 0}}, 3);
    MeasFct(kInGroup, in.group);
    EXPECT_EQ(Messages(), (std::vector<Shown>{{35, "Group 3", 1}}));
    EXPECT_EQ(sim.CountOf(781), 2u); // the device's blocks only
    MeasFct(kDevExit, device.device);
}

TEST_F(MeasSetup, DiskBufferInTheBoardBlock) {
    Boxes({kMux});
    sim.script.valuesPerBlock[1] = 20000;
    auto in = Input(3, {{1, 0, "analog_in1", 0}, {1, 1, "analog_in1", 0}, {1, 2, "analog_in1", 0}});
    MeasFct(kInGroup, in.group);
    ASSERT_EQ(LastMeasError, 0u);
    const auto capacity = sim.CallsTo(806);
    ASSERT_EQ(capacity.size(), 1u);
    // The capacity asked of the host is for the whole group, 3 channels * 20000 values = 60000.
    // The buffer in memory is smaller, capped at 32760 values, as the next checks show.
    EXPECT_EQ(capacity[0].n[0], 60000);
    const TMeasBoardBlock block(TMeasBoardEntry(device.entry[0]).Block());
    EXPECT_EQ(block.DiskCount(), 32760);
    EXPECT_NE(block.DiskBuffer(), nullptr);

    // A second disk group while the buffer is held.
    sim.ClearCalls();
    auto second = Input(3, {{1, 3, "analog_in1", 0}}, 2);
    MeasFct(kInGroup, second.group);
    EXPECT_EQ(Messages(), (std::vector<Shown>{{36, "Group 2", 1}}));
    GfsMeasFreeMemory(host, block.DiskBufferField(), 32760, 2);
    // The pointer in the board block marks the buffer as held. It must be null again, or the next
    // case would stop at error 36 before it asked for the capacity.
    block.SetDiskBuffer(nullptr);

    // The host refuses the capacity.
    MeasFct(kInit, host);
    sim.ClearCalls();
    sim.script.diskCapacityOk.next = {false};
    MeasFct(kInGroup, second.group);
    EXPECT_EQ(Messages(), (std::vector<Shown>{{20, "Group 2", 1}}));
    // The capacity is settled before the buffer is allocated, so a refusal leaves none behind.
    EXPECT_EQ(block.DiskBuffer(), nullptr);
    MeasFct(kDevExit, device.device);
    EXPECT_EQ(sim.Memory().liveBlocks, 0u);
}

// --- command 3 ---

TEST_F(MeasSetup, OutputChannelsGetKindScalingOrError8) {
    Boxes({kMux});
    auto out = Output({{0, 0, 1, 3, "analog_out1", 0},
                       {0, 0, 1, 8, "digital_out1", 0},
                       {0, 0, 1, -1, "counter_out1", 0},
                       {0, 0, 1, 0, "other", 0}});
    MeasFct(kOutGroup, out.group);
    EXPECT_TRUE(Messages().empty());
    const auto scalings = sim.CallsTo(788);
    // The unknown handle is scaled as well, and the counter output is accepted with channel number
    // -1.
    ASSERT_EQ(scalings.size(), 4u);
    // The divisor is 65535, not 65536 as for inputs, so the highest code reaches the end of the
    // range exactly: 65535 * 20 / 65535 - 10 = 10.
    EXPECT_EQ(scalings[0].r, (std::vector<double>{20.0 / 65535.0, -10.0}));
    EXPECT_EQ(scalings[1].r, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(TMeasOutputChannel(out.channel[1]).ChannelKind(), 2);
    EXPECT_EQ(TMeasOutputChannel(out.channel[2]).ChannelKind(), 3);

    struct Case {
        const char* handle;
        std::int32_t channel;
        // The refusals take two forms: a wrong analog or counter number gives error 8 without
        // text, while a digital line that does not exist names the channel.
        Shown message;
    };
    for (const Case& c :
         {Case{"analog_out1", 4, {8, "", 0}}, Case{"analog_out1", -1, {8, "", 0}},
          Case{"counter_out1", 0, {8, "", 0}}, Case{"digital_out1", 16, {8, "Channel 1.1", 1}}}) {
        SCOPED_TRACE(::testing::Message() << c.handle << " " << c.channel);
        MeasFct(kInit, host);
        sim.ClearCalls();
        auto bad = Output({{0, 0, 1, c.channel, c.handle, 0}, {0, 0, 1, 0, "analog_out1", 0}});
        MeasFct(kOutGroup, bad.group);
        EXPECT_EQ(Messages(), std::vector<Shown>{c.message});
        // The valid second channel is not scaled either, so these errors end the command at the
        // first channel.
        EXPECT_EQ(sim.CountOf(788), 0u);
    }
    MeasFct(kDevExit, device.device);
}

// --- the disk data file ---

TEST(DiskFileName, OnlyPlainShortNamesAreSafe) {
    // Near misses that must pass: the numbers 0 and 10 are not among the refused device names, and
    // CONSOLE and nul1 merely begin like one. DACDATA16 has nine characters, the longest name in
    // this list.
    for (const char* name : {"DACDATA1", "DACDATA16", "a", "x.y", "COM0", "LPT10", "CONSOLE", "nul1", "A B"})
        EXPECT_TRUE(gpi::IsSafeDiskFileName(name)) << name;
    // Covers names that are empty or too long, leading and trailing dots and spaces, path
    // separators, wildcards and control characters. Device names such as CON are reserved by
    // Windows in any case and also with an extension, so "Nul.txt" is refused like "CON".
    for (const char* name :
         {"",    "DACDATA100", "..",      ".hidden", "trail.", " lead", "trail ", "a\\b",
          "a/b", "C:x",        "*",       "a?",      "\"q\"",  "<a>",   "a|b",    "tab\there",
          "CON", "con",        "Nul.txt", "COM1",    "lpt9",   "AUX ",  "prn.a"})
        EXPECT_FALSE(gpi::IsSafeDiskFileName(name)) << name;
    // The explicit length keeps the null character inside the view. Built from the plain literal
    // it would end after "a", which is a valid name.
    EXPECT_FALSE(gpi::IsSafeDiskFileName(std::string_view("a\0b", 3)));
}

// Calls CreateDiskDataFile directly, without a box or a device command. What matters is the file
// name table, the directory the host supplies and the simulated file system, which SetUp and
// TearDown both reset.
class DiskFile : public ::testing::Test {
protected:
    void SetUp() override {
        gpitest::ResetGpiState();
        WriteSettingsDefaults();
        sim::ResetDesktop();
        sim::ClearTrace();
        sim::AddDirectory("C:\\DIAdem\\Data");
        host = sim.AddHost();
    }
    void TearDown() override {
        sim::ResetDesktop();
        gpitest::ResetGpiState();
    }
    simhost::SimHost sim;
    void* host = nullptr;
};

TEST_F(DiskFile, TheFileIsCreatedOrEmptiedInTheDataDirectory) {
    // Slot 2 holds the name ending in 3, as the default names count from 1. The file starts with
    // 4096 bytes, so a size of 0 afterwards proves it was emptied and not just opened.
    sim::AddFile("C:\\DIAdem\\Data\\DACDATA3.W16", 4096);
    EXPECT_TRUE(gpi::CreateDiskDataFile(TMeasHost(host), 2));
    EXPECT_EQ(sim::FileSize("C:\\DIAdem\\Data\\DACDATA3.W16"), 0u);
    EXPECT_EQ(std::string(gpi::MsgParamText()), "C:\\DIAdem\\Data\\DACDATA3.W16");
    // The directory is handed to the host from a copy, never from the buffer the path goes into.
    const auto build = sim.CallsTo(782);
    ASSERT_EQ(build.size(), 1u);
    EXPECT_NE(build[0].p[0], build[0].p[3]);
    EXPECT_EQ(build[0].p[3], MsgParam.data());
    EXPECT_EQ(build[0].s, (std::vector<std::string>{"C:\\DIAdem\\Data\\", "DACDATA3", "W16"}));

    SetDiskFileName(9, "DACDATA10"); // nine characters, no terminator in the table
    EXPECT_TRUE(gpi::CreateDiskDataFile(TMeasHost(host), 9));
    // Looked up in lower case, since the simulated file system ignores case.
    EXPECT_TRUE(sim::FileExists("c:\\diadem\\data\\dacdata10.w16"));
}

TEST_F(DiskFile, RefusedNamesAndPathsTouchNothing) {
    // The first four cases have a bad name in a good directory. The last two have a good name, but
    // the directory is empty or lacks its closing backslash.
    struct Case {
        const char* name;
        const char* directory;
    };
    for (const Case& c : {Case{"..\\..\\x", "C:\\DIAdem\\Data\\"}, Case{"CON", "C:\\DIAdem\\Data\\"},
                          Case{"a:b", "C:\\DIAdem\\Data\\"}, Case{"", "C:\\DIAdem\\Data\\"},
                          Case{"DACDATA1", ""}, Case{"DACDATA1", "C:\\DIAdem\\Data"}}) {
        SCOPED_TRACE(::testing::Message() << c.name << " in " << c.directory);
        SetDiskFileName(0, c.name);
        // Text 7 of the host is the data directory, so setting it here replaces the directory the
        // function is given.
        sim.script.hostTexts[7] = c.directory;
        sim::ClearTrace();
        EXPECT_FALSE(gpi::CreateDiskDataFile(TMeasHost(host), 0));
        EXPECT_TRUE(sim::Files().empty());
        EXPECT_EQ(sim::FileCreateCount(), 0);
        // Exactly one line per refusal, which is why the trace is cleared at the start of each
        // case.
        EXPECT_EQ(sim::TraceLines().size(), 1u);
    }
    // An unsafe name never reaches the host's path service.
    SetDiskFileName(0, "CON");
    sim.ClearCalls();
    EXPECT_FALSE(gpi::CreateDiskDataFile(TMeasHost(host), 0));
    EXPECT_EQ(sim.CountOf(782), 0u);
}

TEST_F(DiskFile, AFailedCreateIsTracedAndChangesNothing) {
    sim::AddFile("C:\\DIAdem\\Data\\DACDATA1.W16", 100);
    sim::SetFileCreateFails(true);
    EXPECT_FALSE(gpi::CreateDiskDataFile(TMeasHost(host), 0));
    // The old content survives a failed create: the file keeps its 100 bytes.
    EXPECT_EQ(sim::FileSize("C:\\DIAdem\\Data\\DACDATA1.W16"), 100u);
    EXPECT_TRUE(HasTrace("cannot be created"));
    sim::SetFileCreateFails(false);
    // Second way to fail: the path is well formed, but no such directory exists in the simulation.
    sim.script.hostTexts[7] = "C:\\Missing\\";
    EXPECT_FALSE(gpi::CreateDiskDataFile(TMeasHost(host), 0));
    // The one file is the one added at the start, so neither failed attempt left a new file
    // behind.
    EXPECT_EQ(sim::Files().size(), 1u);
}

} // namespace

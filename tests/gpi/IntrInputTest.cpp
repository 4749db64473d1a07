/*
 * Runs IntrInputValueGet on simulated input groups and reads the recorded host calls to see which
 * callback slot was used, with which arguments and in which order. A group whose first channel has
 * no board entry goes to slot 2. Any other is offered to slot 1, and unless that answers true its
 * channels follow one by one through slot 0. Snapshots taken before a call show which record bytes
 * it changed. The last two tests compare function addresses with the code ranges reported for
 * locking, so they depend on how the functions are laid out in the image.
 */
#include "gpi/IntrInput.h"

#include "GpiTestSupport.h"
#include "gpi/LockedCode.h"
#include "platform/HostServices.h"
#include "platform/sim/host/SimHost.h"

#include <gtest/gtest.h>

using simhost::kCallbackSlot0;
using simhost::kCallbackSlot1;
using simhost::kCallbackSlot2;

namespace {

// Each test gets its own SimHost with one host record, so recorded calls and scripted answers
// never carry over from one test to the next.
class IntrInputTest : public ::testing::Test {
protected:
    void SetUp() override { host = sim.AddHost(); }

    // Builds a group with one channel per entry in kinds. firstEntry goes to the first channel
    // alone, because that is the entry which decides between slot 1 and slot 2; passing 0 makes a
    // group without a board entry.
    simhost::InputGroupRecord Group(std::vector<std::uint8_t> kinds, std::uint32_t groupNumber = 1,
                                    std::uint8_t firstEntry = 1) {
        simhost::InputGroupDef def;
        def.groupNumber = groupNumber;
        def.host = host;
        for (std::uint8_t kind : kinds)
            def.channels.push_back({1, 0, "analog_in1", kind});
        // An empty kinds list leaves no element 0 to write to.
        if (!def.channels.empty()) def.channels[0].boardEntryNumber = firstEntry;
        return sim.AddInputGroup(def);
    }

    // Reduces the recorded calls to their ordinals in call order, so one comparison checks both
    // which slots were called and in what sequence.
    std::vector<int> Ordinals() const {
        std::vector<int> out;
        for (const auto& c : sim.Calls())
            out.push_back(c.ordinal);
        return out;
    }

    simhost::SimHost sim;
    void* host = nullptr;
};

} // namespace

TEST_F(IntrInputTest, AGroupWithoutBoardEntryGoesToSlot2Only) {
    const auto g = Group({1, 2}, 1, 0);
    // Taken after the group is built, so that only bytes written by the call itself count as
    // changes.
    const auto before = sim.TakeSnapshot();
    IntrInputValueGet(g.group);
    const auto calls = sim.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ordinal, kCallbackSlot2);
    EXPECT_EQ(calls[0].n[0], sim.CallbackIdOf(host));
    EXPECT_EQ(calls[0].p[0], g.group);
    EXPECT_EQ(calls[0].hostIndex, 0);
    EXPECT_TRUE(sim.ChangesSince(before).empty());
}

TEST_F(IntrInputTest, Slot1AnsweringTrueEndsTheGroup) {
    const auto g = Group({1, 2, 3});
    // One queued answer is enough: the second call below finds no board entry and does not reach
    // slot 1.
    sim.script.slot1Answer.next = {true};
    const auto before = sim.TakeSnapshot();
    IntrInputValueGet(g.group);
    EXPECT_EQ(Ordinals(), (std::vector<int>{kCallbackSlot1}));
    // The one change is a single byte at offset 0 of the channel array, the first channel's board
    // entry going from 1 to 0. That cleared entry is what sends the next call to slot 2.
    EXPECT_EQ(sim.ChangesSince(before),
              (std::vector<simhost::ByteChange>{{"channels of input group 1", 0, 1}}));
    EXPECT_EQ(gpitest::GetLE(static_cast<unsigned char*>(g.channel[0]), 0, 1), 0u);

    sim.ClearCalls();
    IntrInputValueGet(g.group);
    EXPECT_EQ(Ordinals(), (std::vector<int>{kCallbackSlot2}));
}

TEST_F(IntrInputTest, ChannelsAreHandedOverByKind) {
    // Kind 4 is included to show that it gets no slot 0 call: four channels give one slot 1 call
    // and three slot 0 calls.
    const auto g = Group({1, 2, 3, 4});
    // The host leaves a value in IntrValue after each channel.
    sim.script.slot0SetsIntrValue = 0xABCD;
    const auto before = sim.TakeSnapshot();
    IntrInputValueGet(g.group);

    const auto calls = sim.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].ordinal, kCallbackSlot1);
    EXPECT_EQ(calls[0].p[0], g.group);
    // Starts at 1 because call 0 is the slot 1 call.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(calls[static_cast<std::size_t>(i)].ordinal, kCallbackSlot0);
        EXPECT_EQ(calls[static_cast<std::size_t>(i)].n,
                  (std::vector<std::int64_t>{sim.CallbackIdOf(host), 1, 0, i}));
    }
    // intrValue is what the host saw on entry to each call. Slot 0 leaves 0xABCD behind every
    // time, so the digital channel sees 0xABCD with its low byte cleared, 0xAB00, and the counter
    // sees the full 0xABCD.
    EXPECT_EQ(calls[1].intrValue, 0x0000); // analog: all 16 bits cleared
    EXPECT_EQ(calls[2].intrValue, 0xAB00); // digital: the low byte cleared
    EXPECT_EQ(calls[3].intrValue, 0xABCD); // counter: untouched
    // Only IntrValue of the host object changed.
    for (const auto& change : sim.ChangesSince(before)) {
        EXPECT_EQ(change.block, "host 0");
        // IntrValue takes up bytes 42 and 43, so a change has to start at 42 or later and end no
        // later than 44.
        EXPECT_GE(change.offset, 42);
        EXPECT_LE(change.offset + static_cast<std::ptrdiff_t>(change.length), 44);
    }
    EXPECT_TRUE(sim.GuardViolations().empty());
}

TEST_F(IntrInputTest, TheGroupNumberGoesAsItsLowAndSecondByte) {
    // 0x00030102 has the low byte 2 and the second byte 1. The third byte, 3, must not show up in
    // either argument.
    const auto g = Group({3}, 0x00030102);
    IntrInputValueGet(g.group);
    const auto slot0 = sim.CallsTo(kCallbackSlot0);
    ASSERT_EQ(slot0.size(), 1u);
    EXPECT_EQ(slot0[0].n[1], 2);
    EXPECT_EQ(slot0[0].n[2], 1);
}

TEST_F(IntrInputTest, NoChannelsMeansNothingAfterSlot1) {
    simhost::InputGroupDef def;
    def.host = host;
    def.channels = {{1, 0, "analog_in1", 1}};
    // The array still holds a channel with a board entry, so slot 1 is asked; the count of 0 is
    // what keeps slot 0 from being called.
    def.channelCount = 0;
    const auto g = sim.AddInputGroup(def);
    IntrInputValueGet(g.group);
    EXPECT_EQ(Ordinals(), (std::vector<int>{kCallbackSlot1}));
}

TEST_F(IntrInputTest, NilRecordsCallNothing) {
    IntrInputValueGet(nullptr);
    // The host pointer stays at its default here, so the group record exists but leads to no host.
    simhost::InputGroupDef noHost;
    noHost.channels = {{1, 0, "analog_in1", 1}};
    IntrInputValueGet(sim.AddInputGroup(noHost).group);
    EXPECT_TRUE(sim.Calls().empty());

    // A group without a channel array counts as one without a board entry.
    simhost::InputGroupDef noChannels;
    noChannels.host = host;
    noChannels.channels = {{1, 0, "analog_in1", 1}};
    noChannels.nilChannels = true;
    IntrInputValueGet(sim.AddInputGroup(noChannels).group);
    EXPECT_EQ(Ordinals(), (std::vector<int>{kCallbackSlot2}));
}

TEST_F(IntrInputTest, AHostWithoutCallbackTableIsNotCalled) {
    // The table pointer is cleared inside the host record itself, so the host is present but has
    // nothing to call through.
    gpi::StorePointer(host, TMeasHost::kCallbackTable, nullptr);
    const auto g = Group({1, 2});
    IntrInputValueGet(g.group);
    EXPECT_TRUE(sim.Calls().empty());
    // The invokers are also called directly, since they have to cope with a missing table or host
    // themselves; the two that return an answer then give false.
    EXPECT_FALSE(IntrCallback1(host, g.group));
    EXPECT_FALSE(IntrCallback2(nullptr, g.group));
    IntrCallback0(nullptr, 1, 1);
    EXPECT_TRUE(sim.Calls().empty());
}

TEST(LockedCodeTest, TheInterruptTimeRangeHoldsIntrInputValueGetAndNotTheInvokers) {
    const TCodeRange range = IntrCodeRange();
    const auto start = reinterpret_cast<std::uintptr_t>(range.Start);
    // Half-open check: an address equal to start + Length is already outside.
    const auto inside = [&](auto fn) {
        const auto a = reinterpret_cast<std::uintptr_t>(fn);
        return a >= start && a < start + range.Length;
    };
    EXPECT_EQ(range.Start, reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(&IntrCodeBegin)));
    EXPECT_GT(range.Length, 0u);
    EXPECT_TRUE(inside(&IntrInputValueGet));
    EXPECT_FALSE(inside(&IntrCallback0));
    EXPECT_FALSE(inside(&IntrCallback1));
    EXPECT_FALSE(inside(&IntrCallback2));
    // The invokers are expected in front of the range, so moving these functions about in their
    // source can break this test without any change in behaviour.
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(&IntrCallback0), start);
}

TEST(LockedCodeTest, TheImportRangeHoldsEveryMeasurementServiceEntry) {
    const TCodeRange range = MeasImportsRange();
    const auto start = reinterpret_cast<std::uintptr_t>(range.Start);
    EXPECT_EQ(range.Start,
              reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(&MeasImportsBegin)));
    // A newly added service entry has to be listed here and the count below raised, otherwise its
    // place in the range goes unchecked.
    const std::vector<std::uintptr_t> entries = {
        reinterpret_cast<std::uintptr_t>(&GfsMeasFreeMemory),
        reinterpret_cast<std::uintptr_t>(&GfsMeasAllocMemory),
        reinterpret_cast<std::uintptr_t>(&GfsMeasBuildFilePath),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetHostText),
        reinterpret_cast<std::uintptr_t>(&GfsMeasSetInputScaling),
        reinterpret_cast<std::uintptr_t>(&GfsMeasSetOutputScaling),
        reinterpret_cast<std::uintptr_t>(&GfsMeasSetSampleInterval),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetChannelName),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetGroupName),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetSampleInterval),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetValuesPerBlock),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetBlockMultiplier),
        reinterpret_cast<std::uintptr_t>(&GfsMeasIsExternalClock),
        reinterpret_cast<std::uintptr_t>(&GfsMeasIsExternalStart),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetFreeMemory),
        reinterpret_cast<std::uintptr_t>(&GfsMeasCheckDiskCapacity),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetTriggerSettings),
        reinterpret_cast<std::uintptr_t>(&GfsMeasInitInputGroup),
        reinterpret_cast<std::uintptr_t>(&GfsMeasSetDiskFileHeader),
        reinterpret_cast<std::uintptr_t>(&GfsMeasSetDataFormat),
        reinterpret_cast<std::uintptr_t>(&GfsMeasPutSingleValue),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetOutputValue),
        reinterpret_cast<std::uintptr_t>(&GfsMeasDiskModeStarted),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetBlockBuffer),
        reinterpret_cast<std::uintptr_t>(&GfsMeasCommitBlock),
        reinterpret_cast<std::uintptr_t>(&GfsMeasRegisterClockChannel),
        reinterpret_cast<std::uintptr_t>(&GfsMeasGetClockChannelName),
        reinterpret_cast<std::uintptr_t>(&GfsMeasSetClockValue),
        reinterpret_cast<std::uintptr_t>(&GfsMeasSetClockStartValue),
        reinterpret_cast<std::uintptr_t>(&GfsMeasLockMemory),
    };
    ASSERT_EQ(entries.size(), 30u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Strictly greater, because the start address belongs to MeasImportsBegin and not to a
        // service entry.
        EXPECT_GT(entries[i], start) << i;
        EXPECT_LT(entries[i], start + range.Length) << i;
    }
    // The two ranges do not overlap.
    const TCodeRange intr = IntrCodeRange();
    const auto intrStart = reinterpret_cast<std::uintptr_t>(intr.Start);
    // Either range may come first, and they may touch, since each end is exclusive.
    EXPECT_TRUE(intrStart + intr.Length <= start || start + range.Length <= intrStart);
}

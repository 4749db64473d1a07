// Measurement control at board level under faults: the box removed mid-stream, control requests
// failing, the device lock not granted, rings not made, a register write refused at the start and
// a host that never drains; and many measurements in a row. Each ends with nothing left behind.
#include "MeasurementControlFixture.h"

#include <functional>
#include <ostream>

namespace {

using namespace meastest;

// --- the fault matrix ---

// Every control request a measurement makes, failing with `error`.
void FailEveryRequest(sim::SimBox& box, std::uint32_t error) {
    for (std::uint32_t code :
         {kdrv::kIoVendorCommand, kdrv::kIoBulkRead, kdrv::kIoBulkWrite, kdrv::kIoResetPipe,
          kdrv::kIoAbortPipe, kdrv::kIoDataFifoInit, kdrv::kIoDataFifoRelease, kdrv::kIoDataLevel,
          kdrv::kIoDataFifoOption, kdrv::kIoDataFifoStart, kdrv::kIoDataFifoStop, kdrv::kIoDataBlockSize,
          kdrv::kIoDataFifoReset, kdrv::kIoBurstLength, kdrv::kIoDeviceLock, 0u})
        box.FailControlCode(code, error, 1 << 20);
}

using BoxFault = std::function<void(sim::SimBox&)>;

// One fault through a measurement of two multiplexed channels at 1000 S/s: prepare, start, 200
// frames, the fault mid-stream, what arrives after it, the stop.
struct FaultRow {
    const char* name;
    BoxFault beforePrepare = [](sim::SimBox&) {}; // faults in force from the preparation on
    BoxFault midStream = [](sim::SimBox&) {};     // faults injected after 200 frames arrived
    BoardResult prepare = 0;                      // expected results
    BoardResult start = 0;
    bool streams = false;         // frames still arrive after the fault
    bool hostNeverDrains = false; // nobody reads the ring: 15000 frames more than 200 arrive
    bool threadFails = false;     // the thread stops with ERR_STREAM
    bool boardGone = false;       // the stop finds the board gone
};

void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.name;
}

const FaultRow kFaultRows[] = {
    {.name = "RemovalMidStream", .midStream = [](sim::SimBox& box) { box.Remove(); }, .threadFails = true},
    {.name = "ControlRequestsFailingWith87",
     .beforePrepare = [](sim::SimBox& box) { FailEveryRequest(box, 87); },
     .prepare = ERR_DEVICE,
     .start = ERR_DEVICE},
    {.name = "ControlRequestsFailingWith31",
     .beforePrepare = [](sim::SimBox& box) { FailEveryRequest(box, 31); },
     .prepare = ERR_DEVICE,
     .start = ERR_NOT_OPEN,
     .boardGone = true},
    {.name = "DeviceLockNotGranted",
     .beforePrepare = [](sim::SimBox& box) { box.SetLockGranted(false); },
     .streams = true},
    {.name = "RingCreationRefused",
     .beforePrepare = [](sim::SimBox&) { sim::FailPageAllocs(1); },
     .prepare = ERR_DEVICE,
     .threadFails = true},
    // The start write of register 16 comes right after the control word.
    {.name = "RegisterWriteRefusedAtStart",
     .beforePrepare =
         [](sim::SimBox& box) {
             box.SetRequestHook([&box](std::uint32_t code) {
                 if (code != kdrv::kIoVendorCommand) return;
                 const auto commands = box.Commands();
                 if (!commands.empty() && commands.back().size() > 1 && commands.back()[0] == 0x25 &&
                     commands.back()[1] == 0 && box.DataFifo().started)
                     box.FailControlCode(kdrv::kIoVendorCommand, 87, 6);
             });
         },
     .start = ERR_DEVICE},
    {.name = "HostNeverDraining", .streams = true, .hostNeverDrains = true},
};

class FaultMatrix : public MeasurementControl, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FaultMatrix, EndsWithNothingLeftBehind) {
    const FaultRow& row = GetParam();
    const Lists lists{{0, 1}, {}, {}, 1000};
    const StreamLayout layout = Layout({0, 1});
    auto box = Open(kMux);
    const std::size_t pages = sim::PageMemoryInUse();
    Configure(lists);
    row.beforePrepare(*box);
    EXPECT_EQ(PrepareMeasurement(0), row.prepare);
    EXPECT_EQ(StartAcquisition(0), row.start);
    box->SetRequestHook({});
    if (row.start == 0 && row.prepare == 0) {
        Deliver(*box, 200);
        ExpectFrames(layout, 0, 200, {});
        row.midStream(*box);
        if (row.hostNeverDrains) {
            // 10 s of the ring hold 10000 frames; the rest waits in the kernel buffer.
            ASSERT_EQ(box->Stream().DeliverFrames(15000), 15000u);
            ASSERT_TRUE(Eventually([&] { return Processor().TickCount() == 10200; }));
            EXPECT_TRUE(Eventually([] { return HasTrace("level="); }));
            EXPECT_EQ(Processor().State(), PS_RUNNING);
            EXPECT_EQ(Processor().TickCount(), 10200);
            ExpectFrames(layout, 200, 10000, {});
            ASSERT_TRUE(Eventually([&] { return Processor().TickCount() == 15200; }));
            ExpectFrames(layout, 10200, 5000, {});
        } else if (row.streams) {
            Deliver(*box, 300);
            ExpectFrames(layout, 200, 300, {});
        } else {
            box->Stream().DeliverFrames(100);
        }
    } else if (row.start == 0) {
        box->Stream().DeliverFrames(100);
    }
    if (row.threadFails) {
        ASSERT_TRUE(Eventually([] { return Processor().State() == PS_STOPPED; }));
        EXPECT_EQ(Processor().LastError(), ERR_STREAM);
    } else if (Boards[0].cMeasProcessor && row.start != 0) {
        EXPECT_NE(Processor().State(), PS_RUNNING);
        EXPECT_FALSE(box->Stream().Running());
    }
    EXPECT_EQ(StopAcquisition(0), row.boardGone ? ERR_NOT_OPEN : 1);
    ExpectAllFreed(*box, pages);
}

INSTANTIATE_TEST_SUITE_P(MeasurementControl, FaultMatrix, ::testing::ValuesIn(kFaultRows), RowName<FaultRow>);

// Many measurements in a row: each one complete, nothing left behind.
TEST_F(MeasurementControl, TwoHundredCyclesInARow) {
    auto box = Open(kMux);
    const std::size_t pages = sim::PageMemoryInUse();
    const Lists lists{{2, 6}, {1}, {3}, 1000};
    Configure(lists);
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(PrepareMeasurement(0), 0);
        ASSERT_EQ(StartAcquisition(0), 0);
        Deliver(*box, 20);
        ExpectFrames(Layout({2, 6}, 1, {0}), 0, 20, lists.ttl);
        ASSERT_EQ(StopAcquisition(0), 1);
        ASSERT_FALSE(Boards[0].cMeasProcessor);
    }
    ExpectAllFreed(*box, pages + 0);
}

} // namespace

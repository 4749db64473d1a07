// The device-change manager on the simulated notification: arrivals re-open the closed slots,
// removals close the adapter whose box has gone, and both leave the other boards alone, also
// while other threads use them.
#include "DeviceFixture.h"

#include "device/ADAPTER_MANAGER.h"
#include "device/Registers.h"
#include "platform/sim/SimDeviceNotify.h"

#include <atomic>
#include <thread>

namespace {

class AdapterManagerTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        sim::DeliverDeviceChanges(); // nothing left over from another test
    }

    static TUSBAdapter& MakeSlot(int board) {
        auto& slot = Adapters[static_cast<std::size_t>(board)];
        slot = std::make_unique<TUSBAdapter>();
        return *slot;
    }

    // Whether each of the 16 slots holds an open adapter.
    static std::array<bool, kBoardSlots> OpenSlots() {
        std::array<bool, kBoardSlots> open{};
        for (std::size_t i = 0; i < Adapters.size(); ++i)
            open[i] = Adapters[i] && Adapters[i]->IsOpen();
        return open;
    }
};

TEST_F(AdapterManagerTest, RegistersOnMakingAndEndsTheNotificationBeforeTheWindowGoes) {
    const int windows = sim::DeviceChangeWindows();
    const int notifications = sim::DeviceNotifications();
    const int destroyedEarly = sim::WindowsDestroyedWithNotification();
    {
        TAdapterManager manager;
        EXPECT_NE(manager.WindowHandle(), nullptr);
        EXPECT_TRUE(manager.NotificationRegistered());
        EXPECT_EQ(sim::DeviceChangeWindows(), windows + 1);
        EXPECT_EQ(sim::DeviceNotifications(), notifications + 1);
        // Registered for the boxes' class only.
        sim::PostDeviceChange(plat::kDbtDeviceArrival, plat::TGUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
        EXPECT_EQ(sim::PendingDeviceChanges(), 0u);
        // A second registration replaces the first.
        EXPECT_TRUE(manager.RegisterNotification());
        EXPECT_EQ(sim::DeviceNotifications(), notifications + 1);
    }
    EXPECT_EQ(sim::DeviceChangeWindows(), windows);
    EXPECT_EQ(sim::DeviceNotifications(), notifications);
    EXPECT_EQ(sim::WindowsDestroyedWithNotification(), destroyedEarly);
}

TEST_F(AdapterManagerTest, AFailedRegistrationLeavesAWindowThatHearsNothingUntilRegisteredAgain) {
    auto box = sim::AddBox(Box());
    TUSBAdapter& slot = MakeSlot(0);
    sim::FailDeviceNotifications(1);
    TAdapterManager manager;
    EXPECT_NE(manager.WindowHandle(), nullptr);
    EXPECT_FALSE(manager.NotificationRegistered());
    box->Remove();
    box->Attach();
    EXPECT_EQ(sim::DeliverDeviceChanges(), 0u);
    EXPECT_FALSE(slot.IsOpen());

    ASSERT_TRUE(manager.RegisterNotification());
    box->Remove();
    box->Attach();
    EXPECT_EQ(sim::DeliverDeviceChanges(), 2u);
    EXPECT_TRUE(slot.IsOpen());
}

TEST_F(AdapterManagerTest, AnArrivalOpensEveryClosedSlotOnItsBoxAndCountsOneOpen) {
    // Slot i takes the i-th box of the boxes' kind; the kind-2 box in between is not counted.
    auto first = sim::AddBox(Box(3, 0));
    sim::AddBox(Box(2, 1));
    auto second = sim::AddBox(Box(3, 2));
    TUSBAdapter& slot0 = MakeSlot(0);
    TUSBAdapter& slot1 = MakeSlot(1);
    TUSBAdapter& slot2 = MakeSlot(2); // no third box
    ASSERT_EQ(slot1.Open(1, kAdapterKindUsb2), 0);
    ASSERT_EQ(slot1.Open(1, kAdapterKindUsb2), 0); // open twice by the board level
    const std::uint64_t slot1Generation = slot1.OpenGeneration();

    TAdapterManager manager;
    sim::PostDeviceChange(plat::kDbtDeviceArrival);
    EXPECT_EQ(sim::DeliverDeviceChanges(), 1u);

    EXPECT_TRUE(slot0.IsOpen());
    EXPECT_EQ(slot0.OpenHandles(), 1);
    EXPECT_EQ(slot0.DevicePath(), first->Path());
    // An open slot is neither counted up nor opened anew.
    EXPECT_EQ(slot1.OpenHandles(), 2);
    EXPECT_EQ(slot1.OpenGeneration(), slot1Generation);
    EXPECT_EQ(slot1.DevicePath(), second->Path());
    EXPECT_FALSE(slot2.IsOpen());
    // Empty slots stay empty.
    for (std::size_t i = 3; i < Adapters.size(); ++i)
        EXPECT_EQ(Adapters[i], nullptr);

    // The board level's own open and close leave the box open.
    ASSERT_EQ(slot0.Open(0, kAdapterKindUsb2), 0);
    slot0.Close();
    EXPECT_TRUE(slot0.IsOpen());
}

TEST_F(AdapterManagerTest, ARemovalClosesOnlyTheAdapterOfTheBoxThatLeft) {
    std::vector<std::shared_ptr<sim::SimBox>> boxes;
    for (int i = 0; i < 3; ++i) {
        boxes.push_back(sim::AddBox(Box(3, i)));
        OpenSlot(i, boxes.back());
    }
    ASSERT_EQ(Adapters[0]->Open(0, kAdapterKindUsb2), 0); // open count 2
    MakeSlot(3);                                          // an adapter never opened
    TAdapterManager manager;

    boxes[1]->Remove();
    EXPECT_EQ(sim::DeliverDeviceChanges(), 1u);

    const std::array<bool, kBoardSlots> expected{true, false, true};
    EXPECT_EQ(OpenSlots(), expected);
    EXPECT_EQ(Adapters[0]->OpenHandles(), 2);
    EXPECT_EQ(Adapters[2]->OpenHandles(), 1);
    EXPECT_EQ(boxes[1]->OpenHandles(), 0);
    // The probes opened and closed their own files only.
    EXPECT_EQ(boxes[0]->OpenHandles(), 1);
    EXPECT_EQ(boxes[2]->OpenHandles(), 1);
}

// Events other than an arrival and a removal change nothing, with a closed slot whose box is
// there and an open slot whose box has gone.
TEST_F(AdapterManagerTest, OtherEventsDoNothing) {
    auto stays = sim::AddBox(Box(3, 0));
    sim::AddBox(Box(3, 1));
    auto gone = sim::AddBox(Box(3, 2));
    OpenSlot(0, stays);
    MakeSlot(1);
    OpenSlot(2, gone);
    gone->Remove(); // before the manager listens
    TAdapterManager manager;
    const std::uint64_t generation0 = Adapters[0]->OpenGeneration();
    const std::uint64_t generation2 = Adapters[2]->OpenGeneration();
    const std::array<bool, kBoardSlots> expected{true, false, true};

    for (const std::uintptr_t event :
         {plat::kDbtDevNodesChanged, std::uintptr_t{0}, std::uintptr_t{0x8001}, std::uintptr_t{0x8002},
          std::uintptr_t{0x8003}, std::uintptr_t{0x8005}, std::uintptr_t{0x8006}, std::uintptr_t{0x18000},
          std::uintptr_t{0x18004}, ~std::uintptr_t{0}}) {
        SCOPED_TRACE(event);
        sim::PostDeviceChange(event);
        EXPECT_EQ(sim::DeliverDeviceChanges(), 1u);
        EXPECT_EQ(OpenSlots(), expected);
        EXPECT_EQ(Adapters[0]->OpenGeneration(), generation0);
        EXPECT_EQ(Adapters[2]->OpenGeneration(), generation2);
    }
}

TEST_F(AdapterManagerTest, ABoxRemovedAndAttachedAgainWhileAnotherBoardIsBusy) {
    auto busy = sim::AddBox(Box(3, 0));
    auto leaving = sim::AddBox(Box(3, 1));
    OpenSlot(0, busy);
    TUSBAdapter& leavingSlot = OpenSlot(1, leaving);
    AdapterManager = std::make_unique<TAdapterManager>();
    const std::uint64_t busyGeneration = Adapters[0]->OpenGeneration();

    // Register reads on the busy board, and requests on the leaving one, all through the test.
    std::atomic<bool> stop{false};
    std::atomic<int> busyReads{0}, busyFailures{0}, leavingStale{0};
    std::thread reader([&] {
        while (!stop.load()) {
            std::uint32_t value = 0;
            if (ReadRegisterEx(0, 24, value) == 0)
                busyReads.fetch_add(1);
            else
                busyFailures.fetch_add(1);
        }
    });
    std::thread requester([&] {
        while (!stop.load()) {
            std::array<std::uint8_t, 6> words{};
            std::uint32_t returned = 0;
            plat::SetLastErrorCode(0);
            // A request is refused while the adapter is closed, or fails on the removed box; it is
            // never made on a handle that has been closed.
            if (!leavingSlot.DeviceIoControl(kdrv::kIoDriverVersion, nullptr, 0, words.data(), 6,
                                             &returned) &&
                plat::GetLastErrorCode() == plat::kErrInvalidHandle)
                leavingStale.fetch_add(1);
        }
    });

    for (int round = 0; round < 20; ++round) {
        const int reads = busyReads.load();
        while (busyReads.load() < reads + 5)
            std::this_thread::yield();
        leaving->Remove();
        EXPECT_EQ(sim::DeliverDeviceChanges(), 1u);
        EXPECT_FALSE(leavingSlot.IsOpen());
        EXPECT_EQ(leaving->OpenHandles(), 0);
        leaving->Attach();
        EXPECT_EQ(sim::DeliverDeviceChanges(), 1u);
        EXPECT_TRUE(leavingSlot.IsOpen());
        EXPECT_EQ(leavingSlot.DevicePath(), leaving->Path());
    }
    stop.store(true);
    reader.join();
    requester.join();
    AdapterManager.reset();

    EXPECT_EQ(busyFailures.load(), 0);
    EXPECT_EQ(leavingStale.load(), 0);
    EXPECT_EQ(Adapters[0]->OpenGeneration(), busyGeneration);
    EXPECT_EQ(Adapters[0]->OpenHandles(), 1);
    EXPECT_EQ(busy->OpenHandles(), 1);
}

} // namespace

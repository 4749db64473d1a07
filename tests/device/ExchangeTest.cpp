// Exchanges with the box on one adapter used by several threads: a command and its reply are
// never split by another thread's request, the open is shown only once the adapter information
// is read, and the acquisition thread's lease never waits for an exchange.
#include "DeviceFixture.h"

#include "device/Registers.h"

#include <atomic>
#include <thread>

namespace {

using ExchangeTest = DeviceTest;

// A box that is slow to take each request: the other thread's requests come in between.
void SlowRequests(sim::SimBox& box) {
    box.SetRequestHook([](std::uint32_t) { std::this_thread::yield(); });
}

// Runs `work` on two threads at once, `rounds` times each; counts the rounds it calls wrong.
template <class Work> int CrossedRounds(int rounds, Work work) {
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    auto run = [&](int thread) {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < rounds; ++i)
            if (!work(thread)) wrong.fetch_add(1);
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    return wrong.load();
}

TEST_F(ExchangeTest, RegisterReadsOfTwoThreadsOnAPipeDriverKeepTheirReplies) {
    auto config = Box();
    config.driverBuild = 0x11; // command and reply are two requests
    auto box = sim::AddBox(config);
    OpenSlot(0, box);
    box->SetReg(30, 0x00001111u);
    box->SetReg(40, 0x00002222u);
    SlowRequests(*box);
    const int wrong = CrossedRounds(3000, [](int thread) {
        const std::uint32_t reg = thread == 0 ? 30 : 40;
        std::uint32_t value = 0;
        return ReadRegisterEx(0, reg, value) == 0 && value == (thread == 0 ? 0x1111u : 0x2222u);
    });
    box->SetRequestHook(nullptr);
    EXPECT_EQ(wrong, 0);
}

TEST_F(ExchangeTest, PipeExchangesOfTwoThreadsKeepTheirReplies) {
    auto config = Box();
    config.fx2Registers[0x34] = 0x5A;
    auto box = sim::AddBox(config);
    TUSBAdapter& adapter = OpenSlot(0, box);
    SlowRequests(*box);
    const int wrong = CrossedRounds(1000, [&](int thread) {
        if (thread == 0) {
            std::uint32_t value = 0;
            return adapter.ReadFX2Register(0x1234, value) == 0 && value == 0x5Au;
        }
        std::uint8_t b0 = 0, b1 = 0, b2 = 0;
        return MeasureCommandDelay(0, b0, b1, b2) == 0 && b0 == 0x03 && b1 == 0x08 && b2 == 0x20;
    });
    box->SetRequestHook(nullptr);
    EXPECT_EQ(wrong, 0);
}

TEST_F(ExchangeTest, TheOpenIsShownOnlyOnceTheAdapterInformationIsRead) {
    auto box = sim::AddBox(Box());
    Adapters[0] = std::make_unique<TUSBAdapter>();
    TUSBAdapter& adapter = *Adapters[0];
    int seenOpen = 0;
    int requests = 0;
    box->SetRequestHook([&](std::uint32_t) {
        ++requests;
        if (adapter.IsOpen() || IsBoardOpen(0)) ++seenOpen;
    });
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    box->SetRequestHook(nullptr);
    EXPECT_EQ(requests, 5); // driver, interface, speed, firmware, extension
    EXPECT_EQ(seenOpen, 0);
    EXPECT_TRUE(adapter.IsOpen());
    EXPECT_EQ(adapter.ProtocolVersion(), 2);
}

TEST_F(ExchangeTest, RegisterAccessDuringAnOpenOfAnotherThreadIsNeverMisframed) {
    auto box = sim::AddBox(Box());
    box->SetReg(24, 0x1234);
    Adapters[0] = std::make_unique<TUSBAdapter>();
    TUSBAdapter& adapter = *Adapters[0];
    SlowRequests(*box);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            std::uint32_t value = 0;
            (void)ReadRegisterEx(0, 24, value);
        }
    });
    for (int cycle = 0; cycle < 300; ++cycle) {
        ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
        adapter.Close();
    }
    stop.store(true);
    reader.join();
    box->SetRequestHook(nullptr);
    // TearDown fails the test on any request framed for the wrong protocol.
}

TEST_F(ExchangeTest, ALockQueryOnAnAdapterClosedAfterItsHandleCheckIsNoLock) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    std::atomic<bool> leased{false};
    std::atomic<bool> release{false};
    // A lease holds the handle; a close waits for it, and the query, made after its handle
    // check, waits behind the close.
    std::thread holder([&] {
        const THandleLease lease = adapter.LeaseHandle();
        leased.store(true);
        while (!release.load())
            std::this_thread::yield();
    });
    while (!leased.load())
        std::this_thread::yield();
    std::thread closer([&] { adapter.CloseHard(); });
    while (adapter.HandleGuardWritersWaiting() == 0)
        std::this_thread::yield();
    std::atomic<int> locked{-1};
    std::thread asker([&] { locked.store(adapter.IsLocked() ? 1 : 0); });
    while (adapter.HandleGuardReadersWaiting() == 0)
        std::this_thread::yield();
    release.store(true);
    holder.join();
    closer.join();
    asker.join();
    EXPECT_EQ(locked.load(), 0);
    EXPECT_FALSE(adapter.IsOpen());
    EXPECT_TRUE(adapter.IsLocked()); // now no handle is held
}

TEST_F(ExchangeTest, TheLeaseDoesNotWaitForAnExchange) {
    auto box = sim::AddBox(Box());
    box->PushData({1, 2, 3, 4});
    TUSBAdapter& adapter = OpenSlot(0, box);
    std::uint32_t status = 0;
    bool queried = false;
    bool inside = false;
    box->SetRequestHook([&](std::uint32_t code) {
        if (code != kdrv::kIoBulkRead || inside) return;
        inside = true;
        // The pipe exchange holds the exchange lock here; the data path goes on beside it.
        std::thread data([&] {
            const THandleLease lease = adapter.LeaseHandle();
            std::uint32_t returned = 0;
            queried = lease.DeviceControl(kdrv::kIoDataLevel, nullptr, 0, &status, 4, &returned);
        });
        data.join();
    });
    std::uint32_t value = 0;
    EXPECT_EQ(adapter.ReadFX2Register(0x10, value), 0);
    box->SetRequestHook(nullptr);
    EXPECT_TRUE(queried);
    EXPECT_EQ(status, kdrv::kStatusValid | 4u);
}

} // namespace

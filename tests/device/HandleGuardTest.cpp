// One adapter used by several threads: a close never pulls the handle from under a request, and
// the acquisition thread's lease keeps the handle for the time it holds it.
#include "DeviceFixture.h"

#include <atomic>
#include <thread>

namespace {

using HandleGuardTest = DeviceTest;

// Requests on the adapter until told to stop. A request refused because the adapter is closed
// leaves the last error alone (0 here); one made on a closed handle fails with error 6.
struct RequestLoop {
    TUSBAdapter& adapter;
    std::atomic<bool> stop{false};
    std::atomic<int> succeeded{0};
    std::atomic<int> staleHandle{0};
    std::atomic<int> otherErrors{0};

    void Run() {
        while (!stop.load()) {
            std::array<std::uint8_t, 6> words{};
            std::uint32_t returned = 0;
            plat::SetLastErrorCode(0);
            if (adapter.DeviceIoControl(kdrv::kIoDriverVersion, nullptr, 0, words.data(), 6, &returned)) {
                succeeded.fetch_add(1);
            } else {
                const std::uint32_t error = plat::GetLastErrorCode();
                if (error == plat::kErrInvalidHandle)
                    staleHandle.fetch_add(1);
                else if (error != 0)
                    otherErrors.fetch_add(1);
            }
        }
    }
};

void WaitFor(const std::atomic<int>& counter, int atLeast) {
    while (counter.load() < atLeast)
        std::this_thread::yield();
}

TEST_F(HandleGuardTest, ClosesWhileRequestsRunOnOtherThreadsNeverHitAClosedHandle) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    RequestLoop loop{adapter};
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    std::thread first([&] { loop.Run(); });
    std::thread second([&] { loop.Run(); });

    for (int round = 0; round < 40; ++round) {
        WaitFor(loop.succeeded, (round + 1) * 20);
        if (round % 2 == 0)
            adapter.Close();
        else
            adapter.CloseHard();
        EXPECT_FALSE(adapter.IsOpen());
        ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    }
    loop.stop.store(true);
    first.join();
    second.join();

    EXPECT_EQ(loop.staleHandle.load(), 0);
    EXPECT_EQ(loop.otherErrors.load(), 0);
    adapter.Close();
    EXPECT_EQ(box->OpenHandles(), 0);
}

TEST_F(HandleGuardTest, AFailureOnOneThreadClosesOnceAndLaterRequestsAreRefused) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    RequestLoop loop{adapter};
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    std::thread first([&] { loop.Run(); });
    std::thread second([&] { loop.Run(); });
    WaitFor(loop.succeeded, 50);
    box->FailControlCode(kdrv::kIoDriverVersion, plat::kErrGenFailure, 1);
    while (adapter.IsOpen())
        std::this_thread::yield();
    box->ClearTraffic();
    const int before = loop.succeeded.load();
    loop.stop.store(true);
    first.join();
    second.join();

    EXPECT_EQ(loop.otherErrors.load(), 1); // the one failure with error 31
    EXPECT_EQ(loop.staleHandle.load(), 0);
    // The other thread's request may have been in flight while the close waited for it: it
    // finished before the close, but may count its success after `before` was read.
    EXPECT_LE(loop.succeeded.load() - before, 1);
    EXPECT_TRUE(box->TrafficLog().empty()); // nothing reached the box after the close
    EXPECT_EQ(box->OpenHandles(), 0);
}

TEST_F(HandleGuardTest, ALeaseKeepsTheHandleUntilItEnds) {
    auto box = sim::AddBox(Box());
    box->PushData({1, 2, 3, 4});
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    std::atomic<bool> closing{false};
    std::atomic<bool> closed{false};
    std::thread closer;
    {
        const THandleLease lease = adapter.LeaseHandle();
        ASSERT_TRUE(lease.IsOpen());
        EXPECT_EQ(lease.Handle(), adapter.Handle());
        EXPECT_EQ(lease.Generation(), adapter.OpenGeneration());
        EXPECT_NE(lease.Generation(), 0u);
        closer = std::thread([&] {
            closing.store(true);
            adapter.Close();
            closed.store(true);
        });
        while (!closing.load())
            std::this_thread::yield();

        // The data-level query and a read, on the leased handle.
        std::uint32_t status = 0;
        std::uint32_t returned = 0;
        ASSERT_TRUE(lease.DeviceControl(kdrv::kIoDataLevel, nullptr, 0, &status, 4, &returned));
        EXPECT_EQ(status, kdrv::kStatusValid | 4u);
        std::array<std::uint8_t, 4> data{};
        std::uint32_t count = 0;
        ASSERT_TRUE(lease.ReadFile(data.data(), 4, &count));
        EXPECT_EQ(count & kdrv::kReadBytesMask, 4u);
        EXPECT_FALSE(closed.load()); // the close waits for the lease
    }
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_FALSE(adapter.IsOpen());

    box->ClearTraffic();
    const THandleLease after = adapter.LeaseHandle();
    EXPECT_EQ(after.Handle(), plat::kNoHandle);
    EXPECT_EQ(after.Generation(), 0u);
    std::uint32_t status = 0;
    EXPECT_FALSE(after.DeviceControl(kdrv::kIoDataLevel, nullptr, 0, &status, 4, nullptr));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidHandle);
    std::array<std::uint8_t, 4> data{};
    EXPECT_FALSE(after.ReadFile(data.data(), 4, nullptr));
    EXPECT_TRUE(box->TrafficLog().empty());
}

} // namespace

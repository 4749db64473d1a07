// The base of one connection to a box: finds the box among the device interfaces of its class,
// opens the kernel driver's device file, keeps the handle with an open count, carries control
// requests and reads on it, and closes a device that has gone away.
//
// Threads: host threads, the device-change handling and a board's acquisition thread may use one
// adapter at the same time. A reader-writer guard protects the handle: every request and read
// holds it shared for the time it is in flight, and closing the handle holds it exclusively, so a
// handle is never closed under a request, and every request after a close sees an adapter that is
// not open. The acquisition thread makes its own requests under a THandleLease.
//
// A command to the box and its reply may be several requests (on older drivers, and on the
// pipes on every driver). Such an exchange runs under the adapter's exchange lock, taken inside
// the handle guard's shared hold, so two threads never take each other's replies. The
// acquisition thread's lease does not take it: the data path never waits behind an exchange.
#pragma once

#include "platform/Types.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

// The maker's USB vendor id and the product ids of the two box generations, as they appear in
// device interface paths.
inline constexpr char16_t kUsbVendorId[] = u"0e4a";
inline constexpr char16_t kUsbProductId1[] = u"1001";
inline constexpr char16_t kUsbProductId2[] = u"1002";

// Device kinds told by the interface path.
inline constexpr std::int32_t kAdapterKindPci = 1;     // "\?\pci#" with (vendor, product 1)
inline constexpr std::int32_t kAdapterKindUsb = 2;     // "\?\usb#" with (vendor, product 1)
inline constexpr std::int32_t kAdapterKindUsb2 = 3;    // "\?\usb#" with (vendor, product 2): the boxes
inline constexpr std::int32_t kAdapterKindEzUsb = 100; // "\?\usb#" with an EZ-USB default id

// 0 or a Windows error number (6: no device handle, 1460: transfer failed, else the system's error).
using AdapterResult = std::int32_t;

// The handle behind the 32-bit value CreateFileByGUID returns (sign extension).
constexpr plat::Handle HandleFrom32(std::int32_t value) {
    return static_cast<plat::Handle>(static_cast<std::intptr_t>(value));
}

// Capacity of the device path, the terminating zero included.
inline constexpr std::size_t kDevicePathCapacity = 262;

class TAdapter;

// The reader-writer lock of an adapter's handle. A waiting writer (a close) holds off new
// readers, so a close is not starved by requests that keep coming from other threads. Not
// recursive: a thread that holds it shared must not take it again.
class THandleGuard {
public:
    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

    int ReadersWaiting() const;
    int WritersWaiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_readers = 0;
    int m_waitingReaders = 0;
    int m_waitingWriters = 0;
    bool m_writer = false;
};

// Holds an adapter's handle guard shared: while a lease lives the handle cannot be closed.
// Handle() is the device handle, or 6 when the adapter was not open when the lease was taken.
// A lease is meant for one pass of work (the data-level query and the reads that follow it); the
// thread holding it must not call the adapter's own operations until the lease has ended.
class THandleLease {
public:
    THandleLease(const THandleLease&) = delete;
    THandleLease& operator=(const THandleLease&) = delete;
    THandleLease(THandleLease&&) = delete;
    THandleLease& operator=(THandleLease&&) = delete;
    ~THandleLease() = default;

    plat::Handle Handle() const { return m_handle; }
    bool IsOpen() const { return m_handle != plat::kNoHandle; }
    // The open the leased handle belongs to (see TAdapter::OpenGeneration); 0 without a handle.
    std::uint64_t Generation() const { return m_generation; }

    // A control request and a read on the leased handle, without the adapter's error policy (the
    // caller judges the outcome). Without a handle they fail with error 6 and reach no device.
    bool DeviceControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* bytesReturned) const;
    bool ReadFile(void* buffer, std::uint32_t size, std::uint32_t* bytesRead) const;

private:
    friend class TAdapter;
    explicit THandleLease(const TAdapter& adapter);

    std::shared_lock<THandleGuard> m_lock;
    plat::Handle m_handle;
    std::uint64_t m_generation;
};

class TAdapter {
public:
    TAdapter() = default;
    virtual ~TAdapter() = default;
    TAdapter(const TAdapter&) = delete;
    TAdapter& operator=(const TAdapter&) = delete;

    // Finds the nDeviceID-th openable device of kind nType (counting from 0) among the interfaces
    // of class GUID and returns its handle as a 32-bit value, or 6 when there is none. Leaves the
    // last recognised path (or fallback name) in the device path; sets the adapter type on success.
    std::int32_t CreateFileByGUID(const plat::TGUID& GUID, std::uint32_t nDeviceID, std::int32_t nType);

    // Closes the handle whatever the open count (when open). Always 0.
    std::int32_t CloseHard();
    // Closes the handle only when it is still the one opened as `generation` (see OpenGeneration).
    std::int32_t CloseHardIfOpenedAs(std::uint64_t generation);

    // The handle is held and the open count is at least 1.
    bool IsOpen() const { return m_pHandle.load() != plat::kNoHandle && m_nHandleCounter.load() >= 1; }

    // Test support: threads waiting for the handle guard (shared, exclusive).
    int HandleGuardReadersWaiting() const { return m_HandleGuard.ReadersWaiting(); }
    int HandleGuardWritersWaiting() const { return m_HandleGuard.WritersWaiting(); }

    // A control request on the handle: -1 on success; 0 at once when the adapter is not open
    // (no request made), or 0 after the error policy when the request failed (the last error
    // keeps the request's error).
    [[nodiscard]] std::int32_t DeviceIoControl(std::uint32_t dwIoControlCode, const void* lpInBuffer,
                                               std::uint32_t nInBufferSize, void* lpOutBuffer,
                                               std::uint32_t nOutBufferSize, std::uint32_t* lpBytesReturned);
    // A read of the device file, with the same pattern.
    [[nodiscard]] std::int32_t ReadFile(void* Buffer, std::uint32_t nNumberOfBytesToRead,
                                        std::uint32_t* lpNumberOfBytesRead);

    // Takes the handle guard shared for the caller's own requests (see THandleLease).
    THandleLease LeaseHandle() const { return THandleLease(*this); }
    // Counts the successful opens of this adapter; tells one open from the next.
    std::uint64_t OpenGeneration() const { return m_nOpenGeneration.load(); }

    std::int32_t AdapterID() const { return m_nAdapterID.load(); }
    void SetAdapterID(std::int32_t id) { m_nAdapterID.store(id); }
    std::int32_t AdapterType() const { return m_eAdapterType.load(); }
    std::u16string DevicePath() const;

protected:
    // Sets the members to their closed state (handle 6, open count 0 and the descendant's own).
    // Called with the handle guard held exclusively.
    virtual void ResetMembers() = 0;

    enum class EIoOutcome { Done, Failed, NotOpen };
    // The request and read behind DeviceIoControl and ReadFile, telling a refusal for an adapter
    // that is not open from a failed request.
    EIoOutcome Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* bytesReturned);
    EIoOutcome Read(void* buffer, std::uint32_t size, std::uint32_t* bytesRead);
    // An outcome as an adapter result: 0 done, 6 not open, else the request's last error.
    static AdapterResult ResultOf(EIoOutcome outcome);

    // The requests of one exchange with the box. Made on an open adapter, it holds the handle
    // guard shared and the exchange lock until it ends. A request failing with an error the
    // policy closes on ends the exchange's use of the handle: its later requests are refused as
    // not open, and the adapter is closed (that open only) once the exchange has let go of its
    // locks. The thread's last error is kept. Requests inside an exchange go through it only:
    // the adapter's own request operations would take the handle guard a second time.
    class TExchange {
    public:
        explicit TExchange(TAdapter& adapter);
        ~TExchange();
        TExchange(const TExchange&) = delete;
        TExchange& operator=(const TExchange&) = delete;

        bool IsOpen() const { return m_handle != plat::kNoHandle && !m_closing; }
        // The open the exchange runs on (see OpenGeneration).
        std::uint64_t Generation() const { return m_generation; }
        EIoOutcome Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                           std::uint32_t outSize, std::uint32_t* bytesReturned);
        // A request failed with an error the policy closes on.
        bool Closing() const { return m_closing; }

    private:
        friend class TAdapter;
        friend class TUSBAdapter;
        // The exchange of an open in progress, on the handle it has not yet installed: no locks
        // (no other thread can reach the handle), and no close at its end (the open decides).
        TExchange(TAdapter& adapter, plat::Handle pending);

        TAdapter& m_adapter;
        std::shared_lock<THandleGuard> m_guard;
        std::unique_lock<std::mutex> m_exchange;
        plat::Handle m_handle = plat::kNoHandle;
        std::uint64_t m_generation = 0;
        bool m_pending = false;
        bool m_closing = false;
    };

    // The I/O error policy after a failed request of the open `generation`: errors 2, 87, 142 and
    // 170 leave the adapter open, every other error closes it. The thread's last error is kept.
    void HandleIoError(std::uint64_t generation);

    // Closes the handle and resets the members; the handle guard is held exclusively.
    void CloseLocked();

    void SetDevicePath(std::u16string_view path);

    // Guards m_AdapterLock only (the command-vector path).
    std::mutex m_AdapterCS;
    std::int32_t m_AdapterLock = 0;

    std::atomic<std::int32_t> m_eAdapterType{0};
    std::atomic<std::int32_t> m_nAdapterID{-1};
    std::atomic<plat::Handle> m_pHandle{plat::kNoHandle};
    std::atomic<std::int32_t> m_nHandleCounter{0};
    std::atomic<std::int32_t> m_nCardID{0};
    plat::TGUID m_GUID{};

    // Shared by every request and read in flight; exclusive to install or close the handle.
    mutable THandleGuard m_HandleGuard;
    // Serialises the counted open and close of a descendant (taken before the handle guard).
    std::mutex m_OpenCS;
    // Incremented, with the handle guard held exclusively, each time a handle is installed.
    std::atomic<std::uint64_t> m_nOpenGeneration{0};
    // Serialises the exchanges with the box (taken inside the handle guard's shared hold).
    std::mutex m_ExchangeCS;

private:
    friend class THandleLease;

    // Runs request(handle) with the handle guard held shared, then the error policy when it failed.
    template <class Request> EIoOutcome Guarded(Request request);

    mutable std::mutex m_PathCS;
    std::array<char16_t, kDevicePathCapacity> m_sDevicePath{};
};

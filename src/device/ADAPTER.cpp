#include "device/ADAPTER.h"

#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/LastError.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// A detail record larger than this cannot carry a path the adapter can keep; it is not read.
constexpr std::uint32_t kMaxDetailSize = 64 * 1024;

bool Contains(std::u16string_view text, std::u16string_view part) {
    return text.find(part) != std::u16string_view::npos;
}

// A device id (vendor, product) in either of its two path forms.
bool HoldsId(std::u16string_view path, std::u16string_view vendor, std::u16string_view product) {
    const std::u16string vidForm =
        std::u16string(u"vid_") + std::u16string(vendor) + u"&pid_" + std::u16string(product);
    const std::u16string venForm =
        std::u16string(u"ven_") + std::u16string(vendor) + u"&dev_" + std::u16string(product);
    return Contains(path, vidForm) || Contains(path, venForm);
}

// The device kind of an interface path, 0 when the path is of no known kind.
std::int32_t Classify(std::u16string_view path) {
    if (Contains(path, u"\\?\\pci#"))
        return HoldsId(path, kUsbVendorId, kUsbProductId1) ? kAdapterKindPci : 0;
    if (!Contains(path, u"\\?\\usb#")) return 0;
    if (HoldsId(path, kUsbVendorId, kUsbProductId1)) return kAdapterKindUsb;
    if (HoldsId(path, kUsbVendorId, kUsbProductId2)) return kAdapterKindUsb2;
    if (HoldsId(path, u"04b4", u"8613") || HoldsId(path, u"0547", u"2131")) return kAdapterKindEzUsb;
    return 0;
}

// Reads the device path of one interface (the detail record holds the size field, then the
// zero-terminated path). Nothing when the record cannot be read or the path does not fit the
// adapter's device path.
std::optional<std::u16string> ReadInterfacePath(plat::DevInfoSet set, void* interfaceData,
                                                std::uint32_t size) {
    if (size < plat::kInterfaceDetailPathOffset + sizeof(char16_t) || size > kMaxDetailSize)
        return std::nullopt;
    std::vector<std::uint8_t> detail(size, 0);
    const std::uint32_t sizeField = plat::kInterfaceDetailSizeField;
    std::memcpy(detail.data(), &sizeField, sizeof sizeField);
    if (!plat::GetDeviceInterfaceDetail(set, interfaceData, detail.data(), size, nullptr))
        return std::nullopt;
    std::u16string path;
    for (std::size_t at = plat::kInterfaceDetailPathOffset; at + sizeof(char16_t) <= detail.size();
         at += sizeof(char16_t)) {
        char16_t c = 0;
        std::memcpy(&c, detail.data() + at, sizeof c);
        if (c == 0) {
            // A path that does not fit (with its zero) is skipped rather than cut short: a cut
            // path could name another device.
            if (path.size() >= kDevicePathCapacity) return std::nullopt;
            return path;
        }
        path.push_back(c);
    }
    return std::nullopt; // no terminating zero
}

// The handle as the 32-bit value CreateFileByGUID returns (HandleFrom32 takes it back).
std::int32_t HandleTo32(plat::Handle handle) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(handle & 0xFFFFFFFFu));
}

// Opens a device for reading and writing. A handle that would not survive the 32-bit result is
// closed again and counts as a failed open.
plat::Handle OpenDevice(const std::u16string& name) {
    const plat::Handle handle = plat::OpenDeviceFile(name.c_str(), plat::kAccessRead | plat::kAccessWrite);
    if (handle == plat::kInvalidHandle) return plat::kInvalidHandle;
    if (HandleFrom32(HandleTo32(handle)) != handle || handle == plat::kNoHandle) {
        plat::CloseDeviceFile(handle);
        plat::SetLastErrorCode(plat::kErrInvalidHandle);
        return plat::kInvalidHandle;
    }
    return handle;
}

bool KeepsAdapterOpen(std::uint32_t error) {
    return error == plat::kErrFileNotFound || error == plat::kErrInvalidParameter ||
           error == plat::kErrBusyDrive || error == plat::kErrBusy;
}

} // namespace

// --- THandleGuard ---

void THandleGuard::lock_shared() {
    std::unique_lock lock(m_mutex);
    ++m_waitingReaders;
    m_changed.wait(lock, [this] { return !m_writer && m_waitingWriters == 0; });
    --m_waitingReaders;
    ++m_readers;
}

void THandleGuard::unlock_shared() {
    std::lock_guard lock(m_mutex);
    if (--m_readers == 0) m_changed.notify_all();
}

void THandleGuard::lock() {
    std::unique_lock lock(m_mutex);
    ++m_waitingWriters;
    m_changed.wait(lock, [this] { return !m_writer && m_readers == 0; });
    --m_waitingWriters;
    m_writer = true;
}

void THandleGuard::unlock() {
    std::lock_guard lock(m_mutex);
    m_writer = false;
    m_changed.notify_all();
}

int THandleGuard::ReadersWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_waitingReaders;
}

int THandleGuard::WritersWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_waitingWriters;
}

// --- THandleLease ---

THandleLease::THandleLease(const TAdapter& adapter)
    : m_lock(adapter.m_HandleGuard), m_handle(adapter.IsOpen() ? adapter.m_pHandle.load() : plat::kNoHandle),
      m_generation(m_handle != plat::kNoHandle ? adapter.m_nOpenGeneration.load() : 0) {}

bool THandleLease::DeviceControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                 std::uint32_t outSize, std::uint32_t* bytesReturned) const {
    if (m_handle == plat::kNoHandle) {
        if (bytesReturned) *bytesReturned = 0;
        plat::SetLastErrorCode(plat::kErrInvalidHandle);
        return false;
    }
    return plat::DeviceControl(m_handle, code, in, inSize, out, outSize, bytesReturned);
}

bool THandleLease::ReadFile(void* buffer, std::uint32_t size, std::uint32_t* bytesRead) const {
    if (m_handle == plat::kNoHandle) {
        if (bytesRead) *bytesRead = 0;
        plat::SetLastErrorCode(plat::kErrInvalidHandle);
        return false;
    }
    return plat::ReadDeviceFile(m_handle, buffer, size, bytesRead);
}

// --- TAdapter ---

std::u16string TAdapter::DevicePath() const {
    std::lock_guard lock(m_PathCS);
    return std::u16string(m_sDevicePath.data());
}

void TAdapter::SetDevicePath(std::u16string_view path) {
    std::lock_guard lock(m_PathCS);
    m_sDevicePath.fill(0);
    const std::size_t n = std::min(path.size(), kDevicePathCapacity - 1);
    std::copy_n(path.begin(), n, m_sDevicePath.begin());
}

std::int32_t TAdapter::CreateFileByGUID(const plat::TGUID& GUID, std::uint32_t nDeviceID,
                                        std::int32_t nType) {
    const plat::DevInfoSet set = plat::GetClassDevs(GUID, plat::kDigcfPresent | plat::kDigcfDeviceInterface);
    if (set == plat::kInvalidDevInfoSet || set == nullptr) return static_cast<std::int32_t>(plat::kNoHandle);

    plat::Handle result = plat::kNoHandle;
    std::uint32_t matches = 0;
    for (std::uint32_t index = 0; result == plat::kNoHandle; ++index) {
        std::array<std::uint8_t, plat::kInterfaceDataSize> interfaceData{};
        const std::uint32_t dataSize = plat::kInterfaceDataSize;
        std::memcpy(interfaceData.data(), &dataSize, sizeof dataSize);
        if (!plat::EnumDeviceInterfaces(set, GUID, index, interfaceData.data())) break;

        std::uint32_t detailSize = 0;
        plat::GetDeviceInterfaceDetail(set, interfaceData.data(), nullptr, 0, &detailSize);
        if (detailSize == 0 && plat::GetLastErrorCode() != plat::kErrInsufficientBuffer) continue;
        const auto path = ReadInterfacePath(set, interfaceData.data(), detailSize);
        if (!path) continue;

        const std::int32_t kind = Classify(*path);
        if (kind == 0) continue;
        // A recognised path stays in the device path even when its kind is not the one asked for.
        SetDevicePath(*path);
        const bool candidate = kind == nType || (kind == kAdapterKindEzUsb &&
                                                 (nType == kAdapterKindUsb || nType == kAdapterKindUsb2));
        if (!candidate) continue;

        plat::Handle handle = OpenDevice(*path);
        if (handle == plat::kInvalidHandle && (kind == kAdapterKindUsb || kind == kAdapterKindUsb2) &&
            Contains(*path, u"\\usb#")) {
            const std::u16string fallback =
                std::u16string(kind == kAdapterKindUsb ? u"\\\\.\\SV4USB-" : u"\\\\.\\VANTREL-") +
                plat::UDec(matches);
            SetDevicePath(fallback);
            handle = OpenDevice(fallback);
        }
        if (handle == plat::kInvalidHandle) continue; // not openable: not counted

        if (matches == nDeviceID) {
            m_eAdapterType.store(kind);
            result = handle;
        } else {
            ++matches;
            plat::CloseDeviceFile(handle);
        }
    }
    plat::DestroyDeviceInfoList(set);
    return HandleTo32(result);
}

void TAdapter::CloseLocked() {
    plat::CloseDeviceFile(m_pHandle.load());
    ResetMembers();
}

std::int32_t TAdapter::CloseHard() {
    std::unique_lock guard(m_HandleGuard);
    if (IsOpen()) CloseLocked();
    return 0;
}

std::int32_t TAdapter::CloseHardIfOpenedAs(std::uint64_t generation) {
    std::unique_lock guard(m_HandleGuard);
    if (IsOpen() && m_nOpenGeneration.load() == generation) CloseLocked();
    return 0;
}

void TAdapter::HandleIoError(std::uint64_t generation) {
    const std::uint32_t error = plat::GetLastErrorCode();
    if (KeepsAdapterOpen(error)) return;
    CloseHardIfOpenedAs(generation);
    plat::SetLastErrorCode(error);
}

template <class Request> TAdapter::EIoOutcome TAdapter::Guarded(Request request) {
    std::uint64_t generation = 0;
    std::uint32_t error = 0;
    {
        std::shared_lock guard(m_HandleGuard);
        if (!IsOpen()) return EIoOutcome::NotOpen;
        generation = m_nOpenGeneration.load();
        if (request(m_pHandle.load())) return EIoOutcome::Done;
        error = plat::GetLastErrorCode(); // taken before the guard's release can touch it
    }
    // The policy may close the handle: it runs after the shared hold has ended.
    plat::SetLastErrorCode(error);
    HandleIoError(generation);
    return EIoOutcome::Failed;
}

TAdapter::EIoOutcome TAdapter::Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                       std::uint32_t outSize, std::uint32_t* bytesReturned) {
    return Guarded([&](plat::Handle handle) {
        return plat::DeviceControl(handle, code, in, inSize, out, outSize, bytesReturned);
    });
}

TAdapter::EIoOutcome TAdapter::Read(void* buffer, std::uint32_t size, std::uint32_t* bytesRead) {
    return Guarded(
        [&](plat::Handle handle) { return plat::ReadDeviceFile(handle, buffer, size, bytesRead); });
}

// --- TExchange ---

TAdapter::TExchange::TExchange(TAdapter& adapter) : m_adapter(adapter), m_guard(adapter.m_HandleGuard) {
    if (!adapter.IsOpen()) return;
    m_exchange = std::unique_lock(adapter.m_ExchangeCS);
    m_handle = adapter.m_pHandle.load();
    m_generation = adapter.m_nOpenGeneration.load();
}

TAdapter::TExchange::TExchange(TAdapter& adapter, plat::Handle pending)
    : m_adapter(adapter), m_handle(pending), m_pending(true) {}

TAdapter::TExchange::~TExchange() {
    if (m_pending || !m_closing) return;
    // The policy closes the handle: only after the exchange has let go of the guard.
    m_exchange.unlock();
    m_guard.unlock();
    const std::uint32_t error = plat::GetLastErrorCode();
    m_adapter.CloseHardIfOpenedAs(m_generation);
    plat::SetLastErrorCode(error);
}

TAdapter::EIoOutcome TAdapter::TExchange::Control(std::uint32_t code, const void* in, std::uint32_t inSize,
                                                  void* out, std::uint32_t outSize,
                                                  std::uint32_t* bytesReturned) {
    if (!IsOpen()) {
        if (bytesReturned) *bytesReturned = 0;
        return EIoOutcome::NotOpen;
    }
    if (plat::DeviceControl(m_handle, code, in, inSize, out, outSize, bytesReturned)) return EIoOutcome::Done;
    if (!KeepsAdapterOpen(plat::GetLastErrorCode())) m_closing = true;
    return EIoOutcome::Failed;
}

AdapterResult TAdapter::ResultOf(EIoOutcome outcome) {
    switch (outcome) {
    case EIoOutcome::Done:
        return 0;
    case EIoOutcome::NotOpen:
        return static_cast<AdapterResult>(plat::kErrInvalidHandle);
    case EIoOutcome::Failed:
        break;
    }
    return static_cast<AdapterResult>(plat::GetLastErrorCode());
}

std::int32_t TAdapter::DeviceIoControl(std::uint32_t dwIoControlCode, const void* lpInBuffer,
                                       std::uint32_t nInBufferSize, void* lpOutBuffer,
                                       std::uint32_t nOutBufferSize, std::uint32_t* lpBytesReturned) {
    return Control(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                   lpBytesReturned) == EIoOutcome::Done
               ? -1
               : 0;
}

std::int32_t TAdapter::ReadFile(void* Buffer, std::uint32_t nNumberOfBytesToRead,
                                std::uint32_t* lpNumberOfBytesRead) {
    return Read(Buffer, nNumberOfBytesToRead, lpNumberOfBytesRead) == EIoOutcome::Done ? -1 : 0;
}

#include "device/BoardUSB.h"

#include "device/ADAPTER_USB.h"
#include "device/KernelDriver.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Text.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstdio>
#include <limits>

std::array<std::atomic<std::int32_t>, kBoardSlots> HighSpeedCache{-1, -1, -1, -1, -1, -1, -1, -1,
                                                                  -1, -1, -1, -1, -1, -1, -1, -1};
std::array<std::atomic<std::int32_t>, kBoardSlots> KernelExtensionFlags{};

static_assert(kBoardSlots == 16);

namespace {

constexpr int kEepromAttempts = 101;
constexpr std::int32_t kMinDataFifoSize = 102400;
constexpr std::uint32_t kMaxBlockSizeHighSpeed = 4096;
constexpr std::uint32_t kMaxBlockSizeFullSpeed = 64;

void Trace(const std::u16string& line) {
    plat::DebugOutput(line);
}

bool DeviceGone(std::uint32_t error) {
    return error == plat::kErrGenFailure || error == plat::kErrDeviceNotConnected;
}

// The removal check after a failed transfer: closes the adapter only when it still holds the
// open the transfer was made on (a reopen by another thread in between is left alone).
void CheckRemovedAfterTransfer(TUSBAdapter& adapter, std::uint64_t generation) {
    const std::uint32_t error = plat::GetLastErrorCode();
    if (DeviceGone(error) && adapter.IsOpen()) {
        adapter.CloseHardIfOpenedAs(generation);
        plat::SetLastErrorCode(error);
    }
}

BoardResult DeviceLock(std::int32_t board, std::uint32_t word) {
    if (!IsBoardOpen(board)) return ERR_NOT_OPEN;
    std::uint32_t reply = kdrv::kLockReplyPreset;
    std::uint32_t returned = 0;
    // The reply is the result: a failed request leaves the preset, which is no grant (0).
    (void)AdapterOf(board).DeviceIoControl(kdrv::kIoDeviceLock, &word, 4, &reply, 4, &returned);
    return static_cast<BoardResult>(reply);
}

// One request of the data-endpoint control; the byte count the driver reports goes to `returned`.
bool DataEndpointRequest(std::int32_t board, std::uint32_t code, const std::uint32_t* input,
                         std::uint32_t& returned) {
    returned = 0;
    return AdapterOf(board).DeviceIoControl(code, input, input ? 4 : 0, nullptr, 0, &returned) != 0;
}

BoardResult CountResult(std::uint32_t count) {
    return static_cast<BoardResult>(std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// A data-endpoint request without traces: 0 or ERR_USB_FAILED.
BoardResult SimpleDataEndpointRequest(std::int32_t board, std::uint32_t code, const std::uint32_t* input) {
    if (!IsBoardOpen(board)) return ERR_USB_FAILED;
    std::uint32_t returned = 0;
    return DataEndpointRequest(board, code, input, returned) ? 0 : ERR_USB_FAILED;
}

} // namespace

BoardResult LockBoard(std::int32_t Board) {
    return DeviceLock(Board, kdrv::kLockRequest);
}

BoardResult UnLockBoard(std::int32_t Board) {
    return DeviceLock(Board, kdrv::kUnlockRequest);
}

BoardResult CheckBoardRemoved(std::int32_t Board) {
    const std::uint32_t error = plat::GetLastErrorCode();
    if (DeviceGone(error) && IsBoardOpen(Board)) {
        AdapterOf(Board).CloseHard();
        plat::SetLastErrorCode(error);
    }
    return 0;
}

BoardResult BulkReadBoard(std::int32_t Board, std::uint32_t Pipe, void* Buffer, std::uint32_t Length) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    if (Length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        (Buffer == nullptr && Length > 0))
        return ERR_ARGUMENT;
    TUSBAdapter& adapter = AdapterOf(Board);
    const std::uint64_t generation = adapter.OpenGeneration();
    std::uint32_t returned = 0;
    if (adapter.DeviceIoControl(kdrv::kIoBulkRead, &Pipe, 4, Buffer, Length, &returned))
        return CountResult(std::min(returned, Length));
    CheckRemovedAfterTransfer(adapter, generation);
    if (Buffer) std::fill_n(static_cast<std::uint8_t*>(Buffer), Length, std::uint8_t{0});
    return ERR_DEVICE;
}

BoardResult BulkWriteBoard(std::int32_t Board, std::uint32_t Pipe, const void* Buffer, std::uint32_t Length) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    if (Buffer == nullptr && Length > 0) return ERR_ARGUMENT;
    TUSBAdapter& adapter = AdapterOf(Board);
    const std::uint64_t generation = adapter.OpenGeneration();
    std::uint32_t returned = 0;
    // The driver only reads the output buffer of a bulk write.
    if (adapter.DeviceIoControl(kdrv::kIoBulkWrite, &Pipe, 4, const_cast<void*>(Buffer), Length, &returned))
        return 0;
    CheckRemovedAfterTransfer(adapter, generation);
    return ERR_DEVICE;
}

BoardResult ResetBoardPipe(std::int32_t Board, std::uint32_t Pipe) {
    if (!IsBoardOpen(Board)) return ERR_USB_FAILED;
    return AdapterOf(Board).ResetPipe(Pipe) == 0 ? 0 : ERR_USB_FAILED;
}

BoardResult AbortBoardPipe(std::int32_t Board, std::uint32_t Pipe) {
    if (!IsBoardOpen(Board)) return ERR_USB_FAILED;
    return AdapterOf(Board).AbortPipe(Pipe) == 0 ? 0 : ERR_USB_FAILED;
}

std::uint8_t ReadEepromByte(std::int32_t Board, std::uint16_t Address) {
    if (!IsBoardOpen(Board)) return 0;
    TUSBAdapter& adapter = AdapterOf(Board);
    const auto high = static_cast<std::uint8_t>(Address >> 8);
    const auto low = static_cast<std::uint8_t>(Address & 0xFFu);
    for (int attempt = 0; attempt < kEepromAttempts; ++attempt) {
        std::array<std::uint8_t, 3> first{kCmdEepromRead, high, low};
        if (adapter.ExecuteVendorCommand(first.data(), 3, 1) != 0) continue;
        std::array<std::uint8_t, 3> second{kCmdEepromRead, high, low};
        if (adapter.ExecuteVendorCommand(second.data(), 3, 1) != 0) continue;
        if (first[0] == second[0]) return first[0];
    }
    Trace(AdapterTag(Board) + u"eep read " + plat::Hex(Address, 4) + u" failed!");
    return 0;
}

std::uint32_t GetBoardDriverVersion(std::int32_t Board) {
    return IsBoardOpen(Board) ? AdapterOf(Board).DriverVersion() : 0;
}

BoardResult IsBoardHighSpeed(std::int32_t Board) {
    if (Board < 0 || Board >= kBoardSlots) return ERR_NOT_OPEN;
    auto& entry = HighSpeedCache[static_cast<std::size_t>(Board)];
    if (const std::int32_t cached = entry.load(); cached != -1) return cached;
    // A board that is not open is taken as high speed; only an answer of the box is kept.
    if (!IsBoardOpen(Board)) return 1;
    const std::uint8_t probe = kCmdSpeedProbe;
    std::uint8_t reply = 0;
    if (AdapterOf(Board).PipeExchange(&probe, 1, &reply, 1).result != 0)
        return 0; // no answer: full speed for now, the next call asks again
    std::int32_t expected = -1;
    entry.compare_exchange_strong(expected, (reply & 0x80u) != 0 ? 1 : 0); // the first answer wins
    return entry.load();
}

BoardResult Ep6FifoInit(std::int32_t Board, std::int32_t Size) {
    if (!IsBoardOpen(Board)) return ERR_USB_FAILED;
    const std::uint32_t size = Size < kMinDataFifoSize ? kMinDataFifoSize : static_cast<std::uint32_t>(Size);
    std::uint32_t returned = 0;
    if (!DataEndpointRequest(Board, kdrv::kIoDataFifoInit, &size, returned)) {
        Trace(AdapterTag(Board) + u"ep6 fifo init failed!!!");
        return ERR_USB_FAILED;
    }
    Trace(AdapterTag(Board) + u"ep6 fifo init with " + plat::UDec(size));
    return CountResult(returned);
}

BoardResult Ep6FifoDeinit(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return ERR_USB_FAILED;
    std::uint32_t returned = 0;
    if (!DataEndpointRequest(Board, kdrv::kIoDataFifoRelease, nullptr, returned)) {
        Trace(AdapterTag(Board) + u"ep6 fifo deinit failed with " + plat::UDec(plat::GetLastErrorCode()) +
              u" !!!");
        return ERR_USB_FAILED;
    }
    Trace(AdapterTag(Board) + u"ep6 fifo deinit: " + plat::UDec(returned));
    return CountResult(returned);
}

BoardResult Ep6FifoReset(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return ERR_USB_FAILED;
    std::uint32_t returned = 0;
    if (!DataEndpointRequest(Board, kdrv::kIoDataFifoReset, nullptr, returned)) {
        Trace(AdapterTag(Board) + u"ep6 fifo reset failed!!!");
        return ERR_USB_FAILED;
    }
    Trace(AdapterTag(Board) + u"ep6 fifo reset");
    return CountResult(returned);
}

BoardResult Ep6FifoStart(std::int32_t Board) {
    return SimpleDataEndpointRequest(Board, kdrv::kIoDataFifoStart, nullptr);
}

BoardResult Ep6FifoStop(std::int32_t Board) {
    return SimpleDataEndpointRequest(Board, kdrv::kIoDataFifoStop, nullptr);
}

BoardResult SetEp6FifoOption(std::int32_t Board, std::uint32_t Option) {
    return SimpleDataEndpointRequest(Board, kdrv::kIoDataFifoOption, &Option);
}

BoardResult SetEp6BlockSize(std::int32_t Board, std::uint32_t BlockSize) {
    if (!IsBoardOpen(Board)) return ERR_USB_FAILED;
    const std::uint32_t limit =
        IsBoardHighSpeed(Board) == 1 ? kMaxBlockSizeHighSpeed : kMaxBlockSizeFullSpeed;
    const std::uint32_t size = std::min(BlockSize, limit);
    std::uint32_t returned = 0;
    if (!DataEndpointRequest(Board, kdrv::kIoDataBlockSize, &size, returned)) {
        Trace(AdapterTag(Board) + u"set ep6 blocksize: failed");
        return ERR_USB_FAILED;
    }
    Trace(AdapterTag(Board) + u"ep6 blocksize: " + plat::UDec(size));
    return 0;
}

BoardResult SetEp6BurstLength(std::int32_t Board, std::uint32_t BurstLength) {
    return SimpleDataEndpointRequest(Board, kdrv::kIoBurstLength, &BurstLength);
}

BoardResult MeasureCommandDelay(std::int32_t Board, std::uint8_t& B0, std::uint8_t& B1, std::uint8_t& B2) {
    B0 = B1 = B2 = 0;
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    const std::int64_t frequency = plat::PerformanceFrequency();
    const std::int64_t start = plat::PerformanceCounter();
    const std::uint8_t command = kCmdFirmwareVersion;
    std::array<std::uint8_t, 3> reply{};
    // The command and its reply are one exchange; a reply of fewer than three bytes is none.
    const TUSBAdapter::TPipeExchange exchange = AdapterOf(Board).PipeExchange(&command, 1, reply.data(), 3);
    if (!exchange.sent) return ERR_DEVICE;

    BoardResult result = ERR_DEVICE;
    if (exchange.result == 0) {
        B0 = reply[0];
        B1 = reply[1];
        B2 = reply[2];
        result = 0;
    }
    const std::int64_t end = plat::PerformanceCounter();
    const double delay =
        frequency > 0 ? static_cast<double>(end - start) * 1000.0 / static_cast<double>(frequency) : 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ms", delay);
    Trace(u"[USBBRV] Command Delay: " + plat::Widen(text));
    return result;
}

BoardResult ProbeKernelExtension(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return ERR_USB_FAILED;
    auto& flag = KernelExtensionFlags[static_cast<std::size_t>(Board)];
    flag.store(0);
    const std::uint32_t probe = 1;
    std::uint32_t reply = 0;
    std::uint32_t returned = 0;
    if (!AdapterOf(Board).DeviceIoControl(kdrv::kIoExtensionProbe, &probe, 4, &reply, 4, &returned))
        return -1;
    flag.store(1);
    return 0;
}

// Board-indexed USB procedures: the device lock, bulk transfers with the removal check, pipe reset
// and abort, EEPROM bytes, the driver version, the USB speed probe with its cache, the kernel FIFO
// of the data endpoint, the command-delay measurement and the kernel-extension probe.
// Every procedure but IsBoardHighSpeed first checks IsBoardOpen.
#pragma once

#include "device/BoardResult.h"
#include "device/BoardSlots.h"

#include <array>
#include <atomic>
#include <cstdint>

// Per board: -1 not yet probed, 0 full speed, 1 high speed. Written once per library life.
extern std::array<std::atomic<std::int32_t>, kBoardSlots> HighSpeedCache;
// Per board: 1 when the last kernel-extension probe succeeded, 0 when it failed.
extern std::array<std::atomic<std::int32_t>, kBoardSlots> KernelExtensionFlags;

// The kernel driver's device lock: the reply dword of the request (a lock reply of 1: not granted).
[[nodiscard]] BoardResult LockBoard(std::int32_t Board);
[[nodiscard]] BoardResult UnLockBoard(std::int32_t Board);

// The device lock for the span of one exchange that needs it. Only a reply of 0 grants the lock:
// 1 is a refusal, and a request that failed leaves the preset reply (or the board was closed
// meanwhile). A lock that was not granted is never released.
class TBoardLockGuard {
public:
    explicit TBoardLockGuard(std::int32_t board) : m_board(board), m_granted(LockBoard(board) == 0) {}
    ~TBoardLockGuard() {
        if (m_granted) (void)UnLockBoard(m_board);
    }
    TBoardLockGuard(const TBoardLockGuard&) = delete;
    TBoardLockGuard& operator=(const TBoardLockGuard&) = delete;
    bool Granted() const { return m_granted; }

private:
    std::int32_t m_board;
    bool m_granted;
};

// Closes the board's adapter when the last error tells that the device has gone (31, 1167). 0.
BoardResult CheckBoardRemoved(std::int32_t Board);

// Bulk transfers on a pipe: the bytes read (0 for a write); ERR_NOT_OPEN; ERR_DEVICE, after the
// removal check, with a read's buffer zeroed. ERR_ARGUMENT for a missing buffer or a length
// that does not fit the result.
[[nodiscard]] BoardResult BulkReadBoard(std::int32_t Board, std::uint32_t Pipe, void* Buffer,
                                        std::uint32_t Length);
[[nodiscard]] BoardResult BulkWriteBoard(std::int32_t Board, std::uint32_t Pipe, const void* Buffer,
                                         std::uint32_t Length);

// 0, or ERR_USB_FAILED (also when the board is not open).
[[nodiscard]] BoardResult ResetBoardPipe(std::int32_t Board, std::uint32_t Pipe);
[[nodiscard]] BoardResult AbortBoardPipe(std::int32_t Board, std::uint32_t Pipe);

// One EEPROM byte, read twice until both replies agree (at most 101 attempts); 0 on failure.
std::uint8_t ReadEepromByte(std::int32_t Board, std::uint16_t Address);

// The adapter's DriverVersion; 0 for a board that is not open.
std::uint32_t GetBoardDriverVersion(std::int32_t Board);

// 1 high speed, 0 full speed, from the cache or from one probe (its command and reply as one
// exchange); ERR_NOT_OPEN for an index out of range. Only an answer read from the box is cached:
// a failed probe gives full speed and the next call probes again. Meant for open boards: a board
// that is not open is taken as high speed (not cached).
BoardResult IsBoardHighSpeed(std::int32_t Board);

// The kernel FIFO of the data endpoint: 0 (the byte count of the request where it has one), or
// ERR_USB_FAILED when the board is not open or the request fails.
[[nodiscard]] BoardResult Ep6FifoInit(std::int32_t Board, std::int32_t Size); // at least 102400 bytes
[[nodiscard]] BoardResult Ep6FifoDeinit(std::int32_t Board);
[[nodiscard]] BoardResult Ep6FifoReset(std::int32_t Board);
[[nodiscard]] BoardResult Ep6FifoStart(std::int32_t Board);
[[nodiscard]] BoardResult Ep6FifoStop(std::int32_t Board);
[[nodiscard]] BoardResult SetEp6FifoOption(std::int32_t Board, std::uint32_t Option);
[[nodiscard]] BoardResult SetEp6BlockSize(std::int32_t Board,
                                          std::uint32_t BlockSize); // at most 4096 (high) or 64 (full speed)
[[nodiscard]] BoardResult SetEp6BurstLength(std::int32_t Board, std::uint32_t BurstLength);

// Sends the firmware-version command on pipe 0, takes the three bytes from pipe 1 (one exchange)
// and traces the delay. 0; ERR_NOT_OPEN; ERR_DEVICE. B0, B1, B2 are 0 unless all three came back.
[[nodiscard]] BoardResult MeasureCommandDelay(std::int32_t Board, std::uint8_t& B0, std::uint8_t& B1,
                                              std::uint8_t& B2);

// 0; -1 when the probe fails; ERR_USB_FAILED when the board is not open.
[[nodiscard]] BoardResult ProbeKernelExtension(std::int32_t Board);

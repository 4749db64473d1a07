// The device-file interface of the boxes' kernel driver: control codes, pipes, device lock words
// and the status bits of the data level and of data reads.
#pragma once

#include <cstdint>

namespace kdrv {

// code = (device type $22 shl 16) + (function shl 2) + transfer method.
inline constexpr std::uint32_t IoCode(std::uint32_t function, std::uint32_t method) {
    return (0x22u << 16) + (function << 2) + method;
}

inline constexpr std::uint32_t kIoResetPipe = IoCode(0x80D, 1);     // input: pipe
inline constexpr std::uint32_t kIoAbortPipe = IoCode(0x80F, 1);     // input: pipe
inline constexpr std::uint32_t kIoVendorCommand = IoCode(0x812, 0); // command bytes -> reply bytes
inline constexpr std::uint32_t kIoBulkRead = IoCode(0x813, 2);      // input: pipe; output: data read
inline constexpr std::uint32_t kIoBulkWrite = IoCode(0x814, 1);     // input: pipe; output buffer: data sent
inline constexpr std::uint32_t kIoDriverVersion = IoCode(0x81D, 0); // output: major, minor, build words
inline constexpr std::uint32_t kIoDataFifoInit = IoCode(0x832, 0);  // input: size in bytes
inline constexpr std::uint32_t kIoDataFifoRelease = IoCode(0x833, 0);
inline constexpr std::uint32_t kIoDataLevel = IoCode(0x83A, 0);      // output: status dword
inline constexpr std::uint32_t kIoDataFifoOption = IoCode(0x83C, 0); // input: option dword
inline constexpr std::uint32_t kIoDataFifoStart = IoCode(0x83D, 0);
inline constexpr std::uint32_t kIoDataFifoStop = IoCode(0x83E, 0);
inline constexpr std::uint32_t kIoDataBlockSize = IoCode(0x841, 2); // input: block size
inline constexpr std::uint32_t kIoDataFifoReset = IoCode(0x847, 0);
inline constexpr std::uint32_t kIoBurstLength = IoCode(0x848, 0);    // input: burst length
inline constexpr std::uint32_t kIoDeviceLock = IoCode(0x84C, 0);     // input: lock word; output: reply dword
inline constexpr std::uint32_t kIoExtensionProbe = IoCode(0x896, 0); // input: 1; output: a dword
inline constexpr std::uint32_t kIoInterfaceVersion = IoCode(0xB80, 0); // output: interface version dword
inline constexpr std::uint32_t kIoCommandVector = IoCode(0xB8A, 0);    // input: vector dword

static_assert(kIoResetPipe == 0x222035 && kIoAbortPipe == 0x22203D && kIoVendorCommand == 0x222048);
static_assert(kIoBulkRead == 0x22204E && kIoBulkWrite == 0x222051 && kIoDriverVersion == 0x222074);
static_assert(kIoDataFifoInit == 0x2220C8 && kIoDataFifoRelease == 0x2220CC && kIoDataLevel == 0x2220E8);
static_assert(kIoDataFifoOption == 0x2220F0 && kIoDataFifoStart == 0x2220F4 && kIoDataFifoStop == 0x2220F8);
static_assert(kIoDataBlockSize == 0x222106 && kIoDataFifoReset == 0x22211C && kIoBurstLength == 0x222120);
static_assert(kIoDeviceLock == 0x222130 && kIoExtensionProbe == 0x222258);
static_assert(kIoInterfaceVersion == 0x222E00 && kIoCommandVector == 0x222E28);

// Pipes: commands to the box, its replies, the data endpoint.
inline constexpr std::uint32_t kPipeCommand = 0;
inline constexpr std::uint32_t kPipeReply = 1;
inline constexpr std::uint32_t kPipeData = 3;

// Device lock request words; the reply of a lock is 1 when it was not granted, of a query 1 when locked.
inline constexpr std::uint32_t kLockRequest = 0x80000000u;
inline constexpr std::uint32_t kUnlockRequest = 0x40000000u;
inline constexpr std::uint32_t kLockQuery = 0x20000000u;
// The value a lock reply dword is preset to before the request.
inline constexpr std::uint32_t kLockReplyPreset = 0xAA55AA55u;

// Data level status and the count of a data read: bit 31 valid, bit 30 error.
inline constexpr std::uint32_t kStatusValid = 0x80000000u;
inline constexpr std::uint32_t kStatusError = 0x40000000u;
inline constexpr std::uint32_t kLevelBytesMask = 0x3FFFFFFFu; // data level: bytes waiting
inline constexpr std::uint32_t kReadBytesMask = 0x0FFFFFFFu;  // data read: bytes read

// The first driver version that carries vendor commands as one request; older drivers take the
// command on pipe 0 and give the reply on pipe 1.
inline constexpr std::uint32_t kVendorRequestDriver = 0x60212;
// From this driver version on the command-vector interface version is 4.4.
inline constexpr std::uint32_t kFixedInterfaceDriver = 0x60213;
inline constexpr std::uint32_t kCommandVectorInterface = 0x40004;

} // namespace kdrv

// Basic platform types and the Win32 numbers the driver's rules are written in.
// Both platform implementations (win32/ and sim/) produce exactly these values.
#pragma once

#include <cstdint>

namespace plat {

// A device or file handle as the platform hands it out (pointer-sized).
using Handle = std::uintptr_t;

// The value the driver uses for "no handle held".
inline constexpr Handle kNoHandle = 6;
// What a failed open returns (INVALID_HANDLE_VALUE).
inline constexpr Handle kInvalidHandle = ~Handle{0};

// Win32 error numbers used by the driver.
enum : std::uint32_t {
    kErrSuccess = 0,
    kErrInvalidFunction = 1,
    kErrFileNotFound = 2,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrNotEnoughMemory = 8,
    kErrGenFailure = 31,
    kErrInvalidParameter = 87,
    kErrSemTimeout = 121,
    kErrInsufficientBuffer = 122,
    kErrBusyDrive = 142,
    kErrBusy = 170,
    kErrNoMoreItems = 259,
    kErrIoDevice = 1117,
    kErrDeviceNotConnected = 1167,
    kErrTooManyLinks = 1142,
    kErrTransferFailed = 1460, // ERROR_TIMEOUT: used by the adapter for a failed transfer
};

// A 16-byte interface class identifier in the Windows GUID layout.
struct TGUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend bool operator==(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16);

} // namespace plat

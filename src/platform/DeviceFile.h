// Device files of the kernel driver: open, control request, read, close.
// All requests are synchronous. Failures set the thread's last error.
#pragma once

#include "platform/Types.h"

#include <cstdint>

namespace plat {

enum DeviceAccess : std::uint32_t {
    kAccessRead = 0x80000000u,  // GENERIC_READ
    kAccessWrite = 0x40000000u, // GENERIC_WRITE
};

// Opens an existing file or device by name, without sharing and without flags.
// Returns kInvalidHandle on failure (last error set).
Handle OpenDeviceFile(const char16_t* path, std::uint32_t access);

// One device I/O control request. bytesReturned may be null.
bool DeviceControl(Handle handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* bytesReturned);

// A synchronous read of the device file. bytesRead may be null.
bool ReadDeviceFile(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* bytesRead);

bool CloseDeviceFile(Handle handle);

} // namespace plat

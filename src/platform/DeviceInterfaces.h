// Device-interface enumeration (the SetupAPI), bound at run time.
// The functions keep the SetupAPI's own semantics: sizes, flags, records and errors. Called while
// not bound, each fails with error 1 (ERROR_INVALID_FUNCTION). The library is loaded from the
// system directory only.
#pragma once

#include "platform/Types.h"

#include <cstdint>

namespace plat {

// Binds the enumeration functions. True when all four are available.
bool BindSetupApi();
// Releases the binding (nothing when not bound).
void ReleaseSetupApi();
bool IsSetupApiBound();

using DevInfoSet = void*;
// What SetupDiGetClassDevsW returns on failure.
inline const DevInfoSet kInvalidDevInfoSet = reinterpret_cast<DevInfoSet>(~std::uintptr_t{0});

inline constexpr std::uint32_t kDigcfPresent = 0x02;
inline constexpr std::uint32_t kDigcfDeviceInterface = 0x10;

// SP_DEVICE_INTERFACE_DATA on x86_64: 32 bytes, size field first.
inline constexpr std::uint32_t kInterfaceDataSize = 32;
// The size field of SP_DEVICE_INTERFACE_DETAIL_DATA_W on x86_64; the zero-terminated
// UTF-16 path follows at byte offset 4.
inline constexpr std::uint32_t kInterfaceDetailSizeField = 8;
inline constexpr std::uint32_t kInterfaceDetailPathOffset = 4;

// SetupDiGetClassDevsW(classGuid, no enumerator, no window, flags).
DevInfoSet GetClassDevs(const TGUID& classGuid, std::uint32_t flags);
// SetupDiEnumDeviceInterfaces(set, no device data, classGuid, index, interfaceData).
// interfaceData points to kInterfaceDataSize bytes whose size field the caller has set.
bool EnumDeviceInterfaces(DevInfoSet set, const TGUID& classGuid, std::uint32_t index, void* interfaceData);
// SetupDiGetDeviceInterfaceDetailW(set, interfaceData, detail, detailSize, requiredSize, no device data).
bool GetDeviceInterfaceDetail(DevInfoSet set, void* interfaceData, void* detail, std::uint32_t detailSize,
                              std::uint32_t* requiredSize);
// SetupDiDestroyDeviceInfoList.
bool DestroyDeviceInfoList(DevInfoSet set);

} // namespace plat

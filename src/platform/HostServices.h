// The host's services: DIAdem's measurement services (GfSMEAS.DLL, ordinals 780 to 880) and message
// services (GFSWEMI.DLL, ordinals 12 to 50), and the entry points of the host's callback table.
//
// A platform interface like the Win32 calls and the kernel driver: each service is declared here
// once, with its argument list, and has two implementations. The product binds the host's DLLs by
// ordinal through import libraries made from hostdll/GfSMEAS.def and hostdll/GFSWEMI.def; the test
// programs and tools link the simulated host (sim/host/), which defines the same functions.
//
// Conventions of the argument lists:
// - `host` is the address of the host object of the record in hand.
// - `group` is the group's `GroupNumber`; `index` a channel's 1-based position in its group.
// - A "buffer" is the address of 8-bit memory and its capacity in bytes (terminator included); the
//   host writes a zero-terminated text into it.
// - Texts handed to the host are zero-terminated 8-bit texts.
// - An argument that is the address of a field of a host record (a pointer field, a clock item's
//   `Value`) is passed as an untyped address: such fields are not aligned.
// - Where the host's result is of no use to the driver, the declaration has none.
#pragma once

#include <cstdint>

extern "C" {

// --- GfSMEAS.DLL ---

// 780: returns memory that 781 handed out; `pointerField` is the address of the pointer field.
void GfsMeasFreeMemory(void* host, void* pointerField, std::uint16_t count, std::uint16_t size);
// 781: count elements of `size` bytes; the host writes their address into the pointer field.
// 0 = refused.
std::int32_t GfsMeasAllocMemory(void* host, void* pointerField, std::uint16_t count, std::uint16_t size);
// 782: the file path from directory, name and extension, written into the buffer.
void GfsMeasBuildFilePath(void* host, const char* directory, const char* name, const char* extension,
                          char* buffer, std::uint16_t capacity);
// 786: host text `number` (7: the directory of disk data).
void GfsMeasGetHostText(void* host, std::uint32_t number, char* buffer, std::uint16_t capacity);
// 787, 788: physical value = raw value x factor + offset.
void GfsMeasSetInputScaling(void* host, std::uint32_t group, std::uint16_t index, double factor,
                            double offset, std::uint32_t type);
void GfsMeasSetOutputScaling(void* host, std::uint32_t group, std::uint16_t index, double factor,
                             double offset, std::uint32_t type);
// 791
void GfsMeasSetSampleInterval(void* host, std::uint32_t group, double seconds);
// 792, 796
void GfsMeasGetChannelName(void* host, std::uint32_t group, std::uint16_t index, char* buffer,
                           std::uint16_t capacity);
void GfsMeasGetGroupName(void* host, std::uint32_t group, char* buffer, std::uint16_t capacity);
// 798: the sampling interval in seconds, written through `seconds` and also returned.
double GfsMeasGetSampleInterval(void* host, std::uint32_t group, double* seconds);
// 799, 800 (of 800 only the low 16 bits count).
std::uint32_t GfsMeasGetValuesPerBlock(void* host, std::uint32_t group);
std::uint32_t GfsMeasGetBlockMultiplier(void* host, std::uint32_t group);
// 801, 802: not 0 = yes.
std::int32_t GfsMeasIsExternalClock(void* host, std::uint32_t group);
std::int32_t GfsMeasIsExternalStart(void* host, std::uint32_t group);
// 804: free host memory in bytes.
std::int32_t GfsMeasGetFreeMemory(void* host);
// 806: 0 = the host refuses a recording of `count` values.
std::int32_t GfsMeasCheckDiskCapacity(void* host, std::uint32_t count);
// 807: `one` is always 1.
void GfsMeasGetTriggerSettings(void* host, std::uint32_t group, std::uint16_t one, std::uint32_t* a,
                               std::uint32_t* b, std::uint32_t* c, std::uint32_t* d, std::uint16_t* e);
// 808: the address of the input group record.
void GfsMeasInitInputGroup(void* host, void* groupRecord);
// 811: the address of the group record and of the 31-byte disk file header.
void GfsMeasSetDiskFileHeader(void* host, void* groupRecord, const void* header);
// 817
void GfsMeasSetDataFormat(void* host, std::uint32_t group, std::uint8_t format);
// 818: hands over the value the driver placed in the host object's `ValueSlot`.
void GfsMeasPutSingleValue(void* host, std::uint32_t group, std::uint16_t index);
// 819: the host places the output value in the host object's `ValueSlot` and sets *changed.
void GfsMeasGetOutputValue(void* host, std::uint32_t tag, std::uint16_t subTag, std::uint32_t group,
                           std::uint16_t index, std::uint32_t* changed);
// 820
void GfsMeasDiskModeStarted(void* host, std::uint32_t group);
// 865: nil = no buffer now.
void* GfsMeasGetBlockBuffer(void* host, std::uint32_t group);
// 866
void GfsMeasCommitBlock(void* host, std::uint32_t group, std::uint16_t channels, std::uint32_t scans);
// 869, 871, 868, 874: `name` is the address of a clock item's `Name` field.
void GfsMeasRegisterClockChannel(void* host, const char* name, double scale, double offset,
                                 std::uint32_t type, const char* text);
void GfsMeasGetClockChannelName(void* host, const char* name, char* buffer, std::uint16_t capacity);
// 868: `value` is the address of the clock item's 8-byte `Value` field.
void GfsMeasSetClockValue(void* host, const char* name, const void* value);
// 874: the start value itself.
void GfsMeasSetClockStartValue(void* host, const char* name, double value);
// 880: keeps `length` bytes from `address` resident.
void GfsMeasLockMemory(void* host, const void* address, std::uint32_t length);

// --- GFSWEMI.DLL ---

// 12: `count` zero-terminated texts laid one after another; `one` is always 1.
void GfsWemiSetVersionStrings(std::uint16_t id, std::uint32_t handle, std::uint16_t one, const char* texts,
                              std::uint16_t count);
// 25: message text `number` of the message file, with the parameter `selector` (-1: none).
void GfsWemiGetMessageText(std::uint16_t id, std::uint32_t handle, std::uint16_t number,
                           std::int32_t selector, char* buffer, std::uint16_t capacity);
// 27: attaches the message file `name`; the host writes the handle into *handle (0 = failed).
std::int32_t GfsWemiAttachMessageFile(std::uint16_t id, const char* name, std::uint32_t* handle);
// 28
void GfsWemiReleaseMessageFile(std::uint16_t id, std::uint32_t* handle);
// 29
void GfsWemiSetDescriptionFile(const char* name);
// 30: the driver's id in the low 16 bits; 0 = none.
std::uint32_t GfsWemiGetDriverId();
// 50: shows message `number` of the message file with the parameter text (withText 1) or none (0).
void GfsWemiShowMessage(std::uint16_t id, std::uint32_t handle, std::uint32_t number, const char* text,
                        std::uint16_t withText);

} // extern "C"

// --- the host's callback table ---
//
// `CallbackTable` of the host object points to the host's callback object, whose first field points
// to a table of three entry points. Each takes the host object's `CallbackId` first.

// Slot 0: hands channel `index` of the group to the host; the group number comes as its low and
// its second byte. The result is not used.
using TIntrCallback0 = void (*)(std::uint16_t callbackId, std::int32_t groupLow, std::int32_t groupHigh,
                                std::int32_t index);
// Slots 1 and 2: the address of the input group record; a Boolean result in the low byte (slot 1:
// not 0 = the group is to stop).
using TIntrCallback12 = std::uint8_t (*)(std::uint16_t callbackId, void* groupRecord);

inline constexpr int kIntrCallbackSlots = 3;

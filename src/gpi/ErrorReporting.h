// Error reporting to the host: numbered messages of the driver's message file "VANTREL", with a
// parameter text, through the host's message service; and the error state that steers the
// set-up commands.
#pragma once

#include "gpi/HostRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t kMsgParamSize = 256;
inline constexpr std::size_t kMsgFileSlots = 11; // host driver ids 0 to 10

// The number of the last reported error; 0 = none. Set by ReportError (and to $FFFFFFFF by the
// clock set-up for an unknown item kind); cleared only by command 0.
extern std::uint32_t LastMeasError;
// The zero-terminated parameter text of a message; the host's naming services write into it.
extern std::array<char, kMsgParamSize> MsgParam;
// Per host driver id 0 to 10: the handle of the attached message file; 0 = none.
extern std::array<std::uint32_t, kMsgFileSlots> MsgFileHandles;

// Hands a positive message number and its parameter text to the host and records the number in
// LastMeasError. Code 0 or negative does nothing. Text: a zero-terminated text or nil; WithText 1
// when Text is the message's parameter, 0 when there is none. Host names the record in hand.
void ReportError(TMeasHost Host, std::int32_t Code, const char* Text, std::uint16_t WithText);
// LastMeasError = 0.
bool NoError();

// The host's message numbers and what fills their parameter.
enum EHostMessage : std::int32_t {
    HM_BOARD_NOT_OPENED = 1,       // a board entry's board does not open
    HM_INPUT_CHANNEL_RANGE = 4,    // analog input number out of range, or a line not made an input
    HM_INPUT_CHANNEL_KIND = 5,     // an input channel of an unknown kind
    HM_OUTPUT_CHANNEL = 8,         // analog or counter output out of range, or a line not made an output
    HM_ACQUISITION_FAILED = 10,    // the board's acquisition thread stopped with an error
    HM_HOST_MEMORY = 14,           // host memory too small or refused for a ring or disk buffer
    HM_SAMPLE_RATE = 16,           // the board refuses the sample rate
    HM_NO_BOARD_ENTRY = 18,        // an input group ends whose first channel has no board entry
    HM_DISK_CAPACITY = 20,         // the host refuses the capacity of a disk recording
    HM_ACQUISITION_MODE = 22,      // an acquisition mode other than 0, 1, 3, 4
    HM_BLOCK_MEMORY = 25,          // 16 bytes of free host memory or less for a board entry's block
    HM_RING_TOO_LARGE = 27,        // ring buffers of more than 32760 values per channel
    HM_TRIGGER_REFUSED = 33,       // trigger settings refused: first or fourth value not 0
    HM_TRIGGER_E_REFUSED = 34,     // trigger settings refused: fifth value not 0
    HM_SEVERAL_BOARD_ENTRIES = 35, // a ring or disk group with channels of more than one board entry
    HM_DISK_BUFFER_HELD = 36,      // the board's disk buffer is still held
    HM_CLOCK_GROUP_MARKED = 40,    // the host marks the clock group
    HM_CLOCK_ENTRY_FAILED = 41,    // after a clock entry, while LastMeasError is not 0
};

// What fills a message's parameter text.
enum EMessageParam : std::uint8_t {
    MP_DISPLAY_NAME,         // the board entry's DisplayName
    MP_CHANNEL_NAME,         // the channel's name from the host
    MP_GROUP_NAME,           // the group's name from the host
    MP_CHANNEL_NAME_OR_NONE, // none for a range error (nil, WithText 0); the channel name for a line
    MP_EMPTY,                // an empty text
    MP_CLOCK_GROUP_NAME,     // the clock group's name from the host
    MP_CLOCK_CHANNEL_NAME,   // the clock channel name of the entry's first item
};

struct THostMessage {
    EHostMessage Code;
    EMessageParam Param;
};

inline constexpr std::array<THostMessage, 18> kHostMessages{{
    {HM_BOARD_NOT_OPENED, MP_DISPLAY_NAME},
    {HM_INPUT_CHANNEL_RANGE, MP_CHANNEL_NAME},
    {HM_INPUT_CHANNEL_KIND, MP_CHANNEL_NAME},
    {HM_OUTPUT_CHANNEL, MP_CHANNEL_NAME_OR_NONE},
    {HM_ACQUISITION_FAILED, MP_EMPTY},
    {HM_HOST_MEMORY, MP_GROUP_NAME},
    {HM_SAMPLE_RATE, MP_EMPTY},
    {HM_NO_BOARD_ENTRY, MP_GROUP_NAME},
    {HM_DISK_CAPACITY, MP_GROUP_NAME},
    {HM_ACQUISITION_MODE, MP_GROUP_NAME},
    {HM_BLOCK_MEMORY, MP_DISPLAY_NAME},
    {HM_RING_TOO_LARGE, MP_GROUP_NAME},
    {HM_TRIGGER_REFUSED, MP_GROUP_NAME},
    {HM_TRIGGER_E_REFUSED, MP_GROUP_NAME},
    {HM_SEVERAL_BOARD_ENTRIES, MP_GROUP_NAME},
    {HM_DISK_BUFFER_HELD, MP_GROUP_NAME},
    {HM_CLOCK_GROUP_MARKED, MP_CLOCK_GROUP_NAME},
    {HM_CLOCK_ENTRY_FAILED, MP_CLOCK_CHANNEL_NAME},
}};

// Capacity of the buffers of the clock naming calls.
inline constexpr std::uint16_t kClockNameCapacity = 161;

namespace gpi {

// The driver's id from the host (the low 16 bits of its answer).
std::uint16_t DriverId();
// The message file slot of a driver id; nil for an id above 10, which has no slot.
std::uint32_t* MsgFileHandleSlot(std::uint16_t id);
// The message file handle of a driver id; 0 for an id without a slot or without a file.
std::uint32_t MsgFileHandle(std::uint16_t id);
// Attaches the message file "VANTREL" for the id into its slot. True when the slot holds a handle
// afterwards. An id of 0 or above 10 attaches nothing and gives false.
bool AttachMessageFile(std::uint16_t id);
// Releases the id's message file when the id has a slot that holds a handle; the slot is 0 after.
void ReleaseMessageFile(std::uint16_t id);

// MsgParam := text, cut to 255 characters and terminated.
void SetMsgParam(std::string_view text);
// The text in MsgParam, up to its terminator.
std::string_view MsgParamText();
// The host's name of channel `index` of the group, or of the group, into MsgParam.
void ChannelNameToMsgParam(TMeasHost host, std::uint32_t group, std::uint16_t index);
void GroupNameToMsgParam(TMeasHost host, std::uint32_t group);

} // namespace gpi

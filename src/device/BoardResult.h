// Results of the board-indexed procedures: 0 for success, a count or value where a procedure
// returns one, or one of the negative error codes below.
#pragma once

#include <cstdint>
#include <string_view>

using BoardResult = std::int32_t;

inline constexpr BoardResult ERR_NOT_OPEN = -1;           // board not open
inline constexpr BoardResult ERR_ARGUMENT = -2;           // argument out of range
inline constexpr BoardResult ERR_STREAM = -3;             // the acquisition thread failed to read the stream
inline constexpr BoardResult ERR_RANGE = -5;              // channel or port absent, list full, wrong module
inline constexpr BoardResult ERR_DIRECTION = -6;          // TTL direction conflict
inline constexpr BoardResult ERR_DEVICE = -99;            // device, transfer or resource failure
inline constexpr BoardResult ERR_COUNTER_MODE = -100;     // counter mode
inline constexpr BoardResult ERR_ALREADY_LISTED = -4097;  // TTL channel already in the scan list
inline constexpr BoardResult ERR_USB_FAILED = 0x55000000; // a USB-level request failed

// The name of a result code for traces and test output ("ERR_DEVICE"); empty for any other value
// (success, a count or a value).
constexpr std::string_view ResultName(BoardResult result) {
    switch (result) {
    case ERR_NOT_OPEN:
        return "ERR_NOT_OPEN";
    case ERR_ARGUMENT:
        return "ERR_ARGUMENT";
    case ERR_STREAM:
        return "ERR_STREAM";
    case ERR_RANGE:
        return "ERR_RANGE";
    case ERR_DIRECTION:
        return "ERR_DIRECTION";
    case ERR_DEVICE:
        return "ERR_DEVICE";
    case ERR_COUNTER_MODE:
        return "ERR_COUNTER_MODE";
    case ERR_ALREADY_LISTED:
        return "ERR_ALREADY_LISTED";
    case ERR_USB_FAILED:
        return "ERR_USB_FAILED";
    default:
        return {};
    }
}

// Results of the board-indexed procedures: 0 for success, a count or value where a procedure
// returns one, or one of the negative error codes below.
#pragma once

#include <cstdint>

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

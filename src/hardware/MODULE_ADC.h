// The analog inputs of a board: single values (converted on demand or taken from the running
// acquisition in virtual single mode), the converter control word of a channel, the AD channel
// list with its gain groups, the sample rate and its divisor, the end-of-conversion delay, the
// trigger word and the differential flag, and the board's master/slave role.
//
// Registers: 10 end-of-conversion delay; 24 sample divisor; 27 channel word of a single
// conversion and its result; 28 start of a single conversion (and on protocol 1 bits 8 to 15 of
// the result); 33 conversion status (bit 5 ready, from FPGA revision $140201 on protocol 2); 63 on
// simultaneous modules the gain groups (bit 0 channels 0 to 5, bit 1 channels 6 to 11) and the
// high-rate bit 2.
//
// Threads: every procedure runs on a host thread and takes no lock of its own. The on-demand
// conversion holds the kernel driver's device lock across its register accesses; a lock that was
// not granted is never released. In virtual single mode the latest value of a channel is read
// under the acquisition thread's update lock.
#pragma once

#include "device/BoardResult.h"
#include "hardware/Board.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Bits of control register 0. The trigger word of a board carries only kTriggerBitsMask of them;
// the start merges it into the control word.
inline constexpr std::uint32_t kCtrlInternalClock = 0x1;
inline constexpr std::uint32_t kCtrlExtClock = 0x2;
inline constexpr std::uint32_t kCtrlClockEdge = 0x4;
inline constexpr std::uint32_t kCtrlExtStart = 0x8;
inline constexpr std::uint32_t kCtrlStartEdge = 0x10;
inline constexpr std::uint32_t kCtrlDifferential = 0x100;
inline constexpr std::uint32_t kCtrlMaster = 0x200;
inline constexpr std::uint32_t kCtrlSlave = 0x400;
inline constexpr std::uint32_t kCtrlExtStartEnable = 0x800;
inline constexpr std::uint32_t kTriggerBitsMask = 0xC1E;

// FPGA revisions (dwAlteraRevision) from which the box offers a feature: the conversion status
// with its ready bit and the end-of-conversion delay in 100 ns units; external clock together
// with external start setting control bit 10.
inline constexpr std::uint32_t kRevisionConversionStatus = 0x140201;
inline constexpr std::uint32_t kRevisionExtClockStart = 0x170522;

// Bit 5 of register 33: the single conversion's value is ready.
inline constexpr std::uint32_t kConversionReady = 0x20;

// The conversion delays older FPGA revisions can express, in ns, ascending: h x 20000 + m x 1000
// + l x 100 for h in 0..2 and m, l in 0..7, without 0.
inline constexpr std::size_t kEOCDelayTableSize = 191;
inline constexpr std::array<std::uint32_t, kEOCDelayTableSize> EOCDelayTable = [] {
    std::array<std::uint32_t, kEOCDelayTableSize> table{};
    std::size_t n = 0;
    for (std::uint32_t h = 0; h <= 2; ++h)
        for (std::uint32_t m = 0; m <= 7; ++m)
            for (std::uint32_t l = 0; l <= 7; ++l)
                if (h + m + l != 0) table[n++] = h * 20000 + m * 1000 + l * 100;
    return table;
}();

// The trigger word of each board slot (bits of kTriggerBitsMask), by board index. Set by
// SetTriggerMode, cleared by ResetADChannelLists, merged into register 0 by the start.
extern std::array<std::uint32_t, kBoardSlots> TriggerBits;

// --- single values ---

// The converter control word of a channel. Mode: 0 single-ended, 1 differential (2 as well on the
// ADAS3022 converter); Range is the gain index; Coupling and Reserved do not enter the word.
// 0; ERR_NOT_OPEN; ERR_RANGE for a channel above the card's channel count or a differential
// request the module cannot serve. Code is 0 unless the result is 0.
[[nodiscard]] BoardResult GetADChannelCode(std::int32_t Board, std::uint32_t Channel, std::uint32_t Range,
                                           std::uint32_t Coupling, std::uint32_t Reserved, std::uint32_t Mode,
                                           std::uint32_t& Code);
// One value of a channel: in virtual single mode the latest value the acquisition thread saw
// (0 with no thread, ERR_DEVICE while it has no data yet), otherwise a conversion under the device
// lock. 0; ERR_NOT_OPEN; ERR_ARGUMENT for Channel 16 or above or Coupling above 1; the error of
// GetADChannelCode for a channel it refuses (before the device lock); ERR_DEVICE when the device
// lock is not granted (nothing converted, the lock not released); or the error of a register
// access. Value is set only on success.
[[nodiscard]] BoardResult ReadADSingleValue(std::int32_t Board, std::uint32_t Channel, std::uint32_t Range,
                                            std::uint32_t Coupling, std::uint32_t Reserved,
                                            std::uint32_t Mode, std::uint32_t& Value);
// The value of ReadADSingleValue, 0 on any failure.
std::uint32_t GetSingleValueEx(std::int32_t Board, std::uint32_t Channel, std::uint32_t Range,
                               std::uint32_t Coupling, std::uint32_t Reserved, std::uint32_t Mode);
// GetSingleValueEx with Reserved 0 and Mode the board's differential flag.
std::uint32_t GetSingleValue(std::int32_t Board, std::uint32_t Channel, std::uint32_t Range,
                             std::uint32_t Coupling);

// Virtual single mode on and off: 0, or ERR_NOT_OPEN.
[[nodiscard]] BoardResult SetVirtualSingleMode(std::int32_t Board);
[[nodiscard]] BoardResult ClearVirtualSingleMode(std::int32_t Board);
// 1 in virtual single mode, else 0 (also for a board that is not open).
BoardResult GetVirtualSingleMode(std::int32_t Board);

// The board's role: 0 standalone, 1 master, 2 slave. 0; -1 for a board that is not open or a
// Mode outside 0 to 2 (the role unchanged).
[[nodiscard]] BoardResult SetMasterSlave(std::int32_t Board, std::int32_t Mode);

// --- channel list, rate, delay, trigger ---

// Appends a channel to the AD list: AddADChannelEx with Reserved 0 and Differential the board's
// differential flag.
[[nodiscard]] BoardResult AddADChannel(std::int32_t Board, std::int32_t Channel, std::int32_t Gain,
                                       std::int32_t Coupling);
// 0; ERR_NOT_OPEN; ERR_ARGUMENT for a negative Channel, Gain or Coupling; ERR_RANGE for a channel
// the card does not have, a full list or a counter module; ERR_DEVICE when the channel has no
// control word. A refusal changes nothing.
[[nodiscard]] BoardResult AddADChannelEx(std::int32_t Board, std::int32_t Channel, std::int32_t Gain,
                                         std::int32_t Coupling, std::int32_t Reserved,
                                         std::int32_t Differential);
// Sets the sample rate per channel (S/s) within the board's limits and writes the divisor to
// register 24. The stored rate (nADSampleRate); ERR_NOT_OPEN; ERR_ARGUMENT for a rate that is not
// finite, below 0.6, above the base clock or above the converter's speed, and on protocol 1 for a
// divisor register 24 cannot hold (nothing stored then).
[[nodiscard]] BoardResult SetSampleRate(std::int32_t Board, double Rate);
// Writes the end-of-conversion delay to register 10 in the encoding of the board's FPGA revision.
// 0 (also for 0 ns, nothing written); ERR_NOT_OPEN; ERR_ARGUMENT for a negative delay; the write's
// error.
[[nodiscard]] BoardResult SetADEOCDelay(std::int32_t Board, std::int32_t DelayNs);
// The delay that spreads the time a scan leaves free evenly over the list, at least 500 ns.
[[nodiscard]] BoardResult SetAutoADEOCDelay(std::int32_t Board);
// Sets the board's trigger word from bit 0 of each argument; nothing is written to the box. 0, or
// ERR_NOT_OPEN.
[[nodiscard]] BoardResult SetTriggerMode(std::int32_t Board, std::int32_t ExtStart, std::int32_t ExtClock,
                                         std::int32_t Edge);
// The differential flag := Flag. 0, or ERR_NOT_OPEN.
[[nodiscard]] BoardResult SetDifferentialMode(std::int32_t Board, std::uint8_t Flag);

// The list part of a channel-list reset: zeroes the AD list, its control words and the gain list,
// the trigger word, on simultaneous modules the gain-group bits 0 and 1 of register 63, the AD,
// A/B and counter list sizes and the differential flag. 0, or ERR_NOT_OPEN.
[[nodiscard]] BoardResult ResetADChannelLists(std::int32_t Board);

// The counters of a board: the per-board counter set-up, the six counter modes on counter modules
// and on the counters integrated into a measurement module, the board's counter list, two
// per-counter properties, the reset of a counter and the latest value of a counter in virtual
// single mode.
//
// Entry addressing, shared by every user of CounterSetups: the `Channel` field of entry i, for i
// below TBoard.nCTChannelListSize, is the counter list (the counter listed at position i); every
// other field of entry c (mode, set-up, LatestValue) belongs to counter channel c. The preparation
// and the acquisition thread reach a listed counter's fields through CounterListChannel and
// CounterEntry (or CounterLatestValueSlot).
//
// Registers of the integrated counters: 43, 44 data width of counters 0 and 1; 45 enable mask;
// 47 mode fields (bits 5c..5c+4), data width active (bit 10 + c) and input select (bit 12 + c) of
// counter c; 48 incremental counter; 51 its start value; 52 its data width. Registers of the
// counter module: 88 counter select mask (followed by 45 := 0), 89 to 94 one bit per counter (two
// per counter in 92 for the incremental counter), 95 input select and reset mode 2.
//
// Threads: configuration, listing, properties and reset run on host threads before the
// acquisition thread starts. While a measurement runs the thread writes LatestValue under its
// UpdateLock and GetCounterValue reads it under the same lock; PollCount, EnableMask and the
// re-arm writes belong to the host thread that reads values.
#pragma once

#include "device/BoardResult.h"
#include "hardware/Board.h"

#include <array>
#include <cstdint>

inline constexpr int kCounterEntries = 64;
inline constexpr std::int32_t kMaxCounterChannel = kCounterEntries - 1;
// Counters the box's registers can address: two integrated into a measurement module, sixteen on
// a counter module. A card description that claims more offers no more.
inline constexpr std::int32_t kIntegratedCounters = 2;
inline constexpr std::int32_t kCounterModuleCounters = 16;
// Channels GetCounterValue answers for.
inline constexpr std::int32_t kMaxCounterValueChannel = 47;

// Counter modes.
inline constexpr std::int32_t CT_MODE_IMPULSE = 0;
inline constexpr std::int32_t CT_MODE_FREQUENCY = 1;
inline constexpr std::int32_t CT_MODE_PERIOD = 2;
inline constexpr std::int32_t CT_MODE_PULSE_WIDTH = 3;
inline constexpr std::int32_t CT_MODE_ENABLE_ONLY = 4;
inline constexpr std::int32_t CT_MODE_INCREMENTAL = 5;

// Properties of SetCounterChannelProperty.
inline constexpr std::int32_t CT_PROP_INPUT_SELECT = 0x40001;
inline constexpr std::int32_t CT_PROP_DATA_WIDTH = 0x40002;

struct TCounterEntry {
    std::uint32_t Channel = 0;        // the counter listed at this position of the list
    std::uint32_t Mode = 0;           // 0..5
    std::uint32_t ClearOnStart = 0;   // 0 or 1
    std::uint32_t StartValue = 0;     // preset value
    std::uint32_t ResolutionLow = 0;  // low 16 bits of the resolution set-up value
    std::uint32_t ResolutionHigh = 0; // high 16 bits of the resolution set-up value
    std::uint32_t LatestValue = 0;    // virtual single mode; under the thread's UpdateLock
};

struct TCounterSetup {
    std::uint32_t EnableMask = 0; // bit c: counter c enabled (bit 8 + c: re-armed counter module counter)
    std::array<TCounterEntry, kCounterEntries> Entries{};
    std::uint32_t Register95Image = 0; // bit c: counter c uses reset mode 2 (counter module)
    std::uint32_t PollCount = 0;       // value reads since the last re-arm (counter module)
    std::uint32_t PollLimit = 0;       // re-arm period in value reads
};

// One set-up per board slot, all zero at load, never cleared as a whole.
extern std::array<TCounterSetup, kBoardSlots> CounterSetups;

// Configures counter Channel for Mode. 0; ERR_NOT_OPEN; ERR_RANGE channel not available (below 0,
// not below the card's counter count unless the card has one counter and Mode is 5, above 63, or
// beyond the counters the module's registers address); ERR_COUNTER_MODE Mode outside 0..5;
// ERR_ARGUMENT StartValue below 0, Edge, Direction, ClearOnStart or ResetLevel outside 0..1,
// ResetMode outside 0..3 or Interpolation outside 0..2 (nothing stored or written for any of
// these); ERR_DEVICE a register read for a read-modify-write failed (that register and the ones
// after it are not written).
[[nodiscard]] BoardResult ConfigureCounter(std::int32_t Board, std::int32_t Channel, std::int32_t Mode,
                                           std::int32_t Edge, std::int32_t Direction, std::int32_t Option,
                                           std::int32_t StartValue, std::int32_t Resolution,
                                           std::int32_t ClearOnStart, std::int32_t ResetMode,
                                           std::int32_t ResetLevel, std::int32_t Interpolation);
// Appends Channel to the board's counter list. 0; ERR_NOT_OPEN; ERR_RANGE when the list holds
// more than the card's counter count or 64 counters, or the channel is one ConfigureCounter
// refuses (judged with the mode the channel's entry holds). A channel may be listed twice.
[[nodiscard]] BoardResult AddCTChannel(std::int32_t Board, std::int32_t Channel);
// CT_PROP_INPUT_SELECT: Value bit 0 selects the counter's input. CT_PROP_DATA_WIDTH: Value 8..31
// sets a data width of Value bits, any other value the full width. 0; ERR_NOT_OPEN; ERR_ARGUMENT
// any other Prop; ERR_RANGE channel not available, or a data width for a counter that has no
// width register (counters 0 and 1 have them); ERR_DEVICE a register read failed.
[[nodiscard]] BoardResult SetCounterChannelProperty(std::int32_t Board, std::int32_t Channel,
                                                    std::int32_t Prop, std::int32_t Value);
// Resets counter Channel: register 88 := 1 shl Channel, then register 45 := 0. 0; ERR_NOT_OPEN;
// ERR_ARGUMENT Channel outside 0..15 or not available on the card; or the error of the failed
// register write (the second write is not made after a failed first one).
[[nodiscard]] BoardResult ResetCounterChannel(std::int32_t Board, std::int32_t Channel);
// The latest value of a listed counter in virtual single mode, scaled by its mode (x 10 for
// frequency, x 100 for period and pulse width, 32-bit wrapping); 0 when the board is not open,
// Channel is outside 0..47, the board has no acquisition thread, no data is available yet, the
// board is not in virtual single mode, or the channel is not listed. Counter modules re-arm their
// measuring counters every PollLimit + 1 reads.
BoardResult GetCounterValue(std::int32_t Board, std::int32_t Channel);

// The channel listed at ListPosition of the board's counter list; -1 when Board or ListPosition
// is out of range or the position is not listed.
std::int32_t CounterListChannel(std::int32_t Board, std::int32_t ListPosition);
// The entry of counter Channel (its set-up and latest value); nullptr when Board or Channel is out
// of range.
TCounterEntry* CounterEntry(std::int32_t Board, std::int32_t Channel);
// The LatestValue field of the counter listed at ListPosition; nullptr when Board or ListPosition
// is out of range or the position is not listed.
std::uint32_t* CounterLatestValueSlot(std::int32_t Board, std::int32_t ListPosition);

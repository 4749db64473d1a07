// The user's hardware settings per board slot, in memory only: the driver start-up writes their
// defaults, the hardware settings dialog edits them and the measurement commands read them.
// They are zero when the library is loaded. All access is on host threads; there is no lock.
#pragma once

#include "device/BoardSlots.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kSettingsKinds = 3;           // 0 analog, 1 digital, 2 counter
inline constexpr int kInputSettingsChannels = 80;  // input channels 0 to 79 per kind
inline constexpr int kOutputSettingsChannels = 16; // output channels 0 to 15 per kind
inline constexpr std::size_t kDiskFileNameSize = 9;

struct TBoardSettings {
    // Base name of the board's data file in disk recording mode; zero-terminated when shorter than
    // 9 characters, without a terminator when it fills the field.
    std::array<char, kDiskFileNameSize> DiskFileName{};
    std::uint32_t ADMode = 0;            // 0 single ended, 1 differential
    std::uint32_t ExternalEvent = 0;     // 0 none, 1 external start, 2 external clock
    std::uint32_t ExternalEventEdge = 0; // 0 rising, 1 falling
    std::uint32_t RunMode = 0;           // 0 standalone, 1 master, 2 slave
    std::uint32_t KeepLastDACValue = 0;  // 0 No, 1 Yes

    friend bool operator==(const TBoardSettings&, const TBoardSettings&) = default;
};

struct TInputChannelSettings {
    std::uint32_t GainIndex = 0;       // 0 no gain, 1 gain 2, 2 gain 4, 3 gain 8
    std::uint32_t Polarity = 0;        // 0 unipolar, 1 bipolar
    std::uint32_t CounterMode = 0;     // 0 impulse, 1 frequency, 2 period, 3 pulse width, 4 incremental
    std::uint32_t DigitalBitWidth = 0; // 0 bit, 1 byte, 2 word; only channel 0 of a kind counts
    std::uint32_t CounterEdge = 0;     // 0 rising, 1 falling
    std::int32_t CounterStartValue = 0;
    std::uint32_t CountDirection = 0;      // 0 up, 1 down
    std::uint32_t CounterDataWidth = 0;    // 0 32 bits to 6 8 bits, in steps of 4 bits
    std::uint32_t FrequencyResolution = 0; // 0 1 Hz, 1 10 Hz, 2 100 Hz, 3 1000 Hz
    std::uint32_t CounterResolution = 0;   // 0 100 ns, 1 20 ns
    std::uint32_t Interpolation = 0;       // 0 single, 1 double, 2 fourfold
    std::uint32_t ClearOnStart = 0;        // 1 clear the counter at the start
    std::uint32_t ResetInputMode = 0;      // 0 off, 1 level, 3 edge (2 counts as level)
    std::uint32_t ResetEdgeLevel = 0;      // 0 rising edge or low level, 1 falling edge or high level
    std::uint32_t TimestampMode = 0;       // 1 timestamp, 0 volume flow
    std::uint32_t TimestampResolution = 0; // 0 10 MHz, 1 1 MHz

    friend bool operator==(const TInputChannelSettings&, const TInputChannelSettings&) = default;
};

struct TOutputChannelSettings {
    std::uint32_t Frequency = 0; // base frequency of a pulse output (the dialog's alone)
    std::uint32_t BitWidth = 0;  // 0 bit, 1 byte, 2 word; only channel 0 of the digital kind counts

    friend bool operator==(const TOutputChannelSettings&, const TOutputChannelSettings&) = default;
};

using TInputSettingsTable =
    std::array<std::array<std::array<TInputChannelSettings, kInputSettingsChannels>, kSettingsKinds>,
               kBoardSlots>;
using TOutputSettingsTable =
    std::array<std::array<std::array<TOutputChannelSettings, kOutputSettingsChannels>, kSettingsKinds>,
               kBoardSlots>;

extern std::array<TBoardSettings, kBoardSlots> BoardSettings;
extern TInputSettingsTable InputSettings;
extern TOutputSettingsTable OutputSettings;

// The defaults of the driver start-up, for the 16 board slots: DiskFileName "DACDATA" and the slot
// number plus 1, cut to 9 characters; every input channel record Polarity 1 and 0 elsewhere; every
// output channel record BitWidth 0 (Frequency kept). The other board fields are not written.
void WriteSettingsDefaults();

// The board's disk file name: at most 9 characters, up to a 0 byte before that. Empty for a board
// index outside 0 to 15.
std::string DiskFileNameText(int board);
// Stores a disk file name, cut to 9 characters, zero-terminated when shorter. Nothing for a board
// index outside 0 to 15.
void SetDiskFileName(int board, std::string_view name);

// The record of a channel, or nil when board, kind index or channel number lies outside the table.
TInputChannelSettings* InputChannelSettings(int board, int kind, std::int64_t channel);
TOutputChannelSettings* OutputChannelSettings(int board, int kind, std::int64_t channel);

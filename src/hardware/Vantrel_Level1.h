// The board-level procedures: opening, identifying and closing a board slot, its card
// description and module properties, and the digital line counts of its module.
//
// A board is identified once per opening of its adapter: the first open (with firmware that
// supports it) or the first GetBoardInfo on an open board reads the module ident, the FPGA
// revision and the property word from the box's registers and the card area from its EEPROM,
// derives the module flags and the properties, and makes or resets the digital I/O handler. The
// adapter's PrivatDataIsRead records that this happened; it falls back to False when the open
// count returns to 0.
//
// Threads: every procedure runs on the host's calling thread and takes no lock of its own. The
// last CloseBoard stops and frees the board's acquisition thread while the adapter is still open.
//
// The unit also holds the board-level steps of a measurement: its preparation
// (Vantrel_Level1_Prepare.cpp), start and stop (Vantrel_Level1_StartStop.cpp); the steps they
// share are in Vantrel_Level1_Steps.h.
#pragma once

#include "device/BoardResult.h"
#include "hardware/FlashUnit.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A first open identifies the board only when the firmware version with its low byte cleared
// exceeds this value.
inline constexpr std::uint32_t kIdentifyFirmwareThreshold = 700;

// The maker's card model codes of optically decoupled cards: a card whose serial number contains
// one of them is optically decoupled whatever its module. An empty text matches no card.
inline constexpr std::size_t kOptoModelCodeCount = 4;
extern std::array<std::string, kOptoModelCodeCount> OptoModelCodes;

// 1 when the board's adapter opened (identified at the first open when the firmware allows it),
// 0 for an index outside 0 to 15, an adapter that cannot be made or a box that is not there.
[[nodiscard]] BoardResult OpenBoard(std::int32_t Board);
// Counts one open of the board's adapter down and gives the opens left; the last close first
// stops and frees the board's acquisition thread. 0 for an index outside 0 to 15.
BoardResult CloseBoard(std::int32_t Board);
// 0 when the board is open, else ERR_USB_FAILED. No other effect.
[[nodiscard]] BoardResult SelectBoard(std::int32_t Board);

// The record a board without card description gives: "Uninstalled Device" by "Brennvald GmbH",
// purchased on day, month and year "0"; every other field 0.
TFlashData DefaultBoardInfo();
// The board's card description: identifies an open board that is not identified yet, then gives
// a copy of its stored description; the default record for a board that is not open or whose
// card area cannot be read.
TFlashData GetBoardInfo(std::int32_t Board);

// Module flags, property cut by kernel-driver version, sample sizes, base clock, DA
// potentiometers and counter-module layout from the identity already read. 0; ERR_NOT_OPEN after
// resetting the board's record (its acquisition thread stopped and freed first).
[[nodiscard]] BoardResult SetupBoardProperties(std::int32_t Board);
// The 16 AD correction values from the card area: 0, or ERR_NOT_OPEN (values untouched).
[[nodiscard]] BoardResult ReadADCorrectionValues(std::int32_t Board);
// Probes the kernel extension and, for a card with a serial number, makes the board's digital
// I/O handler or resets the one it has. Nothing for a board that is not open.
void InitDigitalIOHandler(std::int32_t Board);

// Digital input and output lines of the module; 0 for a board that is not open or not identified.
BoardResult GetTTLInputCount(std::int32_t Board);
BoardResult GetTTLOutputCount(std::int32_t Board);

// --- measurement preparation, start and stop ---
//
// A measurement of a board runs: ResetChannelLists, the lists, rate and trigger set (MODULE_ADC,
// counters, digital scan list), PrepareMeasurement, StartAcquisition, the board's acquisition
// thread streaming into the rings, StopAcquisition. All run on the host's calling thread. The
// board's thread is stopped before a preparation touches the rings, lists and digital queues it
// reads, and it has ended before a stop frees the rings.

// The machine-wide settings key and the value that gives the seconds of data the kernel driver's
// endpoint buffer holds.
inline constexpr std::u16string_view kSettingsKeyPath = u"Software\\Brennvald\\SV4USB";
inline constexpr std::u16string_view kSecondsToBufferInKernel = u"SecondsToBufferInKernel";

// The 32-bit integer ValueName of KeyPath under HKEY_LOCAL_MACHINE, or Default when the key does
// not open or holds no such integer. The key is only queried, never created.
std::int32_t ReadRegistryInteger(std::u16string_view ValueName, std::u16string_view KeyPath,
                                 std::int32_t Default);

// Brings the board's acquisition thread to its initialized state, writes the scan lists and
// counters to the box, creates the AD and counter rings and arms the kernel buffer. The thread's
// FinalInit result (0, or ERR_DEVICE for a frame it cannot parse); ERR_NOT_OPEN; ERR_DEVICE when
// no thread can be made, its busy flag cannot be taken, a ring cannot be made (a size outside 1 to
// 2^30 - 1 words included) or the digital I/O handler's final set-up fails.
[[nodiscard]] BoardResult PrepareMeasurement(std::int32_t Board);
// Sizes the data transfers, writes the transfer limits, the conversion delay, the run mode and
// the control word, and starts the board's thread. 0; ERR_NOT_OPEN; ERR_ARGUMENT for an empty AD
// list on a module that is not the counter module (nothing written); ERR_DEVICE when the board
// was not prepared since its last stop (nothing written), the box's start write fails (the thread
// is not started) or the frame length or rate is 0.
[[nodiscard]] BoardResult StartAcquisition(std::int32_t Board);
// Stops and frees the board's thread, then stops the box, releases the kernel buffer and frees
// the rings. 1; ERR_ARGUMENT for an empty AD list on a module that is not the counter module (the
// thread and the rings freed, the box untouched); ERR_NOT_OPEN (a board that went away still has
// its thread and rings freed).
[[nodiscard]] BoardResult StopAcquisition(std::int32_t Board);
// Stops the board and empties its AD, counter and digital scan lists and its trigger word. 1, or
// ERR_NOT_OPEN.
[[nodiscard]] BoardResult ResetChannelLists(std::int32_t Board);
// Records the transfer sizes and sends the transfer-size command ($70). 0 whatever the transfer
// gives; ERR_NOT_OPEN for an index outside 0 to 15.
BoardResult SetTransferSizes(std::int32_t Board, std::uint32_t InSize, std::uint32_t OutSize);

// The pause after the kernel buffer is armed, in ms.
inline constexpr std::uint32_t kKernelBufferSettleMs = 450;

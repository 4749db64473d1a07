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
#pragma once

#include "device/BoardResult.h"
#include "hardware/FlashUnit.h"

#include <array>
#include <cstdint>
#include <string>

// A first open identifies the board only when the firmware version with its low byte cleared
// exceeds this value.
inline constexpr std::uint32_t kIdentifyFirmwareThreshold = 700;

// The maker's card model codes of optically decoupled cards: a card whose serial number contains
// one of them is optically decoupled whatever its module. An empty text matches no card.
inline constexpr std::size_t kOptoModelCodeCount = 4;
extern std::array<std::string, kOptoModelCodeCount> OptoModelCodes;

// 1 when the board's adapter opened (identified at the first open when the firmware allows it),
// 0 for an index outside 0 to 15, an adapter that cannot be made or a box that is not there.
BoardResult OpenBoard(std::int32_t Board);
// Counts one open of the board's adapter down and gives the opens left; the last close first
// stops and frees the board's acquisition thread. 0 for an index outside 0 to 15.
BoardResult CloseBoard(std::int32_t Board);
// 0 when the board is open, else ERR_USB_FAILED. No other effect.
BoardResult SelectBoard(std::int32_t Board);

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
BoardResult SetupBoardProperties(std::int32_t Board);
// The 16 AD correction values from the card area: 0, or ERR_NOT_OPEN (values untouched).
BoardResult ReadADCorrectionValues(std::int32_t Board);
// Probes the kernel extension and, for a card with a serial number, makes the board's digital
// I/O handler or resets the one it has. Nothing for a board that is not open.
void InitDigitalIOHandler(std::int32_t Board);

// Digital input and output lines of the module; 0 for a board that is not open or not identified.
BoardResult GetTTLInputCount(std::int32_t Board);
BoardResult GetTTLOutputCount(std::int32_t Board);

// Card images for simulated boxes: the EEPROM card area built from a short card description, and
// presets of the module idents 1 to 17 with the box registers that go with them.
//
// Card area (432 bytes at 4096, or 6144 on protocol 2; offsets relative to that base):
//   6..69 sixteen AD correction values of 4 bytes, 257 card type (32), 289 serial (20),
//   309 customer name (32), 341 customer number (10), 351 day (2), 353 month (2), 355 year (4),
//   359 DA converter name (10), 400 software option bytes (10); every other byte 0.
// Texts are written as they are, zero-filled behind a shorter text and cut to their field.
// The DA potentiometer bytes lie at the absolute addresses 4552 to 4559 under both protocols.
#pragma once

#include "platform/sim/SimKernel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

inline constexpr std::size_t kCardAreaBytes = 432;
inline constexpr unsigned kCardBase1 = 4096;
inline constexpr unsigned kCardBase2 = 6144;
inline constexpr unsigned kDaPotiBase = 4552;

struct CardImage {
    std::uint32_t moduleIdent = 0; // not stored in the card area: register 39 carries it
    std::string cardType;
    std::string serial;
    std::string customerName;
    std::string customerNumber;
    std::string purchaseDay;   // digits as stored, e.g. "07"
    std::string purchaseMonth; // e.g. "11"
    std::string purchaseYear;  // e.g. "2019", or "98" followed by any two bytes
    std::string dacName;
    std::array<std::uint8_t, 10> softwareOptions{};
    std::array<std::array<std::uint8_t, 4>, 16> correctionValues{};
    std::array<std::uint8_t, 8> daPoti{}; // 4552..4559: Poti2/Poti3 of DA elements 0..3
};

// The 432 bytes of the card area.
std::vector<std::uint8_t> BuildCardArea(const CardImage& card);
// Writes the card area (at 4096 for protocol 1, 6144 for protocol 2) and the DA potentiometer
// bytes into an EEPROM image, which grows to 8192 bytes when shorter.
void WriteCardImage(std::vector<std::uint8_t>& eeprom, const CardImage& card, int protocol);
// Writes the card into a box's EEPROM for the box's protocol.
void LoadCardImage(SimBox& box, const CardImage& card);

// The preset card of a module ident (1 to 17; any other ident gives an empty card with that
// ident). DA converter names: "AD5764" for idents 6, 7, 8, 12, 13, 14, "PCM1798" for 15,
// "BB8734" for 17, "BB7734" for 1, 2, 4, 5, 10, none for 3, 9, 11 and 16.
CardImage PresetCard(std::uint32_t moduleIdent);

// The module registers of a box.
struct ModuleRegisters {
    std::uint32_t moduleIdent = 0;    // register 39
    std::uint32_t fpgaRevision = 0;   // six hex digits, e.g. 0x140201; register 31 holds it with
                                      // bytes 0 and 2 exchanged
    std::uint32_t properties = 0;     // register 30
    std::uint32_t counterIdent = 0;   // register 127
    std::uint32_t portDirections = 0; // reset value of register 17 (1 = output, per port)
};

// Register 31's value for an FPGA revision (bytes 0 and 2 exchanged).
std::uint32_t RevisionRegister(std::uint32_t revision);
// The preset registers of a module ident.
ModuleRegisters PresetModule(std::uint32_t moduleIdent);
void ApplyModule(BoxConfig& config, const ModuleRegisters& module);

// A complete box of a preset module: firmware of the protocol (1 or 2), module registers and
// card image.
BoxConfig PresetBox(std::uint32_t moduleIdent, int protocol = 2);

} // namespace sim

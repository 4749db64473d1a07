// The box's numbered device registers 0 to 127, read and written by board index with the register
// commands, framed by the box's protocol generation (1 or 2).
#pragma once

#include "device/BoardResult.h"

#include <array>
#include <cstdint>
#include <initializer_list>

inline constexpr std::uint32_t kRegisterCount = 128;

// The AD converter ident of the ADAS3022 in the card description: on protocol 2 its channel words
// (registers 11 and 27) are written with size byte 2. The board's identification hands the ident
// to the adapter (TUSBAdapter::SetADConverterIdent).
inline constexpr std::uint8_t kAdConverterAdas3022 = 4;

namespace regdetail {

struct SizeRange {
    unsigned first;
    unsigned last;
    std::uint8_t size;
};

// A table from ranges that together cover every register exactly once; a gap or an overlap
// makes the table unusable at compile time.
constexpr std::array<std::uint8_t, kRegisterCount> Table(std::initializer_list<SizeRange> ranges) {
    std::array<std::uint8_t, kRegisterCount> table{};
    for (const auto& r : ranges)
        for (unsigned reg = r.first; reg <= r.last; ++reg) {
            if (reg >= kRegisterCount || table[reg] != 0) throw "register table: overlap or out of range";
            table[reg] = r.size;
        }
    for (auto size : table)
        if (size == 0) throw "register table: gap";
    return table;
}

// A table with `wide` for the listed ranges and 1 for every other register.
constexpr std::array<std::uint8_t, kRegisterCount> WideTable(std::initializer_list<SizeRange> ranges) {
    std::array<std::uint8_t, kRegisterCount> table{};
    table.fill(1);
    for (const auto& r : ranges)
        for (unsigned reg = r.first; reg <= r.last; ++reg)
            table[reg] = r.size;
    return table;
}

} // namespace regdetail

// Bytes of a read on protocol 1.
inline constexpr std::array<std::uint8_t, kRegisterCount> RegReadSize1 = regdetail::Table({
    {0, 0, 2},   {1, 1, 1},    {2, 4, 2},     {5, 9, 1},     {10, 10, 2},   {11, 16, 1},   {17, 18, 2},
    {19, 19, 1}, {20, 22, 2},  {23, 23, 1},   {24, 24, 3},   {25, 28, 1},   {29, 30, 2},   {31, 32, 3},
    {33, 33, 1}, {34, 35, 3},  {36, 37, 1},   {38, 39, 3},   {40, 40, 1},   {41, 42, 2},   {43, 44, 4},
    {45, 46, 1}, {47, 49, 2},  {50, 50, 1},   {51, 52, 4},   {53, 55, 1},   {56, 56, 2},   {57, 61, 1},
    {62, 62, 2}, {63, 63, 1},  {64, 83, 2},   {84, 87, 1},   {88, 88, 2},   {89, 89, 1},   {90, 90, 2},
    {91, 91, 1}, {92, 104, 2}, {105, 119, 1}, {120, 120, 2}, {121, 126, 1}, {127, 127, 3},
});

// Bytes of a write on protocol 1.
inline constexpr std::array<std::uint8_t, kRegisterCount> RegWriteSize1 = regdetail::Table({
    {0, 0, 2},    {1, 1, 1},     {2, 5, 2},     {6, 9, 1},     {10, 10, 2},   {11, 16, 1}, {17, 18, 2},
    {19, 23, 1},  {24, 25, 3},   {26, 27, 1},   {28, 28, 2},   {29, 31, 1},   {32, 35, 3}, {36, 37, 2},
    {38, 38, 1},  {39, 39, 3},   {40, 40, 1},   {41, 42, 2},   {43, 44, 4},   {45, 46, 1}, {47, 49, 2},
    {50, 50, 1},  {51, 52, 4},   {53, 55, 1},   {56, 56, 2},   {57, 61, 1},   {62, 62, 2}, {63, 71, 1},
    {72, 79, 4},  {80, 83, 2},   {84, 87, 1},   {88, 88, 2},   {89, 89, 1},   {90, 90, 2}, {91, 91, 1},
    {92, 104, 2}, {105, 119, 1}, {120, 120, 2}, {121, 126, 1}, {127, 127, 4},
});

// The size byte of a read on protocol 2.
inline constexpr std::array<std::uint8_t, kRegisterCount> RegReadSize2 = regdetail::WideTable({
    {24, 25, 2},
    {31, 35, 2},
    {38, 39, 2},
    {43, 44, 2},
    {51, 52, 2},
    {127, 127, 2},
});

// The size byte of a write on protocol 2.
inline constexpr std::array<std::uint8_t, kRegisterCount> RegWriteSize2 = regdetail::WideTable({
    {24, 25, 2},
    {32, 35, 2},
    {39, 39, 2},
    {43, 44, 2},
    {51, 52, 2},
    {72, 79, 2},
    {127, 127, 2},
});

// 0; ERR_NOT_OPEN; ERR_ARGUMENT for Reg above 127 (Value untouched); otherwise the result of
// the register command, with Value 0 when it failed.
[[nodiscard]] BoardResult ReadRegisterEx(std::int32_t Board, std::uint32_t Reg, std::uint32_t& Value);
// A read whose value is to be written back: false when the command failed or the box flagged the
// value as failed (bit 31), so a register is never written back from a failed read.
[[nodiscard]] bool ReadRegisterChecked(std::int32_t Board, std::uint32_t Reg, std::uint32_t& Value);
// Sets or clears the bits of Mask in a register by read-modify-write; a failed read writes nothing.
// True when both the read and the write succeeded.
[[nodiscard]] bool UpdateRegisterBits(std::int32_t Board, std::uint32_t Reg, std::uint32_t Mask, bool Set);
// The value, or 0 when the read failed.
[[nodiscard]] std::uint32_t ReadRegister(std::int32_t Board, std::uint32_t Reg);
// 0; ERR_NOT_OPEN; ERR_ARGUMENT for Reg above 127; otherwise the result of the register command.
// Writes of named registers leave a trace line.
[[nodiscard]] BoardResult WriteRegisterEx(std::int32_t Board, std::uint32_t Reg, std::uint32_t Value);
// 1 on success, else the error of WriteRegisterEx. Callers that act on the outcome test
// WriteRegisterEx (0 for success); WriteRegister stands where the result is not examined.
[[nodiscard]] BoardResult WriteRegister(std::int32_t Board, std::uint32_t Reg, std::uint32_t Value);
// The size of a write of Reg on the board's protocol, for the AD converter its adapter holds; 0 for
// a board index or register out of range.
[[nodiscard]] std::uint8_t GetRegisterWriteSize(std::int32_t Board, std::uint8_t Reg);

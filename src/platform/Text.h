// Small text helpers shared by the layers: the driver's inner texts are UTF-16.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

// Widens 8-bit text byte by byte (Latin-1).
inline std::u16string Widen(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

// Narrows UTF-16 text to 8 bits; characters above 255 become '?'.
inline std::string Narrow(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text)
        out.push_back(c < 256 ? static_cast<char>(c) : '?');
    return out;
}

inline std::u16string Dec(std::int64_t value) {
    return Widen(std::to_string(value));
}
inline std::u16string UDec(std::uint64_t value) {
    return Widen(std::to_string(value));
}

// Upper-case hexadecimal with at least `digits` digits.
inline std::u16string Hex(std::uint64_t value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llX", digits, static_cast<unsigned long long>(value));
    return Widen(buffer);
}

// A character with the letter case folded: ASCII and Latin-1 capitals (without the
// multiplication sign) become small letters.
inline char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    return c;
}

// Two texts equal when they are equal with the letter case folded.
inline bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return FoldCase(x) == FoldCase(y);
           });
}

// The same comparison with 8-bit text, read as Widen reads it (Latin-1), without widening it first.
// It compares from the end: names of one list mostly share their front ("USB-Plano_" and a number).
inline bool SameTextIgnoringCase(std::u16string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.rbegin(), a.rend(), b.rbegin(), [](char16_t x, char y) {
               return FoldCase(x) == FoldCase(static_cast<char16_t>(static_cast<unsigned char>(y)));
           });
}

} // namespace plat

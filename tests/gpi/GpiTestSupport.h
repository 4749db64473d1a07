// Helpers shared by the gpi tests: the driver's global state reset, raw little-endian bytes.
#pragma once

#include "gpi/ErrorReporting.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"
#include "platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gpitest {

// The driver's globals as at library load.
inline void ResetGpiState() {
    LastMeasError = 0;
    MsgParam.fill('\0');
    MsgFileHandles.fill(0);
    BoardSettings = {};
    InputSettings = {};
    OutputSettings = {};
    NameLists.BoardHandle.Clear();
}

// Writes `width` bytes of `value` little-endian at `offset`.
inline void PutLE(std::vector<unsigned char>& bytes, std::size_t offset, std::uint64_t value,
                  std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint64_t GetLE(const unsigned char* bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= std::uint64_t{bytes[offset + i]} << (8 * i);
    return value;
}

inline std::uint64_t AddressOf(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

} // namespace gpitest

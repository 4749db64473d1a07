// Fuzz target: the card description decoder over an EEPROM card area taken from the input (the
// first byte chooses the module ident whose defaults complete it).
#include "hardware/FlashUnit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t ident = data[0] % 24;
    TCardArea area{};
    const std::size_t n = std::min(size - 1, kCardAreaSize - kCardAreaFirstRead);
    std::memcpy(area.data() + kCardAreaFirstRead, data + 1, n);
    TFlashData flash;
    ConvertEepromRecord(area, flash, ident);
    return 0;
}

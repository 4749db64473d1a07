/*
 * Turns the addresses of paired empty marker functions into the start and byte length that
 * MeasInit hands to the host for locking.
 */
#include "gpi/LockedCode.h"

#include "platform/CodeSections.h"

#include <limits>

[[gnu::noipa, gnu::used, VANTREL_CODE_SECTION("a1")]] void IntrCodeBegin() {}
[[gnu::noipa, gnu::used, VANTREL_CODE_SECTION("a3")]] void IntrCodeEnd() {}
[[gnu::noipa, gnu::used, VANTREL_CODE_SECTION("b1")]] void MeasImportsBegin() {}
[[gnu::noipa, gnu::used, VANTREL_CODE_SECTION("b3")]] void MeasImportsEnd() {}

namespace {

TCodeRange RangeBetween(void (*begin)(), void (*end)()) {
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const auto last = reinterpret_cast<std::uintptr_t>(end);
    TCodeRange range;
    range.Start = reinterpret_cast<const void*>(first);
    // Length stays 0 unless the end marker lies above the begin marker by a distance that fits 32
    // bits: 0x1000 and 0x1400 give 0x400, the reverse gives 0 with Start still set.
    if (last > first && last - first <= std::numeric_limits<std::uint32_t>::max())
        range.Length = static_cast<std::uint32_t>(last - first);
    return range;
}

} // namespace

TCodeRange IntrCodeRange() {
    return RangeBetween(&IntrCodeBegin, &IntrCodeEnd);
}
TCodeRange MeasImportsRange() {
    return RangeBetween(&MeasImportsBegin, &MeasImportsEnd);
}

// Interrupt-time input: the host fetches the input values of a group by calling IntrInputValueGet,
// and the driver hands each channel back through the entry points of the host's callback table.
#pragma once

#include <cstdint>

extern "C" {
// Group: the address of a `TMeasInputGroup`. Runs in whatever context the host calls it: it takes
// no lock, allocates nothing, handles no text and calls nothing but the three invokers below.
void IntrInputValueGet(void* Group) noexcept;
}

// The invokers of the host's callback table. Host is the address of the host object; a host
// object, callback object or table entry that is nil calls nothing (slots 1 and 2 then give false).
//
// Slot 0 with CallbackId, the low and the second byte of GroupNumber, and Index.
void IntrCallback0(void* Host, std::uint32_t GroupNumber, std::int32_t Index);
// Slots 1 and 2 with CallbackId and the group record's address; the slot's Boolean result.
bool IntrCallback1(void* Host, void* Group);
bool IntrCallback2(void* Host, void* Group);

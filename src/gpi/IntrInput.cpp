#include "gpi/IntrInput.h"

#include "gpi/HostRecords.h"
#include "platform/CodeSections.h"
#include "platform/HostServices.h"

namespace {

// The entry point in slot `slot` of the host's callback table, as an address; 0 when the host
// object, its callback object or the entry is nil.
[[gnu::always_inline]] inline std::uintptr_t CallbackEntry(void* host, int slot) {
    if (host == nullptr) return 0;
    void* object = gpi::LoadPointer(host, TMeasHost::kCallbackTable);
    if (object == nullptr) return 0;
    void* table = gpi::LoadPointer(object, 0);
    if (table == nullptr) return 0;
    return static_cast<std::uintptr_t>(gpi::LoadLE<std::uint64_t>(table, static_cast<std::size_t>(slot) * 8));
}

[[gnu::always_inline]] inline std::uint16_t CallbackId(void* host) {
    return gpi::LoadLE<std::uint16_t>(host, TMeasHost::kCallbackId);
}

[[gnu::always_inline]] inline bool CallSlot12(int slot, void* host, void* group) {
    const std::uintptr_t entry = CallbackEntry(host, slot);
    if (entry == 0) return false;
    return reinterpret_cast<TIntrCallback12>(entry)(CallbackId(host), group) != 0;
}

} // namespace

// The invokers lie in front of IntrCodeBegin, outside the interrupt-time range.

[[gnu::noipa, VANTREL_CODE_SECTION("a0")]] void IntrCallback0(void* Host, std::uint32_t GroupNumber,
                                                              std::int32_t Index) {
    const std::uintptr_t entry = CallbackEntry(Host, 0);
    if (entry == 0) return;
    reinterpret_cast<TIntrCallback0>(entry)(CallbackId(Host), static_cast<std::int32_t>(GroupNumber & 0xFFu),
                                            static_cast<std::int32_t>((GroupNumber >> 8) & 0xFFu), Index);
}

[[gnu::noipa, VANTREL_CODE_SECTION("a0")]] bool IntrCallback1(void* Host, void* Group) {
    return CallSlot12(1, Host, Group);
}

[[gnu::noipa, VANTREL_CODE_SECTION("a0")]] bool IntrCallback2(void* Host, void* Group) {
    return CallSlot12(2, Host, Group);
}

// Between IntrCodeBegin and IntrCodeEnd. Every record access is an inlined byte copy.
//
// The first channel record's BoardEntryNumber is the group's flag here: 0 means the group has no
// board entry (any longer). A group without a channel array counts as such a group.
extern "C" [[gnu::noipa, gnu::used, VANTREL_CODE_SECTION("a2")]] void
IntrInputValueGet(void* Group) noexcept {
    if (Group == nullptr) return;
    void* host = gpi::LoadPointer(Group, TMeasInputGroup::kHost);
    if (host == nullptr) return;
    void* channels = gpi::LoadPointer(Group, TMeasInputGroup::kChannels);
    if (channels == nullptr ||
        gpi::LoadLE<std::uint8_t>(channels, TMeasInputChannel::kBoardEntryNumber) == 0) {
        IntrCallback2(host, Group);
        return;
    }
    if (IntrCallback1(host, Group)) {
        gpi::StoreLE<std::uint8_t>(channels, TMeasInputChannel::kBoardEntryNumber, 0);
        return;
    }
    const std::uint32_t groupNumber = gpi::LoadLE<std::uint32_t>(Group, TMeasInputGroup::kGroupNumber);
    const std::uint16_t count = gpi::LoadLE<std::uint16_t>(Group, TMeasInputGroup::kChannelCount);
    for (std::uint32_t i = 1; i <= count; ++i) {
        void* channel = gpi::AddOffset(channels, (i - 1) * TMeasInputChannel::kStride);
        switch (gpi::LoadLE<std::uint8_t>(channel, TMeasInputChannel::kChannelKind)) {
        case 1: // analog: all 16 bits of IntrValue cleared
            gpi::StoreLE<std::uint16_t>(host, TMeasHost::kIntrValue, 0);
            IntrCallback0(host, groupNumber, static_cast<std::int32_t>(i));
            break;
        case 2: // digital: its low byte cleared
            gpi::StoreLE<std::uint8_t>(host, TMeasHost::kIntrValue, 0);
            IntrCallback0(host, groupNumber, static_cast<std::int32_t>(i));
            break;
        case 3: // counter: IntrValue untouched
            IntrCallback0(host, groupNumber, static_cast<std::int32_t>(i));
            break;
        default:
            break;
        }
    }
}

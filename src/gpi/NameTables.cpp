/*
 * Turns names into numbers for the settings dialog and the measurement commands: board names into
 * slots, handle names into kind indexes and mode texts into mode numbers. BuildBoardNameList makes
 * the item list from the boxes found, TBoardNameList keeps it behind a mutex, and GetBoardIndex
 * searches it there. A search that finds nothing gives -1 inside the list class; the Get functions
 * turn that into 0, so their callers cannot tell an unknown name from the first entry.
 */
#include "gpi/NameTables.h"

#include "platform/Text.h"

#include <algorithm>
#include <charconv>

TNameLists NameLists;

bool SameText(std::u16string_view a, std::u16string_view b) {
    return plat::SameTextIgnoringCase(a, b);
}

std::int32_t IndexOfText(std::span<const std::u16string_view> items, std::u16string_view name) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (SameText(items[i], name)) return static_cast<std::int32_t>(i);
    return -1;
}

void TBoardNameList::Replace(std::vector<TBoardListItem> items) {
    // Trimmed before the lock is taken, so that the lock covers nothing but the swap.
    if (items.size() > kBoardNameListMax) items.resize(kBoardNameListMax);
    {
        std::lock_guard lock(m_mutex);
        m_items.swap(items);
    }
    // `items` now holds the old list, freed here after the lock is given back.
}

void TBoardNameList::Clear() {
    Replace({});
}

// Returns a copy made under the lock, so the caller's items stay whole when Replace swaps in
// another list.
std::vector<TBoardListItem> TBoardNameList::Items() const {
    std::lock_guard lock(m_mutex);
    return m_items;
}

std::size_t TBoardNameList::Count() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

std::int32_t TBoardNameList::IndexOf(std::u16string_view name) const {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (SameText(m_items[i].Text, name)) return static_cast<std::int32_t>(i);
    return -1;
}

namespace {

// The caller must hold the list's lock. The result is the item's Slot, not its position: with
// boxes in slots 2 and 5, the second name gives 5.
template <typename TName> std::int32_t FirstSlotOf(const std::vector<TBoardListItem>& items, TName name) {
    for (const auto& item : items)
        if (plat::SameTextIgnoringCase(item.Text, name)) return item.Slot;
    return -1;
}

// Both -1 for an unknown name and a slot above 15 become slot 0.
std::int32_t BoardOfSlot(std::int32_t slot) {
    return slot < 0 || slot >= kBoardNameListMax ? 0 : slot;
}

} // namespace

std::int32_t TBoardNameList::SlotOf(std::u16string_view name) const {
    std::lock_guard lock(m_mutex);
    return FirstSlotOf(m_items, name);
}

std::int32_t TBoardNameList::SlotOf(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    return FirstSlotOf(m_items, name);
}

std::u16string BoardListName(std::int32_t slot, std::string_view customerName) {
    // Only these two spellings count: "TARVHOLM" in slot 3 gives "USB-Plano_3".
    const bool tarvholm = customerName == "Tarvholm" || customerName == "tarvholm";
    return (tarvholm ? std::u16string(u"ARDELLUSB2-PLANO_") : std::u16string(u"USB-Plano_")) +
           plat::Dec(slot);
}

std::vector<TBoardListItem> BuildBoardNameList(std::span<const TPresentBox> present) {
    std::vector<TBoardListItem> items;
    for (const auto& box : present) {
        if (box.Slot < 0 || box.Slot >= kBoardNameListMax || items.size() >= kBoardNameListMax) continue;
        items.push_back({BoardListName(box.Slot, box.CustomerName), box.Slot});
    }
    // The list is never empty, so a selector filled from it has an item to select.
    if (items.empty()) items.push_back({std::u16string(kUninstalledDevice), 0});
    return items;
}

std::int32_t GetBoardIndex(std::u16string_view Name) {
    return BoardOfSlot(NameLists.BoardHandle.SlotOf(Name));
}

std::int32_t GetBoardIndex(std::string_view Name) {
    return BoardOfSlot(NameLists.BoardHandle.SlotOf(Name));
}

std::int32_t GetInputHandleIndex(std::u16string_view Name) {
    return std::max(IndexOfText(TNameLists::InputHandle, Name), 0);
}

std::int32_t GetOutputHandleIndex(std::u16string_view Name) {
    return std::max(IndexOfText(TNameLists::OutputHandle, Name), 0);
}

std::uint8_t GetModeNumber(std::u16string_view Name) {
    // A match means at least four characters, so substr below cannot throw.
    if (Name.find(u"Mode") == std::u16string_view::npos) return 0;
    // A decimal integer of the 32-bit range: an optional sign and at least one digit, nothing else.
    // A character above 0x7F narrows to a byte that is no digit or sign, so such a text is refused.
    const std::string text = plat::Narrow(Name.substr(4));
    std::string_view number = text;
    // from_chars takes a minus but no plus, so the plus is removed here; "+-5" must then be
    // refused by hand.
    if (number.starts_with('+')) {
        number.remove_prefix(1);
        if (number.starts_with('-')) return 0;
    }
    std::int32_t value = 0;
    const char* last = number.data() + number.size();
    const auto [end, error] = std::from_chars(number.data(), last, value);
    if (error != std::errc{} || end != last) return 0;
    // "Mode258" gives 2 and "Mode-1" gives 255.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

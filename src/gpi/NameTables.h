// The driver's name tables and the lookups over them: the list of present boards, the fixed lists
// of input and output channel kinds, and the mode number of a clock entry's text.
//
// The lists are the item lists of the hardware settings dialog's selectors; they live here, in a
// model that the dialog owns and fills, so that the measurement commands can look names up whether
// or not the dialog is on screen. All texts are UTF-16.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kBoardNameListMax = 16;
inline constexpr std::u16string_view kUninstalledDevice = u"Uninstalled Device";

// One item of the board list: its text and the board slot it stands for.
struct TBoardListItem {
    std::u16string Text;
    std::int32_t Slot = 0;

    friend bool operator==(const TBoardListItem&, const TBoardListItem&) = default;
};

// A box found when the dialog is shown: its slot and the customer name of its card description.
struct TPresentBox {
    std::int32_t Slot = 0;
    std::string CustomerName;
};

// The list of present boards. It is read by lookups on host threads while the dialog may rebuild
// it: a new list is built aside and swapped in whole under the list's lock.
class TBoardNameList {
public:
    // Replaces the list by `items` (at most 16 are kept).
    void Replace(std::vector<TBoardListItem> items);
    void Clear();
    std::vector<TBoardListItem> Items() const;
    std::size_t Count() const;
    // The position of the first item whose text equals `name` (letter case ignored), or -1.
    std::int32_t IndexOf(std::u16string_view name) const;
    // The slot of the first item whose text equals `name`, or -1 when there is none.
    std::int32_t SlotOf(std::u16string_view name) const;
    // The same for an 8-bit (Latin-1) name, compared as it would be widened.
    std::int32_t SlotOf(std::string_view name) const;

private:
    mutable std::mutex m_mutex;
    std::vector<TBoardListItem> m_items;
};

// The dialog's name lists: the board selector `BoardHandle` and the kind selectors `InputHandle`
// and `OutputHandle`, whose lists are fixed.
struct TNameLists {
    TBoardNameList BoardHandle;
    static constexpr std::array<std::u16string_view, 3> InputHandle{u"analog_in1", u"digital_in1",
                                                                    u"counter_in1"};
    static constexpr std::array<std::u16string_view, 3> OutputHandle{u"analog_out1", u"digital_out1",
                                                                     u"counter_out1"};
};

// The name lists that the lookups read. Empty board list until the dialog is first shown.
extern TNameLists NameLists;

// Two texts equal when they are equal with the letter case ignored (ASCII and Latin-1 letters).
bool SameText(std::u16string_view a, std::u16string_view b);
// The position of the first of `items` that equals `name` by SameText, or -1.
std::int32_t IndexOfText(std::span<const std::u16string_view> items, std::u16string_view name);

// The board's name in the list: "USB-Plano_" and the slot number, or "ARDELLUSB2-PLANO_" and the
// slot number when the card's customer name is exactly "Tarvholm" or "tarvholm".
std::u16string BoardListName(std::int32_t slot, std::string_view customerName);
// The board list for the boxes found, in slot order (at most 16, slots 0 to 15 only); the single
// item "Uninstalled Device" (slot 0) when there is none.
std::vector<TBoardListItem> BuildBoardNameList(std::span<const TPresentBox> present);

// The board slot of the first board list item named `Name` (letter case ignored); 0 when no item has
// that name, the list being empty included.
std::int32_t GetBoardIndex(std::u16string_view Name);
// The same for a host record's 8-bit (Latin-1) device name: as GetBoardIndex of the name widened,
// without building a text (the value transfer looks a name up on every call).
std::int32_t GetBoardIndex(std::string_view Name);
// The kind index (0 analog, 1 digital, 2 counter) of a handle name; 0 when it is not in the list.
std::int32_t GetInputHandleIndex(std::u16string_view Name);
std::int32_t GetOutputHandleIndex(std::u16string_view Name);
// 0 unless "Mode" (letter case significant) occurs in Name; then Name without its first four
// characters, read as a decimal integer, in its low 8 bits (0 when it is not a valid integer).
std::uint8_t GetModeNumber(std::u16string_view Name);

/*
 * Answers the host's user-interface calls, which enter through UserIFct and are sent on by their
 * code. A dialog request copies the settings tables, fills the form from the request, runs it
 * modally and writes the chosen board and kind names back; the copy is put back when the user
 * cancels or an exception ends the work. The other calls hand over version texts, answer queries
 * about boards and channel kinds, and keep OpenCount, whose step from 0 to 1 opens the board
 * slots.
 */
#include "gpi/UserIFct.h"

#include "device/BoardSlots.h"
#include "gpi/DriverEntry.h"
#include "gpi/ErrorReporting.h"
#include "gpi/HostRecords.h"
#include "gpi/Settings.h"
#include "gpi/dialog/Devedit.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/HostServices.h"
#include "platform/Text.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The version texts of code 3: the driver, its interface and its description file.
constexpr char kVersionTexts[] = "2.00\0"
                                 "2.01\0"
                                 "1.00";
// Must agree with the number of zero-separated texts above; the literal's own terminator ends the
// last one.
constexpr std::uint16_t kVersionTextCount = 3;

struct TKindName {
    std::uint32_t Direction;
    std::string_view Name;
    std::uint32_t TypeCode;
};
// The order is the numbering the host uses: GetHandleName reads entry n - 1 for kind n, so kind 4
// is analog_out1.
constexpr TKindName kKindNames[kUserIKindCount] = {
    {1, "analog_in1", 1},  {1, "digital_in1", 2},   {1, "counter_in1", 5},
    {2, "analog_out1", 8}, {2, "digital_out1", 11}, {2, "counter_out1", 9},
};
constexpr std::string_view kProductName = "Vantrel";
constexpr std::string_view kHostBoardName = "USB_Plano_";

// The three settings tables as bytes, padding included, so that a restore gives back every byte.
class TSettingsCopy {
public:
    // Save and Restore must walk the tables in the same order and with the same sizes, since the
    // buffer holds nothing that marks where one table ends.
    TSettingsCopy() {
        m_bytes.resize(sizeof BoardSettings + sizeof InputSettings + sizeof OutputSettings);
        std::byte* at = m_bytes.data();
        at = Save(at, &BoardSettings, sizeof BoardSettings);
        at = Save(at, &InputSettings, sizeof InputSettings);
        Save(at, &OutputSettings, sizeof OutputSettings);
    }
    void Restore() const {
        const std::byte* at = m_bytes.data();
        at = Load(at, &BoardSettings, sizeof BoardSettings);
        at = Load(at, &InputSettings, sizeof InputSettings);
        Load(at, &OutputSettings, sizeof OutputSettings);
    }

private:
    static std::byte* Save(std::byte* at, const void* table, std::size_t size) {
        std::memcpy(at, table, size);
        return at + size;
    }
    static const std::byte* Load(const std::byte* at, void* table, std::size_t size) {
        std::memcpy(table, at, size);
        return at + size;
    }

    std::vector<std::byte> m_bytes;
};

// The hidden line of a channel: its name, the separator and its number in decimal.
std::u16string ChannelLine(const TUserIChannelEntry& entry) {
    // OutputChannelNumber in the dialog unit splits such lines at the same separator to get the
    // number back.
    return plat::Widen(entry.Name()) + std::u16string(kChannelLineSeparator) +
           plat::Dec(entry.ChannelNumber());
}

// The entries of a host channel list, in order.
template <typename Fn> void ForEachEntry(const TUserIChannelList& list, Fn&& fn) {
    if (list.IsNil()) return;
    const std::uint32_t count = list.Count();
    // The host's entries are numbered from 1.
    for (std::uint32_t k = 1; k <= count; ++k) {
        const auto entry = list.Entry(k);
        if (!entry) return; // no entries behind the list
        fn(*entry);
    }
}

// Fills the channel selectors from the request, shows the stored settings, runs the dialog and
// writes the selected names back. The board must be shown before the kind, because
// ShowInputSettings reads the records of the board selected by then.
void ShowInputsDialog(THWDialog& form, const TUserIDialogRequest& request) {
    form.ComboBox3.ClearItems();
    form.ComboBox9.ClearItems();
    ForEachEntry(request.InputList(), [&](const TUserIChannelEntry& entry) {
        if (entry.Offered()) form.ComboBox3.AddItem(plat::Widen(entry.Name()));
        form.ComboBox9.AddItem(ChannelLine(entry));
    });
    form.ComboBox3.SetItemIndex(0);
    form.TabNotebook.SetPageIndex(1);
    ShowBoardSettings(plat::Widen(request.BoardName()));
    ShowInputSettings(plat::Widen(request.KindName()));
    form.ShowModal();
    // StoreBoardSettings also writes the General page into the board's record. After a Cancel the
    // restore in ShowHardwareDialog undoes that write, but the names still go back to the request.
    request.SetBoardName(plat::Narrow(StoreBoardSettings()));
    request.SetKindName(plat::Narrow(GetSelectedInputHandle()));
}

// Works like ShowInputsDialog for the output kinds. Here the hidden channel lines hold the offered
// channels only, the same ones as the visible selector.
void ShowOutputsDialog(THWDialog& form, const TUserIDialogRequest& request) {
    form.ComboBox6.ClearItems();
    form.ComboBox11.ClearItems();
    ForEachEntry(request.OutputList(), [&](const TUserIChannelEntry& entry) {
        if (!entry.Offered()) return;
        form.ComboBox6.AddItem(plat::Widen(entry.Name()));
        form.ComboBox11.AddItem(ChannelLine(entry));
    });
    form.ComboBox6.SetItemIndex(0);
    ShowBoardSettings(plat::Widen(request.BoardName()));
    ShowOutputSettings(plat::Widen(request.KindName()));
    // The Outputs page stands second while the dialog is open, so that the tab rule lets the user
    // reach it; afterwards the pages go back to their own order.
    form.TabNotebook.SetPageIndex(0);
    form.TabNotebook.MovePage(1, 2);
    form.TabNotebook.SetPageIndex(1);
    // A guard object brings the page order back also when ShowModal or one of the later calls
    // throws; otherwise Inputs and Outputs would stay exchanged the next time the dialog is shown.
    struct TPageOrderBack {
        plat::TTabbedNotebook& notebook;
        ~TPageOrderBack() {
            notebook.SetPageIndex(0);
            notebook.MovePage(2, 1);
        }
    } back{form.TabNotebook};
    form.ShowModal();
    request.SetBoardName(plat::Narrow(StoreBoardSettings()));
    request.SetKindName(plat::Narrow(GetSelectedOutputHandle()));
}

void CountOpen() {
    if (OpenCount == std::numeric_limits<std::int32_t>::max()) return; // the count stays where it is
    ++OpenCount;
    // Only the step from 0 to 1 opens boards; a nested open just counts.
    if (OpenCount != 1) return;
    // Not examined: a slot without a box stays closed.
    for (std::int32_t b = 0; b < kBoardSlots; ++b)
        (void)OpenBoard(b);
}

// Only the number goes down and no board is closed here. Once the count is back at 0, the next
// CountOpen calls OpenBoard for every slot again.
void CountClose() {
    if (OpenCount > 0) --OpenCount;
}

} // namespace

void ShowHardwareDialog(void* Request) {
    const TUserIDialogRequest request(Request);
    const std::uint32_t flow = request.Flow();
    if (flow != USERI_FLOW_INPUTS && flow != USERI_FLOW_OUTPUTS) return; // the third kind has no page
    THWDialog* form = HWDialog.get();
    if (form == nullptr) return;

    // Taken before the form can write to the tables, and declared before the guard below, so that
    // it still exists when the guard's destructor runs.
    const TSettingsCopy copy;
    // Cleared for each run; a 1 left from an earlier Cancel would make the guard throw away the
    // edits of this one.
    SettingsCancelled = 0;
    // The tables are given back also when the dialog's work ends early.
    struct TRestoreOnCancel {
        const TSettingsCopy& copy;
        bool done = false;
        ~TRestoreOnCancel() {
            if (SettingsCancelled == 1 || !done) copy.Restore();
        }
    } restore{copy};
    if (flow == USERI_FLOW_INPUTS)
        ShowInputsDialog(*form, request);
    else
        ShowOutputsDialog(*form, request);
    // Reached only when nothing was thrown. The guard then keeps the edits unless Cancel was
    // pressed.
    restore.done = true;
}

void ReportVersions() {
    const std::uint16_t id = gpi::DriverId();
    GfsWemiSetVersionStrings(id, gpi::MsgFileHandle(id), 1, kVersionTexts, kVersionTextCount);
}

void GetHandleName(void* Query) {
    const TUserIHandleQuery query(Query);
    // Set before the query is looked at, so an unknown query or a nil data pointer also leaves a
    // result of 0.
    query.SetResult(0);
    void* data = query.Data();
    switch (query.Query()) {
    case 0:
        if (data != nullptr) gpi::StoreLE<std::uint32_t>(data, 0, static_cast<std::uint32_t>(kBoardSlots));
        return;
    case 1: {
        if (data == nullptr) return;
        const TUserIBoardNameInfo info(data);
        info.SetName(std::string(kHostBoardName) + std::to_string(info.Number()));
        info.SetKindCount(kUserIKindCount);
        return;
    }
    case 2: {
        if (data == nullptr) return;
        const TUserIKindInfo info(data);
        const std::uint32_t n = info.Number();
        // The number is unsigned and counts from 1, so 0 has to be refused before n - 1 is formed.
        // For a number outside 1 to 6 the info record is left as it was.
        if (n < 1 || n > kUserIKindCount) return;
        const TKindName& kind = kKindNames[n - 1];
        info.SetDirection(kind.Direction);
        info.SetName(kind.Name);
        info.SetProduct(kProductName);
        info.SetTypeCode(kind.TypeCode);
        info.SetLast(1);
        return;
    }
    default:
        return;
    }
}

extern "C" void UserIFct(std::int32_t Code, void* Data) noexcept {
    // The export is noexcept, so an exception that left it would end the host's process. By the
    // time the catch below is reached, unwinding has run the guards that restore the settings and
    // the page order.
    try {
        switch (Code) {
        case USERI_SHOW_HARDWARE_DIALOG:
            if (Data != nullptr) ShowHardwareDialog(Data);
            return;
        case USERI_REPORT_VERSIONS:
            return ReportVersions();
        case USERI_GET_HANDLE_NAME:
            if (Data != nullptr) GetHandleName(Data);
            return;
        case USERI_OPEN:
            return CountOpen();
        case USERI_CLOSE:
            return CountClose();
        default: // code 5 and every other
            return;
        }
    } catch (...) {
        // Nothing may escape to the host.
    }
}

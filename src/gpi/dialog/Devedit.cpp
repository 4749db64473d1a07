/*
 * Builds the hardware settings dialog and moves values between its controls and the settings
 * tables. FormShow looks for boards, fills the board list and loads the first view; after that a
 * change of board, kind or channel first stores the controls with RetrieveChannelSettings and then
 * loads the new record with DisplayChannelSettings. CurrentBoard and the Last variables tell which
 * record the channel controls belong to, and m_shownSlot does the same for the General page. The
 * edits go straight into the global tables; a Cancel only sets a flag, on which ShowHardwareDialog
 * puts the old tables back.
 */
#include "gpi/dialog/Devedit.h"

#include "device/BoardUSB.h"
#include "device/RegisterMap.h"
#include "device/Registers.h"
#include "gpi/DriverEntry.h"
#include "gpi/DriverFiles.h"
#include "gpi/MeasState.h"
#include "gpi/Settings.h"
#include "hardware/Board.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/Shell.h"
#include "platform/Text.h"

#include <initializer_list>
#include <limits>
#include <utility>

// Null until CreateHWDialog has run; the unit's procedures at the end of the file test for that
// and then do nothing or give an empty answer.
std::unique_ptr<THWDialog> HWDialog;
// Indexed by board slot, like the three version texts below. FormShow refreshes the entries of the
// boards it can open, and ShowBoard reads them after those boards are closed again.
std::array<TFlashData, kBoardSlots> FlashCopies{};
std::array<std::u16string, kBoardSlots> AlteraVersions;
std::array<std::u16string, kBoardSlots> FirmwareVersions;
std::array<std::u16string, kBoardSlots> DriverVersions;
// These five name the record whose values the channel controls hold now, which is not the same as
// the current selection: inside a change handler the selectors already show the new choice while
// these still name the old one. DisplayChannelSettings sets them after loading, and
// RetrieveChannelSettings stores to the place they name.
std::int32_t CurrentBoard = 0;
std::int32_t LastInputHandle = 0;
std::int32_t LastInputChannel = 0;
std::int32_t LastOutputHandle = 0;
std::int32_t LastOutputChannel = 0;
// Set to 1 by CancelButtonClick. ShowHardwareDialog clears it before the dialog runs and reads it
// afterwards.
std::uint8_t SettingsCancelled = 0;

namespace {

using plat::TComboStyle;
using plat::TPlacement;

// The page numbers follow the order of the titles given to TabNotebook in the constructor.
constexpr std::int32_t kGeneralPage = 0;
constexpr std::int32_t kInputsPage = 1;
constexpr std::int32_t kOutputsPage = 2;

// The layout, in dialog units. Every placement is given in the coordinates of the form's client
// area (origin at its top left corner), also for the controls on a notebook page or a counter
// sheet: their parent only says on which page they stand. A combo box's height is that of its
// opened list.
constexpr std::int32_t kClientWidth = 326;
// The buttons start at 264 and are 14 high, so they end at 278 and leave 5 units below them.
constexpr std::int32_t kClientHeight = 283;
constexpr std::int32_t kNotebookHeight = 258;
constexpr std::int32_t kButtonTop = 264;
constexpr std::int32_t kButtonWidth = 50;
constexpr std::int32_t kButtonHeight = 14;

// The headings of the pages: the page's whole width, nothing beside them.
constexpr std::int32_t kHeading = 8;
// 326 less 8 on either side, which is 310.
constexpr std::int32_t kHeadingWidth = kClientWidth - 2 * kHeading;
// The General page: captions at x 10, controls at x 88; the hardware information at x 176.
constexpr std::int32_t kGenCaption = 10;
constexpr std::int32_t kGenControl = 88;
constexpr std::int32_t kGenControlWidth = 76;
constexpr std::int32_t kInfoCaption = 176;
constexpr std::int32_t kInfoValue = 244;
constexpr std::int32_t kInfoValueWidth = 74;
// The channel pages: captions at x 10, controls at x 104.
constexpr std::int32_t kChCaption = 10;
constexpr std::int32_t kChControl = 104;
// 104 - 10 - 2 = 92, which leaves a gap of 2 units before the control.
constexpr std::int32_t kChCaptionWidth = kChControl - kChCaption - 2;
constexpr std::int32_t kChControlWidth = 110;
// The counter sheets: two columns within the page control; a caption reaches to its control.
// The right column's captions start close to the left column's controls (which end at 148), so
// that "Timestamp resolution" holds on one line.
constexpr std::int32_t kSheetTop = 166;
constexpr std::int32_t kSheetLeftCaption = 16;
constexpr std::int32_t kSheetLeftControl = 76;
constexpr std::int32_t kSheetLeftCaptionWidth = kSheetLeftControl - kSheetLeftCaption - 2;
constexpr std::int32_t kSheetRightCaption = 156;
constexpr std::int32_t kSheetRightControl = 240;
// 240 - 156 - 2 = 82 units, against 58 for the left column.
constexpr std::int32_t kSheetRightCaptionWidth = kSheetRightControl - kSheetRightCaption - 2;
constexpr std::int32_t kSheetControlWidth = 72;
constexpr std::int32_t kRow = 16; // the pitch of a row of a control and its caption
constexpr std::int32_t kComboHeight = 12;
constexpr std::int32_t kListHeight = 72; // a combo box with its list opened
constexpr std::int32_t kCaptionHeight = 8;

// A null parent puts the control on the form itself, as for the notebook and the buttons.
constexpr TPlacement OnForm(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    return TPlacement{nullptr, 0, x, y, w, h};
}
constexpr TPlacement On(const plat::TControl& parent, std::int32_t page, std::int32_t x, std::int32_t y,
                        std::int32_t w, std::int32_t h) {
    return TPlacement{&parent, page, x, y, w, h};
}
// The top of row `n` of a page's controls, and of the caption beside it.
constexpr std::int32_t RowTop(std::int32_t top, std::int32_t n) {
    return top + n * kRow;
}
// The added 2 centres a caption 8 high beside a control 12 high. Row 3 of a page that starts at 34
// has its control at 82 and its caption at 84.
constexpr std::int32_t CaptionTop(std::int32_t top, std::int32_t n) {
    return top + n * kRow + 2;
}

constexpr std::int32_t kGenTop = 34;
constexpr std::int32_t kInTop = 34;
constexpr std::int32_t kOutTop = 34;

constexpr std::u16string_view kNoValue = u"---";
constexpr std::u16string_view kHardwareOptions = u"Hardwareoptions:";
constexpr std::u16string_view kIncrementalOption = u"-  1-channel incremental counter";
constexpr std::uint8_t kIncrementalOptionBit = 0x20;
constexpr std::int32_t kFpgaVersionDigits = 6;
constexpr std::size_t kHelpPathMax = 255; // the shell's buffer: 256 characters with the terminator

// Both the position of "Inkrementalcounter" in cbCounterMode and the CounterMode value stored for
// it, so the two must change together.
constexpr std::int32_t kIncrementalCounterMode = 4;
// A counter module whose card names exactly this many counter inputs is treated as an incremental
// counter module.
constexpr std::uint8_t kIncrementalCounterInputs = 12;
constexpr std::int32_t kResetEdge = 0; // item 0 of cbHWResetType
constexpr std::int32_t kResetLevel = 1;
// The stored values of ResetInputMode. They are not the item numbers of cbHWResetType, so
// FillInputs and RetrieveChannelSettings translate between the two.
constexpr std::uint32_t kResetInputOff = 0;
constexpr std::uint32_t kResetInputLevel = 1;
constexpr std::uint32_t kResetInputLevelToo = 2;
constexpr std::uint32_t kResetInputEdge = 3;

// A combo box's index for a stored value: none for a value outside its list.
std::int32_t IndexFor(const plat::TComboBox& combo, std::uint32_t value) {
    // The comparison is unsigned, so the all-bits-set value that StoredIndex gives for an empty
    // selection is refused as well and comes back as -1.
    return value < static_cast<std::uint32_t>(combo.ItemCount()) ? static_cast<std::int32_t>(value) : -1;
}

// With a stored 7 and a list of three items the combo ends up without a selection, or on item 0
// when fallBackToFirst is set.
void SelectValue(plat::TComboBox& combo, std::uint32_t value, bool fallBackToFirst) {
    combo.SetItemIndex(IndexFor(combo, value));
    if (fallBackToFirst && combo.ItemIndex() < 0) combo.SetItemIndex(0);
}

// A stored index: -1 (all bits set) for no selection.
std::uint32_t StoredIndex(const plat::TComboBox& combo) {
    return static_cast<std::uint32_t>(combo.ItemIndex());
}

// Keeps a selection made earlier, so showing the dialog again does not reset it.
void SelectIfNone(plat::TComboBox& combo, std::int32_t index) {
    if (combo.ItemIndex() < 0) combo.SetItemIndex(index);
}

// The text of an edit as a 32-bit unsigned value; the platform's conversion error otherwise.
std::uint32_t StrToUInt32(const std::u16string& text) {
    // Read as 64 bits first, so that 3000000000 is accepted while -1 and 4294967296 reach the
    // range check and are refused.
    const std::int64_t value = plat::StrToInt64(text);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        throw plat::EConvertError(u"'" + text + u"' is not a valid integer value");
    return static_cast<std::uint32_t>(value);
}

bool IsIncrementalCounterModule(std::int32_t slot) {
    // SelectedSlot gives -1 when no board is selected, so the range is tested before the board is
    // looked up.
    if (slot < 0 || slot >= kBoardSlots) return false;
    const TBoard& board = BoardOf(slot);
    return board.bIsCounterModul && board.Flashdaten.CT.Anzahl == kIncrementalCounterInputs;
}

} // namespace

// The unit's procedures on a given form.
struct TDeveditUnit {
    // Finds the host's channel number for a channel name by searching the hidden lines of
    // ComboBox11, each made of name, separator and number. The part before the first separator
    // must equal the name exactly, letter case included. An empty name, a name not found and a
    // negative number all give 0.
    static std::int32_t OutputChannelNumber(const THWDialog& form, std::u16string_view name) {
        if (name.empty()) return 0;
        for (const auto& line : form.ComboBox11.Items()) {
            const std::size_t at = line.find(kChannelLineSeparator);
            if (at == std::u16string::npos || std::u16string_view(line).substr(0, at) != name) continue;
            try {
                const std::int32_t number =
                    plat::StrToInt(std::u16string_view(line).substr(at + kChannelLineSeparator.size()));
                return number < 0 ? 0 : number;
            } catch (const plat::EConvertError&) {
                // not a channel line: look on
            }
        }
        return 0;
    }

    // The slot of the board item named `name` (the first item when there is none) and its
    // position, which is -1 in an empty list.
    static std::pair<std::int32_t, std::int32_t> BoardOfName(const THWDialog& form,
                                                             std::u16string_view name) {
        // An unknown name falls back to the first item. In an empty list SlotAt then gives -1,
        // which becomes slot 0, while the returned position stays -1 so that nothing gets
        // selected.
        std::int32_t position = form.BoardHandle.IndexOf(name);
        if (position < 0) position = 0;
        const std::int32_t slot = form.SlotAt(position);
        return {slot < 0 ? 0 : slot, form.BoardHandle.ItemCount() == 0 ? -1 : position};
    }

    // Selects the board and loads the whole General page for it. Card data and version texts come
    // from the copies FormShow took, the settings from the board's record. Nothing on the page is
    // stored first, so a caller that wants to keep edits must run StoreGeneralPage before.
    static void ShowBoard(THWDialog& form, std::u16string_view boardName) {
        const auto [slot, position] = BoardOfName(form, boardName);
        const auto s = static_cast<std::size_t>(slot);
        form.BoardHandle.SetItemIndex(position);

        const TFlashData& card = FlashCopies[s];
        form.lCardType.Caption = plat::Widen(card.Fertigung.Name.View());
        form.lSerial.Caption = plat::Widen(card.Fertigung.Nummer.View());
        form.lADInputs.Caption = plat::Dec(card.AD.Anzahl);
        form.lTTLInputs.Caption = plat::Dec(GetTTLInputCount(slot));
        form.lCTInputs.Caption = plat::Dec(card.CT.Anzahl);
        form.lDAOutputs.Caption = plat::Dec(card.DA.Anzahl);
        form.lTTLOutputs.Caption = plat::Dec(GetTTLOutputCount(slot));
        form.lCTOutputs.Caption = plat::Dec(card.PWM.Anzahl);

        // assign replaces the whole list, so the option lines of the board shown before do not
        // pile up.
        form.ListBoxOptions.Items.assign({std::u16string(kHardwareOptions)});
        if ((card.HW_Option.Erweiterung[0] & kIncrementalOptionBit) != 0)
            form.ListBoxOptions.Items.emplace_back(kIncrementalOption);

        std::uint16_t major = 0, minor = 0, release = 0, build = 0;
        // The version is read from the driver file on each call; "---" stands in when it cannot be
        // read.
        if (GetFileVersion(DllDirectory + std::u16string(kDriverFileName), major, minor, release, build))
            form.lDLLVersion.Caption = plat::Dec(major) + u"." + plat::Dec(minor) + u"." +
                                       plat::Dec(release) + u"." + plat::Dec(build);
        else
            form.lDLLVersion.Caption = std::u16string(kNoValue);

        form.lAlteraVersion.Caption = AlteraVersions[s];
        form.lFirmwareVersion.Caption = FirmwareVersions[s];
        form.lKernelModeVersion.Caption = DriverVersions[s];

        const TBoardSettings& settings = BoardSettings[s];
        // A stored value outside the list shows as no selection here, instead of passing for the
        // first item.
        SelectValue(form.cbADMode, settings.ADMode, false);
        SelectValue(form.cbExternalEvent, settings.ExternalEvent, false);
        SelectValue(form.cbExternalEventEdge, settings.ExternalEventEdge, false);
        SelectValue(form.cbRunMode, settings.RunMode, false);
        SelectValue(form.cbKeepLastDACValue, settings.KeepLastDACValue, false);
        form.DiskDatName.Text = plat::Widen(DiskFileNameText(slot));

        form.BoardHandle.SetItemIndex(position);
        // BoardHandleChange needs this slot, because BoardHandle already shows the new board when
        // the handler runs.
        form.m_shownSlot = slot;
    }

    // The General page into the board record of `slot`.
    static void StoreGeneralPage(const THWDialog& form, std::int32_t slot) {
        // Guards the table index; a slot outside 0 to 15 stores nothing.
        if (slot < 0 || slot >= kBoardSlots) return;
        TBoardSettings& settings = BoardSettings[static_cast<std::size_t>(slot)];
        // A name that the disk recording would refuse is not taken; the record keeps its own.
        const std::string name = plat::Narrow(form.DiskDatName.Text);
        if (gpi::IsSafeDiskFileName(name)) SetDiskFileName(slot, name);
        settings.ADMode = StoredIndex(form.cbADMode);
        settings.ExternalEvent = StoredIndex(form.cbExternalEvent);
        settings.ExternalEventEdge = StoredIndex(form.cbExternalEventEdge);
        settings.RunMode = StoredIndex(form.cbRunMode);
        settings.KeepLastDACValue = StoredIndex(form.cbKeepLastDACValue);
    }

    // Stores the page under the board that BoardHandle shows and returns that board's name for the
    // host's request. With an empty list BoardOfName gives slot 0, so the page goes into the first
    // record and the selection stays empty.
    static std::u16string StoreBoard(THWDialog& form) {
        const auto [slot, position] = BoardOfName(form, form.BoardHandle.Text());
        form.BoardHandle.SetItemIndex(position);
        StoreGeneralPage(form, slot);
        return form.BoardHandle.Text();
    }

    // The reverse of SlotAt: with boards in slots 2 and 5, slot 5 gives position 1, and a slot
    // that is not listed gives -1.
    static std::int32_t BoardPositionOfSlot(const THWDialog& form, std::int32_t slot) {
        for (std::size_t i = 0; i < form.m_boardSlots.size(); ++i)
            if (form.m_boardSlots[i] == slot) return static_cast<std::int32_t>(i);
        return -1;
    }

    static std::int32_t ShownSlot(const THWDialog& form) { return form.m_shownSlot; }

    // Fills the input controls from a record (`first`: the record at position 0 of its board and
    // kind). `display`: the rules of DisplayChannelSettings (a value outside a combo's list
    // selects its first item; any reset mode but 0 ticks the reset input), else those of
    // ShowInputSettings.
    static void FillInputs(THWDialog& form, const TInputChannelSettings& r,
                           const TInputChannelSettings& first, bool display) {
        SelectValue(form.Gain, r.GainIndex, display);
        SelectValue(form.ComboBox7, r.Polarity, display);
        SelectValue(form.cbCounterMode, r.CounterMode, display);
        // The digital bit width is kept once per kind, in the record of channel 0, so it is read
        // from `first` whatever channel is shown.
        SelectValue(form.ComboBox4, first.DigitalBitWidth, display);
        SelectValue(form.cbCounterEdge, r.CounterEdge, display);
        form.Edit2.Text = plat::Dec(r.CounterStartValue);
        SelectValue(form.ComboBox12, r.CountDirection, display);
        SelectValue(form.cbCounterDataWidth, r.CounterDataWidth, display);
        SelectValue(form.ComBoxFrRes, r.FrequencyResolution, display);
        SelectValue(form.ComboBoxCtRes, r.CounterResolution, display);
        SelectValue(form.ComBoxInterp, r.Interpolation, display);
        form.ChkBoxSWReset.Checked = r.ClearOnStart == 1;
        // A stored 2 reads as level too. After the next store it becomes 1, since
        // RetrieveChannelSettings writes only 0, 1 or 3.
        const bool level = r.ResetInputMode == kResetInputLevel || r.ResetInputMode == kResetInputLevelToo;
        // The two rules differ only for values above 3: a stored 7 ticks the box under the display
        // rule and leaves it clear under the other. The values 1, 2 and 3 tick it in both cases.
        form.ChkBoxHWReset.Checked =
            display ? r.ResetInputMode != kResetInputOff : level || r.ResetInputMode == kResetInputEdge;
        form.cbHWResetType.SetItemIndex(level ? kResetLevel : kResetEdge);
        // The edge or level items follow the reset type just loaded.
        RelabelResetEdgeLevel(form);
        SelectValue(form.cbHWResetEdgeLevel, r.ResetEdgeLevel, display);
        // The items stand in the opposite order to the values: "Timestamp" is item 0 and stored as
        // 1, "Volume flow" is item 1 and stored as 0. Only the lowest bit is looked at.
        form.cbTimeStampDatamode.SetItemIndex((r.TimestampMode & 1u) != 0 ? 0 : 1);
        SelectValue(form.cbTimeStampResolution, r.TimestampResolution, display);
    }

    // Selects the kind, enables the controls that belong to it and fills them from the selected
    // channel's record. An unknown kind name selects analog, because GetInputHandleIndex gives 0
    // for it. The Last variables are not touched, so a caller that moves to another kind has to
    // load the channel with DisplayChannelSettings afterwards.
    static void ShowInputs(THWDialog& form, std::u16string_view kindName) {
        const std::int32_t k = GetInputHandleIndex(kindName);
        form.InputHandle.SetItemIndex(k);
        const std::int32_t b = form.SelectedSlot();

        const bool analog = k == 0, digital = k == 1, counter = k == 2;
        form.Gain.Enabled = form.Gaintext.Enabled = form.Label26.Enabled = analog;
        // Off for every kind. RetrieveChannelSettings looks at this flag and stores bipolar while
        // the control is disabled.
        form.ComboBox7.Enabled = false;
        form.ComboBox4.Enabled = form.Label27.Enabled = digital;
        for (plat::TControl* control : std::initializer_list<plat::TControl*>{
                 &form.cbCounterMode, &form.Label16, &form.cbCounterEdge, &form.Label28, &form.ComboBox12,
                 &form.Label30, &form.Edit2, &form.Label31, &form.cbCounterDataWidth})
            control->Enabled = counter;
        // The resolutions belong to the counters: off for the digital kind, on again for the counter
        // kind, as they stood for the analog kind.
        if (digital || counter) form.ComBoxFrRes.Enabled = form.ComboBoxCtRes.Enabled = counter;

        // Both pointers are nil when no board is selected, and the first is nil when no channel
        // is; the controls then keep what they show.
        const TInputChannelSettings* r = InputChannelSettings(b, k, form.ComboBox3.ItemIndex());
        const TInputChannelSettings* first = InputChannelSettings(b, k, 0);
        if (r != nullptr && first != nullptr) FillInputs(form, *r, *first, false);
    }

    // The counterpart of ShowInputs for outputs. The frequency edit is disabled for all kinds, and
    // the bit width is open for the digital kind alone.
    static void ShowOutputs(THWDialog& form, std::u16string_view kindName) {
        const std::int32_t k = GetOutputHandleIndex(kindName);
        form.OutputHandle.SetItemIndex(k);
        const std::int32_t b = form.SelectedSlot();

        form.Label22.Enabled = form.Edit1.Enabled = false;
        form.ComboBox10.Enabled = form.Label29.Enabled = k == 1;

        if (const auto* r = OutputChannelSettings(b, k, form.ComboBox6.ItemIndex()))
            form.Edit1.Text = plat::UDec(r->Frequency);
        // The bit width comes from channel 0 of the kind, while the frequency above belongs to the
        // selected channel.
        if (const auto* first = OutputChannelSettings(b, k, 0))
            form.ComboBox10.SetItemIndex(IndexFor(form.ComboBox10, first->BitWidth));
    }
};

// --- the form ---

THWDialog::THWDialog()
    : plat::TForm(std::u16string(kHWDialogCaption)),
      TabNotebook(*this, u"TabNotebook", OnForm(0, 0, kClientWidth, kNotebookHeight),
                  {u"General", u"Inputs", u"Outputs"}),
      // General page
      BoardHandle(
          *this, u"BoardHandle",
          On(TabNotebook, kGeneralPage, kGenControl, RowTop(kGenTop, 0), kGenControlWidth, kListHeight),
          TComboStyle::DropDownList),
      cbADMode(*this, u"cbADMode",
               On(TabNotebook, kGeneralPage, kGenControl, RowTop(kGenTop, 1), kGenControlWidth, kListHeight),
               TComboStyle::DropDownList, {u"Single Ended", u"Differential"}),
      cbExternalEvent(
          *this, u"cbExternalEvent",
          On(TabNotebook, kGeneralPage, kGenControl, RowTop(kGenTop, 2), kGenControlWidth, kListHeight),
          TComboStyle::DropDownList, {u"---", u"external start", u"external clock"}),
      cbExternalEventEdge(
          *this, u"cbExternalEventEdge",
          On(TabNotebook, kGeneralPage, kGenControl, RowTop(kGenTop, 3), kGenControlWidth, kListHeight),
          TComboStyle::DropDown, {u"rising", u"falling"}),
      cbRunMode(*this, u"cbRunMode",
                On(TabNotebook, kGeneralPage, kGenControl, RowTop(kGenTop, 4), kGenControlWidth, kListHeight),
                TComboStyle::DropDown, {u"Standalone", u"Master", u"Slave"}),
      cbKeepLastDACValue(
          *this, u"cbKeepLastDACValue",
          On(TabNotebook, kGeneralPage, kGenControl, RowTop(kGenTop, 5) + 2, kGenControlWidth, kListHeight),
          TComboStyle::DropDown, {u"No", u"Yes"}),
      DiskDatName(*this, u"DiskDatName",
                  On(TabNotebook, kGeneralPage, kGenCaption, RowTop(kGenTop, 7) + 10, 70, kComboHeight), u"",
                  kDiskDatNameMaxLength),
      lCardType(*this, u"lCardType", On(TabNotebook, kGeneralPage, kInfoValue - 24, 48, 98, kCaptionHeight),
                std::u16string(kNoValue)),
      lSerial(*this, u"lSerial", On(TabNotebook, kGeneralPage, kInfoValue - 24, 60, 98, kCaptionHeight),
              std::u16string(kNoValue)),
      lADInputs(*this, u"lADInputs",
                On(TabNotebook, kGeneralPage, kInfoValue, 86, kInfoValueWidth, kCaptionHeight),
                std::u16string(kNoValue)),
      lTTLInputs(*this, u"lTTLInputs",
                 On(TabNotebook, kGeneralPage, kInfoValue, 96, kInfoValueWidth, kCaptionHeight),
                 std::u16string(kNoValue)),
      lCTInputs(*this, u"lCTInputs",
                On(TabNotebook, kGeneralPage, kInfoValue, 106, kInfoValueWidth, kCaptionHeight),
                std::u16string(kNoValue)),
      lDAOutputs(*this, u"lDAOutputs",
                 On(TabNotebook, kGeneralPage, kInfoValue, 116, kInfoValueWidth, kCaptionHeight),
                 std::u16string(kNoValue)),
      lTTLOutputs(*this, u"lTTLOutputs",
                  On(TabNotebook, kGeneralPage, kInfoValue, 126, kInfoValueWidth, kCaptionHeight),
                  std::u16string(kNoValue)),
      lCTOutputs(*this, u"lCTOutputs",
                 On(TabNotebook, kGeneralPage, kInfoValue, 136, kInfoValueWidth, kCaptionHeight),
                 std::u16string(kNoValue)),
      lDLLVersion(*this, u"lDLLVersion",
                  On(TabNotebook, kGeneralPage, kInfoValue, 154, kInfoValueWidth, kCaptionHeight),
                  std::u16string(kNoValue)),
      lAlteraVersion(*this, u"lAlteraVersion",
                     On(TabNotebook, kGeneralPage, kInfoValue, 164, kInfoValueWidth, kCaptionHeight),
                     std::u16string(kNoValue)),
      lFirmwareVersion(*this, u"lFirmwareVersion",
                       On(TabNotebook, kGeneralPage, kInfoValue, 174, kInfoValueWidth, kCaptionHeight),
                       std::u16string(kNoValue)),
      lKernelModeVersion(*this, u"lKernelModeVersion",
                         On(TabNotebook, kGeneralPage, kInfoValue, 184, kInfoValueWidth, kCaptionHeight),
                         std::u16string(kNoValue)),
      ListBoxOptions(*this, u"ListBoxOptions", On(TabNotebook, kGeneralPage, kInfoCaption, 200, 142, 48)),
      // Inputs page
      InputHandle(*this, u"InputHandle",
                  On(TabNotebook, kInputsPage, kChControl, RowTop(kInTop, 0), kChControlWidth, kListHeight),
                  TComboStyle::DropDownList, {u"analog_in1", u"digital_in1", u"counter_in1"}),
      ComboBox9(*this, u"ComboBox9", On(TabNotebook, kInputsPage, 214, RowTop(kInTop, 0), 100, kListHeight),
                TComboStyle::DropDown),
      ComboBox3(*this, u"ComboBox3",
                On(TabNotebook, kInputsPage, kChControl, RowTop(kInTop, 2), kChControlWidth, 100),
                TComboStyle::DropDownList),
      Gaintext(
          *this, u"Gaintext",
          On(TabNotebook, kInputsPage, kChCaption, CaptionTop(kInTop, 3), kChCaptionWidth, kCaptionHeight),
          u"AnalogIN gain"),
      Gain(*this, u"Gain",
           On(TabNotebook, kInputsPage, kChControl, RowTop(kInTop, 3), kChControlWidth, kListHeight),
           TComboStyle::DropDownList, {u"no gain", u"2x", u"4x", u"8x"}),
      Label26(
          *this, u"Label26",
          On(TabNotebook, kInputsPage, kChCaption, CaptionTop(kInTop, 4), kChCaptionWidth, kCaptionHeight),
          u"Acqusition mode"),
      ComboBox7(*this, u"ComboBox7",
                On(TabNotebook, kInputsPage, kChControl, RowTop(kInTop, 4), kChControlWidth, kListHeight),
                TComboStyle::DropDownList, {u"unipolar", u"bipolar"}),
      Label27(
          *this, u"Label27",
          On(TabNotebook, kInputsPage, kChCaption, CaptionTop(kInTop, 5), kChCaptionWidth, kCaptionHeight),
          u"DigitalIN Bit-width"),
      ComboBox4(*this, u"ComboBox4",
                On(TabNotebook, kInputsPage, kChControl, RowTop(kInTop, 5), kChControlWidth, kListHeight),
                TComboStyle::DropDownList, {u"Bit", u"Byte (8 bit)", u"Word (16 bit)"}),
      Label16(
          *this, u"Label16",
          On(TabNotebook, kInputsPage, kChCaption, CaptionTop(kInTop, 6), kChCaptionWidth, kCaptionHeight),
          u"CounterIN Countermode"),
      cbCounterMode(*this, u"cbCounterMode",
                    On(TabNotebook, kInputsPage, kChControl, RowTop(kInTop, 6), kChControlWidth, kListHeight),
                    TComboStyle::DropDownList,
                    {u"Impulse counter", u"Frequency Measurment", u"Period length measurement",
                     u"Pulse width measurement", u"Inkrementalcounter"}),
      PageControl1(
          *this, u"PageControl1", On(TabNotebook, kInputsPage, 8, kSheetTop - 18, 310, 104),
          {{u"tsUniversalCounter", u"Counter", true}, {u"tsRotaryCounter", u"Inkrementalcounter", true}}),
      // sheet tsUniversalCounter
      Label28(*this, u"Label28",
              On(PageControl1, tsUniversalCounter, kSheetLeftCaption, CaptionTop(kSheetTop, 0),
                 kSheetLeftCaptionWidth, kCaptionHeight),
              u"Edge"),
      cbCounterEdge(*this, u"cbCounterEdge",
                    On(PageControl1, tsUniversalCounter, kSheetLeftControl, RowTop(kSheetTop, 0),
                       kSheetControlWidth, kListHeight),
                    TComboStyle::DropDownList, {u"Rising", u"Falling"}),
      Label30(*this, u"Label30",
              On(PageControl1, tsUniversalCounter, kSheetLeftCaption, CaptionTop(kSheetTop, 1),
                 kSheetLeftCaptionWidth, kCaptionHeight),
              u"Up/Down"),
      ComboBox12(*this, u"ComboBox12",
                 On(PageControl1, tsUniversalCounter, kSheetLeftControl, RowTop(kSheetTop, 1),
                    kSheetControlWidth, kListHeight),
                 TComboStyle::DropDownList, {u"Up", u"Down"}),
      Label31(*this, u"Label31",
              On(PageControl1, tsUniversalCounter, kSheetLeftCaption, CaptionTop(kSheetTop, 2),
                 kSheetLeftCaptionWidth, kCaptionHeight),
              u"Startvalue"),
      Edit2(*this, u"Edit2",
            On(PageControl1, tsUniversalCounter, kSheetLeftControl, RowTop(kSheetTop, 2), kSheetControlWidth,
               kComboHeight),
            u"0"),
      ComBoxFrRes(*this, u"ComBoxFrRes",
                  On(PageControl1, tsUniversalCounter, kSheetRightControl, RowTop(kSheetTop, 0),
                     kSheetControlWidth, kListHeight),
                  TComboStyle::DropDownList, {u"1 Hz", u"10 Hz", u"100 Hz", u"1000 Hz"}),
      ComboBoxCtRes(*this, u"ComboBoxCtRes",
                    On(PageControl1, tsUniversalCounter, kSheetRightControl, RowTop(kSheetTop, 1),
                       kSheetControlWidth, kListHeight),
                    TComboStyle::DropDownList, {u"100ns", u"20ns"}),
      lblCounterDataWidth(*this, u"lblCounterDataWidth",
                          On(PageControl1, tsUniversalCounter, kSheetRightCaption, CaptionTop(kSheetTop, 2),
                             kSheetRightCaptionWidth, kCaptionHeight),
                          u"Data width"),
      cbCounterDataWidth(*this, u"cbCounterDataWidth",
                         On(PageControl1, tsUniversalCounter, kSheetRightControl, RowTop(kSheetTop, 2),
                            kSheetControlWidth, kListHeight),
                         TComboStyle::DropDownList,
                         {u"32Bit", u"28Bit", u"24Bit", u"20Bit", u"16Bit", u"12Bit", u"  8Bit"}, 0),
      // sheet tsRotaryCounter
      ComBoxInterp(*this, u"ComBoxInterp",
                   On(PageControl1, tsRotaryCounter, kSheetLeftControl, RowTop(kSheetTop, 0),
                      kSheetControlWidth, kListHeight),
                   TComboStyle::DropDownList, {u"1x Interpolation", u"2x Interpolation", u"4x Interpolation"},
                   0),
      ChkBoxSWReset(*this, u"ChkBoxSWReset",
                    On(PageControl1, tsRotaryCounter, kSheetLeftCaption, RowTop(kSheetTop, 1) + 2, 130, 10),
                    u"Clear counter on start"),
      ChkBoxHWReset(*this, u"ChkBoxHWReset",
                    On(PageControl1, tsRotaryCounter, kSheetLeftCaption, RowTop(kSheetTop, 2) + 2, 130, 10),
                    u"Activate reset input"),
      cbHWResetType(*this, u"cbHWResetType",
                    On(PageControl1, tsRotaryCounter, kSheetRightControl, RowTop(kSheetTop, 0),
                       kSheetControlWidth, kListHeight),
                    TComboStyle::DropDownList, {u"Edge", u"Level"}, 0),
      cbHWResetEdgeLevel(*this, u"cbHWResetEdgeLevel",
                         On(PageControl1, tsRotaryCounter, kSheetRightControl, RowTop(kSheetTop, 1),
                            kSheetControlWidth, kListHeight),
                         TComboStyle::DropDownList, {u"Rising Edge", u"Falling Edge"}, 0),
      cbTimeStampResolution(*this, u"cbTimeStampResolution",
                            On(PageControl1, tsRotaryCounter, kSheetRightControl, RowTop(kSheetTop, 2),
                               kSheetControlWidth, kListHeight),
                            TComboStyle::DropDownList, {u"10 MHz", u"1 MHz"}, 0),
      cbTimeStampDatamode(*this, u"cbTimeStampDatamode",
                          On(PageControl1, tsRotaryCounter, kSheetRightControl, RowTop(kSheetTop, 3),
                             kSheetControlWidth, kListHeight),
                          TComboStyle::DropDownList, {u"Timestamp", u"Volume flow"}),
      // Outputs page
      OutputHandle(
          *this, u"OutputHandle",
          On(TabNotebook, kOutputsPage, kChControl, RowTop(kOutTop, 0), kChControlWidth, kListHeight),
          TComboStyle::DropDownList, {u"analog_out1", u"digital_out1", u"counter_out1"}),
      ComboBox11(*this, u"ComboBox11",
                 On(TabNotebook, kOutputsPage, 214, RowTop(kOutTop, 0), 100, kListHeight),
                 TComboStyle::DropDown),
      ComboBox6(*this, u"ComboBox6",
                On(TabNotebook, kOutputsPage, kChControl, RowTop(kOutTop, 2), kChControlWidth, 100),
                TComboStyle::DropDownList),
      Label22(
          *this, u"Label22",
          On(TabNotebook, kOutputsPage, kChCaption, CaptionTop(kOutTop, 3), kChCaptionWidth, kCaptionHeight),
          u"PWM Base Frequency"),
      Edit1(*this, u"Edit1",
            On(TabNotebook, kOutputsPage, kChControl, RowTop(kOutTop, 3), kSheetControlWidth, kComboHeight),
            u"1000"),
      Label29(
          *this, u"Label29",
          On(TabNotebook, kOutputsPage, kChCaption, CaptionTop(kOutTop, 4), kChCaptionWidth, kCaptionHeight),
          u"BitWidth"),
      ComboBox10(*this, u"ComboBox10",
                 On(TabNotebook, kOutputsPage, kChControl, RowTop(kOutTop, 4), kChControlWidth, kListHeight),
                 TComboStyle::DropDownList, {u"Bit", u"Byte (8 Bit)", u"Word (16 Bit)"}),
      // Buttons along the bottom edge
      HelpButton(*this, u"HelpButton", OnForm(6, kButtonTop, kButtonWidth, kButtonHeight), u"Help"),
      CancelButton(*this, u"CancelButton",
                   OnForm(kClientWidth - 2 * (kButtonWidth + 6), kButtonTop, kButtonWidth, kButtonHeight),
                   u"Cancel"),
      OKButton(*this, u"OKButton",
               OnForm(kClientWidth - (kButtonWidth + 6), kButtonTop, kButtonWidth, kButtonHeight), u"OK") {
    // The two hidden combo boxes hold channel lines, not choices for the user. OutputChannelNumber
    // searches those of ComboBox11.
    ComboBox9.Visible = false;
    ComboBox11.Visible = false;
    OKButton.Default = true;
    CancelButton.Cancel = true;
    HelpButton.Cancel = true;

    // Static captions of the General page.
    AddStaticText(On(TabNotebook, kGeneralPage, kHeading, 20, kHeadingWidth, kCaptionHeight),
                  u"General settings for the measurement hardware");
    // Caption n stands beside the control in row n, so the order must follow the rows of the
    // controls: entry 3 belongs to cbExternalEventEdge. The loop's limit has to match the number
    // of entries, here and in the caption lists below.
    const std::u16string_view generalCaptions[] = {u"Active Board", u"Acquisition mode", u"External Event",
                                                   u"External Event Edge", u"Master/Slave"};
    for (std::int32_t n = 0; n < 5; ++n)
        AddStaticText(On(TabNotebook, kGeneralPage, kGenCaption, CaptionTop(kGenTop, n), 76, kCaptionHeight),
                      std::u16string(generalCaptions[n]));
    // A caption of two lines at 114 and 123, which is why cbKeepLastDACValue sits 2 units below
    // the top of its row, at 116.
    AddStaticText(On(TabNotebook, kGeneralPage, kGenCaption, RowTop(kGenTop, 5), 76, kCaptionHeight),
                  u"Keep voltage after");
    AddStaticText(On(TabNotebook, kGeneralPage, kGenCaption, RowTop(kGenTop, 5) + 9, 76, kCaptionHeight),
                  u"measurement");
    AddStaticText(On(TabNotebook, kGeneralPage, kGenCaption, RowTop(kGenTop, 7), 140, kCaptionHeight),
                  u"Filename for disk measurement");
    AddStaticText(On(TabNotebook, kGeneralPage, kInfoCaption, 34, 142, kCaptionHeight),
                  u"Hardware information");
    AddStaticText(On(TabNotebook, kGeneralPage, kInfoCaption, 48, 42, kCaptionHeight), u"Type:");
    AddStaticText(On(TabNotebook, kGeneralPage, kInfoCaption, 60, 42, kCaptionHeight), u"ID/Serial:");
    AddStaticText(On(TabNotebook, kGeneralPage, kInfoCaption, 74, 60, kCaptionHeight), u"Signals");
    // The tops run from 86 in steps of 10, like those of the value labels: entry 3, "D/A outputs",
    // lands at 116 beside lDAOutputs.
    const std::u16string_view countCaptions[] = {u"A/D inputs",  u"TTL inputs",  u"CT inputs",
                                                 u"D/A outputs", u"TTL outputs", u"CT outputs"};
    for (std::int32_t n = 0; n < 6; ++n)
        AddStaticText(On(TabNotebook, kGeneralPage, kInfoCaption + 6, 86 + 10 * n, 62, kCaptionHeight),
                      std::u16string(countCaptions[n]));
    // The same pairing for the versions: tops 154, 164, 174 and 184, in the order of the version
    // labels.
    const std::u16string_view versionCaptions[] = {u"DLL version:", u"Altera version:", u"Firmware version:",
                                                   u"Device driver:"};
    for (std::int32_t n = 0; n < 4; ++n)
        AddStaticText(On(TabNotebook, kGeneralPage, kInfoCaption, 154 + 10 * n, 68, kCaptionHeight),
                      std::u16string(versionCaptions[n]));

    // Static captions of the Inputs page.
    AddStaticText(On(TabNotebook, kInputsPage, kHeading, 20, kHeadingWidth, kCaptionHeight),
                  u"Global settings for inputs");
    AddStaticText(
        On(TabNotebook, kInputsPage, kChCaption, CaptionTop(kInTop, 0), kChCaptionWidth, kCaptionHeight),
        u"Select the input");
    AddStaticText(
        On(TabNotebook, kInputsPage, kHeading, RowTop(kInTop, 1) + 4, kHeadingWidth, kCaptionHeight),
        u"Channelwise settings");
    AddStaticText(
        On(TabNotebook, kInputsPage, kChCaption, CaptionTop(kInTop, 2), kChCaptionWidth, kCaptionHeight),
        u"Settings for channel");
    AddStaticText(On(PageControl1, tsUniversalCounter, kSheetRightCaption, CaptionTop(kSheetTop, 0),
                     kSheetRightCaptionWidth, kCaptionHeight),
                  u"Frequency resolution")
        .Visible = false;
    AddStaticText(On(PageControl1, tsUniversalCounter, kSheetRightCaption, CaptionTop(kSheetTop, 1),
                     kSheetRightCaptionWidth, kCaptionHeight),
                  u"Counterresolution");
    AddStaticText(On(PageControl1, tsRotaryCounter, kSheetLeftCaption, CaptionTop(kSheetTop, 0),
                     kSheetLeftCaptionWidth, kCaptionHeight),
                  u"Interpolation");
    // Rows 0 to 3 of the right column. The last caption lands at 216 beside cbTimeStampDatamode,
    // whose row starts at 214.
    const std::u16string_view rotaryCaptions[] = {u"Resettype", u"Reset Leve/Edge", u"Timestamp resolution",
                                                  u"Timestamp count"};
    for (std::int32_t n = 0; n < 4; ++n)
        AddStaticText(On(PageControl1, tsRotaryCounter, kSheetRightCaption, CaptionTop(kSheetTop, n),
                         kSheetRightCaptionWidth, kCaptionHeight),
                      std::u16string(rotaryCaptions[n]));

    // Static captions of the Outputs page.
    AddStaticText(On(TabNotebook, kOutputsPage, kHeading, 20, kHeadingWidth, kCaptionHeight),
                  u"Settins for outputs");
    AddStaticText(
        On(TabNotebook, kOutputsPage, kChCaption, CaptionTop(kOutTop, 0), kChCaptionWidth, kCaptionHeight),
        u"Select the output");
    AddStaticText(
        On(TabNotebook, kOutputsPage, kHeading, RowTop(kOutTop, 1) + 4, kHeadingWidth, kCaptionHeight),
        u"Channelwise settings");
    AddStaticText(
        On(TabNotebook, kOutputsPage, kChCaption, CaptionTop(kOutTop, 2), kChCaptionWidth, kCaptionHeight),
        u"Settings for channel");

    // Handlers.
    OnShow = [this] { FormShow(); };
    // allowChange is passed on by reference, so the answer of TabNotebookChange reaches the
    // notebook.
    TabNotebook.OnChange = [this](std::int32_t newTab, bool& allowChange) {
        TabNotebookChange(newTab, allowChange);
    };
    // The handlers keep a plain pointer to this form, so the form must stay at its address while
    // they are set; HWDialog holds it on the heap.
    BoardHandle.OnChange = [this] { BoardHandleChange(); };
    InputHandle.OnChange = [this] { InputHandleChange(); };
    ComboBox3.OnChange = [this] { ComboBox3Change(); };
    Gain.OnChange = [this] { GainChange(); };
    cbCounterMode.OnChange = [this] { cbCounterModeChange(); };
    ComBoxFrRes.OnChange = [this] { ComBoxFrResChange(); };
    PageControl1.OnChange = [this] { PageControl1Change(); };
    cbHWResetType.OnChange = [this] { cbHWResetTypeChange(); };
    OutputHandle.OnChange = [this] { OutputHandleChange(); };
    ComboBox6.OnChange = [this] { ComboBox6Change(); };
    OKButton.OnClick = [this] { OKButtonClick(); };
    CancelButton.OnClick = [this] { CancelButtonClick(); };
    HelpButton.OnClick = [this] { HelpButtonClick(); };
}

// m_boardSlots runs parallel to the items of BoardHandle, so a list position leads to its slot.
// The two differ when slots are left free: with boxes in slots 2 and 5, position 1 is slot 5.
std::int32_t THWDialog::SlotAt(std::int32_t position) const {
    if (position < 0 || position >= static_cast<std::int32_t>(m_boardSlots.size())) return -1;
    return m_boardSlots[static_cast<std::size_t>(position)];
}

// Gives -1 when nothing is selected, which the callers take as no board. The item "Uninstalled
// Device" carries slot 0 and so counts as a selection.
std::int32_t THWDialog::SelectedSlot() const {
    return SlotAt(BoardHandle.ItemIndex());
}

// Runs once after construction, from CreateHWDialog. It sets the size and makes the Last variables
// name the first channel of board 0 until DisplayChannelSettings sets them.
void THWDialog::FormCreate() {
    // The notebook's width; its height with the strip of the buttons below it.
    ClientWidth = TabNotebook.Placement().Width;
    ClientHeight = kClientHeight;
    CurrentBoard = 0;
    LastInputHandle = 0;
    LastInputChannel = 0;
    LastOutputHandle = 0;
    LastOutputChannel = 0;
}

// Runs when the dialog appears: looks through all slots, rebuilds the board list, gives empty
// selectors a default and loads the selected board and channel. The order counts, because
// ShowBoard needs the new list and the fresh card copies, and DisplayChannelSettings needs the
// board that ShowBoard selects.
void THWDialog::FormShow() {
    // The name is kept before the list is cleared, so the same board is selected again if it is
    // still present. If it has gone, ShowBoard falls back to the first item.
    const std::u16string selected = BoardHandle.ItemCount() > 0 ? BoardHandle.Text() : std::u16string();
    BoardHandle.ClearItems();
    m_boardSlots.clear();

    std::vector<TPresentBox> present;
    for (std::int32_t s = 0; s < kBoardSlots; ++s) {
        // A slot that does not open is left out of the list. Each slot that does open is closed
        // again at the end of the pass, so the two calls must stay paired.
        if (OpenBoard(s) != 1) continue;
        const auto i = static_cast<std::size_t>(s);
        FlashCopies[i] = GetBoardInfo(s);
        // Written as hexadecimal with six digits.
        AlteraVersions[i] = plat::Hex(ReadRegister(s, kRegAlteraRevision), kFpgaVersionDigits);
        std::uint8_t b0 = 0, b1 = 0, b2 = 0;
        // The three bytes count only when the call returns 0; 1, 4 and 2 then read "1.4.2". Any
        // other result shows "---".
        if (MeasureCommandDelay(s, b0, b1, b2) == 0)
            FirmwareVersions[i] = plat::Dec(b0) + u"." + plat::Dec(b1) + u"." + plat::Dec(b2);
        else
            FirmwareVersions[i] = std::u16string(kNoValue);
        const std::uint32_t d = GetBoardDriverVersion(s);
        // The upper 16 bits hold the first number and the two low bytes the others: 0x00020103
        // reads "2.1.3".
        DriverVersions[i] =
            plat::UDec(d >> 16) + u"." + plat::UDec((d >> 8) & 0xFFu) + u"." + plat::UDec(d & 0xFFu);
        present.push_back({s, FlashCopies[i].Kunde.Name.Str()});
        CloseBoard(s);
    }
    std::vector<TBoardListItem> items = BuildBoardNameList(present);
    // Text and slot are added in the same pass, which keeps m_boardSlots parallel to BoardHandle.
    // This has to come before the list is moved away below.
    for (const auto& item : items) {
        BoardHandle.AddItem(item.Text);
        m_boardSlots.push_back(item.Slot);
    }
    // Publishes the same list for GetBoardIndex, so that lookups and the dialog agree on the
    // names. `items` must not be read after this.
    NameLists.BoardHandle.Replace(std::move(items));

    // The counter edge defaults to item 1, "Falling"; the selectors in the loop below default to
    // item 0. Only selectors without a selection are changed.
    SelectIfNone(cbCounterEdge, 1);
    for (plat::TComboBox* combo :
         {&BoardHandle, &cbADMode, &cbExternalEvent, &cbExternalEventEdge, &cbRunMode, &cbKeepLastDACValue,
          &ComboBox3, &ComboBox4, &cbCounterMode, &cbCounterDataWidth, &InputHandle, &Gain, &OutputHandle,
          &ComboBox12, &ComBoxInterp, &cbHWResetType, &cbHWResetEdgeLevel, &cbTimeStampResolution,
          &cbTimeStampDatamode})
        SelectIfNone(*combo, 0);
    RelabelResetEdgeLevel(*this);

    // Sets the selection of BoardHandle, from which SelectedSlot takes the slot for the steps
    // below.
    TDeveditUnit::ShowBoard(*this, selected);
    if (IsIncrementalCounterModule(SelectedSlot())) cbCounterMode.SetItemIndex(kIncrementalCounterMode);
    DisplayChannelSettings();
}

// Called when BoardHandle already shows the new board. The board being left is known only from
// m_shownSlot, for the General page, and from CurrentBoard, for the channel controls; both stay
// unchanged until the old values are stored.
void THWDialog::BoardHandleChange() {
    // The edits of the board shown so far go into its own records before the new board is shown.
    const std::int32_t shownSlot = TDeveditUnit::ShownSlot(*this);
    TDeveditUnit::StoreGeneralPage(*this, shownSlot);
    // Reading the start value or the frequency throws when the text is not a valid number. The
    // rethrow leaves before ShowBoard, so the rejected text stays on screen with the board it was
    // typed for.
    try {
        RetrieveChannelSettings();
    } catch (const plat::EConvertError&) {
        // The channel edits could not be taken: the board stays the one they belong to.
        BoardHandle.SetItemIndex(TDeveditUnit::BoardPositionOfSlot(*this, shownSlot));
        throw;
    }
    TDeveditUnit::ShowBoard(*this, BoardHandle.Text());
    DisplayChannelSettings();
}

void THWDialog::TabNotebookChange(std::int32_t NewTab, bool& AllowChange) {
    // The General page and the channel page standing second; never the third.
    AllowChange = NewTab == 0 || NewTab == 1;
}

// Undoes nothing itself. Records already changed while the user moved between channels are put
// back by ShowHardwareDialog when it finds the flag set.
void THWDialog::CancelButtonClick() {
    SettingsCancelled = 1;
    Close();
}

void THWDialog::HelpButtonClick() {
    // The shell takes at most 255 characters; a longer path is not opened (a cut one would name
    // another file). The shell's answer is not looked at.
    const std::u16string path = HelpFilePath();
    if (path.size() > kHelpPathMax) return;
    plat::ShellOpen(path, plat::kSwShow);
}

// Stores the channel on screen, puts the selectors back to the first channel and closes the form.
// The store comes first because it throws on an invalid number; Close is then not reached and the
// user can correct the text.
void THWDialog::OKButtonClick() {
    RetrieveChannelSettings();
    // The frequency goes into the record of the host's channel number.
    if (LastOutputChannel >= 0 && LastOutputChannel < ComboBox6.ItemCount()) {
        // ComboBox6 lists only the offered channels, by name, so its position need not be the
        // host's number. If the third item's hidden line ends in 7, the position is 2 and the
        // record written here is that of channel 7.
        const std::int32_t ch = TDeveditUnit::OutputChannelNumber(*this, ComboBox6.Item(LastOutputChannel));
        if (auto* r = OutputChannelSettings(CurrentBoard, OutputHandle.ItemIndex(), ch))
            r->Frequency = StrToUInt32(Edit1.Text);
    }
    // The whole output kind shares the bit width in the record of channel 0.
    if (auto* first = OutputChannelSettings(CurrentBoard, OutputHandle.ItemIndex(), 0))
        first->BitWidth = StoredIndex(ComboBox10);
    // Selectors and Last variables return to channel 0 together, so the two still name the same
    // channel after the dialog has closed.
    ComboBox3.SetItemIndex(0);
    LastInputChannel = 0;
    LastOutputChannel = 0;
    ComboBox6.SetItemIndex(0);
    ModalResult = plat::kMrOk;
    Close();
}

// The old kind must be stored before ShowInputs runs, because ShowInputs fills the same controls
// with the new kind's values and the edits would be lost. The store still finds the old record
// through LastInputHandle; DisplayChannelSettings then loads the new one and moves the Last
// variables on.
void THWDialog::InputHandleChange() {
    RetrieveChannelSettings();
    TDeveditUnit::ShowInputs(*this, InputHandle.Text());
    DisplayChannelSettings();
}

// The same order as in InputHandleChange, for the same reason: store the old kind, switch the
// controls, load the new record.
void THWDialog::OutputHandleChange() {
    RetrieveChannelSettings();
    TDeveditUnit::ShowOutputs(*this, OutputHandle.Text());
    DisplayChannelSettings();
}

// Picking the channel already shown changes nothing, so it is neither stored nor loaded again.
// Loading would replace a start value typed but not yet stored, and storing could throw on it.
void THWDialog::ComboBox3Change() {
    if (CurrentBoard == SelectedSlot() && LastInputHandle == InputHandle.ItemIndex() &&
        LastInputChannel == ComboBox3.ItemIndex())
        return;
    RetrieveChannelSettings();
    DisplayChannelSettings();
}

// The output side of ComboBox3Change: the same test, against the output kind and channel.
void THWDialog::ComboBox6Change() {
    if (CurrentBoard == SelectedSlot() && LastOutputHandle == OutputHandle.ItemIndex() &&
        LastOutputChannel == ComboBox6.ItemIndex())
        return;
    RetrieveChannelSettings();
    DisplayChannelSettings();
}

void THWDialog::GainChange() {
    const std::int32_t slot = SelectedSlot();
    if (slot < 0) return;
    // On boards with these two identifications the selection jumps back to "no gain", whatever the
    // user picks.
    const std::uint32_t ident = BoardOf(slot).dwModulIdent;
    if (ident == 7 || ident == 13) Gain.SetItemIndex(0);
}

void THWDialog::ComBoxFrResChange() {
    const std::int32_t slot = SelectedSlot();
    if (slot < 0) return;
    // A board without a counter module is held at item 1, "10 Hz"; only counter modules have the
    // choice.
    if (!BoardOf(slot).bIsCounterModul) ComBoxFrRes.SetItemIndex(1);
}

namespace {

void EnableRotaryControls(THWDialog& form, bool enabled) {
    for (plat::TControl* control : std::initializer_list<plat::TControl*>{
             &form.ComBoxInterp, &form.cbHWResetType, &form.cbHWResetEdgeLevel, &form.cbTimeStampResolution,
             &form.cbTimeStampDatamode, &form.ChkBoxSWReset, &form.ChkBoxHWReset})
        control->Enabled = enabled;
}

// Exactly one of the two counter sheets is enabled, and the controls of the rotary sheet follow
// their sheet.
void EnableCounterSheets(THWDialog& form, bool rotary) {
    form.PageControl1.Sheets[THWDialog::tsUniversalCounter].Enabled = !rotary;
    form.PageControl1.Sheets[THWDialog::tsRotaryCounter].Enabled = rotary;
    EnableRotaryControls(form, rotary);
}

} // namespace

void THWDialog::cbCounterModeChange() {
    EnableCounterSheets(*this, cbCounterMode.ItemIndex() == kIncrementalCounterMode);
}

// Applies the counter mode again when the user turns to another sheet, so the mode decides what is
// enabled and not the sheet picked. Unlike cbCounterModeChange it also switches the count
// direction and the start value, which are open only outside the incremental mode.
void THWDialog::PageControl1Change() {
    const bool rotary = cbCounterMode.ItemIndex() == kIncrementalCounterMode;
    EnableCounterSheets(*this, rotary);
    ComboBox12.Enabled = Edit2.Enabled = !rotary;
}

// Only the wording of the edge or level items changes; the selected item keeps its number.
void THWDialog::cbHWResetTypeChange() {
    RelabelResetEdgeLevel(*this);
}

// Loads the records of the selected board, kinds and channels into the controls and then notes in
// CurrentBoard and the Last variables which records these are. Whoever calls it after a change of
// selection must have run RetrieveChannelSettings first, since the old contents are overwritten.
// Without a selected board it changes nothing, the notes included.
void THWDialog::DisplayChannelSettings() {
    const std::int32_t slot = SelectedSlot();
    if (slot < 0) return;
    CurrentBoard = slot;

    const std::int32_t k = InputHandle.ItemIndex();
    const std::int32_t c = ComboBox3.ItemIndex();
    auto* r = InputChannelSettings(slot, k, c);
    const auto* first = InputChannelSettings(slot, k, 0);
    if (r != nullptr && first != nullptr) {
        // Written into the table and not just shown, so on an incremental counter module a record
        // takes this mode as soon as its channel is displayed.
        if (IsIncrementalCounterModule(slot)) r->CounterMode = kIncrementalCounterMode;
        TDeveditUnit::FillInputs(*this, *r, *first, true);
    }
    // Noted even when no record was found. An index of -1 makes the lookup in
    // RetrieveChannelSettings give nil, so nothing is stored for it later.
    LastInputHandle = k;
    LastInputChannel = c;

    const std::int32_t o = OutputHandle.ItemIndex();
    const std::int32_t d = ComboBox6.ItemIndex();
    // Output values are loaded along with the inputs, whichever page is open, because
    // RetrieveChannelSettings also stores both sides each time.
    if (const auto* out = OutputChannelSettings(slot, o, d)) Edit1.Text = plat::UDec(out->Frequency);
    if (const auto* outFirst = OutputChannelSettings(slot, o, 0))
        ComboBox10.SetItemIndex(IndexFor(ComboBox10, outFirst->BitWidth));
    LastOutputHandle = o;
    LastOutputChannel = d;
}

// The counterpart of DisplayChannelSettings: it stores the controls into the records named by
// CurrentBoard and the Last variables, not into those now selected. That is what lets a change
// handler save the old channel although the selector has already moved. It throws when the start
// value or the frequency is not a valid number.
void THWDialog::RetrieveChannelSettings() {
    if (SelectedSlot() < 0) return;

    auto* r = InputChannelSettings(CurrentBoard, LastInputHandle, LastInputChannel);
    auto* first = InputChannelSettings(CurrentBoard, LastInputHandle, 0);
    // Two separate conditions: something must be selected now, and the remembered indexes must
    // still lead to records.
    if (InputHandle.ItemIndex() >= 0 && ComboBox3.ItemIndex() >= 0 && r != nullptr && first != nullptr) {
        r->GainIndex = StoredIndex(Gain);
        r->Polarity = StoredIndex(ComboBox7);
        // While the polarity control is disabled its selection does not count and bipolar is
        // stored, the same value WriteSettingsDefaults sets.
        if (!ComboBox7.Enabled) r->Polarity = 1;
        r->CounterMode = StoredIndex(cbCounterMode);
        r->CounterEdge = StoredIndex(cbCounterEdge);
        r->CounterDataWidth = StoredIndex(cbCounterDataWidth);
        r->CountDirection = StoredIndex(ComboBox12);
        // Throws on a text that is no integer. The fields above are stored by then and those below
        // are not; a Cancel still brings the whole record back.
        r->CounterStartValue = plat::StrToInt(Edit2.Text);
        // Goes to channel 0, where FillInputs reads it for every channel of the kind.
        first->DigitalBitWidth = StoredIndex(ComboBox4);
        r->Interpolation = StoredIndex(ComBoxInterp);
        r->ClearOnStart = ChkBoxSWReset.Checked ? 1u : 0u;
        // Turns an empty edge or level selection into item 0, so that no -1 is stored as
        // ResetEdgeLevel below.
        RelabelResetEdgeLevel(*this);
        // An unticked box gives 0 whatever the type says; a ticked one gives 3 for "Edge" and 1
        // for "Level".
        r->ResetInputMode = !ChkBoxHWReset.Checked                    ? kResetInputOff
                            : cbHWResetType.ItemIndex() == kResetEdge ? kResetInputEdge
                                                                      : kResetInputLevel;
        r->ResetEdgeLevel = StoredIndex(cbHWResetEdgeLevel);
        // The reverse of the mapping in FillInputs; an empty selection counts as volume flow.
        r->TimestampMode = cbTimeStampDatamode.ItemIndex() == 0 ? 1u : 0u;
        r->TimestampResolution = StoredIndex(cbTimeStampResolution);
        r->FrequencyResolution = StoredIndex(ComBoxFrRes);
        r->CounterResolution = StoredIndex(ComboBoxCtRes);
    }

    // The inputs are already stored at this point, so a frequency that cannot be read stops only
    // the output part.
    if (OutputHandle.ItemIndex() >= 0 && ComboBox6.ItemIndex() >= 0) {
        if (auto* out = OutputChannelSettings(CurrentBoard, LastOutputHandle, LastOutputChannel))
            out->Frequency = StrToUInt32(Edit1.Text);
        if (auto* outFirst = OutputChannelSettings(CurrentBoard, LastOutputHandle, 0))
            outFirst->BitWidth = StoredIndex(ComboBox10);
    }
}

// --- the unit's procedures ---

void CreateHWDialog() {
    // The form must exist before FormCreate sizes it. Clearing the name list makes GetBoardIndex
    // give 0 for every name until FormShow has looked for boards.
    HWDialog = std::make_unique<THWDialog>();
    HWDialog->FormCreate();
    NameLists.BoardHandle.Clear();
}

// Gives 0 without a dialog, the same answer as for a name that is not listed.
std::int32_t GetOutputChannelNumber(std::u16string_view Name) {
    return HWDialog ? TDeveditUnit::OutputChannelNumber(*HWDialog, Name) : 0;
}

void ShowBoardSettings(std::u16string_view BoardName) {
    if (HWDialog) TDeveditUnit::ShowBoard(*HWDialog, BoardName);
}

// The returned name goes into the host's request; it is empty when there is no dialog.
std::u16string StoreBoardSettings() {
    return HWDialog ? TDeveditUnit::StoreBoard(*HWDialog) : std::u16string();
}

std::u16string GetSelectedInputHandle() {
    if (!HWDialog) return {};
    // The lookup maps an empty or unknown text to item 0, so a selection exists before the text is
    // read back and the caller gets the name of a kind.
    HWDialog->InputHandle.SetItemIndex(GetInputHandleIndex(HWDialog->InputHandle.Text()));
    return HWDialog->InputHandle.Text();
}

std::u16string GetSelectedOutputHandle() {
    if (!HWDialog) return {};
    // As for the inputs: without a valid selection the first output kind is taken.
    HWDialog->OutputHandle.SetItemIndex(GetOutputHandleIndex(HWDialog->OutputHandle.Text()));
    return HWDialog->OutputHandle.Text();
}

// The third flow has no page in the notebook, so it has no kind to name here and nothing to show
// in ShowOtherSettings.
std::u16string GetSelectedOtherHandle() {
    return {};
}

void ShowOtherSettings(std::u16string_view) {}

void ShowInputSettings(std::u16string_view KindName) {
    if (HWDialog) TDeveditUnit::ShowInputs(*HWDialog, KindName);
}

void ShowOutputSettings(std::u16string_view KindName) {
    if (HWDialog) TDeveditUnit::ShowOutputs(*HWDialog, KindName);
}

// Gives the two items of cbHWResetEdgeLevel the wording that fits the reset type. The item number
// is what gets stored, so it must survive: item 1 reads "Falling Edge" for the edge type and
// "High" for the level type, and is stored as 1 in both cases.
void RelabelResetEdgeLevel(THWDialog& form) {
    // Read before the texts are replaced and set again at the end; a missing selection becomes
    // item 0, on which RetrieveChannelSettings relies.
    const std::int32_t remembered =
        form.cbHWResetEdgeLevel.ItemIndex() < 0 ? 0 : form.cbHWResetEdgeLevel.ItemIndex();
    const bool edge = form.cbHWResetType.ItemIndex() == kResetEdge;
    form.cbHWResetEdgeLevel.SetItem(0, edge ? u"Rising Edge" : u"Low");
    form.cbHWResetEdgeLevel.SetItem(1, edge ? u"Falling Edge" : u"High");
    form.cbHWResetEdgeLevel.SetItemIndex(remembered);
}

// The hardware settings dialog: the user edits the per-board settings tables (BoardSettings,
// InputSettings, OutputSettings) and sees what each present box is (card type, serial, channel
// counts, options, versions).
//
// THWDialog is a form of our form library (platform/Forms.h): a model of its controls, with the
// event handlers bound to them. The logic here works on that model only; the platform presents
// it (a modal Win32 dialog on Windows, the test playing the user on the simulated platform).
//
// Boards: the board selector's items are the present boxes in slot order (the board-name list of
// gpi/NameTables.h, which this dialog fills at each show and clears at each creation). Its
// positions are not slots when slots have gaps; every table and every board-level call here takes
// the slot of the item (TBoardListItem.Slot), never its position.
//
// Channel records: InputSettings[slot][kind][position] and OutputSettings[slot][kind][position],
// position being the channel's place in the host's offered list (ComboBox3, ComboBox6). A
// position without a record (none selected, 80 or more for inputs, 16 or more for outputs) is
// neither loaded nor stored.
//
// Lifetime: HWDialog is made by the driver start-up (CreateHWDialog) and lives until the library
// is unloaded; a later start-up makes the form anew. Threads: the host's user-interface thread
// only; the lookups of the name lists on other threads read the board-name list, not this form.
#pragma once

#include "device/BoardSlots.h"
#include "gpi/NameTables.h"
#include "hardware/FlashUnit.h"
#include "platform/Forms.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::u16string_view kHWDialogCaption = u"Hardware-Settings";
// The separator of the hidden channel lines: name, separator, channel number in decimal.
inline constexpr std::u16string_view kChannelLineSeparator = u" ~~  ";
// The most characters of the typed disk file name.
inline constexpr std::int32_t kDiskDatNameMaxLength = 8;

class THWDialog : public plat::TForm {
public:
    THWDialog();

    // --- controls, in the order of creation (the tab order) ---
    plat::TTabbedNotebook TabNotebook; // pages 0 "General", 1 "Inputs", 2 "Outputs"

    // General page
    plat::TComboBox BoardHandle;
    plat::TComboBox cbADMode;
    plat::TComboBox cbExternalEvent;
    plat::TComboBox cbExternalEventEdge;
    plat::TComboBox cbRunMode;
    plat::TComboBox cbKeepLastDACValue;
    plat::TEdit DiskDatName;
    plat::TLabel lCardType;
    plat::TLabel lSerial;
    plat::TLabel lADInputs;
    plat::TLabel lTTLInputs;
    plat::TLabel lCTInputs;
    plat::TLabel lDAOutputs;
    plat::TLabel lTTLOutputs;
    plat::TLabel lCTOutputs;
    plat::TLabel lDLLVersion;
    plat::TLabel lAlteraVersion;
    plat::TLabel lFirmwareVersion;
    plat::TLabel lKernelModeVersion;
    plat::TListBox ListBoxOptions;

    // Inputs page
    plat::TComboBox InputHandle;
    plat::TComboBox ComboBox9; // hidden: name ~~  number of every input channel of the host's list
    plat::TComboBox ComboBox3;
    plat::TLabel Gaintext;
    plat::TComboBox Gain;
    plat::TLabel Label26;
    plat::TComboBox ComboBox7;
    plat::TLabel Label27;
    plat::TComboBox ComboBox4;
    plat::TLabel Label16;
    plat::TComboBox cbCounterMode;
    plat::TPageControl PageControl1; // sheets 0 tsUniversalCounter "Counter", 1 tsRotaryCounter
    // sheet tsUniversalCounter
    plat::TLabel Label28;
    plat::TComboBox cbCounterEdge;
    plat::TLabel Label30;
    plat::TComboBox ComboBox12;
    plat::TLabel Label31;
    plat::TEdit Edit2;
    plat::TComboBox ComBoxFrRes;
    plat::TComboBox ComboBoxCtRes;
    plat::TLabel lblCounterDataWidth;
    plat::TComboBox cbCounterDataWidth;
    // sheet tsRotaryCounter
    plat::TComboBox ComBoxInterp;
    plat::TCheckBox ChkBoxSWReset;
    plat::TCheckBox ChkBoxHWReset;
    plat::TComboBox cbHWResetType;
    plat::TComboBox cbHWResetEdgeLevel;
    plat::TComboBox cbTimeStampResolution;
    plat::TComboBox cbTimeStampDatamode;

    // Outputs page
    plat::TComboBox OutputHandle;
    plat::TComboBox ComboBox11; // hidden: name ~~  number of every output channel in ComboBox6
    plat::TComboBox ComboBox6;
    plat::TLabel Label22;
    plat::TEdit Edit1;
    plat::TLabel Label29;
    plat::TComboBox ComboBox10;

    // Buttons
    plat::TButton HelpButton;
    plat::TButton CancelButton;
    plat::TButton OKButton;

    // The sheets of PageControl1.
    static constexpr std::int32_t tsUniversalCounter = 0;
    static constexpr std::int32_t tsRotaryCounter = 1;

    // --- handlers ---
    void FormCreate();
    void FormShow();
    void BoardHandleChange();
    void TabNotebookChange(std::int32_t NewTab, bool& AllowChange);
    void CancelButtonClick();
    void HelpButtonClick();
    void OKButtonClick();
    void InputHandleChange();
    void OutputHandleChange();
    void ComboBox3Change();
    void ComboBox6Change();
    void GainChange();
    void ComBoxFrResChange();
    void cbCounterModeChange();
    void PageControl1Change();
    void cbHWResetTypeChange();
    void DisplayChannelSettings();
    // Stores the controls into the records the editing state names. Raises plat::EConvertError
    // when the text of Edit2 is not an integer (the fields before CounterStartValue are stored).
    void RetrieveChannelSettings();

    // --- board list ---
    // The slot of board list item `position`; -1 outside the list.
    std::int32_t SlotAt(std::int32_t position) const;
    // The slot of the selected board; -1 with no selection.
    std::int32_t SelectedSlot() const;

private:
    friend struct TDeveditUnit;             // the unit's procedures, which work on the form's private state
    std::vector<std::int32_t> m_boardSlots; // the slot of each item of BoardHandle
    std::int32_t m_shownSlot = 0;           // the slot whose records the General page shows
};

// The one dialog; none before the first driver start-up.
extern std::unique_ptr<THWDialog> HWDialog;
// Makes the form anew (FormCreate runs) and clears the board-name list. Called by the driver
// start-up.
void CreateHWDialog();

// The card descriptions of the boxes found by the shows, by slot (all zero before the first).
extern std::array<TFlashData, kBoardSlots> FlashCopies;
// The FPGA, firmware and kernel-driver version texts of the boxes found by the shows, by slot.
extern std::array<std::u16string, kBoardSlots> AlteraVersions;
extern std::array<std::u16string, kBoardSlots> FirmwareVersions;
extern std::array<std::u16string, kBoardSlots> DriverVersions;

// The editing state of the channel pages: the board slot and the kind and position of the input
// and output records last loaded by DisplayChannelSettings. 0 after FormCreate.
extern std::int32_t CurrentBoard;
extern std::int32_t LastInputHandle;
extern std::int32_t LastInputChannel;
extern std::int32_t LastOutputHandle;
extern std::int32_t LastOutputChannel;

// 1 when the user left the dialog by its Cancel button; the caller sets it to 0 before a show.
extern std::uint8_t SettingsCancelled;

// --- procedures of the dialog, on HWDialog (each does nothing, or gives an empty text or 0,
// while there is no dialog) ---

// The channel number of the hidden output line (ComboBox11) of the channel named `Name` (the whole
// name before the separator, letter case significant); 0 when no line has that name, for an empty
// name, and for a negative number.
std::int32_t GetOutputChannelNumber(std::u16string_view Name);
// Shows the General page for the board named `BoardName` (not found: the first list item).
void ShowBoardSettings(std::u16string_view BoardName);
// Stores the General page into the selected board's BoardSettings record; the selected board's
// name. A typed disk file name that the disk recording would refuse is not stored.
std::u16string StoreBoardSettings();
// The selected kind names; a kind selector without selection yields the first kind.
std::u16string GetSelectedInputHandle();
std::u16string GetSelectedOutputHandle();
// The third dialog kind has no page: an empty name, and nothing to show.
std::u16string GetSelectedOtherHandle();
void ShowOtherSettings(std::u16string_view Name);
// Selects the kind named `KindName` and sets the enabling of its controls; loads the controls from
// the selected record. The editing state is not changed.
void ShowInputSettings(std::u16string_view KindName);
void ShowOutputSettings(std::u16string_view KindName);

// The reset-edge relabelling: the items of cbHWResetEdgeLevel follow cbHWResetType ("Rising
// Edge", "Falling Edge" with "Edge" selected; "Low", "High" otherwise); the selection stays.
void RelabelResetEdgeLevel(THWDialog& form);

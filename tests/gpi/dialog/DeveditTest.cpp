// The hardware settings dialog, driven as its user drives it: the simulated user acts on the
// modal form through the controls, the simulated boxes answer the shows.
#include "gpi/dialog/Devedit.h"

#include "gpi/DriverEntry.h"
#include "gpi/GpiTestSupport.h"
#include "gpi/Settings.h"
#include "hardware/HardwareFixture.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceInterfaces.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimForms.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::u16string kDir = u"C:\\DIADEM\\";

struct OutputLine {
    std::u16string name;
    std::int32_t number;
};

class Devedit : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::ResetModules();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        gpitest::ResetGpiState();
        ASSERT_TRUE(plat::BindSetupApi());
        WriteSettingsDefaults();
        FlashCopies = {};
        for (auto* texts : {&AlteraVersions, &FirmwareVersions, &DriverVersions})
            texts->fill(u"");
        SettingsCancelled = 0;
        DllDirectory = kDir;
        CreateHWDialog();
    }

    void TearDown() override {
        HWDialog.reset();
        ResetBoardTables();
        ResetDeviceLayerForTests();
        plat::ReleaseSetupApi();
        sim::Reset();
        sim::ResetModules();
        gpitest::ResetGpiState();
    }

    static THWDialog& D() { return *HWDialog; }

    // A preset box of the module whose card carries the given type and customer texts.
    static sim::BoxConfig BoxOf(std::uint32_t ident, const std::string& cardType,
                                const std::string& customer = "", int protocol = 2) {
        static int instance = 0;
        sim::BoxConfig config = sim::PresetBox(ident, protocol);
        config.instance = ++instance;
        sim::CardImage card = sim::PresetCard(ident);
        card.cardType = cardType;
        card.serial = "SN-" + cardType;
        card.customerName = customer;
        sim::WriteCardImage(config.eeprom, card, protocol);
        return config;
    }

    // Boxes in slots 0 and 2: the box between them answers no open, so slot 1 stays empty.
    static void AddBoxesInSlotsZeroAndTwo(std::uint32_t identA = 2, std::uint32_t identC = 7) {
        sim::AddBox(BoxOf(identA, "Card-A"));
        sim::AddBox(BoxOf(2, "Card-B"))
            ->FailControlCode(sim::kControlDriverVersion, plat::kErrGenFailure, 1000000);
        auto config = BoxOf(identC, "Card-C");
        config.registers[31] = 0xC0C0C0;
        sim::AddBox(config);
    }

    // The host's channel lists, as the user-interface call fills them before a show.
    static void OfferInputs(const std::vector<std::u16string>& names) {
        D().ComboBox3.ClearItems();
        for (const auto& name : names)
            D().ComboBox3.AddItem(name);
        D().ComboBox3.SetItemIndex(0);
    }
    static void OfferInputCount(int count) {
        std::vector<std::u16string> names;
        for (int i = 0; i < count; ++i)
            names.push_back(u"In" + plat::Dec(i));
        OfferInputs(names);
    }
    static void OfferOutputs(const std::vector<OutputLine>& lines) {
        D().ComboBox6.ClearItems();
        D().ComboBox11.ClearItems();
        for (const auto& line : lines) {
            D().ComboBox6.AddItem(line.name);
            D().ComboBox11.AddItem(line.name + std::u16string(kChannelLineSeparator) +
                                   plat::Dec(line.number));
        }
        D().ComboBox6.SetItemIndex(0);
    }

    // Shows the dialog modally; `user` acts on it, and the window is closed when the user is done.
    static std::int32_t Show(const std::function<void(THWDialog&)>& user = {}) {
        sim::SetFormUser([user](plat::TForm&) {
            if (user) user(D());
        });
        return D().ShowModal();
    }

    static std::vector<std::u16string> Items(const plat::TComboBox& combo) { return combo.Items(); }
};

// --- the form ---

TEST_F(Devedit, TheFormDescribesItsControlsAndLayout) {
    THWDialog& d = D();
    EXPECT_EQ(d.Caption, u"Hardware-Settings");
    EXPECT_EQ(d.ClientWidth, d.TabNotebook.Placement().Width);
    EXPECT_GT(d.ClientHeight, d.TabNotebook.Placement().Height);
    ASSERT_EQ(d.TabNotebook.PageCount(), 3);
    EXPECT_EQ(d.TabNotebook.PageCaption(2), u"Outputs");
    EXPECT_EQ(Items(d.InputHandle),
              (std::vector<std::u16string>{u"analog_in1", u"digital_in1", u"counter_in1"}));
    EXPECT_EQ(d.InputHandle.ItemIndex(), -1);
    EXPECT_EQ(d.cbCounterDataWidth.Text(), u"32Bit");
    EXPECT_EQ(d.cbHWResetEdgeLevel.Text(), u"Rising Edge");
    EXPECT_EQ(d.cbExternalEventEdge.Style(), plat::TComboStyle::DropDown);
    EXPECT_EQ(d.cbADMode.Style(), plat::TComboStyle::DropDownList);
    EXPECT_FALSE(d.ComboBox9.Visible);
    EXPECT_FALSE(d.ComboBox11.Visible);
    EXPECT_EQ(d.DiskDatName.MaxLength, 8);
    EXPECT_EQ(d.Edit1.Text, u"1000");
    EXPECT_EQ(d.Edit2.Text, u"0");
    EXPECT_EQ(d.lFirmwareVersion.Caption, u"---");
    EXPECT_TRUE(d.OKButton.Default);
    EXPECT_TRUE(d.CancelButton.Cancel);
    EXPECT_TRUE(d.HelpButton.Cancel);
    EXPECT_EQ(d.PageControl1.Sheets.at(THWDialog::tsRotaryCounter).Caption, u"Inkrementalcounter");

    // Every control lies in the client area, and on a page or sheet within its parent; the
    // buttons lie below the notebook, Help on the left.
    std::vector<std::u16string> captions;
    for (const plat::TControl* control : d.Controls()) {
        const auto& p = control->Placement();
        EXPECT_GE(p.X, 0) << plat::Narrow(control->Name());
        EXPECT_LE(p.X + p.Width, d.ClientWidth) << plat::Narrow(control->Name());
        if (control->Kind() != plat::TControlKind::ComboBox) {
            EXPECT_LE(p.Y + p.Height, d.ClientHeight) << plat::Narrow(control->Name());
        }
        if (p.Parent != nullptr) {
            const auto& q = p.Parent->Placement();
            EXPECT_TRUE(p.X >= q.X && p.Y >= q.Y && p.X + p.Width <= q.X + q.Width && p.Y < q.Y + q.Height)
                << plat::Narrow(control->Name());
        }
        if (const auto* label = dynamic_cast<const plat::TLabel*>(control); label && control->Name().empty())
            captions.push_back(label->Caption);
    }
    for (const char16_t* caption : {u"Active Board", u"Hardware information", u"Device driver:",
                                    u"Timestamp count", u"Settins for outputs", u"Frequency resolution"})
        EXPECT_NE(std::find(captions.begin(), captions.end(), caption), captions.end())
            << plat::Narrow(caption);
    EXPECT_GE(d.OKButton.Placement().Y, d.TabNotebook.Placement().Height);
    EXPECT_LT(d.HelpButton.Placement().X, d.CancelButton.Placement().X);
    EXPECT_LT(d.CancelButton.Placement().X, d.OKButton.Placement().X);
}

TEST_F(Devedit, CreationResetsTheEditingStateAndTheBoardList) {
    Show();
    EXPECT_EQ(NameLists.BoardHandle.Count(), 1u);
    CurrentBoard = 5;
    LastInputChannel = 3;
    LastOutputHandle = 2;
    CreateHWDialog();
    EXPECT_EQ(CurrentBoard, 0);
    EXPECT_EQ(LastInputChannel, 0);
    EXPECT_EQ(LastOutputHandle, 0);
    EXPECT_EQ(NameLists.BoardHandle.Count(), 0u);
    EXPECT_EQ(D().BoardHandle.ItemCount(), 0);
}

// --- the show and the General page ---

TEST_F(Devedit, AShowListsTheBoxWithItsCardAndVersions) {
    auto config = BoxOf(2, "Card-A", "", 1);
    config.registers[31] = 0x1A2B;
    config.firmware = {1, 2, 10};
    config.driverMajor = 2;
    config.driverMinor = 10;
    config.driverBuild = 3;
    sim::AddBox(config);
    sim::SetFileVersionBlock(kDir + u"VANTRELGPI.DLL",
                             {plat::kFixedFileInfoSignature, 0x00020001, 0x00030004});

    EXPECT_EQ(Show(), plat::kMrCancel);
    THWDialog& d = D();
    EXPECT_EQ(Items(d.BoardHandle), std::vector<std::u16string>{u"USB-Plano_0"});
    EXPECT_EQ(d.BoardHandle.ItemIndex(), 0);
    EXPECT_EQ(AlteraVersions[0], u"001A2B");
    EXPECT_EQ(FirmwareVersions[0], u"1.2.10");
    EXPECT_EQ(DriverVersions[0], u"2.10.3");
    EXPECT_EQ(d.lAlteraVersion.Caption, u"001A2B");
    EXPECT_EQ(d.lFirmwareVersion.Caption, u"1.2.10");
    EXPECT_EQ(d.lKernelModeVersion.Caption, u"2.10.3");
    EXPECT_EQ(d.lDLLVersion.Caption, u"2.1.3.4");
    EXPECT_EQ(d.lCardType.Caption, u"Card-A");
    EXPECT_EQ(d.lSerial.Caption, u"SN-Card-A");
    EXPECT_EQ(FlashCopies[0].Fertigung.Name.Str(), "Card-A");
    EXPECT_EQ(d.DiskDatName.Text, u"DACDATA1");
    // The box is closed again after the show.
    EXPECT_EQ(Adapters[0]->OpenHandles(), 0);
}

TEST_F(Devedit, AFirmwareQueryThatFailsShowsNoVersion) {
    auto box = sim::AddBox(BoxOf(2, "Card-A"));
    ASSERT_EQ(OpenBoard(0), 1); // identified already: the show's only pipe read is the firmware query
    box->FailBulkReads(1, plat::kErrInvalidParameter);
    Show();
    EXPECT_EQ(FirmwareVersions[0], u"---");
    EXPECT_EQ(D().lFirmwareVersion.Caption, u"---");
    EXPECT_EQ(Adapters[0]->OpenHandles(), 1);
    CloseBoard(0);
}

TEST_F(Devedit, WithoutABoxTheFirstSlotIsShownAsItStands) {
    FlashCopies[0].Fertigung.Name.Assign("Earlier");
    FlashCopies[0].HW_Option.Erweiterung[0] = 0x20;
    FlashCopies[0].CT.Anzahl = 4;
    BoardSettings[0].RunMode = 2;
    BoardSettings[0].ADMode = 7; // outside its list
    Show();
    THWDialog& d = D();
    EXPECT_EQ(Items(d.BoardHandle), std::vector<std::u16string>{u"Uninstalled Device"});
    EXPECT_EQ(NameLists.BoardHandle.Items(), (std::vector<TBoardListItem>{{u"Uninstalled Device", 0}}));
    EXPECT_EQ(d.lCardType.Caption, u"Earlier");
    EXPECT_EQ(d.lCTInputs.Caption, u"4");
    EXPECT_EQ(d.ListBoxOptions.Items,
              (std::vector<std::u16string>{u"Hardwareoptions:", u"-  1-channel incremental counter"}));
    EXPECT_EQ(d.lDLLVersion.Caption, u"---"); // no version block to read
    EXPECT_EQ(d.lAlteraVersion.Caption, u"");
    EXPECT_EQ(d.cbRunMode.Text(), u"Slave");
    EXPECT_EQ(d.cbADMode.ItemIndex(), -1);
}

TEST_F(Devedit, TheCustomerNameChoosesTheNameForm) {
    struct Case {
        std::string customer;
        std::u16string name;
    };
    for (const Case& c : {Case{"Tarvholm", u"ARDELLUSB2-PLANO_0"}, Case{"tarvholm", u"ARDELLUSB2-PLANO_0"},
                          Case{"TARVHOLM", u"USB-Plano_0"}, Case{" Tarvholm", u"USB-Plano_0"}}) {
        sim::Reset();
        ResetDeviceLayerForTests();
        ASSERT_TRUE(plat::BindSetupApi());
        sim::AddBox(BoxOf(2, "Card", c.customer));
        Show();
        EXPECT_EQ(Items(D().BoardHandle), std::vector<std::u16string>{c.name}) << c.customer;
    }
}

TEST_F(Devedit, TheSelectedBoardStaysSelectedAcrossShowsWhilePresent) {
    sim::AddBox(BoxOf(2, "Card-A"));
    auto boxB = sim::AddBox(BoxOf(2, "Card-B"));
    auto boxC = sim::AddBox(BoxOf(2, "Card-C"));
    Show([](THWDialog& d) { d.BoardHandle.UserSelect(2); });
    EXPECT_EQ(D().BoardHandle.Text(), u"USB-Plano_2");

    // Slot 1's box no longer opens: the board of slot 2 is selected at list position 1.
    boxB->FailControlCode(sim::kControlDriverVersion, plat::kErrGenFailure, 1000000);
    Show();
    EXPECT_EQ(Items(D().BoardHandle), (std::vector<std::u16string>{u"USB-Plano_0", u"USB-Plano_2"}));
    EXPECT_EQ(D().BoardHandle.ItemIndex(), 1);
    EXPECT_EQ(D().lCardType.Caption, u"Card-C");

    // Gone: the first board is selected.
    boxC->Remove();
    Show();
    EXPECT_EQ(Items(D().BoardHandle), std::vector<std::u16string>{u"USB-Plano_0"});
    EXPECT_EQ(D().BoardHandle.ItemIndex(), 0);
    EXPECT_EQ(D().lCardType.Caption, u"Card-A");
    // Slot 2's card description and versions stay what the last show found.
    EXPECT_EQ(FlashCopies[2].Fertigung.Name.Str(), "Card-C");
}

TEST_F(Devedit, AShowGivesEveryComboWithoutSelectionOne) {
    // No input channel offered: the show loads no input record over the defaults.
    OfferOutputs({{u"Out0", 0}});
    D().ComboBox6.SetItemIndex(-1);
    D().cbCounterEdge.SetItemIndex(-1);
    D().cbHWResetEdgeLevel.SetItemIndex(-1);
    D().cbKeepLastDACValue.SetText(u"typed"); // a typed text that selects no item
    BoardSettings[0].KeepLastDACValue = 5;    // and none to select from the record
    Show();
    THWDialog& d = D();
    const std::vector<std::pair<const plat::TComboBox*, std::u16string>> expected = {
        {&d.cbCounterEdge, u"Falling"},
        {&d.BoardHandle, u"Uninstalled Device"},
        {&d.cbExternalEvent, u"---"},
        {&d.cbRunMode, u"Standalone"},
        {&d.InputHandle, u"analog_in1"},
        {&d.OutputHandle, u"analog_out1"},
        {&d.cbCounterMode, u"Impulse counter"},
        {&d.ComboBox12, u"Up"},
        {&d.cbHWResetEdgeLevel, u"Rising Edge"},
        {&d.cbTimeStampDatamode, u"Timestamp"},
    };
    for (const auto& [combo, text] : expected)
        EXPECT_EQ(combo->Text(), text) << plat::Narrow(combo->Name());
    // The General page then shows the record: a value outside the list selects nothing.
    EXPECT_EQ(d.cbKeepLastDACValue.ItemIndex(), -1);
    // Not among the combos the show gives a selection.
    EXPECT_EQ(d.ComboBox6.ItemIndex(), -1);
    EXPECT_EQ(d.ComBoxFrRes.ItemIndex(), -1);
}

TEST_F(Devedit, OnlyTheFirstTwoTabsCanBeChosen) {
    Show([](THWDialog& d) {
        EXPECT_FALSE(d.TabNotebook.UserSelectTab(2));
        EXPECT_EQ(d.TabNotebook.PageIndex(), 0);
        EXPECT_TRUE(d.TabNotebook.UserSelectTab(1));
        EXPECT_TRUE(d.TabNotebook.UserSelectTab(0));
    });
}

TEST_F(Devedit, TheGeneralPageIsStoredForTheSelectedBoard) {
    Show([](THWDialog& d) {
        d.cbADMode.UserSelect(1);
        d.cbExternalEvent.UserSelect(2);
        d.cbExternalEventEdge.UserType(u"FALLING"); // selects the item, letter case ignored
        d.cbRunMode.UserType(u"Boss");              // selects nothing
        d.cbKeepLastDACValue.UserSelect(1);
        d.OKButton.UserClick();
    });
    EXPECT_EQ(StoreBoardSettings(), u"Uninstalled Device");
    const TBoardSettings& s = BoardSettings[0];
    EXPECT_EQ(s.ADMode, 1u);
    EXPECT_EQ(s.ExternalEvent, 2u);
    EXPECT_EQ(s.ExternalEventEdge, 1u);
    EXPECT_EQ(s.RunMode, 0xFFFFFFFFu);
    EXPECT_EQ(s.KeepLastDACValue, 1u);
}

TEST_F(Devedit, OnlyASafeTypedFileNameIsStored) {
    struct Case {
        std::u16string typed;
        std::string stored;
    };
    for (const Case& c : {Case{u"ABCDEFGHIJ", "ABCDEFGH"}, Case{u"run7", "run7"}, Case{u"A:B", "DACDATA1"},
                          Case{u"con", "DACDATA1"}, Case{u"", "DACDATA1"}, Case{u" X", "DACDATA1"},
                          Case{u"X.", "DACDATA1"}, Case{u"a*b", "DACDATA1"}}) {
        SetDiskFileName(0, "DACDATA1");
        Show([&](THWDialog& d) {
            d.DiskDatName.UserType(c.typed);
            d.OKButton.UserClick();
        });
        StoreBoardSettings();
        EXPECT_EQ(DiskFileNameText(0), c.stored) << plat::Narrow(c.typed);
    }
}

TEST_F(Devedit, CancelOnlyMarksTheDialogCancelled) {
    OfferInputCount(2);
    const auto inputs = InputSettings;
    EXPECT_EQ(Show([](THWDialog& d) {
                  d.Gain.UserSelect(3);
                  d.CancelButton.UserClick();
              }),
              plat::kMrCancel);
    EXPECT_EQ(SettingsCancelled, 1);
    EXPECT_EQ(InputSettings, inputs);
}

TEST_F(Devedit, HelpOpensTheHelpFileBesideTheDriverWhenThePathFits) {
    struct Case {
        std::size_t directoryLength;
        bool opened;
    };
    for (const Case& c : {Case{10, true}, Case{241, true}, Case{242, false}}) {
        sim::ResetDesktop();
        // The help file's name has 14 characters: 241 + 14 = 255 still fit the shell's buffer.
        DllDirectory = u"C:\\" + std::u16string(c.directoryLength - 4, u'D') + u"\\";
        ASSERT_EQ(DllDirectory.size(), c.directoryLength);
        Show([](THWDialog& d) {
            d.HelpButton.UserClick();
            EXPECT_EQ(d.ModalResult, plat::kMrNone); // the dialog stays open
        });
        const auto opens = sim::ShellOpens();
        ASSERT_EQ(opens.size(), c.opened ? 1u : 0u) << c.directoryLength;
        if (c.opened) {
            EXPECT_EQ(opens[0].path, DllDirectory + u"DIABRENPLA.HLP");
            EXPECT_EQ(opens[0].showCommand, 5);
        }
    }
}

// --- board positions and slots ---

TEST_F(Devedit, EveryTableAndBoardCallUsesTheSlotOfTheListItem) {
    AddBoxesInSlotsZeroAndTwo(2, 7);
    OfferInputCount(2);
    BoardSettings[1].ADMode = 0;
    BoardSettings[2].ADMode = 1;
    InputSettings[1][0][0].GainIndex = 3;
    InputSettings[2][0][0].GainIndex = 2;
    const auto slotOne = InputSettings[1];

    Show([](THWDialog& d) {
        ASSERT_EQ(Items(d.BoardHandle), (std::vector<std::u16string>{u"USB-Plano_0", u"USB-Plano_2"}));
        d.BoardHandle.UserSelect(1);
        EXPECT_EQ(d.SelectedSlot(), 2);
        EXPECT_EQ(CurrentBoard, 2);
        EXPECT_EQ(d.lCardType.Caption, u"Card-C");
        EXPECT_EQ(d.lAlteraVersion.Caption, AlteraVersions[2]);
        EXPECT_EQ(d.cbADMode.ItemIndex(), 1);
        EXPECT_EQ(d.DiskDatName.Text, u"DACDATA3");
        EXPECT_EQ(d.Gain.ItemIndex(), 2);
        // The box of slot 2 has module 7: no gain to choose.
        d.Gain.UserSelect(3);
        EXPECT_EQ(d.Gain.ItemIndex(), 0);
        d.cbExternalEvent.UserSelect(2);
        d.OKButton.UserClick();
    });
    EXPECT_FALSE(AlteraVersions[2].empty());
    EXPECT_TRUE(AlteraVersions[1].empty());
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_2"), 2);
    EXPECT_EQ(StoreBoardSettings(), u"USB-Plano_2");
    EXPECT_EQ(BoardSettings[2].ExternalEvent, 2u);
    EXPECT_EQ(BoardSettings[1].ExternalEvent, 0u);
    EXPECT_EQ(InputSettings[2][0][0].GainIndex, 0u);
    EXPECT_EQ(InputSettings[1], slotOne);

    // Before the next show the host names the board: the General page shows its slot.
    ShowBoardSettings(u"usb-plano_2");
    EXPECT_EQ(D().BoardHandle.ItemIndex(), 1);
    EXPECT_EQ(D().lCardType.Caption, u"Card-C");
    ShowBoardSettings(u"USB-Plano_1");
    EXPECT_EQ(D().BoardHandle.ItemIndex(), 0);
    EXPECT_EQ(D().lCardType.Caption, u"Card-A");
}

TEST_F(Devedit, ABoardChangeStoresTheEditsIntoTheBoardTheyWereMadeFor) {
    AddBoxesInSlotsZeroAndTwo();
    OfferInputCount(2);
    InputSettings[2][0][0].GainIndex = 1;
    Show([](THWDialog& d) {
        d.Gain.UserSelect(3);
        d.cbADMode.UserSelect(1);
        d.DiskDatName.UserType(u"bad*");
        d.BoardHandle.UserSelect(1);
        // The new board's records are shown, the old ones hold the edits.
        EXPECT_EQ(d.Gain.ItemIndex(), 1);
        EXPECT_EQ(d.cbADMode.ItemIndex(), 0);
        EXPECT_EQ(CurrentBoard, 2);
        EXPECT_EQ(InputSettings[0][0][0].GainIndex, 3u);
        EXPECT_EQ(BoardSettings[0].ADMode, 1u);
        d.CancelButton.UserClick();
    });
    EXPECT_EQ(InputSettings[2][0][0].GainIndex, 1u);
    EXPECT_EQ(BoardSettings[2].ADMode, 0u);
    EXPECT_EQ(DiskFileNameText(0), "DACDATA1"); // the unsafe name was not taken
}

TEST_F(Devedit, ABoardChangeWhoseEditsCannotBeTakenKeepsTheBoard) {
    AddBoxesInSlotsZeroAndTwo();
    OfferInputCount(2);
    ShowInputSettings(u"counter_in1");
    Show([](THWDialog& d) {
        d.Edit2.UserType(u"x1");
        d.BoardHandle.UserSelect(1);
        EXPECT_EQ(d.BoardHandle.ItemIndex(), 0);
        EXPECT_EQ(d.lCardType.Caption, u"Card-A");
        EXPECT_EQ(CurrentBoard, 0);
        d.Edit2.UserType(u"17");
        d.BoardHandle.UserSelect(1);
        EXPECT_EQ(CurrentBoard, 2);
        d.OKButton.UserClick();
    });
    const auto boxes = sim::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"'x1' is not a valid integer value");
    EXPECT_EQ(boxes[0].caption, u"Hardware-Settings");
    EXPECT_EQ(InputSettings[0][2][0].CounterStartValue, 17);
    EXPECT_EQ(InputSettings[2][2][0].CounterStartValue, 0);
}

TEST_F(Devedit, AKindChangeStoresTheEditsIntoTheKindTheyWereMadeFor) {
    OfferInputCount(2);
    OfferOutputs({{u"Out0", 0}, {u"Out1", 1}});
    InputSettings[0][2][0].CounterMode = 2;
    OutputSettings[0][2][0].BitWidth = 1;
    Show([](THWDialog& d) {
        d.Gain.UserSelect(3);
        d.InputHandle.UserSelect(2);
        EXPECT_EQ(InputSettings[0][0][0].GainIndex, 3u);
        EXPECT_EQ(LastInputHandle, 2);
        EXPECT_EQ(d.cbCounterMode.ItemIndex(), 2);
        EXPECT_TRUE(d.Edit2.Enabled);
        EXPECT_FALSE(d.Gain.Enabled);

        d.OutputHandle.UserSelect(1);
        EXPECT_TRUE(d.ComboBox10.Enabled);
        d.ComboBox10.UserSelect(2);
        d.OutputHandle.UserSelect(2);
        EXPECT_EQ(OutputSettings[0][1][0].BitWidth, 2u);
        EXPECT_EQ(d.ComboBox10.ItemIndex(), 1);
        d.CancelButton.UserClick();
    });
}

// --- channel records ---

TEST_F(Devedit, PositionsWithoutARecordAreNeitherLoadedNorStored) {
    OfferInputCount(82);
    std::vector<OutputLine> outputs;
    for (int i = 0; i < 17; ++i)
        outputs.push_back({u"Out" + plat::Dec(i), i});
    OfferOutputs(outputs);
    InputSettings[0][0][0].GainIndex = 1;
    OutputSettings[0][0][0].Frequency = 40;
    const auto inputs = InputSettings;
    const auto outputsBefore = OutputSettings;
    Show([](THWDialog& d) {
        d.ComboBox3.UserSelect(81);
        EXPECT_EQ(LastInputChannel, 81);
        EXPECT_EQ(d.Gain.ItemIndex(), 1); // nothing loaded
        d.Gain.UserSelect(3);
        d.ComboBox6.UserSelect(16);
        EXPECT_EQ(d.Edit1.Text, u"40");
        d.OKButton.UserClick();
    });
    EXPECT_EQ(InputSettings, inputs);
    EXPECT_EQ(OutputSettings, outputsBefore);
}

TEST_F(Devedit, WithoutInputChannelsTheOutputSideStillGoesOn) {
    AddBoxesInSlotsZeroAndTwo();
    Show(); // the board list
    OfferOutputs({{u"A", 0}, {u"B", 1}});
    OutputSettings[2][1][1].Frequency = 250;
    ShowBoardSettings(u"USB-Plano_2");
    ShowOutputSettings(u"digital_out1");
    Show([](THWDialog& d) {
        EXPECT_EQ(d.ComboBox3.ItemIndex(), -1);
        EXPECT_EQ(CurrentBoard, 2);
        d.ComboBox10.UserSelect(2);
        d.ComboBox6.UserSelect(1);
        EXPECT_EQ(OutputSettings[2][1][0].BitWidth, 2u); // stored by the channel change
        EXPECT_EQ(d.ComboBox10.ItemIndex(), 2);
        EXPECT_EQ(d.Edit1.Text, u"250");
        d.ComboBox10.UserSelect(1);
        d.OKButton.UserClick();
    });
    EXPECT_EQ(OutputSettings[2][1][0].BitWidth, 1u);
    EXPECT_EQ(OutputSettings[0][1][0].BitWidth, 0u);
    EXPECT_EQ(GetSelectedOutputHandle(), u"digital_out1");
}

TEST_F(Devedit, WithoutOutputChannelsOkStoresNoFrequency) {
    OfferInputCount(1);
    OutputSettings[0][0][0].Frequency = 33;
    OutputSettings[0][0][0].BitWidth = 2;
    Show([](THWDialog& d) {
        EXPECT_EQ(d.Edit1.Text, u"1000"); // no output record to load
        d.OKButton.UserClick();
    });
    EXPECT_EQ(OutputSettings[0][0][0].Frequency, 33u);
    EXPECT_EQ(OutputSettings[0][0][0].BitWidth, 2u); // shown and stored back
}

TEST_F(Devedit, LoadingAndStoringKeepsWhatTheControlsCanHold) {
    OfferInputCount(2);
    TInputChannelSettings& r = InputSettings[0][0][0];
    r.GainIndex = 9;
    r.Polarity = 0;
    r.CounterEdge = 7;
    r.CounterStartValue = -42;
    r.CounterDataWidth = 6;
    r.Interpolation = 2;
    r.ClearOnStart = 1;
    r.ResetEdgeLevel = 1;
    r.TimestampResolution = 1;
    r.FrequencyResolution = 3;
    r.CounterResolution = 1;
    OutputSettings[0][0][0].BitWidth = 5;
    OutputSettings[0][0][0].Frequency = 4000000000u;
    OfferOutputs({{u"Out0", 0}});
    TInputChannelSettings expected = r;
    ShowInputSettings(u"analog_in1"); // as the user-interface call does before a show
    Show([](THWDialog& d) { d.OKButton.UserClick(); });

    expected.GainIndex = 0;
    expected.Polarity = 1;
    expected.CounterEdge = 0;
    EXPECT_EQ(InputSettings[0][0][0], expected);
    EXPECT_EQ(OutputSettings[0][0][0].BitWidth, 0xFFFFFFFFu);
    EXPECT_EQ(OutputSettings[0][0][0].Frequency, 4000000000u);
}

TEST_F(Devedit, TheResetInputAndTheTimestampModeShowAndStore) {
    struct Case {
        std::uint32_t resetMode;
        std::uint32_t timestampMode;
        bool ticked;           // as the record is displayed
        std::int32_t type;     // cbHWResetType
        std::u16string data;   // cbTimeStampDatamode
        std::uint32_t stored;  // ResetInputMode after OK
        bool tickedByKindShow; // as ShowInputSettings shows the record
    };
    for (const Case& c :
         {Case{0, 1, false, 0, u"Timestamp", 0, false}, Case{1, 0, true, 1, u"Volume flow", 1, true},
          Case{2, 3, true, 1, u"Timestamp", 1, true}, Case{3, 0, true, 0, u"Volume flow", 3, true},
          Case{5, 2, true, 0, u"Volume flow", 3, false}}) {
        CreateHWDialog();
        OfferInputCount(1);
        InputSettings[0][2][0] = TInputChannelSettings{};
        InputSettings[0][2][0].ResetInputMode = c.resetMode;
        InputSettings[0][2][0].TimestampMode = c.timestampMode;
        ShowInputSettings(u"counter_in1");
        Show([&](THWDialog& d) {
            EXPECT_EQ(d.ChkBoxHWReset.Checked, c.ticked) << c.resetMode;
            EXPECT_EQ(d.cbHWResetType.ItemIndex(), c.type) << c.resetMode;
            EXPECT_EQ(d.cbHWResetEdgeLevel.Text(), c.type == 0 ? u"Rising Edge" : u"Low") << c.resetMode;
            EXPECT_EQ(d.cbTimeStampDatamode.Text(), c.data) << c.resetMode;
            d.OKButton.UserClick();
        });
        EXPECT_EQ(InputSettings[0][2][0].ResetInputMode, c.stored) << c.resetMode;
        EXPECT_EQ(InputSettings[0][2][0].TimestampMode, c.data == u"Timestamp" ? 1u : 0u) << c.resetMode;

        InputSettings[0][2][0].ResetInputMode = c.resetMode;
        ShowInputSettings(u"counter_in1");
        EXPECT_EQ(D().ChkBoxHWReset.Checked, c.tickedByKindShow) << c.resetMode;
        EXPECT_EQ(D().cbHWResetType.ItemIndex(), c.type) << c.resetMode;
    }
}

TEST_F(Devedit, TheResetTypeRelabelsTheEdgeOrLevelItems) {
    Show([](THWDialog& d) {
        d.cbHWResetEdgeLevel.UserSelect(1);
        d.cbHWResetType.UserSelect(1);
        EXPECT_EQ(Items(d.cbHWResetEdgeLevel), (std::vector<std::u16string>{u"Low", u"High"}));
        EXPECT_EQ(d.cbHWResetEdgeLevel.Text(), u"High");
        d.cbHWResetType.UserSelect(0);
        EXPECT_EQ(Items(d.cbHWResetEdgeLevel),
                  (std::vector<std::u16string>{u"Rising Edge", u"Falling Edge"}));
        EXPECT_EQ(d.cbHWResetEdgeLevel.ItemIndex(), 1);
    });
}

TEST_F(Devedit, SomeModulesRefuseAGainOrAFrequencyResolution) {
    struct Case {
        std::uint32_t ident;
        std::int32_t gainAfter4x;
        std::int32_t resolutionAfter1000Hz;
    };
    for (const Case& c : {Case{7, 0, 1}, Case{13, 0, 1}, Case{2, 2, 1}, Case{9, 2, 3}}) {
        sim::Reset();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        ASSERT_TRUE(plat::BindSetupApi());
        sim::AddBox(BoxOf(c.ident, "Card"));
        Show([&](THWDialog& d) {
            d.Gain.UserSelect(2);
            EXPECT_EQ(d.Gain.ItemIndex(), c.gainAfter4x) << c.ident;
            d.ComBoxFrRes.UserSelect(3);
            EXPECT_EQ(d.ComBoxFrRes.ItemIndex(), c.resolutionAfter1000Hz) << c.ident;
        });
    }
}

TEST_F(Devedit, AModuleWithTwelveCountersIsAnIncrementalCounter) {
    struct Case {
        std::uint32_t counterIdent;
        std::int32_t mode;
    };
    for (const Case& c : {Case{0x3000, 4}, Case{0x1000, 0}}) {
        sim::Reset();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        ASSERT_TRUE(plat::BindSetupApi());
        CreateHWDialog();
        InputSettings[0][0][0].CounterMode = 0;
        OfferInputCount(1);
        auto config = BoxOf(9, "Counter");
        config.registers[127] = c.counterIdent;
        sim::AddBox(config);
        Show([&](THWDialog& d) {
            EXPECT_EQ(d.cbCounterMode.ItemIndex(), c.mode) << c.counterIdent;
            d.CancelButton.UserClick();
        });
        // Written into the record at once; the caller's restore takes it back on Cancel.
        EXPECT_EQ(InputSettings[0][0][0].CounterMode, static_cast<std::uint32_t>(c.mode)) << c.counterIdent;
    }
}

TEST_F(Devedit, TheDigitalBitWidthLivesAtPositionZero) {
    OfferInputCount(4);
    Show([](THWDialog& d) {
        d.InputHandle.UserSelect(1);
        d.ComboBox3.UserSelect(3);
        d.ComboBox4.UserSelect(2);
        d.OKButton.UserClick();
    });
    EXPECT_EQ(InputSettings[0][1][0].DigitalBitWidth, 2u);
    EXPECT_EQ(InputSettings[0][1][3].DigitalBitWidth, 0u);
    EXPECT_EQ(GetSelectedInputHandle(), u"digital_in1");
    // OK returns the channel lists to their first channel.
    EXPECT_EQ(D().ComboBox3.ItemIndex(), 0);
    EXPECT_EQ(LastInputChannel, 0);
}

TEST_F(Devedit, OkStoresTheFrequencyAtTheHostsChannelNumber) {
    for (const std::int32_t numberB : {12, 20}) {
        CreateHWDialog();
        OutputSettings = {};
        OutputSettings[0][0][0].Frequency = 100;
        OutputSettings[0][0][1].Frequency = 500;
        OfferOutputs({{u"A", 7}, {u"B", numberB}});
        auto expected = OutputSettings;
        if (numberB < 16) expected[0][0][static_cast<std::size_t>(numberB)].Frequency = 500;
        Show([](THWDialog& d) {
            d.ComboBox6.UserSelect(1);
            EXPECT_EQ(d.Edit1.Text, u"500");
            d.OKButton.UserClick();
        });
        EXPECT_EQ(OutputSettings, expected) << numberB;
        EXPECT_EQ(LastOutputChannel, 0);
        EXPECT_EQ(D().ComboBox6.ItemIndex(), 0);
    }
}

TEST_F(Devedit, AStartValueThatIsNoIntegerKeepsTheDialogOpen) {
    OfferInputCount(1);
    OfferOutputs({{u"Out0", 0}});
    ShowInputSettings(u"counter_in1");
    const TInputChannelSettings before = InputSettings[0][2][0];
    const auto outputs = OutputSettings;
    Show([&](THWDialog& d) {
        d.ComBoxInterp.UserSelect(2);
        d.ChkBoxSWReset.UserSetChecked(true);
        d.cbCounterMode.UserSelect(1);
        d.cbCounterEdge.UserSelect(0);
        d.cbCounterDataWidth.UserSelect(3);
        d.ComboBox12.UserSelect(1);
        d.Edit2.UserType(u"12a");
        d.OKButton.UserClick();

        EXPECT_EQ(d.ModalResult, plat::kMrNone);
        const auto boxes = sim::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"'12a' is not a valid integer value");
        EXPECT_EQ(boxes[0].type, plat::kMbOk | plat::kMbIconError);
        TInputChannelSettings partial = before;
        partial.Polarity = 1;
        partial.CounterMode = 1;
        partial.CounterEdge = 0;
        partial.CounterDataWidth = 3;
        partial.CountDirection = 1;
        EXPECT_EQ(InputSettings[0][2][0], partial);
        EXPECT_EQ(OutputSettings, outputs);

        d.Edit2.UserType(u"-12");
        d.OKButton.UserClick();
    });
    EXPECT_EQ(InputSettings[0][2][0].CounterStartValue, -12);
    EXPECT_EQ(InputSettings[0][2][0].Interpolation, 2u);
    EXPECT_EQ(InputSettings[0][2][0].ClearOnStart, 1u);
}

TEST_F(Devedit, AFrequencyTextOutsideItsRangeIsAConversionError) {
    OfferOutputs({{u"Out0", 0}});
    for (const char16_t* text : {u"-1", u"4294967296", u"1e3"}) {
        sim::ResetDesktop();
        OutputSettings[0][0][0].Frequency = 9;
        Show([&](THWDialog& d) {
            d.Edit1.Text = text;
            d.OKButton.UserClick();
            EXPECT_EQ(d.ModalResult, plat::kMrNone);
        });
        ASSERT_EQ(sim::MessageBoxes().size(), 1u);
        EXPECT_EQ(sim::MessageBoxes()[0].text,
                  u"'" + std::u16string(text) + u"' is not a valid integer value");
        EXPECT_EQ(OutputSettings[0][0][0].Frequency, 9u);
    }
}

TEST_F(Devedit, EachKindEnablesItsControls) {
    THWDialog& d = D();
    ShowInputSettings(u"digital_in1");
    EXPECT_EQ(d.InputHandle.ItemIndex(), 1);
    EXPECT_TRUE(d.ComboBox4.Enabled && d.Label27.Enabled);
    EXPECT_FALSE(d.Gain.Enabled || d.cbCounterMode.Enabled || d.Edit2.Enabled || d.ComboBox7.Enabled);
    EXPECT_FALSE(d.ComBoxFrRes.Enabled || d.ComboBoxCtRes.Enabled);
    ShowInputSettings(u"ANALOG_IN1");
    EXPECT_TRUE(d.Gain.Enabled && d.Gaintext.Enabled && d.Label26.Enabled);
    EXPECT_FALSE(d.ComBoxFrRes.Enabled); // as the digital kind left it
    ShowInputSettings(u"counter_in1");
    EXPECT_TRUE(d.cbCounterMode.Enabled && d.Edit2.Enabled && d.Label31.Enabled &&
                d.cbCounterDataWidth.Enabled);
    EXPECT_TRUE(d.ComBoxFrRes.Enabled && d.ComboBoxCtRes.Enabled); // on again for the counters
    EXPECT_FALSE(d.ComboBox4.Enabled || d.Gain.Enabled);
    ShowInputSettings(u"no such kind");
    EXPECT_EQ(d.InputHandle.Text(), u"analog_in1");
    EXPECT_TRUE(d.ComBoxFrRes.Enabled);

    ShowOutputSettings(u"digital_out1");
    EXPECT_TRUE(d.ComboBox10.Enabled && d.Label29.Enabled);
    EXPECT_FALSE(d.Edit1.Enabled || d.Label22.Enabled);
    ShowOutputSettings(u"counter_out1");
    EXPECT_FALSE(d.ComboBox10.Enabled || d.Edit1.Enabled);
}

TEST_F(Devedit, TheCounterModeSwitchesTheCounterSheets) {
    Show([](THWDialog& d) {
        const auto& sheets = d.PageControl1.Sheets;
        d.cbCounterMode.UserSelect(4);
        EXPECT_FALSE(sheets[THWDialog::tsUniversalCounter].Enabled);
        EXPECT_TRUE(sheets[THWDialog::tsRotaryCounter].Enabled);
        EXPECT_TRUE(d.ChkBoxHWReset.Enabled && d.cbTimeStampDatamode.Enabled);
        d.PageControl1.UserSelectPage(THWDialog::tsRotaryCounter);
        EXPECT_FALSE(d.ComboBox12.Enabled || d.Edit2.Enabled);
        d.cbCounterMode.UserSelect(0);
        EXPECT_TRUE(sheets[THWDialog::tsUniversalCounter].Enabled);
        EXPECT_FALSE(sheets[THWDialog::tsRotaryCounter].Enabled);
        EXPECT_FALSE(d.ComBoxInterp.Enabled || d.ChkBoxSWReset.Enabled);
        EXPECT_FALSE(d.Edit2.Enabled); // the mode change leaves these two
        d.PageControl1.UserSelectPage(THWDialog::tsUniversalCounter);
        EXPECT_TRUE(d.ComboBox12.Enabled && d.Edit2.Enabled);
    });
}

// --- lookups of the unit ---

TEST_F(Devedit, TheOutputChannelNumberIsThatOfTheWholeName) {
    THWDialog& d = D();
    for (const char16_t* line : {u"Out10 ~~  10", u"Out1 ~~  1", u"Neg ~~  -4", u"Bad ~~  x", u"Bad ~~  5",
                                 u"Sp ace ~~  6", u"~~  9"})
        d.ComboBox11.AddItem(line);
    struct Case {
        std::u16string name;
        std::int32_t number;
    };
    for (const Case& c :
         {Case{u"Out1", 1}, Case{u"Out10", 10}, Case{u"out1", 0}, Case{u"Out", 0}, Case{u"", 0},
          Case{u"Neg", 0}, Case{u"Bad", 5}, Case{u"Sp ace", 6}, Case{u"Missing", 0}})
        EXPECT_EQ(GetOutputChannelNumber(c.name), c.number) << plat::Narrow(c.name);
}

TEST_F(Devedit, WithoutADialogTheProceduresDoNothing) {
    HWDialog.reset();
    EXPECT_EQ(GetOutputChannelNumber(u"A"), 0);
    EXPECT_EQ(StoreBoardSettings(), u"");
    EXPECT_EQ(GetSelectedInputHandle(), u"");
    ShowBoardSettings(u"USB-Plano_0");
    ShowInputSettings(u"analog_in1");
    ShowOutputSettings(u"analog_out1");
    EXPECT_EQ(GetSelectedOtherHandle(), u"");
}

} // namespace

// The hardware settings dialog, driven as its user drives it: the show with the boxes it lists,
// their cards and versions, and the General page with its buttons.
#include "DeveditFixture.h"

#include "support/TableRows.h"

#include <ostream>
#include <string>

namespace {

using namespace devedittest;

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

// The card's customer name chooses the form of the board's name: exactly "Tarvholm" or
// "tarvholm" gives that customer's form, any other spelling the usual one.
struct CustomerCase {
    const char* name;
    std::string customer;
    std::u16string boardName;
};

void PrintTo(const CustomerCase& c, std::ostream* os) {
    *os << c.name;
}

class CustomerName : public Devedit, public ::testing::WithParamInterface<CustomerCase> {};

TEST_P(CustomerName, ChoosesTheNameForm) {
    const CustomerCase& c = GetParam();
    sim::AddBox(BoxOf(2, "Card", c.customer));
    Show();
    EXPECT_EQ(Items(D().BoardHandle), std::vector<std::u16string>{c.boardName}) << c.customer;
}

INSTANTIATE_TEST_SUITE_P(
    Devedit, CustomerName,
    ::testing::Values(
        CustomerCase{.name = "Capitalised", .customer = "Tarvholm", .boardName = u"ARDELLUSB2-PLANO_0"},
        CustomerCase{.name = "LowerCase", .customer = "tarvholm", .boardName = u"ARDELLUSB2-PLANO_0"},
        CustomerCase{.name = "UpperCase", .customer = "TARVHOLM", .boardName = u"USB-Plano_0"},
        CustomerCase{.name = "LeadingBlank", .customer = " Tarvholm", .boardName = u"USB-Plano_0"}),
    testrows::RowName<CustomerCase>);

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

} // namespace

// The hardware settings dialog, driven as its user drives it: the form's controls and layout, and
// the unit's lookups with and without a dialog.
#include "DeveditFixture.h"

namespace {

using namespace devedittest;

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

// The hardware settings dialog, driven as its user drives it: the form's controls and layout, and
// the unit's lookups with and without a dialog.
#include "DeveditFixture.h"

namespace {

using namespace devedittest;

// --- the form ---

// Every control lies in the client area, and on a page or sheet within its parent; the notebook
// spans the form's width, and the buttons lie below it, Help on the left, OK on the right. The
// hidden channel lines are not shown; Enter clicks OK, Escape a cancelling button.
TEST_F(Devedit, TheControlsLieWithinTheFormAndTheirPages) {
    THWDialog& d = D();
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
    }
    EXPECT_EQ(d.ClientWidth, d.TabNotebook.Placement().Width);
    EXPECT_GT(d.ClientHeight, d.TabNotebook.Placement().Height);
    EXPECT_GE(d.OKButton.Placement().Y, d.TabNotebook.Placement().Height);
    EXPECT_LT(d.HelpButton.Placement().X, d.CancelButton.Placement().X);
    EXPECT_LT(d.CancelButton.Placement().X, d.OKButton.Placement().X);
    EXPECT_FALSE(d.ComboBox9.Visible);
    EXPECT_FALSE(d.ComboBox11.Visible);
    EXPECT_TRUE(d.OKButton.Default);
    EXPECT_TRUE(d.CancelButton.Cancel);
    EXPECT_TRUE(d.HelpButton.Cancel);
}

// Each caption stands beside the control it names: on the same page or sheet, ending left of the
// control, within the height of the control's row. Each page's heading stands above every other
// control of its page.
TEST_F(Devedit, EveryCaptionStandsBesideTheControlItNames) {
    THWDialog& d = D();
    std::vector<const plat::TLabel*> captions;
    for (const plat::TControl* control : d.Controls())
        if (const auto* label = dynamic_cast<const plat::TLabel*>(control); label && control->Name().empty())
            captions.push_back(label);
    const auto samePage = [](const plat::TControl& a, const plat::TControl& b) {
        return a.Placement().Parent == b.Placement().Parent && a.Placement().Page == b.Placement().Page;
    };
    // The static caption of this text on the control's page or sheet.
    const auto captionOf = [&](std::u16string_view text,
                               const plat::TControl& control) -> const plat::TLabel* {
        for (const plat::TLabel* label : captions)
            if (label->Caption == text && samePage(*label, control)) return label;
        return nullptr;
    };
    // A row is as high as an edit: a closed combo box shows as high.
    const std::int32_t row = d.Edit1.Placement().Height;
    const auto expectBeside = [&](const plat::TControl& caption, const plat::TControl& control) {
        const auto& c = caption.Placement();
        const auto& p = control.Placement();
        const std::string what = plat::Narrow(control.Name());
        EXPECT_TRUE(samePage(caption, control)) << what;
        EXPECT_LE(c.X + c.Width, p.X) << what;
        EXPECT_GE(c.Y, p.Y) << what;
        EXPECT_LE(c.Y + c.Height, p.Y + row) << what;
    };

    const std::vector<std::pair<std::u16string_view, const plat::TControl*>> statics = {
        // General page
        {u"Active Board", &d.BoardHandle},
        {u"Acquisition mode", &d.cbADMode},
        {u"External Event", &d.cbExternalEvent},
        {u"External Event Edge", &d.cbExternalEventEdge},
        {u"Master/Slave", &d.cbRunMode},
        {u"Type:", &d.lCardType},
        {u"ID/Serial:", &d.lSerial},
        {u"A/D inputs", &d.lADInputs},
        {u"TTL inputs", &d.lTTLInputs},
        {u"CT inputs", &d.lCTInputs},
        {u"D/A outputs", &d.lDAOutputs},
        {u"TTL outputs", &d.lTTLOutputs},
        {u"CT outputs", &d.lCTOutputs},
        {u"DLL version:", &d.lDLLVersion},
        {u"Altera version:", &d.lAlteraVersion},
        {u"Firmware version:", &d.lFirmwareVersion},
        {u"Device driver:", &d.lKernelModeVersion},
        // Inputs page and its counter sheets
        {u"Select the input", &d.InputHandle},
        {u"Settings for channel", &d.ComboBox3},
        {u"Frequency resolution", &d.ComBoxFrRes},
        {u"Counterresolution", &d.ComboBoxCtRes},
        {u"Interpolation", &d.ComBoxInterp},
        {u"Resettype", &d.cbHWResetType},
        {u"Reset Leve/Edge", &d.cbHWResetEdgeLevel},
        {u"Timestamp resolution", &d.cbTimeStampResolution},
        {u"Timestamp count", &d.cbTimeStampDatamode},
        // Outputs page
        {u"Select the output", &d.OutputHandle},
        {u"Settings for channel", &d.ComboBox6},
    };
    for (const auto& [text, control] : statics) {
        const plat::TLabel* caption = captionOf(text, *control);
        ASSERT_NE(caption, nullptr) << plat::Narrow(text);
        expectBeside(*caption, *control);
    }
    const std::vector<std::pair<const plat::TLabel*, const plat::TControl*>> named = {
        {&d.Gaintext, &d.Gain},         {&d.Label26, &d.ComboBox7},
        {&d.Label27, &d.ComboBox4},     {&d.Label16, &d.cbCounterMode},
        {&d.Label28, &d.cbCounterEdge}, {&d.Label30, &d.ComboBox12},
        {&d.Label31, &d.Edit2},         {&d.lblCounterDataWidth, &d.cbCounterDataWidth},
        {&d.Label22, &d.Edit1},         {&d.Label29, &d.ComboBox10},
    };
    for (const auto& [caption, control] : named)
        expectBeside(*caption, *control);

    for (const char16_t* heading : {u"General settings for the measurement hardware",
                                    u"Global settings for inputs", u"Settins for outputs"}) {
        const auto found = std::find_if(captions.begin(), captions.end(),
                                        [&](const plat::TLabel* label) { return label->Caption == heading; });
        ASSERT_NE(found, captions.end()) << plat::Narrow(heading);
        const auto& h = (*found)->Placement();
        for (const plat::TControl* control : d.Controls())
            if (control != *found && samePage(*control, **found)) {
                EXPECT_LE(h.Y + h.Height, control->Placement().Y)
                    << plat::Narrow(heading) << " over " << plat::Narrow(control->Name());
            }
    }
}

// The file name for the disk measurement takes as many characters as the edit allows; a longer
// typed name is cut to them.
TEST_F(Devedit, ATypedFileNameIsCutToTheLengthTheEditTakes) {
    const std::u16string typed = u"ABCDEFGHIJKLMNOP";
    ASSERT_GT(typed.size(), static_cast<std::size_t>(kDiskDatNameMaxLength));
    Show([&](THWDialog& d) {
        d.DiskDatName.UserType(typed);
        EXPECT_EQ(d.DiskDatName.Text, typed.substr(0, static_cast<std::size_t>(kDiskDatNameMaxLength)));
        d.DiskDatName.UserType(u"run7");
        EXPECT_EQ(d.DiskDatName.Text, u"run7");
    });
}

// The combos of a choice from their list take no typed text; the event edge, the master/slave
// role and the keeping of the last output value also take a typed one and select its item.
TEST_F(Devedit, OnlyTheDropDownCombosTakeATypedText) {
    Show([](THWDialog& d) {
        for (plat::TComboBox* combo : {&d.BoardHandle, &d.cbADMode, &d.cbExternalEvent, &d.InputHandle,
                                       &d.Gain, &d.cbCounterDataWidth, &d.OutputHandle, &d.ComboBox10}) {
            const std::u16string text = combo->Text();
            const std::int32_t index = combo->ItemIndex();
            combo->UserType(combo->Item(combo->ItemCount() - 1));
            EXPECT_EQ(combo->Text(), text) << plat::Narrow(combo->Name());
            EXPECT_EQ(combo->ItemIndex(), index) << plat::Narrow(combo->Name());
        }
        for (plat::TComboBox* combo : {&d.cbExternalEventEdge, &d.cbRunMode, &d.cbKeepLastDACValue}) {
            const std::u16string last = combo->Item(combo->ItemCount() - 1);
            combo->UserType(last);
            EXPECT_EQ(combo->Text(), last) << plat::Narrow(combo->Name());
            EXPECT_EQ(combo->ItemIndex(), combo->ItemCount() - 1) << plat::Narrow(combo->Name());
        }
    });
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

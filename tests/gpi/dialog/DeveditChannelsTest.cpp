// The hardware settings dialog, driven as its user drives it: the channel records of the Inputs
// and Outputs pages, loaded into the controls and stored from them.
#include "DeveditFixture.h"

#include "support/TableRows.h"

#include <ostream>

namespace {

using namespace devedittest;

// --- channel records ---

TEST_F(Devedit, PositionsWithoutARecordAreNeitherLoadedNorStored) {
    // 82 names give list positions 0 to 81, so the channel picked below is the last one, at a
    // position that has no input record.
    OfferInputCount(82);
    std::vector<OutputLine> outputs;
    // 17 lines give positions 0 to 16. Position 16 is the first past the 16 records an output kind
    // has.
    for (int i = 0; i < 17; ++i)
        outputs.push_back({u"Out" + plat::Dec(i), i});
    OfferOutputs(outputs);
    // The two values differ from what a blank record would show. If the controls still show gain
    // item 1 and frequency 40 after the channel changes, nothing was loaded over them.
    InputSettings[0][0][0].GainIndex = 1;
    OutputSettings[0][0][0].Frequency = 40;
    // Whole tables are copied, after the two values are set, so a store that lands in any record
    // of any board or kind fails the comparison at the end.
    const auto inputs = InputSettings;
    const auto outputsBefore = OutputSettings;
    Show([](THWDialog& d) {
        d.ComboBox3.UserSelect(81);
        EXPECT_EQ(LastInputChannel, 81);
        EXPECT_EQ(d.Gain.ItemIndex(), 1); // nothing loaded
        // Gives the following channel change and OK a changed value to store. Without it, a stray
        // store of item 1 could pass unnoticed.
        d.Gain.UserSelect(3);
        d.ComboBox6.UserSelect(16);
        EXPECT_EQ(d.Edit1.Text, u"40");
        d.OKButton.UserClick();
    });
    EXPECT_EQ(InputSettings, inputs);
    EXPECT_EQ(OutputSettings, outputsBefore);
}

TEST_F(Devedit, WithoutInputChannelsTheOutputSideStillGoesOn) {
    // The list then holds two boards, with slot 2 at list position 1. The records must be indexed
    // by slot, which is why the test expects CurrentBoard to be 2 and not 1.
    AddBoxesInSlotsZeroAndTwo();
    Show(); // the board list
    OfferOutputs({{u"A", 0}, {u"B", 1}});
    // The indices are board slot, kind and channel: slot 2, the digital kind, channel 1. Only that
    // record holds 250, so seeing 250 in the edit field proves that all three were chosen
    // correctly.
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
    // Channel 1 is still selected when OK is clicked, yet the width goes to the record of channel
    // 0. The width belongs to the kind, while the frequency follows the channel.
    EXPECT_EQ(OutputSettings[2][1][0].BitWidth, 1u);
    // Slot 0 has a box too. Its untouched record shows that the store went to the selected board
    // alone.
    EXPECT_EQ(OutputSettings[0][1][0].BitWidth, 0u);
    EXPECT_EQ(GetSelectedOutputHandle(), u"digital_out1");
}

TEST_F(Devedit, WithoutOutputChannelsOkStoresNoFrequency) {
    OfferInputCount(1);
    // 33 differs from the 1000 in the edit field, so a frequency stored without an output channel
    // would turn the record into 1000.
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
    // A reference into the live table, so OK changes what it refers to. The expected values
    // therefore need a copy of their own, taken before the show.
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
    // The width list has no item 5, so nothing is selected. OK then stores the item index -1 in an
    // unsigned field, which gives 0xFFFFFFFF.
    OutputSettings[0][0][0].BitWidth = 5;
    // Above 2147483647, the largest signed 32-bit value, so the frequency has to pass through its
    // text as an unsigned number.
    OutputSettings[0][0][0].Frequency = 4000000000u;
    OfferOutputs({{u"Out0", 0}});
    TInputChannelSettings expected = r;
    ShowInputSettings(u"analog_in1"); // as the user-interface call does before a show
    Show([](THWDialog& d) { d.OKButton.UserClick(); });

    // Three fields do not survive the round trip: gain 9 comes back as 0, polarity 0 as 1 and edge
    // 7 as 0. Every other field must return exactly as it was set, including the negative start
    // value.
    expected.GainIndex = 0;
    expected.Polarity = 1;
    expected.CounterEdge = 0;
    EXPECT_EQ(InputSettings[0][0][0], expected);
    EXPECT_EQ(OutputSettings[0][0][0].BitWidth, 0xFFFFFFFFu);
    EXPECT_EQ(OutputSettings[0][0][0].Frequency, 4000000000u);
}

// Several record values share one display, so OK can rewrite a record nobody edited. Reset mode 2
// shows as ticked with type 1 and is stored as 1; mode 5 shows as ticked with type 0 and is stored
// as 3.
TEST_F(Devedit, TheResetInputAndTheTimestampModeShowAndStore) {
    struct Case {
        std::uint32_t resetMode;
        std::uint32_t timestampMode;
        bool ticked;           // as the record is displayed
        std::int32_t type;     // cbHWResetType
        std::u16string data;   // cbTimeStampDatamode
        std::uint32_t stored;  // ResetInputMode after OK
        // Differs from the modal show only for reset mode 5, which the show ticks and
        // ShowInputSettings leaves unticked.
        bool tickedByKindShow; // as ShowInputSettings shows the record
    };
    for (const Case& c :
         {Case{0, 1, false, 0, u"Timestamp", 0, false}, Case{1, 0, true, 1, u"Volume flow", 1, true},
          Case{2, 3, true, 1, u"Timestamp", 1, true}, Case{3, 0, true, 0, u"Volume flow", 3, true},
          Case{5, 2, true, 0, u"Volume flow", 3, false}}) {
        // A new dialog for each case, so that no tick or selection left by the previous case can
        // satisfy the checks.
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
        // Timestamp mode is reduced to 0 or 1 on storing: 3 reads as "Timestamp" and becomes 1, 2
        // reads as "Volume flow" and becomes 0.
        EXPECT_EQ(InputSettings[0][2][0].TimestampMode, c.data == u"Timestamp" ? 1u : 0u) << c.resetMode;

        // OK may have replaced the reset mode (5 became 3), so the original value is put back
        // before the second way of displaying it is checked.
        InputSettings[0][2][0].ResetInputMode = c.resetMode;
        ShowInputSettings(u"counter_in1");
        EXPECT_EQ(D().ChkBoxHWReset.Checked, c.tickedByKindShow) << c.resetMode;
        EXPECT_EQ(D().cbHWResetType.ItemIndex(), c.type) << c.resetMode;
    }
}

// Relabelling replaces the texts but keeps the selected position: item 1 turns from "Falling Edge"
// into "High" and back again.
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

// Some modules refuse the gain 4x or the frequency resolution of 1000 Hz: the item each module
// is left at after the user chose them.
struct RefusedSelectionCase {
    const char* name;
    std::uint32_t ident;
    // 2 means the module accepted 4x; 0 means the selection fell back to the first item.
    std::int32_t gainAfter4x;           // the gain's item after 4x was chosen
    // 3 means the module accepted 1000 Hz; 1 is the item a refusal leaves.
    std::int32_t resolutionAfter1000Hz; // the resolution's item after 1000 Hz was chosen
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it, a failing case would be printed as raw bytes.
void PrintTo(const RefusedSelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class GainAndResolution : public Devedit, public ::testing::WithParamInterface<RefusedSelectionCase> {};

TEST_P(GainAndResolution, SomeModulesRefuseThem) {
    const RefusedSelectionCase& c = GetParam();
    // The box has to exist before the show, because the show finds the boxes and the selected
    // module decides what is refused.
    sim::AddBox(BoxOf(c.ident, "Card"));
    Show([&](THWDialog& d) {
        d.Gain.UserSelect(2);
        EXPECT_EQ(d.Gain.ItemIndex(), c.gainAfter4x) << c.ident;
        d.ComBoxFrRes.UserSelect(3);
        EXPECT_EQ(d.ComBoxFrRes.ItemIndex(), c.resolutionAfter1000Hz) << c.ident;
    });
}

// The two refusals are independent: module 2 takes the gain but not the resolution, module 9 takes
// both, and modules 7 and 13 take neither.
INSTANTIATE_TEST_SUITE_P(
    Devedit, GainAndResolution,
    ::testing::Values(
        RefusedSelectionCase{.name = "Module7", .ident = 7, .gainAfter4x = 0, .resolutionAfter1000Hz = 1},
        RefusedSelectionCase{.name = "Module13", .ident = 13, .gainAfter4x = 0, .resolutionAfter1000Hz = 1},
        RefusedSelectionCase{.name = "Module2", .ident = 2, .gainAfter4x = 2, .resolutionAfter1000Hz = 1},
        RefusedSelectionCase{
            .name = "CounterModule9", .ident = 9, .gainAfter4x = 2, .resolutionAfter1000Hz = 3}),
    testrows::RowName<RefusedSelectionCase>);

// The counter module's ident (register 127) chooses the counter mode the dialog shows.
struct CounterIdentCase {
    const char* name;
    std::uint32_t counterIdent; // register 127
    std::int32_t mode;          // the counter mode shown and written into the record
};

void PrintTo(const CounterIdentCase& c, std::ostream* os) {
    *os << c.name;
}

class CounterModule : public Devedit, public ::testing::WithParamInterface<CounterIdentCase> {};

TEST_P(CounterModule, WithTwelveCountersIsAnIncrementalCounter) {
    const CounterIdentCase& c = GetParam();
    // Starts at 0 so that a 4 found afterwards can only come from the module's ident.
    InputSettings[0][0][0].CounterMode = 0;
    OfferInputCount(1);
    auto config = BoxOf(9, "Counter");
    config.registers[127] = c.counterIdent;
    sim::AddBox(config);
    Show([&](THWDialog& d) {
        EXPECT_EQ(d.cbCounterMode.ItemIndex(), c.mode) << c.counterIdent;
        // Leaving by Cancel rules out OK's store as the source of the mode checked below.
        d.CancelButton.UserClick();
    });
    // Written into the record at once; the caller's restore takes it back on Cancel.
    EXPECT_EQ(InputSettings[0][0][0].CounterMode, static_cast<std::uint32_t>(c.mode)) << c.counterIdent;
}

INSTANTIATE_TEST_SUITE_P(Devedit, CounterModule,
                         ::testing::Values(
                             CounterIdentCase{
                                 .name = "TwelveCountersIncremental", .counterIdent = 0x3000, .mode = 4},
                             CounterIdentCase{.name = "OtherCounters", .counterIdent = 0x1000, .mode = 0}),
                         testrows::RowName<CounterIdentCase>);

// Channel 3 is selected when the width is chosen, but item 2 is stored in record 0 of the digital
// kind and record 3 stays 0.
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

// Loading goes by list position, storing by the number in the host's line. B is at position 1, so
// 500 is loaded from record 1; with number 12 OK writes it to record 12. Nothing is written at A's
// number 7 when the channel changes.
TEST_F(Devedit, OkStoresTheFrequencyAtTheHostsChannelNumber) {
    for (const std::int32_t numberB : {12, 20}) {
        CreateHWDialog();
        OutputSettings = {};
        OutputSettings[0][0][0].Frequency = 100;
        OutputSettings[0][0][1].Frequency = 500;
        OfferOutputs({{u"A", 7}, {u"B", numberB}});
        auto expected = OutputSettings;
        // Number 20 lies past the 16 records, so OK must store no frequency at all and the table
        // stays as it was.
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
    // Copied after the kind is shown and before the user acts, as the base for working out which
    // fields a failed OK has already written.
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
        // Inside a lambda ASSERT_EQ returns from the lambda only. That is enough to keep boxes[0]
        // from being read when no message came.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"'12a' is not a valid integer value");
        EXPECT_EQ(boxes[0].type, plat::kMbOk | plat::kMbIconError);
        // OK stores field by field and stops at the start value. These five fields are already
        // written by then, while interpolation, clear-on-start and the outputs are not, so
        // changing the order of the stores changes this result.
        TInputChannelSettings partial = before;
        partial.Polarity = 1;
        partial.CounterMode = 1;
        partial.CounterEdge = 0;
        partial.CounterDataWidth = 3;
        partial.CountDirection = 1;
        EXPECT_EQ(InputSettings[0][2][0], partial);
        EXPECT_EQ(OutputSettings, outputs);

        // The dialog is still open, so the corrected text and a second OK in the same show
        // complete the fields the first one did not reach.
        d.Edit2.UserType(u"-12");
        d.OKButton.UserClick();
    });
    EXPECT_EQ(InputSettings[0][2][0].CounterStartValue, -12);
    EXPECT_EQ(InputSettings[0][2][0].Interpolation, 2u);
    EXPECT_EQ(InputSettings[0][2][0].ClearOnStart, 1u);
}

TEST_F(Devedit, AFrequencyTextOutsideItsRangeIsAConversionError) {
    OfferOutputs({{u"Out0", 0}});
    // A negative number, 2^32 (one more than the largest unsigned 32-bit value, 4294967295) and
    // exponent notation, each refused with the same message.
    for (const char16_t* text : {u"-1", u"4294967296", u"1e3"}) {
        // Clears the message of the previous text; otherwise the count of one below would fail
        // from the second round on.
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

// The calls build on each other: a kind may leave a control as the previous kind set it, so their
// order is part of the test.
TEST_F(Devedit, EachKindEnablesItsControls) {
    THWDialog& d = D();
    ShowInputSettings(u"digital_in1");
    EXPECT_EQ(d.InputHandle.ItemIndex(), 1);
    EXPECT_TRUE(d.ComboBox4.Enabled && d.Label27.Enabled);
    // Joined with ||, the check passes only if every one of these controls is disabled.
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
    // An unknown name falls back to the analog kind. The frequency resolution stays enabled
    // because the counter kind had just switched it on, whereas after the digital kind it was off.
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
        // A reference to the live sheets, so each check sees the state after the latest selection.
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
        // Selecting the sheet is what enables the direction and start value again; the return to
        // mode 0 alone did not.
        d.PageControl1.UserSelectPage(THWDialog::tsUniversalCounter);
        EXPECT_TRUE(d.ComboBox12.Enabled && d.Edit2.Enabled);
    });
}

} // namespace

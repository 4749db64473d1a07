// The hardware settings dialog, driven as its user drives it: list positions of the board
// selector against board slots, and the edits stored into the board and kind they were made for.
#include "DeveditFixture.h"

namespace {

using namespace devedittest;

// --- board positions and slots ---

TEST_F(Devedit, EveryTableAndBoardCallUsesTheSlotOfTheListItem) {
    AddBoxesInSlotsZeroAndTwo(2, 7);
    OfferInputCount(2);
    // Slots 1 and 2 get different values. Code that used list position 1 as the slot would show
    // mode 0 and gain 3 instead of 1 and 2.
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
        // The default name counts from 1, so slot 2 has DACDATA3 and slot 0 has DACDATA1.
        EXPECT_EQ(d.DiskDatName.Text, u"DACDATA3");
        EXPECT_EQ(d.Gain.ItemIndex(), 2);
        // The box of slot 2 has module 7: no gain to choose.
        d.Gain.UserSelect(3);
        // The choice of 3 falls back to 0, and OK then stores this 0 over the 2 the table held.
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
    // The name was given in lower case and still finds its board.
    EXPECT_EQ(D().BoardHandle.ItemIndex(), 1);
    EXPECT_EQ(D().lCardType.Caption, u"Card-C");
    ShowBoardSettings(u"USB-Plano_1");
    // USB-Plano_1 did not open and is not in the list, so the selection goes to the first board.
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
        // Changing the board first stores the controls into slot 0 and then loads slot 2. In the
        // opposite order the edits would be lost or land in the wrong records.
        d.BoardHandle.UserSelect(1);
        // The new board's records are shown, the old ones hold the edits.
        EXPECT_EQ(d.Gain.ItemIndex(), 1);
        EXPECT_EQ(d.cbADMode.ItemIndex(), 0);
        EXPECT_EQ(CurrentBoard, 2);
        EXPECT_EQ(InputSettings[0][0][0].GainIndex, 3u);
        EXPECT_EQ(BoardSettings[0].ADMode, 1u);
        d.CancelButton.UserClick();
    });
    // Still the value set before the show: the gain of 3 chosen for slot 0 was not carried over.
    EXPECT_EQ(InputSettings[2][0][0].GainIndex, 1u);
    EXPECT_EQ(BoardSettings[2].ADMode, 0u);
    EXPECT_EQ(DiskFileNameText(0), "DACDATA1"); // the unsafe name was not taken
}

TEST_F(Devedit, ABoardChangeWhoseEditsCannotBeTakenKeepsTheBoard) {
    AddBoxesInSlotsZeroAndTwo();
    OfferInputCount(2);
    // Edit2 holds the start value of a counter, so the counter kind has to be selected for its
    // text to matter.
    ShowInputSettings(u"counter_in1");
    Show([](THWDialog& d) {
        d.Edit2.UserType(u"x1");
        // "x1" is no integer, so the change is called off: the list goes back to position 0 and
        // the slot stays 0. With "17" the same step succeeds below.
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
    // One message for the refused change and none for the second, valid one.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"'x1' is not a valid integer value");
    EXPECT_EQ(boxes[0].caption, u"Hardware-Settings");
    EXPECT_EQ(InputSettings[0][2][0].CounterStartValue, 17);
    EXPECT_EQ(InputSettings[2][2][0].CounterStartValue, 0);
}

TEST_F(Devedit, AKindChangeStoresTheEditsIntoTheKindTheyWereMadeFor) {
    OfferInputCount(2);
    OfferOutputs({{u"Out0", 0}, {u"Out1", 1}});
    // Kind 2 gets values of its own for inputs and outputs, so the controls show whether its
    // records were loaded after the change.
    InputSettings[0][2][0].CounterMode = 2;
    OutputSettings[0][2][0].BitWidth = 1;
    Show([](THWDialog& d) {
        d.Gain.UserSelect(3);
        d.InputHandle.UserSelect(2);
        EXPECT_EQ(InputSettings[0][0][0].GainIndex, 3u);
        EXPECT_EQ(LastInputHandle, 2);
        EXPECT_EQ(d.cbCounterMode.ItemIndex(), 2);
        // The counter kind has a start value but no gain, so the enabled controls change along
        // with the kind.
        EXPECT_TRUE(d.Edit2.Enabled);
        EXPECT_FALSE(d.Gain.Enabled);

        d.OutputHandle.UserSelect(1);
        EXPECT_TRUE(d.ComboBox10.Enabled);
        d.ComboBox10.UserSelect(2);
        d.OutputHandle.UserSelect(2);
        // The 2 was chosen while kind 1 was shown and is stored there on leaving it. Kind 2 keeps
        // its own 1, which the list shows next.
        EXPECT_EQ(OutputSettings[0][1][0].BitWidth, 2u);
        EXPECT_EQ(d.ComboBox10.ItemIndex(), 1);
        d.CancelButton.UserClick();
    });
}

} // namespace

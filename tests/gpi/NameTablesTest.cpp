/*
 * Checks how board, channel-kind and mode names are turned into numbers. The fixture's Show builds
 * a list from the present boxes and puts it into the shared NameLists.BoardHandle, and later
 * lookups read that list, so an answer depends on what was put there last. A name that finds
 * nothing gives 0, the same number as a hit on board 0. Some cases fill the list by hand to get
 * duplicates, odd slots or too many items, and the final one looks names up while the list is
 * being replaced.
 */
#include "gpi/NameTables.h"

#include "GpiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The name list is global, so it is reset on both sides of a test; otherwise the boxes shown by
// one test would still be found by the next.
class NameTablesTest : public ::testing::Test {
protected:
    void SetUp() override { gpitest::ResetGpiState(); }
    void TearDown() override { gpitest::ResetGpiState(); }

    static void Show(std::vector<TPresentBox> boxes) {
        NameLists.BoardHandle.Replace(BuildBoardNameList(boxes));
    }
};

} // namespace

TEST_F(NameTablesTest, BeforeTheFirstShowEveryNameIsBoardZero) {
    for (const char16_t* name : {u"USB-Plano_0", u"USB-Plano_3", u"", u"Uninstalled Device"})
        EXPECT_EQ(GetBoardIndex(name), 0);
}

TEST_F(NameTablesTest, BoardNameForms) {
    EXPECT_EQ(BoardListName(0, ""), u"USB-Plano_0");
    EXPECT_EQ(BoardListName(12, "Someone"), u"USB-Plano_12");
    // Of the spellings tried here, only "Tarvholm" and "tarvholm" select the other prefix. All
    // capitals or a trailing space fall back to the usual one, so this comparison is stricter than
    // the list lookup, which ignores letter case.
    EXPECT_EQ(BoardListName(3, "Tarvholm"), u"ARDELLUSB2-PLANO_3");
    EXPECT_EQ(BoardListName(15, "tarvholm"), u"ARDELLUSB2-PLANO_15");
    EXPECT_EQ(BoardListName(3, "TARVHOLM"), u"USB-Plano_3");
    EXPECT_EQ(BoardListName(3, "Tarvholm "), u"USB-Plano_3");
}

TEST_F(NameTablesTest, NoBoxGivesTheSingleUninstalledItem) {
    Show({});
    // The placeholder carries slot 0, so looking it up gives the same result as a miss.
    EXPECT_EQ(NameLists.BoardHandle.Items(), (std::vector<TBoardListItem>{{u"Uninstalled Device", 0}}));
    EXPECT_EQ(GetBoardIndex(u"Uninstalled Device"), 0);
}

TEST_F(NameTablesTest, WithoutGapsTheIndexIsThePosition) {
    Show({{0, ""}, {1, ""}});
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_0"), 0);
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_1"), 1);
    EXPECT_EQ(GetBoardIndex(u"usb-plano_1"), 1);
    // IndexOf gives the position in the list, GetBoardIndex the slot stored in the item. They
    // agree here only because slots 0 and 1 are both filled.
    EXPECT_EQ(NameLists.BoardHandle.IndexOf(u"usb-plano_1"), 1);
    // Whole texts only.
    EXPECT_EQ(GetBoardIndex(u"USB_Plano_1"), 0);
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_1 "), 0);
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_"), 0);
}

TEST_F(NameTablesTest, WithAGapEachNameKeepsItsSlot) {
    Show({{0, ""}, {2, ""}});
    const auto items = NameLists.BoardHandle.Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].Text, u"USB-Plano_2");
    // Slots 0 and 2 become items 0 and 1, so the name of slot 2 sits at position 1 but must still
    // give board 2. Using the position as the board number would address the wrong box.
    EXPECT_EQ(NameLists.BoardHandle.IndexOf(u"USB-Plano_2"), 1);
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_2"), 2);
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_1"), 0);
}

TEST_F(NameTablesTest, TheHostsOwnNamesAreNotInTheList) {
    Show({{0, ""}, {1, ""}, {2, ""}, {3, ""}});
    // Box 3 is present, but the underscore makes this a different text, so the answer is 0 and not
    // 3.
    EXPECT_EQ(GetBoardIndex(u"USB_Plano_3"), 0);
    EXPECT_EQ(GetBoardIndex(u"USB-Plano_3"), 3);
}

// The host's records hold 8-bit names: each finds the board its widened form finds, by the same
// letter-case rules (ASCII and Latin-1 letters, not the multiplication and division signs), the
// first equal item first, and board 0 before the first show.
TEST_F(NameTablesTest, EightBitNamesFindWhatTheirWidenedFormsFind) {
    // The order matters: the expected numbers below are matched to these names by position. A hex
    // escape takes in all hex digits that follow it, so a letter from a to f directly after one
    // would change the character.
    const std::vector<std::string> names{
        "USB-Plano_1", "usb-PLANO_1", "USB-Plano_1 ",      "USB_Plano_1", "",
        "Box",         "BOX",         "\xC4rger",          "\xE4RGER",    "\xD7",
        "\xF7",        "\xF7x",       "Uninstalled Device"};
    auto agree = [&](const std::vector<std::int32_t>& expected) {
        // A failed ASSERT leaves only this lambda, which is enough to keep the loop from reading
        // past the end of a shorter expected list.
        ASSERT_EQ(expected.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(GetBoardIndex(std::string_view(names[i])), GetBoardIndex(plat::Widen(names[i])));
            EXPECT_EQ(GetBoardIndex(std::string_view(names[i])), expected[i]);
            EXPECT_EQ(NameLists.BoardHandle.SlotOf(std::string_view(names[i])),
                      NameLists.BoardHandle.SlotOf(std::u16string_view(plat::Widen(names[i]))));
        }
    };
    agree(std::vector<std::int32_t>(names.size(), 0));
    NameLists.BoardHandle.Replace({{u"USB-Plano_1", 1},
                                   {u"box", 4},
                                   {u"Box", 7},
                                   {u"\u00E4rger", 9},
                                   {u"\u00D7", 11},
                                   {u"\u00D7x", 12},
                                   {u"", 13},
                                   {u"Uninstalled Device", 0}});
    agree({1, 1, 0, 0, 13, 4, 4, 9, 9, 11, 0, 0, 0});
}

TEST_F(NameTablesTest, TheFirstOfEqualNamesCounts) {
    NameLists.BoardHandle.Replace({{u"Box", 4}, {u"BOX", 7}, {u"", 9}});
    // Both items match when case is ignored; the different slots 4 and 7 show which one was taken.
    EXPECT_EQ(GetBoardIndex(u"box"), 4);
    // An empty name finds the first empty item.
    EXPECT_EQ(GetBoardIndex(u""), 9);
}

TEST_F(NameTablesTest, SlotsOutsideTheBoardRangeGiveBoardZero) {
    // Valid slots are 0 to 15, so these two lie just outside at either end. The names are in the
    // list, yet the lookup must not hand out a number that would index past a board table.
    NameLists.BoardHandle.Replace({{u"A", 16}, {u"B", -1}});
    EXPECT_EQ(GetBoardIndex(u"A"), 0);
    EXPECT_EQ(GetBoardIndex(u"B"), 0);
    std::vector<TPresentBox> many;
    for (int slot = -2; slot < 20; ++slot)
        many.push_back({slot, ""});
    const auto built = BuildBoardNameList(many);
    // The 22 boxes have slots -2 to 19. Front 0 and back 15 show that slots out of range are left
    // out; merely keeping the first 16 boxes would give -2 to 13.
    ASSERT_EQ(built.size(), 16u);
    EXPECT_EQ(built.front().Slot, 0);
    EXPECT_EQ(built.back().Slot, 15);
}

TEST_F(NameTablesTest, TheListHoldsAtMost16Items) {
    std::vector<TBoardListItem> items;
    for (int i = 0; i < 20; ++i) {
        std::u16string name = u"N";
        name += plat::Dec(i);
        // The remainder keeps every slot valid (items 16 to 19 get 0 to 3), so only the limit on
        // the number of items can shorten the list.
        items.push_back({name, i % 16});
    }
    NameLists.BoardHandle.Replace(items);
    EXPECT_EQ(NameLists.BoardHandle.Count(), 16u);
}

TEST_F(NameTablesTest, KindNames) {
    // Analog is 0 and so is an unknown name, so a caller cannot tell them apart. Inputs and
    // outputs have separate names: "counter_out1" is 2 as an output but 0 as an input.
    EXPECT_EQ(GetInputHandleIndex(u"analog_in1"), 0);
    EXPECT_EQ(GetInputHandleIndex(u"digital_in1"), 1);
    EXPECT_EQ(GetInputHandleIndex(u"counter_in1"), 2);
    EXPECT_EQ(GetInputHandleIndex(u"COUNTER_IN1"), 2);
    EXPECT_EQ(GetInputHandleIndex(u"analog_in"), 0);
    EXPECT_EQ(GetInputHandleIndex(u"counter_out1"), 0);
    EXPECT_EQ(GetInputHandleIndex(u""), 0);
    EXPECT_EQ(GetOutputHandleIndex(u"analog_out1"), 0);
    EXPECT_EQ(GetOutputHandleIndex(u"Digital_Out1"), 1);
    EXPECT_EQ(GetOutputHandleIndex(u"counter_out1"), 2);
    EXPECT_EQ(GetOutputHandleIndex(u"counter_in1"), 0);
}

TEST_F(NameTablesTest, ModeNumbers) {
    // The prefix must match in case, and the rest must be one whole decimal number with an
    // optional sign. The result is its low 8 bits: 300 - 256 = 44, -1 gives 255, and -2147483647
    // (0x80000001) gives 1. 2147483649 does not fit a signed 32-bit number and gives 0, where its
    // low byte alone would be 1.
    const std::vector<std::pair<std::u16string, int>> cases = {
        {u"Mode1", 1},
        {u"Mode2", 2},
        {u"Mode", 0},
        {u"XMode1", 0},
        {u"Mode300", 44},
        {u"mode1", 0},
        {u"MODE1", 0},
        {u"Mode255", 255},
        {u"Mode256", 0},
        {u"Mode-1", 255},
        {u"Mode+7", 7},
        {u"Mode 1", 0},
        {u"Mode1 ", 0},
        {u"Mode1x", 0},
        {u"Mode0x10", 0},
        {u"Mode-", 0},
        {u"Mode2147483647", 255},
        {u"Mode2147483649", 0},
        {u"Mode-2147483647", 1},
        {u"12Mode", 0},
        {u"Mode007", 7},
        {u"", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(GetModeNumber(text), expected) << plat::Narrow(text);
}

TEST_F(NameTablesTest, LetterCaseOfLatinLetters) {
    EXPECT_TRUE(SameText(u"M\u00C4SS", u"m\u00e4ss"));
    // 0xD7 and 0xF7 differ by 0x20 just as 0xC4 and 0xE4 do, so folding case by that bit alone
    // would wrongly make them equal.
    EXPECT_FALSE(SameText(u"\u00D7", u"\u00F7"));
    EXPECT_FALSE(SameText(u"ab", u"abc"));
}

TEST_F(NameTablesTest, LookupsWhileTheListIsRebuilt) {
    // One thread shows the dialog again and again, others look names up meanwhile: every lookup sees
    // one whole list, old or new.
    std::atomic<bool> stop{false};
    // Three readers may count at the same time, so the counter is atomic.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                const std::int32_t board = GetBoardIndex(u"USB-Plano_5");
                // 5 is right for the list with slots 1, 5 and 9, and 0 for the list with slot 2 or
                // before the first show. Anything else, such as 2 or 9, would mean a lookup mixed
                // two lists.
                if (board != 0 && board != 5) ++wrong;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        if (i % 2 == 0)
            NameTablesTest::Show({{1, ""}, {5, ""}, {9, ""}});
        else
            NameTablesTest::Show({{2, ""}});
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrong, 0);
}

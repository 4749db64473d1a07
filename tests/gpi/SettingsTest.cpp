/*
 * Checks the settings tables kept per board and per channel: which values WriteSettingsDefaults
 * overwrites and which it leaves, how a disk file name fits its fixed field, and which indexes
 * lead to a channel record. The tables are global, so the fixture resets them around each test.
 * Names are read in two ways: Field shows the stored characters with their zero padding,
 * DiskFileNameText the text without it.
 */
#include "gpi/Settings.h"

#include "GpiTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { gpitest::ResetGpiState(); }
    void TearDown() override { gpitest::ResetGpiState(); }
};

// Does no range check, so board must be 0 to 15; -1 would turn into a huge index.
std::string Field(int board) {
    const auto& f = BoardSettings[static_cast<std::size_t>(board)].DiskFileName;
    return std::string(f.begin(), f.end());
}

} // namespace

TEST_F(SettingsTest, DiskFileNameDefaults) {
    WriteSettingsDefaults();
    EXPECT_EQ(Field(0), std::string("DACDATA1") + '\0');
    EXPECT_EQ(Field(8), std::string("DACDATA9") + '\0');
    // The number is the board plus one. From board 9 on the name fills all nine characters and no
    // terminating zero is left, so the field must not be read as a C string.
    EXPECT_EQ(Field(9), "DACDATA10");
    EXPECT_EQ(Field(15), "DACDATA16");
    EXPECT_EQ(DiskFileNameText(0), "DACDATA1");
    EXPECT_EQ(DiskFileNameText(15), "DACDATA16");
}

TEST_F(SettingsTest, ChannelDefaults) {
    // Values other than the defaults, to show what the call touches: afterwards the first member
    // is still 1234 and the second is back to 0.
    for (auto& board : OutputSettings)
        for (auto& kind : board)
            for (auto& channel : kind)
                channel = {1234, 2};
    WriteSettingsDefaults();
    TInputChannelSettings expected{};
    expected.Polarity = 1;
    for (const auto& board : InputSettings)
        for (const auto& kind : board)
            for (const auto& channel : kind)
                ASSERT_EQ(channel, expected);
    for (const auto& board : OutputSettings)
        for (const auto& kind : board)
            for (const auto& channel : kind)
                ASSERT_EQ(channel, (TOutputChannelSettings{1234, 0}));
}

TEST_F(SettingsTest, AGpiStartResetsTheChannelsButKeepsTheBoardChoices) {
    WriteSettingsDefaults();
    InputSettings[2][2][5].CounterMode = 3;
    InputSettings[2][2][5].CounterDataWidth = 6;
    BoardSettings[2].ADMode = 1;
    BoardSettings[2].RunMode = 2;
    BoardSettings[2].ExternalEvent = 1;
    BoardSettings[2].ExternalEventEdge = 1;
    BoardSettings[2].KeepLastDACValue = 1;
    SetDiskFileName(2, "MINE");

    // The second call stands for a new start. It clears the channel records of board 2 but keeps
    // its mode and event choices.
    WriteSettingsDefaults();
    EXPECT_EQ(InputSettings[2][2][5].CounterMode, 0u);
    EXPECT_EQ(InputSettings[2][2][5].CounterDataWidth, 0u);
    EXPECT_EQ(InputSettings[2][2][5].Polarity, 1u);
    EXPECT_EQ(BoardSettings[2].ADMode, 1u);
    EXPECT_EQ(BoardSettings[2].RunMode, 2u);
    EXPECT_EQ(BoardSettings[2].ExternalEvent, 1u);
    EXPECT_EQ(BoardSettings[2].ExternalEventEdge, 1u);
    EXPECT_EQ(BoardSettings[2].KeepLastDACValue, 1u);
    // The file name is not among the kept choices: "MINE" is replaced by the default for board 2.
    EXPECT_EQ(DiskFileNameText(2), "DACDATA3");
}

TEST_F(SettingsTest, DiskFileNamesAreCutToNineCharacters) {
    SetDiskFileName(4, "ABCDEFGHIJK");
    EXPECT_EQ(Field(4), "ABCDEFGHI");
    EXPECT_EQ(DiskFileNameText(4), "ABCDEFGHI");
    SetDiskFileName(4, "abc");
    // A shorter name must clear the rest of the field; otherwise the earlier one would show
    // through as "abcDEFGHI".
    EXPECT_EQ(Field(4), std::string("abc") + std::string(6, '\0'));
    EXPECT_EQ(DiskFileNameText(4), "abc");
    SetDiskFileName(16, "x");
    SetDiskFileName(-1, "x");
    EXPECT_EQ(DiskFileNameText(16), "");
    EXPECT_EQ(DiskFileNameText(-1), "");
}

TEST_F(SettingsTest, ChannelRecordsExistOnlyInsideTheTables) {
    // The result points into the table itself, so writing through it changes the setting. Inputs
    // have channels 0 to 79, outputs 0 to 15.
    EXPECT_EQ(InputChannelSettings(3, 2, 79), &InputSettings[3][2][79]);
    EXPECT_EQ(OutputChannelSettings(15, 1, 15), &OutputSettings[15][1][15]);
    // 0x100000000 has 32 zero low bits: cut to 32 bits before the range check, it would pass as
    // channel 0.
    for (auto [board, kind, channel] :
         {std::tuple{0, 0, std::int64_t{80}}, std::tuple{0, 0, std::int64_t{-1}},
          std::tuple{16, 0, std::int64_t{0}}, std::tuple{-1, 0, std::int64_t{0}},
          std::tuple{0, 3, std::int64_t{0}}, std::tuple{0, -1, std::int64_t{0}},
          std::tuple{0, 0, std::int64_t{0x100000000}}}) {
        EXPECT_EQ(InputChannelSettings(board, kind, channel), nullptr)
            << board << ' ' << kind << ' ' << channel;
    }
    // Channel 16 is valid for an input but is the first one past the outputs.
    EXPECT_EQ(OutputChannelSettings(0, 0, 16), nullptr);
    EXPECT_EQ(OutputChannelSettings(0, 3, 0), nullptr);
    EXPECT_EQ(OutputChannelSettings(16, 0, 0), nullptr);
}

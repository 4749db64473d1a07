// The board table at load and the owned references of a board record.
#include "hardware/Board.h"

#include "hardware/MODULE_DigitalIO.h"

#include <gtest/gtest.h>

namespace {

void ExpectZero(const TBoard& board) {
    EXPECT_EQ(board.ID, 0);
    EXPECT_EQ(board.dwAlteraRevision, 0u);
    EXPECT_FALSE(board.bIsConnected);
    EXPECT_TRUE(board.AliasName.empty());
    EXPECT_TRUE(board.Serial.empty());
    EXPECT_TRUE(board.Flashdaten.Karte.Name.Empty());
    EXPECT_EQ(board.Flashdaten.ADC.Ident, ADC_AD7663);
    EXPECT_EQ(board.Flashdaten.AD.Anzahl, 0);
    EXPECT_EQ(board.dwModulIdent, 0u);
    EXPECT_FALSE(board.bIsSimultanModul);
    EXPECT_FALSE(board.cMeasProcessor);
    EXPECT_FALSE(board.cDigitalIOHandler);
    EXPECT_EQ(board.nADChannelListSize, 0);
    EXPECT_EQ(board.nADSampleRate, 0);
    EXPECT_EQ(board.nCTChannelListSize, 0);
    for (auto value : board.nADChannelValue)
        EXPECT_EQ(value, 0);
    for (const auto& correction : board.fADCorrectionValue)
        for (auto byte : correction)
            EXPECT_EQ(byte, 0);
}

TEST(Board, EverySlotIsZeroAtLoad) {
    // Slots the other tests never touch still hold what the library was loaded with.
    for (int b = 1; b < kBoardSlots; ++b)
        ExpectZero(Boards[static_cast<std::size_t>(b)]);
    ExpectZero(TBoard{});
}

TEST(Board, OwnedReferencesFreeTheirObjects) {
    TBoard board;
    board.cDigitalIOHandler = MakeOwnedRef<TDigitalIOHandler>(); // serves no board
    ASSERT_TRUE(board.cDigitalIOHandler);
    EXPECT_EQ(board.cDigitalIOHandler->CardID(), -1);
    TBoard moved = std::move(board);
    EXPECT_FALSE(board.cDigitalIOHandler);
    EXPECT_TRUE(moved.cDigitalIOHandler);
    moved = TBoard{}; // frees the handler and its 48 queues
    EXPECT_FALSE(moved.cDigitalIOHandler);
}

} // namespace

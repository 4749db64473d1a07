// The board record as made and as cleared, and the owned references of a board record.
#include "hardware/Board.h"

#include "HardwareFixture.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"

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

// The table is made of these records at load.
TEST(Board, ANewRecordIsZero) {
    ExpectZero(TBoard{});
}

// A slot that held a board, identified, measured and with its threads, and whose box has gone.
class BoardSlots : public HardwareTest {
protected:
    static void Fill(std::int32_t slot) {
        TBoard& board = Boards[static_cast<std::size_t>(slot)];
        board.ID = slot + 1;
        board.dwAlteraRevision = 0x140201;
        board.bIsConnected = true;
        board.AliasName = u"Box";
        board.Serial = u"SN-1";
        board.Flashdaten.Karte.Name.Assign("Card");
        board.Flashdaten.ADC.Ident = ADC_AD7656;
        board.Flashdaten.AD.Anzahl = 12;
        board.dwModulIdent = 6;
        board.bIsSimultanModul = true;
        board.cMeasProcessor = CreateMeasurementProcessor(slot);
        board.cDigitalIOHandler = MakeOwnedRef<TDigitalIOHandler>(slot);
        board.nADChannelListSize = 3;
        board.nADSampleRate = 1000;
        board.nCTChannelListSize = 2;
        board.nADChannelValue.fill(0x1234);
        for (auto& correction : board.fADCorrectionValue)
            correction = {1, 2, 3, 4};
    }
};

// The set-up of a slot without an open board clears its record to the zero record, in every slot:
// nothing of the board that was there is left, its threads included.
TEST_F(BoardSlots, TheSetUpOfASlotWithoutAnOpenBoardClearsItsRecordToZero) {
    for (std::int32_t slot = 0; slot < kBoardSlots; ++slot) {
        SCOPED_TRACE(slot);
        Fill(slot);
        ASSERT_TRUE(Boards[static_cast<std::size_t>(slot)].cMeasProcessor);
        EXPECT_EQ(SetupBoardProperties(slot), ERR_NOT_OPEN);
        ExpectZero(Boards[static_cast<std::size_t>(slot)]);
    }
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

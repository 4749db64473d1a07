// GetBufferState: fill and free levels of a board's rings and digital queues by selector.
#include "hardware/BoardFifos.h"

#include "HardwareFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class BufferState : public HardwareTest {
protected:
    void TearDown() override {
        // The stand-in below is no real object: the reference is dropped without freeing it.
        (void)Boards[0].cMeasProcessor.release();
        HardwareTest::TearDown();
    }

    // The state only needs the board to have an acquisition thread; the thread itself is not used.
    static void GiveAcquisitionThread() {
        alignas(std::max_align_t) static unsigned char standIn[64];
        Boards[0].cMeasProcessor =
            TOwnedRef<TMeasurementProcessor>(reinterpret_cast<TMeasurementProcessor*>(standIn));
    }

    static void Fill(TFifo& ring, std::int32_t words) {
        const std::vector<std::uint16_t> data(static_cast<std::size_t>(words), 0x1234);
        ASSERT_EQ(FifoWrite(&ring, data.data(), words), words);
    }
};

TEST_F(BufferState, NotOpenOrWithoutAcquisitionThread) {
    EXPECT_EQ(GetBufferState(0, 0), ERR_NOT_OPEN);
    EXPECT_EQ(GetBufferState(16, 0), ERR_NOT_OPEN);
    EXPECT_EQ(GetBufferState(-1, 0), ERR_NOT_OPEN);
    OpenModule(10);
    for (std::int32_t selector : {0, 1, 20, 100, 116, 0x100000, 12345})
        EXPECT_EQ(GetBufferState(0, selector), ERR_NOT_OPEN) << selector;
}

TEST_F(BufferState, Selectors) {
    OpenModule(10);
    GiveAcquisitionThread();
    TBoardFifos& fifos = BoardFifos[0];

    // No rings yet, empty lists: every level is 0.
    EXPECT_EQ(GetBufferState(0, kBufferADLevel), 0);
    EXPECT_EQ(GetBufferState(0, kBufferCTLevel), 0);
    EXPECT_EQ(GetBufferState(0, kBufferDASpace), 0);

    Boards[0].nADChannelListSize = 3;
    ASSERT_TRUE(FifoCreate(&fifos.ADFifo, 32));
    Fill(fifos.ADFifo, 10);
    EXPECT_EQ(GetBufferState(0, kBufferADLevel), 3); // whole frames held
    EXPECT_EQ(GetBufferState(0, kBufferADSpace), 7); // 22 words free
    EXPECT_EQ(GetBufferState(0, static_cast<std::int32_t>(0xF0000000u)), 7);

    Boards[0].nCTChannelListSize = 2;
    ASSERT_TRUE(FifoCreate(&fifos.CTFifo, 64));
    Fill(fifos.CTFifo, 9);
    EXPECT_EQ(GetBufferState(0, kBufferCTLevel), 2); // two words per counter and frame

    EXPECT_EQ(GetBufferState(0, kBufferDASpace), 0); // the DA list stays empty
    Boards[0].nDAChannelListSize = 2;
    ASSERT_TRUE(FifoCreate(&fifos.DAFifo, 100));
    EXPECT_EQ(GetBufferState(0, kBufferDASpace), 50);
    Boards[0].bIsAudioModul = true;
    EXPECT_EQ(GetBufferState(0, kBufferDASpace), 25);

    EXPECT_EQ(GetBufferState(0, 100), 0); // the channel rings hold no buffer
    EXPECT_EQ(GetBufferState(0, 115), 0);
    ASSERT_TRUE(FifoCreate(&fifos.ChannelFifo[15], 8));
    Fill(fifos.ChannelFifo[15], 5);
    EXPECT_EQ(GetBufferState(0, 115), 5);
    EXPECT_EQ(GetBufferState(0, 116), ERR_ARGUMENT);
    EXPECT_EQ(GetBufferState(0, 99), ERR_ARGUMENT);

    // Digital queues.
    ASSERT_EQ(Handler().AddTTLChannelToScanList(5), 0);
    Boards[0].nADSampleRate = 100;
    ASSERT_EQ(Handler().FinalInit(), 0);
    const std::uint16_t part = 0x0020;
    Handler().WriteDataToFifo(&part, 1);
    Handler().WriteDataToFifo(&part, 1);
    EXPECT_EQ(GetBufferState(0, kBufferDigitalQueue + 5), 2);
    EXPECT_EQ(GetBufferState(0, kBufferDigitalQueue + 6), 0);
    EXPECT_EQ(GetBufferState(0, kBufferDigitalQueue + 48), ERR_ARGUMENT);
    EXPECT_EQ(GetBufferState(0, kBufferDigitalQueue + 0xFF), ERR_ARGUMENT);
    EXPECT_EQ(GetBufferState(0, kBufferDigitalQueue + 0x100), ERR_ARGUMENT);
    Boards[0].cDigitalIOHandler.reset();
    EXPECT_EQ(GetBufferState(0, kBufferDigitalQueue + 5), ERR_ARGUMENT);

    // An empty AD list gives 0 even when the ring holds words.
    Boards[0].nADChannelListSize = 0;
    EXPECT_EQ(GetBufferState(0, kBufferADLevel), 0);
    EXPECT_EQ(GetBufferState(0, 115), 0);
    for (std::int32_t selector : {2, 19, 21, -1, 0x0FFFFF, 0x7FFFFFFF})
        EXPECT_EQ(GetBufferState(0, selector), ERR_ARGUMENT) << selector;
}

// The levels of what was acquired outlive the adapter: after its close only GetBufferState
// refuses them.
TEST_F(BufferState, AcquiredLevelsWithoutTheAdapter) {
    OpenModule(10);
    EXPECT_EQ(GetAcquiredBufferState(0, kBufferADLevel), ERR_NOT_OPEN); // no acquisition thread
    GiveAcquisitionThread();
    Boards[0].nADChannelListSize = 3;
    Boards[0].nCTChannelListSize = 1;
    ASSERT_TRUE(FifoCreate(&BoardFifos[0].ADFifo, 32));
    ASSERT_TRUE(FifoCreate(&BoardFifos[0].CTFifo, 32));
    Fill(BoardFifos[0].ADFifo, 7);
    Fill(BoardFifos[0].CTFifo, 4);
    Adapters[0]->CloseHard();
    EXPECT_EQ(GetBufferState(0, kBufferADLevel), ERR_NOT_OPEN);
    EXPECT_EQ(GetAcquiredBufferState(0, kBufferADLevel), 2);
    EXPECT_EQ(GetAcquiredBufferState(0, kBufferCTLevel), 2);
    EXPECT_EQ(GetAcquiredBufferState(0, 116), ERR_ARGUMENT);
    for (std::int32_t b : {-1, 16})
        EXPECT_EQ(GetAcquiredBufferState(b, kBufferADLevel), ERR_NOT_OPEN) << b;
}

} // namespace

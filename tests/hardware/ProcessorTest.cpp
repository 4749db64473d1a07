// The acquisition thread: its state machine and control operations, and the reading of the data
// stream, on a board set up by hand on a simulated box.
#include "HardwareFixture.h"

#include "hardware/MODULE_MeasurementProcessor.h"
#include "platform/Types.h"
#include "platform/sim/SimModule.h"
#include "platform/sim/SimStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Frames of n words: word w of frame f is f * 16 + w (low 16 bits).
std::vector<std::uint8_t> Frames(std::uint32_t first, std::uint32_t count, std::uint32_t n) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2ull * count * n);
    for (std::uint32_t f = first; f < first + count; ++f)
        for (std::uint32_t w = 0; w < n; ++w) {
            const auto word = static_cast<std::uint16_t>(f * 16 + w);
            bytes.push_back(static_cast<std::uint8_t>(word));
            bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        }
    return bytes;
}

std::vector<std::uint16_t> Words(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint16_t> words(bytes.size() / 2);
    std::memcpy(words.data(), bytes.data(), words.size() * 2);
    return words;
}

// Holds every read of the box's device file inside the driver until released: a pass that does
// not end while a test acts.
class HeldReads {
public:
    explicit HeldReads(sim::SimBox& box) : m_box(box) {
        box.SetRequestHook([this](std::uint32_t code) {
            if (code != 0) return;
            ++m_reads;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_released.wait(lock, [this] { return m_release; });
        });
    }
    ~HeldReads() {
        Release();
        m_box.SetRequestHook({});
    }
    HeldReads(const HeldReads&) = delete;
    HeldReads& operator=(const HeldReads&) = delete;
    int Reads() const { return m_reads.load(); }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_released.notify_all();
    }

private:
    sim::SimBox& m_box;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    std::atomic<int> m_reads{0};
};

class ProcessorTest : public HardwareTest {
protected:
    void SetUp() override {
        HardwareTest::SetUp();
        box = OpenBox(sim::PresetBox(1, 2));
        sim::ClearTrace();
    }
    void TearDown() override {
        Boards[0].cMeasProcessor.reset();
        HardwareTest::TearDown();
    }

    // An AD-only board of n listed channels with an AD ring of `ring` words, and its processor
    // prepared (queue built, input disabled).
    TMeasurementProcessor& PrepareAD(std::uint32_t n, std::int32_t ring = 1 << 20) {
        TBoard& board = Boards[0];
        board.nADChannelListSize = static_cast<std::int32_t>(n);
        board.nBurstLen = 2 * n;
        board.wBurstLen = n;
        board.nADSampleRate = 1000;
        EXPECT_TRUE(FifoCreate(&BoardFifos[0].ADFifo, ring));
        return Prepare();
    }
    TMeasurementProcessor& Prepare() {
        if (!Boards[0].cMeasProcessor) Boards[0].cMeasProcessor = CreateMeasurementProcessor(0);
        TMeasurementProcessor& p = *Boards[0].cMeasProcessor;
        EXPECT_EQ(p.Reset(), 0);
        EXPECT_EQ(p.FinalInit(), 0);
        return p;
    }
    static std::vector<std::uint16_t> DrainAD() {
        std::vector<std::uint16_t> out(static_cast<std::size_t>(FifoGetLevel(&BoardFifos[0].ADFifo)));
        if (!out.empty()) FifoRead(&BoardFifos[0].ADFifo, static_cast<std::int32_t>(out.size()), out.data());
        return out;
    }
    // Sizes of the reads of the device file, in order.
    std::vector<std::uint32_t> ReadSizes() const {
        std::vector<std::uint32_t> sizes;
        for (const auto& t : box->TrafficLog())
            if (t.code == 0) sizes.push_back(t.outSize);
        return sizes;
    }
    static bool Traced(const std::string& prefix) {
        for (const auto& line : sim::TraceLines())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::shared_ptr<sim::SimBox> box;
};

// --- reading the stream ---

TEST_F(ProcessorTest, ReadsWholeFramesInChunksOfAtMost32678Bytes) {
    TMeasurementProcessor& p = PrepareAD(4); // 8-byte frames: 4084 frames a chunk
    const auto stream = Frames(0, 10000, 4);
    box->PushData(stream);
    box->ClearTraffic();
    ASSERT_EQ(p.ReadInput(), 0);
    EXPECT_EQ(ReadSizes(), (std::vector<std::uint32_t>{4084 * 8, 4084 * 8, 1832 * 8}));
    EXPECT_EQ(p.TickCount(), 10000);
    EXPECT_TRUE(p.DataAvailable());
    EXPECT_EQ(DrainAD(), Words(stream));
}

TEST_F(ProcessorTest, ALevelBelowOneFrameReadsNothing) {
    TMeasurementProcessor& p = PrepareAD(4);
    box->PushData(std::vector<std::uint8_t>(7, 1));
    box->ClearTraffic();
    EXPECT_EQ(p.ReadInput(), 0);
    EXPECT_TRUE(ReadSizes().empty());
    EXPECT_FALSE(p.DataAvailable());
}

TEST_F(ProcessorTest, TheRingsLimitTheFramesReadAndTheRestWaits) {
    TMeasurementProcessor& p = PrepareAD(4, 400); // room for 100 scans
    box->PushData(Frames(0, 500, 4));
    ASSERT_EQ(p.ReadInput(), 0);
    EXPECT_EQ(p.TickCount(), 100);
    EXPECT_TRUE(Traced("level=500"));
    EXPECT_EQ(box->DataWaiting(), 400u * 8);
    // Once the host has emptied the ring the next frames follow, in order.
    auto words = DrainAD();
    ASSERT_EQ(p.ReadInput(), 0);
    EXPECT_EQ(p.TickCount(), 200);
    const auto more = DrainAD();
    words.insert(words.end(), more.begin(), more.end());
    EXPECT_EQ(words, Words(Frames(0, 200, 4)));
}

TEST_F(ProcessorTest, FiveFailedLevelQueriesAreForgivenTheSixthFailsThePass) {
    TMeasurementProcessor& p = PrepareAD(2);
    box->FailControlCode(0x2220E8, plat::kErrInvalidParameter, 5);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(p.ReadInput(), 0);
        EXPECT_TRUE(Traced("[USBPLANO] i/o control failed (" + std::to_string(i) + "/5)"));
    }
    // A success starts the count again.
    EXPECT_EQ(p.ReadInput(), 0);
    box->FailControlCode(0x2220E8, plat::kErrInvalidParameter, 6);
    sim::ClearTrace();
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(p.ReadInput(), 0);
    EXPECT_TRUE(Traced("[USBPLANO] i/o control failed (1/5)"));
    sim::ClearTrace();
    EXPECT_EQ(p.ReadInput(), ERR_STREAM);
    EXPECT_TRUE(sim::TraceLines().empty());
}

TEST_F(ProcessorTest, AFailedReadIsMappedByItsError) {
    struct Case {
        std::uint32_t error;
        std::int32_t result;
    };
    for (const Case c :
         {Case{1, ERR_NOT_OPEN}, Case{2, ERR_NOT_OPEN}, Case{6, ERR_NOT_OPEN}, Case{20, ERR_NOT_OPEN},
          Case{21, ERR_NOT_OPEN}, Case{22, ERR_NOT_OPEN}, Case{0xC0000001u, ERR_NOT_OPEN},
          Case{31, ERR_USB_FAILED}, Case{87, ERR_USB_FAILED}}) {
        SCOPED_TRACE(c.error);
        TMeasurementProcessor& p = PrepareAD(2);
        box->PushData(Frames(0, 4, 2));
        box->FailControlCode(0, c.error, 1);
        EXPECT_EQ(p.ReadInput(), c.result);
        EXPECT_EQ(p.ReadInput(), 0); // the frames are still there and now read
        EXPECT_EQ(p.TickCount(), 4);
        FifoDestroy(&BoardFifos[0].ADFifo);
        Boards[0].cMeasProcessor.reset();
    }
}

TEST_F(ProcessorTest, NoFrameLengthOrNoQueueFailsAtOnce) {
    TMeasurementProcessor& p = PrepareAD(2);
    Boards[0].nBurstLen = 0;
    EXPECT_EQ(p.ReadInput(), ERR_STREAM);
    Boards[0].nBurstLen = 6; // not the frame the queue describes
    EXPECT_EQ(p.ReadInput(), ERR_STREAM);
    Boards[0].nBurstLen = 4;
    Boards[0].nADChannelListSize = 0;
    ASSERT_EQ(p.FinalInit(), 0);
    EXPECT_EQ(p.ReadInput(), ERR_STREAM);
}

TEST_F(ProcessorTest, TheStartUpBytesOfATwoConverterBoardAreSkippedAndTraced) {
    // A = 3, B = 2 with one counter: 16 start-up bytes, frames of 7 words, AD part rotated by a word.
    TBoard& board = Boards[0];
    board.bADPostDataDemuxing = true;
    board.nADChannelListASize = 3;
    board.nADChannelListBSize = 2;
    board.nCTChannelListSize = 1;
    TMeasurementProcessor& p = PrepareAD(5);
    board.nBurstLen = 14;
    board.wBurstLen = 7;
    ASSERT_TRUE(FifoCreate(&BoardFifos[0].CTFifo, 1 << 12));
    ASSERT_EQ(p.FinalInit(), 0);
    ASSERT_EQ(p.SkipData(), 16);
    std::vector<std::uint8_t> stream;
    for (std::uint8_t i = 0; i < 16; ++i)
        stream.push_back(i);
    const auto frames = Frames(0, 3, 7);
    stream.insert(stream.end(), frames.begin(), frames.end());
    box->PushData(stream);
    box->ClearTraffic();
    ASSERT_EQ(p.ReadInput(), 0);
    EXPECT_EQ(p.SkipData(), 0);
    EXPECT_TRUE(Traced("[S]: 0100 0302 0504 0706 0908 0B0A 0D0C 0F0E "));
    EXPECT_EQ(ReadSizes(), (std::vector<std::uint32_t>{16, 3 * 14}));
    EXPECT_EQ(p.TickCount(), 3);
    // Words 2..6 of each frame, in the order 1 3 0 2 4 of the part as it arrived.
    std::vector<std::uint16_t> expected;
    for (int f = 0; f < 3; ++f)
        for (int w : {1, 3, 0, 2, 4})
            expected.push_back(static_cast<std::uint16_t>(f * 16 + 2 + w));
    EXPECT_EQ(DrainAD(), expected);
}

TEST_F(ProcessorTest, AShortSkipReadLeavesTheRestOfTheStartUpBytesForTheNextPass) {
    // A read of 3 leaves one start-up byte: the next pass asks for it alone, and gets it.
    for (const std::uint32_t shortRead : {2u, 3u}) {
        SCOPED_TRACE(shortRead);
        sim::ClearTrace();
        TBoard& board = Boards[0];
        board.bADPostDataDemuxing = true;
        board.nADChannelListASize = 3;
        board.nADChannelListBSize = 0;
        TMeasurementProcessor& p = PrepareAD(3); // M = 3: 4 mod 3 = 1 gives 2 x (3 - 1) = 4 start-up bytes
        ASSERT_EQ(p.SkipData(), 4);
        std::vector<std::uint8_t> stream = {0xA5, 0xA5, 0xA5, 0xA5};
        const auto frames = Frames(0, 2, 3);
        stream.insert(stream.end(), frames.begin(), frames.end());
        box->PushData(stream);
        box->Stream().ShortReads(1, shortRead);
        ASSERT_EQ(p.ReadInput(), 0);
        EXPECT_EQ(p.SkipData(), static_cast<std::int32_t>(4 - shortRead));
        EXPECT_EQ(p.TickCount(), 0); // no frame read behind an unfinished skip
        EXPECT_TRUE(Traced("[S]: A5A5 "));
        box->ClearTraffic();
        ASSERT_EQ(p.ReadInput(), 0);
        EXPECT_EQ(ReadSizes(), (std::vector<std::uint32_t>{4 - shortRead, 2 * 6}));
        EXPECT_EQ(p.SkipData(), 0);
        EXPECT_EQ(p.TickCount(), 2);
        // Rotated left by a word: 1 2 0.
        std::vector<std::uint16_t> expected;
        for (int f = 0; f < 2; ++f)
            for (int w : {1, 2, 0})
                expected.push_back(static_cast<std::uint16_t>(f * 16 + w));
        EXPECT_EQ(DrainAD(), expected);
        FifoDestroy(&BoardFifos[0].ADFifo);
        Boards[0].cMeasProcessor.reset();
    }
}

TEST_F(ProcessorTest, AReadEndingInsideAFrameCarriesThePartToTheNextRead) {
    TMeasurementProcessor& p = PrepareAD(3);
    const auto stream = Frames(0, 40, 3);
    box->PushData(stream);
    box->Stream().ShortReads(30, 7); // 7 bytes a read: a frame and one byte, then 5 and 2, ...
    for (int i = 0; i < 40 && p.TickCount() < 40; ++i)
        ASSERT_EQ(p.ReadInput(), 0);
    EXPECT_EQ(p.TickCount(), 40);
    EXPECT_EQ(p.CarriedBytes(), 0u);
    EXPECT_EQ(DrainAD(), Words(stream));
}

// A read that stopped one byte short of a frame: the next read asks for that byte alone, and the
// one byte it gives completes the frame. One byte where more was asked is still the box's fault.
TEST_F(ProcessorTest, AOneByteReadCompletesTheFrameItWasAskedFor) {
    TMeasurementProcessor& p = PrepareAD(3);
    const auto stream = Frames(0, 2, 3);
    box->PushData(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 6));
    box->Stream().ShortReads(1, 5);
    ASSERT_EQ(p.ReadInput(), 0);
    ASSERT_EQ(p.CarriedBytes(), 5u);
    EXPECT_EQ(p.TickCount(), 0);
    box->ClearTraffic();
    ASSERT_EQ(p.ReadInput(), 0);
    EXPECT_EQ(ReadSizes(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(p.TickCount(), 1);
    EXPECT_EQ(p.CarriedBytes(), 0u);
    EXPECT_TRUE(p.DataAvailable());
    EXPECT_EQ(DrainAD(), Words(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 6)));

    box->PushData(std::vector<std::uint8_t>(stream.begin() + 6, stream.end()));
    box->Stream().ShortReads(1, 1);
    EXPECT_EQ(p.ReadInput(), 1);
    EXPECT_EQ(p.TickCount(), 1);
}

// --- the state machine ---

TEST_F(ProcessorTest, AProcessorForABoardThatIsNotOpenIsBoundToNone) {
    auto p = CreateMeasurementProcessor(5);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->CardID(), -1);
    EXPECT_EQ(p->FinalInit(), ERR_NOT_OPEN);
    EXPECT_EQ(p->Lock(), ERR_NOT_OPEN);
    EXPECT_EQ(p->EnableInput(), ERR_NOT_OPEN);
}

TEST_F(ProcessorTest, StartWritesRegister16OnceAndTheThreadStreamsIntoTheRing) {
    TMeasurementProcessor& p = PrepareAD(3);
    EXPECT_EQ(p.State(), PS_INITIALIZED);
    box->ClearTraffic();
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    ASSERT_TRUE(Eventually([&] { return p.State() == PS_RUNNING; }));
    EXPECT_EQ(p.Start(), 0); // already running: nothing written
    EXPECT_EQ(WritesOf(*box, 16), (std::vector<std::uint32_t>{2}));

    const auto stream = Frames(0, 3000, 3);
    box->PushData(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 3000));
    box->PushData(std::vector<std::uint8_t>(stream.begin() + 3000, stream.end()));
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 3000; }));
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_EQ(p.State(), PS_STOPPED);
    EXPECT_EQ(p.LastError(), 0);
    EXPECT_EQ(DrainAD(), Words(stream));
}

TEST_F(ProcessorTest, AStartWhoseRegisterWriteFailsLeavesTheThreadAsItWas) {
    TMeasurementProcessor& p = PrepareAD(2);
    box->FailVendorCommands(100);
    EXPECT_EQ(p.Start(), ERR_DEVICE);
    EXPECT_EQ(p.State(), PS_INITIALIZED);
    box->FailVendorCommands(0);
    EXPECT_EQ(p.Stop(), 0); // not running: input disabled, nothing more
    EXPECT_FALSE(p.InputEnabled());
}

TEST_F(ProcessorTest, AFailedPassStopsTheLoopWithErrorAndANewStartClearsIt) {
    TMeasurementProcessor& p = PrepareAD(2);
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    box->PushData(Frames(0, 4, 2));
    box->FailControlCode(0, 31, 1);
    ASSERT_TRUE(Eventually([&] { return p.State() == PS_STOPPED; }));
    EXPECT_EQ(p.LastError(), ERR_STREAM);
    EXPECT_FALSE(p.DataAvailable());
    EXPECT_EQ(p.Stop(), 0); // stopped already: returns at once

    ASSERT_EQ(p.Reset(), 0);
    ASSERT_EQ(p.FinalInit(), 0);
    ASSERT_EQ(p.Start(), 0);
    // At once, before the thread takes the start up: the new run is not a failed one.
    EXPECT_EQ(p.LastError(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    ASSERT_TRUE(Eventually([&] { return p.State() == PS_RUNNING && p.TickCount() == 4; }));
    EXPECT_EQ(p.LastError(), 0);
}

TEST_F(ProcessorTest, WhileTheBusyFlagIsHeldElsewhereTheLoopMakesNoPass) {
    TMeasurementProcessor& p = PrepareAD(2);
    ASSERT_EQ(p.Lock(), 0);
    EXPECT_EQ(p.Lock(), ERR_DEVICE);
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    box->PushData(Frames(0, 4, 2));
    ASSERT_TRUE(Eventually([&] { return p.State() == PS_RUNNING; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(p.TickCount(), 0);
    EXPECT_EQ(box->DataWaiting(), 16u);
    ASSERT_EQ(p.UnLock(), 0);
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 4; }));
}

TEST_F(ProcessorTest, ABoardThatGoesAwayFailsTheLoopAndUnLockStillClearsTheFlag) {
    TMeasurementProcessor& p = PrepareAD(2);
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    ASSERT_TRUE(Eventually([&] { return p.State() == PS_RUNNING; }));
    Adapters[0]->CloseHard();
    ASSERT_TRUE(Eventually([&] { return p.State() == PS_STOPPED; }));
    EXPECT_EQ(p.LastError(), ERR_STREAM);
    EXPECT_FALSE(p.Busy());
}

// A pass that does not end (a read held up in the driver) keeps the loop from reaching
// PS_STOPPED: the stop gives up after its waits and the thread parks at the gate when the pass
// is over, without making another.
TEST_F(ProcessorTest, AStopThatNeverSeesTheLoopStopLeavesItSuspended) {
    TMeasurementProcessor& p = PrepareAD(2);
    HeldReads held(*box);
    box->PushData(Frames(0, 4, 2));
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    ASSERT_TRUE(Eventually([&] { return held.Reads() == 1; }));
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_EQ(p.State(), PS_PREPARESTOP);
    held.Release();
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 4; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(p.State(), PS_PREPARESTOP);
    EXPECT_EQ(held.Reads(), 1);
    Boards[0].cMeasProcessor.reset(); // ends the parked thread
}

// A reset (as a new preparation makes it) waits for a pass under way, so the queue and the stream
// position are never rebuilt under the thread.
TEST_F(ProcessorTest, AResetWaitsForThePassUnderWay) {
    TMeasurementProcessor& p = PrepareAD(2);
    HeldReads held(*box);
    box->PushData(Frames(0, 4, 2));
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    ASSERT_TRUE(Eventually([&] { return held.Reads() == 1; }));
    std::atomic<bool> resetDone{false};
    std::thread preparation([&] {
        EXPECT_EQ(p.Reset(), 0);
        EXPECT_EQ(p.FinalInit(), 0);
        resetDone = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(resetDone.load());
    held.Release();
    preparation.join();
    EXPECT_EQ(p.State(), PS_INITIALIZED);
    EXPECT_EQ(p.TickCount(), 4); // the pass under way finished its frames
}

// A partial frame carried when a run failed does not reach the next run.
TEST_F(ProcessorTest, ARestartDropsThePartialFrameOfTheRunBefore) {
    TMeasurementProcessor& p = PrepareAD(3);
    box->PushData(Frames(100, 1, 3));
    box->Stream().ShortReads(1, 4);
    ASSERT_EQ(p.ReadInput(), 0);
    ASSERT_EQ(p.CarriedBytes(), 4u);
    box->FailControlCode(0, 31, 1);
    ASSERT_EQ(p.ReadInput(), ERR_USB_FAILED);
    // The kernel buffer is emptied for the new run (the start resets it).
    std::array<std::uint8_t, 2> rest{};
    std::uint32_t got = 0;
    ASSERT_TRUE(Adapters[0]->LeaseHandle().ReadFile(rest.data(), 2, &got));
    const auto stream = Frames(0, 10, 3);
    box->PushData(stream);
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 10; }));
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_EQ(DrainAD(), Words(stream));
}

TEST_F(ProcessorTest, EnableInputNeedsAFrameAndARateAndResetsTheTickCount) {
    TMeasurementProcessor& p = PrepareAD(2);
    box->PushData(Frames(0, 4, 2));
    ASSERT_EQ(p.ReadInput(), 0);
    ASSERT_EQ(p.TickCount(), 4);
    ASSERT_EQ(p.FinalInit(), 0);
    ASSERT_EQ(p.Reset(), 0);
    EXPECT_EQ(p.TickCount(), 4); // neither FinalInit nor Reset clears it
    Boards[0].nADSampleRate = 0;
    EXPECT_EQ(p.EnableInput(), ERR_DEVICE);
    EXPECT_FALSE(p.InputEnabled());
    Boards[0].nADSampleRate = 1;
    EXPECT_EQ(p.EnableInput(), 0);
    EXPECT_EQ(p.TickCount(), 0);
}

TEST_F(ProcessorTest, FreeingARunningProcessorEndsItsThread) {
    TMeasurementProcessor& p = PrepareAD(2);
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    box->PushData(Frames(0, 100, 2));
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 100; }));
    Boards[0].cMeasProcessor.reset();
    // The rings can go now: nobody writes them.
    EXPECT_TRUE(FifoDestroy(&BoardFifos[0].ADFifo));
}

// The thread keeps the library's module loaded from its creation (before it first runs) through
// a running measurement, a pass held inside the driver included, until it has ended.
TEST_F(ProcessorTest, TheThreadHoldsAReferenceToTheModuleUntilItHasEnded) {
    const int before = sim::ModuleThreadReferences();
    TMeasurementProcessor& p = PrepareAD(2);
    EXPECT_EQ(sim::ModuleThreadReferences(), before + 1);
    ASSERT_EQ(p.Start(), 0);
    ASSERT_EQ(p.EnableInput(), 0);
    {
        HeldReads held(*box);
        box->PushData(Frames(0, 10, 2));
        ASSERT_TRUE(Eventually([&] { return held.Reads() > 0; }));
        EXPECT_EQ(sim::ModuleThreadReferences(), before + 1);
    }
    ASSERT_TRUE(Eventually([&] { return p.TickCount() == 10; }));
    auto second = CreateMeasurementProcessor(0);
    ASSERT_TRUE(second);
    EXPECT_EQ(sim::ModuleThreadReferences(), before + 2);
    second.reset();
    EXPECT_EQ(sim::ModuleThreadReferences(), before + 1);
    Boards[0].cMeasProcessor.reset();
    EXPECT_EQ(sim::ModuleThreadReferences(), before);
}

} // namespace

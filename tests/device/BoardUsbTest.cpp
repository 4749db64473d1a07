// The board-indexed USB procedures: lock, bulk transfers with the removal check, pipes, EEPROM,
// speed probe and its cache, data-endpoint control, command delay, kernel-extension probe.
#include "DeviceFixture.h"

#include <regex>

namespace {

using BoardUsbTest = DeviceTest;

bool HasLine(const std::string& line) {
    const auto lines = sim::TraceLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(BoardUsbTest, LockBoardGivesTheReplyDword) {
    auto box = sim::AddBox(Box());
    EXPECT_EQ(LockBoard(0), ERR_NOT_OPEN);
    EXPECT_EQ(UnLockBoard(0), ERR_NOT_OPEN);
    OpenSlot(0, box);
    EXPECT_EQ(LockBoard(0), 0);
    EXPECT_TRUE(box->DeviceLocked());
    EXPECT_EQ(UnLockBoard(0), 0);
    EXPECT_FALSE(box->DeviceLocked());
    box->SetLockGranted(false);
    EXPECT_EQ(LockBoard(0), 1); // not granted
    box->FailControlCode(kdrv::kIoDeviceLock, plat::kErrInvalidParameter, 1);
    EXPECT_EQ(static_cast<std::uint32_t>(LockBoard(0)), 0xAA55AA55u); // the preset reply
}

TEST_F(BoardUsbTest, TheDeviceLockBelongsToTheHandleThatTookIt) {
    auto box = sim::AddBox(Box());
    box->SetSoftwareRegister(5, 0x1234);
    OpenSlot(0, box);
    Adapters[1] = std::make_unique<TUSBAdapter>();
    ASSERT_EQ(Adapters[1]->Open(0, kAdapterKindUsb2), 0); // a second open of the same box
    EXPECT_EQ(LockBoard(0), 0);
    EXPECT_EQ(LockBoard(0), 0); // the holder again
    EXPECT_EQ(LockBoard(1), 1); // not granted while the other open holds it
    EXPECT_EQ(UnLockBoard(1), 1);
    EXPECT_TRUE(box->DeviceLocked());

    // The command-vector path of the other open does not run without the lock.
    box->ClearTraffic();
    std::uint32_t value = 7;
    EXPECT_EQ(Adapters[1]->ReadSoftwareRegister(5, value), 6);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(Requests(*box, kdrv::kIoCommandVector).empty());
    EXPECT_TRUE(box->DeviceLocked()); // and it did not unlock the holder's lock

    EXPECT_EQ(UnLockBoard(0), 0);
    EXPECT_EQ(LockBoard(1), 0);
    EXPECT_EQ(UnLockBoard(1), 0);
    EXPECT_EQ(Adapters[1]->ReadSoftwareRegister(5, value), 0);
    EXPECT_EQ(value, 0x1234u);

    // A handle that closes gives its lock up.
    EXPECT_EQ(LockBoard(0), 0);
    Adapters[0]->Close();
    EXPECT_FALSE(box->DeviceLocked());
    EXPECT_EQ(LockBoard(1), 0);
}

struct RemovalCase {
    std::uint32_t error;
    bool staysOpen;
};

class BulkFailureTest : public DeviceTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(BulkFailureTest, AFailedReadZeroesTheBufferAndClosesWhenTheDeviceHasGone) {
    auto box = sim::AddBox(Box());
    OpenSlot(0, box);
    box->FailBulkReads(1, GetParam().error);
    std::array<std::uint8_t, 4> buffer{9, 9, 9, 9};
    EXPECT_EQ(BulkReadBoard(0, 1, buffer.data(), 4), ERR_DEVICE);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(IsBoardOpen(0), GetParam().staysOpen);
    const std::uint8_t command = 0x10;
    EXPECT_EQ(BulkWriteBoard(0, 0, &command, 1), GetParam().staysOpen ? 0 : ERR_NOT_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Errors, BulkFailureTest,
                         ::testing::Values(RemovalCase{87, true}, RemovalCase{31, false},
                                           RemovalCase{1167, false}));

TEST_F(BoardUsbTest, BulkTransfersOnAnOpenBoard) {
    auto box = sim::AddBox(Box());
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(BulkReadBoard(0, 1, buffer.data(), 3), ERR_NOT_OPEN);
    OpenSlot(0, box);
    const std::uint8_t command = 0x10;
    EXPECT_EQ(BulkWriteBoard(0, 0, &command, 1), 0);
    EXPECT_EQ(BulkReadBoard(0, 1, buffer.data(), 8), 3); // the bytes the driver delivered
    EXPECT_EQ(buffer[1], 0x08);
    EXPECT_EQ(BulkReadBoard(0, 1, nullptr, 3), ERR_ARGUMENT);
    EXPECT_EQ(BulkWriteBoard(0, 0, nullptr, 1), ERR_ARGUMENT);

    box->FailControlCode(kdrv::kIoBulkWrite, plat::kErrDeviceNotConnected, 1);
    EXPECT_EQ(BulkWriteBoard(0, 0, &command, 1), ERR_DEVICE);
    EXPECT_FALSE(IsBoardOpen(0));
}

TEST_F(BoardUsbTest, CheckBoardRemovedClosesOnlyForAGoneDevice) {
    auto box = sim::AddBox(Box());
    OpenSlot(0, box);
    plat::SetLastErrorCode(plat::kErrInvalidParameter);
    EXPECT_EQ(CheckBoardRemoved(0), 0);
    EXPECT_TRUE(IsBoardOpen(0));
    plat::SetLastErrorCode(plat::kErrDeviceNotConnected);
    EXPECT_EQ(CheckBoardRemoved(0), 0);
    EXPECT_FALSE(IsBoardOpen(0));
    EXPECT_EQ(CheckBoardRemoved(16), 0);
}

TEST_F(BoardUsbTest, PipeResetAndAbortGiveUsbFailedOnAnyFailure) {
    auto box = sim::AddBox(Box());
    EXPECT_EQ(ResetBoardPipe(0, 3), ERR_USB_FAILED);
    EXPECT_EQ(AbortBoardPipe(0, 3), ERR_USB_FAILED);
    OpenSlot(0, box);
    EXPECT_EQ(ResetBoardPipe(0, 3), 0);
    EXPECT_EQ(AbortBoardPipe(0, 1), 0);
    EXPECT_EQ(Requests(*box, kdrv::kIoResetPipe).at(0).input, Dword(3));
    EXPECT_EQ(Requests(*box, kdrv::kIoAbortPipe).at(0).input, Dword(1));
    box->FailControlCode(kdrv::kIoAbortPipe, plat::kErrInvalidParameter, 1);
    EXPECT_EQ(AbortBoardPipe(0, 1), ERR_USB_FAILED);
    EXPECT_TRUE(IsBoardOpen(0));
}

TEST_F(BoardUsbTest, ReadEepromByteReadsEachByteTwice) {
    auto box = sim::AddBox(Box());
    box->SetEeprom(0x1234, {0xA5});
    EXPECT_EQ(ReadEepromByte(0, 0x1234), 0);
    OpenSlot(0, box);
    EXPECT_EQ(ReadEepromByte(0, 0x1234), 0xA5);
    EXPECT_EQ(box->Commands(),
              (std::vector<std::vector<std::uint8_t>>{{0x56, 0x12, 0x34}, {0x56, 0x12, 0x34}}));

    box->ClearTraffic();
    box->SetEepromDiffer(3); // three pairs disagree, the fourth agrees
    EXPECT_EQ(ReadEepromByte(0, 0x1234), 0xA5);
    EXPECT_EQ(box->Commands().size(), 8u);
    EXPECT_TRUE(sim::TraceLines().empty());
}

TEST_F(BoardUsbTest, ReadEepromByteGivesUpAfter101Attempts) {
    auto box = sim::AddBox(Box());
    box->SetEeprom(0x00AB, {0x5A});
    OpenSlot(0, box);
    box->SetEepromDiffer(-1);
    EXPECT_EQ(ReadEepromByte(0, 0x00AB), 0);
    EXPECT_EQ(box->Commands().size(), 202u);
    EXPECT_EQ(sim::TraceLines(), (std::vector<std::string>{"[ADAPTER0] eep read 00AB failed!"}));
}

TEST_F(BoardUsbTest, TheSpeedProbeRunsOncePerBoardForTheLifeOfTheLibrary) {
    auto fast = sim::AddBox(Box(3, 0));
    OpenSlot(0, fast);
    EXPECT_EQ(IsBoardHighSpeed(0), 1);
    EXPECT_EQ(Requests(*fast, kdrv::kIoBulkWrite).size(), 1u);
    EXPECT_EQ(Requests(*fast, kdrv::kIoBulkWrite).at(0).output, (std::vector<std::uint8_t>{0xFF}));
    EXPECT_EQ(Requests(*fast, kdrv::kIoBulkRead).size(), 1u);
    EXPECT_EQ(IsBoardHighSpeed(0), 1);
    EXPECT_EQ(Requests(*fast, kdrv::kIoBulkWrite).size(), 1u);

    // The box is exchanged for a full-speed one in the same slot: the first answer stays.
    Adapters[0]->Close();
    fast->Remove();
    auto config = Box(3, 1);
    config.highSpeed = false;
    auto slow = sim::AddBox(config);
    OpenSlot(0, slow);
    EXPECT_FALSE(Adapters[0]->HighSpeed());
    EXPECT_EQ(IsBoardHighSpeed(0), 1);
    EXPECT_TRUE(Requests(*slow, kdrv::kIoBulkWrite).empty());

    // Another slot probes its own box.
    OpenSlot(1, sim::AddBox(config));
    EXPECT_EQ(IsBoardHighSpeed(1), 0);
    EXPECT_EQ(HighSpeedCache[1].load(), 0);
    EXPECT_EQ(IsBoardHighSpeed(16), ERR_NOT_OPEN);
}

TEST_F(BoardUsbTest, AFailedSpeedProbeReadMeansFullSpeedAndNoBoardMeansHighSpeed) {
    auto box = sim::AddBox(Box());
    OpenSlot(0, box);
    box->FailBulkReads(1, plat::kErrInvalidParameter);
    EXPECT_EQ(IsBoardHighSpeed(0), 0);
    EXPECT_EQ(IsBoardHighSpeed(2), 1); // no adapter: taken as high speed
}

struct FifoInitCase {
    std::int32_t asked;
    std::uint32_t sent;
};

class Ep6FifoInitTest : public DeviceTest, public ::testing::WithParamInterface<FifoInitCase> {};

TEST_P(Ep6FifoInitTest, TheSizeIsRaisedTo102400) {
    auto box = sim::AddBox(Box());
    OpenSlot(0, box);
    EXPECT_EQ(Ep6FifoInit(0, GetParam().asked), 0);
    EXPECT_EQ(Requests(*box, kdrv::kIoDataFifoInit).at(0).input, Dword(GetParam().sent));
    EXPECT_TRUE(HasLine("[ADAPTER0] ep6 fifo init with " + std::to_string(GetParam().sent)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Ep6FifoInitTest,
                         ::testing::Values(FifoInitCase{50000, 102400}, FifoInitCase{102400, 102400},
                                           FifoInitCase{300000, 300000}, FifoInitCase{-5, 102400}));

struct BlockSizeCase {
    bool highSpeed;
    std::uint32_t asked;
    std::uint32_t sent;
};

class Ep6BlockSizeTest : public DeviceTest, public ::testing::WithParamInterface<BlockSizeCase> {};

TEST_P(Ep6BlockSizeTest, TheBlockSizeIsCappedByTheUsbSpeed) {
    auto config = Box();
    config.highSpeed = GetParam().highSpeed;
    auto box = sim::AddBox(config);
    OpenSlot(0, box);
    EXPECT_EQ(SetEp6BlockSize(0, GetParam().asked), 0);
    EXPECT_EQ(Requests(*box, kdrv::kIoDataBlockSize).at(0).input, Dword(GetParam().sent));
    EXPECT_EQ(box->DataFifo().blockSize, GetParam().sent);
    EXPECT_TRUE(HasLine("[ADAPTER0] ep6 blocksize: " + std::to_string(GetParam().sent)));
}

INSTANTIATE_TEST_SUITE_P(Speeds, Ep6BlockSizeTest,
                         ::testing::Values(BlockSizeCase{true, 8192, 4096}, BlockSizeCase{false, 8192, 64},
                                           BlockSizeCase{true, 32, 32}, BlockSizeCase{false, 32, 32}));

struct EndpointFailureCase {
    std::uint32_t code;
    BoardResult (*call)(std::int32_t);
    const char* failureTrace; // nullptr: the procedure writes none
};

BoardResult InitLarge(std::int32_t board) {
    return Ep6FifoInit(board, 200000);
}
BoardResult BlockSize(std::int32_t board) {
    return SetEp6BlockSize(board, 512);
}
BoardResult Option(std::int32_t board) {
    return SetEp6FifoOption(board, 0);
}
BoardResult Burst(std::int32_t board) {
    return SetEp6BurstLength(board, 16);
}

class Ep6FailureTest : public DeviceTest, public ::testing::WithParamInterface<EndpointFailureCase> {};

TEST_P(Ep6FailureTest, AFailedRequestGivesUsbFailedWithItsTrace) {
    auto box = sim::AddBox(Box());
    EXPECT_EQ(GetParam().call(0), ERR_USB_FAILED); // not open
    EXPECT_TRUE(sim::TraceLines().empty());
    OpenSlot(0, box);
    IsBoardHighSpeed(0); // probe first, so that only the request under test fails
    sim::ClearTrace();
    box->FailControlCode(GetParam().code, plat::kErrInvalidParameter, 1);
    EXPECT_EQ(GetParam().call(0), ERR_USB_FAILED);
    if (GetParam().failureTrace) {
        EXPECT_EQ(sim::TraceLines(), (std::vector<std::string>{GetParam().failureTrace}));
    } else {
        EXPECT_TRUE(sim::TraceLines().empty());
    }
    EXPECT_EQ(GetParam().call(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, Ep6FailureTest,
    ::testing::Values(
        EndpointFailureCase{kdrv::kIoDataFifoInit, InitLarge, "[ADAPTER0] ep6 fifo init failed!!!"},
        EndpointFailureCase{kdrv::kIoDataFifoRelease, Ep6FifoDeinit,
                            "[ADAPTER0] ep6 fifo deinit failed with 87 !!!"},
        EndpointFailureCase{kdrv::kIoDataFifoReset, Ep6FifoReset, "[ADAPTER0] ep6 fifo reset failed!!!"},
        EndpointFailureCase{kdrv::kIoDataBlockSize, BlockSize, "[ADAPTER0] set ep6 blocksize: failed"},
        EndpointFailureCase{kdrv::kIoDataFifoStart, Ep6FifoStart, nullptr},
        EndpointFailureCase{kdrv::kIoDataFifoStop, Ep6FifoStop, nullptr},
        EndpointFailureCase{kdrv::kIoDataFifoOption, Option, nullptr},
        EndpointFailureCase{kdrv::kIoBurstLength, Burst, nullptr}));

TEST_F(BoardUsbTest, DataEndpointProceduresReachTheDriver) {
    auto box = sim::AddBox(Box());
    OpenSlot(0, box);
    EXPECT_EQ(Ep6FifoInit(0, 200000), 0);
    EXPECT_EQ(SetEp6FifoOption(0, 0), 0);
    EXPECT_EQ(SetEp6BurstLength(0, 16), 0);
    EXPECT_EQ(Ep6FifoStart(0), 0);
    EXPECT_TRUE(box->DataFifo().started);
    EXPECT_EQ(box->DataFifo().burstLength, 16u);
    EXPECT_EQ(Ep6FifoStop(0), 0);
    EXPECT_FALSE(box->DataFifo().started);
    EXPECT_EQ(Ep6FifoReset(0), 0);
    EXPECT_EQ(box->DataFifo().resets, 1);
    EXPECT_EQ(Ep6FifoDeinit(0), 0);
    EXPECT_FALSE(box->DataFifo().initialised);
    EXPECT_TRUE(HasLine("[ADAPTER0] ep6 fifo reset"));
    EXPECT_TRUE(HasLine("[ADAPTER0] ep6 fifo deinit: 0"));
}

TEST_F(BoardUsbTest, MeasureCommandDelayTakesTheFirmwareBytesAndTracesTheDelay) {
    auto box = sim::AddBox(Box());
    std::uint8_t b0 = 7, b1 = 7, b2 = 7;
    EXPECT_EQ(MeasureCommandDelay(0, b0, b1, b2), ERR_NOT_OPEN);
    EXPECT_EQ(b0 | b1 | b2, 0);
    OpenSlot(0, box);

    EXPECT_EQ(MeasureCommandDelay(0, b0, b1, b2), 0);
    EXPECT_EQ(b0, 0x03);
    EXPECT_EQ(b1, 0x08);
    EXPECT_EQ(b2, 0x20);
    const auto lines = sim::TraceLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[USBBRV\] Command Delay: [0-9]+\.[0-9]{3} ms)")))
        << lines[0];

    sim::ClearTrace();
    box->FailBulkReads(1, plat::kErrInvalidParameter);
    EXPECT_EQ(MeasureCommandDelay(0, b0, b1, b2), ERR_DEVICE);
    EXPECT_EQ(b0 | b1 | b2, 0);
    EXPECT_EQ(sim::TraceLines().size(), 1u);

    sim::ClearTrace();
    box->FailControlCode(kdrv::kIoBulkWrite, plat::kErrInvalidParameter, 1);
    EXPECT_EQ(MeasureCommandDelay(0, b0, b1, b2), ERR_DEVICE);
    EXPECT_TRUE(sim::TraceLines().empty()); // the command was not sent: no delay to tell
}

TEST_F(BoardUsbTest, ProbeKernelExtensionSetsTheFlag) {
    auto config = Box(3, 1);
    config.kernelExtension = false;
    auto with = sim::AddBox(Box(3, 0));
    auto without = sim::AddBox(config);
    EXPECT_EQ(ProbeKernelExtension(0), ERR_USB_FAILED);
    OpenSlot(0, with);
    OpenSlot(1, without);
    EXPECT_EQ(ProbeKernelExtension(0), 0);
    EXPECT_EQ(KernelExtensionFlags[0].load(), 1);
    EXPECT_EQ(Requests(*with, kdrv::kIoExtensionProbe).at(0).input, Dword(1));
    EXPECT_EQ(ProbeKernelExtension(1), -1);
    EXPECT_EQ(KernelExtensionFlags[1].load(), 0);
}

TEST_F(BoardUsbTest, GetBoardDriverVersion) {
    auto box = sim::AddBox(Box());
    EXPECT_EQ(GetBoardDriverVersion(0), 0u);
    EXPECT_EQ(GetBoardDriverVersion(-1), 0u);
    OpenSlot(0, box);
    EXPECT_EQ(GetBoardDriverVersion(0), 0x060213u);
}

} // namespace

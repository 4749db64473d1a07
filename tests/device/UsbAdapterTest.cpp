// The USB adapter: counted open and close, adapter information, vendor commands, pipes, lock,
// presence check.
#include "DeviceFixture.h"

namespace {

using UsbAdapterTest = DeviceTest;

// The same helper exists in another test source; the unnamed namespace gives each its own copy, so
// the two do not clash at link time.
std::size_t CountLines(const std::string& text) {
    const auto lines = sim::TraceLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

TEST_F(UsbAdapterTest, TheOpenCountDecidesWhichCloseCloses) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    // The second open only raises the count; the adapter goes on using the one driver handle it
    // already has.
    EXPECT_EQ(adapter.OpenHandles(), 2);
    sim::ClearTrace();

    // The first of two closes lowers the count and returns 0 just like the real one, so the result
    // does not tell whether the adapter is now closed. IsOpen does.
    EXPECT_EQ(adapter.Close(), 0);
    EXPECT_TRUE(adapter.IsOpen());
    EXPECT_EQ(adapter.OpenHandles(), 1);
    EXPECT_EQ(CountLines("And close"), 0u);

    EXPECT_EQ(adapter.Close(), 0);
    EXPECT_FALSE(adapter.IsOpen());
    EXPECT_EQ(adapter.Handle(), plat::kNoHandle);
    EXPECT_EQ(adapter.OpenHandles(), 0);
    // The box's own count confirms that the driver handle was given back, not merely forgotten by
    // the adapter.
    EXPECT_EQ(box->OpenHandles(), 0);
    EXPECT_EQ(CountLines("And close"), 1u);

    EXPECT_EQ(adapter.Close(), 0); // closed: nothing
    EXPECT_EQ(CountLines("And close"), 1u);
}

TEST_F(UsbAdapterTest, OpenReadsTheAdapterInformation) {
    // Two boxes, so that opening number 1 shows the index picks the second one and is kept as the
    // identifier.
    sim::AddBox(Box(3, 0));
    sim::AddBox(Box(3, 1));
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(1, kAdapterKindUsb2), 0);
    EXPECT_EQ(adapter.Identifier(), 1);
    // The low byte is the driver build, here 0x13, under the fixed part 0x0602.
    EXPECT_EQ(adapter.DriverVersion(), 0x060213u);
    EXPECT_EQ(adapter.DriverVersionK(), 0x060213u);
    EXPECT_EQ(adapter.DriverInterfaceV(), 0x40004u);
    // The three firmware bytes 03 08 20 packed with the first one highest. The middle byte, 8, is
    // what gives protocol 2 below.
    EXPECT_EQ(adapter.FirmwareVersion(), 0x030820u);
    EXPECT_EQ(adapter.ProtocolVersion(), 2);
    EXPECT_TRUE(adapter.HighSpeed());
    EXPECT_TRUE(adapter.ExtendedKernel());
    EXPECT_EQ(CountLines("[ADAPTER1] protocol: 2"), 1u);

    adapter.Close(); // the members go back to their closed state
    // The closed state is not all zeros: the protocol goes back to 1, the value also used when the
    // firmware version cannot be read.
    EXPECT_EQ(adapter.ProtocolVersion(), 1);
    EXPECT_EQ(adapter.DriverVersion(), 0u);
    EXPECT_FALSE(adapter.HighSpeed());
    EXPECT_EQ(adapter.Identifier(), 0);
}

// The order matters: the driver version has to be known before the first vendor command, since it
// decides whether that command goes out as one request or over the pipes.
TEST_F(UsbAdapterTest, OpenAsksTheDriverAndTheBoxInOrder) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    std::vector<std::uint32_t> codes;
    for (const auto& t : box->TrafficLog())
        codes.push_back(t.code);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{kdrv::kIoDriverVersion, kdrv::kIoInterfaceVersion,
                                                 kdrv::kIoVendorCommand, kdrv::kIoVendorCommand,
                                                 kdrv::kIoExtensionProbe}));
    // 0xFF is the speed probe and 0x10 asks for the firmware version.
    EXPECT_EQ(box->Commands(), (std::vector<std::vector<std::uint8_t>>{{0xFF}, {0x10}}));
    EXPECT_EQ(Requests(*box, kdrv::kIoExtensionProbe).at(0).input, Dword(1));
}

TEST_F(UsbAdapterTest, TheLastCommandAndTheFailureFlagOutliveAClose) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    ASSERT_EQ(adapter.Command(0x42), 0);
    // One refused write is enough to set the failure flag through the FIFO reset, which reports
    // 1460 instead of the driver's own code.
    box->FailControlCode(kdrv::kIoBulkWrite, plat::kErrInvalidParameter, 1);
    ASSERT_EQ(adapter.ResetEndPointFifos(), 1460);
    // The serial number and the flag are set to something other than their closed values, so that
    // their reset by the close can be seen.
    adapter.SetSerialNumber(u"SN-1");
    adapter.SetPrivatDataIsRead(true);
    adapter.Close();
    // A caller can still find out after the close what was sent last and whether it failed,
    // whereas what describes the board is cleared.
    EXPECT_EQ(adapter.LastCommand(), 0x42u);
    EXPECT_TRUE(adapter.Failure());
    EXPECT_EQ(adapter.SerialNumber(), u"");
    EXPECT_FALSE(adapter.PrivatDataIsRead());
    EXPECT_EQ(adapter.AdapterID(), -1);
}

// The middle firmware byte and the protocol it should lead to.
struct ProtocolCase {
    std::uint8_t b1;
    std::int32_t protocol;
};

class ProtocolChoiceTest : public DeviceTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolChoiceTest, FirmwareByteB1ChoosesTheProtocol) {
    auto config = Box();
    config.firmware = {0x02, GetParam().b1, 0x05};
    sim::AddBox(config);
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    EXPECT_EQ(adapter.ProtocolVersion(), GetParam().protocol);
    // The byte is widened before the shift and lands between the two fixed ones: 9 gives 0x020905.
    EXPECT_EQ(adapter.FirmwareVersion(), 0x020005u | std::uint32_t{GetParam().b1} << 8);
    EXPECT_EQ(CountLines("[ADAPTER0] protocol: " + std::to_string(GetParam().protocol)), 1u);
}

// Protocol 2 starts at 8. The values 6 and 9 show a threshold, not a match on single numbers.
INSTANTIATE_TEST_SUITE_P(B1, ProtocolChoiceTest,
                         ::testing::Values(ProtocolCase{7, 1}, ProtocolCase{8, 2}, ProtocolCase{9, 2},
                                           ProtocolCase{6, 1}));

// A driver build, whether the box answers the interface query, and the command path and interface
// version that should follow.
struct DriverCase {
    std::uint16_t build;
    bool interfaceAnswers;
    bool vendorRequest; // vendor commands as one request, else on the pipes
    std::uint32_t interfaceVersion;
};

class DriverVersionTest : public DeviceTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverVersionTest, TheDriverVersionChoosesTheCommandPathAndTheInterfaceVersion) {
    auto config = Box();
    config.driverBuild = GetParam().build;
    // Deliberately not 0x40004, so that the 0x40004 reported with build 0x13 cannot be the box's
    // own answer.
    config.interfaceVersion = 0x40003;
    config.interfaceVersionAnswers = GetParam().interfaceAnswers;
    auto box = sim::AddBox(config);
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    EXPECT_EQ(adapter.DriverVersion(), 0x060200u | GetParam().build);
    EXPECT_EQ(adapter.DriverInterfaceV(), GetParam().interfaceVersion);
    // The two checks together demand that exactly one of the paths was used; the unused one must
    // show no request at all.
    EXPECT_EQ(Requests(*box, kdrv::kIoVendorCommand).empty(), !GetParam().vendorRequest);
    EXPECT_EQ(Requests(*box, kdrv::kIoBulkWrite).empty(), GetParam().vendorRequest);
    // Either path carries the firmware-version command and its reply.
    EXPECT_EQ(adapter.FirmwareVersion(), 0x030820u);
    EXPECT_EQ(adapter.ProtocolVersion(), 2);
}

// Build 0x12 is the first to send vendor commands as one request, and build 0x13 the first to
// report 0x40004. The last case shows that build 0x13 still needs an answer to its query: without
// one the version is 0.
INSTANTIATE_TEST_SUITE_P(Thresholds, DriverVersionTest,
                         ::testing::Values(DriverCase{0x11, true, false, 0x40003},
                                           DriverCase{0x12, true, true, 0x40003},
                                           DriverCase{0x13, true, true, 0x40004},
                                           DriverCase{0x13, false, true, 0}));

TEST_F(UsbAdapterTest, FailedProbesAtOpenLeaveFullSpeedAndProtocol1) {
    auto config = Box();
    config.kernelExtension = false;
    auto box = sim::AddBox(config);
    // Six tries for each of the two commands. With fewer failures the firmware query would get
    // through, and the protocol would be 2.
    box->FailVendorCommands(12, plat::kErrInvalidParameter); // both the speed and the firmware command
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    // The open itself succeeds: only the information is missing, and the defaults stand in for it.
    EXPECT_TRUE(adapter.IsOpen());
    EXPECT_FALSE(adapter.HighSpeed());
    EXPECT_EQ(adapter.ProtocolVersion(), 1);
    EXPECT_EQ(adapter.FirmwareVersion(), 0u);
    EXPECT_FALSE(adapter.ExtendedKernel());
}

// The number of failures armed, the final result and the number of trace lines expected.
struct RetryCase {
    int failures;
    std::int32_t result;
    std::size_t traces;
};

class VendorRetryTest : public DeviceTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(VendorRetryTest, AVendorCommandIsTriedSixTimesWithATraceForEachFailure) {
    auto box = sim::AddBox(Box());
    box->SetEeprom(0x1234, {0xA5});
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    sim::ClearTrace();
    // The open has already sent vendor commands, so trace and traffic start afresh before requests
    // are counted.
    box->ClearTraffic();
    box->FailVendorCommands(GetParam().failures, plat::kErrInvalidParameter);

    std::array<std::uint8_t, 3> buffer{0x56, 0x12, 0x34};
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 3, 1), GetParam().result);
    // 00000057 is error 87 and 561234 the command bytes in hex. The next line checks the total, so
    // no other text was traced.
    EXPECT_EQ(CountLines("[USB] i/o control failed. try again...ERROR00000057 561234"), GetParam().traces);
    EXPECT_EQ(sim::TraceLines().size(), GetParam().traces);
    // Each failure leads to one more try, but never past the sixth: 0 failures make 1 request, 5
    // make 6, and 6 also make 6.
    EXPECT_EQ(Requests(*box, kdrv::kIoVendorCommand).size(), std::min<std::size_t>(6, GetParam().traces + 1));
    // The reply replaces the first command byte; after a failure there is no reply to look at.
    if (GetParam().result == 0) {
        EXPECT_EQ(buffer[0], 0xA5);
    }
    EXPECT_TRUE(adapter.IsOpen()); // error 87 keeps the adapter open
}

INSTANTIATE_TEST_SUITE_P(Failures, VendorRetryTest,
                         ::testing::Values(RetryCase{0, 0, 0}, RetryCase{5, 0, 5}, RetryCase{6, -99, 6}));

TEST_F(UsbAdapterTest, OnThePipesTheCommandBytesAreClearedBeforeTheReply) {
    auto config = Box();
    config.driverBuild = 0x11; // below the vendor-command request
    auto box = sim::AddBox(config);
    box->SetEeprom(0x1234, {0xA5});
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    box->ClearTraffic();

    std::array<std::uint8_t, 3> buffer{0x56, 0x12, 0x34};
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 3, 1), 0);
    // The reply is one byte long, and the two behind it are zero rather than the rest of the
    // command.
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 3>{0xA5, 0x00, 0x00}));
    const auto log = box->TrafficLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].code, kdrv::kIoBulkWrite);
    // The request's input holds the pipe number, 0 for writing and 1 for reading, while the data
    // travels in the output buffer even for a write.
    EXPECT_EQ(log[0].input, Dword(0));
    EXPECT_EQ(log[0].output, (std::vector<std::uint8_t>{0x56, 0x12, 0x34}));
    EXPECT_EQ(log[1].code, kdrv::kIoBulkRead);
    EXPECT_EQ(log[1].input, Dword(1));
    EXPECT_EQ(log[1].outSize, 1u);

    // No reply asked: no read; a failed write gives -99 before anything is cleared.
    box->ClearTraffic();
    std::array<std::uint8_t, 1> reset{0x90};
    EXPECT_EQ(adapter.ExecuteVendorCommand(reset.data(), 1, 0), 0);
    EXPECT_TRUE(Requests(*box, kdrv::kIoBulkRead).empty());
    box->FailControlCode(kdrv::kIoBulkWrite, plat::kErrInvalidParameter, 1);
    // Filled again because the first exchange left the reply and zeros in it; the check below
    // needs the original command to compare with.
    buffer = {0x56, 0x12, 0x34};
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 3, 1), -99);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 3>{0x56, 0x12, 0x34}));
}

// This error closes the adapter at the first try. The remaining five run without a handle, yet
// each is traced with the same error, so one armed failure gives six lines.
TEST_F(UsbAdapterTest, AVendorCommandThatClosesTheAdapterStillTracesEveryTry) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    sim::ClearTrace();
    box->FailVendorCommands(1, plat::kErrGenFailure);
    std::array<std::uint8_t, 1> buffer{0xFF};
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 1, 1), -99);
    EXPECT_FALSE(adapter.IsOpen());
    EXPECT_EQ(CountLines("[USB] i/o control failed. try again...ERROR0000001F FF"), 6u);
    // Closing the handle must not replace the error code, or the caller would lose the reason for
    // the failure.
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrGenFailure); // still the request's error
    // From here on the result is -1, no open adapter, rather than -99, a command that failed.
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 1, 1), -1);
}

TEST_F(UsbAdapterTest, VendorCommandArgumentsAreCheckedFirst) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    std::array<std::uint8_t, 300> buffer{0x10};
    // The arguments are valid here, so the -1 can only come from the missing handle.
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 1, 3), -1);
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    box->ClearTraffic();
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 0, 3), -2);
    EXPECT_EQ(adapter.ExecuteVendorCommand(nullptr, 1, 3), -2);
    // The buffer itself has 300 bytes, so it is the length limit that refuses 258. The call with
    // 257 below is the longest one accepted.
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 258, 0), -2); // longer than a command can be
    EXPECT_TRUE(box->TrafficLog().empty());
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 257, 0), 0);
}

TEST_F(UsbAdapterTest, TheSerialNumberKeepsAtMost20Characters) {
    TUSBAdapter adapter;
    adapter.SetSerialNumber(u"ABCDEFGHIJKLMNOPQRSTUVWXY");
    // 25 letters go in and the first 20, up to T, are kept.
    EXPECT_EQ(adapter.SerialNumber(), u"ABCDEFGHIJKLMNOPQRST");
    adapter.SetSerialNumber(u"12345678");
    // The shorter number replaces the old one completely; no letters of it remain behind the 8
    // digits.
    EXPECT_EQ(adapter.SerialNumber(), u"12345678");
}

TEST_F(UsbAdapterTest, CheckAvailabilityClosesOnlyAnAdapterWhoseBoxHasGone) {
    auto present = sim::AddBox(Box(3, 0));
    auto gone = sim::AddBox(Box(3, 1));
    TUSBAdapter a0;
    TUSBAdapter a1;
    ASSERT_EQ(a0.Open(0, kAdapterKindUsb2), 0);
    ASSERT_EQ(a1.Open(1, kAdapterKindUsb2), 0);
    // Removed while its adapter is open: the handle still exists, and only a new look at the
    // device path reveals that the box has gone.
    gone->Remove();

    EXPECT_TRUE(a0.CheckAvailability());
    EXPECT_TRUE(a0.IsOpen());
    EXPECT_FALSE(a1.CheckAvailability());
    EXPECT_FALSE(a1.IsOpen());
    EXPECT_EQ(present->OpenHandles(), 1); // the probe's own handle was closed again
    EXPECT_FALSE(a1.CheckAvailability()); // no handle: nothing
}

TEST_F(UsbAdapterTest, CheckAvailabilityIgnoresAShortDevicePath) {
    auto config = Box();
    // With the normal path refusing to open, the adapter takes the fallback name and keeps that as
    // its device path.
    config.pathOpens = false;
    config.fallbackName = u"\\\\.\\VANTREL-0"; // shorter than 20 characters
    auto box = sim::AddBox(config);
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    box->Remove();
    // False does not imply closed: with a path this short the check does nothing, so the adapter
    // stays open even though its box has gone.
    EXPECT_FALSE(adapter.CheckAvailability());
    EXPECT_TRUE(adapter.IsOpen());
}

TEST_F(UsbAdapterTest, BulkTransfersAndPipeRequests) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    std::array<std::uint8_t, 3> reply{1, 2, 3};
    // 6 is the system's invalid-handle error, returned by pipe calls on a closed adapter.
    EXPECT_EQ(adapter.BulkWrite(0, reply.data(), 1), 6);
    EXPECT_EQ(adapter.ResetPipe(3), 6);
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    box->ClearTraffic();

    const std::uint8_t command = 0x10;
    // The firmware query done by hand: the command goes out on pipe 0 and the three version bytes
    // come back on pipe 1.
    EXPECT_EQ(adapter.BulkWrite(0, &command, 1), 0);
    EXPECT_EQ(adapter.BulkRead(1, reply.data(), 3), 0);
    EXPECT_EQ(reply, (std::array<std::uint8_t, 3>{0x03, 0x08, 0x20}));

    box->FailBulkReads(1, plat::kErrInvalidParameter);
    EXPECT_EQ(adapter.BulkRead(1, reply.data(), 3), 87);
    // A failed read clears the caller's buffer, so the version bytes of the read before cannot
    // pass for new data.
    EXPECT_EQ(reply, (std::array<std::uint8_t, 3>{0, 0, 0}));

    EXPECT_EQ(adapter.ResetPipe(3), 0);
    EXPECT_EQ(adapter.AbortPipe(1), 0);
    EXPECT_EQ(adapter.ResetPipe(7), 87); // the driver refuses an unknown pipe
    const auto resets = Requests(*box, kdrv::kIoResetPipe);
    // Two entries: the refused request for pipe 7 did reach the driver, so the adapter does not
    // check pipe numbers itself.
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].input, Dword(3));
    ASSERT_EQ(Requests(*box, kdrv::kIoAbortPipe).size(), 1u);
    EXPECT_EQ(Requests(*box, kdrv::kIoAbortPipe)[0].input, Dword(1));
}

TEST_F(UsbAdapterTest, ResetEndPointFifosSendsTheResetCommand) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    // Without a handle the plain error 6 comes back, unlike the 1460 reported below when the write
    // itself is refused.
    EXPECT_EQ(adapter.ResetEndPointFifos(), 6);
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    EXPECT_EQ(adapter.ResetEndPointFifos(), 0);
    // Counted by the box, which proves that the command was understood and not just sent.
    EXPECT_EQ(box->EndPointFifoResets(), 1);
    EXPECT_FALSE(adapter.Failure());

    box->FailControlCode(kdrv::kIoBulkWrite, plat::kErrInvalidParameter, 1);
    EXPECT_EQ(adapter.ResetEndPointFifos(), 1460);
    EXPECT_TRUE(adapter.Failure());
}

TEST_F(UsbAdapterTest, TheDeviceLock) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    EXPECT_EQ(adapter.Lock(), 6);
    EXPECT_TRUE(adapter.IsLocked()); // no handle counts as locked
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);

    EXPECT_FALSE(adapter.IsLocked());
    EXPECT_EQ(adapter.Lock(), 0);
    EXPECT_TRUE(box->DeviceLocked());
    EXPECT_TRUE(adapter.IsLocked());
    EXPECT_EQ(adapter.UnLock(), 0);
    EXPECT_FALSE(adapter.IsLocked());

    // The lock passes on the driver's own error code, 87. Taking the lock and asking for it use
    // the same control code, so the failure is armed anew for the query below.
    box->FailControlCode(kdrv::kIoDeviceLock, plat::kErrInvalidParameter, 1);
    EXPECT_EQ(adapter.Lock(), 87);
    box->FailControlCode(kdrv::kIoDeviceLock, plat::kErrInvalidParameter, 1);
    EXPECT_FALSE(adapter.IsLocked()); // a failed query is not a lock
}

TEST_F(UsbAdapterTest, ALockQueryRefusedWithError6IsNoLock) {
    auto box = sim::AddBox(Box());
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    ASSERT_EQ(adapter.Lock(), 0);
    // Error 6 is also what the adapter reports when it holds no handle. The query must go by the
    // request having failed and not by the number, or it would answer locked.
    box->FailControlCode(kdrv::kIoDeviceLock, plat::kErrInvalidHandle, 1);
    EXPECT_FALSE(adapter.IsLocked()); // the request failed, though its error is 6
    EXPECT_FALSE(adapter.IsOpen());   // error 6 is not one the policy keeps
    EXPECT_TRUE(adapter.IsLocked());  // now no handle is held

    // On the command-vector path the failed query is a failed lock check.
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    // The refused query closed the adapter, so it has to be opened and locked again before the
    // second half.
    ASSERT_EQ(adapter.Lock(), 0);
    box->FailControlCode(kdrv::kIoDeviceLock, plat::kErrInvalidHandle, 1);
    // 12 is the result when the lock cannot be confirmed; the failure flag is set along with it.
    EXPECT_EQ(adapter.OS_ProcessCommand(0x42, -1, nullptr, 0, nullptr, 0), 12);
    EXPECT_TRUE(adapter.Failure());
}

TEST_F(UsbAdapterTest, IsBoardOpenChecksTheIndexAndTheAdapter) {
    auto box = sim::AddBox(Box());
    EXPECT_FALSE(IsBoardOpen(0)); // no adapter made
    // An adapter object in the slot is not enough; it also has to hold an open handle.
    Adapters[0] = std::make_unique<TUSBAdapter>();
    EXPECT_FALSE(IsBoardOpen(0));
    OpenSlot(0, box);
    EXPECT_TRUE(IsBoardOpen(0));
    // The index has to be checked before the slot array is read, on both sides: 16 is the first
    // one past the end.
    EXPECT_FALSE(IsBoardOpen(16));
    EXPECT_FALSE(IsBoardOpen(-1));
}

TEST_F(UsbAdapterTest, DestroyingAnOpenAdapterClosesItsHandle) {
    auto box = sim::AddBox(Box());
    {
        // The inner block ends the adapter's life early, so that the box can be asked about its
        // handles afterwards.
        TUSBAdapter adapter;
        ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
        ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
        // Two opens, one driver handle. The destructor has to release it although the open count
        // stands at 2, where a single Close would only have lowered the count.
        EXPECT_EQ(box->OpenHandles(), 1);
    }
    EXPECT_EQ(box->OpenHandles(), 0);
}

} // namespace

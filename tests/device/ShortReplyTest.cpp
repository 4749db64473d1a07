// Replies shorter than asked: a vendor command, a pipe exchange or a dword block that brings fewer
// bytes than asked fails, and the reply area never holds the command's bytes.
#include "DeviceFixture.h"

#include "device/Registers.h"

namespace {

using ShortReplyTest = DeviceTest;

// Counts trace lines equal to the whole text; a line that merely contains it is not counted.
std::size_t CountLines(const std::string& text) {
    const auto lines = sim::TraceLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

// What the box answers in place of its real replies, for how many replies, and what the register
// read should then return.
struct RegisterReplyCase {
    int replaced;                    // replies replaced
    std::vector<std::uint8_t> bytes; // by these
    BoardResult result;
    std::uint32_t value;
};

class ShortRegisterReplyTest : public DeviceTest, public ::testing::WithParamInterface<RegisterReplyCase> {};

TEST_P(ShortRegisterReplyTest, AShortReplyFailsTheTryLikeAFailedTransfer) {
    auto box = sim::AddBox(Box());
    OpenSlot(0, box);
    box->SetReg(24, 0x00012345u);
    // Armed after the open, because the commands sent by the open itself would otherwise use up
    // the replacements.
    box->ReplaceReplies(GetParam().replaced, GetParam().bytes);
    std::uint32_t value = 0xDEADBEEFu;
    EXPECT_EQ(ReadRegisterEx(0, 24, value), GetParam().result);
    EXPECT_EQ(value, GetParam().value);
    // 000005B4 is 1460, the error given to a reply that is too short. 201802 is the command in
    // hex: read, register 24 (0x18), size 2.
    EXPECT_EQ(CountLines("[USB] i/o control failed. try again...ERROR000005B4 201802"),
              static_cast<std::size_t>(std::min(GetParam().replaced, 6)));
    EXPECT_TRUE(IsBoardOpen(0)); // a short reply is no reason to close
}

// The cases lie on both sides of the limit: six short replies use up all tries and fail, while
// after five the sixth try still brings the value.
INSTANTIATE_TEST_SUITE_P(
    Replies, ShortRegisterReplyTest,
    ::testing::Values(RegisterReplyCase{6, {}, ERR_DEVICE, 0},           // was success with $00021820
                      RegisterReplyCase{6, {0x45, 0x23}, ERR_DEVICE, 0}, // two bytes of four
                      RegisterReplyCase{1, {}, 0, 0x00012345u},          // the second try answers
                      RegisterReplyCase{5, {0x45}, 0, 0x00012345u}));

TEST_F(ShortReplyTest, EmptyEepromRepliesAreNoAgreeingPair) {
    auto box = sim::AddBox(Box());
    box->SetEeprom(0x1234, {0xA5});
    OpenSlot(0, box);
    box->ReplaceReplies(2, {});
    EXPECT_EQ(ReadEepromByte(0, 0x1234), 0xA5); // was $56, the command byte

    // Far more empty replies than the read will ask for, so it has to give up. It then returns 0,
    // the same as a stored 0, and only the trace line tells the two apart.
    box->ReplaceReplies(1000, {});
    EXPECT_EQ(ReadEepromByte(0, 0x1234), 0);
    EXPECT_EQ(CountLines("[ADAPTER0] eep read 1234 failed!"), 1u);
}

TEST_F(ShortReplyTest, AnEmptySpeedReplyAtOpenLeavesFullSpeed) {
    auto config = Box();
    // The box must be a full-speed one: with a high-speed box a true flag would be correct, and a
    // command byte mistaken for the reply would go unnoticed.
    config.highSpeed = false;
    auto box = sim::AddBox(config);
    box->ReplaceReplies(1, {}); // the speed probe's first try
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    EXPECT_FALSE(adapter.HighSpeed()); // the command byte $FF is no reply
    EXPECT_EQ(adapter.ProtocolVersion(), 2);
}

TEST_F(ShortReplyTest, AShortFirmwareReplyLeavesNoVersion) {
    auto box = sim::AddBox(Box());
    // One reply goes to the speed probe, for which a single byte is complete, and the other six to
    // the six tries of the firmware command.
    box->ReplaceReplies(7, {0x03}); // the speed probe takes one byte; the firmware reply is short
    TUSBAdapter adapter;
    ASSERT_EQ(adapter.Open(0, kAdapterKindUsb2), 0);
    EXPECT_EQ(adapter.FirmwareVersion(), 0u);
    // Without a version the adapter falls back to protocol 1, although this box's firmware would
    // have given 2.
    EXPECT_EQ(adapter.ProtocolVersion(), 1);
}

TEST_F(ShortReplyTest, OnThePipesAShortReplyFails) {
    auto config = Box();
    // This driver build sends vendor commands over the pipes, where nothing is retried, so one
    // short reply is enough to fail the call.
    config.driverBuild = 0x11;
    auto box = sim::AddBox(config);
    TUSBAdapter& adapter = OpenSlot(0, box);
    box->ReplaceReplies(1, {});
    std::array<std::uint8_t, 3> buffer{0x56, 0x12, 0x34};
    EXPECT_EQ(adapter.ExecuteVendorCommand(buffer.data(), 3, 1), -99);
    // All zeros: the command bytes are gone and cannot be taken for an answer.
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 3>{0, 0, 0}));

    box->SetReg(24, 0x00012345u);
    box->ReplaceReplies(1, {0x45, 0x23});
    std::uint32_t value = 7;
    EXPECT_EQ(ReadRegisterEx(0, 24, value), ERR_DEVICE);
    EXPECT_EQ(value, 0u);
    // The failure belonged to that one exchange; the next read on the same open adapter gets the
    // full value.
    EXPECT_EQ(ReadRegisterEx(0, 24, value), 0);
    EXPECT_EQ(value, 0x00012345u);
}

struct SpeedProbeCase {
    const char* what;
    std::uint32_t failedCode; // 0: none
    bool emptyReply;
};

class SpeedProbeFailureTest : public DeviceTest, public ::testing::WithParamInterface<SpeedProbeCase> {};

// A failed probe and a full-speed answer both return 0, so the result cannot tell them apart. The
// cache can: it stays at -1, not yet known, after a failure, and takes 0 once the box has
// answered.
TEST_P(SpeedProbeFailureTest, OnlyAnAnswerReadIsCached) {
    auto config = Box();
    config.highSpeed = false;
    auto box = sim::AddBox(config);
    OpenSlot(0, box);
    // Armed for one request only, so the second call below goes through.
    if (GetParam().failedCode) box->FailControlCode(GetParam().failedCode, plat::kErrInvalidParameter, 1);
    if (GetParam().emptyReply) box->ReplaceReplies(1, {});
    EXPECT_EQ(IsBoardHighSpeed(0), 0) << GetParam().what;
    EXPECT_EQ(HighSpeedCache[0].load(), -1);
    EXPECT_TRUE(IsBoardOpen(0));
    EXPECT_EQ(IsBoardHighSpeed(0), 0); // asked again, answered
    EXPECT_EQ(HighSpeedCache[0].load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, SpeedProbeFailureTest,
                         ::testing::Values(SpeedProbeCase{"write refused", kdrv::kIoBulkWrite, false},
                                           SpeedProbeCase{"read refused", kdrv::kIoBulkRead, false},
                                           SpeedProbeCase{"empty reply", 0, true}));

TEST_F(ShortReplyTest, TheSpeedOfABoardThatIsNotOpenIsNotCached) {
    // The 1 is only a default for a board that is not open. If it were cached, a board opened
    // later in this slot would get it without being asked.
    EXPECT_EQ(IsBoardHighSpeed(2), 1);
    EXPECT_EQ(HighSpeedCache[2].load(), -1);
}

TEST_F(ShortReplyTest, MeasureCommandDelayNeedsTheWholeReply) {
    auto box = sim::AddBox(Box());
    OpenSlot(0, box);
    // One byte of the three. A single replaced reply is enough, so this command is not tried
    // again.
    box->ReplaceReplies(1, {0x03});
    std::uint8_t b0 = 7, b1 = 7, b2 = 7;
    EXPECT_EQ(MeasureCommandDelay(0, b0, b1, b2), ERR_DEVICE);
    // The three bytes start at 7 and their OR is 0 only if each of them was cleared.
    EXPECT_EQ(b0 | b1 | b2, 0);
    EXPECT_EQ(sim::TraceLines().size(), 1u); // the command was sent: the delay is traced
}

TEST_F(ShortReplyTest, ReadFX2RegisterNeedsItsByte) {
    auto config = Box();
    config.fx2Registers[0x34] = 0x5A;
    auto box = sim::AddBox(config);
    TUSBAdapter& adapter = OpenSlot(0, box);
    box->ReplaceReplies(1, {});
    std::uint32_t value = 99;
    EXPECT_EQ(adapter.ReadFX2Register(0x1234, value), 1460);
    EXPECT_EQ(value, 0u);
    // Besides the returned 1460, the adapter keeps the failure in a flag that callers can ask for
    // later.
    EXPECT_TRUE(adapter.Failure());
}

TEST_F(ShortReplyTest, DwordsThatNeverCameFailTheBlock) {
    auto box = sim::AddBox(Box());
    box->SetSoftwareRegister(5, 0xCAFE0001u);
    TUSBAdapter& adapter = OpenSlot(0, box);
    ASSERT_EQ(adapter.Command(0x42), 0);
    ASSERT_EQ(adapter.Write32(5), 0);
    // Two bytes where two dwords, eight bytes, were asked for.
    box->ReplaceReplies(1, {0x01, 0x00});
    std::array<std::uint32_t, 2> in{7, 7};
    EXPECT_EQ(adapter.Read32Block(in.data(), 2), 1460);
    EXPECT_TRUE(adapter.Failure());
    // A short block sets the failure flag but does not close the adapter.
    EXPECT_TRUE(adapter.IsOpen());
}

TEST_F(ShortReplyTest, AnEmptyAcceptanceIsNoAcceptance) {
    auto box = sim::AddBox(Box());
    box->SetSoftwareRegister(6, 0x11);
    // A read-only register keeps its 0x11, so the caller must not be told that the write
    // succeeded.
    box->SetSoftwareRegisterReadOnly(6, true);
    TUSBAdapter& adapter = OpenSlot(0, box);
    box->ReplaceReplies(1, {});
    EXPECT_EQ(adapter.WriteSoftwareRegister(6, 1), 12); // was success
    EXPECT_EQ(box->SoftwareRegister(6), 0x11u);
    std::uint32_t value = 0;
    // One byte of a four-byte value. It matches the register's low byte, yet it must not reach the
    // caller as the value.
    box->ReplaceReplies(1, {0x11});
    EXPECT_EQ(adapter.ReadSoftwareRegister(6, value), 12);
    EXPECT_EQ(value, 0u);
}

} // namespace

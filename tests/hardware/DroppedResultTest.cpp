// Register writes the box does not take: the digital handler reports them instead of keeping a
// state the box does not hold, so the next call writes again. The names of the result codes in
// test output.
#include "hardware/MODULE_DigitalIO.h"

#include "../device/ResultPrinting.h"
#include "HardwareFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class DroppedResult : public HardwareTest {
protected:
    void FailAccessesAfter(int pass) { FailRegisterAccessAfter(box, pass); }
    void Heal() {
        box->SetRequestHook({});
        box->ClearTraffic();
    }

    // Module 10: six configurable 8-bit ports, 0 to 2 inputs and 3 to 5 outputs at the reset.
    std::shared_ptr<sim::SimBox> box = nullptr;
    void SetUp() override {
        HardwareTest::SetUp();
        box = OpenModule(10);
    }
};

// An output write that the box refuses: how the case prepares the port, the write, and the
// register accesses the write makes before the output word.
struct OutputCase {
    const char* name;
    std::function<void()> before; // puts the port into the state the case needs
    std::function<BoardResult()> write;
    int accessesBefore;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

const OutputCase kOutputCases[] = {
    // Selection (read and write of 19), then the output word.
    {"SetTTLPort", [] {}, [] { return DIO_SetTTLPort(0, 3, 0x5A); }, 2},
    {"SetTTLChannel", [] {}, [] { return DIO_WriteTTLChannel(0, 24, 1); }, 2},
    {"ClrTTLChannel", [] { ASSERT_EQ(DIO_WriteTTLChannel(0, 24, 1), 0); },
     [] { return DIO_WriteTTLChannel(0, 24, 0); }, 2},
};

class RefusedOutput : public DroppedResult, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(RefusedOutput, IsReportedAndWrittenAgainByTheNextCall) {
    const OutputCase& c = GetParam();
    c.before();
    const std::uint32_t held = box->OutputLines(1);
    box->ClearTraffic();

    FailAccessesAfter(c.accessesBefore);
    EXPECT_EQ(TResult{c.write()}, TResult{ERR_DEVICE});
    EXPECT_EQ(box->OutputLines(1), held);
    Heal();

    // The same value again: the handler kept what the box holds, so it writes.
    EXPECT_EQ(TResult{c.write()}, TResult{0});
    EXPECT_EQ(WritesOf(*box, 18).size(), 1u);
    EXPECT_NE(box->OutputLines(1), held);
}

INSTANTIATE_TEST_SUITE_P(Ports, RefusedOutput, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(DroppedResult, ARefusedDirectionKeepsThePortAsItWasAndIsWrittenAgain) {
    // Channel 0 is on port 0, an input: the direction is read and written in register 17.
    FailAccessesAfter(1);
    EXPECT_EQ(TResult{DIO_SetTTLChannelDirection(0, 0, kDirOutput)}, TResult{ERR_DIRECTION});
    EXPECT_EQ(Handler().Port(0).bDirection, kDirInput);
    EXPECT_FALSE(Handler().Port(0).bLocked);
    Heal();

    EXPECT_EQ(TResult{DIO_SetTTLChannelDirection(0, 0, kDirOutput)}, TResult{0});
    const std::vector<std::uint32_t> directions = WritesOf(*box, 17);
    ASSERT_EQ(directions.size(), 1u);
    EXPECT_NE(directions[0] & 1u, 0u);
    EXPECT_EQ(Handler().Port(0).bDirection, kDirOutput);
}

TEST_F(DroppedResult, ARefusedScanSelectionLeavesTheFrameWithoutTTLPart) {
    ASSERT_EQ(DIO_AddTTLChannelToScanList(0, 3), 0);
    Boards[0].nADSampleRate = 1000;
    box->ClearTraffic();
    // The reset of the scan (read and write of 41) and the read of the selection pass; the
    // selection's write is refused. The box then sends no TTL words, and the frame has none.
    FailAccessesAfter(3);
    EXPECT_EQ(TResult{Handler().FinalInit()}, TResult{ERR_DEVICE});
    EXPECT_EQ(Handler().GetTTLBurstPartLength(), 0u);
    Heal();

    EXPECT_EQ(TResult{Handler().FinalInit()}, TResult{0});
    EXPECT_EQ(Handler().GetTTLBurstPartLength(), 1u);
}

TEST(ResultNames, NameTheCodesAndNothingElse) {
    const struct {
        BoardResult code;
        const char* printed;
    } cases[] = {
        {ERR_NOT_OPEN, "ERR_NOT_OPEN (-1)"},
        {ERR_ARGUMENT, "ERR_ARGUMENT (-2)"},
        {ERR_STREAM, "ERR_STREAM (-3)"},
        {ERR_RANGE, "ERR_RANGE (-5)"},
        {ERR_DIRECTION, "ERR_DIRECTION (-6)"},
        {ERR_DEVICE, "ERR_DEVICE (-99)"},
        {ERR_COUNTER_MODE, "ERR_COUNTER_MODE (-100)"},
        {ERR_ALREADY_LISTED, "ERR_ALREADY_LISTED (-4097)"},
        {ERR_USB_FAILED, "ERR_USB_FAILED (1426063360)"},
        {0, "0"},
        {1, "1"},
        {-4, "-4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(::testing::PrintToString(TResult{c.code}), c.printed);
}

} // namespace

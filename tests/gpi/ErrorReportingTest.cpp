#include "gpi/ErrorReporting.h"

#include "GpiTestSupport.h"
#include "platform/sim/host/SimHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace {

class ErrorReportingTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpitest::ResetGpiState();
        host = TMeasHost(sim.AddHost());
    }
    void TearDown() override { gpitest::ResetGpiState(); }

    simhost::SimHost sim;
    TMeasHost host;
};

} // namespace

TEST_F(ErrorReportingTest, CodeZeroOrNegativeDoesNothing) {
    LastMeasError = 7;
    for (std::int32_t code : {0, -1, -5, INT_MIN}) {
        ReportError(host, code, "text", 1);
        EXPECT_EQ(LastMeasError, 7u) << code;
    }
    EXPECT_TRUE(sim.Calls().empty());
}

TEST_F(ErrorReportingTest, APositiveCodeIsRecordedAndShownWithTheIdsMessageFile) {
    sim.script.driverId = 3;
    MsgFileHandles[3] = 0x1234;
    gpi::SetMsgParam("Board A");
    ReportError(host, HM_BOARD_NOT_OPENED, MsgParam.data(), 1);

    EXPECT_EQ(LastMeasError, 1u);
    EXPECT_FALSE(NoError());
    const auto calls = sim.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].ordinal, 30);
    EXPECT_EQ(calls[1].ordinal, 50);
    EXPECT_EQ(calls[1].n, (std::vector<std::int64_t>{3, 0x1234, 1, 1}));
    EXPECT_EQ(calls[1].s, (std::vector<std::string>{"Board A"}));
    EXPECT_EQ(calls[1].p[0], MsgParam.data());
}

TEST_F(ErrorReportingTest, ALaterReportReplacesTheCode) {
    ReportError(host, 14, "", 1);
    ReportError(host, 41, "", 1);
    EXPECT_EQ(LastMeasError, 41u);
}

TEST_F(ErrorReportingTest, NilTextWithoutParameter) {
    ReportError(host, HM_OUTPUT_CHANNEL, nullptr, 0);
    const auto shown = sim.CallsTo(50);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].p[0], nullptr);
    EXPECT_EQ(shown[0].n[2], 8);
    EXPECT_EQ(shown[0].n[3], 0);
}

TEST_F(ErrorReportingTest, TheTextAndItsFlagReachTheHostAsGiven) {
    struct Case {
        std::int32_t code;
        const char* text;
        std::uint16_t withText;
    };
    static const char kEmpty[] = "";
    for (const Case& c : {Case{HM_OUTPUT_CHANNEL, nullptr, 0}, Case{HM_SAMPLE_RATE, kEmpty, 1},
                          Case{HM_ACQUISITION_FAILED, kEmpty, 1}}) {
        SCOPED_TRACE(c.code);
        sim.ClearCalls();
        ReportError(host, c.code, c.text, c.withText);
        const auto shown = sim.CallsTo(50);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].p[0], c.text);
        EXPECT_EQ(shown[0].s[0], "");
        EXPECT_EQ(shown[0].n[2], c.code);
        EXPECT_EQ(shown[0].n[3], c.withText);
        EXPECT_EQ(LastMeasError, static_cast<std::uint32_t>(c.code));
    }
}

TEST_F(ErrorReportingTest, TheDriverIdIsTheLow16BitsOfTheHostsAnswer) {
    sim.script.driverId = 0x10003;
    MsgFileHandles[3] = 77;
    ReportError(host, 16, "", 1);
    const auto shown = sim.CallsTo(50);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].n[0], 3);
    EXPECT_EQ(shown[0].n[1], 77);
}

TEST_F(ErrorReportingTest, ADriverIdWithoutSlotPassesHandleZeroAndTouchesNoSlot) {
    for (std::uint32_t id : {11u, 12u, 0xFFFFu}) {
        SCOPED_TRACE(id);
        sim.ClearCalls();
        sim.script.driverId = id;
        MsgFileHandles.fill(0x55);
        const auto before = MsgFileHandles;
        ReportError(host, 22, "Group 1", 1);
        EXPECT_EQ(LastMeasError, 22u);
        const auto shown = sim.CallsTo(50);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].n[0], static_cast<std::int64_t>(id));
        EXPECT_EQ(shown[0].n[1], 0);
        EXPECT_EQ(MsgFileHandles, before);
    }
}

TEST_F(ErrorReportingTest, WithoutAnAttachedFileTheHandleIsZero) {
    sim.script.driverId = 2;
    ReportError(host, 10, "", 1);
    EXPECT_EQ(sim.CallsTo(50).at(0).n[1], 0);
    EXPECT_EQ(LastMeasError, 10u);
}

TEST_F(ErrorReportingTest, MessageFileSlots) {
    EXPECT_EQ(gpi::MsgFileHandleSlot(0), &MsgFileHandles[0]);
    EXPECT_EQ(gpi::MsgFileHandleSlot(10), &MsgFileHandles[10]);
    EXPECT_EQ(gpi::MsgFileHandleSlot(11), nullptr);
    MsgFileHandles[10] = 9;
    EXPECT_EQ(gpi::MsgFileHandle(10), 9u);
    EXPECT_EQ(gpi::MsgFileHandle(11), 0u);
}

TEST_F(ErrorReportingTest, AttachWritesTheIdsSlot) {
    sim.script.attachHandle = 0x99;
    EXPECT_TRUE(gpi::AttachMessageFile(4));
    EXPECT_EQ(MsgFileHandles[4], 0x99u);
    const auto attach = sim.CallsTo(27);
    ASSERT_EQ(attach.size(), 1u);
    EXPECT_EQ(attach[0].n[0], 4);
    EXPECT_EQ(attach[0].s[0], "VANTREL");
    EXPECT_EQ(attach[0].p[0], &MsgFileHandles[4]);

    sim.script.attachHandle = 0;
    EXPECT_FALSE(gpi::AttachMessageFile(5));
    EXPECT_EQ(MsgFileHandles[5], 0u);
}

TEST_F(ErrorReportingTest, IdsZeroAndAbove10AttachAndReleaseNothing) {
    MsgFileHandles.fill(0);
    for (std::uint16_t id : {std::uint16_t{0}, std::uint16_t{11}, std::uint16_t{300}}) {
        EXPECT_FALSE(gpi::AttachMessageFile(id));
        gpi::ReleaseMessageFile(id);
    }
    EXPECT_TRUE(sim.Calls().empty());
    EXPECT_EQ(MsgFileHandles, decltype(MsgFileHandles){});
}

TEST_F(ErrorReportingTest, ReleaseOnlyAHeldFileAndForgetItsHandle) {
    gpi::ReleaseMessageFile(6);
    EXPECT_EQ(sim.CountOf(28), 0u);

    MsgFileHandles[6] = 0x42;
    gpi::ReleaseMessageFile(6);
    const auto release = sim.CallsTo(28);
    ASSERT_EQ(release.size(), 1u);
    EXPECT_EQ(release[0].n, (std::vector<std::int64_t>{6, 0x42}));
    EXPECT_EQ(release[0].p[0], &MsgFileHandles[6]);
    EXPECT_EQ(MsgFileHandles[6], 0u);
}

TEST_F(ErrorReportingTest, MsgParamIsCutAndTerminated) {
    gpi::SetMsgParam(std::string(300, 'n'));
    EXPECT_EQ(gpi::MsgParamText(), std::string(255, 'n'));
    EXPECT_EQ(MsgParam[255], '\0');
    gpi::SetMsgParam("short");
    EXPECT_EQ(gpi::MsgParamText(), "short");
}

TEST_F(ErrorReportingTest, HostNamesGoIntoMsgParamWithItsCapacity) {
    sim.script.channelNames[{5, 2}] = "Temperatur";
    gpi::ChannelNameToMsgParam(host, 5, 2);
    EXPECT_EQ(gpi::MsgParamText(), "Temperatur");
    sim.script.groupNames[5] = std::string(400, 'g');
    gpi::GroupNameToMsgParam(host, 5);
    EXPECT_EQ(gpi::MsgParamText(), std::string(255, 'g'));

    const auto channel = sim.CallsTo(792).at(0);
    EXPECT_EQ(channel.n, (std::vector<std::int64_t>{5, 2, 256}));
    EXPECT_EQ(channel.p[0], MsgParam.data());
    EXPECT_EQ(channel.host, host.Address());
    EXPECT_EQ(sim.CallsTo(796).at(0).n, (std::vector<std::int64_t>{5, 256}));
}

TEST(HostMessageTableTest, CodesAreUniqueAndTheirParameters) {
    std::set<std::int32_t> codes;
    for (const THostMessage& m : kHostMessages)
        EXPECT_TRUE(codes.insert(m.Code).second) << m.Code;
    EXPECT_EQ(codes,
              (std::set<std::int32_t>{1, 4, 5, 8, 10, 14, 16, 18, 20, 22, 25, 27, 33, 34, 35, 36, 40, 41}));
    auto param = [](std::int32_t code) {
        for (const THostMessage& m : kHostMessages)
            if (m.Code == code) return m.Param;
        return MP_EMPTY;
    };
    EXPECT_EQ(param(1), MP_DISPLAY_NAME);
    EXPECT_EQ(param(25), MP_DISPLAY_NAME);
    EXPECT_EQ(param(8), MP_CHANNEL_NAME_OR_NONE);
    EXPECT_EQ(param(16), MP_EMPTY);
    EXPECT_EQ(param(41), MP_CLOCK_CHANNEL_NAME);
}

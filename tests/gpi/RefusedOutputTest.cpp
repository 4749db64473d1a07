// Command 8 with a digital output the box refuses: the change record keeps the value unwritten,
// so the next command 8 writes it again.
#include "gpi/MeasFct.h"

#include "../device/ResultPrinting.h"
#include "../hardware/HardwareFixture.h"
#include "GpiTestSupport.h"
#include "gpi/MeasState.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/host/SimHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kMux = 2; // four configurable 4-bit ports

class RefusedOutput : public HardwareTest {
protected:
    void SetUp() override {
        HardwareTest::SetUp();
        sim::ResetDesktop();
        gpitest::ResetGpiState();
        WriteSettingsDefaults();
        OutputState = {};
        NameLists.BoardHandle.Replace(BuildBoardNameList(std::vector<TPresentBox>{{0, ""}}));
        host = hostSim.AddHost();
        device = hostSim.AddDevice(host, {{"USB-Plano_0", "Box 0"}});
    }
    void TearDown() override {
        EXPECT_TRUE(hostSim.GuardViolations().empty());
        gpitest::ResetGpiState();
        HardwareTest::TearDown();
    }

    // A preset box in slot 0, opened and identified as command 1 leaves it.
    void Open() {
        sim::BoxConfig config = sim::PresetBox(kMux, 2);
        config.registers[31] = sim::RevisionRegister(0x170509);
        box = sim::AddBox(config);
        auto& adapter = Adapters[0];
        if (!adapter) adapter = std::make_unique<TUSBAdapter>();
        ASSERT_EQ(OpenBoard(0), 1);
        GetBoardInfo(0);
        ASSERT_EQ(ResetChannelLists(0), 1);
    }

    simhost::SimHost hostSim;
    void* host = nullptr;
    simhost::DeviceRecord device;
    std::shared_ptr<sim::SimBox> box;
};

TEST_F(RefusedOutput, ALineTheBoxRefusedIsWrittenByTheNextCommand8) {
    Open();
    ASSERT_EQ(TResult{DIO_SetTTLChannelDirection(0, 8, kDirOutput)}, TResult{0});
    OutputSettings[0][1][0].BitWidth = 0; // single lines
    simhost::OutputGroupDef def;
    def.device = device.device;
    def.host = host;
    def.channels = {{12, 1, 1, 8, "digital_out1", 2}};
    auto group = hostSim.AddOutputGroup(def);
    hostSim.script.outputValues[{1, 1}] = {1, 1};

    // The group selection (read and write of register 19) passes; the output word is refused.
    FailRegisterAccessAfter(box, 2);
    MeasFct(8, group.group);
    box->SetRequestHook({});
    EXPECT_EQ(box->OutputLines(0) >> 8 & 1u, 0u);
    EXPECT_EQ(OutputState[0].DigitalOut[8].Written, 0);

    MeasFct(8, group.group); // the host's value has not changed, but it was never written
    EXPECT_EQ(box->OutputLines(0) >> 8 & 1u, 1u);
    EXPECT_EQ(OutputState[0].DigitalOut[8].Written, 1);
    EXPECT_EQ(OutputState[0].DigitalOut[8].LastValue, 1u);
}

} // namespace

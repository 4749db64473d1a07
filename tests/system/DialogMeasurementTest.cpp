// The user's way to a measurement: the host opens the hardware settings dialog for a channel
// (UserIFct code 2), the user picks a box and a setting and presses OK, the host keeps the board
// name written back into its request and names the device's board entry with it; the measurement
// then runs on that box with that setting.
#include "SystemFixture.h"

#include "gpi/UserIFct.h"
#include "gpi/dialog/Devedit.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimForms.h"
#include "platform/sim/SimKernel.h"

namespace {

using namespace systest;

// The host's dialog request (code 2) and its channel lists.
constexpr std::size_t kRequestFlow = 0, kRequestBoard = 12, kRequestKind = 29, kNameField = 17;
constexpr std::size_t kRequestInputs = 54, kListCount = 4, kListEntries = 12, kEntrySize = 42;

class DialogMeasurement : public SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        CreateHWDialog();
    }

    // A multiplexed box in the next slot; one that does not open (its kernel driver refuses the
    // version query) is left out of the board list.
    std::shared_ptr<sim::SimBox> AddSlotBox(bool opens = true) {
        sim::BoxConfig config = sim::PresetBox(kMux, 2);
        config.instance = static_cast<int>(boxes.size());
        config.registers[31] = sim::RevisionRegister(0x170509);
        auto box = sim::AddBox(config);
        box->Stream().SetPacing(sim::SimStream::Pacing::Manual);
        if (!opens) box->FailControlCode(sim::kControlDriverVersion, plat::kErrGenFailure, 1000000);
        boxes.push_back(box);
        return box;
    }

    // The host's request for its analog input channels 0 and 1; the board name it carries.
    std::string OpenDialog(const std::string& board, const std::function<void()>& user) {
        void* entries = hostSim.AddRaw("input channels", 2 * kEntrySize);
        for (std::uint32_t k = 0; k < 2; ++k) {
            auto* entry = static_cast<unsigned char*>(entries) + k * kEntrySize;
            Store<std::uint32_t>(entry, 0, 1);
            Store<std::uint32_t>(entry, 4, k);
            const std::string name = "In" + std::to_string(k);
            std::memcpy(entry + 8, name.data(), name.size());
        }
        void* list = hostSim.AddRaw("input list", 20);
        Store<std::uint32_t>(list, kListCount, 2);
        Store<void*>(list, kListEntries, entries);
        void* request = hostSim.AddRaw("dialog request", 62);
        Store<std::uint32_t>(request, kRequestFlow, 1);
        std::memcpy(static_cast<char*>(request) + kRequestBoard, board.data(), board.size());
        std::memcpy(static_cast<char*>(request) + kRequestKind, "analog_in1", 10);
        Store<void*>(request, kRequestInputs, list);
        sim::SetFormUser([&](plat::TForm&) { user(); });
        UserIFct(2, request);
        sim::SetFormUser(nullptr);
        const char* written = static_cast<const char*>(request) + kRequestBoard;
        return std::string(written, strnlen(written, kNameField));
    }
};

// Boxes in slots 0 and 2 (the box between them does not open): the user picks the second box of
// the list and the differential mode; the host names its board entry as the dialog wrote back,
// and the measurement runs on the box of slot 2, differential.
TEST_F(DialogMeasurement, TheBoxPickedInTheDialogIsTheOneMeasured) {
    AddSlotBox();
    AddSlotBox(false);
    auto picked = AddSlotBox();
    const std::string board = OpenDialog("USB-Plano_0", [] {
        HWDialog->BoardHandle.UserSelect(1);
        HWDialog->cbADMode.UserSelect(1);
        HWDialog->OKButton.UserClick();
    });
    ASSERT_EQ(board, "USB-Plano_2");
    EXPECT_EQ(BoardSettings[2].ADMode, 1u);

    BuildDeviceNamed({{board, "Picked box"}});
    BeginMeasurement();
    auto group = Input(4, {{1, 0, "analog_in1"}, {1, 1, "analog_in1"}});
    MeasFct(kInputGroup, group.group);
    MeasFct(kPrepare, device.device);
    Start(group, 4);
    ASSERT_TRUE(Boards[2].cMeasProcessor);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
    Deliver(*picked, 2, 100);
    Drain(group, 200);
    const std::vector<std::uint32_t> values = BlockValues();
    ASSERT_EQ(values.size(), 200u);
    const sim::StreamLayout layout = picked->Stream().Layout();
    for (std::uint64_t f = 0; f < 100; ++f) {
        const auto frame = sim::SimStream::ExpectedFrame(layout, f);
        const std::size_t ad = layout.TTLWords() + 2 * std::size_t{layout.counters};
        ASSERT_EQ(values[2 * f], frame[ad]) << f;
        ASSERT_EQ(values[2 * f + 1], frame[ad + 1]) << f;
    }
    EXPECT_EQ(Messages(), std::vector<Shown>{});
    End();
    ExpectBalanced();
}

} // namespace

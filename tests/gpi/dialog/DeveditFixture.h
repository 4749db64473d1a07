// Shared set-up of the hardware settings dialog's tests: a clean simulated machine, device layer,
// board tables and driver globals, the dialog made anew, and the user's and the host's part of a
// show (boxes with their cards, the host's channel lists, the modal show).
#pragma once

#include "gpi/dialog/Devedit.h"

#include "gpi/DriverEntry.h"
#include "gpi/GpiTestSupport.h"
#include "gpi/Settings.h"
#include "hardware/HardwareFixture.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceInterfaces.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimForms.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace devedittest {

inline const std::u16string kDir = u"C:\\DIADEM\\";

struct OutputLine {
    std::u16string name;
    std::int32_t number;
};

class Devedit : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::ResetModules();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        gpitest::ResetGpiState();
        ASSERT_TRUE(plat::BindSetupApi());
        WriteSettingsDefaults();
        FlashCopies = {};
        for (auto* texts : {&AlteraVersions, &FirmwareVersions, &DriverVersions})
            texts->fill(u"");
        SettingsCancelled = 0;
        DllDirectory = kDir;
        CreateHWDialog();
    }

    void TearDown() override {
        HWDialog.reset();
        ResetBoardTables();
        ResetDeviceLayerForTests();
        plat::ReleaseSetupApi();
        sim::Reset();
        sim::ResetModules();
        gpitest::ResetGpiState();
    }

    static THWDialog& D() { return *HWDialog; }

    // A preset box of the module whose card carries the given type and customer texts.
    static sim::BoxConfig BoxOf(std::uint32_t ident, const std::string& cardType,
                                const std::string& customer = "", int protocol = 2) {
        static int instance = 0;
        sim::BoxConfig config = sim::PresetBox(ident, protocol);
        config.instance = ++instance;
        sim::CardImage card = sim::PresetCard(ident);
        card.cardType = cardType;
        card.serial = "SN-" + cardType;
        card.customerName = customer;
        sim::WriteCardImage(config.eeprom, card, protocol);
        return config;
    }

    // Boxes in slots 0 and 2: the box between them answers no open, so slot 1 stays empty.
    static void AddBoxesInSlotsZeroAndTwo(std::uint32_t identA = 2, std::uint32_t identC = 7) {
        sim::AddBox(BoxOf(identA, "Card-A"));
        sim::AddBox(BoxOf(2, "Card-B"))
            ->FailControlCode(sim::kControlDriverVersion, plat::kErrGenFailure, 1000000);
        auto config = BoxOf(identC, "Card-C");
        config.registers[31] = 0xC0C0C0;
        sim::AddBox(config);
    }

    // The host's channel lists, as the user-interface call fills them before a show.
    static void OfferInputs(const std::vector<std::u16string>& names) {
        D().ComboBox3.ClearItems();
        for (const auto& name : names)
            D().ComboBox3.AddItem(name);
        D().ComboBox3.SetItemIndex(0);
    }
    static void OfferInputCount(int count) {
        std::vector<std::u16string> names;
        for (int i = 0; i < count; ++i)
            names.push_back(u"In" + plat::Dec(i));
        OfferInputs(names);
    }
    static void OfferOutputs(const std::vector<OutputLine>& lines) {
        D().ComboBox6.ClearItems();
        D().ComboBox11.ClearItems();
        for (const auto& line : lines) {
            D().ComboBox6.AddItem(line.name);
            D().ComboBox11.AddItem(line.name + std::u16string(kChannelLineSeparator) +
                                   plat::Dec(line.number));
        }
        D().ComboBox6.SetItemIndex(0);
    }

    // Shows the dialog modally; `user` acts on it, and the window is closed when the user is done.
    static std::int32_t Show(const std::function<void(THWDialog&)>& user = {}) {
        sim::SetFormUser([user](plat::TForm&) {
            if (user) user(D());
        });
        return D().ShowModal();
    }

    static std::vector<std::u16string> Items(const plat::TComboBox& combo) { return combo.Items(); }
};

} // namespace devedittest

// Shared set-up of the hardware-layer tests: a clean simulated machine, device layer and board
// table per test, and a board slot opened on a preset box.
#pragma once

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/MODULE_DigitalIO.h"
#include "platform/DeviceInterfaces.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimKernel.h"
#include "support/HardwareTestHooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// Waits (generously) for a condition that another thread brings about.
inline bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets the first `pass` register accesses of the box through and makes the next one fail with
// every try the driver makes of it (6), with an error that does not tell a removed device. The
// box's request hook is taken for it: clear it with SetRequestHook({}).
inline void FailRegisterAccessAfter(const std::shared_ptr<sim::SimBox>& box, int pass) {
    constexpr std::uint32_t kVendorCommandRequest = 0x222048; // carries every register access
    constexpr int kTriesOfACommand = 6;
    auto seen = std::make_shared<int>(0);
    std::weak_ptr<sim::SimBox> weak = box;
    box->SetRequestHook([weak, seen, pass](std::uint32_t code) {
        if (code != kVendorCommandRequest || (*seen)++ != pass) return;
        if (auto b = weak.lock()) b->FailVendorCommands(kTriesOfACommand, plat::kErrInvalidParameter);
    });
}

inline void ResetBoardTables() {
    for (auto& board : Boards)
        board = TBoard{};
    for (auto& fifos : BoardFifos) {
        FifoDestroy(&fifos.ADFifo);
        FifoDestroy(&fifos.DAFifo);
        FifoDestroy(&fifos.CTFifo);
        for (auto& ring : fifos.ChannelFifo)
            FifoDestroy(&ring);
    }
}

class HardwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        ResetDeviceLayerForTests();
        ResetBoardTables();
        ASSERT_TRUE(plat::BindSetupApi());
    }
    void TearDown() override {
        ResetBoardTables();
        ResetDeviceLayerForTests();
        // Every register request of a test must be framed as the box takes it.
        for (const auto& box : sim::Boxes())
            for (const auto& fault : box->FramingFaults())
                ADD_FAILURE() << "framing fault: " << fault;
        sim::Reset();
    }

    // Adds a box and opens the adapter of slot 0 on it; the traffic of the open is forgotten.
    std::shared_ptr<sim::SimBox> OpenBox(const sim::BoxConfig& config) {
        auto box = sim::AddBox(config);
        auto& slot = Adapters[0];
        if (!slot) slot = std::make_unique<TUSBAdapter>();
        EXPECT_EQ(slot->Open(0, kAdapterKindUsb2), 0);
        EXPECT_TRUE(IsBoardOpen(0));
        box->ClearTraffic();
        return box;
    }

    // A preset box of the module ident in slot 0, identified as far as the digital I/O handler
    // needs it (module ident and FPGA revision), with its handler.
    std::shared_ptr<sim::SimBox> OpenModule(std::uint32_t ident, int protocol = 2,
                                            std::uint32_t revision = 0x140201,
                                            std::uint32_t directions = ~0u) {
        sim::BoxConfig config = sim::PresetBox(ident, protocol);
        config.registers[31] = sim::RevisionRegister(revision);
        if (directions != ~0u) config.registers[17] = directions;
        auto box = OpenBox(config);
        Boards[0].dwModulIdent = ident;
        Boards[0].dwAlteraRevision = revision;
        Boards[0].cDigitalIOHandler = MakeOwnedRef<TDigitalIOHandler>(0);
        box->ClearTraffic();
        return box;
    }

    static TDigitalIOHandler& Handler() { return *Boards[0].cDigitalIOHandler; }

    // The values written to one register, in order.
    static std::vector<std::uint32_t> WritesOf(const sim::SimBox& box, unsigned reg) {
        std::vector<std::uint32_t> out;
        for (const auto& [r, v] : box.RegisterWrites())
            if (r == reg) out.push_back(v);
        return out;
    }
};

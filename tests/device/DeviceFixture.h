// Shared set-up of the device-layer tests: a clean simulated machine and device layer per test.
#pragma once

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "device/KernelDriver.h"
#include "platform/DeviceInterfaces.h"
#include "platform/LastError.h"
#include "platform/sim/SimKernel.h"
#include "support/DeviceTestHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        ResetDeviceLayerForTests();
        ASSERT_TRUE(plat::BindSetupApi());
    }
    void TearDown() override {
        ResetDeviceLayerForTests();
        // Every register request of a test must be framed as the box takes it.
        for (const auto& box : sim::Boxes())
            for (const auto& fault : box->FramingFaults())
                ADD_FAILURE() << "framing fault: " << fault;
        sim::Reset();
    }

    static sim::BoxConfig Box(int kind = 3, int instance = 0) {
        sim::BoxConfig config;
        config.kind = kind;
        config.instance = instance;
        return config;
    }

    // Makes the adapter of `board`, opens it on the board-th box and forgets the traffic of the open.
    static TUSBAdapter& OpenSlot(int board, const std::shared_ptr<sim::SimBox>& box) {
        auto& slot = Adapters[static_cast<std::size_t>(board)];
        if (!slot) slot = std::make_unique<TUSBAdapter>();
        EXPECT_EQ(slot->Open(static_cast<std::uint32_t>(board), kAdapterKindUsb2), 0);
        box->ClearTraffic();
        sim::ClearTrace();
        return *slot;
    }

    // The requests of one control code the box received.
    static std::vector<sim::Traffic> Requests(const sim::SimBox& box, std::uint32_t code) {
        std::vector<sim::Traffic> out;
        for (auto& t : box.TrafficLog())
            if (t.code == code) out.push_back(t);
        return out;
    }

    static std::vector<std::uint8_t> Dword(std::uint32_t v) {
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
};

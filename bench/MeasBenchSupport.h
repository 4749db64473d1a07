// Shared set-up of the benchmarks that measure through MeasFct: simulated boxes at the USB 2.0
// limit, each with a block group of 16 analog inputs, set up through commands 0, 1, 2 and 5 on
// the simulated host as a host does it.
#pragma once

#include "gpi/ErrorReporting.h"
#include "gpi/MeasCommands.h"
#include "gpi/MeasFct.h"
#include "gpi/MeasState.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceInterfaces.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimStream.h"
#include "platform/sim/host/SimHost.h"

#include "platform/HostServices.h"
#include "support/HardwareTestHooks.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

inline constexpr std::uint32_t kMeasChannels = 16;
inline constexpr std::uint32_t kValuesPerCall = 4096;
inline constexpr std::uint32_t kScansPerCall = kValuesPerCall / kMeasChannels;
// 80 MHz / (45 + 3): the frame rate of the box at the USB 2.0 limit.
inline constexpr double kUsbInterval = 48.0 / 80e6;

// The simulated machine, the device layer and the board tables as at start.
inline void ResetMachine() {
    for (std::int32_t b = 0; b < kBoardSlots; ++b)
        // Clean-up: the stop's result changes nothing of the reset.
        if (Boards[static_cast<std::size_t>(b)].cMeasProcessor) (void)StopAcquisition(b);
    for (auto& board : Boards)
        board = TBoard{};
    for (auto& fifos : BoardFifos) {
        FifoDestroy(&fifos.ADFifo);
        FifoDestroy(&fifos.CTFifo);
    }
    ResetDeviceLayerForTests();
    sim::Reset();
    sim::SetTraceEcho(false);
    LastMeasError = 0;
    BoardConfigured.fill(0);
    WriteSettingsDefaults();
}

// Multiplexed boxes in slots 0 to boards - 1, one device record with a board entry each, and per
// board a block group of 16 analog inputs (group number board + 1), set up through commands 0, 1,
// 2 and 5 at the USB 2.0 rate.
struct BlockMeasurement {
    simhost::SimHost host;
    void* hostObject = nullptr;
    simhost::DeviceRecord device;
    std::vector<simhost::InputGroupRecord> groups;
    std::vector<void*> starts;
    std::vector<std::shared_ptr<sim::SimBox>> boxes;

    // Empty when all went well, else what failed.
    std::string SetUp(sim::SimStream::Pacing pacing, std::int32_t boards = 1) {
        ResetMachine();
        SetKernelBufferSettleTimeForTests(0);
        if (!plat::BindSetupApi()) return "no device interfaces";
        std::vector<TPresentBox> present;
        std::vector<simhost::BoardEntryDef> entries;
        for (std::int32_t b = 0; b < boards; ++b) {
            sim::BoxConfig config = sim::PresetBox(2, 2);
            config.instance = b;
            config.registers[31] = sim::RevisionRegister(0x170509);
            config.registers[30] |= 0x100; // 80 MHz base clock
            auto box = sim::AddBox(config);
            box->Stream().SetPacing(pacing);
            box->Stream().SetCountDataTraffic(true);
            boxes.push_back(box);
            present.push_back({b, ""});
            entries.push_back({"USB-Plano_" + std::to_string(b), "Box " + std::to_string(b)});
            host.script.sampleInterval[static_cast<std::uint32_t>(b) + 1] = kUsbInterval;
        }
        NameLists.BoardHandle.Replace(BuildBoardNameList(present));

        hostObject = host.AddHost();
        device = host.AddDevice(hostObject, entries);
        MeasFct(MC_INIT, hostObject);
        MeasFct(MC_DEVICE_INIT, device.device);
        if (LastMeasError != 0) return "command 1: error " + std::to_string(LastMeasError);
        for (std::int32_t b = 0; b < boards; ++b) {
            // The card's converter takes 250 kS/s over all channels; this box converts 16
            // channels at the full frame rate, as fast as the USB link carries them.
            Boards[static_cast<std::size_t>(b)].Flashdaten.AD.Speed = 30000;
            simhost::InputGroupDef def;
            def.groupNumber = static_cast<std::uint32_t>(b) + 1;
            def.device = device.device;
            def.host = hostObject;
            def.acquisitionMode = 4;
            for (std::uint32_t c = 0; c < kMeasChannels; ++c)
                def.channels.push_back(
                    {static_cast<std::uint8_t>(b + 1), static_cast<std::int32_t>(c), "analog_in1", 0});
            groups.push_back(host.AddInputGroup(def));
            MeasFct(MC_INPUT_GROUP_INIT, groups.back().group);
            if (LastMeasError != 0) return "command 2: error " + std::to_string(LastMeasError);
            const std::uint32_t divisor = Boards[static_cast<std::size_t>(b)].nADSampleDivisor;
            if (divisor != 45) return "divisor " + std::to_string(divisor);
        }
        MeasFct(MC_PREPARE, device.device);
        for (std::int32_t b = 0; b < boards; ++b) {
            if (!Boards[static_cast<std::size_t>(b)].cMeasProcessor) return "command 5 prepared no board";
            starts.push_back(host.AddStartInfo(groups[static_cast<std::size_t>(b)].group, 4));
        }
        return {};
    }

    // Commands 12 and 13; empty when the host's memory balances and the boards are closed again.
    std::string End() {
        for (const auto& group : groups)
            MeasFct(MC_INPUT_GROUP_EXIT, group.group);
        MeasFct(MC_DEVICE_EXIT, device.device);
        const simhost::MemoryStats memory = host.Memory();
        std::string fault;
        if (memory.liveBlocks != 0) fault = "host memory not returned";
        if (!host.GuardViolations().empty()) fault = "guard bytes touched";
        for (const auto& adapter : Adapters)
            if (adapter && adapter->OpenHandles() != 0) fault = "board left open";
        ResetMachine();
        return fault;
    }
};

// What timing a command 7 call adds to the driver's share measured around it: the parts of the
// clock reads (steady clock) around the call and inside the simulated host's two block services
// that lie outside the intervals they time. Measured as the median over many calls of the two
// services alone, on a group of their own (`spareGroup`, which commits nothing).
inline std::chrono::nanoseconds TimingLeak(const simhost::SimHost& host, void* hostObject,
                                           std::uint32_t spareGroup) {
    constexpr int kSamples = 20001;
    std::vector<std::chrono::nanoseconds> leaks;
    leaks.reserve(kSamples);
    GfsMeasGetBlockBuffer(hostObject, spareGroup); // the buffer made before
    for (int k = 0; k < kSamples; ++k) {
        const auto inHost = host.BlockServiceTime();
        const auto t0 = std::chrono::steady_clock::now();
        GfsMeasGetBlockBuffer(hostObject, spareGroup);
        GfsMeasCommitBlock(hostObject, spareGroup, 0, 0);
        const auto t1 = std::chrono::steady_clock::now();
        leaks.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0) -
                        (host.BlockServiceTime() - inHost));
    }
    std::nth_element(leaks.begin(), leaks.begin() + kSamples / 2, leaks.end());
    return leaks[kSamples / 2];
}

} // namespace bench

// Whole measurements through MeasFct, as the host runs them: a simulated machine with boxes, the
// simulated host with its records, and the driver's state as at library load.
//
// A test adds its boxes, builds the device (one board entry per box) and its groups through the
// simulated host's record builders, and then calls the commands in the host's order. End() runs
// the host's closing commands (12 for every input group, 11 for every output group, 13 for the
// device); Balanced() checks what must hold afterwards: host memory returned, block memory
// released, the boards' open counts back, every guard byte intact.
#pragma once

#include "../gpi/MeasTestSupport.h"
#include "gpi/MeasFct.h"
#include "gpi/MeasState.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"
#include "hardware/BoardFifos.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimStream.h"
#include "platform/sim/host/SimHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace systest {

// The measurement commands, as the host numbers them.
enum : std::int32_t {
    kInit = 0,
    kDeviceInit = 1,
    kInputGroup = 2,
    kOutputGroup = 3,
    kPrepare = 5,
    kStart = 6,
    kGetValues = 7,
    kPutValues = 8,
    kOutputGroupEnd = 11,
    kInputGroupEnd = 12,
    kDeviceEnd = 13,
    kClockInit = 16,
    kClockNop = 17,
    kClockTick = 18,
};

// Module idents of preset boxes.
inline constexpr std::uint32_t kMux = 2;    // 16 analog inputs, 4 analog outputs, 2 counters, 16 lines
inline constexpr std::uint32_t kAudio = 15; // two 24-bit converters

// Offsets of the host interface, for what the host itself reads or writes in its records.
inline constexpr std::size_t kChannelRingIndex = 42;
inline constexpr std::size_t kChannelRingSize = 60;
inline constexpr std::size_t kChannelBuffer = 78;
inline constexpr std::size_t kEntryBlock = 0;
inline constexpr std::size_t kBlockDiskBuffer = 0;
inline constexpr std::size_t kBlockDiskCount = 8;
inline constexpr std::size_t kGroupMaxValues = 35;

template <typename T> T Load(const void* record, std::size_t offset) {
    T v{};
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof v);
    return v;
}
template <typename T> void Store(void* record, std::size_t offset, T v) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &v, sizeof v);
}

// A message the host was asked to show.
struct Shown {
    std::int64_t code = 0;
    std::string text;
    std::int64_t withText = 0;
    friend bool operator==(const Shown&, const Shown&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << s.code << ", \"" << s.text << "\", " << s.withText << "}";
}

class SystemTest : public ::testing::Test {
public:
    void SetUp() override {
        gpitest::BeginMeasurementTest();
        boxes.clear();
        inputGroups.clear();
        outputGroups.clear();
        hostSim.ClearCalls();
        host = hostSim.AddHost();
    }

    void TearDown() override {
        // What a failed test left open is ended as the host would end it, so that nothing of it
        // reaches the next test.
        End();
        // Whatever a failed test left running is stopped before the machine goes.
        gpitest::StopEveryAcquisition();
        for (const auto& box : sim::Boxes())
            for (const auto& fault : box->FramingFaults())
                ADD_FAILURE() << "framing fault: " << fault;
        gpitest::EndMeasurementTest();
    }

    // A preset box in the next slot, streaming only what a test delivers.
    std::shared_ptr<sim::SimBox> AddBox(std::uint32_t ident) {
        sim::BoxConfig config = sim::PresetBox(ident, 2);
        config.registers[31] = sim::RevisionRegister(0x170509);
        auto box = sim::AddBox(config);
        box->Stream().SetPacing(sim::SimStream::Pacing::Manual);
        box->Stream().SetCountDataTraffic(true);
        boxes.push_back(box);
        return box;
    }

    // The driver's board list as its start-up finds the boxes; the device with one board entry per
    // box (entry k names slot k - 1, display name "Box <slot>"), or with the entries given.
    void BuildDevice(std::vector<simhost::BoardEntryDef> entries = {}) {
        std::vector<TPresentBox> present;
        for (std::size_t slot = 0; slot < boxes.size(); ++slot)
            present.push_back({static_cast<std::int32_t>(slot), ""});
        NameLists.BoardHandle.Replace(BuildBoardNameList(present));
        if (entries.empty())
            for (std::size_t slot = 0; slot < boxes.size(); ++slot)
                entries.push_back({"USB-Plano_" + std::to_string(slot), "Box " + std::to_string(slot)});
        BuildDeviceNamed(std::move(entries));
    }
    // The device with the board entries given; the board list stays as it is.
    void BuildDeviceNamed(std::vector<simhost::BoardEntryDef> entries) {
        device = hostSim.AddDevice(host, entries);
    }

    // Commands 0 and 1: the start of every measurement.
    void BeginMeasurement() {
        MeasFct(kInit, host);
        MeasFct(kDeviceInit, device.device);
    }

    simhost::InputGroupRecord Input(std::uint32_t mode, std::vector<simhost::InputChannelDef> channels,
                                    std::uint32_t number = 1) {
        simhost::InputGroupDef def;
        def.groupNumber = number;
        def.device = device.device;
        def.host = host;
        def.acquisitionMode = mode;
        def.channels = std::move(channels);
        auto group = hostSim.AddInputGroup(def);
        inputGroups.push_back(group.group);
        return group;
    }

    simhost::OutputGroupRecord Output(std::vector<simhost::OutputChannelDef> channels,
                                      std::uint32_t number = 1) {
        simhost::OutputGroupDef def;
        def.groupNumber = number;
        def.device = device.device;
        def.host = host;
        def.channels = std::move(channels);
        auto group = hostSim.AddOutputGroup(def);
        outputGroups.push_back(group.group);
        return group;
    }

    void Start(const simhost::InputGroupRecord& group, std::uint32_t mode) {
        MeasFct(kStart, hostSim.AddStartInfo(group.group, mode));
    }

    // The host's closing commands for everything built so far.
    void End() {
        for (void* group : inputGroups)
            MeasFct(kInputGroupEnd, group);
        for (void* group : outputGroups)
            MeasFct(kOutputGroupEnd, group);
        MeasFct(kDeviceEnd, device.device);
        inputGroups.clear();
        outputGroups.clear();
    }

    // What must hold after command 13.
    void ExpectBalanced() const {
        const simhost::MemoryStats memory = hostSim.Memory();
        EXPECT_EQ(memory.liveBlocks, 0u);
        EXPECT_EQ(memory.liveBytes, 0u);
        EXPECT_EQ(memory.frees, memory.allocations);
        EXPECT_EQ(memory.doubleFrees, 0);
        EXPECT_EQ(memory.foreignFrees, 0);
        EXPECT_EQ(memory.nilFrees, 0);
        EXPECT_EQ(memory.sizeMismatches, 0);
        EXPECT_EQ(BlockMemoryInUse(), 0u);
        EXPECT_EQ(hostSim.GuardViolations(), std::vector<std::string>{});
        for (std::size_t slot = 0; slot < boxes.size(); ++slot) {
            SCOPED_TRACE(::testing::Message() << "board " << slot);
            const auto& adapter = Adapters[slot];
            EXPECT_EQ(adapter ? adapter->OpenHandles() : 0, 0);
            EXPECT_EQ(boxes[slot]->OpenHandles(), 0);
            EXPECT_FALSE(Boards[slot].cMeasProcessor);
        }
    }

    std::vector<Shown> Messages() const {
        std::vector<Shown> out;
        for (const auto& c : hostSim.CallsTo(50))
            out.push_back({c.n[2], c.s[0], c.n[3]});
        return out;
    }

    // Delivers frames from the box of `slot` and waits until its acquisition thread has taken them.
    static void Deliver(sim::SimBox& box, std::int32_t slot, std::uint64_t frames) {
        const auto& processor = Boards[static_cast<std::size_t>(slot)].cMeasProcessor;
        ASSERT_TRUE(processor);
        const auto before = static_cast<std::uint64_t>(processor->TickCount());
        ASSERT_EQ(box.Stream().DeliverFrames(frames), frames);
        ASSERT_TRUE(Eventually(
            [&] { return static_cast<std::uint64_t>(processor->TickCount()) == before + frames; }));
    }

    // Waits until every ring of the board of `slot` that its lists fill holds `scans` scans: the
    // acquisition thread counts frames before it has put them into the rings. The AD words of a
    // frame that only carries them for its lines or counters fill no ring.
    static bool WaitForScans(std::int32_t slot, std::int64_t scans) {
        const TBoard& board = Boards[static_cast<std::size_t>(slot)];
        return Eventually([&] {
            if (board.nADChannelListSize > 0 && !board.bADSkipData &&
                GetBufferState(slot, kBufferADLevel) < scans)
                return false;
            if (board.nCTChannelListSize > 0 && GetBufferState(slot, kBufferCTLevel) < scans) return false;
            if (DIO_GetTTLScanListLength(slot) > 0 &&
                (!board.cDigitalIOHandler || board.cDigitalIOHandler->GetFifoLevel() < scans))
                return false;
            return true;
        });
    }

    // Command 7 until the host has received `values` block values (or a generous deadline).
    void Drain(const simhost::InputGroupRecord& group, std::size_t values) {
        Eventually([&] {
            MeasFct(kGetValues, group.group);
            std::size_t received = 0;
            for (const auto& block : hostSim.CommittedBlocks())
                received += block.values.size();
            return received >= values;
        });
    }

    // Every value of every block the host received, in order; the scans of each block.
    std::vector<std::uint32_t> BlockValues(std::vector<std::uint32_t>* scans = nullptr) const {
        std::vector<std::uint32_t> all;
        for (const auto& block : hostSim.CommittedBlocks()) {
            EXPECT_FALSE(block.overrun);
            all.insert(all.end(), block.values.begin(), block.values.end());
            if (scans != nullptr) scans->push_back(block.scans);
        }
        return all;
    }

    simhost::SimHost hostSim;
    void* host = nullptr;
    simhost::DeviceRecord device;
    std::vector<std::shared_ptr<sim::SimBox>> boxes;
    std::vector<void*> inputGroups;
    std::vector<void*> outputGroups;
};

} // namespace systest

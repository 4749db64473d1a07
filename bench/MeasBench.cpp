// Block measurements through MeasFct, on a simulated box and the simulated host.
//
// BM_GetValuesBlock/<words>: command 7 in block mode on a group of 16 analog inputs, each call
// moving 4096 values (256 scans) from a full AD ring into the host's block (16384 bytes, the
// argument counts them in 16-bit words). The simulated host keeps a copy of every block it is
// given; BM_HostCommit does only that host side (block buffer, 4096 stores, commit) for
// comparison. BM_Memcpy copies the same 16384 bytes.
//
// BM_MeasUsbRate: the whole measurement, commands 0, 1, 2, 5, 6, then 7 in a loop for about a
// second, 12 and 13, with the box streaming in real time at 1.667 M frames/s of 16 AD words
// (80 MHz base clock, divisor 45: 53.3 MB/s, the USB 2.0 high-speed bulk limit). It reports the
// scans the host received, the frames the box lost, the scans whose values differ from the
// box's, and the bytes per second the host received.
#include "gpi/MeasCommands.h"
#include "gpi/MeasFct.h"
#include "gpi/MeasState.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "gpi/ErrorReporting.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceInterfaces.h"
#include "platform/HostServices.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimStream.h"
#include "platform/sim/host/SimHost.h"

#include "BenchSupport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kChannels = 16;
constexpr std::uint32_t kValuesPerCall = 4096;
constexpr std::uint32_t kScansPerCall = kValuesPerCall / kChannels;
constexpr std::int64_t kHostBlockWords = 2 * kValuesPerCall; // 32-bit values
constexpr std::int64_t kCalls = 4000;                        // calls of BM_GetValuesBlock
// 80 MHz / (45 + 3): the frame rate of the box at the USB 2.0 limit.
constexpr double kUsbInterval = 48.0 / 80e6;
constexpr auto kDuration = std::chrono::milliseconds(1000);

void BM_Memcpy(benchmark::State& state) {
    bench::Memcpy(state);
}

// The simulated machine, the device layer and the board tables as at start.
void ResetMachine() {
    for (std::int32_t b = 0; b < kBoardSlots; ++b)
        if (Boards[static_cast<std::size_t>(b)].cMeasProcessor) StopAcquisition(b);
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

// A block group of 16 analog inputs on one multiplexed box in slot 0, set up through commands
// 0, 1, 2 and 5 at the USB 2.0 rate.
struct BlockMeasurement {
    simhost::SimHost host;
    void* hostObject = nullptr;
    simhost::DeviceRecord device;
    simhost::InputGroupRecord group;
    void* start = nullptr;
    std::shared_ptr<sim::SimBox> box;

    // Empty when all went well, else what failed.
    std::string SetUp(sim::SimStream::Pacing pacing) {
        ResetMachine();
        SetKernelBufferSettleTimeForTests(0);
        if (!plat::BindSetupApi()) return "no device interfaces";
        sim::BoxConfig config = sim::PresetBox(2, 2);
        config.registers[31] = sim::RevisionRegister(0x170509);
        config.registers[30] |= 0x100; // 80 MHz base clock
        box = sim::AddBox(config);
        box->Stream().SetPacing(pacing);
        box->Stream().SetCountDataTraffic(true);
        NameLists.BoardHandle.Replace(BuildBoardNameList(std::vector<TPresentBox>{{0, ""}}));

        host.script.sampleInterval[1] = kUsbInterval;
        hostObject = host.AddHost();
        device = host.AddDevice(hostObject, {{"USB-Plano_0", "Box 0"}});
        MeasFct(MC_INIT, hostObject);
        MeasFct(MC_DEVICE_INIT, device.device);
        if (LastMeasError != 0) return "command 1: error " + std::to_string(LastMeasError);
        // The card's converter takes 250 kS/s over all channels; this box converts 16 channels at
        // the full frame rate, as fast as the USB link carries them.
        Boards[0].Flashdaten.AD.Speed = 30000;

        simhost::InputGroupDef def;
        def.device = device.device;
        def.host = hostObject;
        def.acquisitionMode = 4;
        for (std::uint32_t c = 0; c < kChannels; ++c)
            def.channels.push_back({1, static_cast<std::int32_t>(c), "analog_in1", 0});
        group = host.AddInputGroup(def);
        MeasFct(MC_INPUT_GROUP_INIT, group.group);
        if (LastMeasError != 0) return "command 2: error " + std::to_string(LastMeasError);
        if (Boards[0].nADSampleDivisor != 45) return "divisor " + std::to_string(Boards[0].nADSampleDivisor);
        MeasFct(MC_PREPARE, device.device);
        if (!Boards[0].cMeasProcessor) return "command 5 prepared no board";
        start = host.AddStartInfo(group.group, 4);
        return {};
    }

    // Commands 12 and 13; empty when the host's memory balances and the board is closed again.
    std::string End() {
        MeasFct(MC_INPUT_GROUP_EXIT, group.group);
        MeasFct(MC_DEVICE_EXIT, device.device);
        const simhost::MemoryStats memory = host.Memory();
        std::string fault;
        if (memory.liveBlocks != 0) fault = "host memory not returned";
        if (!host.GuardViolations().empty()) fault = "guard bytes touched";
        if (Adapters[0] && Adapters[0]->OpenHandles() != 0) fault = "board left open";
        ResetMachine();
        return fault;
    }
};

void BM_GetValuesBlock(benchmark::State& state) {
    BlockMeasurement m;
    std::string fault = m.SetUp(sim::SimStream::Pacing::Manual);
    // A ring holding the words of every call, filled before the timing starts.
    TFifo& ring = BoardFifos[0].ADFifo;
    FifoDestroy(&ring);
    const auto ringWords = static_cast<std::int32_t>(kCalls * kValuesPerCall);
    std::vector<std::uint16_t> words(static_cast<std::size_t>(ringWords));
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>((i % kChannels) << 12 | (i / kChannels & 0xFFF));
    if (fault.empty() &&
        (!FifoCreate(&ring, ringWords) || FifoWrite(&ring, words.data(), ringWords) != ringWords))
        fault = "ring not filled";
    if (!fault.empty()) {
        state.SkipWithError(fault.c_str());
        m.End();
        return;
    }
    for (auto _ : state)
        MeasFct(MC_GET_VALUES, m.group.group);
    bench::SetThroughput(state, kHostBlockWords * 2);

    // Every call handed over a whole block, in order.
    const auto blocks = m.host.CommittedBlocks();
    bool complete = blocks.size() == static_cast<std::size_t>(state.iterations());
    for (std::size_t b = 0; complete && b < blocks.size(); ++b) {
        complete = blocks[b].scans == kScansPerCall && blocks[b].channels == kChannels &&
                   blocks[b].values.size() == kValuesPerCall &&
                   blocks[b].values[kValuesPerCall - 1] == words[(b + 1) * kValuesPerCall - 1];
    }
    fault = m.End();
    if (!complete) fault = "blocks incomplete";
    if (!fault.empty()) state.SkipWithError(fault.c_str());
}

// The simulated host's side of one block: buffer, values, commit.
void BM_HostCommit(benchmark::State& state) {
    simhost::SimHost host;
    void* hostObject = host.AddHost();
    for (auto _ : state) {
        void* buffer = GfsMeasGetBlockBuffer(hostObject, 1);
        auto* values = static_cast<std::uint32_t*>(buffer);
        for (std::uint32_t i = 0; i < kValuesPerCall; ++i)
            values[i] = i;
        GfsMeasCommitBlock(hostObject, 1, kChannels, kScansPerCall);
    }
    bench::SetThroughput(state, kHostBlockWords * 2);
}

void BM_MeasUsbRate(benchmark::State& state) {
    for (auto _ : state) {
        BlockMeasurement m;
        std::string fault = m.SetUp(sim::SimStream::Pacing::RealTime);
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            m.End();
            return;
        }
        MeasFct(MC_START, m.start);
        const sim::StreamLayout layout = m.box->Stream().Layout();
        const auto t0 = std::chrono::steady_clock::now();
        std::uint64_t calls = 0;
        while (std::chrono::steady_clock::now() - t0 < kDuration) {
            MeasFct(MC_GET_VALUES, m.group.group);
            ++calls;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::uint64_t made = m.box->Stream().FramesMade();
        const std::uint64_t overruns = m.box->Stream().OverrunFrames();
        const bool failed = Boards[0].cMeasProcessor && Boards[0].cMeasProcessor->LastError() != 0;
        const bool messages = m.host.CountOf(50) != 0;
        fault = m.End();

        // Every scan the host received against the frames the box sent, in order.
        std::uint64_t scans = 0, wrong = 0;
        for (const auto& block : m.host.CommittedBlocks()) {
            for (std::uint32_t s = 0; s < block.scans; ++s, ++scans) {
                const std::vector<std::uint16_t> frame = sim::SimStream::ExpectedFrame(layout, scans);
                for (std::uint32_t c = 0; c < kChannels; ++c) {
                    if (block.values[std::size_t{s} * kChannels + c] != frame[c]) {
                        ++wrong;
                        break;
                    }
                }
            }
        }
        state.SetIterationTime(seconds);
        state.SetBytesProcessed(static_cast<std::int64_t>(scans * kChannels * 2));
        state.counters["scans"] = static_cast<double>(scans);
        state.counters["frames_made"] = static_cast<double>(made);
        state.counters["lost_frames"] = static_cast<double>(overruns);
        state.counters["wrong_scans"] = static_cast<double>(wrong);
        state.counters["calls"] = static_cast<double>(calls);
        state.counters["MB/s"] = static_cast<double>(scans) * kChannels * 2 / seconds / 1e6;
        if (fault.empty() && (failed || messages)) fault = "the acquisition reported an error";
        if (fault.empty() && (overruns != 0 || wrong != 0)) fault = "scans lost or wrong";
        if (!fault.empty()) state.SkipWithError(fault.c_str());
    }
}

BENCHMARK(BM_Memcpy)->Arg(kHostBlockWords);
BENCHMARK(BM_GetValuesBlock)->Arg(kHostBlockWords)->Iterations(kCalls);
BENCHMARK(BM_HostCommit)->Arg(kHostBlockWords)->Iterations(kCalls);
BENCHMARK(BM_MeasUsbRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::Main(argc, argv, "bytes written into the host's block; memcpy copies the same 16384 bytes",
                       kHostBlockWords);
}

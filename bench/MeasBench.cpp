// Block measurements through MeasFct, on a simulated box and the simulated host.
//
// BM_GetValuesBlock/<words>: command 7 in block mode on a group of 16 analog inputs, each call
// moving 4096 values (256 scans) from a full AD ring into the host's block (16384 bytes, the
// argument counts them in 16-bit words). Its time is the driver's share of each call: the time the
// simulated host spends in its block services (865, 866; it keeps no copies here) is taken out,
// and so is what the timing itself adds (`timing_ns`, measured on the host's services alone).
// It also counts the heap allocations per call. BM_HostBlockServices does only that host side
// (block buffer and commit) for comparison. BM_Memcpy copies the same 16384 bytes.
//
// BM_MeasUsbRate: the whole measurement, commands 0, 1, 2, 5, 6, then 7 in a loop for about a
// second, 12 and 13, with the box streaming in real time at 1.667 M frames/s of 16 AD words
// (80 MHz base clock, divisor 45: 53.3 MB/s, the USB 2.0 high-speed bulk limit). It reports the
// scans the host received, the frames the box lost, the scans whose values differ from the
// box's, and the bytes per second the host received.
#include "BenchSupport.h"
#include "CountingAllocator.h"
#include "MeasBenchSupport.h"

#include "platform/HostServices.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using bench::BlockMeasurement;
using bench::kMeasChannels;
using bench::kScansPerCall;
using bench::kValuesPerCall;

constexpr std::int64_t kHostBlockWords = 2 * kValuesPerCall; // 32-bit values
constexpr std::int64_t kCalls = 4000;                        // calls of BM_GetValuesBlock
constexpr auto kDuration = std::chrono::milliseconds(1000);

void BM_Memcpy(benchmark::State& state) {
    bench::Memcpy(state);
}

// Word i of the ring of BM_GetValuesBlock: its channel and its scan.
std::uint16_t RingWord(std::size_t i) {
    return static_cast<std::uint16_t>((i % kMeasChannels) << 12 | (i / kMeasChannels & 0xFFF));
}

void BM_GetValuesBlock(benchmark::State& state) {
    BlockMeasurement m;
    std::string fault = m.SetUp(sim::SimStream::Pacing::Manual);
    m.host.script.keepBlocks = false;
    const simhost::InputGroupRecord& group = m.groups.front();
    // A ring holding the words of every call, filled before the timing starts.
    TFifo& ring = BoardFifos[0].ADFifo;
    FifoDestroy(&ring);
    const auto ringWords = static_cast<std::int32_t>(kCalls * kValuesPerCall);
    {
        std::vector<std::uint16_t> words(static_cast<std::size_t>(ringWords));
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = RingWord(i);
        if (fault.empty() &&
            (!FifoCreate(&ring, ringWords) || FifoWrite(&ring, words.data(), ringWords) != ringWords))
            fault = "ring not filled";
    }
    if (!fault.empty()) {
        state.SkipWithError(fault.c_str());
        m.End();
        return;
    }
    // The host's buffer exists before the first call, as it does once a measurement runs.
    GfsMeasGetBlockBuffer(m.hostObject, 1);
    const auto leak = bench::TimingLeak(m.host, m.hostObject, 99);

    const std::uint64_t allocationsBefore = bench::AllocationCount();
    std::size_t call = 0;
    bool complete = true;
    for (auto _ : state) {
        const auto hostBefore = m.host.BlockServiceTime();
        const auto t0 = std::chrono::steady_clock::now();
        MeasFct(MC_GET_VALUES, group.group);
        const auto t1 = std::chrono::steady_clock::now();
        const auto hostTime = m.host.BlockServiceTime() - hostBefore;
        state.SetIterationTime(
            std::max(0.0, std::chrono::duration<double>(t1 - t0 - hostTime - leak).count()));

        // Every call handed over a whole block, in order.
        const simhost::BlockCommit block = m.host.LastBlock(1);
        complete = complete && block.count == call + 1 && block.scans == kScansPerCall &&
                   block.channels == kMeasChannels && !block.overrun;
        for (std::size_t v = 0; complete && v < kValuesPerCall; ++v) {
            std::uint32_t value = 0;
            std::memcpy(&value, block.values + 4 * v, 4);
            complete = value == RingWord(call * kValuesPerCall + v);
        }
        ++call;
    }
    const std::uint64_t allocations = bench::AllocationCount() - allocationsBefore;
    bench::SetThroughput(state, kHostBlockWords * 2);
    state.counters["timing_ns"] = static_cast<double>(leak.count());
    state.counters["allocs_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    fault = m.End();
    if (!complete) fault = "blocks incomplete or wrong";
    if (!fault.empty()) state.SkipWithError(fault.c_str());
}

// The simulated host's side of one block, as BM_GetValuesBlock finds it: buffer and commit.
void BM_HostBlockServices(benchmark::State& state) {
    simhost::SimHost host;
    host.script.keepBlocks = false;
    void* hostObject = host.AddHost();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GfsMeasGetBlockBuffer(hostObject, 1));
        GfsMeasCommitBlock(hostObject, 1, kMeasChannels, kScansPerCall);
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
        MeasFct(MC_START, m.starts.front());
        const sim::StreamLayout layout = m.boxes.front()->Stream().Layout();
        const auto t0 = std::chrono::steady_clock::now();
        std::uint64_t calls = 0;
        while (std::chrono::steady_clock::now() - t0 < kDuration) {
            MeasFct(MC_GET_VALUES, m.groups.front().group);
            ++calls;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::uint64_t made = m.boxes.front()->Stream().FramesMade();
        const std::uint64_t overruns = m.boxes.front()->Stream().OverrunFrames();
        const bool failed = Boards[0].cMeasProcessor && Boards[0].cMeasProcessor->LastError() != 0;
        const bool messages = m.host.CountOf(50) != 0;
        fault = m.End();

        // Every scan the host received against the frames the box sent, in order.
        std::uint64_t scans = 0, wrong = 0;
        for (const auto& block : m.host.CommittedBlocks()) {
            for (std::uint32_t s = 0; s < block.scans; ++s, ++scans) {
                const std::vector<std::uint16_t> frame = sim::SimStream::ExpectedFrame(layout, scans);
                for (std::uint32_t c = 0; c < kMeasChannels; ++c) {
                    if (block.values[std::size_t{s} * kMeasChannels + c] != frame[c]) {
                        ++wrong;
                        break;
                    }
                }
            }
        }
        state.SetIterationTime(seconds);
        state.SetBytesProcessed(static_cast<std::int64_t>(scans * kMeasChannels * 2));
        state.counters["scans"] = static_cast<double>(scans);
        state.counters["frames_made"] = static_cast<double>(made);
        state.counters["lost_frames"] = static_cast<double>(overruns);
        state.counters["wrong_scans"] = static_cast<double>(wrong);
        state.counters["calls"] = static_cast<double>(calls);
        state.counters["MB/s"] = static_cast<double>(scans) * kMeasChannels * 2 / seconds / 1e6;
        if (fault.empty() && (failed || messages)) fault = "the acquisition reported an error";
        if (fault.empty() && (overruns != 0 || wrong != 0)) fault = "scans lost or wrong";
        if (!fault.empty()) state.SkipWithError(fault.c_str());
    }
}

BENCHMARK(BM_Memcpy)->Arg(kHostBlockWords);
BENCHMARK(BM_GetValuesBlock)->Arg(kHostBlockWords)->Iterations(kCalls)->UseManualTime();
BENCHMARK(BM_HostBlockServices)->Arg(kHostBlockWords)->Iterations(kCalls);
BENCHMARK(BM_MeasUsbRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::Main(
        argc, argv,
        "bytes written into the host's block, in the driver's share of the time; memcpy copies "
        "the same 16384 bytes",
        kHostBlockWords);
}

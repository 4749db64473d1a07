// End to end through MeasFct: simulated boxes stream in real time at the USB 2.0 limit (1.667 M
// frames/s of 16 AD words each, 53.3 MB/s) into their acquisition threads, and one host thread
// drains every box's block group through command 7, as a host does: about every millisecond it
// calls command 7 of each group until the group hands over less than a whole block. The simulated
// host takes each block over in its commit (866) and checks every value against the frames the box
// sent. At the end the boxes stop making frames and the host drains what is left.
//
// BM_DrainUsbRate/<boards>/<resident>: the rings are used as the preparation made them (0), or
// the pages of the part of each ring that the run fills are touched before the start (1), as the
// real platform's page lock does where it is granted; otherwise each page's first write faults
// in the acquisition thread while it holds the ring's lock, and the host's calls wait for it.
//
// Each reports the scans the boxes sent and the host received (none may be lost or wrong), the
// calls of command 7, and the host thread's CPU time (its thread CPU clock) as a share of one core
// over the run: `driver_core` inside the command 7 calls, without the simulated host's block
// services; `host_services_core` those services (865, and 866 with the check, timed inside them,
// with what the timing adds, measured before the run); `host_own_core` the rest of the thread
// (the polling loop); `thread_core` all of it. The rate is the bytes the host's blocks received
// per second; BM_Memcpy copies one block's 16384 bytes.
#include "BenchSupport.h"
#include "MeasBenchSupport.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::BlockMeasurement;
using bench::kMeasChannels;
using bench::kScansPerCall;
using bench::kValuesPerCall;

constexpr std::int64_t kBlockWords = 2 * kValuesPerCall; // 32-bit values
constexpr auto kDuration = std::chrono::milliseconds(1000);
constexpr auto kPollPeriod = std::chrono::milliseconds(1);
constexpr auto kDrainLimit = std::chrono::seconds(20);
// The words of a ring that the run fills, with room to spare: 2 s at the USB rate.
constexpr std::size_t kResidentWords = std::size_t{2} * 1666667 * kMeasChannels;
// The frame index of the AD words repeats after this many frames.
constexpr std::uint32_t kIndexPeriod = 0x1000;

void BM_Memcpy(benchmark::State& state) {
    bench::Memcpy(state);
}

// The calling thread's CPU time in seconds.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The values every scan of a frame index must hold, for each index of the period, as the box's
// description gives them (16 AD words of the layout, in list order).
std::vector<std::uint32_t> ExpectedScans(const sim::StreamLayout& layout) {
    std::vector<std::uint32_t> table(std::size_t{kIndexPeriod} * kMeasChannels);
    for (std::uint32_t f = 0; f < kIndexPeriod; ++f)
        for (std::uint32_t c = 0; c < kMeasChannels; ++c)
            table[std::size_t{f} * kMeasChannels + c] =
                sim::SimStream::ExpectedADWord(layout.adChannels[c], f);
    return table;
}

// The host's side of one group: the frames received so far, the scans found wrong, and the
// commits seen.
struct TGroupCheck {
    std::uint64_t received = 0;
    std::uint64_t wrong = 0;
    std::uint64_t commits = 0;
    std::uint32_t lastScans = 0;
    void Check(const simhost::BlockCommit& block, const std::vector<std::uint32_t>& expected) {
        ++commits;
        lastScans = block.scans;
        if (block.overrun || block.channels != kMeasChannels) {
            wrong += block.scans;
            received += block.scans;
            return;
        }
        std::uint32_t s = 0;
        while (s < block.scans) {
            // A run of scans up to the end of the index period, compared at once.
            const auto index = static_cast<std::uint32_t>((received + s) % kIndexPeriod);
            const std::uint32_t run = std::min(block.scans - s, kIndexPeriod - index);
            const std::size_t bytes = std::size_t{run} * kMeasChannels * 4;
            if (std::memcmp(block.values + std::size_t{s} * kMeasChannels * 4,
                            expected.data() + std::size_t{index} * kMeasChannels, bytes) != 0) {
                for (std::uint32_t k = 0; k < run; ++k)
                    if (std::memcmp(block.values + std::size_t{s + k} * kMeasChannels * 4,
                                    expected.data() + std::size_t{(index + k) % kIndexPeriod} * kMeasChannels,
                                    kMeasChannels * 4) != 0)
                        ++wrong;
            }
            s += run;
        }
        received += block.scans;
    }
};

void BM_DrainUsbRate(benchmark::State& state) {
    const auto boards = static_cast<std::int32_t>(state.range(0));
    const bool resident = state.range(1) != 0;
    for (auto _ : state) {
        BlockMeasurement m;
        std::string fault = m.SetUp(sim::SimStream::Pacing::RealTime, boards);
        m.host.script.keepBlocks = false;
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            m.End();
            return;
        }
        const sim::StreamLayout layout = m.boxes.front()->Stream().Layout();
        for (const auto& box : m.boxes)
            if (box->Stream().Layout().adChannels != layout.adChannels) fault = "boxes of different layouts";
        const std::vector<std::uint32_t> expected = ExpectedScans(layout);
        std::vector<TGroupCheck> checks(static_cast<std::size_t>(boards));
        m.host.script.blockSink = [&](std::uint32_t group, const simhost::BlockCommit& block) {
            if (group >= 1 && group <= checks.size()) checks[group - 1].Check(block, expected);
        };

        // What an empty window of the CPU clock costs, and what a pair of block services costs
        // beyond the time they account (their clock reads and entry), on a group of their own.
        constexpr int kCalibration = 20000;
        double c0 = ThreadCpuSeconds();
        for (int k = 0; k < kCalibration; ++k)
            benchmark::DoNotOptimize(ThreadCpuSeconds());
        const double clockCost = (ThreadCpuSeconds() - c0) / kCalibration;
        constexpr std::uint32_t kSpareGroup = 99;
        GfsMeasGetBlockBuffer(m.hostObject, kSpareGroup);
        const auto accounted = m.host.BlockServiceTime();
        c0 = ThreadCpuSeconds();
        for (int k = 0; k < kCalibration; ++k) {
            GfsMeasGetBlockBuffer(m.hostObject, kSpareGroup);
            GfsMeasCommitBlock(m.hostObject, kSpareGroup, 0, 0);
        }
        const double serviceLeak =
            std::max(0.0, ThreadCpuSeconds() - c0 -
                              std::chrono::duration<double>(m.host.BlockServiceTime() - accounted).count()) /
            kCalibration;
        const auto servicesBefore = m.host.BlockServiceTime();

        if (resident) {
            // The pages of the part of each ring the run fills, touched before the start.
            for (std::int32_t b = 0; b < boards; ++b) {
                TFifo& ring = BoardFifos[static_cast<std::size_t>(b)].ADFifo;
                std::memset(ring.Buffer, 0,
                            std::min(static_cast<std::size_t>(ring.Size), kResidentWords) * 2);
            }
        }
        for (void* start : m.starts)
            MeasFct(MC_START, start);

        std::uint64_t calls = 0, windows = 0;
        double inCalls = 0;
        // One pass: command 7 of each group until it hands over less than a whole block.
        auto pass = [&] {
            const double w0 = ThreadCpuSeconds();
            for (std::size_t b = 0; b < checks.size(); ++b) {
                TGroupCheck& check = checks[b];
                for (;;) {
                    const std::uint64_t before = check.commits;
                    MeasFct(MC_GET_VALUES, m.groups[b].group);
                    ++calls;
                    if (check.commits == before || check.lastScans < kScansPerCall) break;
                }
            }
            inCalls += ThreadCpuSeconds() - w0;
            ++windows;
        };

        const double cpuStart = ThreadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto nextPoll = t0;
        while (std::chrono::steady_clock::now() - t0 < kDuration) {
            pass();
            nextPoll += kPollPeriod;
            std::this_thread::sleep_until(nextPoll);
        }
        // The boxes stop making frames; the host takes what is left.
        std::vector<std::uint64_t> sent;
        for (const auto& box : m.boxes) {
            box->Stream().SetPacing(sim::SimStream::Pacing::Manual);
            sent.push_back(box->Stream().FramesMade());
        }
        const auto drainStart = std::chrono::steady_clock::now();
        auto allReceived = [&] {
            for (std::size_t b = 0; b < checks.size(); ++b)
                if (checks[b].received < sent[b]) return false;
            return true;
        };
        while (!allReceived() && std::chrono::steady_clock::now() - drainStart < kDrainLimit) {
            pass();
            std::this_thread::sleep_for(kPollPeriod);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double threadCpu = ThreadCpuSeconds() - cpuStart;
        std::uint64_t commits = 0;
        for (const TGroupCheck& check : checks)
            commits += check.commits;
        // All of them inside the calls, each call with a block asking for a buffer and committing it.
        const double services =
            std::chrono::duration<double>(m.host.BlockServiceTime() - servicesBefore).count() +
            static_cast<double>(commits) * serviceLeak;
        const double driver = std::max(0.0, inCalls - static_cast<double>(windows) * clockCost - services);

        std::uint64_t scansSent = 0, scansReceived = 0, wrong = 0, lost = 0;
        bool failed = false;
        for (std::size_t b = 0; b < checks.size(); ++b) {
            scansSent += sent[b];
            scansReceived += checks[b].received;
            wrong += checks[b].wrong;
            lost += m.boxes[b]->Stream().OverrunFrames();
            failed = failed || (Boards[b].cMeasProcessor && Boards[b].cMeasProcessor->LastError() != 0);
        }
        const bool messages = m.host.CountOf(50) != 0;
        if (fault.empty())
            fault = m.End();
        else
            m.End();

        state.SetIterationTime(seconds);
        state.SetBytesProcessed(static_cast<std::int64_t>(scansReceived * kMeasChannels * 4));
        state.counters["scans_sent"] = static_cast<double>(scansSent);
        state.counters["scans_received"] = static_cast<double>(scansReceived);
        state.counters["lost_frames"] = static_cast<double>(lost);
        state.counters["wrong_scans"] = static_cast<double>(wrong);
        state.counters["calls"] = static_cast<double>(calls);
        state.counters["driver_core"] = driver / seconds;
        state.counters["host_services_core"] = services / seconds;
        state.counters["host_own_core"] = (threadCpu - driver - services) / seconds;
        state.counters["thread_core"] = threadCpu / seconds;
        state.counters["driver_ns_per_call"] =
            driver / static_cast<double>(std::max<std::uint64_t>(calls, 1)) * 1e9;
        if (fault.empty() && (failed || messages)) fault = "the acquisition reported an error";
        if (fault.empty() && (lost != 0 || wrong != 0 || scansReceived != scansSent))
            fault = "scans lost or wrong";
        if (!fault.empty()) state.SkipWithError(fault.c_str());
    }
}

BENCHMARK(BM_Memcpy)->Arg(kBlockWords);
BENCHMARK(BM_DrainUsbRate)
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::Main(
        argc, argv,
        "bytes the host's blocks received from all boxes in real time; memcpy copies one block's "
        "16384 bytes",
        kBlockWords);
}

// End to end: simulated boxes streaming into the acquisition threads and their rings, with a
// consumer per board draining the AD ring as the host would and checking that no frame is lost.
//
// BM_StreamFast/<boards>: every box delivers as fast as the thread takes (up to 65536 frames of
// 16 AD words at each data-level query). BM_StreamUsbRate/<boards>: every box streams in real
// time at 1.667 M frames/s of 32 bytes (53.3 MB/s, just above the USB 2.0 high-speed bulk limit
// of 53.248 MB/s). Both report the bytes that reached the consumers per second over all boards
// and the frames lost; BM_Memcpy copies one read chunk of the same bytes (the argument of the
// others is the number of boards).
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
#include "support/HardwareTestHooks.h"

#include "BenchSupport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::int32_t kChannels = 16;
constexpr std::uint32_t kFrameBytes = 2u * static_cast<std::uint32_t>(kChannels);
constexpr std::int32_t kRingWords = 1 << 22;
constexpr std::uint32_t kFastFramesPerPoll = 65536;
constexpr std::int64_t kChunkWords = std::int64_t{32678 / kFrameBytes} * kChannels; // one read of the thread
constexpr auto kDuration = std::chrono::milliseconds(1000);

void BM_Memcpy(benchmark::State& state) {
    bench::Memcpy(state);
}

struct Consumer {
    std::uint64_t frames = 0;
    std::uint64_t breaks = 0; // frames whose index does not follow the one before
    std::uint32_t next = 0;
    void Take(const std::uint16_t* words, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; i += static_cast<std::uint32_t>(kChannels)) {
            const std::uint32_t index = words[i] & 0xFFFu; // channel 0: the frame index, 12 bits
            if (index != next) ++breaks;
            next = (index + 1) & 0xFFFu;
            ++frames;
        }
    }
};

void RunStream(benchmark::State& state, bool usbRate) {
    const auto boards = static_cast<std::int32_t>(state.range(0));
    sim::Reset();
    ResetDeviceLayerForTests();
    plat::BindSetupApi();
    sim::StreamLayout layout;
    for (unsigned c = 0; c < static_cast<unsigned>(kChannels); ++c)
        layout.adChannels.push_back(c);
    std::vector<std::shared_ptr<sim::SimBox>> boxes;
    for (std::int32_t b = 0; b < boards; ++b) {
        sim::BoxConfig config = sim::PresetBox(1, 2);
        config.instance = b;
        config.registers[31] = sim::RevisionRegister(0x170509);
        config.registers[30] |= 0x100; // 80 MHz base clock
        config.registers[24] = 45;     // 80 MHz / 48 frames a second
        auto box = sim::AddBox(config);
        box->Stream().SetLayout(layout);
        box->Stream().SetCountDataTraffic(true);
        box->Stream().SetPacing(usbRate ? sim::SimStream::Pacing::RealTime : sim::SimStream::Pacing::Fast,
                                kFastFramesPerPoll);
        boxes.push_back(box);
    }
    bool ready = true;
    for (std::int32_t b = 0; b < boards; ++b) {
        const auto s = static_cast<std::size_t>(b);
        Adapters[s] = std::make_unique<TUSBAdapter>();
        TBoard& board = Boards[s];
        ready = ready && OpenBoard(b) == 1 && Ep6FifoInit(b, 1 << 24) == 0;
        board.nADChannelListSize = kChannels;
        for (std::int32_t c = 0; c < kChannels; ++c)
            board.nADChannelListPlain[static_cast<std::size_t>(c)] = c;
        board.nBurstLen = kFrameBytes;
        board.wBurstLen = static_cast<std::uint32_t>(kChannels);
        board.nADSampleRate = 1666666;
        ready = ready && FifoCreate(&BoardFifos[s].ADFifo, kRingWords);
        board.cMeasProcessor = CreateMeasurementProcessor(b);
        ready = ready && board.cMeasProcessor && board.cMeasProcessor->Reset() == 0 &&
                board.cMeasProcessor->FinalInit() == 0;
    }
    if (!ready) {
        state.SkipWithError("set-up failed");
    } else {
        for (auto _ : state) {
            std::atomic<bool> stop{false};
            std::vector<Consumer> consumers(static_cast<std::size_t>(boards));
            std::vector<std::thread> threads;
            for (std::int32_t b = 0; b < boards; ++b) {
                threads.emplace_back([&, b] {
                    std::vector<std::uint16_t> block(1 << 16);
                    TFifo& ring = BoardFifos[static_cast<std::size_t>(b)].ADFifo;
                    Consumer& consumer = consumers[static_cast<std::size_t>(b)];
                    while (!stop.load()) {
                        const std::int32_t level = FifoGetLevel(&ring);
                        const std::int32_t n = std::min<std::int32_t>(level, 1 << 16) / kChannels * kChannels;
                        if (n == 0) {
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                            continue;
                        }
                        FifoRead(&ring, n, block.data());
                        consumer.Take(block.data(), static_cast<std::uint32_t>(n));
                    }
                });
            }
            const auto t0 = std::chrono::steady_clock::now();
            for (std::int32_t b = 0; b < boards; ++b) {
                // A board that did not start counts no frames, which the figures show.
                (void)Boards[static_cast<std::size_t>(b)].cMeasProcessor->Start();
                (void)Boards[static_cast<std::size_t>(b)].cMeasProcessor->EnableInput();
            }
            std::this_thread::sleep_for(kDuration);
            stop.store(true);
            for (auto& t : threads)
                t.join();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            for (std::int32_t b = 0; b < boards; ++b)
                Boards[static_cast<std::size_t>(b)].cMeasProcessor->Stop();
            state.SetIterationTime(seconds);

            std::uint64_t frames = 0, lost = 0, failed = 0;
            for (std::int32_t b = 0; b < boards; ++b) {
                const auto s = static_cast<std::size_t>(b);
                frames += consumers[s].frames;
                lost += consumers[s].breaks + boxes[s]->Stream().OverrunFrames();
                failed += Boards[s].cMeasProcessor->LastError() != 0 ? 1u : 0u;
            }
            state.SetBytesProcessed(static_cast<std::int64_t>(frames * kFrameBytes));
            state.counters["lost_frames"] = static_cast<double>(lost);
            state.counters["failed_boards"] = static_cast<double>(failed);
            state.counters["MB/s_per_board"] =
                static_cast<double>(frames) * kFrameBytes / seconds / 1e6 / static_cast<double>(boards);
        }
    }
    for (std::int32_t b = 0; b < boards; ++b) {
        const auto s = static_cast<std::size_t>(b);
        Boards[s].cMeasProcessor.reset();
        FifoDestroy(&BoardFifos[s].ADFifo);
        Boards[s] = TBoard{};
    }
    ResetDeviceLayerForTests();
    sim::Reset();
}

void BM_StreamFast(benchmark::State& state) {
    RunStream(state, false);
}
void BM_StreamUsbRate(benchmark::State& state) {
    RunStream(state, true);
}

BENCHMARK(BM_Memcpy)->Arg(kChunkWords);
BENCHMARK(BM_StreamFast)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamUsbRate)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::Main(argc, argv,
                       "bytes that reached the consumers of all boards; memcpy copies one read chunk",
                       kChunkWords);
}

// Throughput of the rings on the acquisition path, beside memcpy of the same bytes.
//
// BM_FifoWriteRead: one FifoWrite and one FifoRead of a block through a locked word ring (two
// block copies, two lock round trips). BM_WordFifoWriteRead: the same through a digital sample
// queue. BM_WordFifoPut: one word a call, as the acquisition thread appends digital samples.
// BM_Memcpy: one copy of the same block. At the end the ratio ring / memcpy is printed per
// block size (bytes per second of the ring divided by those of memcpy).
#include "hardware/BoardFifos.h"
#include "hardware/FifoBuffer.h"

#include "BenchSupport.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using bench::SetThroughput;

void BM_Memcpy(benchmark::State& state) {
    bench::Memcpy(state);
}

void BM_FifoWriteRead(benchmark::State& state) {
    const auto words = static_cast<std::int32_t>(state.range(0));
    std::vector<std::uint16_t> source(static_cast<std::size_t>(words), 0x5A5A), target(source.size());
    TFifo ring;
    // Capacity of one and a half blocks: every second block wraps around the end.
    if (!FifoCreate(&ring, words + words / 2)) {
        state.SkipWithError("FifoCreate failed");
        return;
    }
    for (auto _ : state) {
        if (FifoWrite(&ring, source.data(), words) != words ||
            FifoRead(&ring, words, target.data()) != words) {
            state.SkipWithError("ring refused a block");
            break;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    FifoDestroy(&ring);
    SetThroughput(state, static_cast<std::int64_t>(words) * 2);
}

void BM_WordFifoWriteRead(benchmark::State& state) {
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint16_t> source(words, 0x5A5A), target(words);
    TWordFifoBuffer ring(words + words / 2);
    for (auto _ : state) {
        if (ring.Write(source.data(), words) != static_cast<std::int32_t>(words) ||
            ring.Read(target.data(), words) != static_cast<std::int32_t>(words)) {
            state.SkipWithError("queue refused a block");
            break;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    SetThroughput(state, static_cast<std::int64_t>(words) * 2);
}

void BM_WordFifoPut(benchmark::State& state) {
    constexpr std::uint32_t kBatch = 4096;
    TWordFifoBuffer ring(kBatch + 1);
    std::vector<std::uint16_t> target(kBatch);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kBatch; ++i)
            ring.Put(i);
        ring.Read(target.data(), kBatch);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
    SetThroughput(state, std::int64_t{kBatch} * 2);
}

// 8 KiB, 32 KiB (about one read chunk of the acquisition thread), 512 KiB and 8 MiB blocks.
#define VANTREL_BLOCKS ->Arg(4096)->Arg(16384)->Arg(262144)->Arg(4194304)
BENCHMARK(BM_Memcpy) VANTREL_BLOCKS;
BENCHMARK(BM_FifoWriteRead) VANTREL_BLOCKS;
BENCHMARK(BM_WordFifoWriteRead) VANTREL_BLOCKS;
BENCHMARK(BM_WordFifoPut);
#undef VANTREL_BLOCKS

} // namespace

int main(int argc, char** argv) {
    return bench::Main(argc, argv, "memcpy makes one copy, a ring two");
}

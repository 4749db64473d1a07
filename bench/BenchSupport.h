// Shared parts of the benchmark programs: throughput, a memcpy baseline and a reporter that
// prints each benchmark's bytes per second as a ratio to memcpy of the same bytes in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline void SetThroughput(benchmark::State& state, std::int64_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytesPerIteration);
}

// Page-aligned memory for the references: two buffers from one allocator can land a few bytes
// apart modulo the page size, a layout the CPU copies many times slower (4K aliasing of loads
// against earlier stores), which would make every ratio against it look better than it is.
class TAlignedBuffer {
public:
    static constexpr std::size_t kPage = 4096;
    // `bytes` usable bytes starting `offset` bytes after a page boundary.
    explicit TAlignedBuffer(std::size_t bytes, std::size_t offset = 0)
        : m_memory(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, RoundUp(bytes + offset)))),
          m_offset(offset) {
        if (m_memory == nullptr) std::abort();
        std::memset(m_memory, 0x5A, RoundUp(bytes + offset));
    }
    ~TAlignedBuffer() { std::free(m_memory); }
    TAlignedBuffer(const TAlignedBuffer&) = delete;
    TAlignedBuffer& operator=(const TAlignedBuffer&) = delete;
    std::uint8_t* data() { return m_memory + m_offset; }

private:
    static std::size_t RoundUp(std::size_t n) { return (n + kPage - 1) / kPage * kPage + kPage; }
    std::uint8_t* m_memory;
    std::size_t m_offset;
};

// What every ratio is taken against.
inline constexpr const char* kReferenceNote =
    "reference: memcpy between page-aligned buffers, destination 2048 bytes past a page boundary";

// One copy of range(0) words a pass, from a page-aligned source to a destination 2048 bytes past
// a page boundary, so source and destination never alias in the low address bits.
inline void Memcpy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 2;
    TAlignedBuffer source(bytes), target(bytes, 2048);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    SetThroughput(state, static_cast<std::int64_t>(bytes));
}

// Prints the usual table, then each benchmark's rate against BM_Memcpy with the same first
// argument (the block in words), or against BM_Memcpy/baseBlock for every one when baseBlock is
// given. `note` says what a pass of the others does.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(const char* note, long long baseBlock = -1)
        : ConsoleReporter(OO_Tabular), m_note(note), m_baseBlock(baseBlock) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const auto counter = run.counters.find("bytes_per_second");
            if (counter == run.counters.end()) continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            const long long block = slash == std::string::npos ? 0 : std::atoll(name.c_str() + slash + 1);
            const std::string rest = slash == std::string::npos ? "" : name.substr(slash);
            const auto second = rest.find('/', 1);
            m_rates[name.substr(0, slash) + (second == std::string::npos ? "" : rest.substr(second))][block] =
                counter->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto memcpyRates = m_rates.find("BM_Memcpy");
        if (memcpyRates == m_rates.end()) return;
        std::printf("\nagainst memcpy of the same bytes (%s;\n  %s):\n", m_note, kReferenceNote);
        for (const auto& [bench, rates] : m_rates) {
            if (bench == "BM_Memcpy") continue;
            for (const auto& [block, rate] : rates) {
                const auto base = memcpyRates->second.find(m_baseBlock >= 0 ? m_baseBlock : block);
                if (base == memcpyRates->second.end() || base->second <= 0) continue;
                std::printf("  %-34s %8lld: %8.0f MB/s vs %8.0f MB/s = %.2f\n", bench.c_str(), block,
                            rate / 1e6, base->second / 1e6, rate / base->second);
            }
        }
    }

private:
    const char* m_note;
    long long m_baseBlock;
    std::map<std::string, std::map<long long, double>> m_rates;
};

inline int Main(int argc, char** argv, const char* note, long long baseBlock = -1) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(note, baseBlock);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

// The simulated platform's small services: last error, clock, trace capture and page memory.
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/PageMemory.h"
#include "platform/Text.h"
#include "platform/Trace.h"
#include "platform/sim/SimKernel.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <new>
#include <thread>

namespace {
// Keeps the platform's small services in process-wide state, except the last error, which is held
// per thread so that a failure on one thread leaves the code another is about to read alone. Trace
// lines share one capture behind its mutex. The sleep replacement and the page counters are
// atomics and take no lock.
thread_local std::uint32_t tLastError = 0;

// The sleep replaced (ReplaceSleep): the asked time in the high half, the slept one in the low
// half, so that a sleeping thread reads both together.
std::atomic<std::uint64_t> gSleepReplacement{0};

// The initial 0 maps a sleep of 0 ms to 0 ms, so no flag for "none" is needed. After
// ReplaceSleep(100, 1) the word is 0x0000006400000001: asking for 100 gives 1, asking for 50 gives
// 50.
std::uint32_t SleptTime(std::uint32_t asked) {
    const std::uint64_t replacement = gSleepReplacement.load();
    return static_cast<std::uint32_t>(replacement >> 32) == asked ? static_cast<std::uint32_t>(replacement)
                                                                  : asked;
}
} // namespace

namespace plat {

std::uint32_t GetLastErrorCode() {
    return tLastError;
}
void SetLastErrorCode(std::uint32_t error) {
    tLastError = error;
}

void SleepMs(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(SleptTime(milliseconds)));
}

std::int64_t PerformanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Must match the nanosecond unit of PerformanceCounter: 2,500,000 ticks are 2.5 ms.
std::int64_t PerformanceFrequency() {
    return 1'000'000'000;
}

} // namespace plat

namespace {

struct TraceCapture {
    std::mutex mutex;
    std::vector<std::u16string> lines;
    // Read from the environment once, at the first use of the capture; SetTraceEcho overrides it
    // later.
    bool echo = std::getenv("VANTREL_TRACE_ECHO") != nullptr;
};

TraceCapture& Capture() {
    static TraceCapture capture;
    return capture;
}

constexpr std::align_val_t kPageAlign{4096};

std::atomic<int> gPageFailures{0};
std::atomic<std::size_t> gPageInUse{0};

} // namespace

namespace plat {

void DebugOutput(std::u16string_view line) {
    auto& c = Capture();
    std::lock_guard lock(c.mutex);
    c.lines.emplace_back(line);
    if (c.echo) std::cerr << Narrow(line) << '\n';
}

void* PageAlloc(std::size_t bytes) {
    int failures = gPageFailures.load();
    // Takes one pending failure without losing a concurrent one. A failed exchange reloads
    // `failures`; a successful one leaves the old count in it, so with 1 pending the counter drops
    // to 0 while `failures` stays 1 and this call fails.
    while (failures > 0 && !gPageFailures.compare_exchange_weak(failures, failures - 1)) {
    }
    if (failures > 0 || bytes == 0) {
        SetLastErrorCode(kErrNotEnoughMemory);
        return nullptr;
    }
    void* memory = ::operator new(bytes, kPageAlign, std::nothrow);
    if (!memory) {
        SetLastErrorCode(kErrNotEnoughMemory);
        return nullptr;
    }
    gPageInUse += bytes;
    return memory;
}

// `bytes` must be the size passed to PageAlloc, as it is subtracted from the total unchecked.
void PageFree(void* memory, std::size_t bytes) {
    if (!memory) return;
    ::operator delete(memory, kPageAlign);
    gPageInUse -= bytes;
}

} // namespace plat

namespace sim {

std::vector<std::string> TraceLines() {
    auto& c = Capture();
    std::lock_guard lock(c.mutex);
    std::vector<std::string> out;
    out.reserve(c.lines.size());
    for (auto& l : c.lines)
        out.push_back(plat::Narrow(l));
    return out;
}

void ClearTrace() {
    auto& c = Capture();
    std::lock_guard lock(c.mutex);
    c.lines.clear();
}

void SetTraceEcho(bool echo) {
    auto& c = Capture();
    std::lock_guard lock(c.mutex);
    c.echo = echo;
}

void ReplaceSleep(std::uint32_t asked, std::uint32_t slept) {
    gSleepReplacement.store(std::uint64_t{asked} << 32 | slept);
}

void FailPageAllocs(int count) {
    gPageFailures = count;
}

std::size_t PageMemoryInUse() {
    return gPageInUse;
}

} // namespace sim

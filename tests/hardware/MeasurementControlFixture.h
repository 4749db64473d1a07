// Shared set-up of the measurement-control tests: a preset box opened and identified in slot 0,
// the host's list, rate and trigger set-up, frames delivered on request and checked against what
// the box sent, and the check that a measurement left nothing behind.
#pragma once

#include "HardwareFixture.h"

#include "device/KernelDriver.h"
#include "device/Registers.h"
#include "hardware/Counters.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/sim/SimStream.h"
#include "support/TableRows.h"

#include <algorithm>
#include <functional>
#include <string>

namespace meastest {

using sim::SimStream;
using sim::StreamLayout;

inline constexpr std::uint32_t kMux = 2;      // multiplexed, 16 channels, 250 kS/s, 16 TTL lines
inline constexpr std::uint32_t kSimultan = 6; // simultaneous, 12 channels
inline constexpr std::uint32_t kDual = 17;    // two converters, 16 channels
inline constexpr std::uint32_t kAudio = 15;   // two PCM4220 converters
inline constexpr std::uint32_t kCounters = 9; // counter module

inline bool HasTrace(const std::string& text) {
    const auto lines = sim::TraceLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The frame rate the box runs at, from its description: (divisor + 3) clocks of its base clock,
// 80 MHz when register 30 has bit 8 or 9; the audio module 49152000 / ((divisor + 2) x 256, 128
// or 64 by the speed field of register 59).
inline double BoxFrameRate(const sim::SimBox& box) {
    const double divisor = box.Reg(24);
    if (box.Reg(39) == kAudio) {
        const unsigned speed = box.Reg(59) >> 12 & 3u;
        return 49152000.0 / ((divisor + 2) * (speed == 0 ? 256 : speed == 1 ? 128 : 64));
    }
    return ((box.Reg(30) & 0x300u) != 0 ? 80e6 : 10e6) / (divisor + 3);
}

// What the host lists on a board.
struct Lists {
    std::vector<std::int32_t> ad{};
    std::vector<std::int32_t> counters{};
    std::vector<std::int32_t> ttl{};
    double rate = 0; // 0: none set
};

inline StreamLayout Layout(std::vector<unsigned> ad, unsigned counters = 0, std::vector<unsigned> ttl = {}) {
    StreamLayout layout;
    layout.adChannels = std::move(ad);
    layout.counters = counters;
    layout.ttlGroups = std::move(ttl);
    return layout;
}

using testrows::RowName;

// One measurement's board in slot 0 per test: the set-up and the tear-down stop what runs and
// reset the machine, the device layer and the board tables around every test and table row.
class MeasurementControl : public HardwareTest {
protected:
    void SetUp() override {
        HardwareTest::SetUp();
        SetKernelBufferSettleTimeForTests(0);
    }
    void TearDown() override {
        for (std::int32_t b = 0; b < kBoardSlots; ++b)
            // Clean-up of whatever a test left: a box it removed gives ERR_NOT_OPEN.
            if (Boards[static_cast<std::size_t>(b)].cMeasProcessor) (void)StopAcquisition(b);
        SetKernelBufferSettleTimeForTests(450);
        HardwareTest::TearDown();
    }

    // A preset box of the module in slot 0, opened and identified, delivering frames on request.
    std::shared_ptr<sim::SimBox> Open(std::uint32_t ident, std::uint32_t revision = 0x170509,
                                      int protocol = 2) {
        sim::BoxConfig config = sim::PresetBox(ident, protocol);
        config.registers[31] = sim::RevisionRegister(revision);
        auto box = sim::AddBox(config);
        box->Stream().SetPacing(SimStream::Pacing::Manual);
        box->Stream().SetCountDataTraffic(true);
        auto& adapter = Adapters[0];
        if (!adapter) adapter = std::make_unique<TUSBAdapter>();
        EXPECT_EQ(OpenBoard(0), 1);
        GetBoardInfo(0);
        EXPECT_EQ(Boards[0].dwModulIdent, ident);
        EXPECT_EQ(Boards[0].dwAlteraRevision, revision);
        box->ClearTraffic();
        sim::ClearTrace();
        return box;
    }

    // The host's device and group set-up: reset, list, rate, trigger.
    static void Configure(const Lists& lists) {
        ASSERT_EQ(ResetChannelLists(0), 1);
        for (std::int32_t c : lists.ad)
            ASSERT_EQ(AddADChannel(0, c, 0, 0), 0) << "channel " << c;
        for (std::int32_t c : lists.counters) {
            ASSERT_EQ(ConfigureCounter(0, c, CT_MODE_IMPULSE, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
            ASSERT_EQ(AddCTChannel(0, c), 0);
        }
        for (std::int32_t c : lists.ttl)
            ASSERT_EQ(DIO_AddTTLChannelToScanList(0, c), 0);
        if (lists.rate > 0) {
            ASSERT_EQ(SetSampleRate(0, lists.rate), static_cast<std::int32_t>(lists.rate));
        }
        ASSERT_EQ(SetTriggerMode(0, 0, 0, 0), 0);
    }

    static TMeasurementProcessor& Processor() { return *Boards[0].cMeasProcessor; }

    // Delivers `frames` frames in uneven bursts and waits until the thread has parsed them all.
    static void Deliver(sim::SimBox& box, std::uint64_t frames) {
        const auto start = static_cast<std::uint64_t>(Processor().TickCount());
        std::uint64_t sent = 0;
        for (std::uint64_t burst = 1; sent < frames; burst = burst * 7 % 500 + 1) {
            const std::uint64_t n = std::min(burst, frames - sent);
            ASSERT_EQ(box.Stream().DeliverFrames(n), n);
            sent += n;
        }
        ASSERT_TRUE(Eventually([&] {
            return static_cast<std::uint64_t>(Processor().TickCount()) == start + frames;
        })) << Processor().TickCount()
            << " of " << start + frames << ", error " << Processor().LastError();
    }

    // Whole scans of a ring, as the host reads them.
    static std::vector<std::uint16_t> ReadScans(TFifo& ring, std::uint32_t scanWords) {
        const std::int32_t level = FifoGetLevel(&ring);
        std::vector<std::uint16_t> out(
            static_cast<std::size_t>(level - level % static_cast<std::int32_t>(scanWords)));
        if (!out.empty()) {
            EXPECT_EQ(FifoRead(&ring, static_cast<std::int32_t>(out.size()), out.data()),
                      static_cast<std::int32_t>(out.size()));
        }
        return out;
    }

    // The words of one part of frames [first, first + count) as the box sent them.
    static std::vector<std::uint16_t> Part(const StreamLayout& layout, std::uint64_t first,
                                           std::uint64_t count, std::uint32_t from, std::uint32_t words) {
        std::vector<std::uint16_t> out;
        for (std::uint64_t f = first; f < first + count; ++f) {
            const auto frame = SimStream::ExpectedFrame(layout, f);
            out.insert(out.end(), frame.begin() + from, frame.begin() + from + words);
        }
        return out;
    }

    // Every part of frames [first, first + count) reached its ring or queue, in order.
    static void ExpectFrames(const StreamLayout& layout, std::uint64_t first, std::uint64_t count,
                             const std::vector<std::int32_t>& ttl) {
        const std::uint32_t ttlWords = layout.TTLWords();
        const std::uint32_t ctWords = 2 * layout.counters;
        const std::uint32_t adWords = layout.ADWords();
        const std::uint32_t adFrom = layout.audioOrder ? 0 : ttlWords + ctWords;
        const std::uint32_t ctFrom = layout.audioOrder ? adWords : ttlWords;
        if (adWords > 0) {
            EXPECT_EQ(ReadScans(BoardFifos[0].ADFifo, adWords), Part(layout, first, count, adFrom, adWords));
        }
        if (ctWords > 0) {
            EXPECT_EQ(ReadScans(BoardFifos[0].CTFifo, ctWords), Part(layout, first, count, ctFrom, ctWords));
        }
        for (std::int32_t c : ttl) {
            std::vector<std::uint16_t> samples(count);
            ASSERT_EQ(DIO_GetTTLScanListLength(0), static_cast<std::int32_t>(ttl.size()));
            ASSERT_EQ(Boards[0].cDigitalIOHandler->ReadDataFromChannelFifo(
                          c, static_cast<std::int32_t>(count), samples.data()),
                      static_cast<std::int32_t>(count));
            const auto group = static_cast<unsigned>(
                std::find(layout.ttlGroups.begin(), layout.ttlGroups.end(), static_cast<unsigned>(c / 16)) -
                layout.ttlGroups.begin());
            ASSERT_LT(group, layout.ttlGroups.size()) << "line " << c;
            const auto bit = static_cast<unsigned>(c % 16);
            for (std::uint64_t f = 0; f < count; ++f)
                ASSERT_EQ(samples[f],
                          unsigned{SimStream::ExpectedTTLWord(layout.ttlGroups[group], first + f)} >> bit &
                              1u)
                    << "line " << c << " frame " << first + f;
        }
    }

    // Nothing of a measurement is left: no thread, no rings, no kernel buffer, no page memory.
    static void ExpectAllFreed(const sim::SimBox& box, std::size_t pageMemoryBefore) {
        EXPECT_FALSE(Boards[0].cMeasProcessor);
        EXPECT_EQ(BoardFifos[0].ADFifo.Buffer, nullptr);
        EXPECT_EQ(BoardFifos[0].CTFifo.Buffer, nullptr);
        EXPECT_LE(sim::PageMemoryInUse(), pageMemoryBefore);
        EXPECT_FALSE(box.DataFifo().initialised && box.Present());
    }
};

} // namespace meastest

// Shared set-up of the analog-input tests: a preset box opened and identified in slot 0 as the
// host opens it, and what the box saw of the lock, the register reads and the trace.
#pragma once

#include "HardwareFixture.h"

#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/sim/SimStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace analogtest {

using sim::SimStream;
using Writes = std::vector<std::pair<unsigned, std::uint32_t>>;

// The kernel driver's device lock as the box sees it: the control code and the request words.
inline constexpr std::uint32_t kLockCode = 0x222130;
inline constexpr std::uint32_t kLockWord = 0x80000000u;
inline constexpr std::uint32_t kUnlockWord = 0x40000000u;
inline constexpr std::uint32_t kVendorCode = 0x222048;

inline constexpr std::uint32_t kNewRevision = 0x140201;
inline constexpr std::uint32_t kOldRevision = 0x130101;

class AnalogIn : public HardwareTest {
protected:
    void TearDown() override {
        for (auto& board : Boards)
            board.cMeasProcessor.reset();
        TriggerBits.fill(0);
        HardwareTest::TearDown();
    }

    // A preset box of the module in slot 0, opened and identified as the host opens it.
    // `tenMHz`: the box's sample clock runs at 10 MHz instead of the presets' 80 MHz.
    std::shared_ptr<sim::SimBox> Open(std::uint32_t ident, int protocol = 2,
                                      std::uint32_t revision = kNewRevision, bool tenMHz = false) {
        sim::BoxConfig config = sim::PresetBox(ident, protocol);
        config.registers[31] = sim::RevisionRegister(revision);
        if (tenMHz) config.registers[30] &= ~0x300u;
        auto box = sim::AddBox(config);
        auto& adapter = Adapters[0];
        if (!adapter) adapter = std::make_unique<TUSBAdapter>();
        EXPECT_EQ(OpenBoard(0), 1);
        EXPECT_EQ(Boards[0].dwModulIdent, ident);
        EXPECT_EQ(Boards[0].dwAlteraRevision, revision);
        box->ClearTraffic();
        sim::ClearTrace();
        return box;
    }

    static TBoard& Board() { return Boards[0]; }

    // The lock words the box received, in order.
    static std::vector<std::uint32_t> LockWords(const sim::SimBox& box) {
        std::vector<std::uint32_t> out;
        for (const auto& t : box.TrafficLog())
            if (t.code == kLockCode && t.input.size() >= 4)
                out.push_back(std::uint32_t{t.input[0]} | std::uint32_t{t.input[1]} << 8 |
                              std::uint32_t{t.input[2]} << 16 | std::uint32_t{t.input[3]} << 24);
        return out;
    }

    // Registers the box was asked to read, in order.
    static std::vector<unsigned> RegisterReads(const sim::SimBox& box) {
        std::vector<unsigned> out;
        for (const auto& c : box.Commands())
            if (c.size() >= 2 && c[0] == 0x20) out.push_back(c[1]);
        return out;
    }

    static bool Traced(const std::string& line) {
        for (const auto& l : sim::TraceLines())
            if (l == line) return true;
        return false;
    }
};

} // namespace analogtest

// Shared set-up of the counter tests: a counter configuration with the host's usual defaults, and
// a box in slot 0 described as far as the counters need it, with the counter set-ups cleared
// around every test.
#pragma once

#include "hardware/Counters.h"

#include "HardwareFixture.h"
#include "hardware/MODULE_MeasurementProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace countertest {

using Writes = std::vector<std::pair<unsigned, std::uint32_t>>;

// The arguments of a counter configuration, with the host's usual defaults.
struct Config {
    std::int32_t channel = 0;
    std::int32_t mode = 0;
    std::int32_t edge = 0;
    std::int32_t direction = 0;
    std::int32_t option = 0;
    std::int32_t startValue = 0;
    std::int32_t resolution = 0;
    std::int32_t clearOnStart = 0;
    std::int32_t resetMode = 0;
    std::int32_t resetLevel = 0;
    std::int32_t interpolation = 0;
};

inline BoardResult Configure(const Config& c, std::int32_t board = 0) {
    return ConfigureCounter(board, c.channel, c.mode, c.edge, c.direction, c.option, c.startValue,
                            c.resolution, c.clearOnStart, c.resetMode, c.resetLevel, c.interpolation);
}

// Module idents of the preset boxes: 9 is the counter module, 1 a measurement module.
inline constexpr std::uint32_t kCounterModuleIdent = 9;
inline constexpr std::uint32_t kMeasurementModuleIdent = 1;

struct BoxKind {
    bool counterModule = false;
    std::uint8_t counters = 2;
    bool optodecoupled = false;
    std::uint32_t counterIdent = 0; // register 127 of a counter module
};

class Counters : public HardwareTest {
protected:
    void SetUp() override {
        HardwareTest::SetUp();
        for (auto& setup : CounterSetups)
            setup = TCounterSetup{};
    }
    void TearDown() override {
        Boards[0].cMeasProcessor.reset();
        for (auto& setup : CounterSetups)
            setup = TCounterSetup{};
        HardwareTest::TearDown();
    }

    // A box in slot 0 described as far as the counters need it.
    std::shared_ptr<sim::SimBox> OpenCounters(const BoxKind& kind) {
        auto box =
            OpenBox(sim::PresetBox(kind.counterModule ? kCounterModuleIdent : kMeasurementModuleIdent));
        TBoard& board = Boards[0];
        board.bIsCounterModul = kind.counterModule;
        board.Flashdaten.CT.Anzahl = kind.counters;
        board.bOptodecoupled = kind.optodecoupled;
        board.dwCounterModulIdent = kind.counterIdent;
        return box;
    }

    static TCounterSetup& Counter() { return CounterSetups[0]; }
    static TCounterEntry& Entry(std::int32_t channel) {
        return CounterSetups[0].Entries[static_cast<std::size_t>(channel)];
    }
};

// A configuration of the defaults but for the channel and the mode.
inline Config With(std::int32_t channel, std::int32_t mode) {
    Config c;
    c.channel = channel;
    c.mode = mode;
    return c;
}
// A configuration of the defaults with `change` applied.
template <class F> Config Changed(F change) {
    Config c;
    change(c);
    return c;
}

// An integrated counter pair and a counter module of eight counters.
inline const BoxKind kIntegrated{false, 2, false, 0};
inline const BoxKind kModule{true, 8, false, 0};

} // namespace countertest

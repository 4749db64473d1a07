// Measurement control at board level, the sizes a measurement is given: the frame, block and
// transfer sizes of the start, the kernel buffer's seconds, and sizes formed from the host's values
// that do not fit.
#include "MeasurementControlFixture.h"

#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace meastest;

// --- mends: the sizes of a measurement ---

// The frame size, block size and transfer limits of the start, by speed, protocol and revision.
struct TransferCase {
    const char* name;
    std::uint32_t ident;
    std::uint32_t revision;
    int protocol;
    bool highSpeed;
    std::uint32_t burst;
    std::int32_t rate;
    std::uint32_t blockSize;       // W
    std::uint16_t transfer;        // the $70 sizes: H on protocol 2, Z on protocol 1
    std::int64_t reg6, reg2, reg3; // -1: not written
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

const TransferCase kTransfers[] = {
    // T = 1: F = 512, N = 2, Y = 1024, W = 256, Z = 512, H = 256.
    {.name = "HighSpeedOnePacket",
     .ident = kMux,
     .revision = 0x170509,
     .protocol = 2,
     .highSpeed = true,
     .burst = 8,
     .rate = 10000,
     .blockSize = 256,
     .transfer = 256,
     .reg6 = 510,
     .reg2 = 512,
     .reg3 = 4000 - 8},
    // T = 8: F = 4096, N = 8, Y = 4096, W = 1024.
    {.name = "HighSpeedEightPackets",
     .ident = kMux,
     .revision = 0x170509,
     .protocol = 2,
     .highSpeed = true,
     .burst = 6,
     .rate = 110000,
     .blockSize = 1024,
     .transfer = 256,
     .reg6 = 510,
     .reg2 = 512,
     .reg3 = 4000 - 6},
    // P = 64, T = 1: F = 64, N = 2, Y = 128, W = 32, Z = 64, H = 32.
    {.name = "FullSpeed",
     .ident = kMux,
     .revision = 0x170509,
     .protocol = 2,
     .highSpeed = false,
     .burst = 8,
     .rate = 2000,
     .blockSize = 32,
     .transfer = 32,
     .reg6 = 62,
     .reg2 = 64,
     .reg3 = 4000 - 8},
    // T = 0: F = 16, N = 0, Y = 32, W = 8, Z = 32, H = 16; L = 1024 below $080519.
    {.name = "OlderRevision",
     .ident = kMux,
     .revision = 0x080518,
     .protocol = 2,
     .highSpeed = true,
     .burst = 8,
     .rate = 1000,
     .blockSize = 8,
     .transfer = 16,
     .reg6 = 30,
     .reg2 = 32,
     .reg3 = 1024 - 8},
    {.name = "CounterModule",
     .ident = kCounters,
     .revision = 0x170509,
     .protocol = 2,
     .highSpeed = true,
     .burst = 8,
     .rate = 1000,
     .blockSize = 8,
     .transfer = 16,
     .reg6 = 30,
     .reg2 = 32,
     .reg3 = 2000 - 8},
    // Protocol 1: register 2 := B, register 3 := U = 4B, Z = 32.
    {.name = "Protocol1",
     .ident = kMux,
     .revision = 0x170509,
     .protocol = 1,
     .highSpeed = true,
     .burst = 8,
     .rate = 1000,
     .blockSize = 8,
     .transfer = 32,
     .reg6 = -1,
     .reg2 = 8,
     .reg3 = 32},
    // U = 800 above 508 below $080519: 508 - B; T = 2: F = 1024, N = 2, Y = 1024, Z = 512.
    {.name = "Protocol1OlderRevision",
     .ident = kMux,
     .revision = 0x080518,
     .protocol = 1,
     .highSpeed = true,
     .burst = 200,
     .rate = 1000,
     .blockSize = 256,
     .transfer = 512,
     .reg6 = -1,
     .reg2 = 200,
     .reg3 = 308},
    // U := R x B when smaller.
    {.name = "Protocol1Slow",
     .ident = kMux,
     .revision = 0x170509,
     .protocol = 1,
     .highSpeed = true,
     .burst = 8,
     .rate = 1,
     .blockSize = 8,
     .transfer = 32,
     .reg6 = -1,
     .reg2 = 8,
     .reg3 = 8},
};

class TransferSizesAndLimits : public MeasurementControl,
                               public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferSizesAndLimits, OfTheStart) {
    const TransferCase& c = GetParam();
    sim::BoxConfig config = sim::PresetBox(c.ident, c.protocol);
    config.registers[31] = sim::RevisionRegister(c.revision);
    config.highSpeed = c.highSpeed;
    auto box = sim::AddBox(config);
    box->Stream().SetPacing(SimStream::Pacing::Manual);
    Adapters[0] = std::make_unique<TUSBAdapter>();
    ASSERT_EQ(OpenBoard(0), 1);
    if (c.ident == kCounters) {
        Configure({{}, {0}, {}, 0});
    } else {
        Configure({{0}, {}, {}, 0});
    }
    ASSERT_EQ(PrepareMeasurement(0), 0);
    // The frame and the rate the start works from.
    Boards[0].nBurstLen = c.burst;
    Boards[0].nADSampleRate = c.rate;
    box->ClearTraffic();
    sim::ClearTrace();
    ASSERT_EQ(StartAcquisition(0), 0);
    EXPECT_EQ(box->DataFifo().blockSize, c.blockSize);
    EXPECT_EQ(box->TransferSizes(), (std::array<std::uint16_t, 2>{c.transfer, c.transfer}));
    for (const auto& [reg, value] : {std::pair{6u, c.reg6}, std::pair{2u, c.reg2}, std::pair{3u, c.reg3}}) {
        const auto writes = WritesOf(*box, reg);
        if (value < 0) {
            EXPECT_TRUE(writes.empty()) << "register " << reg;
        } else {
            EXPECT_EQ(writes, std::vector<std::uint32_t>{static_cast<std::uint32_t>(value)})
                << "register " << reg;
        }
    }
    EXPECT_EQ(StopAcquisition(0), 1);
}

INSTANTIATE_TEST_SUITE_P(MeasurementControl, TransferSizesAndLimits, ::testing::ValuesIn(kTransfers),
                         RowName<TransferCase>);

// Without the registry value the kernel buffer holds 10 seconds of a multiplexed list and 5 of a
// simultaneous one: (rate + 1) x dwBurstLen x seconds bytes.
struct SecondsCase {
    const char* name;
    std::uint32_t ident;
    std::uint32_t seconds;
};

void PrintTo(const SecondsCase& c, std::ostream* os) {
    *os << c.name;
}

const SecondsCase kDefaultSeconds[] = {
    {.name = "Multiplexed", .ident = kMux, .seconds = 10},
    {.name = "Simultaneous", .ident = kSimultan, .seconds = 5},
};

class TheKernelBufferHoldsTheDefaultSeconds : public MeasurementControl,
                                              public ::testing::WithParamInterface<SecondsCase> {};

TEST_P(TheKernelBufferHoldsTheDefaultSeconds, OfTheModulesList) {
    const SecondsCase& c = GetParam();
    auto box = Open(c.ident);
    Configure({{0, 1, 2, 3}, {}, {}, 50000});
    ASSERT_EQ(PrepareMeasurement(0), 0);
    ASSERT_EQ(Boards[0].dwBurstLen, 2u);
    EXPECT_EQ(box->DataFifo().size, 50001u * 2u * c.seconds);
}

INSTANTIATE_TEST_SUITE_P(MeasurementControl, TheKernelBufferHoldsTheDefaultSeconds,
                         ::testing::ValuesIn(kDefaultSeconds), RowName<SecondsCase>);

// Sizes formed from the host's values in 64 bits: rings outside 1 to 2^30 - 1 words are refused,
// the kernel buffer saturates.
struct SizeCase {
    const char* name;
    std::uint32_t ident;
    Lists lists;
    std::function<void()> adjust; // after the set-up, before the preparation
    BoardResult result;           // of the preparation
    std::uint32_t kernelBytes;    // raised to the driver's least
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

void SetSecondsInKernel(std::int32_t seconds) {
    sim::SetRegistryInteger(std::u16string(kSettingsKeyPath), std::u16string(kSecondsToBufferInKernel),
                            seconds);
}

const SizeCase kSizes[] = {
    {.name = "ADRingBeyond2To30Minus1Words",
     .ident = kMux,
     .lists = {.ad = {0, 1, 2, 3}, .rate = 1000},
     .adjust = [] { Boards[0].dwSecondsToBuffer = 0xFFFFFFFFu; },
     .result = ERR_DEVICE,
     .kernelBytes = 1001u * 2 * 10},
    {.name = "CounterRingBeyond2To30Minus1Words",
     .ident = kCounters,
     .lists = {.counters = {0, 1}, .rate = 30e6},
     .adjust = [] {},
     .result = ERR_DEVICE,
     .kernelBytes = 0x7FFFFFFFu},
    {.name = "KernelBufferSaturates",
     .ident = kMux,
     .lists = {.ad = {0, 1}, .rate = 100000},
     .adjust = [] { SetSecondsInKernel(0x7FFFFFFF); },
     .result = 0,
     .kernelBytes = 0x7FFFFFFFu},
    {.name = "NegativeSecondsGiveTheDriversLeast",
     .ident = kMux,
     .lists = {.ad = {0, 1}, .rate = 100000},
     .adjust = [] { SetSecondsInKernel(-5); },
     .result = 0,
     .kernelBytes = 102400u},
    {.name = "AStoreThatDoesNotOpenGivesTheDefault",
     .ident = kMux,
     .lists = {.ad = {0, 1, 2, 3}, .rate = 20000},
     .adjust = [] { sim::SetRegistryOpenFails(true); },
     .result = 0,
     .kernelBytes = 20001u * 2 * 10},
};

class SizesThatDoNotFit : public MeasurementControl, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizesThatDoNotFit, AreRefusedOrSaturate) {
    const SizeCase& c = GetParam();
    auto box = Open(c.ident);
    Configure(c.lists);
    c.adjust();
    EXPECT_EQ(PrepareMeasurement(0), c.result);
    EXPECT_EQ(box->DataFifo().size, std::max(c.kernelBytes, 102400u));
    EXPECT_EQ(StopAcquisition(0), 1);
}

INSTANTIATE_TEST_SUITE_P(MeasurementControl, SizesThatDoNotFit, ::testing::ValuesIn(kSizes),
                         RowName<SizeCase>);

} // namespace

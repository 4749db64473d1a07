// Analog outputs on simulated boxes: the data word of each output converter chip, the audio
// module's DA converter and its control words, the device lock around every write, and the
// channels the box's registers cannot address.
#include "hardware/AnalogOut.h"

#include "HardwareFixture.h"
#include "device/KernelDriver.h"
#include "device/Registers.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceFile.h"
#include "support/TableRows.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Writes = std::vector<std::pair<unsigned, std::uint32_t>>;

// Each test opens a simulated box through one of the helpers below and then judges WriteAnalogOut
// from the box's side: register writes, lock words, and the code and voltage each output holds.
// The traffic is cleared after the open, so these records cover the test's own calls only.
class AnalogOut : public HardwareTest {
protected:
    // A box of the module ident whose card names `dacName` as DA converter, opened and
    // identified in slot 0; the traffic of the open is forgotten.
    std::shared_ptr<sim::SimBox> OpenCard(std::uint32_t ident, const std::string& dacName, int protocol = 2,
                                          const std::function<void(sim::BoxConfig&)>& adjust = {}) {
        // The order is fixed: the converter name must be in the card before the card is written to
        // the EEPROM image, and both must be done before the box is added and opened, since the
        // board is identified during the open. The adjust callback runs last and can override what
        // the presets put in.
        sim::BoxConfig config = sim::PresetBox(ident, protocol);
        sim::CardImage card = sim::PresetCard(ident);
        card.dacName = dacName;
        sim::WriteCardImage(config.eeprom, card, protocol);
        if (adjust) adjust(config);
        auto box = sim::AddBox(config);
        EXPECT_EQ(OpenBoard(0), 1);
        box->ClearTraffic();
        return box;
    }

    // An output module with 16 outputs.
    std::shared_ptr<sim::SimBox> OpenOutputs(const std::string& dacName, int protocol = 2) {
        return OpenCard(5, dacName, protocol);
    }

    // The audio module, its DA converter's control word (register 60) at `control`.
    std::shared_ptr<sim::SimBox> OpenAudio(std::uint32_t control, bool controlReadFails = false) {
        // The register values are planted in the configuration, not written after the open,
        // because the open itself has to find them: the check below expects the mode word 0x4003
        // already in the board structure.
        auto box = OpenCard(15, "PCM1798", 2, [control](sim::BoxConfig& config) {
            config.registers[60] = control;
            config.registers[61] = 0x4003; // the second audio AD converter's mode word before
        });
        EXPECT_TRUE(Boards[0].bIsAudioModul);
        EXPECT_EQ(Boards[0].dwPCM4220Mode1, 0x4003u);
        // Armed only now, so that the open runs with a readable register 60 and the failure hits
        // the output write alone.
        if (controlReadFails) box->SetRegisterReadFailure(60, true);
        return box;
    }

    // The lock words the box received, in order.
    static std::vector<std::uint32_t> LockWords(const sim::SimBox& box) {
        // The four input bytes of each lock request are put together with the lowest byte first.
        // Requests of any other size are left out of the result, so a comparison with an exact
        // list fails if one of the expected words is malformed.
        std::vector<std::uint32_t> words;
        for (const auto& t : box.TrafficLog())
            if (t.code == kdrv::kIoDeviceLock && t.input.size() == 4)
                words.push_back(std::uint32_t{t.input[0]} | std::uint32_t{t.input[1]} << 8 |
                                std::uint32_t{t.input[2]} << 16 | std::uint32_t{t.input[3]} << 24);
        return words;
    }

    // The write ran under the device lock: the lock request came first, the unlock last, and
    // nothing else asked for the lock in between.
    static void ExpectLockedAround(const sim::SimBox& box) {
        const auto log = box.TrafficLog();
        // Lock, at least one request for the output, unlock. The ASSERT also keeps front and back
        // from being called on an empty log; it ends this helper only, and the calling test goes
        // on.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log.front().code, kdrv::kIoDeviceLock);
        EXPECT_EQ(log.back().code, kdrv::kIoDeviceLock);
        EXPECT_EQ(LockWords(box), (std::vector<std::uint32_t>{kdrv::kLockRequest, kdrv::kUnlockRequest}));
        EXPECT_FALSE(box.DeviceLocked());
    }

    // The default of ~0u matches no channel, so that all 16 outputs are checked. Code and voltage
    // are both needed: on an output module a written code 0 stands at -10 V, while an output never
    // written has code 0 and 0 V.
    static void ExpectNoOutputWritten(const sim::SimBox& box, unsigned except = ~0u) {
        for (unsigned channel = 0; channel < 16; ++channel) {
            if (channel == except) continue;
            EXPECT_EQ(box.AnalogOutCode(channel), 0u) << channel;
            EXPECT_EQ(box.AnalogOutVolts(channel), 0.0) << channel;
        }
    }
};

// --- the converters of measurement and output modules ---

// Each converter chip takes its own data word: the register of the channel pair and the word
// in the chip's format.
struct WordCase {
    const char* name;
    const char* dacName;
    EDAC ident;
    int protocol;
    // Channels are numbered through all 16 outputs. The register follows from channel / 4 and the
    // chip's address bits from channel % 4, so channel 13 is output 1 behind register 35.
    std::int32_t channel;
    // Only the low 16 bits reach the converter. The signed type lets callers pass -1 or -32768,
    // which go out as 0xFFFF and 0x8000, and 0x1C000 loses its upper bit and goes out as 0xC000.
    std::int32_t code;
    // Register 32 + channel / 4, thus 32 to 35 for the 16 outputs: channel 7 goes to 33 and
    // channel 12 to 35.
    unsigned reg;
    // Data in the low 16 bits, chip format above. With n = channel % 4 the BB77 chips take n <<
    // 22, the AD5764 0x100000 | n << 16, the BB8718 0x080000 | n << 16 and the BB8734 0x040000 | n
    // << 16. Channel 7 on a BB8718 has n = 3 and gives 0x0B0000 plus the code 0x4000.
    std::uint32_t word;
    std::uint32_t boxCode; // the code the output holds afterwards
    // Code * 20 / 65536 - 10: 0x4000 gives -5 V, 0x8000 gives 0 V, and 0xFFFF stays one step below
    // +10 V.
    double volts;
};

void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

class ConverterChip : public AnalogOut, public ::testing::WithParamInterface<WordCase> {};

TEST_P(ConverterChip, GetsItsDataWord) {
    const WordCase& c = GetParam();
    auto box = OpenOutputs(c.dacName, c.protocol);
    // Makes sure the name on the card was recognised as the chip of this row. With another chip
    // identified, the word checks below would fail for a reason that has nothing to do with the
    // write.
    ASSERT_EQ(Boards[0].Flashdaten.DAC.Ident, c.ident);

    EXPECT_EQ(WriteAnalogOut(0, c.channel, c.code), 0);
    // The full list of writes, so a second write to any register fails the test even if the output
    // ends up right.
    EXPECT_EQ(box->RegisterWrites(), (Writes{{c.reg, c.word}}));
    const auto channel = static_cast<unsigned>(c.channel);
    EXPECT_EQ(box->AnalogOutCode(channel), c.boxCode);
    EXPECT_DOUBLE_EQ(box->AnalogOutVolts(channel), c.volts);
    // Passes over the addressed channel and requires the other 15 outputs to be untouched, which a
    // wrong address in the word would break.
    ExpectNoOutputWritten(*box, channel);
    ExpectLockedAround(*box);
    for (const auto& fault : box->FramingFaults())
        ADD_FAILURE() << "framing fault: " << fault;
}

// The rows mix protocols and channels, yet the word depends on neither protocol: for the AD5764
// both use the same 0x100000 base. Channel 15 on a BB7734 is 35 and 3 << 22 = 0xC00000, with the
// code 0x8000 added; channel 10 on a BB8734 is 34 and 0x040000 | 2 << 16 = 0x060000.
INSTANTIATE_TEST_SUITE_P(AnalogOut, ConverterChip,
                         ::testing::Values(WordCase{.name = "BB7713Protocol2Channel2",
                                                    .dacName = "BB7713",
                                                    .ident = DAC_BB7713,
                                                    .protocol = 2,
                                                    .channel = 2,
                                                    .code = 0xFFFF,
                                                    .reg = 32,
                                                    .word = 0x80FFFF,
                                                    .boxCode = 0xFFFF,
                                                    .volts = 10.0 - 20.0 / 65536},
                                           WordCase{.name = "BB7734Protocol1Channel15",
                                                    .dacName = "BB7734",
                                                    .ident = DAC_BB7734,
                                                    .protocol = 1,
                                                    .channel = 15,
                                                    .code = 0x8000,
                                                    .reg = 35,
                                                    .word = 0xC08000,
                                                    .boxCode = 0x8000,
                                                    .volts = 0.0},
                                           WordCase{.name = "AD5764Protocol2Channel5",
                                                    .dacName = "AD5764",
                                                    .ident = DAC_AD5764,
                                                    .protocol = 2,
                                                    .channel = 5,
                                                    .code = 0x8000,
                                                    .reg = 33,
                                                    .word = 0x118000,
                                                    .boxCode = 0x8000,
                                                    .volts = 0.0},
                                           WordCase{.name = "AD5764Protocol1Channel0",
                                                    .dacName = "AD5764",
                                                    .ident = DAC_AD5764,
                                                    .protocol = 1,
                                                    .channel = 0,
                                                    .code = 0,
                                                    .reg = 32,
                                                    .word = 0x100000,
                                                    .boxCode = 0,
                                                    .volts = -10.0},
                                           WordCase{.name = "AD5764Protocol2Channel12",
                                                    .dacName = "AD5764",
                                                    .ident = DAC_AD5764,
                                                    .protocol = 2,
                                                    .channel = 12,
                                                    .code = -32768,
                                                    .reg = 35,
                                                    .word = 0x108000,
                                                    .boxCode = 0x8000,
                                                    .volts = 0.0},
                                           // only the low 16 bits count
                                           WordCase{.name = "BB8718Protocol2Channel7",
                                                    .dacName = "BB8718",
                                                    .ident = DAC_BB8718,
                                                    .protocol = 2,
                                                    .channel = 7,
                                                    .code = 0x4000,
                                                    .reg = 33,
                                                    .word = 0x0B4000,
                                                    .boxCode = 0x4000,
                                                    .volts = -5.0},
                                           WordCase{.name = "BB8718Protocol1Channel8",
                                                    .dacName = "BB8718",
                                                    .ident = DAC_BB8718,
                                                    .protocol = 1,
                                                    .channel = 8,
                                                    .code = 0x1C000,
                                                    .reg = 34,
                                                    .word = 0x08C000,
                                                    .boxCode = 0xC000,
                                                    .volts = 5.0},
                                           WordCase{.name = "BB8734Protocol2Channel13",
                                                    .dacName = "BB8734",
                                                    .ident = DAC_BB8734,
                                                    .protocol = 2,
                                                    .channel = 13,
                                                    .code = 0xC000,
                                                    .reg = 35,
                                                    .word = 0x05C000,
                                                    .boxCode = 0xC000,
                                                    .volts = 5.0},
                                           WordCase{.name = "BB8734Protocol1Channel10",
                                                    .dacName = "BB8734",
                                                    .ident = DAC_BB8734,
                                                    .protocol = 1,
                                                    .channel = 10,
                                                    .code = -1,
                                                    .reg = 34,
                                                    .word = 0x06FFFF,
                                                    .boxCode = 0xFFFF,
                                                    .volts = 10.0 - 20.0 / 65536}),
                         testrows::RowName<WordCase>);

// Every output of each converter chip takes its own code.
struct ChipCase {
    const char* name; // the converter chip
};

void PrintTo(const ChipCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryOutput : public AnalogOut, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(EveryOutput, OfTheConverterChipTakesItsOwnCode) {
    const char* name = GetParam().name;
    auto box = OpenOutputs(name);
    // The channel sits in the top four bits of the code, so the codes are all different, from
    // 0x0123 to 0xF123, and none equals the 0 of an untouched output.
    for (std::int32_t channel = 0; channel < 16; ++channel)
        EXPECT_EQ(WriteAnalogOut(0, channel, 0x1000 * channel + 0x123), 0) << channel;
    // Read back in a loop of its own, after all 16 writes: a later write that landed on an earlier
    // channel would then show as a wrong code there.
    for (unsigned channel = 0; channel < 16; ++channel)
        EXPECT_EQ(box->AnalogOutCode(channel), 0x1000u * channel + 0x123u) << channel;
    // Sixteen writes with one lock and one unlock each. The lock is taken for every single output
    // and not held across calls.
    EXPECT_EQ(LockWords(*box).size(), 32u);
    EXPECT_FALSE(box->DeviceLocked());
    for (const auto& fault : box->FramingFaults())
        ADD_FAILURE() << "framing fault: " << fault;
}

INSTANTIATE_TEST_SUITE_P(AnalogOut, EveryOutput,
                         ::testing::Values(ChipCase{.name = "BB7713"}, ChipCase{.name = "BB7734"},
                                           ChipCase{.name = "AD5764"}, ChipCase{.name = "BB8718"},
                                           ChipCase{.name = "BB8734"}),
                         testrows::RowName<ChipCase>);

// The box's side: a word in another chip's format reaches no output, so the tests above tell a
// wrong format from a right one.
TEST_F(AnalogOut, TheBoxTakesOnlyTheWordsOfItsOwnChip) {
    auto box = OpenOutputs("BB8734");
    // The register write itself succeeds, hence the 1; it is the simulated converter that must
    // ignore a word not addressed to it.
    ASSERT_EQ(WriteRegister(0, 32, 0x118000), 1); // an AD5764 word
    ASSERT_EQ(WriteRegister(0, 33, 0x408000), 1); // a BB77 word
    ExpectNoOutputWritten(*box);
    // The counterpart that keeps the test honest: 0x058000 is the BB8734 format with n = 1, and on
    // register 33 it reaches channel 4 + 1 = 5. Without it, a box that ignored every word would
    // pass too.
    ASSERT_EQ(WriteRegister(0, 33, 0x058000), 1);
    EXPECT_EQ(box->AnalogOutCode(5), 0x8000u);
}

// --- the audio module ---

struct AudioCase {
    const char* name;
    std::int32_t channel;
    // Audio samples have 24 bits, not 16, and higher bits are dropped: 0x1FFFFFF arrives as
    // 0xFFFFFF.
    std::int32_t code;
    // Bit 2 decides whether register 60 is written. If it is clear, the word goes back with 0x8004
    // added and its other bits kept, as 0x0010 becomes 0x8014; if it is set, as in 0x0004, there
    // is no write, even with the upper bit clear.
    std::uint32_t control; // register 60 before
    bool controlReadFails;
    // In the order expected: register 61 first, then 60 if needed, and the sample last, so that
    // the converters are set up before it arrives. Channel 0 goes to register 33 and channel 1 to
    // 32, the reverse of what one might assume.
    Writes writes;
    BoardResult result;
    std::uint32_t boxCode;
    // The 24-bit code is signed here, unlike on the output modules: code * 10 / 8388608. Thus
    // 0x400000 is 5 V, 0x800000 is -10 V, and 0xFFFFFF is -1, one step below zero.
    double volts;
};

void PrintTo(const AudioCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioModule : public AnalogOut, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioModule, SetsItsConvertersUpAndWritesTheSample) {
    const AudioCase& c = GetParam();
    auto box = OpenAudio(c.control, c.controlReadFails);

    EXPECT_EQ(WriteAnalogOut(0, c.channel, c.code), c.result);
    EXPECT_EQ(box->RegisterWrites(), c.writes);
    // The new mode word must be both in the board structure and in the box, in place of the 0x4003
    // found at the open. This holds in every row, even those where the channel has no converter or
    // register 60 cannot be read.
    EXPECT_EQ(Boards[0].dwPCM4220Mode1, 34u);
    EXPECT_EQ(box->AudioModeWord(61), 34u);
    // Channels from 2 up have no converter. ~0u then skips the check of a single output, and the
    // call of ExpectNoOutputWritten below covers all 16.
    const unsigned output = c.channel < 2 ? static_cast<unsigned>(c.channel) : ~0u;
    if (output != ~0u) {
        EXPECT_EQ(box->AnalogOutCode(output), c.boxCode);
        EXPECT_DOUBLE_EQ(box->AnalogOutVolts(output), c.volts);
    }
    ExpectNoOutputWritten(*box, output);
    // Applies to the rows that end in ERR_DEVICE as well: channels 2 and 15 are refused only after
    // the lock was taken and the converters were set up, so the lock has to be given back on that
    // path too.
    ExpectLockedAround(*box);
    for (const auto& fault : box->FramingFaults())
        ADD_FAILURE() << "framing fault: " << fault;
}

// Two pairs of rows deserve a look. Channels 2 and 15 differ in the control word, so only the
// first shows a write to register 60. With an unreadable control word the sample is still written
// and the call returns 0, but the output remains at 0 V although it holds 0x400000.
INSTANTIATE_TEST_SUITE_P(
    AnalogOut, AudioModule,
    ::testing::Values(AudioCase{.name = "Channel0ConverterOff",
                                .channel = 0,
                                .code = 0x400000,
                                .control = 0x0010,
                                .controlReadFails = false,
                                .writes = {{61, 34}, {60, 0x8014}, {33, 0x400000}},
                                .result = 0,
                                .boxCode = 0x400000,
                                .volts = 5.0},
                      AudioCase{.name = "Channel1ConverterOn24BitsKept",
                                .channel = 1,
                                .code = 0x1FFFFFF,
                                .control = 0x0004,
                                .controlReadFails = false,
                                .writes = {{61, 34}, {32, 0xFFFFFF}},
                                .result = 0,
                                .boxCode = 0xFFFFFF,
                                .volts = -10.0 / 8388608},
                      AudioCase{.name = "Channel1NegativeFullScale",
                                .channel = 1,
                                .code = 0x800000,
                                .control = 0x8004,
                                .controlReadFails = false,
                                .writes = {{61, 34}, {32, 0x800000}},
                                .result = 0,
                                .boxCode = 0x800000,
                                .volts = -10.0},
                      AudioCase{.name = "Channel2HasNoConverter",
                                .channel = 2,
                                .code = 0x1234,
                                .control = 0,
                                .controlReadFails = false,
                                .writes = {{61, 34}, {60, 0x8004}},
                                .result = ERR_DEVICE,
                                .boxCode = 0,
                                .volts = 0.0},
                      AudioCase{.name = "Channel15HasNoConverter",
                                .channel = 15,
                                .code = 0x1234,
                                .control = 0x0004,
                                .controlReadFails = false,
                                .writes = {{61, 34}},
                                .result = ERR_DEVICE,
                                .boxCode = 0,
                                .volts = 0.0},
                      // A control word that could not be read is not written back; the converter stays off.
                      AudioCase{.name = "ControlWordUnreadable",
                                .channel = 0,
                                .code = 0x400000,
                                .control = 0x0010,
                                .controlReadFails = true,
                                .writes = {{61, 34}, {33, 0x400000}},
                                .result = 0,
                                .boxCode = 0x400000,
                                .volts = 0.0}),
    testrows::RowName<AudioCase>);

// --- lock, range and failures ---

void RefuseLock(sim::SimBox& box) {
    // The box answers the request but says no, in contrast to the request that fails outright
    // below. The refusal lasts until the setting is changed back.
    box.SetLockGranted(false);
}

// The count of 1 limits the failure to a single request. The retry at the end of the lock test
// relies on this, because granting the lock again does not cancel failures still pending.
void FailLockRequest(sim::SimBox& box) {
    box.FailControlCode(kdrv::kIoDeviceLock, plat::kErrInvalidParameter, 1);
}

struct LockCase {
    const char* name;
    bool audio; // the audio module, else an output module
    std::function<void(sim::SimBox&)> refuse;
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputLockNotGranted : public AnalogOut, public ::testing::WithParamInterface<LockCase> {};

TEST_P(OutputLockNotGranted, WritesNothingAndIsNotReleased) {
    const LockCase& c = GetParam();
    const bool audio = c.audio;
    // The control word 0 leaves bit 2 clear, so a write that got past the lock would have to
    // change registers 61 and 60 and could not go unnoticed.
    auto box = audio ? OpenAudio(0) : OpenOutputs("AD5764");
    c.refuse(*box);

    EXPECT_EQ(WriteAnalogOut(0, 1, 0x8000), ERR_DEVICE);
    EXPECT_TRUE(box->RegisterWrites().empty());
    // One request and no unlock: a lock that was not granted must not be released, since it may
    // belong to somebody else.
    EXPECT_EQ(LockWords(*box), (std::vector<std::uint32_t>{kdrv::kLockRequest}));
    ExpectNoOutputWritten(*box);
    if (audio) {
        // The structure has to keep the old mode word. If it took the new one without the lock, it
        // would no longer match register 61 of the box.
        EXPECT_EQ(Boards[0].dwPCM4220Mode1, 0x4003u);
    }

    // Once the lock is granted again the output is written.
    box->SetLockGranted(true);
    // Shows that the refused call left nothing behind that blocks the next one, neither in the
    // board structure nor in the box.
    EXPECT_EQ(WriteAnalogOut(0, 1, 0x8000), 0);
    EXPECT_FALSE(box->DeviceLocked());
}

INSTANTIATE_TEST_SUITE_P(
    AnalogOut, OutputLockNotGranted,
    ::testing::Values(
        LockCase{.name = "LockRefusedOnAnOutputModule", .audio = false, .refuse = RefuseLock},
        LockCase{.name = "LockRequestFailedOnAnOutputModule", .audio = false, .refuse = FailLockRequest},
        LockCase{.name = "LockRefusedOnTheAudioModule", .audio = true, .refuse = RefuseLock},
        LockCase{.name = "LockRequestFailedOnTheAudioModule", .audio = true, .refuse = FailLockRequest}),
    testrows::RowName<LockCase>);

TEST_F(AnalogOut, ALockHeldByAnotherFileIsLeftToIt) {
    auto box = OpenOutputs("AD5764");
    // A second handle to the same device, opened past the library, plays the part of another
    // program that uses the box.
    const plat::Handle other =
        plat::OpenDeviceFile(box->Path().c_str(), plat::kAccessRead | plat::kAccessWrite);
    ASSERT_NE(other, plat::kInvalidHandle);
    std::uint32_t word = kdrv::kLockRequest;
    // Preset to 1 because 0 means granted: the check below can then only pass if the box really
    // answered.
    std::uint32_t reply = 1;
    ASSERT_TRUE(plat::DeviceControl(other, kdrv::kIoDeviceLock, &word, 4, &reply, 4, nullptr));
    ASSERT_EQ(reply, 0u);
    // Removes the other handle's lock request from the log, so that the list checked below holds
    // just the one sent by WriteAnalogOut.
    box->ClearTraffic();

    EXPECT_EQ(WriteAnalogOut(0, 3, 0x8000), ERR_DEVICE);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(LockWords(*box), (std::vector<std::uint32_t>{kdrv::kLockRequest}));
    // The box is still locked, and by the other handle: an unlock sent after the refusal would
    // have put that owner's lock at risk.
    EXPECT_TRUE(box->DeviceLocked());
    plat::CloseDeviceFile(other);
}

struct ModuleCase {
    const char* name;
    bool audio; // the audio module, else an output module
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelsOutside0To15 : public AnalogOut, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ChannelsOutside0To15, AreRefusedBeforeTheLock) {
    const bool audio = GetParam().audio;
    auto box = audio ? OpenAudio(0) : OpenOutputs("BB7734");
    // Both neighbours of the valid range, further values beyond it and the extremes of the type,
    // which a calculation made before the range check could overflow or wrap into a valid
    // register.
    for (std::int32_t channel : {-1, 16, 17, 32, INT_MIN, INT_MAX})
        EXPECT_EQ(WriteAnalogOut(0, channel, 0x8000), ERR_DEVICE) << channel;
    // An empty log means not even a lock request went out. That sets these channels apart from 2
    // to 15 on the audio module, which give the same error but only after the lock and the setup.
    EXPECT_TRUE(box->TrafficLog().empty());
    EXPECT_TRUE(box->RegisterWrites().empty());
    if (audio) {
        EXPECT_EQ(Boards[0].dwPCM4220Mode1, 0x4003u);
    }
}

INSTANTIATE_TEST_SUITE_P(AnalogOut, ChannelsOutside0To15,
                         ::testing::Values(ModuleCase{.name = "OutputModule", .audio = false},
                                           ModuleCase{.name = "AudioModule", .audio = true}),
                         testrows::RowName<ModuleCase>);

TEST_F(AnalogOut, ABoardThatIsNotOpenIsRefused) {
    // With no board open at all, numbers inside and outside the table of boards must give the same
    // error; -1 and 16 must not be used as an index.
    for (std::int32_t board : {-1, 0, 1, 15, 16})
        EXPECT_EQ(WriteAnalogOut(board, 0, 0), ERR_NOT_OPEN) << board;
    auto box = OpenOutputs("AD5764");
    // Now slot 0 is open and slot 1 is not. The empty log shows that the call did not fall back on
    // the open box.
    EXPECT_EQ(WriteAnalogOut(1, 0, 0), ERR_NOT_OPEN);
    EXPECT_TRUE(box->TrafficLog().empty());
}

TEST_F(AnalogOut, AFailedConverterWriteIsAnErrorAndTheLockIsReleased) {
    auto box = OpenOutputs("BB8718");
    // Armed after the open, and only for vendor commands. The lock and unlock travel under a
    // control code of their own, so they still get through while the register write fails on each
    // try.
    box->FailVendorCommands(6, plat::kErrInvalidParameter); // every try of the write
    EXPECT_EQ(WriteAnalogOut(0, 4, 0x8000), ERR_DEVICE);
    EXPECT_TRUE(box->RegisterWrites().empty());
    ExpectNoOutputWritten(*box);
    // The error path must pass the unlock as well; a return straight after the failed write would
    // leave the box locked for every later call.
    EXPECT_EQ(LockWords(*box), (std::vector<std::uint32_t>{kdrv::kLockRequest, kdrv::kUnlockRequest}));
    EXPECT_FALSE(box->DeviceLocked());
}

} // namespace

// Device registers: framing in both protocols, range checks, the width rule of registers 11 and
// 27, the trace of named registers.
#include "DeviceFixture.h"

#include "device/Registers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// AD converter idents of the card description.
constexpr std::uint8_t kAd7663 = 0;
constexpr std::uint8_t kPcm4220 = 3;
constexpr std::uint8_t kAdas3022 = 4;

// Base of the register suites that need a box on a chosen protocol. The parameterised classes
// below derive from it and from WithParamInterface, so a case can pass its protocol straight to
// OpenProtocol.
class RegisterTest : public DeviceTest {
protected:
    // A box of the given protocol generation, open in slot 0, traffic cleared. An ADAS3022 card
    // sits in a box of module 17.
    std::shared_ptr<sim::SimBox> OpenProtocol(int protocol, std::uint8_t converter = kAd7663) {
        // The configuration has to be complete before AddBox takes it; the adapter then learns the
        // protocol from the box during the open.
        auto config = Box();
        // The middle firmware byte selects the protocol: 8 makes the adapter choose 2, and 7 makes
        // it choose 1.
        config.firmware = {0x03, static_cast<std::uint8_t>(protocol == 2 ? 8 : 7), 0x01};
        if (converter == kAdas3022) config.registers[39] = 17;
        auto box = sim::AddBox(config);
        TUSBAdapter& adapter = OpenSlot(0, box);
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
        // and cannot stand in a function that returns a box.
        EXPECT_EQ(adapter.ProtocolVersion(), protocol);
        // Set after the open, since a freshly opened adapter has no converter identified and a
        // close puts the ident back to 0.
        adapter.SetADConverterIdent(converter);
        return box;
    }
};

// A register write and the exact bytes the box should receive: 0x25, the register number, the
// size, then the data.
struct WriteCase {
    int protocol;
    std::uint32_t reg;
    Bytes command;
};

class RegisterWriteTest : public RegisterTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(RegisterWriteTest, WritesAreFramedByTheProtocol) {
    auto box = OpenProtocol(GetParam().protocol);
    // WriteRegister reports success as 1, while WriteRegisterEx reports it as 0. Both give the
    // same error codes on failure.
    EXPECT_EQ(WriteRegister(0, GetParam().reg, 0x44332211u), 1);
    // Comparing the whole list also proves that a single command was sent, with no repeat and no
    // read before it.
    EXPECT_EQ(box->Commands(), std::vector<Bytes>{GetParam().command});
    // Fatal on purpose: the next line indexes element 0.
    ASSERT_EQ(box->RegisterWrites().size(), 1u);
    EXPECT_EQ(box->RegisterWrites()[0].first, GetParam().reg);
}

// Protocol 1 counts bytes and sends them lowest first, cut to the register's size: 0x44332211 to
// register 24, size 3, goes as 11 22 33. Protocol 2 counts 16-bit words, low word first and high
// byte first within a word, so the same value goes as 22 11 44 33. It carries both words even when
// the size is 1, as register 1 shows.
INSTANTIATE_TEST_SUITE_P(Framing, RegisterWriteTest,
                         ::testing::Values(WriteCase{2, 24, {0x25, 0x18, 0x02, 0x22, 0x11, 0x44, 0x33}},
                                           WriteCase{1, 24, {0x25, 0x18, 0x03, 0x11, 0x22, 0x33}},
                                           WriteCase{1, 43, {0x25, 0x2B, 0x04, 0x11, 0x22, 0x33, 0x44}},
                                           WriteCase{1, 1, {0x25, 0x01, 0x01, 0x11}},
                                           WriteCase{2, 1, {0x25, 0x01, 0x01, 0x22, 0x11, 0x44, 0x33}},
                                           WriteCase{2, 127, {0x25, 0x7F, 0x02, 0x22, 0x11, 0x44, 0x33}}));

// A register read: the command sent, the number of reply bytes asked for, and the value the caller
// gets back.
struct ReadCase {
    int protocol;
    std::uint32_t reg;
    Bytes command;
    std::uint32_t replySize;
    std::uint32_t value; // of a register holding $44332211
};

class RegisterReadTest : public RegisterTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RegisterReadTest, ReadsAreFramedByTheProtocol) {
    auto box = OpenProtocol(GetParam().protocol);
    box->SetReg(GetParam().reg, 0x44332211u);
    // A preset with all four bytes non-zero, so that upper bytes left unwritten by a one- or
    // three-byte reply would show up in the comparison.
    std::uint32_t value = 0xDEADBEEFu;
    EXPECT_EQ(ReadRegisterEx(0, GetParam().reg, value), 0);
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(box->Commands(), std::vector<Bytes>{GetParam().command});
    // The reply size is checked at the driver request, as the command bytes alone do not show it:
    // on protocol 2 four bytes are asked for although the size byte says 1 or 2.
    EXPECT_EQ(Requests(*box, kdrv::kIoVendorCommand).at(0).outSize, GetParam().replySize);
    // ReadRegister hands back the value itself instead of a result code and must agree with
    // ReadRegisterEx.
    EXPECT_EQ(ReadRegister(0, GetParam().reg), GetParam().value);
}

// Register 24 shows the difference: protocol 1 reads three bytes and drops the top one, giving
// 0x00332211, while protocol 2 brings the full 0x44332211.
INSTANTIATE_TEST_SUITE_P(Framing, RegisterReadTest,
                         ::testing::Values(ReadCase{1, 24, {0x20, 0x18, 0x03}, 3, 0x00332211u},
                                           ReadCase{1, 43, {0x20, 0x2B, 0x04}, 4, 0x44332211u},
                                           ReadCase{1, 1, {0x20, 0x01, 0x01}, 1, 0x11u},
                                           ReadCase{2, 24, {0x20, 0x18, 0x02}, 4, 0x44332211u},
                                           ReadCase{2, 1, {0x20, 0x01, 0x01}, 4, 0x44332211u}));

TEST_F(RegisterTest, RegisterNumbersAbove127AndClosedBoardsAreRefusedBeforeAnyCommand) {
    std::uint32_t value = 0xDEADBEEFu;
    // No adapter is open yet, so even a valid register number gives the not-open error. Index 16,
    // beyond the last slot, is answered in the same way.
    EXPECT_EQ(ReadRegisterEx(0, 1, value), ERR_NOT_OPEN);
    EXPECT_EQ(WriteRegister(0, 1, 1), ERR_NOT_OPEN);
    EXPECT_EQ(WriteRegisterEx(16, 1, 1), ERR_NOT_OPEN);
    auto box = OpenProtocol(2);

    EXPECT_EQ(ReadRegisterEx(0, 128, value), ERR_ARGUMENT);
    // A refused argument leaves the caller's variable alone, unlike a command that fails on its
    // way to the box, which sets it to 0.
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_EQ(WriteRegisterEx(0, 128, 1), ERR_ARGUMENT);
    // The largest unsigned number guards against a signed comparison, in which it would be -1 and
    // pass an upper limit of 127.
    EXPECT_EQ(WriteRegister(0, 0xFFFFFFFFu, 1), ERR_ARGUMENT);
    // OpenProtocol left the log empty, so an entry here would mean that a refused call had reached
    // the box.
    EXPECT_TRUE(box->TrafficLog().empty());
    EXPECT_EQ(ReadRegisterEx(0, 127, value), 0);
    EXPECT_EQ(WriteRegisterEx(0, 127, 1), 0);
}

TEST_F(RegisterTest, AFailedCommandGivesItsErrorAndValueZero) {
    auto box = OpenProtocol(2);
    box->SetReg(30, 0x1234);
    // Each vendor command is tried six times, so twelve failures use up the two reads that follow,
    // ReadRegisterEx and ReadRegister.
    box->FailVendorCommands(12, plat::kErrInvalidParameter);
    std::uint32_t value = 0xDEADBEEFu;
    EXPECT_EQ(ReadRegisterEx(0, 30, value), ERR_DEVICE);
    EXPECT_EQ(value, 0u);
    // ReadRegister has no room for an error code: a failed read looks the same as a register
    // holding 0.
    EXPECT_EQ(ReadRegister(0, 30), 0u);
    box->FailVendorCommands(6, plat::kErrInvalidParameter);
    EXPECT_EQ(WriteRegister(0, 30, 1), ERR_DEVICE);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

struct WidthCase {
    int protocol;
    std::uint8_t converter;
    std::uint8_t reg;
    std::uint8_t size;
};

class WriteWidthTest : public RegisterTest, public ::testing::WithParamInterface<WidthCase> {};

// The wide size needs both conditions, the ADAS3022 ident and protocol 2; if either is missing,
// the size is 1.
TEST_P(WriteWidthTest, Registers11And27AreWideForTheAdas3022OnProtocol2) {
    auto box = OpenProtocol(GetParam().protocol, GetParam().converter);
    EXPECT_EQ(GetRegisterWriteSize(0, GetParam().reg), GetParam().size);
    EXPECT_EQ(WriteRegisterEx(0, GetParam().reg, 0x0102), 0);
    ASSERT_EQ(box->Commands().size(), 1u);
    // Byte 2 of a write command is its size, so this ties the size reported by
    // GetRegisterWriteSize to the one really sent.
    EXPECT_EQ(box->Commands()[0][2], GetParam().size);
}

// The last two cases keep the rule narrow: with the same converter, register 12 stays at 1, and
// register 72 has the 2 that its table gives it anyway.
INSTANTIATE_TEST_SUITE_P(Converters, WriteWidthTest,
                         ::testing::Values(WidthCase{2, kAdas3022, 11, 2}, WidthCase{2, kAdas3022, 27, 2},
                                           WidthCase{2, kAd7663, 11, 1}, WidthCase{2, kPcm4220, 27, 1},
                                           WidthCase{1, kAdas3022, 11, 1}, WidthCase{1, kAdas3022, 27, 1},
                                           WidthCase{2, kAdas3022, 12, 1}, WidthCase{2, kAdas3022, 72, 2}));

TEST_F(RegisterTest, TheConverterIdentIsTheAdaptersAndGoesWithTheClose) {
    auto box = OpenProtocol(2, kAdas3022);
    EXPECT_EQ(Adapters[0]->ADConverterIdent(), kAdas3022);
    EXPECT_EQ(GetRegisterWriteSize(0, 11), 2);
    Adapters[0]->Close();
    // The closed state is 0, which equals kAd7663, so the width rule stops applying as soon as the
    // adapter closes.
    EXPECT_EQ(Adapters[0]->ADConverterIdent(), 0);
    OpenSlot(0, box); // opened again, not yet identified: the tables decide
    EXPECT_EQ(GetRegisterWriteSize(0, 11), 1);
}

struct Generation {
    int protocol;
    bool adas3022;
};

class WidthAgreementTest : public RegisterTest, public ::testing::WithParamInterface<Generation> {};

// Compares the program's widths with the simulated box's own for each register number, then sends
// a real read and write so that the box can judge the framing as well.
TEST_P(WidthAgreementTest, EveryRegisterIsFramedAsTheBoxTakesIt) {
    const int protocol = GetParam().protocol;
    auto box = OpenProtocol(protocol, GetParam().adas3022 ? kAdas3022 : kAd7663);
    const auto& readTable = protocol == 2 ? RegReadSize2 : RegReadSize1;
    for (std::uint32_t reg = 0; reg < kRegisterCount; ++reg) {
        // Adds the register number to a failure message, which would otherwise not tell which pass
        // of the loop failed.
        SCOPED_TRACE(reg);
        EXPECT_EQ(readTable[reg], sim::RegisterReadWidth(protocol, reg));
        // Write widths are asked through the function rather than read from the table, because the
        // converter can override the table.
        EXPECT_EQ(GetRegisterWriteSize(0, static_cast<std::uint8_t>(reg)),
                  sim::RegisterWriteWidth(protocol, reg, GetParam().adas3022));
        std::uint32_t value = 0;
        EXPECT_EQ(ReadRegisterEx(0, reg, value), 0);
        EXPECT_EQ(WriteRegisterEx(0, reg, 0x01020304u), 0);
    }
    // One recorded write for each register: none was lost and none was sent twice.
    EXPECT_EQ(box->RegisterWrites().size(), kRegisterCount);
    EXPECT_TRUE(box->FramingFaults().empty());
}

INSTANTIATE_TEST_SUITE_P(Generations, WidthAgreementTest,
                         ::testing::Values(Generation{1, false}, Generation{2, false}, Generation{2, true}));

struct MisframedCase {
    int protocol;
    Bytes command;
    std::int32_t replyLength;
};

class MisframedTest : public RegisterTest, public ::testing::WithParamInterface<MisframedCase> {};

// Goes around the register functions and sends hand-made commands, to show that the box really
// notices wrong sizes. Without this, an empty fault list in the agreement test would prove little.
TEST_P(MisframedTest, TheBoxLogsARequestWhoseSizeDiffersFromItsOwnWidth) {
    auto box = OpenProtocol(GetParam().protocol);
    Bytes buffer = GetParam().command;
    // The reply is written over the command in the same buffer. Eight bytes leave room for a
    // four-byte reply to a three-byte command, while the length passed below stays that of the
    // command.
    buffer.resize(8);
    EXPECT_EQ(AdapterOf(0).ExecuteVendorCommand(buffer.data(),
                                                static_cast<std::int32_t>(GetParam().command.size()),
                                                GetParam().replyLength),
              0);
    EXPECT_FALSE(box->FramingFaults().empty());
    box->ClearFramingFaults();
}

// The last case has the right size byte but only one word of data, five bytes in all, so the box
// checks the command's length as well as its size byte.
INSTANTIATE_TEST_SUITE_P(
    Requests, MisframedTest,
    ::testing::Values(MisframedCase{1, {0x20, 24, 0x02}, 2},              // register 24 has 3 bytes
                      MisframedCase{1, {0x25, 24, 0x02, 0x11, 0x22}, 0},  // and takes 3 in a write
                      MisframedCase{2, {0x20, 31, 0x01}, 4},              // two words on protocol 2
                      MisframedCase{2, {0x25, 11, 0x02, 0, 1, 0, 0}, 0},  // no ADAS3022 in this box
                      MisframedCase{2, {0x25, 1, 0x01, 0x22, 0x11}, 0})); // seven bytes on protocol 2

TEST_F(RegisterTest, WriteSizeOutOfRange) {
    EXPECT_EQ(GetRegisterWriteSize(0, 24), 3); // no adapter: protocol 1
    // A slot index or register number out of range gives 0 in place of a size.
    EXPECT_EQ(GetRegisterWriteSize(16, 24), 0);
    EXPECT_EQ(GetRegisterWriteSize(-1, 24), 0);
    EXPECT_EQ(GetRegisterWriteSize(0, 128), 0);
}

struct NameCase {
    std::uint32_t reg;
    const char* name;
};

class NamedRegisterTest : public RegisterTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NamedRegisterTest, WritesOfNamedRegistersAreTraced) {
    OpenProtocol(2);
    EXPECT_EQ(WriteRegister(0, GetParam().reg, 1000), 1);
    // The value is traced in decimal and as eight hex digits: 1000 is 000003E8. The whole trace is
    // compared, so lines left over from the open would fail this too.
    EXPECT_EQ(sim::TraceLines(), (std::vector<std::string>{std::string("[USBPLANO] ") + GetParam().name +
                                                           " = 1000 [000003E8]"}));
}

INSTANTIATE_TEST_SUITE_P(Names, NamedRegisterTest,
                         ::testing::Values(NameCase{2, "lower limit"}, NameCase{3, "upper limit"},
                                           NameCase{4, "set poti"}, NameCase{56, "set poti"},
                                           NameCase{6, "xfer flag"}, NameCase{8, "amc size"},
                                           NameCase{9, "sigsize"}, NameCase{11, "amc data"},
                                           NameCase{24, "ad divisor"}, NameCase{59, "PCM4220_ADC0"},
                                           NameCase{60, "PCM1798"}, NameCase{61, "PCM4220_ADC1"}));

TEST_F(RegisterTest, OtherRegistersAreNotTracedAndAFailedWriteIsStillTraced) {
    auto box = OpenProtocol(1);
    EXPECT_EQ(WriteRegister(0, 5, 1), 1);
    EXPECT_TRUE(sim::TraceLines().empty());

    box->FailVendorCommands(6, plat::kErrInvalidParameter);
    // The trace prints the value as unsigned, hence 4294967295 and not -1. It is written before
    // the command goes out, which is why it comes first even when the write fails.
    EXPECT_EQ(WriteRegister(0, 24, 0xFFFFFFFFu), ERR_DEVICE);
    const auto lines = sim::TraceLines();
    ASSERT_EQ(lines.size(), 7u); // the register trace, then the six tries
    EXPECT_EQ(lines[0], "[USBPLANO] ad divisor = 4294967295 [FFFFFFFF]");
}

struct TableCase {
    const std::array<std::uint8_t, kRegisterCount>* table;
    std::vector<std::pair<unsigned, std::uint8_t>> entries;
};

// A plain TEST without the device fixture, as the tables are constants and need no box.
TEST(RegisterTables, SpotValues) {
    const std::vector<TableCase> cases{
        {&RegReadSize1,
         {{0, 2}, {1, 1}, {24, 3}, {31, 3}, {32, 3}, {43, 4}, {52, 4}, {64, 2}, {83, 2}, {127, 3}}},
        {&RegWriteSize1,
         {{5, 2}, {25, 3}, {36, 2}, {37, 2}, {39, 3}, {63, 1}, {71, 1}, {72, 4}, {79, 4}, {127, 4}}},
        {&RegReadSize2, {{24, 2}, {25, 2}, {31, 2}, {36, 1}, {38, 2}, {72, 1}, {127, 2}, {126, 1}}},
        {&RegWriteSize2, {{24, 2}, {31, 1}, {32, 2}, {38, 1}, {39, 2}, {72, 2}, {79, 2}, {80, 1}, {127, 2}}},
    };
    for (const auto& c : cases)
        for (const auto& [reg, size] : c.entries)
            EXPECT_EQ((*c.table)[reg], size) << "register " << reg;
    // Bounds for the full tables: protocol 1 sizes are bytes, at most the 4 of a 32-bit value, and
    // protocol 2 sizes are words, at most 2.
    for (std::size_t reg = 0; reg < kRegisterCount; ++reg) {
        EXPECT_GE(RegReadSize1[reg], 1);
        EXPECT_LE(RegReadSize1[reg], 4);
        EXPECT_LE(RegWriteSize1[reg], 4);
        EXPECT_LE(RegReadSize2[reg], 2);
        EXPECT_LE(RegWriteSize2[reg], 2);
    }
}

} // namespace

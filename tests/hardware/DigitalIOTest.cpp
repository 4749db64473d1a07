// The digital I/O handler on simulated boxes: port topologies, directions, lines and ports through
// registers 17 to 22, the scan list, and the board-indexed DIO_ procedures.
#include "hardware/MODULE_DigitalIO.h"

#include "HardwareFixture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

// Adds nothing to HardwareTest. It gives the plain tests their suite name and Topology a base.
class DigitalIO : public HardwareTest {};

struct TopologyCase {
    std::uint32_t ident;
    // 0 stands for a module without digital ports, whose reset gives ERR_DEVICE and writes
    // nothing.
    int ports;
    std::int32_t width;
    bool fixed;
    // On a fixed 4-bit module, output port 1 gives bit 1 and the absent records 2 to 5 give bits 2
    // to 5, so 0x3E. On a fixed 8-bit module port 1 belongs to bit 2, which the absent records set
    // anyway, so 0x3C.
    std::uint32_t directionsWritten; // register 17 after the reset
};

// Register 17 starts at the preset: 4-bit ports 2 and 3 outputs (0xC), 8-bit ports 3..5 outputs
// (0x540), 0 on the fixed modules. Absent records 2..5 of the smaller topologies set their bits too.
const TopologyCase kTopologies[] = {
    {1, 2, 8, true, 0x3C},    {12, 2, 8, true, 0x3C}, {13, 2, 8, true, 0x3C}, {17, 2, 8, true, 0x3C},
    {3, 2, 4, true, 0x3E},    {8, 2, 4, true, 0x3E},  {16, 2, 4, true, 0x3E}, {2, 4, 4, false, 0x3C},
    {6, 4, 4, false, 0x3C},   {7, 4, 4, false, 0x3C}, {9, 4, 4, false, 0x3C}, {10, 6, 8, false, 0x540},
    {14, 6, 8, false, 0x540}, {4, 0, 4, false, 0},    {5, 0, 4, false, 0},    {11, 0, 4, false, 0},
    {15, 0, 4, false, 0},     {0, 0, 4, false, 0},
};

class Topology : public DigitalIO, public ::testing::WithParamInterface<TopologyCase> {};

void PrintTo(const TopologyCase& c, std::ostream* os) {
    *os << "ident " << c.ident;
}

TEST_P(Topology, PortsChannelsAndDirectionsOfTheModule) {
    const TopologyCase& c = GetParam();
    auto box = OpenModule(c.ident);
    EXPECT_EQ(Handler().ResetDefault(), c.ports > 0 ? 0 : ERR_DEVICE);
    const auto writes = WritesOf(*box, 17);
    if (c.ports == 0) {
        EXPECT_TRUE(writes.empty());
    } else {
        // The reset sends the directions as one word, not port by port, so the box never holds a
        // half-changed set.
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0], c.directionsWritten);
    }
    EXPECT_EQ(Handler().PortWidth(), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(Handler().DirectionChangeable(), !c.fixed);
    const std::int32_t channels = c.ports * c.width;
    // The loop runs over the whole channel table. Channels past the module's last one must have no
    // port and give ERR_RANGE.
    for (std::int32_t ch = 0; ch < kTTLChannels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const TDigitalPort* port = Handler().Channel(ch).pPort;
        if (ch >= channels) {
            EXPECT_EQ(port, nullptr);
            EXPECT_EQ(Handler().GetTTLPortID(ch), ERR_RANGE);
            continue;
        }
        ASSERT_NE(port, nullptr);
        // Channel 13 is on port 3 of a 4-bit module but on port 1 of an 8-bit one.
        const std::int32_t id = ch / c.width;
        EXPECT_EQ(port->nPortID, id);
        EXPECT_EQ(port->nWidth, c.width);
        // Channel c is bit (c mod 16) of the word of group (c div 16) in every topology.
        EXPECT_EQ(port->nGroup, ch / 16);
        // With 8-bit ports, channel 29 is on port 3: group 1, shift 8, and 8 + 29 mod 8 = 13,
        // which equals 29 mod 16.
        EXPECT_EQ(port->nShift + ch % c.width, ch % 16);
        EXPECT_EQ(port->bKind, c.fixed ? kPortFixed : kPortConfigurable);
        // Fixed ports are locked from the reset on. Configurable ones start unlocked and are
        // locked by a channel direction or by the scan list.
        EXPECT_EQ(port->bLocked, c.fixed);
        const std::uint32_t presetOutputs = c.width == 4 ? 0xCu : 0x540u;
        // Register 17 has one direction bit for four lines, so a 4-bit port p uses bit p and an
        // 8-bit port bit 2p. 0x540 has bits 6, 8 and 10 set, which are ports 3, 4 and 5. On the
        // fixed modules port 1 is the output.
        const bool output = c.fixed ? id == 1 : ((presetOutputs >> (id * c.width / 4)) & 1u) != 0;
        EXPECT_EQ(port->bDirection, output ? kDirOutput : kDirInput);
    }
    for (std::int32_t p = c.ports; p < kTTLPortRecords; ++p) {
        EXPECT_EQ(Handler().Port(p).bKind, kPortAbsent);
        EXPECT_EQ(Handler().Port(p).bDirection, kDirUndefined);
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, Topology, ::testing::ValuesIn(kTopologies),
                         [](const ::testing::TestParamInfo<TopologyCase>& p) {
                             // GoogleTest needs suffixes that are unique and made of letters,
                             // digits or underscores. The identifiers in the table do not repeat.
                             return "Ident" + std::to_string(p.param.ident);
                         });

TEST_F(DigitalIO, ResetKeepsTheHighBitsOfTheDirectionWordBelow16) {
    // The bits from 16 up (0xFF0000) are dropped and 0x200C is kept. The absent records 4 and 5
    // add 0x30, which gives 0x203C.
    auto box = OpenModule(9, 2, 0x140201, 0x00FF200C); // bit 13 belongs to the acquisition start
    EXPECT_EQ(box->Reg(17), 0x203Cu);
}

TEST_F(DigitalIO, Ident9ChannelWriteCarriesTheCachedValuesOfTheOtherPorts) {
    auto box = OpenModule(9);
    // An unlocked port is switched to output by a write, so no direction call is needed before it.
    EXPECT_EQ(Handler().SetTTLPort(0, 0x3), 0); // an input port becomes an output
    EXPECT_EQ(Handler().SetTTLPort(2, 0x5), 0);
    EXPECT_EQ(Handler().SetTTLPort(3, 0xA), 0);
    box->ClearTraffic();
    EXPECT_EQ(Handler().SetTTLChannel(5), 0); // port 1, bit 1
    // The four ports share one 16-bit word, so each write sends them all: 0xA for port 3, 5 for
    // port 2, 2 for port 1 (its bit 1) and 3 for port 0. Without the cached values the other
    // ports' lines would drop.
    EXPECT_EQ(WritesOf(*box, 18), std::vector<std::uint32_t>{0xA523});
    EXPECT_EQ(box->OutputLines(0), 0xA523u);
    EXPECT_EQ(box->Reg(17) & 0xFu, 0xFu); // ports 0..3 outputs now
    EXPECT_EQ(Handler().GetTTLPortID(16), ERR_RANGE);
    EXPECT_EQ(Handler().SetTTLChannel(16), ERR_RANGE);
    // For channel 16, which is in the table but not on this module, the direction call gives
    // ERR_ARGUMENT while the other two give ERR_RANGE. Channels 48 and -1 are outside the table
    // and give ERR_ARGUMENT.
    EXPECT_EQ(Handler().SetTTLChannelDirection(16, 0), ERR_ARGUMENT);
    EXPECT_EQ(Handler().SetTTLChannel(48), ERR_ARGUMENT);
    EXPECT_EQ(Handler().SetTTLChannel(-1), ERR_ARGUMENT);
}

TEST_F(DigitalIO, Ident3FixedPortsRefuseTheOtherDirection) {
    auto box = OpenModule(3);
    EXPECT_EQ(Handler().SetTTLChannel(1), ERR_DIRECTION); // port 0 is a fixed input
    EXPECT_EQ(Handler().ClrTTLChannel(1), ERR_DIRECTION);
    EXPECT_EQ(Handler().SetTTLPort(0, 1), ERR_DIRECTION);
    std::uint32_t value = 0;
    EXPECT_EQ(Handler().GetTTLChannel(4, value), ERR_DIRECTION); // port 1 is a fixed output
    EXPECT_EQ(Handler().GetTTLPort(1, value), ERR_DIRECTION);
    EXPECT_EQ(Handler().SetTTLChannelDirection(0, 1), ERR_DIRECTION);
    // Asking a fixed port for the direction it already has succeeds, and no register is written
    // for it.
    EXPECT_EQ(Handler().SetTTLChannelDirection(0, 0), 0);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(Handler().SetTTLChannel(5), 0);
    // Channel 5 is bit 1 of port 1, whose shift is 4, so bit 5 = 0x20 is written.
    EXPECT_EQ(WritesOf(*box, 18), std::vector<std::uint32_t>{0x20});
    EXPECT_TRUE(WritesOf(*box, 17).empty());
}

TEST_F(DigitalIO, Ident10PortThreeIsWrittenThroughGroupOne) {
    auto box = OpenModule(10);
    EXPECT_EQ(Handler().SetTTLPort(2, 0x12), 0);
    EXPECT_NE(box->Reg(17) & (1u << 4), 0u); // 8-bit port 2: bit 4
    box->ClearTraffic();
    EXPECT_EQ(Handler().SetTTLPort(3, 0x1FF), 0); // cut to the port's 8 bits
    const auto selects = WritesOf(*box, 19);
    ASSERT_EQ(selects.size(), 1u);
    // The low three bits of register 19 select the group with one bit each: 1 for group 0 and 2
    // for group 1.
    EXPECT_EQ(selects[0] & 7u, 2u);
    // Port 3 is the upper byte of group 1 and port 2 the lower, so 0xFF joins the 0x12 written
    // before.
    EXPECT_EQ(WritesOf(*box, 18), std::vector<std::uint32_t>{0xFF12});
    EXPECT_EQ(box->OutputLines(1), 0xFF12u);
    EXPECT_EQ(box->OutputLines(0), 0u);
    // The cache holds the value after it was cut, not the 0x1FF that was passed.
    EXPECT_EQ(Handler().Port(3).nValue, 0xFFu);
}

TEST_F(DigitalIO, GroupSelectKeepsItsHigherBits) {
    auto box = OpenModule(9);
    box->SetReg(19, 0x8); // the master flag of the acquisition start
    EXPECT_EQ(Handler().SetTTLChannel(9), 0);
    // Channel 9 is in group 0, so select bit 0x1 joins the 0x8 already there. Losing that bit
    // would change the acquisition start.
    EXPECT_EQ(WritesOf(*box, 19), std::vector<std::uint32_t>{0x9});
    EXPECT_EQ(box->Reg(19), 0x9u);
    EXPECT_EQ(Handler().PortSelection(), 0x9u);
}

TEST_F(DigitalIO, SettingASetBitIsSilentClearingAClearBitWritesAgain) {
    auto box = OpenModule(9);
    EXPECT_EQ(Handler().SetTTLChannel(9), 0);
    box->ClearTraffic();
    EXPECT_EQ(Handler().SetTTLChannel(9), 0);
    // Setting a line that the cache has as set returns at once, without even the read of register
    // 19.
    EXPECT_TRUE(box->Commands().empty());
    EXPECT_EQ(Handler().ClrTTLChannel(10), 0); // already clear
    EXPECT_EQ(Handler().ClrTTLChannel(10), 0);
    // Clearing does not look at the cached bit, so both calls write. The word stays 0x200 because
    // channel 9 is still set.
    EXPECT_EQ(WritesOf(*box, 18), (std::vector<std::uint32_t>{0x200, 0x200}));
    EXPECT_EQ(Handler().ClrTTLChannel(9), 0);
    EXPECT_EQ(WritesOf(*box, 18).back(), 0u);
}

TEST_F(DigitalIO, ReadingAnUnlockedOutputPortMakesItAnInput) {
    auto box = OpenModule(9);
    EXPECT_EQ(Handler().SetTTLPort(0, 5), 0);
    EXPECT_EQ(box->Reg(17) & 1u, 1u);
    std::uint32_t value = 0;
    EXPECT_EQ(Handler().GetTTLPort(0, value), 0);
    // Register 17 bit 0 was cleared by the read itself. A caller who reads an unlocked output port
    // stops driving its lines.
    EXPECT_EQ(box->Reg(17) & 1u, 0u);
    EXPECT_EQ(Handler().Port(0).bDirection, kDirInput);
    // A port direction does not lock the port, so the opposite direction is accepted right after
    // it. The channel direction calls do lock.
    EXPECT_EQ(Handler().SetTTLPortDirection(0, 1), 0);
    EXPECT_EQ(Handler().SetTTLPortDirection(0, 0), 0);
    EXPECT_EQ(box->Reg(17) & 1u, 0u);
}

TEST_F(DigitalIO, ChannelDirectionsLockTheirPortUntilTheNextReset) {
    auto box = OpenModule(9);
    // Port 0 is an input already. The call still matters because it locks the port.
    EXPECT_EQ(Handler().SetTTLChannelDirection(0, 0), 0);
    EXPECT_TRUE(Handler().Port(0).bLocked);
    // Channels 0 to 3 share port 0 and its single direction, so channel 1 cannot differ from
    // channel 0.
    EXPECT_EQ(Handler().SetTTLChannelDirection(1, 1), ERR_DIRECTION);
    EXPECT_EQ(Handler().SetTTLChannelDirection(1, 2), ERR_ARGUMENT);
    EXPECT_EQ(Handler().SetTTLPort(0, 1), ERR_DIRECTION);
    EXPECT_EQ(Handler().SetTTLChannel(2), ERR_DIRECTION);
    box->ClearTraffic();
    EXPECT_EQ(Handler().ClrTTLChannel(2), 0); // a port locked as an input stays one; 18 is written
    EXPECT_EQ(WritesOf(*box, 18).size(), 1u);
    EXPECT_TRUE(WritesOf(*box, 17).empty());
    // 7 is no direction, so reading 0 afterwards shows that the call filled in the value.
    std::int32_t direction = 7;
    EXPECT_EQ(Handler().GetTTLChannelDirection(1, direction), 0);
    EXPECT_EQ(direction, 0);
    EXPECT_EQ(Handler().GetTTLChannelDirection(20, direction), ERR_RANGE);
    EXPECT_EQ(Handler().GetTTLChannelDirection(48, direction), ERR_ARGUMENT);

    // Clearing the scan list resets the ports as well and so removes their locks, which is why the
    // opposite direction is accepted next.
    EXPECT_EQ(Handler().ClearTTLScanList(), 0);
    EXPECT_FALSE(Handler().Port(0).bLocked);
    EXPECT_EQ(Handler().SetTTLChannelDirection(1, 1), 0);
}

TEST_F(DigitalIO, InputsAreReadFromTheirGroupsRegister) {
    auto box = OpenModule(10);
    box->SetInputLines(0, 0x00A5);
    box->SetInputLines(1, 0x3C00);
    std::uint32_t value = 0;
    EXPECT_EQ(Handler().GetTTLPort(0, value), 0);
    EXPECT_EQ(value, 0xA5u);
    // Port 0 reads 0xA5, binary 10100101, so channel 0 is 1 and channel 1 is 0.
    EXPECT_EQ(Handler().GetTTLChannel(0, value), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(Handler().GetTTLChannel(1, value), 0);
    EXPECT_EQ(value, 0u);
    box->ClearTraffic();
    EXPECT_EQ(Handler().GetTTLPort(3, value), 0); // an output of the preset, made an input
    // Port 3 is the upper byte of group 1: 0x3C00 shifted right by 8 is 0x3C.
    EXPECT_EQ(value, 0x3Cu);
    EXPECT_EQ(WritesOf(*box, 19).back() & 7u, 2u);
    EXPECT_EQ(Handler().GetTTLPort(6, value), ERR_ARGUMENT);
    EXPECT_EQ(Handler().GetTTLPort(-1, value), ERR_ARGUMENT);
}

TEST_F(DigitalIO, FailedReadsAreNotWrittenBack) {
    auto box = OpenModule(10);
    std::uint32_t value = 0;
    box->SetRegisterReadFailure(20, true); // the box flags the read with bit 31
    const BoardResult port = Handler().GetTTLPort(0, value);
    // A failed port read is reported as a negative result with the flag bit in it, while the
    // channel read gives ERR_DEVICE. Callers therefore have to test for a negative result rather
    // than for one code.
    EXPECT_LT(port, 0);
    EXPECT_NE(static_cast<std::uint32_t>(port) & 0x80000000u, 0u);
    EXPECT_EQ(Handler().GetTTLChannel(0, value), ERR_DEVICE);
    box->SetRegisterReadFailure(20, false);

    // Register 17 is read, changed and written back. If a failed read were used, its flagged word
    // would set wrong directions, so the three calls must stop before the write.
    box->SetRegisterReadFailure(17, true);
    box->ClearTraffic();
    EXPECT_EQ(Handler().SetTTLPortDirection(0, 1), ERR_DEVICE);
    // A write that needs the port switched to output reports the failed switch as ERR_DIRECTION,
    // not as ERR_DEVICE.
    EXPECT_EQ(Handler().SetTTLPort(1, 1), ERR_DIRECTION);
    EXPECT_EQ(Handler().ResetDefault(), ERR_DEVICE); // topology known, directions not rewritten
    EXPECT_TRUE(WritesOf(*box, 17).empty());
    // The ports are known in spite of the failed reset: channel 40 div 8 is port 5.
    EXPECT_EQ(Handler().GetTTLPortID(40), 5);
    box->SetRegisterReadFailure(17, false);

    box->SetRegisterReadFailure(19, true);
    EXPECT_EQ(Handler().SetTTLPort(3, 1), ERR_DEVICE); // the group cannot be selected
    EXPECT_TRUE(WritesOf(*box, 19).empty());
    EXPECT_TRUE(WritesOf(*box, 18).empty());
}

// A line written without its group selected would land in the group selected before.
TEST_F(DigitalIO, ChannelWritesWithoutTheirGroupSelectedWriteNothing) {
    auto box = OpenModule(10);
    ASSERT_EQ(Handler().SetTTLChannel(3), 0); // group 0 selected, line 3 set
    box->SetRegisterReadFailure(19, true);
    box->ClearTraffic();
    EXPECT_EQ(Handler().SetTTLChannel(20), ERR_DEVICE); // port 2: group 1
    // Group 0 was selected last, yet the clear still goes through register 19 and fails with it.
    // The selection is made for each write, not remembered.
    EXPECT_EQ(Handler().ClrTTLChannel(3), ERR_DEVICE);
    EXPECT_TRUE(WritesOf(*box, 18).empty());
    EXPECT_EQ(box->OutputLines(0), 0x08u);
    EXPECT_EQ(box->OutputLines(1), 0u);

    box->SetRegisterReadFailure(19, false);
    EXPECT_EQ(Handler().SetTTLChannel(20), 0); // the line was not taken as set
    EXPECT_EQ(box->OutputLines(1), 0x10u);
    EXPECT_EQ(Handler().ClrTTLChannel(3), 0);
    EXPECT_EQ(box->OutputLines(0), 0u);
}

// Without the box's direction word a reset cannot know the configurable ports' directions; the
// first direction request of each port sets register 17 again.
TEST_F(DigitalIO, DirectionsUnreadAtAResetAreSetAtTheFirstRequest) {
    auto box = OpenModule(9); // ports 2 and 3 are outputs on the box
    box->SetRegisterReadFailure(17, true);
    EXPECT_EQ(Handler().ResetDefault(), ERR_DEVICE);
    box->SetRegisterReadFailure(17, false);
    for (std::int32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(Handler().Port(p).bDirection, kDirUndefined) << p;
        std::int32_t direction = 0;
        EXPECT_EQ(Handler().GetTTLChannelDirection(4 * p, direction), 0);
        // An unknown direction is no error: the call returns 0 and gives -1 as the direction.
        EXPECT_EQ(direction, -1);
    }
    box->SetInputLines(0, 0x5000);
    box->ClearTraffic();
    std::uint32_t value = 0;
    EXPECT_EQ(Handler().GetTTLPort(3, value), 0); // switched to an input before it is read
    // Port 3 is the top four bits of group 0, so 0x5000 reads as 5.
    EXPECT_EQ(value, 0x5u);
    EXPECT_EQ(WritesOf(*box, 17).size(), 1u);
    // The box still held 0xC. Making port 3 an input clears bit 3 and leaves port 2's bit, 0x4.
    EXPECT_EQ(box->Reg(17) & 0xFu, 0x4u);
    EXPECT_EQ(Handler().Port(3).bDirection, kDirInput);
    EXPECT_EQ(Handler().SetTTLPort(0, 1), 0); // an input on the box, made an output
    EXPECT_EQ(box->Reg(17) & 0xFu, 0x5u);
    // Port 1 is an input on the box already, but the handler does not know it, so the word is
    // written anyway. That makes the third write of register 17.
    EXPECT_EQ(Handler().SetTTLChannelDirection(4, 0), 0); // port 1 too
    EXPECT_EQ(WritesOf(*box, 17).size(), 3u);
}

TEST_F(DigitalIO, ScanListLimits) {
    auto box = OpenModule(10);
    EXPECT_EQ(Handler().AddTTLChannelToScanList(0), 0);
    EXPECT_EQ(Handler().AddTTLChannelToScanList(0), ERR_ALREADY_LISTED);
    EXPECT_EQ(Handler().AddTTLChannelToScanList(47), 0);
    // The scan list answers a channel outside the table with ERR_DEVICE, where the line calls give
    // ERR_ARGUMENT.
    EXPECT_EQ(Handler().AddTTLChannelToScanList(48), ERR_DEVICE);
    EXPECT_EQ(Handler().AddTTLChannelToScanList(-1), ERR_DEVICE);
    // The duplicate and the two refused channels are not counted, which leaves channels 0 and 47.
    EXPECT_EQ(Handler().GetTTLScanListLength(), 2);
    // Channels 1 to 46 fill the gap, so each of the 48 channels is listed once.
    for (std::int32_t ch = 1; ch < 47; ++ch)
        EXPECT_EQ(Handler().AddTTLChannelToScanList(ch), 0) << ch;
    EXPECT_EQ(Handler().GetTTLScanListLength(), 48);
    EXPECT_EQ(Handler().AddTTLChannelToScanList(30), ERR_ALREADY_LISTED);
    // Listing a channel makes its port an input and locks it, even ports 3 to 5, which the preset
    // has as outputs.
    for (std::int32_t p = 0; p < kTTLPorts; ++p) {
        EXPECT_EQ(Handler().Port(p).bDirection, kDirInput);
        EXPECT_TRUE(Handler().Port(p).bLocked);
    }
    // 0x555 has the even bits 0 to 10, one direction bit for each of the six 8-bit ports.
    EXPECT_EQ(box->Reg(17) & 0x555u, 0u);

    EXPECT_EQ(Handler().ClearTTLScanList(), 0);
    EXPECT_EQ(Handler().GetTTLScanListLength(), 0);
    // Unused positions hold -1, since 0 is a valid channel.
    EXPECT_EQ(Handler().ScanListEntry(0), -1);
    EXPECT_EQ(Handler().ScanListEntry(255), -1);
}

TEST_F(DigitalIO, ChannelsThatCannotBeInputsAreNotListed) {
    auto box = OpenModule(3);
    EXPECT_EQ(Handler().AddTTLChannelToScanList(4), ERR_DEVICE); // fixed output port
    EXPECT_EQ(Handler().AddTTLChannelToScanList(0), 0);
    EXPECT_EQ(Handler().GetTTLScanListLength(), 1);
}

TEST_F(DigitalIO, ChannelsOfAPortLockedAsOutputAreNotListed) {
    OpenModule(9);
    // Port 2 is an output from the preset. Without the lock this call adds, listing channel 9
    // would simply turn the port into an input.
    EXPECT_EQ(Handler().SetTTLChannelDirection(8, 1), 0); // port 2 locked as an output
    EXPECT_EQ(Handler().AddTTLChannelToScanList(9), ERR_DEVICE);
    EXPECT_EQ(Handler().GetTTLScanListLength(), 0);
}

TEST_F(DigitalIO, AHandlerOfABoardThatIsNotOpenHasNoPorts) {
    // A handler without a board must not touch any device. Operations give ERR_NOT_OPEN, while the
    // length and the fifo state give plain 0.
    TDigitalIOHandler unbound;
    EXPECT_EQ(unbound.CardID(), -1);
    EXPECT_EQ(unbound.ResetDefault(), ERR_NOT_OPEN);
    EXPECT_EQ(unbound.SetTTLChannel(0), ERR_NOT_OPEN);
    EXPECT_EQ(unbound.GetTTLScanListLength(), 0);
    EXPECT_EQ(unbound.GetChannelFifoState(0), 0);
    // Board 3 has not been opened, so the handler does not take its number and CardID stays -1.
    TDigitalIOHandler closed(3);
    EXPECT_EQ(closed.CardID(), -1);
    EXPECT_EQ(closed.Channel(0).pPort, nullptr);
    // The fifo is there although the channel has no port behind it.
    ASSERT_NE(closed.Channel(47).cFifo, nullptr);
    EXPECT_EQ(closed.Channel(47).cFifo->Size(), 300000u); // 30000 samples/s, ten bytes each
}

TEST_F(DigitalIO, BoardProceduresCheckBoardAndHandler) {
    std::uint32_t value = 0;
    for (std::int32_t board : {0, 16, -1}) {
        EXPECT_EQ(DIO_SetTTLPort(board, 0, 1), ERR_NOT_OPEN);
        EXPECT_EQ(DIO_GetTTLChannel(board, 0, &value), ERR_NOT_OPEN);
        // The width and the list length are returned directly, so a missing board gives 0 and not
        // a negative code.
        EXPECT_EQ(DIO_GetPortWidth(board), 0);
        EXPECT_EQ(DIO_GetTTLScanListLength(board), 0);
    }
    auto box = OpenBox(sim::PresetBox(9)); // open, without handler
    // An open board without a digital handler gives ERR_ARGUMENT, which tells it apart from a
    // board that is not open.
    EXPECT_EQ(DIO_SetTTLPort(0, 0, 1), ERR_ARGUMENT);
    EXPECT_EQ(DIO_ClearTTLScanList(0), ERR_ARGUMENT);
    EXPECT_EQ(DIO_ReadTTLPort(0, 0, &value), ERR_ARGUMENT);
    EXPECT_EQ(DIO_GetPortWidth(0), 0);
    EXPECT_EQ(DIO_GetTTLScanListLength(0), 0);
    EXPECT_TRUE(box->Commands().empty());
}

TEST_F(DigitalIO, BoardProceduresForwardToTheHandler) {
    auto box = OpenModule(10);
    std::uint32_t value = 0;
    EXPECT_EQ(DIO_GetPortWidth(0), 8);
    // Ports run from 0 to 5, so 6 is refused before any command is sent.
    EXPECT_EQ(DIO_ReadTTLPort(0, 6, &value), ERR_ARGUMENT);
    EXPECT_TRUE(box->Commands().empty()); // register 17 untouched
    EXPECT_EQ(DIO_ReadTTLPort(0, 0, nullptr), ERR_ARGUMENT);
    EXPECT_EQ(DIO_GetTTLChannel(0, 0, nullptr), ERR_ARGUMENT);
    box->SetInputLines(1, 0x7700);
    EXPECT_EQ(DIO_ReadTTLPort(0, 3, &value), 0);
    // Port 3 is the upper byte of group 1, so 0x7700 gives 0x77. Its lowest bit is channel 24,
    // read as 1 below.
    EXPECT_EQ(value, 0x77u);
    EXPECT_EQ(DIO_GetTTLChannel(0, 24, &value), 0); // port 3, bit 0
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(DIO_GetTTLPortID(0, 30), 3);
    // Bit 0 of the value decides: 3 sets the line and 2 clears it.
    EXPECT_EQ(DIO_WriteTTLChannel(0, 38, 3), 0); // port 4, bit 6: group 2, bit 6
    EXPECT_EQ(box->OutputLines(2), 0x40u);
    EXPECT_EQ(DIO_WriteTTLChannel(0, 38, 2), 0);
    EXPECT_EQ(box->OutputLines(2), 0u);
    EXPECT_EQ(DIO_SetTTLPort(0, 5, 0x81), 0);
    // Port 5 is the upper byte of group 2: 0x81 shifted left by 8 is 0x8100. Port 4 adds nothing
    // because its line was cleared above.
    EXPECT_EQ(box->OutputLines(2), 0x8100u);
    // This locks port 0 as an input, which is the direction the scan list needs, so the channel
    // can still be listed.
    EXPECT_EQ(DIO_SetTTLChannelDirection(0, 1, 0), 0);
    EXPECT_EQ(DIO_AddTTLChannelToScanList(0, 1), 0);
    EXPECT_EQ(DIO_GetTTLScanListLength(0), 1);
    EXPECT_EQ(DIO_ClearTTLScanList(0), 0);
    EXPECT_EQ(DIO_GetTTLScanListLength(0), 0);
}

TEST_F(DigitalIO, ReadingAnAbsentPortGivesRange) {
    OpenModule(9);
    std::uint32_t value = 0;
    // Port 4 has a record but does not exist on a module with four ports, so the result is
    // ERR_RANGE. Port 6, which has no record, gives ERR_ARGUMENT.
    EXPECT_EQ(DIO_ReadTTLPort(0, 4, &value), ERR_RANGE);
}

} // namespace

// The simulated host itself: its records, guards, memory accounting and service log.
#include "platform/sim/host/SimHost.h"

#include "GpiTestSupport.h"
#include "platform/HostServices.h"

#include <gtest/gtest.h>

#include <cstring>

using gpitest::GetLE;

namespace {

// Views a record as bytes, so that an added offset such as B(host) + 44 moves by bytes and can be
// set beside the offsets of the record layout.
const unsigned char* B(const void* p) {
    return static_cast<const unsigned char*>(p);
}

// A stray write such as a faulty driver makes. Not instrumented, so that under AddressSanitizer it
// reaches the poisoned guards and returned memory and the host's own checks can be shown.
[[gnu::noinline, gnu::no_sanitize_address]] void StrayWrite(void* at, unsigned char value) {
    *static_cast<volatile unsigned char*>(at) = value;
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through a macro, Clang through __has_feature. The latter is asked
// in an #if of its own, because a preprocessor that doesn't know it could not parse the call with
// its argument.
#define VANTREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_TEST_ASAN 1
#endif
#endif

#if defined(VANTREL_TEST_ASAN)
// A read such as a faulty driver makes.
[[gnu::noinline]] unsigned char Read(const void* at) {
    // The volatile access keeps the load alive although the death tests throw its value away.
    // Without it the compiler could drop the read, and nothing would be reported.
    return *static_cast<const volatile unsigned char*>(at);
}
#endif

// Gives each test a new simulated host with one host object already added. The simulation is a
// member, so it is gone before the next test builds its own, which a constructor that refuses a
// second instance requires.
class SimHostTest : public ::testing::Test {
protected:
    void SetUp() override { host = sim.AddHost(); }

    simhost::SimHost sim;
    void* host = nullptr;
};

} // namespace

TEST_F(SimHostTest, OnlyOneAtATime) {
    // The fixture's own simulation is already alive here, so one more constructor call has to
    // throw.
    EXPECT_THROW(simhost::SimHost second, std::logic_error);
}

TEST_F(SimHostTest, HostObjectLeadsToTheCallbackTable) {
    // Two steps lead to the table: the first eight bytes of the host record hold the address of an
    // object, and the first eight bytes of that object hold the address of the table.
    void* object = reinterpret_cast<void*>(static_cast<std::uintptr_t>(GetLE(B(host), 0, 8)));
    void* table = reinterpret_cast<void*>(static_cast<std::uintptr_t>(GetLE(B(object), 0, 8)));
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(GetLE(B(host), 16, 2), sim.CallbackIdOf(host));
    void* second = sim.AddHost();
    EXPECT_NE(sim.CallbackIdOf(second), sim.CallbackIdOf(host));
    EXPECT_EQ(sim.HostIndex(second), 1);
    // This passes the address of the local variable, not the host object it points to. An address
    // that is no host object yields -1 instead of an index.
    EXPECT_EQ(sim.HostIndex(&second), -1);
}

TEST_F(SimHostTest, RecordsAreBuiltAtTheHostOffsets) {
    // The second entry has texts longer than their fields, 250 and 20 characters, to show where
    // each is cut.
    const auto dev =
        sim.AddDevice(host, {{"USB-Plano_1", "Anzeige"}, {std::string(250, 'd'), std::string(20, 'e')}});
    EXPECT_EQ(GetLE(B(dev.device), 8, 2), 2u);
    // The pointers stand at offsets 18 and 26, which are not multiples of eight. They are
    // therefore put together from single bytes and not read through a pointer type.
    EXPECT_EQ(GetLE(B(dev.device), 18, 8), gpitest::AddressOf(dev.entries));
    EXPECT_EQ(GetLE(B(dev.device), 26, 8), gpitest::AddressOf(host));
    // Entries follow each other without padding, 244 bytes apart.
    EXPECT_EQ(dev.entry[1], B(dev.entries) + 244);
    // The first text is stored as a length byte at 28 and its characters from 29. The second text
    // begins at 227, which leaves 227 - 29 = 198 characters for the first, the length the
    // 250-character text is cut to below.
    EXPECT_EQ(B(dev.entry[0])[28], 11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(B(dev.entry[0]) + 29), 11), "USB-Plano_1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(B(dev.entry[0]) + 227)), "Anzeige");
    EXPECT_EQ(B(dev.entry[1])[28], 198); // cut to the field
    // Offset 227 + 16 = 243 is the last byte of a 244-byte entry. It holds a character of the
    // text, so a text that fills its 17 bytes has no terminating zero.
    EXPECT_EQ(B(dev.entry[1])[227 + 16], 'e');
    EXPECT_EQ(GetLE(B(dev.entry[0]), 0, 8), 0u);

    simhost::InputGroupDef in;
    // Four different bytes, so that a wrong byte order or a shifted offset would show in the value
    // read back.
    in.groupNumber = 0x01020304;
    in.device = dev.device;
    in.host = host;
    in.acquisitionMode = 3;
    in.channels = {{2, -5, "counter_in1", 3}, {1, 7, "analog_in1", 0}};
    const auto g = sim.AddInputGroup(in);
    EXPECT_EQ(GetLE(B(g.group), 0, 4), 0x01020304u);
    EXPECT_EQ(GetLE(B(g.group), 4, 8), gpitest::AddressOf(dev.device));
    EXPECT_EQ(GetLE(B(g.group), 13, 2), 2u);
    EXPECT_EQ(GetLE(B(g.group), 15, 4), 3u);
    EXPECT_EQ(GetLE(B(g.group), 27, 8), gpitest::AddressOf(g.channels));
    EXPECT_EQ(GetLE(B(g.group), 37, 8), gpitest::AddressOf(host));
    EXPECT_EQ(g.channel[1], B(g.channels) + 105);
    EXPECT_EQ(B(g.channel[0])[0], 2);
    // The -5 of the first channel as 32-bit two's complement: 0x100000000 - 5 = 0xFFFFFFFB. It
    // starts at the odd offset 1, straight behind the one-byte field.
    EXPECT_EQ(GetLE(B(g.channel[0]), 1, 4), 0xFFFFFFFBu);
    EXPECT_EQ(B(g.channel[0])[5], 3);
    // The length of "counter_in1", which is 11. The output channel below keeps its name length at
    // offset 12 instead, where "digital_out1" gives 12.
    EXPECT_EQ(B(g.channel[0])[6], 11);

    simhost::OutputGroupDef out;
    out.host = host;
    out.channels = {{0xAABBCCDD, 0x1122, 3, 4, "digital_out1", 0}};
    const auto o = sim.AddOutputGroup(out);
    // The host pointer stands at 35 in an output group but at 37 in an input group, so the two
    // group records cannot share one set of offsets.
    EXPECT_EQ(GetLE(B(o.group), 35, 8), gpitest::AddressOf(host));
    EXPECT_EQ(GetLE(B(o.channel[0]), 0, 4), 0xAABBCCDDu);
    EXPECT_EQ(GetLE(B(o.channel[0]), 4, 2), 0x1122u);
    EXPECT_EQ(B(o.channel[0])[6], 3);
    EXPECT_EQ(GetLE(B(o.channel[0]), 7, 4), 4u);
    EXPECT_EQ(B(o.channel[0])[12], 12);

    void* s = sim.AddStartInfo(g.group, 5);
    EXPECT_EQ(GetLE(B(s), 0, 8), gpitest::AddressOf(g.group));
    EXPECT_EQ(GetLE(B(s), 33, 4), 5u);

    simhost::ClockGroupDef clock;
    clock.groupNumber = 9;
    clock.hostFlag = 1;
    clock.host = host;
    // The first entry has two items and a step, the second neither, which covers both the filled
    // and the empty form of an entry.
    clock.entries = {{{{"t", "Mode1", 0}, {"u", "", 0}}, 0.25}, {{}, std::nullopt}};
    const auto c = sim.AddClockGroup(clock);
    EXPECT_EQ(GetLE(B(c.group), 12, 4), 1u);
    EXPECT_EQ(GetLE(B(c.group), 24, 8), gpitest::AddressOf(host));
    EXPECT_EQ(GetLE(B(c.group), 32, 2), 2u);
    EXPECT_EQ(c.entry[1], B(c.entries) + 48);
    EXPECT_EQ(GetLE(B(c.entry[0]), 2, 2), 2u);
    EXPECT_EQ(GetLE(B(c.entry[0]), 4, 8), gpitest::AddressOf(c.items[0]));
    EXPECT_EQ(GetLE(B(c.entry[0]), 14, 8), gpitest::AddressOf(c.step[0]));
    // An entry without a step holds a null pointer, not the address of a zero value. Code that
    // follows this field has to test it first.
    EXPECT_EQ(GetLE(B(c.entry[1]), 14, 8), 0u);
    EXPECT_EQ(c.item[0][1], B(c.items[0]) + 120);
    // The length of "Mode1". The other text of the item, "t", stands at offset 100 and is read up
    // to its terminating zero.
    EXPECT_EQ(B(c.item[0][0])[6], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(B(c.item[0][0]) + 100)), "t");
    double step = 0;
    // Copied by bytes, so the block needs no alignment for a double. The value 0.25 is exact in
    // binary, which allows the plain comparison.
    std::memcpy(&step, c.step[0], 8);
    EXPECT_EQ(step, 0.25);
}

TEST_F(SimHostTest, GuardsAndSnapshotsShowEveryWrite) {
    simhost::InputGroupDef in;
    in.host = host;
    in.channels = {{1, 0, "analog_in1", 0}, {1, 1, "analog_in1", 0}};
    const auto g = sim.AddInputGroup(in);
    EXPECT_TRUE(sim.GuardViolations().empty());
    // Taken after the group is built, so that only the two writes below count as changes.
    const auto before = sim.TakeSnapshot();

    // A write inside the record: channel 1 starts at 105, so its byte 5 is byte 110 of the array.
    // It shows in the snapshot comparison but is no guard violation.
    static_cast<unsigned char*>(g.channel[1])[5] = 1;
    StrayWrite(static_cast<unsigned char*>(g.channels) + 2 * 105, 0); // one byte behind the array
    // Offsets count from the start of the block and run on into the guard: the two channels take 2
    // * 105 = 210 bytes, so 210 is the first guard byte.
    EXPECT_EQ(sim.ChangesSince(before),
              (std::vector<simhost::ByteChange>{{"channels of input group 1", 110, 1},
                                                {"channels of input group 1", 210, 1}}));
    const auto violations = sim.GuardViolations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0], "channels of input group 1: guard byte +210");
}

TEST_F(SimHostTest, HostMemoryIsAccounted) {
    std::vector<unsigned char> field(8, 0);
    // The host writes the address of the new block into the eight-byte field and returns 1. The
    // size is the product of the last two arguments, here 4 * 2 = 8 bytes.
    EXPECT_EQ(GfsMeasAllocMemory(host, field.data(), 4, 2), 1);
    void* block = reinterpret_cast<void*>(static_cast<std::uintptr_t>(GetLE(field.data(), 0, 8)));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(sim.Memory().liveBytes, 8u);
    EXPECT_EQ(sim.CallsTo(781).at(0).p.back(), block);

    // Scripts the outcome of the next allocation only. The refused call returns 0, the field reads
    // as null, and the refusal has its own counter, apart from the allocations.
    sim.script.allocSucceeds.next = {false};
    std::vector<unsigned char> other(8, 0);
    EXPECT_EQ(GfsMeasAllocMemory(host, other.data(), 1, 16), 0);
    EXPECT_EQ(GetLE(other.data(), 0, 8), 0u);

    // The field still holds the old address afterwards, since clearing it on a free is not
    // switched on here. That is why the same call again counts as a double free.
    GfsMeasFreeMemory(host, field.data(), 4, 2);
    GfsMeasFreeMemory(host, field.data(), 4, 2);  // again
    GfsMeasFreeMemory(host, other.data(), 1, 16); // nil
    std::vector<unsigned char> foreign(8, 0);
    // The address of a local vector, which the host never handed out, so giving it back counts as
    // a foreign free.
    gpi::StorePointer(foreign.data(), 0, &foreign);
    GfsMeasFreeMemory(host, foreign.data(), 1, 8);
    const simhost::MemoryStats m = sim.Memory();
    EXPECT_EQ(m.allocations, 1);
    EXPECT_EQ(m.refusals, 1);
    EXPECT_EQ(m.frees, 1);
    EXPECT_EQ(m.doubleFrees, 1);
    EXPECT_EQ(m.nilFrees, 1);
    EXPECT_EQ(m.foreignFrees, 1);
    // Only the one matching free brought these down to zero. The double, nil and foreign frees are
    // counted without taking anything off the live totals.
    EXPECT_EQ(m.liveBlocks, 0u);
    EXPECT_EQ(m.liveBytes, 0u);

    // Returned memory must not be written.
    EXPECT_TRUE(sim.GuardViolations().empty());
    StrayWrite(static_cast<unsigned char*>(block) + 3, 0);
    EXPECT_EQ(sim.GuardViolations().size(), 1u);
    StrayWrite(static_cast<unsigned char*>(block) + 3, 0xDD);
}

#if defined(VANTREL_TEST_ASAN)
using SimHostDeathTest = SimHostTest;

// Under AddressSanitizer a read of a byte the host owns beyond a record fails at once: the guards
// on both sides of a record (whatever its length) and memory the host took back.
TEST_F(SimHostDeathTest, ReadsPastARecordAreCaught) {
    // In this style each death test starts the test program again and runs this test up to its own
    // statement. The code before each EXPECT_DEATH must therefore be repeatable, and the addresses
    // are those of the new process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    simhost::InputGroupDef in;
    in.host = host;
    in.channels = {{1, 0, "analog_in1", 0}};
    const auto g = sim.AddInputGroup(in);             // 45 bytes, channels 105
    EXPECT_EQ(Read(B(g.group) + 44), B(g.group)[44]); // the last byte is the record's
    // AddressSanitizer tracks memory in groups of eight bytes and can mark just the first few of a
    // group as readable. With 45 = 5 * 8 + 5 the last group has five readable bytes, so the very
    // next byte is caught.
    EXPECT_DEATH(Read(B(g.group) + 45), "use-after-poison");
    EXPECT_DEATH(Read(B(g.group) - 1), "use-after-poison");
    EXPECT_DEATH(Read(B(g.channels) + 105), "use-after-poison");
    // The host object has such a guard too: byte 44 is the first one beyond it.
    EXPECT_DEATH(Read(B(host) + 44), "use-after-poison");

    std::vector<unsigned char> field(8, 0);
    ASSERT_EQ(GfsMeasAllocMemory(host, field.data(), 3, 1), 1);
    const void* block = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(GetLE(field.data(), 0, 8)));
    // The last of the 3 * 1 bytes can be read and is zero, and the byte after it is already out of
    // bounds.
    EXPECT_EQ(Read(B(block) + 2), 0);
    EXPECT_DEATH(Read(B(block) + 3), "use-after-poison");
    GfsMeasFreeMemory(host, field.data(), 3, 1);
    EXPECT_DEATH(Read(block), "use-after-poison");
    // The host's own checks still read everything.
    EXPECT_TRUE(sim.GuardViolations().empty());
    EXPECT_TRUE(sim.ChangesSince(sim.TakeSnapshot()).empty());
}
#endif

TEST_F(SimHostTest, AFreeOfAnotherSizeIsCounted) {
    std::vector<unsigned char> field(8, 0);
    // Allocates 10 * 2 = 20 bytes, while the free below names 5 * 2 = 10. The products are what
    // differ, and the free counts as a size mismatch.
    ASSERT_EQ(GfsMeasAllocMemory(host, field.data(), 10, 2), 1);
    // With this set the host also writes null into the caller's field when it takes the block
    // back.
    sim.script.clearPointerOnFree = true;
    GfsMeasFreeMemory(host, field.data(), 5, 2);
    EXPECT_EQ(sim.Memory().sizeMismatches, 1);
    EXPECT_EQ(GetLE(field.data(), 0, 8), 0u);
}

TEST_F(SimHostTest, ValueSlotAndOutputValues) {
    // The value does not travel as an argument. The caller puts it into the four-byte slot at
    // offset 34 of the host object, and the service takes it from there.
    gpi::StoreLE<std::uint32_t>(host, 34, 0x12345678);
    GfsMeasPutSingleValue(host, 3, 2);
    EXPECT_EQ(sim.CallsTo(818).at(0).valueSlot, 0x12345678u);
    EXPECT_EQ(sim.SingleValues().at({3, 2}), (std::vector<std::uint32_t>{0x12345678}));

    sim.script.outputValues[{3, 1}] = {0xBEEF, 1};
    // Starts at a value the script does not use, so that the 1 read afterwards must come from the
    // call.
    std::uint32_t changed = 9;
    GfsMeasGetOutputValue(host, 77, 5, 3, 1, &changed);
    EXPECT_EQ(gpi::LoadLE<std::uint32_t>(host, 34), 0xBEEFu);
    EXPECT_EQ(changed, 1u);
    // The log holds the four numbers passed in, followed by the two the host answered with: the
    // value 0xBEEF and the changed flag.
    EXPECT_EQ(sim.CallsTo(819).at(0).n, (std::vector<std::int64_t>{77, 5, 3, 1, 0xBEEF, 1}));
}

TEST_F(SimHostTest, TextsAreCopiedAndBuffersRespected) {
    char buffer[256] = "C:\\Dir\\";
    // The buffer is source and target at once. The directory has to be taken before the path is
    // written over it, and the log must keep the text as it was on entry.
    GfsMeasBuildFilePath(host, buffer, "DACDATA1", "W16", buffer, 255);
    EXPECT_STREQ(buffer, "C:\\Dir\\DACDATA1.W16");
    EXPECT_EQ(sim.CallsTo(782).at(0).s, (std::vector<std::string>{"C:\\Dir\\", "DACDATA1", "W16"}));

    char small[8];
    std::memset(small, '#', sizeof small);
    sim.script.groupNames[4] = "A long group name";
    GfsMeasGetGroupName(host, 4, small, 5);
    // A size of 5 leaves room for four characters and the terminator. The three '#' behind them
    // show that nothing was written past the size given.
    EXPECT_EQ(std::string(small, 8), std::string("A lo") + '\0' + "###");

    GfsMeasGetHostText(host, 7, buffer, 256);
    EXPECT_STREQ(buffer, "C:\\DIAdem\\Data\\");
    double dt = 0;
    sim.script.sampleInterval[2] = 0.25;
    // The interval comes back twice, as the return value and through the pointer.
    EXPECT_EQ(GfsMeasGetSampleInterval(host, 2, &dt), 0.25);
    EXPECT_EQ(dt, 0.25);
}

TEST_F(SimHostTest, BlockBufferAndCommit) {
    // Gives the group's buffer room for six 32-bit values. Whether a commit overruns is decided by
    // channels times scans: 2 * 3 = 6 fits, 2 * 4 = 8 does not.
    sim.script.blockBufferValues = 6;
    auto* buffer = static_cast<std::uint32_t*>(GfsMeasGetBlockBuffer(host, 8));
    ASSERT_NE(buffer, nullptr);
    for (std::uint32_t i = 0; i < 6; ++i)
        buffer[i] = 100 + i;
    GfsMeasCommitBlock(host, 8, 2, 3);
    GfsMeasCommitBlock(host, 8, 2, 4);
    const auto blocks = sim.CommittedBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].values, (std::vector<std::uint32_t>{100, 101, 102, 103, 104, 105}));
    EXPECT_FALSE(blocks[0].overrun);
    EXPECT_TRUE(blocks[1].overrun);
    sim.script.blockBufferAvailable = false;
    EXPECT_EQ(GfsMeasGetBlockBuffer(host, 8), nullptr);
}

// Without copies the host keeps only what the last commit of each group said, its values still in
// the group's buffer; the block services are timed in either mode.
TEST_F(SimHostTest, BlocksWithoutCopies) {
    sim.script.blockBufferValues = 6;
    sim.script.keepBlocks = false;
    EXPECT_EQ(sim.LastBlock(8).count, 0u);
    auto* buffer = static_cast<std::uint32_t*>(GfsMeasGetBlockBuffer(host, 8));
    ASSERT_NE(buffer, nullptr);
    for (std::uint32_t i = 0; i < 6; ++i)
        buffer[i] = 200 + i;
    const auto spent = sim.BlockServiceTime();
    GfsMeasCommitBlock(host, 8, 3, 2);
    EXPECT_GE(sim.BlockServiceTime(), spent); // a coarse clock may not move over one call
    simhost::BlockCommit last = sim.LastBlock(8);
    EXPECT_EQ(last.count, 1u);
    EXPECT_EQ(last.channels, 3u);
    EXPECT_EQ(last.scans, 2u);
    EXPECT_FALSE(last.overrun);
    // The same address as the buffer, so nothing was copied, and a later write to the buffer would
    // change what this record shows.
    ASSERT_EQ(static_cast<const void*>(last.values), static_cast<const void*>(buffer));
    // 7 * 1 = 7 values exceed the six of the buffer.
    GfsMeasCommitBlock(host, 8, 7, 1);
    last = sim.LastBlock(8);
    EXPECT_EQ(last.count, 2u);
    EXPECT_TRUE(last.overrun);
    EXPECT_TRUE(sim.CommittedBlocks().empty());
    // In this mode neither number has a logged call, although the buffer was fetched and two
    // blocks were committed.
    EXPECT_EQ(sim.CountOf(865) + sim.CountOf(866), 0u);
    EXPECT_EQ(sim.LastBlock(9).count, 0u);

    // A sink sees each block as it is committed, its values still in the buffer.
    std::vector<std::uint32_t> seen;
    // The sink holds seen by reference, so a commit may only follow while that vector lives. The
    // count is 3 because the two commits before the sink was set are included.
    sim.script.blockSink = [&](std::uint32_t group, const simhost::BlockCommit& block) {
        EXPECT_EQ(group, 8u);
        EXPECT_EQ(block.count, 3u);
        // The braces widen the channel count to 32 bits before the multiplication. Here 1 * 4
        // gives the first four values of the buffer.
        for (std::uint32_t i = 0; i < std::uint32_t{block.channels} * block.scans; ++i) {
            std::uint32_t v = 0;
            std::memcpy(&v, block.values + 4 * i, 4);
            seen.push_back(v);
        }
    };
    GfsMeasCommitBlock(host, 8, 1, 4);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{200, 201, 202, 203}));
}

TEST_F(SimHostTest, MessageServices) {
    std::uint32_t slot = 0;
    EXPECT_NE(GfsWemiAttachMessageFile(1, "VANTREL", &slot), 0);
    EXPECT_EQ(slot, sim.script.attachHandle);
    // Makes the release write 0 into the caller's slot.
    sim.script.releaseClearsHandle = true;
    GfsWemiReleaseMessageFile(1, &slot);
    EXPECT_EQ(slot, 0u);
    // Three texts in a row, each ended by a zero, the last by the literal's own. The literal is
    // split after each \0 because a digit straight behind it would be read as part of the octal
    // escape: "\02" is one character.
    const char texts[] = "2.00\0"
                         "2.01\0"
                         "1.00";
    GfsWemiSetVersionStrings(1, 5, 1, texts, 3);
    EXPECT_EQ(sim.CallsTo(12).at(0).s, (std::vector<std::string>{"2.00", "2.01", "1.00"}));
    char text[16];
    GfsWemiGetMessageText(1, 5, 4, 0, text, sizeof text);
    EXPECT_STREQ(text, "Text 4 0");
    sim.script.driverId = 0;
    EXPECT_EQ(GfsWemiGetDriverId(), 0u);
}

// Counters on simulated boxes: the operations on a board that is not open, the refusals of a
// counter configuration, the set-up stored in the channel's entry, and the counter list.
#include "CountersFixture.h"

namespace {

using namespace countertest;

// --- board not open ---

TEST_F(Counters, EveryOperationRefusesABoardThatIsNotOpen) {
    // Board 0 is a usable index with no box opened on it, whereas -1 and 16 are refused as
    // indices. The three give the same result.
    for (std::int32_t board : {0, -1, 16}) {
        SCOPED_TRACE("board " + std::to_string(board));
        EXPECT_EQ(Configure(Config{}, board), ERR_NOT_OPEN);
        EXPECT_EQ(AddCTChannel(board, 0), ERR_NOT_OPEN);
        EXPECT_EQ(SetCounterChannelProperty(board, 0, CT_PROP_INPUT_SELECT, 1), ERR_NOT_OPEN);
        EXPECT_EQ(ResetCounterChannel(board, 0), ERR_NOT_OPEN);
        // The value is returned directly, so a board that is not open reads as 0 and not as
        // ERR_NOT_OPEN.
        EXPECT_EQ(GetCounterValue(board, 0), 0);
    }
    // The refused AddCTChannel must not have counted its channel.
    EXPECT_EQ(Boards[0].nCTChannelListSize, 0);
}

// --- ConfigureCounter: refusals ---

struct RefusalCase {
    const char* name;
    BoxKind kind;
    Config config;
    BoardResult result;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases also fix the order of the checks: the channel comes first, then the mode, then the
// set-up values. With(-1, 6) is wrong twice and gives ERR_RANGE. The cards claiming 255 or 4
// counters show that the registers limit the channel as well as the count: 0 to 15 on a module, 0
// and 1 otherwise.
const RefusalCase kRefusals[] = {
    {"negative channel", kIntegrated, With(-1, 0), ERR_RANGE},
    {"channel equal to the count", kIntegrated, With(2, 0), ERR_RANGE},
    {"second channel of a one-counter card outside mode 5", {false, 1, false, 0}, With(1, 0), ERR_RANGE},
    {"channel 64 on a card claiming 255", {true, 255, false, 0}, With(64, 0), ERR_RANGE},
    {"module channel beyond the registers", {true, 255, false, 0}, With(16, 0), ERR_RANGE},
    {"third integrated counter", {false, 4, false, 0}, With(2, 0), ERR_RANGE},
    {"channel before mode", kIntegrated, With(-1, 6), ERR_RANGE},
    {"mode 6", kIntegrated, With(0, 6), ERR_COUNTER_MODE},
    {"mode -1", kModule, With(0, -1), ERR_COUNTER_MODE},
    {"mode before set-up values", kIntegrated, Changed([](Config& c) {
         // Mode and interpolation are both out of range here, and the mode's error is the one
         // returned.
         c.mode = 6;
         c.interpolation = 3;
     }),
     ERR_COUNTER_MODE},
    {"negative start value", kIntegrated, Changed([](Config& c) { c.startValue = -1; }), ERR_ARGUMENT},
    {"edge 2", kIntegrated, Changed([](Config& c) { c.edge = 2; }), ERR_ARGUMENT},
    {"edge -1", kModule, Changed([](Config& c) { c.edge = -1; }), ERR_ARGUMENT},
    {"direction 2", kIntegrated, Changed([](Config& c) { c.direction = 2; }), ERR_ARGUMENT},
    {"clear on start 2", kIntegrated, Changed([](Config& c) { c.clearOnStart = 2; }), ERR_ARGUMENT},
    {"reset mode 4", kIntegrated, Changed([](Config& c) { c.resetMode = 4; }), ERR_ARGUMENT},
    {"reset mode -1", kModule, Changed([](Config& c) { c.resetMode = -1; }), ERR_ARGUMENT},
    {"reset level 2", kIntegrated, Changed([](Config& c) { c.resetLevel = 2; }), ERR_ARGUMENT},
    {"interpolation 3", kIntegrated, Changed([](Config& c) {
         // Interpolation 3 is refused in mode 5, the incremental counter. The next case shows that
         // -1 is refused without choosing that mode.
         c.mode = 5;
         c.interpolation = 3;
     }),
     ERR_ARGUMENT},
    {"interpolation -1", kModule, Changed([](Config& c) { c.interpolation = -1; }), ERR_ARGUMENT},
};

class ConfigureRefusal : public Counters, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConfigureRefusal, GivesItsErrorAndChangesNothing) {
    const RefusalCase& c = GetParam();
    auto box = OpenCounters(c.kind);
    // The stored set-up is given values other than zero, so a refusal that cleared it or wrote
    // defaults would be noticed.
    Counter().EnableMask = 0x10;
    for (auto& entry : Counter().Entries)
        entry = TCounterEntry{7, 3, 1, 99, 5, 6, 8};
    // This is a copy, not a reference. A reference would compare the set-up with itself after the
    // call.
    const TCounterSetup before = Counter();

    EXPECT_EQ(Configure(c.config), c.result);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(Counter().EnableMask, before.EnableMask);
    EXPECT_EQ(Counter().Register95Image, before.Register95Image);
    // The whole table is walked, not just the refused channel, since some refused channels have no
    // entry of their own.
    for (std::size_t i = 0; i < before.Entries.size(); ++i) {
        EXPECT_EQ(Counter().Entries[i].Mode, 3u) << i;
        EXPECT_EQ(Counter().Entries[i].StartValue, 99u) << i;
        EXPECT_EQ(Counter().Entries[i].ResolutionLow, 5u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Counters, ConfigureRefusal, ::testing::ValuesIn(kRefusals));

// The card counts one counter, yet mode 5 accepts channel 1. The same channel in mode 0 is among
// the refusals above.
TEST_F(Counters, TheSecondChannelOfAOneCounterCardIsAcceptedForTheIncrementalCounter) {
    OpenCounters({false, 1, false, 0});
    EXPECT_EQ(Configure(With(1, 5)), 0);
    EXPECT_EQ(Entry(1).Mode, 5u);
}

TEST_F(Counters, TheSetUpIsStoredInTheChannelsEntry) {
    OpenCounters(kIntegrated);
    Config c = With(1, 2);
    c.startValue = 1000;
    // The 32-bit resolution is stored as two 16-bit halves: 0x12345678 becomes low 0x5678 and high
    // 0x1234.
    c.resolution = 0x12345678;
    c.clearOnStart = 1;
    EXPECT_EQ(Configure(c), 0);
    const TCounterEntry& e = Entry(1);
    EXPECT_EQ(e.Mode, 2u);
    EXPECT_EQ(e.ClearOnStart, 1u);
    EXPECT_EQ(e.StartValue, 1000u);
    EXPECT_EQ(e.ResolutionLow, 0x5678u);
    EXPECT_EQ(e.ResolutionHigh, 0x1234u);
    // The neighbouring entry keeps mode 0, so the set-up went to the channel's own entry alone.
    EXPECT_EQ(Entry(0).Mode, 0u);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 0); // configuring lists nothing
}

// --- the counter list ---

TEST_F(Counters, TheListTakesOneCounterMoreThanTheCardCounts) {
    // The card counts two counters, so the list takes 2 + 1 = 3 entries.
    auto box = OpenCounters(kIntegrated);
    EXPECT_EQ(AddCTChannel(0, 0), 0);
    EXPECT_EQ(AddCTChannel(0, 1), 0);
    EXPECT_EQ(AddCTChannel(0, 0), 0); // listed twice
    // Channel 1 is valid and was accepted before. It is refused now because the list is full.
    EXPECT_EQ(AddCTChannel(0, 1), ERR_RANGE);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 3);
    EXPECT_EQ(CounterListChannel(0, 0), 0);
    EXPECT_EQ(CounterListChannel(0, 1), 1);
    EXPECT_EQ(CounterListChannel(0, 2), 0);
    // Position 3 is the first one past the list, and -1 marks it as holding no channel.
    EXPECT_EQ(CounterListChannel(0, 3), -1);
    EXPECT_TRUE(box->RegisterWrites().empty());
}

TEST_F(Counters, TheListHoldsAtMost64Counters) {
    // A count of 255 would allow 256 entries by the rule of one more than the count, so here the
    // table of 64 is the limit that is met.
    OpenCounters({true, 255, false, 0});
    // A module has channels 0 to 15, so the loop repeats them. Duplicates are allowed and let 16
    // channels fill 64 positions.
    for (int i = 0; i < kCounterEntries; ++i)
        ASSERT_EQ(AddCTChannel(0, i % 16), 0) << i;
    EXPECT_EQ(AddCTChannel(0, 0), ERR_RANGE);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 64);
}

struct ListRefusalCase {
    const char* name;
    BoxKind kind;
    std::int32_t channel;
};

void PrintTo(const ListRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// These are the channel refusals of ConfigureCounter again. The two must agree, or a counter could
// be listed that can never be configured.
const ListRefusalCase kListRefusals[] = {
    {"negative channel", kIntegrated, -1},
    {"channel equal to the count", kIntegrated, 2},
    {"channel 64", {true, 255, false, 0}, 64},
    {"channel 1000", {true, 255, false, 0}, 1000},
    {"module channel beyond the registers", {true, 255, false, 0}, 16},
    {"third integrated counter", {false, 4, false, 0}, 2},
    {"second channel of a one-counter card outside mode 5", {false, 1, false, 0}, 1},
};

class ListRefusal : public Counters, public ::testing::WithParamInterface<ListRefusalCase> {};

TEST_P(ListRefusal, RefusesWhatConfigureWouldRefuse) {
    const ListRefusalCase& c = GetParam();
    OpenCounters(c.kind);
    EXPECT_EQ(AddCTChannel(0, c.channel), ERR_RANGE);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 0);
    // The channels in the table are all nonzero, so a refused call that had already stored its
    // channel at position 0 would show here.
    EXPECT_EQ(Entry(0).Channel, 0u);
}

INSTANTIATE_TEST_SUITE_P(Counters, ListRefusal, ::testing::ValuesIn(kListRefusals));

TEST_F(Counters, TheSecondChannelOfAOneCounterCardIsListedOnceItCountsIncrementally) {
    OpenCounters({false, 1, false, 0});
    // The order matters: channel 1 can be listed on this card because it is already in mode 5.
    // Without this call it is refused, as the last case of kListRefusals shows.
    ASSERT_EQ(Configure(With(1, 5)), 0);
    EXPECT_EQ(AddCTChannel(0, 0), 0);
    EXPECT_EQ(AddCTChannel(0, 1), 0);
    EXPECT_EQ(Boards[0].nCTChannelListSize, 2);
}

TEST_F(Counters, AListSizeOutsideTheTableRefusesAndTouchesNothing) {
    OpenCounters({true, 255, false, 0});
    // The size is overwritten by hand with values the list cannot reach itself, 65 being the first
    // above the table. A refusal leaves the size as it was and does not repair it.
    for (std::int32_t size : {-1, 65, 1000}) {
        Boards[0].nCTChannelListSize = size;
        EXPECT_EQ(AddCTChannel(0, 0), ERR_RANGE) << size;
        EXPECT_EQ(Boards[0].nCTChannelListSize, size);
        // With a size of 65 or 1000 position 0 is still inside the table and keeps its slot, while
        // a negative size has no positions at all.
        EXPECT_EQ(CounterLatestValueSlot(0, 0), size < 0 ? nullptr : &Entry(0).LatestValue);
        // Position 64 is below the sizes 65 and 1000, so it is the table's own limit that stops
        // it.
        EXPECT_EQ(CounterLatestValueSlot(0, 64), nullptr);
    }
}

// Listed counters are addressed by position for their channel and by channel for everything else.
TEST_F(Counters, TheLatestValueSlotOfAListPositionIsTheListedChannelsEntry) {
    OpenCounters(kIntegrated);
    // Channel 1 is listed before channel 0, so position and channel differ and a mix-up of the two
    // would give the wrong entry.
    ASSERT_EQ(AddCTChannel(0, 1), 0);
    ASSERT_EQ(AddCTChannel(0, 0), 0);
    EXPECT_EQ(CounterLatestValueSlot(0, 0), &Entry(1).LatestValue);
    EXPECT_EQ(CounterLatestValueSlot(0, 1), &Entry(0).LatestValue);
    // CounterEntry takes a channel, not a list position, so 1 means Entry(1) although channel 1 is
    // listed at position 0.
    EXPECT_EQ(CounterEntry(0, 1), &Entry(1));
    // Position 2 is inside the table but just past the two listed counters. The last two pairs use
    // boards that do not exist.
    for (auto [board, position] : {std::pair{0, 2}, {0, -1}, {0, 64}, {16, 0}, {-1, 0}})
        EXPECT_EQ(CounterLatestValueSlot(board, position), nullptr) << board << " " << position;
    EXPECT_EQ(CounterEntry(0, 64), nullptr);
    EXPECT_EQ(CounterEntry(0, -1), nullptr);
    EXPECT_EQ(CounterEntry(16, 0), nullptr);
}

} // namespace

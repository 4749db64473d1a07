// Start, value transfer, outputs, group end and clock channels through MeasFct, as the host calls
// it, on simulated boxes that stream and the simulated host. The host records are the simulated
// host's; the boards are opened and listed here as the device and group set-up leave them, so
// that every value the host receives can be checked against the frames the box sent.
#include "gpi/MeasFct.h"

#include "../hardware/HardwareFixture.h"
#include "GpiTestSupport.h"
#include "gpi/MeasCommands.h"
#include "gpi/MeasState.h"
#include "hardware/AnalogOut.h"
#include "hardware/Counters.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/HostServices.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimStream.h"
#include "platform/sim/host/SimHost.h"
#include "support/GpiTestHooks.h"
#include "support/TableRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

namespace {

using sim::SimStream;
using sim::StreamLayout;

constexpr std::uint32_t kMux = 2;    // multiplexed, 16 channels, 16 TTL lines, 2 counters
constexpr std::uint32_t kAudio = 15; // two PCM4220 converters, 24-bit samples
constexpr std::uint32_t kBlockCap = 4096;

// Host-side writes into the host's own records (offsets of the host interface).
void Put16(void* record, std::size_t offset, std::uint16_t v) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &v, 2);
}
void Put32(void* record, std::size_t offset, std::uint32_t v) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &v, 4);
}
void PutPtr(void* record, std::size_t offset, const void* p) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &p, 8);
}
void* GetPtr(const void* record, std::size_t offset) {
    void* p = nullptr;
    std::memcpy(&p, static_cast<const unsigned char*>(record) + offset, 8);
    return p;
}
std::uint32_t Get32(const void* record, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, 4);
    return v;
}
std::uint16_t Get16(const void* record, std::size_t offset) {
    std::uint16_t v = 0;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, 2);
    return v;
}
double GetReal(const void* record, std::size_t offset) {
    double v = 0;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, 8);
    return v;
}

constexpr std::size_t kGroupMaxValues = 35; // input group: MaxValuesPerTransfer
constexpr std::size_t kChannelRingIndex = 42;
constexpr std::size_t kChannelRingSize = 60;
constexpr std::size_t kChannelBuffer = 78;
constexpr std::size_t kEntryBlock = 0;
constexpr std::size_t kBlockDiskBuffer = 0;
constexpr std::size_t kBlockDiskCount = 8;
constexpr std::size_t kStartRecordMode = 33;
constexpr std::size_t kHostValueSlot = 34;
constexpr std::size_t kItemKind = 5;
constexpr std::size_t kItemValue = 78;

class MeasTransfer : public HardwareTest {
protected:
    void SetUp() override {
        HardwareTest::SetUp();
        sim::ResetDesktop();
        SetKernelBufferSettleTimeForTests(0);
        gpitest::ResetGpiState();
        WriteSettingsDefaults();
        OutputState = {};
        BoardConfigured = {};
        NameLists.BoardHandle.Replace(BuildBoardNameList(std::vector<TPresentBox>{{0, ""}, {3, ""}}));
        host = hostSim.AddHost();
        device = hostSim.AddDevice(host, {{"USB-Plano_0", "Box 0"}, {"USB-Plano_3", "Box 3"}});
    }
    void TearDown() override {
        for (std::int32_t b = 0; b < kBoardSlots; ++b)
            // Clean-up of whatever a test left: a box it removed gives ERR_NOT_OPEN.
            if (Boards[static_cast<std::size_t>(b)].cMeasProcessor) (void)StopAcquisition(b);
        SetKernelBufferSettleTimeForTests(450);
        EXPECT_TRUE(hostSim.GuardViolations().empty());
        gpitest::ResetGpiState();
        HardwareTest::TearDown();
    }

    // A preset box in slot 0, opened and identified as command 1 leaves it, streaming on request.
    std::shared_ptr<sim::SimBox> Open(std::uint32_t ident) {
        sim::BoxConfig config = sim::PresetBox(ident, 2);
        config.registers[31] = sim::RevisionRegister(0x170509);
        auto box = sim::AddBox(config);
        box->Stream().SetPacing(SimStream::Pacing::Manual);
        box->Stream().SetCountDataTraffic(true);
        auto& adapter = Adapters[0];
        if (!adapter) adapter = std::make_unique<TUSBAdapter>();
        EXPECT_EQ(OpenBoard(0), 1);
        GetBoardInfo(0);
        EXPECT_EQ(ResetChannelLists(0), 1);
        box->ClearTraffic();
        return box;
    }

    static void Deliver(sim::SimBox& box, std::uint64_t frames) {
        const auto start = static_cast<std::uint64_t>(Boards[0].cMeasProcessor->TickCount());
        ASSERT_EQ(box.Stream().DeliverFrames(frames), frames);
        ASSERT_TRUE(Eventually([&] {
            return static_cast<std::uint64_t>(Boards[0].cMeasProcessor->TickCount()) == start + frames;
        }));
    }

    simhost::InputGroupRecord InputGroup(std::uint32_t mode, std::vector<simhost::InputChannelDef> channels,
                                         std::uint32_t number = 1) {
        simhost::InputGroupDef def;
        def.groupNumber = number;
        def.device = device.device;
        def.host = host;
        def.acquisitionMode = mode;
        def.channels = std::move(channels);
        auto group = hostSim.AddInputGroup(def);
        Put16(group.group, kGroupMaxValues, kBlockCap); // as command 2 leaves it
        return group;
    }

    // All values the host's blocks received, in order, and each block's scans.
    std::vector<std::uint32_t> BlockValues(std::vector<std::uint32_t>* scans = nullptr) const {
        std::vector<std::uint32_t> all;
        for (const auto& block : hostSim.CommittedBlocks()) {
            EXPECT_FALSE(block.overrun);
            EXPECT_LE(std::size_t{block.channels} * block.scans, kBlockCap);
            all.insert(all.end(), block.values.begin(), block.values.end());
            if (scans != nullptr) scans->push_back(block.scans);
        }
        return all;
    }

    std::vector<std::uint32_t> MessagesShown() const {
        std::vector<std::uint32_t> codes;
        for (const auto& call : hostSim.CallsTo(50))
            codes.push_back(static_cast<std::uint32_t>(call.n[2]));
        return codes;
    }

    simhost::SimHost hostSim;
    void* host = nullptr;
    simhost::DeviceRecord device;
};

// --- block mode ---

// Two analog inputs, a byte-wide digital input, two counters (frequency and period), a channel of
// another board and a digital channel beyond the board's lines: every scan reaches the host once
// and in channel order, with the counters converted by their modes; the foreign and absent
// channels give 0 and take nothing from the rings.
TEST_F(MeasTransfer, BlockModeValuesArriveOnceInScanOrder) {
    auto box = Open(kMux);
    ASSERT_EQ(AddADChannel(0, 0, 0, 0), 0);
    ASSERT_EQ(AddADChannel(0, 3, 0, 0), 0);
    for (std::int32_t c : {0, 1}) {
        ASSERT_EQ(ConfigureCounter(0, c, CT_MODE_IMPULSE, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
        ASSERT_EQ(AddCTChannel(0, c), 0);
    }
    for (std::int32_t line = 0; line < 8; ++line)
        ASSERT_EQ(DIO_AddTTLChannelToScanList(0, line), 0);
    ASSERT_EQ(SetSampleRate(0, 1000), 1000);
    InputSettings[0][1][0].DigitalBitWidth = 1;
    InputSettings[0][2][0].CounterMode = 1;
    InputSettings[0][2][1].CounterMode = 2;
    ASSERT_EQ(PrepareMeasurement(0), 0);

    auto group = InputGroup(4, {{1, 0, "analog_in1", 1},
                                {1, 0, "digital_in1", 2},
                                {2, 5, "analog_in1", 1}, // board 3: not the group's board
                                {1, 3, "analog_in1", 1},
                                {1, 0, "counter_in1", 3},
                                {1, 60, "digital_in1", 2}, // beyond the lines
                                {1, 1, "counter_in1", 3}});
    void* block = nullptr;
    ASSERT_TRUE(AllocBlockMemory(block, 8 * (1000 * 7 + 65536)));
    PutPtr(group.channel[0], kChannelBuffer, block);
    void* start = hostSim.AddStartInfo(group.group, 4);

    MeasFct(6, start);
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    EXPECT_EQ(hostSim.CountOf(802), 1u);
    EXPECT_EQ(hostSim.CountOf(801), 1u);
    const StreamLayout layout = box->Stream().Layout();
    ASSERT_EQ(layout.TTLWords(), 1u);
    ASSERT_EQ(layout.counters, 2u);
    ASSERT_EQ(layout.ADWords(), 2u);

    constexpr std::uint64_t kFrames = 1500;
    Deliver(*box, 900);
    MeasFct(7, group.group);
    Deliver(*box, kFrames - 900);
    for (int call = 0; call < 4; ++call)
        MeasFct(7, group.group);

    std::vector<std::uint32_t> scans;
    const auto values = BlockValues(&scans);
    ASSERT_EQ(values.size(), kFrames * 7);
    EXPECT_EQ(scans.front(), 585u); // 4096 div 7 of the 900 scans held
    for (std::uint64_t f = 0; f < kFrames; ++f) {
        const auto frame = SimStream::ExpectedFrame(layout, f);
        const std::uint32_t counter0 = frame[1] | std::uint32_t{frame[2]} << 16;
        const std::uint32_t counter1 = frame[3] | std::uint32_t{frame[4]} << 16;
        const std::vector<std::uint32_t> expected{frame[5], frame[0] & 0xFFu, 0, frame[6], counter0 * 10,
                                                  0,        counter1 * 100};
        ASSERT_EQ(std::vector<std::uint32_t>(values.begin() + static_cast<std::ptrdiff_t>(f * 7),
                                             values.begin() + static_cast<std::ptrdiff_t>(f * 7 + 7)),
                  expected)
            << "scan " << f;
    }
    // Every scan was handed over: a further call finds none and asks for no block.
    const std::size_t buffers = hostSim.CountOf(865);
    MeasFct(7, group.group);
    EXPECT_EQ(hostSim.CountOf(865), buffers);
    EXPECT_EQ(Boards[0].cMeasProcessor->LastError(), 0);
    EXPECT_TRUE(MessagesShown().empty());

    // The group's end stops the board and releases the block; the record's pointer is nil.
    MeasFct(12, group.group);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
    EXPECT_EQ(GetPtr(group.channel[0], kChannelBuffer), nullptr);
    EXPECT_EQ(BlockMemoryInUse(), 0u);
    EXPECT_EQ(hostSim.Memory().liveBlocks, 0u);
}

// The audio module's 24-bit samples reach the host offset by $800000.
TEST_F(MeasTransfer, AudioSamplesBecomeUnsigned) {
    auto box = Open(kAudio);
    ASSERT_EQ(AddADChannel(0, 0, 0, 0), 0);
    ASSERT_EQ(AddADChannel(0, 1, 0, 0), 0);
    ASSERT_EQ(SetSampleRate(0, 48000), 48000);
    ASSERT_EQ(PrepareMeasurement(0), 0);
    auto group = InputGroup(4, {{1, 0, "analog_in1", 1}, {1, 1, "analog_in1", 1}});
    MeasFct(6, hostSim.AddStartInfo(group.group, 4));
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    const StreamLayout layout = box->Stream().Layout();
    ASSERT_EQ(layout.ADWords(), 4u);
    Deliver(*box, 300);
    MeasFct(7, group.group);
    const auto values = BlockValues();
    ASSERT_EQ(values.size(), 600u);
    for (std::uint64_t f = 0; f < 300; ++f) {
        const auto frame = SimStream::ExpectedFrame(layout, f);
        for (std::size_t v = 0; v < 2; ++v) {
            const std::uint32_t sample = (frame[2 * v] | std::uint32_t{frame[2 * v + 1]} << 16) & 0xFFFFFFu;
            ASSERT_EQ(values[f * 2 + v], sample ^ 0x800000u) << "scan " << f;
        }
    }
    MeasFct(12, group.group);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
}

// Without a running board, or with nothing listed, command 7 hands over no block at all, never a
// block of invented zeros.
struct NoScansCase {
    const char* name;
    bool open; // the board is open
    bool list; // its AD list holds a channel
};

void PrintTo(const NoScansCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockModeWithoutLevels : public MeasTransfer, public ::testing::WithParamInterface<NoScansCase> {};

TEST_P(BlockModeWithoutLevels, GivesNoScans) {
    const NoScansCase& c = GetParam();
    if (c.open) Open(kMux);
    if (c.list) Boards[0].nADChannelListSize = 1;
    auto group = InputGroup(4, {{1, 0, "analog_in1", 1}, {1, 0, "counter_in1", 3}});
    hostSim.ClearCalls();
    MeasFct(7, group.group);
    EXPECT_EQ(hostSim.CountOf(865), 0u);
    EXPECT_EQ(hostSim.CountOf(866), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    MeasTransfer, BlockModeWithoutLevels,
    ::testing::Values(NoScansCase{.name = "BoardNotOpenListSet", .open = false, .list = true},
                      NoScansCase{.name = "OpenNothingListed", .open = true, .list = false},
                      NoScansCase{.name = "OpenAndListedNotPrepared", .open = true, .list = true}),
    testrows::RowName<NoScansCase>);

// A board whose acquisition thread stopped with an error is reported on every command 7 of its
// block group; the values it streamed before are handed over all the same.
TEST_F(MeasTransfer, AFailedAcquisitionIsReportedOnEachTransfer) {
    auto box = Open(kMux);
    ASSERT_EQ(AddADChannel(0, 0, 0, 0), 0);
    ASSERT_EQ(SetSampleRate(0, 1000), 1000);
    ASSERT_EQ(PrepareMeasurement(0), 0);
    auto group = InputGroup(4, {{1, 0, "analog_in1", 1}});
    MeasFct(6, hostSim.AddStartInfo(group.group, 4));
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    Deliver(*box, 10);
    box->Remove();
    ASSERT_TRUE(Eventually([] {
        const auto& p = *Boards[0].cMeasProcessor;
        return p.State() != PS_RUNNING && p.LastError() != 0;
    }));
    MeasFct(7, group.group);
    MeasFct(7, group.group);
    EXPECT_EQ(MessagesShown(), (std::vector<std::uint32_t>{10, 10}));
    EXPECT_EQ(hostSim.CallsTo(50)[0].s[0], "");
    EXPECT_EQ(BlockValues().size(), 10u);
}

// The block path against the plain per-value path: over channel mixes, rings whose words wrap
// past their end, and rings or queues holding fewer words than the scans take (partial scans,
// short rings), both give the host the same blocks and leave the same words behind. The rings and
// queues are filled here, with no acquisition thread running, so both start from the same state.
TEST_F(MeasTransfer, BlockPathAgreesWithThePerValuePath) {
    auto box = Open(kMux);
    for (std::int32_t c : {0, 1}) {
        ASSERT_EQ(ConfigureCounter(0, c, CT_MODE_IMPULSE, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
        ASSERT_EQ(AddCTChannel(0, c), 0);
    }
    for (std::int32_t line = 0; line < 16; ++line)
        ASSERT_EQ(DIO_AddTTLChannelToScanList(0, line), 0);
    for (std::int32_t c = 0; c < 16; ++c)
        ASSERT_EQ(AddADChannel(0, c, 0, 0), 0);
    ASSERT_EQ(SetSampleRate(0, 1000), 1000);
    ASSERT_EQ(PrepareMeasurement(0), 0);
    TBoard& board = Boards[0];
    ASSERT_TRUE(board.cMeasProcessor && board.cDigitalIOHandler);
    TDigitalIOHandler& handler = *board.cDigitalIOHandler;

    struct Case {
        const char* name = "";
        std::vector<simhost::InputChannelDef> channels;
        std::int32_t adList = 0; // words per AD scan on the board
        std::int32_t ctList = 0; // counters listed on the board
        bool audio = false;
        bool skipAD = false;
        std::uint32_t digitalWidth = 0;
        // Held at the start; the lines' queues bound every group of the board.
        std::int32_t adWords = 0, ctWords = 0, digitalSamples = 0;
        std::vector<std::uint16_t> transfers; // MaxValuesPerTransfer of each call
    };
    using C = simhost::InputChannelDef;
    const C analog{1, 0, "analog_in1", 1};
    std::vector<C> sixteen(16, analog);
    const std::vector<Case> cases = {
        {.name = "16 analog inputs",
         .channels = sixteen,
         .adList = 16,
         .adWords = 16 * 700,
         .digitalSamples = 800,
         .transfers = {4096, 4096, 100, 4096}},
        {.name = "analog inputs beyond the list: the ring runs short",
         .channels = {analog, analog, analog},
         .adList = 2,
         .adWords = 2 * 500 + 1,
         .digitalSamples = 600,
         .transfers = {4096, 4096}},
        {.name = "AD data skipped: no AD bound",
         .channels = {analog, {1, 3, "counter_in1", 3}, {1, 0, "counter_in1", 3}},
         .adList = 1,
         .ctList = 2,
         .skipAD = true,
         .adWords = 37,
         .ctWords = 4 * 300,
         .digitalSamples = 350,
         .transfers = {4096, 10, 4096}},
        {.name = "a mix of every kind",
         .channels = {analog,
                      {1, 0, "digital_in1", 2},
                      {2, 5, "analog_in1", 1}, // board 3: not the group's board
                      analog,
                      {1, 0, "counter_in1", 3},
                      {1, 60, "digital_in1", 2}, // beyond the lines
                      {1, 1, "counter_in1", 3},
                      {1, 2, "analog_in1", 9}}, // no kind
         .adList = 2,
         .ctList = 2,
         .digitalWidth = 1,
         .adWords = 2 * 400,
         .ctWords = 4 * 390 + 3,
         .digitalSamples = 410,
         .transfers = {4096, 7, 4096, 4096}},
        {.name = "24-bit samples, word-wide lines, a short counter ring",
         .channels = {analog, {1, 0, "digital_in1", 2}, {1, 1, "counter_in1", 3}, analog},
         .adList = 4,
         .ctList = 1,
         .audio = true,
         .digitalWidth = 2,
         .adWords = 4 * 300,
         .ctWords = 2 * 250,
         .digitalSamples = 300,
         .transfers = {4096, 1000, 4096}},
        {.name = "lines one by one",
         .channels = {{1, 3, "digital_in1", 2}, analog, {1, 15, "digital_in1", 2}},
         .adList = 1,
         .adWords = 500,
         .digitalSamples = 333,
         .transfers = {4096, 4096}},
    };
    InputSettings[0][2][0].CounterMode = 1;
    InputSettings[0][2][1].CounterMode = 3;

    // The words ring `ring` holds at the start: placed so that they wrap past the buffer's end.
    auto fill = [](TFifo& ring, std::int32_t words, std::uint32_t seed) {
        const std::int32_t size = words + 37;
        ASSERT_TRUE(FifoCreate(&ring, size));
        std::vector<std::uint16_t> data(static_cast<std::size_t>(size));
        const std::int32_t ahead = size - words / 2 - 1; // written and read again first
        if (ahead > 0) {
            ASSERT_EQ(FifoWrite(&ring, data.data(), ahead), ahead);
            ASSERT_EQ(FifoSkip(&ring, ahead), ahead);
        }
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint16_t>((i + 1) * 40503u + seed);
        if (words > 0) {
            ASSERT_EQ(FifoWrite(&ring, data.data(), words), words);
        }
    };

    struct Outcome {
        std::vector<std::uint32_t> values;
        std::vector<std::uint32_t> scans;
        std::vector<std::int32_t> left; // words the rings and queues hold afterwards
        bool operator==(const Outcome&) const = default;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = InputGroup(4, c.channels);
        board.nADChannelListSize = c.adList;
        board.nCTChannelListSize = c.ctList;
        board.bIsAudioModul = c.audio;
        board.bADSkipData = c.skipAD;
        InputSettings[0][1][0].DigitalBitWidth = c.digitalWidth;
        std::array<Outcome, 2> outcomes;
        for (int path = 0; path < 2; ++path) {
            fill(BoardFifos[0].ADFifo, c.adWords, 11);
            fill(BoardFifos[0].CTFifo, c.ctWords, 23);
            for (std::int32_t line = 0; line < 16; ++line) {
                TWordFifoBuffer* queue = handler.Channel(line).cFifo.get();
                ASSERT_NE(queue, nullptr);
                queue->Clear();
                for (std::int32_t k = 0; k < c.digitalSamples; ++k)
                    ASSERT_EQ(queue->Put(static_cast<std::uint32_t>((k * 7 + line * 3) % 5 + 2 * line)), 1);
            }
            const std::size_t before = hostSim.CommittedBlocks().size();
            for (std::uint16_t most : c.transfers) {
                Put16(group.group, kGroupMaxValues, most);
                if (path == 0) {
                    MeasFct(7, group.group);
                } else {
                    MeasGetBlockValuesPerValue(TMeasInputGroup(group.group));
                }
            }
            Outcome& o = outcomes[static_cast<std::size_t>(path)];
            const auto blocks = hostSim.CommittedBlocks();
            for (std::size_t k = before; k < blocks.size(); ++k) {
                o.values.insert(o.values.end(), blocks[k].values.begin(), blocks[k].values.end());
                o.scans.push_back(blocks[k].scans);
            }
            o.left = {FifoGetLevel(&BoardFifos[0].ADFifo), FifoGetLevel(&BoardFifos[0].CTFifo)};
            for (std::int32_t line = 0; line < 16; ++line)
                o.left.push_back(handler.GetChannelFifoState(line));
        }
        EXPECT_FALSE(outcomes[0].scans.empty());
        EXPECT_NE(std::count(outcomes[0].values.begin(), outcomes[0].values.end(), 0u),
                  static_cast<std::ptrdiff_t>(outcomes[0].values.size()));
        EXPECT_EQ(outcomes[0].scans, outcomes[1].scans);
        EXPECT_EQ(outcomes[0].left, outcomes[1].left);
        ASSERT_EQ(outcomes[0].values.size(), outcomes[1].values.size());
        for (std::size_t v = 0; v < outcomes[0].values.size(); ++v)
            ASSERT_EQ(outcomes[0].values[v], outcomes[1].values[v]) << "value " << v;
    }
}

// --- single values ---

// Plain single values: an analog conversion on demand, a digital line, a counter; channel numbers
// beyond the settings tables are neither read nor handed over; a group whose board entry does not
// resolve reads nothing.
TEST_F(MeasTransfer, SingleValues) {
    auto box = Open(kMux);
    box->SetInputVoltage(2, 5.0);
    box->SetInputLines(0, 0x0010);
    ASSERT_EQ(DIO_SetTTLChannelDirection(0, 4, 0), 0);
    auto group = InputGroup(0, {{1, 2, "analog_in1", 1},
                                {1, 4, "digital_in1", 2},
                                {1, 80, "analog_in1", 1},
                                {1, 80, "counter_in1", 3},
                                {1, 1, "counter_in1", 3}});
    MeasFct(7, group.group);
    const auto values = hostSim.SingleValues();
    using Key = std::pair<std::uint32_t, std::uint16_t>;
    EXPECT_EQ(values.at(Key{1, 1}), std::vector<std::uint32_t>{49152}); // 5 V of 10 V, offset binary
    EXPECT_EQ(values.at(Key{1, 2}), std::vector<std::uint32_t>{1});
    EXPECT_EQ(values.count(Key{1, 3}), 0u);
    EXPECT_EQ(values.count(Key{1, 4}), 0u);
    EXPECT_EQ(values.at(Key{1, 5}), std::vector<std::uint32_t>{0}); // not in virtual single mode

    for (std::uint8_t entry : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{255}}) {
        SCOPED_TRACE(int{entry});
        auto orphan = InputGroup(0, {{entry, 2, "analog_in1", 1}}, 2);
        hostSim.ClearCalls();
        MeasFct(7, orphan.group);
        MeasFct(6, hostSim.AddStartInfo(orphan.group, 0));
        EXPECT_EQ(hostSim.CountOf(818), 0u);
    }
}

// Virtual single mode with a counter: the start starts the board without asking the host for its
// trigger, command 7 hands over the counter's latest value, and the group's end leaves the mode.
TEST_F(MeasTransfer, VirtualSingleModeWithACounter) {
    auto box = Open(kMux);
    ASSERT_EQ(SetVirtualSingleMode(0), 0);
    ASSERT_EQ(ConfigureCounter(0, 0, CT_MODE_IMPULSE, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(AddCTChannel(0, 0), 0);
    ASSERT_EQ(AddADChannel(0, 0, 0, 0), 0);
    ASSERT_EQ(SetSampleRate(0, 5000), 5000);
    ASSERT_EQ(PrepareMeasurement(0), 0);
    auto group = InputGroup(0, {{1, 0, "counter_in1", 3}});
    OutputState[0].AnalogOut[3] = {1, 77};
    MeasFct(6, hostSim.AddStartInfo(group.group, 5));
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    EXPECT_EQ(OutputState[0].AnalogOut[3].Written, 0);
    EXPECT_EQ(hostSim.CountOf(801) + hostSim.CountOf(802), 0u);
    const StreamLayout layout = box->Stream().Layout();
    Deliver(*box, 40);
    MeasFct(7, group.group);
    // A value the box sent for the counter in one of the frames delivered.
    const auto handed = hostSim.SingleValues().at({1, 1});
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0] >> 24, 1u);
    EXPECT_LT(handed[0] & 0xFFFFFFu, 40u);
    EXPECT_EQ(layout.counters, 1u);

    MeasFct(12, group.group);
    EXPECT_EQ(GetVirtualSingleMode(0), 0);
    EXPECT_FALSE(Boards[0].cMeasProcessor);
}

// --- ring mode ---

TEST_F(MeasTransfer, RingModeReadsEachRingInTurn) {
    auto group = InputGroup(1, {{1, 0, "analog_in1", 1},
                                {1, 1, "analog_in1", 1},
                                {1, 2, "analog_in1", 1},
                                {1, 3, "analog_in1", 1},
                                {1, 4, "counter_in1", 3}});
    // Rings as the group set-up obtains them: channel 1 with three elements, channel 2 with its
    // index beyond its size, channel 3 with size 0, channel 4 without a ring.
    const std::uint16_t sizes[] = {3, 2, 0};
    for (std::size_t c = 0; c < 3; ++c) {
        ASSERT_NE(GfsMeasAllocMemory(host, static_cast<unsigned char*>(group.channel[c]) + kChannelBuffer,
                                     std::max<std::uint16_t>(sizes[c], 1), 2),
                  0);
        Put32(group.channel[c], kChannelRingSize, sizes[c]);
        Put16(group.channel[c], kChannelRingIndex, c == 1 ? 7 : 1);
        auto* words = static_cast<unsigned char*>(GetPtr(group.channel[c], kChannelBuffer));
        for (std::uint16_t k = 0; k < std::max<std::uint16_t>(sizes[c], 1); ++k)
            Put16(words, 2 * std::size_t{k}, static_cast<std::uint16_t>(0x100 * (c + 1) + k));
    }
    for (int call = 0; call < 4; ++call)
        MeasFct(7, group.group);
    const auto values = hostSim.SingleValues();
    EXPECT_EQ(values.at({1, 1}), (std::vector<std::uint32_t>{0x101, 0x102, 0x100, 0x101}));
    EXPECT_EQ(values.at({1, 2}), (std::vector<std::uint32_t>{0x200, 0x201, 0x200, 0x201}));
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(Get16(group.channel[0], kChannelRingIndex), 2);

    // The end returns each ring with its element count and size 2; the pointers are nil.
    MeasFct(12, group.group);
    const auto frees = hostSim.CallsTo(780);
    ASSERT_EQ(frees.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(frees[c].n, (std::vector<std::int64_t>{sizes[c], 2}));
        EXPECT_EQ(GetPtr(group.channel[c], kChannelBuffer), nullptr);
    }
    // Only the ring of size 0 was obtained with another count than it is returned with.
    EXPECT_EQ(hostSim.Memory().sizeMismatches, 1);
    EXPECT_EQ(hostSim.Memory().liveBlocks, 0u);
    MeasFct(12, group.group); // nothing is returned twice
    EXPECT_EQ(hostSim.Memory().doubleFrees + hostSim.Memory().nilFrees, 0);
}

// --- disk mode ---

TEST_F(MeasTransfer, DiskModeEmptiesTheFileAndHandsTheHeaderOver) {
    Open(kMux);
    sim::AddFile("C:\\DIAdem\\Data\\ABC.W16", 1234);
    SetDiskFileName(0, "ABC");
    auto group = InputGroup(3, {{1, 0, "analog_in1", 1}});
    void* entry = device.entry[0];
    ASSERT_NE(GfsMeasAllocMemory(host, static_cast<unsigned char*>(entry) + kEntryBlock, 1, 16), 0);
    void* block = GetPtr(entry, kEntryBlock);
    ASSERT_NE(GfsMeasAllocMemory(host, static_cast<unsigned char*>(block) + kBlockDiskBuffer, 500, 2), 0);
    Put16(block, kBlockDiskCount, 500);

    MeasFct(6, hostSim.AddStartInfo(group.group, 3));
    EXPECT_EQ(sim::FileSize("C:\\DIAdem\\Data\\ABC.W16"), std::optional<std::uint64_t>(0));
    EXPECT_EQ(sim::FileCreateCount(), 1);
    EXPECT_EQ(hostSim.CountOf(820), 1u);

    MeasFct(12, group.group);
    const auto headers = hostSim.CallsTo(811);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].p[0], group.group);
    const std::vector<unsigned char> expected{0xD2, 0x04, 0,    0, 'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 1, 0, 0,
                                              0,    0xFF, 0x0F, 4, 0,   0,   0,   0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(headers[0].bytes, expected);
    EXPECT_EQ(GetPtr(block, kBlockDiskBuffer), nullptr);
    const auto frees = hostSim.CallsTo(780);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].n, (std::vector<std::int64_t>{500, 2}));
    EXPECT_EQ(hostSim.Memory().liveBlocks, 1u); // the entry's block stays for command 13
    GfsMeasFreeMemory(host, static_cast<unsigned char*>(entry) + kEntryBlock, 1, 16);
    EXPECT_EQ(hostSim.Memory().liveBlocks, 0u);
    EXPECT_EQ(hostSim.Memory().sizeMismatches, 0);
}

// An unsafe name leaves the file system alone; the host still learns that disk mode started.
TEST_F(MeasTransfer, UnsafeDiskFileNamesTouchNoFile) {
    Open(kMux);
    sim::AddDirectory("C:\\DIAdem\\Data");
    sim::AddFile("C:\\DIAdem\\CON.W16", 7);
    for (const char* name :
         {"", "..\\CON", "a/b", "C:x", "*", "CON", "lpt1", "nul.x", " a", "a.", "a\"b", "a\tb"}) {
        SCOPED_TRACE(name);
        SetDiskFileName(0, name);
        auto group = InputGroup(3, {{1, 0, "analog_in1", 1}});
        sim::ClearTrace();
        hostSim.ClearCalls();
        MeasFct(6, hostSim.AddStartInfo(group.group, 3));
        EXPECT_EQ(sim::FileCreateCount(), 0);
        EXPECT_EQ(hostSim.CountOf(782), 0u);
        EXPECT_EQ(hostSim.CountOf(820), 1u);
        EXPECT_FALSE(sim::TraceLines().empty());
        MeasFct(12, group.group);
        EXPECT_EQ(hostSim.CountOf(811), 1u);
    }
    EXPECT_EQ(sim::Files(), std::vector<std::string>{"C:\\DIAdem\\CON.W16"});
}

// --- outputs ---

TEST_F(MeasTransfer, OutputsAreWrittenWhenTheyChange) {
    auto box = Open(kMux);
    ASSERT_EQ(DIO_SetTTLChannelDirection(0, 8, 1), 0);
    for (std::int32_t line = 9; line < 16; ++line)
        ASSERT_EQ(DIO_SetTTLChannelDirection(0, line, 1), 0);
    OutputSettings[0][1][0].BitWidth = 1;
    simhost::OutputGroupDef def;
    def.device = device.device;
    def.host = host;
    def.channels = {{11, 1, 1, 1, "analog_out1", 1},
                    {12, 2, 1, 8, "digital_out1", 2},
                    {13, 3, 1, -1, "analog_out1", 1},
                    {14, 4, 1, 2, "counter_out1", 3},
                    {15, 5, 9, 2, "analog_out1", 1}};
    auto group = hostSim.AddOutputGroup(def);
    auto& outputs = hostSim.script.outputValues;
    outputs[{1, 1}] = {1000, 1};
    outputs[{1, 2}] = {0x1FF, 1};
    outputs[{1, 3}] = {5, 1};
    outputs[{1, 4}] = {5, 1};
    outputs[{1, 5}] = {5, 1};

    auto analogWrites = [&] {
        std::size_t n = 0;
        for (const auto& [reg, value] : box->RegisterWrites())
            if (reg >= 32 && reg <= 35) ++n;
        return n;
    };
    MeasFct(8, group.group);
    EXPECT_EQ(box->AnalogOutCode(1), 1000u);
    // The port of line 8 takes the value cut to 8 bits.
    EXPECT_EQ(OutputState[0].DigitalOut[8].LastValue, 0xFFu);
    EXPECT_EQ(OutputState[0].DigitalOut[8].Written, 1);
    EXPECT_EQ(box->OutputLines(0) >> 8 & 0xFu, 0xFu);
    // The negative channel and the channel without a board entry are not asked for.
    std::vector<std::int64_t> asked;
    for (const auto& call : hostSim.CallsTo(819))
        asked.push_back(call.n[3]);
    EXPECT_EQ(asked, (std::vector<std::int64_t>{1, 2, 4}));
    const std::size_t writes = analogWrites();
    EXPECT_GT(writes, 0u);
    const auto traffic = box->RegisterWrites().size();

    MeasFct(8, group.group); // nothing changed: nothing written
    EXPECT_EQ(box->RegisterWrites().size(), traffic);

    outputs[{1, 1}] = {70000, 1}; // saturates at the top of the range
    MeasFct(8, group.group);
    EXPECT_EQ(box->AnalogOutCode(1), 65535u);
    outputs[{1, 1}] = {3, 0}; // not changed: nothing written
    const std::size_t before = analogWrites();
    MeasFct(8, group.group);
    EXPECT_EQ(analogWrites(), before);

    // A start clears the record, so the next command 8 writes again.
    outputs[{1, 1}] = {65535, 1};
    auto input = InputGroup(0, {{1, 0, "analog_in1", 1}});
    MeasFct(6, hostSim.AddStartInfo(input.group, 0));
    EXPECT_EQ(OutputState[0].AnalogOut[1].Written, 0);
    MeasFct(8, group.group);
    EXPECT_GT(analogWrites(), before);
    EXPECT_EQ(OutputState[0].AnalogOut[1].LastCode, 65535);
    EXPECT_EQ(OutputState[0].AnalogOut[1].Written, 1);
}

// A channel above 15 has no change record: it is written whenever the host changed it.
TEST_F(MeasTransfer, OutputChannelsBeyondTheRecordAreWrittenWithoutIt) {
    Open(kMux);
    simhost::OutputGroupDef def;
    def.device = device.device;
    def.host = host;
    def.channels = {{1, 0, 1, 20, "analog_out1", 1}};
    auto group = hostSim.AddOutputGroup(def);
    hostSim.script.outputValues[{1, 1}] = {100, 1};
    const auto state = OutputState;
    MeasFct(8, group.group);
    MeasFct(8, group.group);
    EXPECT_EQ(hostSim.CountOf(819), 2u);
    EXPECT_TRUE(std::memcmp(&state, &OutputState, sizeof state) == 0);
}

TEST_F(MeasTransfer, OutputGroupEndKeepsTheMidCodeByTheSetting) {
    auto box = Open(kMux);
    simhost::OutputGroupDef def;
    def.device = device.device;
    def.host = host;
    def.channels = {
        {1, 0, 1, 1, "analog_out1", 1}, {1, 0, 1, 9, "digital_out1", 2}, {1, 0, 7, 2, "analog_out1", 1}};
    auto group = hostSim.AddOutputGroup(def);
    ASSERT_EQ(WriteAnalogOut(0, 1, 100), 0);
    box->ClearTraffic();
    BoardSettings[0].KeepLastDACValue = 0;
    MeasFct(11, group.group);
    EXPECT_TRUE(box->RegisterWrites().empty());
    EXPECT_EQ(box->AnalogOutCode(1), 100u);
    BoardSettings[0].KeepLastDACValue = 1;
    MeasFct(11, group.group);
    EXPECT_EQ(box->AnalogOutCode(1), 0x8000u);
    EXPECT_EQ(box->AnalogOutCode(9), 0u);
}

// --- group end ---

TEST_F(MeasTransfer, SingleGroupsWithoutABoardEndWithError18) {
    for (std::uint32_t mode : {0u, 5u}) {
        for (std::uint8_t entry : {std::uint8_t{0}, std::uint8_t{3}}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " entry " << int{entry});
            hostSim.script.groupNames[4] = "Messung";
            auto group = InputGroup(mode, {{entry, 0, "analog_in1", 1}}, 4);
            hostSim.ClearCalls();
            LastMeasError = 0;
            MeasFct(12, group.group);
            EXPECT_EQ(MessagesShown(), std::vector<std::uint32_t>{18});
            EXPECT_EQ(hostSim.CallsTo(50)[0].s[0], "Messung");
        }
    }
    auto empty = InputGroup(0, {});
    hostSim.ClearCalls();
    MeasFct(12, empty.group);
    EXPECT_EQ(MessagesShown(), std::vector<std::uint32_t>{18});
}

// A block group whose board entry no longer resolves still has its block released.
TEST_F(MeasTransfer, BlockGroupEndWithoutABoardReleasesTheBlock) {
    auto group = InputGroup(4, {{9, 0, "analog_in1", 1}});
    void* block = nullptr;
    ASSERT_TRUE(AllocBlockMemory(block, 4096));
    PutPtr(group.channel[0], kChannelBuffer, block);
    MeasFct(12, group.group);
    EXPECT_EQ(GetPtr(group.channel[0], kChannelBuffer), nullptr);
    EXPECT_EQ(BlockMemoryInUse(), 0u);
}

// --- clocks ---

TEST_F(MeasTransfer, ClockChannelsAreRegisteredAndTick) {
    simhost::ClockGroupDef def;
    def.host = host;
    def.entries = {
        {{{"Zeit", "Mode1", 0}, {"Zeit2", "", 0}}, 0.25}, {{{"Zaehler", "Mode2", 0}}, 1.0}, {{}, 1.0}};
    auto clock = hostSim.AddClockGroup(def);
    MeasFct(16, clock.group);
    EXPECT_TRUE(MessagesShown().empty());
    EXPECT_EQ(clock.item[0][0] != nullptr, true);
    const auto registered = hostSim.CallsTo(869);
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_EQ(registered[0].n, std::vector<std::int64_t>{7});
    EXPECT_EQ(registered[1].n, std::vector<std::int64_t>{7});
    EXPECT_EQ(registered[2].n, std::vector<std::int64_t>{4});
    EXPECT_EQ(registered[2].s[0], "Zaehler");
    EXPECT_EQ(hostSim.CountOf(874), 3u);
    EXPECT_EQ(static_cast<const unsigned char*>(clock.item[0][1])[kItemKind], 1);
    EXPECT_EQ(static_cast<const unsigned char*>(clock.item[1][0])[kItemKind], 2);

    const auto bytes = hostSim.TakeSnapshot();
    MeasFct(17, clock.group);
    EXPECT_TRUE(hostSim.ChangesSince(bytes).empty());

    for (int tick = 0; tick < 3; ++tick)
        MeasFct(18, clock.group);
    EXPECT_EQ(GetReal(clock.item[0][0], kItemValue), 0.75);
    EXPECT_EQ(GetReal(clock.item[0][1], kItemValue), 0.75);
    EXPECT_EQ(Get32(clock.item[1][0], kItemValue), 3u);
    EXPECT_EQ(hostSim.CountOf(868), 9u);

    Put32(clock.group, 12, 1); // the host marks the group: no tick
    MeasFct(18, clock.group);
    EXPECT_EQ(hostSim.CountOf(868), 9u);
    MeasFct(16, clock.group);
    EXPECT_EQ(MessagesShown(), std::vector<std::uint32_t>{40});
}

// An entry of an unknown kind reports error 41 naming its first item, and so does every entry
// after it; the items still get their start values.
TEST_F(MeasTransfer, AnUnknownClockKindReportsError41FromThereOn) {
    simhost::ClockGroupDef def;
    def.host = host;
    def.entries = {
        {{{"A", "Mode1", 0}}, 1.0}, {{{"B", "Mode3", 0}, {"B2", "", 0}}, 1.0}, {{{"C", "Mode2", 0}}, 1.0}};
    auto clock = hostSim.AddClockGroup(def);
    MeasFct(16, clock.group);
    EXPECT_EQ(MessagesShown(), (std::vector<std::uint32_t>{41, 41}));
    const auto shown = hostSim.CallsTo(50);
    EXPECT_EQ(shown[0].s[0], "B");
    EXPECT_EQ(shown[1].s[0], "C");
    EXPECT_EQ(hostSim.CountOf(874), 4u);
    EXPECT_EQ(LastMeasError, 41u);
}

} // namespace

// A box removed during its own block measurement, with and without the device-change manager, and
// with and without the box coming back: the host sees the measurement fail (error 10 on command
// 7), receives every value acquired before the removal, and a new measurement on the box that came
// back runs afresh.
#include "SystemFixture.h"

#include "device/ADAPTER_MANAGER.h"
#include "platform/sim/SimDeviceNotify.h"

namespace {

using namespace systest;
using sim::SimStream;

struct RemovalCase {
    const char* name;
    bool manager;  // the device-change manager hears the removal and the arrival
    bool reattach; // the box comes back before the host asks for values
    std::vector<simhost::InputChannelDef> channels;
};

void PrintTo(const RemovalCase& c, std::ostream* os) {
    *os << c.name;
}

class BoxRemoval : public SystemTest, public ::testing::WithParamInterface<RemovalCase> {
protected:
    void TearDown() override {
        SystemTest::TearDown();
        AdapterManager.reset();
    }

    // Commands 0, 1, 2, 5 and 6 of a block group of the case's channels on board 0.
    simhost::InputGroupRecord StartMeasurement() {
        BeginMeasurement();
        auto group = Input(4, GetParam().channels);
        MeasFct(kInputGroup, group.group);
        MeasFct(kPrepare, device.device);
        Start(group, 4);
        return group;
    }

    // The block values of frames [0, frames), in scan order: analog channels take the frame's AD
    // words in group order, a digital channel the bit of its line, a counter its 32-bit count.
    std::vector<std::uint32_t> Expected(std::uint64_t frames) const {
        const sim::StreamLayout layout = boxes[0]->Stream().Layout();
        const std::size_t ttlWords = layout.TTLWords();
        const std::size_t counterWords = 2 * std::size_t{layout.counters};
        std::vector<std::uint32_t> values;
        for (std::uint64_t f = 0; f < frames; ++f) {
            const auto words = SimStream::ExpectedFrame(layout, f);
            std::size_t ad = ttlWords + counterWords;
            std::size_t counter = ttlWords;
            for (const auto& channel : GetParam().channels) {
                if (channel.handleName == "analog_in1") {
                    values.push_back(words.at(ad++));
                } else if (channel.handleName == "digital_in1") {
                    values.push_back((std::uint32_t{words.at(0)} >> channel.channelNumber) & 1u);
                } else {
                    values.push_back(words.at(counter) | std::uint32_t{words.at(counter + 1)} << 16);
                    counter += 2;
                }
            }
        }
        return values;
    }

    // The host calls of one command 7: the messages shown and the blocks committed, in call order.
    std::vector<int> GetValuesCalls(const simhost::InputGroupRecord& group) {
        hostSim.ClearCalls();
        MeasFct(kGetValues, group.group);
        std::vector<int> ordinals;
        for (const auto& call : hostSim.Calls())
            if (call.ordinal == 50 || call.ordinal == 866) ordinals.push_back(call.ordinal);
        return ordinals;
    }
};

TEST_P(BoxRemoval, FailsTheMeasurementAndHandsOverWhatCameBefore) {
    const RemovalCase& c = GetParam();
    auto box = AddBox(kMux);
    BuildDevice();
    if (c.manager) AdapterManager = std::make_unique<TAdapterManager>();
    auto group = StartMeasurement();
    Deliver(*box, 0, 100);
    ASSERT_TRUE(WaitForScans(0, 100));

    // Each event is heard as it happens.
    box->Remove();
    EXPECT_EQ(sim::DeliverDeviceChanges(), c.manager ? 1u : 0u);
    if (c.reattach) {
        box->Attach();
        EXPECT_EQ(sim::DeliverDeviceChanges(), c.manager ? 1u : 0u);
    }
    if (c.manager) {
        EXPECT_EQ(IsBoardOpen(0), c.reattach);
    }
    // The board's thread ends its run with an error whatever became of the adapter.
    const auto& processor = Boards[0].cMeasProcessor;
    ASSERT_TRUE(processor);
    ASSERT_TRUE(Eventually([&] { return processor->State() == PS_STOPPED; }))
        << "state " << int(processor->State()) << ", error " << processor->LastError();
    EXPECT_EQ(processor->LastError(), ERR_STREAM);

    // The failure is reported, then the values acquired before it are handed over; every later
    // command 7 reports it again and has nothing more.
    const std::vector<std::uint32_t> first = Expected(100);
    EXPECT_EQ(GetValuesCalls(group), (std::vector<int>{50, 866}));
    EXPECT_EQ(BlockValues(), first);
    EXPECT_EQ(GetValuesCalls(group), std::vector<int>{50});
    EXPECT_EQ(Messages(), (std::vector<Shown>{{10, "", 1}}));
    EXPECT_EQ(BlockValues(), first);
    End();
    ExpectBalanced();

    // The box back in place: a new measurement prepares and starts afresh on it.
    if (!c.reattach) box->Attach();
    sim::DeliverDeviceChanges();
    hostSim.ClearCalls();
    group = StartMeasurement();
    ASSERT_TRUE(Boards[0].cMeasProcessor);
    Deliver(*box, 0, 50);
    ASSERT_TRUE(WaitForScans(0, 50));
    MeasFct(kGetValues, group.group);
    EXPECT_EQ(Messages(), std::vector<Shown>{});
    std::vector<std::uint32_t> values = BlockValues();
    ASSERT_GE(values.size(), first.size());
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(first.size()));
    EXPECT_EQ(values, Expected(50));
    End();
    if (c.manager && !c.reattach) {
        // The manager heard the arrival while no one held the slot: its own open stays.
        EXPECT_EQ(Adapters[0]->OpenHandles(), 1);
        EXPECT_EQ(CloseBoard(0), 0);
    }
    ExpectBalanced();
}

// Two analog inputs, a digital line and a counter; and a digital line alone (its frames carry an
// AD word that the host never sees).
const std::vector<simhost::InputChannelDef> kMixed{
    {1, 0, "analog_in1"}, {1, 3, "analog_in1"}, {1, 2, "digital_in1"}, {1, 0, "counter_in1"}};
const std::vector<simhost::InputChannelDef> kLineOnly{{1, 5, "digital_in1"}};

const RemovalCase kRemovals[] = {
    {"RemovedWithoutManager", false, false, kMixed},
    {"RemovedAndBackWithoutManager", false, true, kMixed},
    {"RemovedWithManager", true, false, kMixed},
    {"RemovedAndBackWithManager", true, true, kMixed},
    {"LineOnlyRemovedWithManager", true, false, kLineOnly},
};

INSTANTIATE_TEST_SUITE_P(DuringBlockMeasurement, BoxRemoval, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<RemovalCase>& c) {
                             return std::string(c.param.name);
                         });

} // namespace

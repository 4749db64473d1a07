// Fuzz target: whole measurements through MeasFct, as the host runs them, on a few simulated boxes
// and the simulated host. The input chooses the boxes, the driver's settings, the host's answers,
// the host records (device entries, input, output and clock groups with their channels, start
// records) and a sequence of commands with frames delivered between them; every input then ends
// its measurement (12 for each input group, 11 for each output group, 13 for the device).
//
// After each input the simulated host's guard bytes must be intact, every piece of host memory
// handed out must be back exactly once with its size, the block memory must be released and every
// board closed; anything else aborts. The simulated machine and the driver's state are reset
// before each input.
#include "gpi/MeasFct.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "gpi/GpiTestSupport.h"
#include "gpi/MeasState.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceInterfaces.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimStream.h"
#include "platform/sim/host/SimHost.h"
#include "support/HardwareTestHooks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Boxes are numbered from 0, so with at most three of them the number 3 belongs to no box;
// BuildRecords uses it to name a board that is absent.
constexpr int kMaxBoxes = 3;
// Bounds the time one input can take: the free sequence in RunOps ends after 48 commands or when
// the input is used up, whichever comes first.
constexpr int kMaxOps = 48;

// Module idents of the boxes: multiplexed, simultaneous, counter module, audio, two converters.
constexpr std::array<std::uint32_t, 6> kIdents{2, 1, 6, 9, 15, 17};
// In this and the following tables the first entry has to stay an ordinary value, because Pick
// falls back to it when the input runs out; a short input then still describes a workable
// measurement.
constexpr std::array<std::uint32_t, 8> kValuesPerBlock{1000, 0, 1, 7, 100, 4096, 32761, 0xFFFFFFFFu};
// The low 16 bits count; kept small so that a block that fits stays a few megabytes.
constexpr std::array<std::uint32_t, 5> kMultipliers{1, 0, 3, 0x10002, 0x10000};
// Zero, negative and extreme intervals are meant to reach the rate arithmetic. 1e-320 is a
// subnormal double: it is greater than zero, yet 1 / 1e-320 overflows to infinity.
constexpr std::array<double, 8> kIntervals{0.001, 0.0001, 1e-6, 0.5, 0.0, -1.0, 1e-320, 1e300};
constexpr std::array<std::int32_t, 6> kFreeMemory{64 * 1024 * 1024, 0, 16, 17, 4000, -1};
constexpr std::array<std::int32_t, 12> kChannelNumbers{0, 1, 2, 3, 7, 8, 15, 16, 60, 79, 80, -1};
constexpr std::array<const char*, 5> kInputHandles{"analog_in1", "digital_in1", "counter_in1", "other", ""};
constexpr std::array<const char*, 5> kOutputHandles{"analog_out1", "digital_out1", "counter_out1", "other",
                                                    ""};
// Mode 4 stands twice, so it is drawn about twice as often as each other mode and is also the
// fallback.
constexpr std::array<std::uint32_t, 7> kModes{4, 4, 0, 1, 3, 5, 2};
constexpr std::array<const char*, 5> kClockModes{"Mode1", "Mode2", "Mode3", "", "Mode+1"};
constexpr std::array<std::int32_t, 9> kNoHandler{4, 9, 10, 14, 15, 19, -1, 100, INT32_MIN};
constexpr std::array<std::uint64_t, 6> kFrames{1000, 1, 7, 100, 4096, 20000};

// Aborting makes the fuzzer report the current input as a failure; the message goes to stderr
// first because nothing runs after the abort.
[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "MeasFct fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

// Used both before the tables are reset and at the end of an input. Slots without a processor are
// passed over, and the result of the stop is dropped on purpose.
void StopEveryAcquisition() {
    for (std::int32_t b = 0; b < kBoardSlots; ++b)
        // Clean-up of whatever a sequence left: a box it removed gives ERR_NOT_OPEN.
        if (Boards[static_cast<std::size_t>(b)].cMeasProcessor) (void)StopAcquisition(b);
}

// The simulated machine, the device layer, the board tables and the driver's globals as at load.
void ResetMachine() {
    // Has to come first: an acquisition still running works with the boards and rings that are
    // taken apart below.
    StopEveryAcquisition();
    for (auto& board : Boards)
        board = TBoard{};
    for (auto& fifos : BoardFifos) {
        FifoDestroy(&fifos.ADFifo);
        FifoDestroy(&fifos.DAFifo);
        FifoDestroy(&fifos.CTFifo);
        for (auto& ring : fifos.ChannelFifo)
            FifoDestroy(&ring);
    }
    ResetDeviceLayerForTests();
    sim::Reset();
    sim::ResetDesktop();
    sim::SetTraceEcho(false);
    // RunOps may have armed a page allocation failure that was never used up; zero disarms it so
    // that it cannot leak into this input.
    sim::FailPageAllocs(0);
    // Without the device interfaces no input could test anything, so this stops the run instead of
    // letting it pass emptily.
    if (!plat::BindSetupApi()) Fail("device interfaces not available");
    SetKernelBufferSettleTimeForTests(0);
    gpitest::ResetGpiState();
    // ChooseSettings overwrites only some fields of some boards, so everything it leaves alone
    // must hold the defaults again and not the values of an earlier input.
    WriteSettingsDefaults();
    BoardConfigured.fill(0);
    RateWarned.fill(0);
    OutputState = {};
    for (std::int32_t b = 0; b < kBoardSlots; ++b)
        gpi::ForgetVirtualSingleGroups(b);
}

// One in eight; false once the input is used up (it then gives the lowest value of each range).
bool Rare(FuzzedDataProvider& in) {
    // Two calls joined by && give one in 64. The second draws only when the first succeeded, so
    // the number of input bytes used depends on the outcome.
    return in.ConsumeIntegralInRange(0, 7) == 7;
}

// Table entries; the first (the common case) once the input is used up.
template <typename T, std::size_t N> T Pick(FuzzedDataProvider& in, const std::array<T, N>& table) {
    // The range includes both ends, hence N - 1: a table of six entries gives the indexes 0 to 5.
    return table[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// The length varies from 0 to max, so callers must expect an empty text. The provider takes
// strings from the front of the input and integers from its end.
std::string Text(FuzzedDataProvider& in, std::size_t max) {
    return in.ConsumeRandomLengthString(max);
}

// Everything one input builds. inputs, inputSetUp and starts run in parallel, one element per
// input group, and must grow together. The position of a box in boxes is also its index in Boards,
// which Deliver relies on. Members are destroyed in reverse order, so host, which made the
// records, goes last.
struct Measurement {
    simhost::SimHost host;
    void* hostObject = nullptr;
    simhost::DeviceRecord device;
    std::vector<simhost::InputGroupRecord> inputs;
    std::vector<bool> inputSetUp;
    std::vector<void*> starts;
    std::vector<simhost::OutputGroupRecord> outputs;
    std::vector<simhost::ClockGroupRecord> clocks;
    std::vector<std::shared_ptr<sim::SimBox>> boxes;
};

// Sets the host's standing answers; RunOps later queues single deviating ones. As in the other
// functions that draw from the input, adding, removing or reordering a draw shifts the meaning of
// all later ones, so stored inputs then describe different measurements.
void ScriptHost(FuzzedDataProvider& in, simhost::Script& script) {
    script.freeMemory.fallback = Rare(in) ? Pick(in, kFreeMemory) : kFreeMemory[0];
    script.allocSucceeds.fallback = !Rare(in);
    script.clearPointerOnFree = Rare(in);
    script.defaultSampleInterval = Pick(in, kIntervals);
    script.defaultValuesPerBlock = Pick(in, kValuesPerBlock);
    // Because only the low 16 bits count, 0x10002 acts as 2 and 0x10000 as 0, although neither
    // value is zero as a whole.
    script.defaultBlockMultiplier = Pick(in, kMultipliers);
    // The numbers 1 to 3 match the group numbers BuildRecords gives its input groups, which are
    // the loop index plus one. Raising the number of groups there needs the same change here.
    for (std::uint32_t g = 1; g <= 3; ++g) {
        if (in.ConsumeBool()) script.sampleInterval[g] = Pick(in, kIntervals);
        if (in.ConsumeBool()) script.valuesPerBlock[g] = Pick(in, kValuesPerBlock);
        if (in.ConsumeBool()) script.blockMultiplier[g] = Pick(in, kMultipliers);
        if (Rare(in)) script.externalClockGroups.insert(g);
        if (Rare(in)) script.externalStartGroups.insert(g);
    }
    if (Rare(in)) {
        script.trigger.a = in.ConsumeIntegralInRange<std::uint32_t>(0, 1);
        script.trigger.d = in.ConsumeIntegralInRange<std::uint32_t>(0, 1);
        script.trigger.e = in.ConsumeIntegralInRange<std::uint16_t>(0, 1);
    }
    script.diskCapacityOk.fallback = !Rare(in);
    script.blockBufferAvailable = !Rare(in);
    if (in.ConsumeIntegralInRange(0, 3) == 3) script.hostTexts[7] = Text(in, 24);
    script.slot0SetsIntrValue =
        in.ConsumeBool() ? std::optional<std::uint16_t>(in.ConsumeIntegral<std::uint16_t>()) : std::nullopt;
}

// Only the slots of boxes present are changed. It runs after ResetMachine, which would otherwise
// write the defaults over these choices.
void ChooseSettings(FuzzedDataProvider& in, int boxes) {
    for (int b = 0; b < boxes; ++b) {
        const auto s = static_cast<std::size_t>(b);
        BoardSettings[s].ADMode = in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
        BoardSettings[s].RunMode = in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
        BoardSettings[s].KeepLastDACValue = in.ConsumeIntegralInRange<std::uint32_t>(0, 1);
        BoardSettings[s].ExternalEvent = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        // The middle index selects the kind of channel: 0 holds gain and polarity, 1 the digital
        // width, 2 the counter settings.
        InputSettings[s][1][0].DigitalBitWidth = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        OutputSettings[s][1][0].BitWidth = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        // Only the first four channels of a kind get drawn values; higher ones, which
        // kChannelNumbers can choose, keep their defaults.
        for (std::size_t c = 0; c < 4; ++c) {
            InputSettings[s][2][c].CounterMode = in.ConsumeIntegralInRange<std::uint32_t>(0, 5);
            InputSettings[s][2][c].CounterDataWidth = in.ConsumeIntegralInRange<std::uint32_t>(0, 7);
            InputSettings[s][0][c].GainIndex = in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
            InputSettings[s][0][c].Polarity = in.ConsumeIntegralInRange<std::uint32_t>(0, 1);
        }
        if (in.ConsumeIntegralInRange(0, 3) == 3) SetDiskFileName(b, Text(in, 12));
    }
}

// Builds from the outside in, since each record points to an earlier one: the host object, the
// device with its entries, then the groups that refer to both, and for each input group its start
// record.
void BuildRecords(FuzzedDataProvider& in, Measurement& m, int boxes) {
    m.hostObject = m.host.AddHost();
    std::vector<simhost::BoardEntryDef> entries;
    // Counts written as a maximum minus a draw come out highest when the input is used up: 4 - 0
    // gives four entries, and likewise three input groups of six channels. Output and clock groups
    // are drawn directly and then come out as none.
    const int entryCount = 4 - in.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < entryCount; ++k) {
        // Mostly the boxes present; sometimes a slot without a box or a name of no board.
        const int kind = in.ConsumeIntegralInRange(0, 7);
        // Entries outnumbering the boxes repeat them: with two boxes, four entries get the
        // suffixes 0, 1, 0, 1, so several entries can mean the same board.
        std::string name = kind < 6   ? "USB-Plano_" + std::to_string(k % boxes)
                           : kind < 7 ? "USB-Plano_" + std::to_string(kMaxBoxes)
                                      : Text(in, 16);
        entries.push_back({name, Text(in, 20)});
    }
    std::optional<std::uint16_t> shownEntries;
    // The count shown may be lower than the number of entries but not higher, so the record does
    // not promise entries that do not exist.
    if (Rare(in))
        shownEntries =
            in.ConsumeIntegralInRange<std::uint16_t>(0, static_cast<std::uint16_t>(entries.size()));
    m.device = m.host.AddDevice(m.hostObject, entries, shownEntries);
    // Usually 1 or 2, rarely 0 to 6. As there are at most four entries, 5 and 6 refer to none, and
    // with fewer entries even the usual numbers can miss.
    auto entryNumber = [&] {
        return static_cast<std::uint8_t>(Rare(in) ? in.ConsumeIntegralInRange(0, 6)
                                                  : in.ConsumeIntegralInRange(1, 2));
    };

    const int inputGroups = 3 - in.ConsumeIntegralInRange(0, 3);
    for (int g = 0; g < inputGroups; ++g) {
        simhost::InputGroupDef def;
        def.groupNumber = static_cast<std::uint32_t>(g + 1);
        def.device = m.device.device;
        def.host = m.hostObject;
        def.acquisitionMode = Pick(in, kModes);
        const int channels = 6 - in.ConsumeIntegralInRange(0, 6);
        for (int c = 0; c < channels; ++c) {
            simhost::InputChannelDef ch;
            ch.boardEntryNumber = entryNumber();
            // One channel in 64 gets any 32-bit number, negative ones included; the others take
            // one from the table, which holds small numbers and -1.
            ch.channelNumber =
                Rare(in) && Rare(in) ? in.ConsumeIntegral<std::int32_t>() : Pick(in, kChannelNumbers);
            ch.handleName = Pick(in, kInputHandles);
            def.channels.push_back(ch);
        }
        // A shortened count hides the last channels of the list; it cannot exceed the list and
        // lead a reader past its end.
        if (Rare(in))
            def.channelCount =
                in.ConsumeIntegralInRange<std::uint16_t>(0, static_cast<std::uint16_t>(channels));
        def.nilChannels = Rare(in) && Rare(in);
        // Overrides whatever count was drawn above, so that a missing channel list is not paired
        // with a count above zero.
        if (def.nilChannels) def.channelCount = 0;
        m.inputs.push_back(m.host.AddInputGroup(def));
        m.inputSetUp.push_back(false);
        // Three times in four the start record repeats the mode of its group. Otherwise it is
        // drawn from 0 to 6 and may contradict the group, or agree with it by chance.
        const std::uint32_t startMode = in.ConsumeIntegralInRange(0, 3) == 3
                                            ? in.ConsumeIntegralInRange<std::uint32_t>(0, 6)
                                            : def.acquisitionMode;
        m.starts.push_back(m.host.AddStartInfo(m.inputs.back().group, startMode));
    }

    const int outputGroups = in.ConsumeIntegralInRange(0, 2);
    for (int g = 0; g < outputGroups; ++g) {
        simhost::OutputGroupDef def;
        def.groupNumber = static_cast<std::uint32_t>(g + 1);
        def.device = m.device.device;
        def.host = m.hostObject;
        const int channels = in.ConsumeIntegralInRange(0, 4);
        for (int c = 0; c < channels; ++c) {
            simhost::OutputChannelDef ch;
            ch.hostTag = static_cast<std::uint32_t>(c);
            ch.boardEntryNumber = entryNumber();
            ch.channelNumber =
                Rare(in) && Rare(in) ? in.ConsumeIntegral<std::int32_t>() : Pick(in, kChannelNumbers);
            ch.handleName = Pick(in, kOutputHandles);
            def.channels.push_back(ch);
            // The key is the group number and the channel's position counted from 1, not its
            // channel number: the first channel of group 2 is {2, 1}. Values are stored for
            // channels that a shortened count hides, too.
            m.host.script.outputValues[{def.groupNumber, static_cast<std::uint16_t>(c + 1)}] = {
                in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegralInRange<std::uint32_t>(0, 1)};
        }
        if (Rare(in))
            def.channelCount =
                in.ConsumeIntegralInRange<std::uint16_t>(0, static_cast<std::uint16_t>(channels));
        m.outputs.push_back(m.host.AddOutputGroup(def));
    }

    if (in.ConsumeBool()) {
        simhost::ClockGroupDef def;
        def.host = m.hostObject;
        def.hostFlag = Rare(in) ? 1u : 0u;
        const int clockEntries = in.ConsumeIntegralInRange(0, 3);
        for (int e = 0; e < clockEntries; ++e) {
            simhost::ClockEntryDef entry;
            const int items = in.ConsumeIntegralInRange(0, 3);
            for (int k = 0; k < items; ++k)
                entry.items.push_back({Text(in, 24), Pick(in, kClockModes), 0});
            if (Rare(in)) entry.step = std::nullopt;
            def.entries.push_back(entry);
        }
        m.clocks.push_back(m.host.AddClockGroup(def));
    }
}

// Frames into a box's kernel buffer, then a short wait for its board's thread to take them.
void Deliver(FuzzedDataProvider& in, Measurement& m) {
    // At least one box exists, so size() - 1 cannot wrap. The same k picks the box and its board.
    const auto k = in.ConsumeIntegralInRange<std::size_t>(0, m.boxes.size() - 1);
    const std::uint64_t frames = Pick(in, kFrames);
    const std::uint64_t delivered = m.boxes[k]->Stream().DeliverFrames(frames);
    const auto& processor = Boards[k].cMeasProcessor;
    // Without frames, or without a processor to take them, the wait below would only use up its
    // time limit.
    if (delivered == 0 || !processor) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    // Read once, so the goal stays fixed while the thread works. Reaching it is not required: the
    // loop also ends when the processor leaves PS_RUNNING or after 20 ms, and nothing is checked
    // afterwards.
    const std::uint64_t queued = m.boxes[k]->Stream().FramesQueued();
    while (static_cast<std::uint64_t>(processor->TickCount()) < queued && processor->State() == PS_RUNNING &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Runs an ordinary opening in seven of eight cases, then commands drawn from the input. It keeps
// track of which input groups and whether the device are set up, because the host does not repeat
// a set-up before the matching end; most other commands may come at any time.
void RunOps(FuzzedDataProvider& in, Measurement& m) {
    auto anyInputSetUp = [&] {
        return std::find(m.inputSetUp.begin(), m.inputSetUp.end(), true) != m.inputSetUp.end();
    };
    bool deviceSetUp = false;
    // A used-up input makes Rare false, so even an empty one runs the whole opening before it is
    // ended and checked.
    if (!Rare(in)) {
        // Mostly the host's order first: set-up of the device and of every group, preparation,
        // start, a first delivery and transfer; then commands in any order.
        MeasFct(0, m.hostObject);
        MeasFct(1, m.device.device);
        deviceSetUp = true;
        for (std::size_t g = 0; g < m.inputs.size(); ++g) {
            MeasFct(2, m.inputs[g].group);
            // Marked here as well, so that a later command 2 does not set the group up again
            // before its 12.
            m.inputSetUp[g] = true;
        }
        for (const auto& group : m.outputs)
            MeasFct(3, group.group);
        for (const auto& group : m.clocks)
            MeasFct(16, group.group);
        MeasFct(5, m.device.device);
        for (void* start : m.starts)
            MeasFct(6, start);
        Deliver(in, m);
        for (const auto& group : m.inputs)
            MeasFct(7, group.group);
    }
    for (int op = 0; op < kMaxOps && in.remaining_bytes() > 0; ++op) {
        // Mostly the number passed to MeasFct. The numbers 4, 9, 10, 14, 15 and 19 serve the test
        // itself: changed answers, commands without a handler, null records, frame deliveries and
        // an extra transfer.
        const int command = in.ConsumeIntegralInRange(0, 19);
        // Drawn for every command, whether or not it is used. Each case reduces it modulo the size
        // of its list, after making sure that the list is not empty.
        const std::size_t pick = in.ConsumeIntegral<std::uint8_t>();
        switch (command) {
        case 0:
            MeasFct(0, Rare(in) ? nullptr : m.hostObject);
            break;
        case 1:
            // The host sets a device up once until its end.
            if (!deviceSetUp) MeasFct(1, m.device.device);
            deviceSetUp = true;
            break;
        case 5:
            MeasFct(5, m.device.device);
            break;
        case 13:
            // The host ends its groups before the device.
            if (!anyInputSetUp()) {
                // Only input groups are tracked, so an output group may still be set up when the
                // device is ended here. Clearing the flag lets command 1 set the device up anew.
                MeasFct(13, m.device.device);
                deviceSetUp = false;
            }
            break;
        case 2:
        case 6:
        case 7:
        case 12: {
            if (m.inputs.empty()) break;
            // One index serves the group, its set-up flag and its start record.
            const std::size_t g = pick % m.inputs.size();
            if (command == 2) {
                if (m.inputSetUp[g]) break; // set up once until its end
                m.inputSetUp[g] = true;
                MeasFct(2, m.inputs[g].group);
            } else if (command == 6) {
                MeasFct(6, m.starts[g]);
            } else if (command == 7) {
                const int calls = in.ConsumeIntegralInRange(1, 4);
                for (int c = 0; c < calls; ++c)
                    MeasFct(7, m.inputs[g].group);
            } else {
                // Sent without looking at the flag, so a group may be ended twice or without ever
                // having been set up.
                MeasFct(12, m.inputs[g].group);
                m.inputSetUp[g] = false;
            }
            break;
        }
        case 3:
        case 8:
        case 11:
            if (!m.outputs.empty()) MeasFct(command, m.outputs[pick % m.outputs.size()].group);
            break;
        case 16:
        case 17:
        case 18:
            if (!m.clocks.empty()) MeasFct(command, m.clocks[pick % m.clocks.size()].group);
            break;
        case 14:
        case 15:
            Deliver(in, m);
            break;
        case 4:
            // The host's answers change during the measurement.
            switch (pick % 4) {
            case 0:
                // Queues one refusal and leaves the standing answer as it is.
                m.host.script.allocSucceeds.next.push_back(false);
                break;
            case 1:
                sim::FailPageAllocs(1);
                break;
            case 2:
                m.host.script.freeMemory.next.push_back(Pick(in, kFreeMemory));
                break;
            default:
                // Drawn both ways, so a later command can lift the failure again.
                sim::SetFileCreateFails(in.ConsumeBool());
                break;
            }
            break;
        case 9:
            // Commands without a handler (with some record), and handlers without a record.
            MeasFct(kNoHandler[pick % kNoHandler.size()], m.hostObject);
            break;
        case 10:
            // Covers 0 to 19, so the null record reaches numbers with and without a handler.
            MeasFct(static_cast<std::int32_t>(pick % 20), nullptr);
            break;
        default:
            // Unlike case 7, this passes null when there are no input groups instead of skipping
            // the call.
            MeasFct(7, m.inputs.empty() ? nullptr : m.inputs[pick % m.inputs.size()].group);
            break;
        }
    }
}

// Ends every input and output group whatever its state, including ones never set up or already
// ended, and the device last. CheckBalanced counts on this having run.
void EndMeasurement(Measurement& m) {
    // An armed allocation failure must not strike during the closing commands.
    sim::FailPageAllocs(0);
    for (const auto& group : m.inputs)
        MeasFct(12, group.group);
    for (const auto& group : m.outputs)
        MeasFct(11, group.group);
    MeasFct(13, m.device.device);
}

// Makes sense only after EndMeasurement, since blocks and open boards are normal while a
// measurement runs. Any finding aborts, and of several guard violations only the first is printed.
void CheckBalanced(const Measurement& m) {
    const auto violations = m.host.GuardViolations();
    if (!violations.empty()) Fail("guard bytes touched:", violations.front());
    const simhost::MemoryStats memory = m.host.Memory();
    if (memory.liveBlocks != 0 || memory.liveBytes != 0)
        Fail("host memory not returned:", std::to_string(memory.liveBlocks) + " blocks");
    if (memory.doubleFrees != 0 || memory.foreignFrees != 0 || memory.sizeMismatches != 0)
        Fail("host memory returned wrongly:", std::to_string(memory.doubleFrees) + " double, " +
                                                  std::to_string(memory.foreignFrees) + " foreign, " +
                                                  std::to_string(memory.sizeMismatches) + " size mismatches");
    if (BlockMemoryInUse() != 0) Fail("block memory not released:", std::to_string(BlockMemoryInUse()));
    // Slots without an adapter are null and are skipped.
    for (std::size_t b = 0; b < Adapters.size(); ++b)
        if (Adapters[b] && Adapters[b]->OpenHandles() != 0) Fail("board left open:", std::to_string(b));
}

} // namespace

// Boxes must exist before the name list and the records that refer to them, and settings and
// answers must stand before the first command. Resetting at the start rather than the end gives
// each input the same beginning, whatever the previous one left.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    ResetMachine();

    // Never zero: BuildRecords divides by this number and Deliver subtracts one from it.
    const int boxes = in.ConsumeIntegralInRange(1, kMaxBoxes);
    std::vector<TPresentBox> present;
    Measurement m;
    for (int k = 0; k < boxes; ++k) {
        sim::BoxConfig config = sim::PresetBox(Pick(in, kIdents), Rare(in) ? 1 : 2);
        config.instance = k;
        if (in.ConsumeBool()) config.registers[31] = sim::RevisionRegister(0x170509);
        auto box = sim::AddBox(config);
        // With manual pacing the input decides, through Deliver, when frames arrive and how many.
        box->Stream().SetPacing(sim::SimStream::Pacing::Manual);
        box->Stream().SetCountDataTraffic(true);
        m.boxes.push_back(box);
        present.push_back({k, ""});
    }
    NameLists.BoardHandle.Replace(BuildBoardNameList(present));

    ChooseSettings(in, boxes);
    ScriptHost(in, m.host.script);
    BuildRecords(in, m, boxes);
    RunOps(in, m);
    EndMeasurement(m);
    CheckBalanced(m);

    // Comes after the check, so that the check sees what the closing commands released and not
    // what this clean-up does. It comes before m goes out of scope, so no acquisition outlives the
    // host records.
    StopEveryAcquisition();
    return 0;
}

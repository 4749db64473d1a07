// Demo host: runs a whole block measurement through MeasFct, as the host program does, on a
// simulated box and the simulated host, and prints what the host received: the values of each
// channel checked against the frames the box sent, the scans and blocks, and the errors shown.
// Before it, the boxes attached are listed through the driver's own device layer, and the user
// opens the hardware settings dialog through UserIFct (the simulated user presses OK), which lists
// the boxes as the measurement commands then find them; after it, a two-converter box streams
// 100000 frames into its board's AD ring, checked word by word. It exits non-zero when a check
// fails, and runs as a test of the native builds too.
#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "device/Registers.h"
#include "gpi/ErrorReporting.h"
#include "gpi/MeasCommands.h"
#include "gpi/MeasFct.h"
#include "gpi/MeasState.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"
#include "gpi/UserIFct.h"
#include "gpi/dialog/Devedit.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceInterfaces.h"
#include "platform/Text.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimForms.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimStream.h"
#include "platform/sim/host/SimHost.h"
#include "support/HardwareTestHooks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Hex(std::uint64_t value, int digits) {
    return plat::Narrow(plat::Hex(value, digits));
}

std::string Version(std::uint32_t v) {
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

// Slot 0: a multiplexed box (16 analog inputs, 16 lines, 2 counters) for the measurement; then an
// older box of protocol 1 and a newer two-converter box.
std::shared_ptr<sim::SimBox> AttachBoxes() {
    sim::BoxConfig measuring = sim::PresetBox(2, 2);
    measuring.instance = 0;
    measuring.registers[31] = sim::RevisionRegister(0x170509);
    auto box = sim::AddBox(measuring);
    box->Stream().SetPacing(sim::SimStream::Pacing::Manual);
    box->Stream().SetCountDataTraffic(true);

    sim::BoxConfig older;
    older.instance = 1;
    older.driverMajor = 6;
    older.driverMinor = 2;
    older.driverBuild = 0x11;
    older.interfaceVersion = 0x40002;
    older.kernelExtension = false;
    older.firmware = {0x02, 0x07, 0x15};
    older.highSpeed = false;
    older.registers[39] = 3;        // module ident
    older.registers[31] = 0x010214; // FPGA revision, bytes 0 and 2 exchanged
    older.registers[30] = 0x0005;   // properties
    sim::AddBox(older);

    sim::BoxConfig newer;
    newer.instance = 3;
    newer.driverMajor = 6;
    newer.driverMinor = 2;
    newer.driverBuild = 0x13;
    newer.interfaceVersion = 0x40003;
    newer.firmware = {0x03, 0x08, 0x21};
    newer.highSpeed = true;
    newer.registers[39] = 17;
    newer.registers[31] = 0x050314;
    newer.registers[30] = 0x03FF;
    sim::AddBox(newer);
    return box;
}

// One entry per box the device layer finds and opens; the boxes are closed again. The result is
// the module kind of each board found (the measurement module the box reports, which fixes its
// channels), by board index.
std::vector<std::uint32_t> ListBoxes() {
    std::vector<std::uint32_t> modules;
    for (auto& slot : Adapters)
        slot = std::make_unique<TUSBAdapter>();
    for (std::int32_t board = 0; board < kBoardSlots; ++board) {
        TUSBAdapter& a = *Adapters[static_cast<std::size_t>(board)];
        if (a.Open(static_cast<std::uint32_t>(board), kAdapterKindUsb2) != 0) break;
        std::uint32_t ident = 0;
        (void)ReadRegisterEx(board, 39, ident);
        modules.push_back(ident & 0xFF);
        std::printf(
            "  board %d: %s\n           USB protocol %d, firmware %s, kernel driver %s, %s-speed USB, "
            "module kind %u\n",
            board, plat::Narrow(a.DevicePath()).c_str(), a.ProtocolVersion(),
            Version(a.FirmwareVersion()).c_str(), Version(a.DriverVersion()).c_str(),
            a.HighSpeed() ? "high" : "full", ident & 0xFF);
    }
    for (auto& slot : Adapters) {
        if (slot) slot->CloseHard();
        slot.reset();
    }
    return modules;
}

// --- the hardware settings dialog through UserIFct ---

// The host's records of a dialog request (code 2), laid out as the host lays them out.
constexpr std::size_t kRequestFlow = 0, kRequestBoard = 12, kRequestKind = 29, kRequestNameField = 17;
constexpr std::size_t kRequestInputs = 54, kListCount = 4, kListEntries = 12, kEntrySize = 42;

void PutLE(unsigned char* at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::string FieldText(const unsigned char* at, std::size_t field) {
    const auto* text = reinterpret_cast<const char*>(at);
    return std::string(text, strnlen(text, field));
}

// The user opens the hardware settings of the host's first analog input, as the host program
// offers it: the dialog lists the boxes it finds, shows the first one, and the user presses OK.
// The board name written back, which the measurement's device entry then carries.
std::string HardwareDialog() {
    std::vector<unsigned char> entries(2 * kEntrySize, 0);
    for (std::size_t k = 0; k < 2; ++k) {
        PutLE(&entries[k * kEntrySize], 1, 4); // offered
        PutLE(&entries[k * kEntrySize + 4], k, 4);
        const std::string name = "AnalogIn" + std::to_string(k);
        std::copy(name.begin(), name.end(), &entries[k * kEntrySize + 8]);
    }
    std::vector<unsigned char> inputs(20, 0);
    PutLE(&inputs[kListCount], 2, 4);
    PutLE(&inputs[kListEntries], reinterpret_cast<std::uintptr_t>(entries.data()), 8);
    std::vector<unsigned char> request(62, 0);
    PutLE(&request[kRequestFlow], 1, 4);
    const std::string kind = "analog_in1";
    std::copy(kind.begin(), kind.end(), &request[kRequestKind]);
    PutLE(&request[kRequestInputs], reinterpret_cast<std::uintptr_t>(inputs.data()), 8);

    sim::SetFormUser([kind](plat::TForm&) {
        std::printf("hardware settings dialog \"%s\", opened for the host's channel kind %s:\n",
                    plat::Narrow(HWDialog->Caption).c_str(), kind.c_str());
        std::string boards;
        for (const auto& item : HWDialog->BoardHandle.Items())
            boards += (boards.empty() ? "" : ", ") + plat::Narrow(item);
        std::printf("  boards listed: %s\n", boards.c_str());
        std::printf("  General page: %s, serial %s, %s A/D inputs, FPGA %s, firmware %s, kernel driver %s\n",
                    plat::Narrow(HWDialog->lCardType.Caption).c_str(),
                    plat::Narrow(HWDialog->lSerial.Caption).c_str(),
                    plat::Narrow(HWDialog->lADInputs.Caption).c_str(),
                    plat::Narrow(HWDialog->lAlteraVersion.Caption).c_str(),
                    plat::Narrow(HWDialog->lFirmwareVersion.Caption).c_str(),
                    plat::Narrow(HWDialog->lKernelModeVersion.Caption).c_str());
        HWDialog->OKButton.UserClick();
    });
    UserIFct(USERI_SHOW_HARDWARE_DIALOG, request.data());
    sim::SetFormUser(nullptr);
    const std::string board = FieldText(&request[kRequestBoard], kRequestNameField);
    std::printf("  OK pressed; written back to the host: board \"%s\", kind \"%s\"\n\n", board.c_str(),
                FieldText(&request[kRequestKind], kRequestNameField).c_str());
    return board;
}

// --- the block measurement through MeasFct ---

struct DemoChannel {
    const char* handle;
    std::int32_t number;
    const char* what;
};

constexpr std::uint64_t kFrames = 5000;       // frames the box sends in all
constexpr std::uint64_t kFramesPerStep = 500; // frames between two rounds of command 7

// The demo runs as a test as well: a wait for the acquisition thread is bounded generously, far
// beyond what a loaded machine or a sanitizer build needs, so that only a fault ends it.
constexpr auto kWaitBound = std::chrono::seconds(60);

// Polls `done` until it holds or the bound has passed.
template <typename Done> void AwaitCondition(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits until the board's thread has taken `frames` frames (or stopped).
void AwaitFrames(std::uint64_t frames) {
    const auto& processor = Boards[0].cMeasProcessor;
    // A start the thread has not taken up yet is on its way: its frames wait in the box's buffer.
    AwaitCondition([&] {
        return !processor || (processor->State() != PS_START && processor->State() != PS_RUNNING) ||
               static_cast<std::uint64_t>(processor->TickCount()) >= frames;
    });
}

// The name of a measurement command's handler, printed beside the command's number.
const char* CommandName(EMeasCommand command) {
    switch (command) {
    case MC_INIT:
        return "MeasInit";
    case MC_DEVICE_INIT:
        return "MeasDeviceInit";
    case MC_INPUT_GROUP_INIT:
        return "MeasInputGroupInit";
    case MC_PREPARE:
        return "MeasPrepare";
    case MC_START:
        return "MeasStart";
    case MC_GET_VALUES:
        return "MeasGetValues";
    case MC_INPUT_GROUP_EXIT:
        return "MeasInputGroupExit";
    case MC_DEVICE_EXIT:
        return "MeasDeviceExit";
    default:
        return "?";
    }
}

// The head of the line of a measurement command the host sent: its number and its name; what the
// command did follows.
void Step(EMeasCommand command) {
    std::printf("  command %-2d %-19s ", static_cast<int>(command), CommandName(command));
}

bool BoardClosed() {
    return !Adapters[0] || Adapters[0]->OpenHandles() == 0;
}

bool BlockMeasurement(sim::SimBox& box, const std::string& boardName) {
    simhost::SimHost host;
    host.script.sampleInterval[1] = 0.001;
    host.script.valuesPerBlock[1] = 1000;
    host.script.groupNames[1] = "Demo";
    void* hostObject = host.AddHost();
    const simhost::DeviceRecord device = host.AddDevice(hostObject, {{boardName, "Demo box"}});
    const std::vector<DemoChannel> channels{{"analog_in1", 0, "analog input 0"},
                                            {"analog_in1", 1, "analog input 1"},
                                            {"analog_in1", 5, "analog input 5"},
                                            {"digital_in1", 0, "lines 0-7 (byte)"},
                                            {"counter_in1", 0, "counter 0 (impulses)"}};
    simhost::InputGroupDef def;
    def.device = device.device;
    def.host = hostObject;
    def.acquisitionMode = 4;
    for (const DemoChannel& c : channels)
        def.channels.push_back({1, c.number, c.handle, 0});
    const simhost::InputGroupRecord group = host.AddInputGroup(def);
    InputSettings[0][1][0].DigitalBitWidth = 1; // digital channels are byte-wide
    InputSettings[0][2][0].CounterMode = 0;

    std::printf("block measurement: group \"Demo\", %zu channels, 1000 scans/s, %llu frames from the box\n",
                channels.size(), static_cast<unsigned long long>(kFrames));
    MeasFct(MC_INIT, hostObject);
    Step(MC_INIT);
    std::printf("start of the measurement: earlier errors cleared (error state %u)\n",
                static_cast<unsigned>(LastMeasError));
    MeasFct(MC_DEVICE_INIT, device.device);
    Step(MC_DEVICE_INIT);
    std::printf("device \"Demo box\": board %s %s\n", boardName.c_str(),
                BoardClosed() ? "NOT OPEN" : "opened");
    MeasFct(MC_INPUT_GROUP_INIT, group.group);
    Step(MC_INPUT_GROUP_INIT);
    std::printf("input group \"Demo\" set up for block mode\n");
    MeasFct(MC_PREPARE, device.device);
    Step(MC_PREPARE);
    std::printf("board prepared: rings and acquisition thread %s\n",
                Boards[0].cMeasProcessor ? "created" : "MISSING");
    MeasFct(MC_START, host.AddStartInfo(group.group, 4));
    // The frame as the registers written by the set-up and the start make the box send it.
    const sim::StreamLayout layout = box.Stream().Layout();
    Step(MC_START);
    std::printf("acquisition started: each frame the box sends is %u bytes\n"
                "%33s(%u word(s) of digital lines, %u counter(s) of two words, %u A/D words)\n",
                layout.FrameBytes(), "", layout.TTLWords(), layout.counters, layout.ADWords());
    int calls = 0;
    for (std::uint64_t sent = 0; sent < kFrames; sent += kFramesPerStep) {
        box.Stream().DeliverFrames(kFramesPerStep);
        AwaitFrames(sent + kFramesPerStep);
        for (std::size_t blocks = host.CommittedBlocks().size();; blocks = host.CommittedBlocks().size()) {
            MeasFct(MC_GET_VALUES, group.group);
            ++calls;
            if (host.CommittedBlocks().size() == blocks) break; // nothing more to hand over
        }
    }
    const std::int32_t acquisitionError =
        Boards[0].cMeasProcessor ? Boards[0].cMeasProcessor->LastError() : -1;

    // What the host received, channel by channel, against the frames the box sent.
    const auto blocks = host.CommittedBlocks();
    std::vector<std::vector<std::uint32_t>> received(channels.size());
    std::uint64_t scans = 0;
    for (const auto& block : blocks)
        for (std::uint32_t s = 0; s < block.scans; ++s, ++scans)
            for (std::size_t c = 0; c < channels.size(); ++c)
                received[c].push_back(block.values[s * std::size_t{block.channels} + c]);
    std::vector<std::uint64_t> wrong(channels.size(), 0);
    const std::uint32_t ad = layout.TTLWords() + 2 * layout.counters;
    for (std::uint64_t f = 0; f < scans; ++f) {
        const auto frame = sim::SimStream::ExpectedFrame(layout, f);
        const std::uint32_t counter = frame[layout.TTLWords()] | std::uint32_t{frame[layout.TTLWords() + 1]}
                                                                     << 16;
        const std::vector<std::uint32_t> expected{frame[ad], frame[ad + 1], frame[ad + 2], frame[0] & 0xFFu,
                                                  counter};
        for (std::size_t c = 0; c < channels.size(); ++c)
            wrong[c] += received[c][f] != expected[c] ? 1u : 0u;
    }
    Step(MC_GET_VALUES);
    std::printf("%d calls, %llu frames at a time: %zu blocks of values, %llu scans to the host\n", calls,
                static_cast<unsigned long long>(kFramesPerStep), blocks.size(),
                static_cast<unsigned long long>(scans));
    std::uint64_t allWrong = 0;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        std::printf("    channel %zu  %-22s %6zu values, first (hex)", c + 1, channels[c].what,
                    received[c].size());
        for (std::size_t i = 0; i < 4 && i < received[c].size(); ++i)
            std::printf(" %s", Hex(received[c][i], 8).c_str());
        std::printf(", %llu differ from the box's frames\n", static_cast<unsigned long long>(wrong[c]));
        allWrong += wrong[c];
    }
    MeasFct(MC_INPUT_GROUP_EXIT, group.group);
    const auto& processor = Boards[0].cMeasProcessor;
    Step(MC_INPUT_GROUP_EXIT);
    std::printf("acquisition %s, the group's rings and buffers released\n",
                !processor || processor->State() == PS_STOPPED ? "stopped" : "STILL RUNNING");
    MeasFct(MC_DEVICE_EXIT, device.device);
    const simhost::MemoryStats memory = host.Memory();
    const bool guards = host.GuardViolations().empty();
    const bool closed = BoardClosed();
    Step(MC_DEVICE_EXIT);
    std::printf("board %s %s; host memory: %zu of %d block(s) taken still held,\n"
                "%33sguard bytes around the host's records %s\n",
                boardName.c_str(), closed ? "closed" : "OPEN", memory.liveBlocks, memory.allocations, "",
                guards ? "intact" : "TOUCHED");
    const auto shown = host.CallsTo(50);
    std::printf("  error messages shown to the user: %zu", shown.size());
    for (const auto& call : shown)
        std::printf(" [%lld %s]", static_cast<long long>(call.n[2]), call.s[0].c_str());
    std::printf("; error of the acquisition thread: %d\n", acquisitionError);
    return scans == kFrames && allWrong == 0 && shown.empty() && acquisitionError == 0 &&
           memory.liveBlocks == 0 && guards && closed;
}

// --- the two-converter stream ---

// Two converters of two channels each: the box sends A0 B0 A1 B1, the ring must hold A0 A1 B0 B1.
bool StreamDemo(std::int32_t board, sim::SimBox& box) {
    sim::StreamLayout layout;
    layout.twoConverters = true;
    layout.converterA = 2;
    layout.adChannels = {0, 1, 8, 9};
    box.Stream().SetLayout(layout);
    box.Stream().SetPacing(sim::SimStream::Pacing::Manual);
    box.Stream().SetCountDataTraffic(true);
    if (OpenBoard(board) != 1) return false;
    const std::size_t s = static_cast<std::size_t>(board);
    TBoard& b = Boards[s];
    b.nADChannelListSize = 4;
    b.nADChannelListASize = 2;
    b.nADChannelListBSize = 2;
    b.nADChannelListPlain = {0, 1, 8, 9};
    b.nBurstLen = 8;
    b.wBurstLen = 4;
    b.nADSampleRate = 100000;
    if (!FifoCreate(&BoardFifos[s].ADFifo, 1 << 20) || Ep6FifoInit(board, 1 << 20) != 0) return false;
    b.cMeasProcessor = CreateMeasurementProcessor(board);
    TMeasurementProcessor& p = *b.cMeasProcessor;
    if (p.Reset() != 0 || p.FinalInit() != 0 || p.Start() != 0 || p.EnableInput() != 0) return false;
    constexpr std::uint64_t kStreamFrames = 100000;
    for (std::uint64_t sent = 0; sent < kStreamFrames; sent += 1000)
        box.Stream().DeliverFrames(1000);
    AwaitCondition([&] { return p.TickCount() >= static_cast<std::int64_t>(kStreamFrames); });
    p.Stop();
    std::vector<std::uint16_t> words(static_cast<std::size_t>(FifoGetLevel(&BoardFifos[s].ADFifo)));
    FifoRead(&BoardFifos[s].ADFifo, static_cast<std::int32_t>(words.size()), words.data());
    std::uint64_t wrong = 0;
    for (std::uint64_t f = 0; f < words.size() / 4; ++f) {
        const auto expected = sim::SimStream::ExpectedFrame(layout, f);
        for (std::size_t w = 0; w < 4; ++w)
            wrong += words[4 * f + w] != expected[w] ? 1u : 0u;
    }
    std::printf(
        "two-converter stream on board %d (module kind %u): the box sends A0 B0 A1 B1, the ring keeps\n"
        "  A0 A1 B0 B1: %lld frames read, %zu words in the A/D ring, %llu differ from the box's frames,\n"
        "  error of the acquisition thread: %d\n",
        board, b.dwModulIdent, static_cast<long long>(p.TickCount()), words.size(),
        static_cast<unsigned long long>(wrong), p.LastError());
    const bool ok = p.TickCount() == static_cast<std::int64_t>(kStreamFrames) && wrong == 0 &&
                    words.size() == 4 * kStreamFrames;
    b.cMeasProcessor.reset();
    FifoDestroy(&BoardFifos[s].ADFifo);
    CloseBoard(board);
    return ok;
}

} // namespace

int main() {
    sim::SetTraceEcho(false);
    auto measuring = AttachBoxes();
    if (!plat::BindSetupApi()) {
        std::fprintf(stderr, "device-interface enumeration is not available\n");
        return 1;
    }
    SetKernelBufferSettleTimeForTests(0);
    WriteSettingsDefaults();
    CreateHWDialog(); // as the driver start-up does

    std::printf("boxes found by the driver's device layer:\n");
    const std::vector<std::uint32_t> modules = ListBoxes();
    // The host names its board entry as the dialog wrote back.
    const std::string boardName = HardwareDialog();
    if (boardName != "USB-Plano_0") return 1;

    const bool measured = BlockMeasurement(*measuring, boardName);
    std::printf("block measurement %s\n", measured ? "complete" : "FAILED");

    // The newer box (module kind 17, two converters) as a measuring board.
    bool streamed = false;
    const auto twoConverters = std::find(modules.begin(), modules.end(), 17u);
    for (auto& box : sim::Boxes())
        if (twoConverters != modules.end() && box->Reg(39) == 17)
            streamed = StreamDemo(static_cast<std::int32_t>(twoConverters - modules.begin()), *box);
    std::printf("stream %s\n", streamed ? "complete" : "FAILED");
    plat::ReleaseSetupApi();
    return modules.size() >= 3 && measured && streamed ? 0 : 1;
}

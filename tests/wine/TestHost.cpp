// The test host: loads "vantrelgpi.dll" (the driver's test build, on the simulated platform) as the
// host program loads it, beside the stand-ins for the host's GfSMEAS.DLL and GFSWEMI.DLL, finds its
// exports by ordinal and runs measurements through MeasFct on a simulated box. What the driver
// hands over is checked where the host receives it: in the call log of the stand-in host.
#include "SimControl.h"
#include "StandInHost.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using MeasFctFn = void (*)(std::int32_t command, void* record);
using GPICallBackFn = std::int32_t (*)(void* reserved, std::uint16_t code, std::int64_t param, void* data);
using UserIFctFn = void (*)(std::int32_t code, void* record);

constexpr int kGPICallBackOrdinal = 1;
constexpr int kUserIFctOrdinal = 2;
constexpr int kMeasFctOrdinal = 3;

// GPI start and end (GPICallBack), and the hardware settings dialog (UserIFct).
constexpr std::uint16_t kGpiStart = 16;
constexpr std::uint16_t kGpiEnd = 17;
constexpr std::int32_t kShowHardwareDialog = 2;

// The measurement commands, as the host numbers them.
enum : std::int32_t {
    kInit = 0,
    kDeviceInit = 1,
    kInputGroup = 2,
    kPrepare = 5,
    kStart = 6,
    kGetValues = 7,
    kInputGroupEnd = 12,
    kDeviceEnd = 13,
};

constexpr std::uint32_t kMux = 2; // the multiplexed box: 16 analog inputs, counters, lines

LPCSTR Ordinal(int ordinal) {
    return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal));
}

// An export by ordinal as the function type it has; nil when the module has none there.
template <typename Fn> Fn Export(HMODULE module, int ordinal) {
    void* address = reinterpret_cast<void*>(GetProcAddress(module, Ordinal(ordinal)));
    return reinterpret_cast<Fn>(address);
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The block values the host has received so far.
std::size_t ReceivedValues(const standin::HostControl& host) {
    std::size_t received = 0;
    for (const auto& block : host.CommittedBlocks())
        received += block.values.size();
    return received;
}

// Every block of host memory returned once, and the guard bytes around them intact.
void ExpectHostMemoryBalanced(const standin::HostControl& host) {
    const simhost::MemoryStats memory = host.Memory();
    EXPECT_EQ(memory.liveBlocks, 0u);
    EXPECT_EQ(memory.frees, memory.allocations);
    EXPECT_EQ(memory.doubleFrees + memory.foreignFrees + memory.nilFrees + memory.sizeMismatches, 0);
    EXPECT_EQ(host.GuardViolations(), std::vector<std::string>{});
}

// The board of slot 0 closed on the driver's side and the box's, without a thread or a framing
// fault.
void ExpectBoardClosed(simcontrol::BoardStateFn boardState) {
    simcontrol::BoardState state;
    ASSERT_EQ(boardState(0, &state), 1);
    EXPECT_EQ(state.adapterOpenHandles, 0);
    EXPECT_EQ(state.boxOpenHandles, 0);
    EXPECT_EQ(state.acquisitionRunning, 0);
    EXPECT_EQ(state.framingFaults, 0u);
}

class WineHost : public ::testing::Test {
protected:
    void SetUp() override {
        driver = LoadLibraryW(L"vantrelgpi.dll");
        ASSERT_NE(driver, nullptr) << "LoadLibraryW failed with error " << GetLastError();
        measFct = Export<MeasFctFn>(driver, kMeasFctOrdinal);
        ASSERT_NE(measFct, nullptr);
        reset = Export<simcontrol::ResetFn>(driver, simcontrol::kResetOrdinal);
        addBox = Export<simcontrol::AddBoxFn>(driver, simcontrol::kAddBoxOrdinal);
        listBoards = Export<simcontrol::ListBoardsFn>(driver, simcontrol::kListBoardsOrdinal);
        deliverFrames = Export<simcontrol::DeliverFramesFn>(driver, simcontrol::kDeliverFramesOrdinal);
        frameLayout = Export<simcontrol::FrameLayoutFn>(driver, simcontrol::kFrameLayoutOrdinal);
        expectedFrame = Export<simcontrol::ExpectedFrameFn>(driver, simcontrol::kExpectedFrameOrdinal);
        boardState = Export<simcontrol::BoardStateFn>(driver, simcontrol::kBoardStateOrdinal);
        ASSERT_TRUE(reset && addBox && listBoards && deliverFrames && frameLayout && expectedFrame &&
                    boardState)
            << "the test build's control exports are missing";

        // Loaded with the driver, as its imports.
        const HMODULE standIn = GetModuleHandleW(L"GfSMEAS.DLL");
        ASSERT_NE(standIn, nullptr);
        const auto control = Export<standin::HostControlFn>(standIn, standin::kHostControlOrdinal);
        ASSERT_NE(control, nullptr);
        host = control();
        ASSERT_NE(host, nullptr);

        ASSERT_EQ(reset(), 1);
        host->ClearCalls();
        hostObject = host->AddHost();
    }

    // A box of the multiplexed module in slot 0, the driver's board list and the device record
    // with one board entry for it.
    void OneBox() {
        ASSERT_EQ(addBox(kMux), 0);
        ASSERT_EQ(listBoards(), 1);
        device = host->AddDevice(hostObject, {{"USB-Plano_0", "Box 0"}});
    }

    simhost::InputGroupRecord Input(std::uint32_t mode, std::vector<simhost::InputChannelDef> channels) {
        simhost::InputGroupDef def;
        def.groupNumber = 1;
        def.device = device.device;
        def.host = hostObject;
        def.acquisitionMode = mode;
        def.channels = std::move(channels);
        return host->AddInputGroup(def);
    }

    std::size_t ReceivedValues() const { return ::ReceivedValues(*host); }

    // Command 7 until the host has received `values` block values (or a generous deadline).
    void Drain(const simhost::InputGroupRecord& group, std::size_t values) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ReceivedValues() < values && std::chrono::steady_clock::now() < deadline) {
            measFct(kGetValues, group.group);
            Sleep(1);
        }
    }

    // What must hold after command 13: host memory returned, guard bytes intact, the board closed.
    void ExpectBalanced() const {
        ExpectHostMemoryBalanced(*host);
        ExpectBoardClosed(boardState);
    }

    HMODULE driver = nullptr;
    MeasFctFn measFct = nullptr;
    simcontrol::ResetFn reset = nullptr;
    simcontrol::AddBoxFn addBox = nullptr;
    simcontrol::ListBoardsFn listBoards = nullptr;
    simcontrol::DeliverFramesFn deliverFrames = nullptr;
    simcontrol::FrameLayoutFn frameLayout = nullptr;
    simcontrol::ExpectedFrameFn expectedFrame = nullptr;
    simcontrol::BoardStateFn boardState = nullptr;
    standin::HostControl* host = nullptr;
    void* hostObject = nullptr;
    simhost::DeviceRecord device;
};

// The loader bound every import of the driver from the host's DLLs, by ordinal, to a function the
// stand-ins export at that ordinal (under wine an ordinal missing from a DLL would be bound to a
// stub that aborts at its first call).
TEST_F(WineHost, EveryHostImportIsBoundByOrdinalToAStandInExport) {
    const auto* base = reinterpret_cast<const unsigned char*>(driver);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(imports.VirtualAddress, 0u);
    std::map<std::string, std::set<unsigned>> bound;
    for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        const std::string dll = Upper(reinterpret_cast<const char*>(base + d->Name));
        if (dll != "GFSMEAS.DLL" && dll != "GFSWEMI.DLL") continue;
        const HMODULE standIn = GetModuleHandleA(dll.c_str());
        ASSERT_NE(standIn, nullptr) << dll;
        const auto* lookup = reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + d->OriginalFirstThunk);
        const auto* address = reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + d->FirstThunk);
        for (; lookup->u1.Ordinal != 0; ++lookup, ++address) {
            ASSERT_NE(lookup->u1.Ordinal & IMAGE_ORDINAL_FLAG64, 0u) << dll << ": an import by name";
            const auto ordinal = static_cast<unsigned>(lookup->u1.Ordinal & 0xFFFFu);
            void* exported =
                reinterpret_cast<void*>(GetProcAddress(standIn, Ordinal(static_cast<int>(ordinal))));
            EXPECT_NE(exported, nullptr) << dll << " has no export at ordinal " << ordinal;
            EXPECT_EQ(address->u1.Function, reinterpret_cast<std::uintptr_t>(exported))
                << dll << " ordinal " << ordinal << " is not bound to the stand-in's export";
            bound[dll].insert(ordinal);
        }
    }
    EXPECT_EQ(bound.size(), 2u);
    EXPECT_GE(bound["GFSMEAS.DLL"].size(), 20u);
    EXPECT_GE(bound["GFSWEMI.DLL"].size(), 5u);
}

// A whole block measurement: commands 0, 1, 2 (block mode), 5, 6, then 7 while the box streams,
// 12 and 13. Every value the host receives is the one the box sent, in scan order, once.
TEST_F(WineHost, BlockMeasurementDeliversEveryValueTheBoxSent) {
    OneBox();
    host->Script().sampleInterval[1] = 0.001;
    host->Script().valuesPerBlock[1] = 1000;
    host->Script().groupNames[1] = "Wine";
    // Analog inputs 0, 1 and 5 and counter 0 (counting impulses).
    const auto group =
        Input(4, {{1, 0, "analog_in1"}, {1, 1, "analog_in1"}, {1, 5, "analog_in1"}, {1, 0, "counter_in1"}});
    constexpr std::size_t kChannels = 4;

    measFct(kInit, hostObject);
    measFct(kDeviceInit, device.device);
    measFct(kInputGroup, group.group);
    measFct(kPrepare, device.device);
    measFct(kStart, host->AddStartInfo(group.group, 4));
    ASSERT_EQ(host->CallsTo(50).size(), 0u) << host->CallsTo(50)[0].s[0];
    simcontrol::BoardState state;
    ASSERT_EQ(boardState(0, &state), 1);
    ASSERT_EQ(state.acquisitionRunning, 1);
    simcontrol::FrameLayout layout;
    ASSERT_EQ(frameLayout(0, &layout), 1);
    ASSERT_EQ(layout.adWords, 3u);
    ASSERT_EQ(layout.counters, 1u);

    constexpr std::uint64_t kFrames = 6000;
    constexpr std::uint64_t kStep = 500;
    for (std::uint64_t sent = 0; sent < kFrames; sent += kStep) {
        ASSERT_EQ(deliverFrames(0, kStep), kStep);
        for (std::size_t blocks = host->CommittedBlocks().size();; blocks = host->CommittedBlocks().size()) {
            measFct(kGetValues, group.group);
            if (host->CommittedBlocks().size() == blocks) break;
        }
    }
    Drain(group, kFrames * kChannels);
    ASSERT_EQ(boardState(0, &state), 1);
    EXPECT_EQ(state.acquisitionError, 0);
    EXPECT_EQ(state.overrunFrames, 0u);

    measFct(kInputGroupEnd, group.group);
    measFct(kDeviceEnd, device.device);

    std::vector<std::uint32_t> values;
    for (const auto& block : host->CommittedBlocks()) {
        EXPECT_FALSE(block.overrun);
        EXPECT_EQ(block.channels, kChannels);
        EXPECT_GT(block.scans, 0u);
        EXPECT_LE(block.scans * kChannels, 4096u);
        values.insert(values.end(), block.values.begin(), block.values.end());
    }
    ASSERT_EQ(values.size(), kFrames * kChannels);
    const std::uint32_t frameWords = layout.ttlWords + 2 * layout.counters + layout.adWords;
    // The parts of a frame: TTL, counters, AD, or in the audio order AD, counters, TTL.
    const std::uint32_t counterAt = layout.audioOrder ? layout.adWords : layout.ttlWords;
    const std::uint32_t adAt = layout.audioOrder ? 0 : layout.ttlWords + 2 * layout.counters;
    std::vector<std::uint16_t> words(frameWords);
    for (std::uint64_t f = 0; f < kFrames; ++f) {
        ASSERT_EQ(expectedFrame(0, f, words.data(), frameWords), frameWords);
        const std::vector<std::uint32_t> expected{words[adAt], words[adAt + 1], words[adAt + 2],
                                                  words[counterAt] | std::uint32_t{words[counterAt + 1]}
                                                                         << 16};
        const auto at = values.begin() + static_cast<std::ptrdiff_t>(f * kChannels);
        ASSERT_EQ(std::vector<std::uint32_t>(at, at + kChannels), expected) << "scan " << f;
    }
    // The host was told of the group, its clock and start, and was handed each block it lent.
    EXPECT_EQ(host->CallsTo(808).size(), 1u);
    EXPECT_EQ(host->CallsTo(801).size(), 1u);
    EXPECT_EQ(host->CallsTo(802).size(), 1u);
    EXPECT_EQ(host->CallsTo(866).size(), host->CommittedBlocks().size());
    EXPECT_EQ(host->CallsTo(50).size(), 0u);
    EXPECT_GT(host->Memory().allocations, 0);
    ExpectBalanced();
}

// An error of a measurement command reaches the host through GFSWEMI.DLL's message service, with
// the channel's name from the host.
TEST_F(WineHost, ErrorsReachTheHostThroughTheMessageService) {
    OneBox();
    host->Script().channelNames[{1, 2}] = "Druck";
    const auto group = Input(4, {{1, 0, "analog_in1"}, {1, 16, "analog_in1"}});
    measFct(kInit, hostObject);
    measFct(kDeviceInit, device.device);
    measFct(kInputGroup, group.group);
    const auto shown = host->CallsTo(50);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].n[2], 4);
    EXPECT_EQ(shown[0].s[0], "Druck");
    EXPECT_EQ(shown[0].n[3], 1);
    EXPECT_GE(host->CallsTo(30).size(), 1u);
    measFct(kInputGroupEnd, group.group);
    measFct(kDeviceEnd, device.device);
    ExpectBalanced();
}

// --- the driver's life in one host process ---

// The host's dialog request for the analog inputs of the first board, without channels: flow at
// 0, board name at 12 and kind name at 29 (17 bytes each), the output and input channel lists'
// addresses at 46 and 54; a list holds its entry count at 4 and its entries' address at 12.
class DialogRequest {
public:
    DialogRequest() : m_request(62), m_inputs(20), m_outputs(20) {
        const std::uint32_t flowInputs = 1;
        std::memcpy(m_request.data(), &flowInputs, sizeof flowInputs);
        std::memcpy(m_request.data() + 12, "USB-Plano_0", 11);
        std::memcpy(m_request.data() + 29, "analog_in1", 10);
        void* const outputs = m_outputs.data();
        void* const inputs = m_inputs.data();
        std::memcpy(m_request.data() + 46, &outputs, sizeof outputs);
        std::memcpy(m_request.data() + 54, &inputs, sizeof inputs);
    }
    void* Record() { return m_request.data(); }

private:
    std::vector<unsigned char> m_request;
    std::vector<unsigned char> m_inputs;
    std::vector<unsigned char> m_outputs;
};

// The host program's side of the driver's life: it loads the library (and with it the stand-in
// host, kept loaded by the test for the whole process), starts the GPI, opens the dialog, runs
// measurements, ends the GPI and unloads the library, on whichever thread the test says.
class WineLife : public ::testing::Test {
protected:
    void SetUp() override {
        standIn = LoadLibraryW(L"GfSMEAS.DLL");
        ASSERT_NE(standIn, nullptr);
        const auto control = Export<standin::HostControlFn>(standIn, standin::kHostControlOrdinal);
        ASSERT_NE(control, nullptr);
        host = control();
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override {
        if (standIn != nullptr) FreeLibrary(standIn);
    }

    // Loads the library: its entry runs the driver start-up and makes the adapters and the manager.
    void Load() {
        driver = LoadLibraryW(L"vantrelgpi.dll");
        ASSERT_NE(driver, nullptr) << "LoadLibraryW failed with error " << GetLastError();
        gpiCallBack = Export<GPICallBackFn>(driver, kGPICallBackOrdinal);
        userIFct = Export<UserIFctFn>(driver, kUserIFctOrdinal);
        measFct = Export<MeasFctFn>(driver, kMeasFctOrdinal);
        addBox = Export<simcontrol::AddBoxFn>(driver, simcontrol::kAddBoxOrdinal);
        listBoards = Export<simcontrol::ListBoardsFn>(driver, simcontrol::kListBoardsOrdinal);
        deliverFrames = Export<simcontrol::DeliverFramesFn>(driver, simcontrol::kDeliverFramesOrdinal);
        boardState = Export<simcontrol::BoardStateFn>(driver, simcontrol::kBoardStateOrdinal);
        simulatedUser =
            Export<simcontrol::SimulatedDialogUserFn>(driver, simcontrol::kSimulatedDialogUserOrdinal);
        const auto managerWindow =
            Export<simcontrol::DeviceChangeWindowFn>(driver, simcontrol::kDeviceChangeWindowOrdinal);
        ASSERT_TRUE(gpiCallBack && userIFct && measFct && addBox && listBoards && deliverFrames &&
                    boardState && simulatedUser && managerWindow);
        // The device-change manager's window belongs to the loading thread.
        window = static_cast<HWND>(managerWindow());
        ASSERT_TRUE(IsWindow(window));
        EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    }

    // Dispatches this thread's messages until the manager's window has gone (or a generous
    // deadline has passed); true when it has gone.
    bool DispatchUntilWindowGone() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (IsWindow(window) && std::chrono::steady_clock::now() < deadline) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
        }
        return !IsWindow(window);
    }

    // Frees the library on the calling thread, or on a thread of its own; true when the call
    // returned within the test's bound. A call that does not return leaves the process unable to
    // end (it holds the loader's lock), so the test reports and ends the process itself.
    bool Unload(bool otherThread) {
        const HMODULE module = driver;
        driver = nullptr;
        if (!otherThread) return FreeLibrary(module) != 0;
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
        std::thread unloader([&] {
            FreeLibrary(module);
            {
                std::lock_guard<std::mutex> lock(mutex);
                returned = true;
            }
            changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return returned; })) {
            std::fprintf(stderr, "FreeLibrary did not return within 20 s\n");
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        lock.unlock();
        unloader.join();
        return true;
    }

    static bool Loaded() { return GetModuleHandleW(L"vantrelgpi.dll") != nullptr; }

    std::size_t ReceivedValues() const { return ::ReceivedValues(*host); }

    // A box, GPI start, the dialog, and a block measurement of four channels started and streaming
    // until the host has received 4000 values.
    void StartMeasurement() {
        ASSERT_EQ(addBox(kMux), 0);
        ASSERT_EQ(listBoards(), 1);
        ASSERT_EQ(gpiCallBack(nullptr, kGpiStart, 0, nullptr), 1);
        const std::int32_t shows = simulatedUser();
        DialogRequest request;
        userIFct(kShowHardwareDialog, request.Record());
        EXPECT_EQ(simulatedUser(), shows + 1);

        hostObject = host->AddHost();
        device = host->AddDevice(hostObject, {{"USB-Plano_0", "Box 0"}});
        host->Script().sampleInterval[1] = 0.001;
        host->Script().valuesPerBlock[1] = 1000;
        simhost::InputGroupDef def;
        def.groupNumber = 1;
        def.device = device.device;
        def.host = hostObject;
        def.acquisitionMode = 4;
        def.channels = {
            {1, 0, "analog_in1"}, {1, 1, "analog_in1"}, {1, 5, "analog_in1"}, {1, 0, "counter_in1"}};
        group = host->AddInputGroup(def);
        valuesBefore = ReceivedValues();

        measFct(kInit, hostObject);
        measFct(kDeviceInit, device.device);
        measFct(kInputGroup, group.group);
        measFct(kPrepare, device.device);
        measFct(kStart, host->AddStartInfo(group.group, 4));
        simcontrol::BoardState state;
        ASSERT_EQ(boardState(0, &state), 1);
        ASSERT_EQ(state.acquisitionRunning, 1);
        ASSERT_EQ(deliverFrames(0, 1000), 1000u);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ReceivedValues() < valuesBefore + 4000 && std::chrono::steady_clock::now() < deadline) {
            measFct(kGetValues, group.group);
            Sleep(1);
        }
        ASSERT_EQ(ReceivedValues(), valuesBefore + 4000);
    }

    // Commands 12 and 13, then GPI end: the board closed, its thread gone.
    void EndMeasurement() {
        measFct(kInputGroupEnd, group.group);
        measFct(kDeviceEnd, device.device);
        EXPECT_EQ(gpiCallBack(nullptr, kGpiEnd, 0, nullptr), 1);
        ExpectBoardClosed(boardState);
    }

    HMODULE standIn = nullptr;
    standin::HostControl* host = nullptr;
    HMODULE driver = nullptr;
    HWND window = nullptr;
    GPICallBackFn gpiCallBack = nullptr;
    UserIFctFn userIFct = nullptr;
    MeasFctFn measFct = nullptr;
    simcontrol::AddBoxFn addBox = nullptr;
    simcontrol::ListBoardsFn listBoards = nullptr;
    simcontrol::DeliverFramesFn deliverFrames = nullptr;
    simcontrol::BoardStateFn boardState = nullptr;
    simcontrol::SimulatedDialogUserFn simulatedUser = nullptr;
    void* hostObject = nullptr;
    simhost::DeviceRecord device;
    simhost::InputGroupRecord group;
    std::size_t valuesBefore = 0;
};

// Load, GPI start, the dialog, a block measurement, GPI end and unload, three times in one
// process, the unload once on the loading thread and then on other threads: each unload returns
// and takes the library out of the process (no thread of it holds it any more) and its
// device-change window with it, each load starts it afresh, and the host gets back all the
// memory it lent.
TEST_F(WineLife, TheWholeLifeThreeTimesInOneProcess) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Load();
        ASSERT_FALSE(HasFatalFailure());
        StartMeasurement();
        ASSERT_FALSE(HasFatalFailure());
        EndMeasurement();
        const bool otherThread = round > 0;
        EXPECT_TRUE(Unload(otherThread));
        EXPECT_FALSE(Loaded()) << "the library stayed after its unload";
        // Unloaded on the loading thread, the window is gone at once; on another thread, it goes
        // as soon as the loading thread dispatches its messages, without the library's code.
        if (!otherThread) {
            EXPECT_FALSE(IsWindow(window));
        }
        EXPECT_TRUE(DispatchUntilWindowGone()) << "the manager's window outlived the unload";
        ExpectHostMemoryBalanced(*host);
    }
}

// The host unloads the library while a measurement runs (no command 12 or 13, no GPI end): the
// unload returns at once, the acquisition thread keeps the image until it ends, and the process
// goes on. Loaded again, the same library ends the measurement at GPI end, and the next unload
// takes it out of the process.
TEST_F(WineLife, AnUnloadDuringAMeasurementReturnsAndTheLibraryGoesWithItsThread) {
    Load();
    ASSERT_FALSE(HasFatalFailure());
    StartMeasurement();
    ASSERT_FALSE(HasFatalFailure());
    const HMODULE first = driver;
    EXPECT_TRUE(Unload(true));
    EXPECT_TRUE(Loaded()) << "the image went while its acquisition thread ran";

    Load();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(driver, first);
    EndMeasurement();
    EXPECT_TRUE(Unload(false));
    EXPECT_FALSE(Loaded()) << "the ended thread still holds the library";
}

// The host unloads the library while a measurement runs and then simply ends: the unload returns,
// and the process ends cleanly (exit code 0) with the acquisition thread still running in it.
TEST_F(WineLife, AnUnloadDuringAMeasurementLeavesAProcessThatEndsCleanly) {
    Load();
    ASSERT_FALSE(HasFatalFailure());
    StartMeasurement();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(Unload(true));
    EXPECT_GT(host->CallsTo(866).size(), 0u); // the host goes on with its own work
}

} // namespace

// The test-only exports of the driver DLL's test build (SimControl.h): the simulated boxes inside
// the DLL, set up and watched from the test host.
#include "SimControl.h"

#include "device/ADAPTER_MANAGER.h"
#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "gpi/DriverEntry.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"
#include "gpi/dialog/Devedit.h"
#include "hardware/Board.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceInterfaces.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimForms.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimModule.h"
#include "platform/sim/SimStream.h"
#include "platform/win32/ThisModule.h"
#include "platform/win32/Win32FormDialog.h"
#include "platform/win32/Win32ModuleFiles.h"
#include "support/HardwareTestHooks.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The boxes added through 901, by slot.
std::vector<std::shared_ptr<sim::SimBox>> gBoxes;

// Gives null for a slot outside the list, which the exports below turn into their 0 result. The
// pointer is borrowed: gBoxes shares ownership of the box, and SimControlReset empties that list.
sim::SimBox* BoxOf(std::int32_t slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= gBoxes.size()) return nullptr;
    return gBoxes[static_cast<std::size_t>(slot)].get();
}

// Does no range check of its own, so callers resolve the slot with BoxOf first. A board without a
// measurement processor counts as 0 ticks.
std::uint64_t TicksOf(std::int32_t slot) {
    const auto& processor = Boards[static_cast<std::size_t>(slot)].cMeasProcessor;
    return processor ? static_cast<std::uint64_t>(processor->TickCount()) : 0;
}

} // namespace

extern "C" {

// The boxes held here are let go before the simulated kernel is reset. When the setup API can't be
// bound, the function returns at once with the modules, settings and dialog not yet renewed, so a
// test must not go on after a 0.
std::int32_t SimControlReset() {
    gBoxes.clear();
    sim::Reset();
    sim::ResetDesktop();
    ResetDeviceLayerForTests();
    if (!plat::BindSetupApi()) return 0;
    // The driver's file is this DLL, with the version block the build gave it, read from the real
    // file; its directory is noted as the driver start-up notes it. The dialog shows that version.
    sim::ResetModules();
    const std::u16string self = plat::win32::FileNameOf(plat::win32::ThisModule());
    sim::AddModule(std::u16string(kDriverFileName), self);
    // If the DLL's version can't be read, no version block is set and the reset still succeeds.
    if (const auto root = plat::win32::ReadFixedFileVersion(self)) sim::SetFileVersionBlock(self, *root);
    DllDirectory = DriverDirectoryOf(plat::ModuleFilePath(kDriverFileName));
    // The simulated kernel buffer needs no time to settle.
    SetKernelBufferSettleTimeForTests(0);
    WriteSettingsDefaults();
    // A fresh dialog form, which also empties the board-name list.
    CreateHWDialog();
    // The dialog shows as the real Win32 dialog, for a person or a test driving its windows.
    sim::SetFormUser([](plat::TForm& form) { plat::win32::RunModalDialog(form); });
    return 1;
}

std::int32_t SimControlAddBox(std::uint32_t moduleIdent) {
    // A slot number also indexes Boards and Adapters, so no more boxes are taken than the driver
    // has board slots.
    if (gBoxes.size() >= static_cast<std::size_t>(kBoardSlots)) return -1;
    sim::BoxConfig config = sim::PresetBox(moduleIdent, 2);
    // The count before the box is added is its slot: the first box gets instance 0, the third gets
    // 2. A failed AddBox adds nothing to the list, so the next try uses the same number.
    config.instance = static_cast<int>(gBoxes.size());
    config.registers[31] = sim::RevisionRegister(0x170509);
    auto box = sim::AddBox(config);
    if (!box) return -1;
    // With manual pacing the test decides how many frames go out, so it can compare exact counts.
    box->Stream().SetPacing(sim::SimStream::Pacing::Manual);
    box->Stream().SetCountDataTraffic(true);
    gBoxes.push_back(std::move(box));
    return static_cast<std::int32_t>(gBoxes.size() - 1);
}

// Replaces the whole list rather than adding to it, so a box added later shows up only after
// another call.
std::int32_t SimControlListBoards() {
    std::vector<TPresentBox> present;
    for (std::size_t slot = 0; slot < gBoxes.size(); ++slot)
        present.push_back({static_cast<std::int32_t>(slot), ""});
    NameLists.BoardHandle.Replace(BuildBoardNameList(present));
    return static_cast<std::int32_t>(present.size());
}

std::uint64_t SimControlDeliverFrames(std::int32_t slot, std::uint64_t frames) {
    sim::SimBox* box = BoxOf(slot);
    if (box == nullptr) return 0;
    // Read before sending, because the acquisition thread may already count frames while
    // DeliverFrames is still running.
    const std::uint64_t before = TicksOf(slot);
    const std::uint64_t sent = box->Stream().DeliverFrames(frames);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls until the tick count has grown by the frames sent: from 500 ticks with 500 sent, it
    // waits for 1000. Without a processor the count stays 0, so the wait runs to the deadline if
    // anything was sent.
    while (TicksOf(slot) < before + sent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t now = TicksOf(slot);
    // From 500 ticks with 500 sent, a count of 800 at the deadline gives 300. A count below the
    // starting one, as when the processor has gone meanwhile, gives 0 instead of an unsigned
    // wraparound.
    return now >= before ? std::min(now - before, sent) : 0;
}

std::int32_t SimControlFrameLayout(std::int32_t slot, simcontrol::FrameLayout* layout) {
    sim::SimBox* box = BoxOf(slot);
    if (box == nullptr || layout == nullptr) return 0;
    const sim::StreamLayout l = box->Stream().Layout();
    layout->audioOrder = l.audioOrder ? 1 : 0;
    layout->ttlWords = l.TTLWords();
    layout->counters = l.counters;
    layout->adWords = l.ADWords();
    return 1;
}

std::uint32_t SimControlExpectedFrame(std::int32_t slot, std::uint64_t frame, std::uint16_t* words,
                                      std::uint32_t capacity) {
    sim::SimBox* box = BoxOf(slot);
    if (box == nullptr) return 0;
    // Computed from the layout in force now, so it matches a frame already sent only while that
    // layout is unchanged.
    const std::vector<std::uint16_t> expected = sim::SimStream::ExpectedFrame(box->Stream().Layout(), frame);
    if (words != nullptr)
        std::copy_n(expected.begin(), std::min<std::size_t>(expected.size(), capacity), words);
    // The full frame length, even if fewer words were written: a 10-word frame with capacity 4
    // writes 4 and returns 10. Null words just asks for the length.
    return static_cast<std::uint32_t>(expected.size());
}

std::int32_t SimControlBoardState(std::int32_t slot, simcontrol::BoardState* state) {
    sim::SimBox* box = BoxOf(slot);
    if (box == nullptr || state == nullptr) return 0;
    // Handles are counted on the driver's side and on the box's, so one left open on either side
    // shows.
    const auto& adapter = Adapters[static_cast<std::size_t>(slot)];
    const auto& processor = Boards[static_cast<std::size_t>(slot)].cMeasProcessor;
    state->adapterOpenHandles = adapter ? adapter->OpenHandles() : 0;
    state->boxOpenHandles = box->OpenHandles();
    state->acquisitionRunning = processor ? 1 : 0;
    // The error goes with the processor, so a test has to read it before the measurement is ended.
    state->acquisitionError = processor ? processor->LastError() : 0;
    state->overrunFrames = box->Stream().OverrunFrames();
    state->framingFaults = static_cast<std::uint32_t>(box->FramingFaults().size());
    return 1;
}

std::int32_t SimControlInputSettings(std::int32_t slot, std::int32_t kind, std::int32_t channel,
                                     simcontrol::InputChannelRecord* record) {
    // The lookup goes by the driver's settings and not through BoxOf, so no box has to be added
    // for the slot.
    const TInputChannelSettings* s = InputChannelSettings(slot, kind, channel);
    if (s == nullptr || record == nullptr) return 0;
    record->gainIndex = s->GainIndex;
    record->polarity = s->Polarity;
    record->counterMode = s->CounterMode;
    record->digitalBitWidth = s->DigitalBitWidth;
    record->counterEdge = s->CounterEdge;
    record->counterStartValue = s->CounterStartValue;
    record->countDirection = s->CountDirection;
    record->counterDataWidth = s->CounterDataWidth;
    record->frequencyResolution = s->FrequencyResolution;
    record->counterResolution = s->CounterResolution;
    record->interpolation = s->Interpolation;
    record->clearOnStart = s->ClearOnStart;
    record->resetInputMode = s->ResetInputMode;
    record->resetEdgeLevel = s->ResetEdgeLevel;
    record->timestampMode = s->TimestampMode;
    record->timestampResolution = s->TimestampResolution;
    return 1;
}

std::int32_t SimControlDialogControlId(const wchar_t* name) {
    if (!HWDialog || name == nullptr) return -1;
    // Comparing both full ranges also compares lengths, so a name that is only the beginning of a
    // control's name doesn't match.
    const std::wstring_view wanted(name);
    for (const plat::TControl* control : HWDialog->Controls())
        if (std::equal(control->Name().begin(), control->Name().end(), wanted.begin(), wanted.end()))
            return plat::win32::ControlId(*HWDialog, *control);
    return -1;
}

std::int32_t SimControlSimulatedDialogUser() {
    // Takes the place of the real Win32 dialog set by SimControlReset, until the next reset.
    // Calling this again is harmless to the count, so a test can read it before and after a dialog
    // request and expect a rise of one.
    sim::SetFormUser([](plat::TForm&) {
        if (HWDialog) HWDialog->OKButton.UserClick();
    });
    return sim::ModalShowCount();
}

void* SimControlDeviceChangeWindow() {
    return AdapterManager ? AdapterManager->WindowHandle() : nullptr;
}

} // extern "C"

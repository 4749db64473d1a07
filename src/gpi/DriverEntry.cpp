#include "gpi/DriverEntry.h"

#include "device/ADAPTER_MANAGER.h"
#include "device/ADAPTER_USB.h"
#include "gpi/ErrorReporting.h"
#include "gpi/Settings.h"
#include "gpi/dialog/Devedit.h"
#include "hardware/Board.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceInterfaces.h"
#include "platform/HostServices.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"

#include <cstddef>
#include <memory>

bool SetupApiLoaded = false;
std::u16string DllDirectory;
std::int32_t OpenCount = 0;
bool HWDialogFormFreed = false;

namespace {

bool HasAcquisition(std::int32_t board) {
    return static_cast<bool>(Boards[static_cast<std::size_t>(board)].cMeasProcessor);
}

void ShowInitError(std::u16string_view text) {
    plat::ShowMessageBox(text, kInitErrorCaption, plat::kMbOk | plat::kMbIconError);
}

void ProcessAttach() {
    if (!SetupApiLoaded) {
        SetupApiLoaded = plat::BindSetupApi();
        DriverInit();
    }
    if (!SetupApiLoaded) return; // boards get their adapters when they are first opened
    for (auto& slot : Adapters)
        if (!slot) slot = std::make_unique<TUSBAdapter>();
    if (!AdapterManager) AdapterManager = std::make_unique<TAdapterManager>();
}

void ProcessDetach() {
    AdapterManager.reset();
    for (std::int32_t b = 0; b < kBoardSlots; ++b) {
        auto& slot = Adapters[static_cast<std::size_t>(b)];
        if (!slot) continue;
        // The loader's lock is held: a board whose acquisition still runs is left as it is, since
        // ending its thread would wait for it. (A running thread holds the module, so the unload
        // of a host that skipped the GPI end does not come here while it runs.)
        if (HasAcquisition(b)) continue;
        while (CloseBoard(b) > 0) {
        }
        slot->CloseHard();
        slot.reset();
    }
    if (SetupApiLoaded) {
        plat::ReleaseSetupApi();
        SetupApiLoaded = false;
    }
}

} // namespace

void DllEntryPoint(std::uint32_t Reason, bool ProcessExit) noexcept {
    // At process exit the system ends every other thread and frees everything itself; the
    // adapters and the threads they serve are not to be touched then, neither here nor by the
    // static destructors that run after this detach.
    if (Reason == kDllProcessDetach && ProcessExit) {
        SetProcessExiting(true);
        return;
    }
    try {
        DLLEntry(Reason);
    } catch (...) {
        // Nothing may escape into the loader.
    }
}

void DLLEntry(std::uint32_t Reason) {
    switch (Reason) {
    case kDllProcessAttach:
        return ProcessAttach();
    case kDllProcessDetach:
        return ProcessDetach();
    default: // thread attach and detach
        return;
    }
}

std::u16string DriverDirectoryOf(std::u16string_view modulePath) {
    std::u16string path(modulePath);
    for (char16_t& c : path)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    const std::size_t at = path.find(kDriverFileName);
    if (at != std::u16string::npos) path.erase(at, kDriverFileName.size());
    return path;
}

void DriverInit() {
    if (!HWDialog || HWDialogFormFreed) {
        CreateHWDialog();
        HWDialogFormFreed = false;
    }
    OpenCount = 0;
    GfsWemiSetDescriptionFile(kDescriptionFile);
    const std::uint16_t id = gpi::DriverId();
    if (id == 0) {
        ShowInitError(kInitErrorTextB);
    } else {
        // The file of an earlier start-up is given back before its slot is written anew; an id
        // above 10 has no slot, and no file can be attached for it.
        gpi::ReleaseMessageFile(id);
        if (!gpi::AttachMessageFile(id)) ShowInitError(kInitErrorTextA);
    }
    DllDirectory = DriverDirectoryOf(plat::ModuleFilePath(kDriverFileName));
    WriteSettingsDefaults();
}

void DriverExit() {
    for (std::int32_t b = 0; b < kBoardSlots; ++b) {
        // An acquisition still running ends here, on the host's thread, and never in the unload.
        // Its thread and rings are freed whatever the result; the exit reports nothing.
        if (HasAcquisition(b)) (void)StopAcquisition(b);
        CloseBoard(b);
    }
    gpi::ReleaseMessageFile(gpi::DriverId());
    // The form is given up; its model with the board-name list stays for the lookups and the
    // user-interface calls until a start-up makes the form anew.
    HWDialogFormFreed = true;
}

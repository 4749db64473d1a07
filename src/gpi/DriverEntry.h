// The library's entry and the driver's start-up and shut-down.
//
// Load: the entry point's process attach binds the SetupAPI, runs the driver start-up and makes
// the 16 adapters and the device-change manager. GPI start (code 16 of GPICallBack): the start-up
// again. GPI end (code 17): the shut-down, which also ends every acquisition still running, so
// that the unload never has a thread to wait for. Unload: the process detach frees the manager,
// closes the boards until their open counts are used up, frees the adapters and releases the
// binding. At process exit the detach frees nothing: the boards' acquisition objects and the
// adapters are left to the process's end (ProcessExiting, device/ADAPTER_USB.h).
//
// A board whose measurement still runs when the host unloads the library (no command 13 and no
// GPI end) keeps the image loaded: its acquisition thread holds a reference to the module until it
// ends, so the host's unload returns at once, the detach never runs while a thread of the library
// does, and nothing at detach waits for a thread.
//
// Threads: attach and detach run inside the loader's notification; the start-up and shut-down on
// the host thread that calls GPICallBack. Nothing here takes a lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The loader's reasons, as the entry point receives them.
inline constexpr std::uint32_t kDllProcessDetach = 0;
inline constexpr std::uint32_t kDllProcessAttach = 1;

// The driver's file and the files named to the host.
inline constexpr std::u16string_view kDriverFileName = u"VANTRELGPI.DLL";
inline constexpr char kDescriptionFile[] = "VANTREL.ATD";

// The message boxes of the start-up: A when the host's driver id is not 0 but the message file
// could not be attached, B when the host gives no driver id.
inline constexpr std::u16string_view kInitErrorCaption = u"Initialisation error: Driver \"Vantrel\"";
inline constexpr std::u16string_view kInitErrorTextA =
    u"The message file \"Vantrel\" could not be assigned with message + handler.";
inline constexpr std::u16string_view kInitErrorTextB =
    u"The message file \"Vantrel\" cound not be assigned with messageand handler.";

// True while the run-time binding of the SetupAPI is loaded.
extern bool SetupApiLoaded;
// The directory of the driver's own file, upper-cased (a to z), ending with a backslash; set by
// the start-up.
extern std::u16string DllDirectory;
// The host's open calls of the hardware settings; 0 after every start-up.
extern std::int32_t OpenCount;
// True after a shut-down: the next start-up makes the dialog's form anew.
extern bool HWDialogFormFreed;

// The entry point's work after the run-time start-up of the library: Reason 1 process attach,
// 0 process detach; ProcessExit true when the process ends (the detach then only marks the
// process as exiting, so that the static destructors leave the boards' acquisition objects and
// the adapters unfreed); every other reason does nothing.
void DllEntryPoint(std::uint32_t Reason, bool ProcessExit) noexcept;
// The handler of the loader's notifications: 1 process attach, 0 process detach, others nothing.
void DLLEntry(std::uint32_t Reason);

void DriverInit();
void DriverExit();

// DllDirectory from the path of the driver's file: upper-cased, the first occurrence of
// "VANTRELGPI.DLL" removed (the whole path when it does not occur).
std::u16string DriverDirectoryOf(std::u16string_view modulePath);

// The product's entry point: the run-time start-up of the library runs first (MinGW's
// DllMainCRTStartup), then the loader's notifications reach the driver here.
#include "gpi/DriverEntry.h"

#include <windows.h>

// Found by the run-time start-up by its name; declared here for the warnings of the test build,
// which links this same entry.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A detach with lpReserved set is the end of the process.
    DllEntryPoint(static_cast<std::uint32_t>(reason), reason == DLL_PROCESS_DETACH && reserved != nullptr);
    return TRUE;
}

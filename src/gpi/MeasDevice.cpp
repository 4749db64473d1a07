// Measurement commands on a whole device: 0 (error state and locked code ranges), 1 (board entries
// set up), 5 (configured boards prepared) and 13 (boards closed, host blocks returned).
#include "gpi/ErrorReporting.h"
#include "gpi/LockedCode.h"
#include "gpi/MeasCommands.h"
#include "platform/HostServices.h"

void MeasInit(TMeasHost Host) {
    LastMeasError = 0;
    if (Host.IsNil()) return;
    const TCodeRange intr = IntrCodeRange();
    GfsMeasLockMemory(Host.Address(), intr.Start, intr.Length);
    const TCodeRange imports = MeasImportsRange();
    GfsMeasLockMemory(Host.Address(), imports.Start, imports.Length);
}

void MeasDeviceInit(TMeasDevice) {}
void MeasPrepare(TMeasDevice) {}
void MeasDeviceExit(TMeasDevice) {}

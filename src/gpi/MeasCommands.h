// The handlers of the measurement commands of MeasFct, by command number.
#pragma once

#include "gpi/HostRecords.h"

#include <cstdint>

enum EMeasCommand : std::int32_t {
    MC_INIT = 0,
    MC_DEVICE_INIT = 1,
    MC_INPUT_GROUP_INIT = 2,
    MC_OUTPUT_GROUP_INIT = 3,
    MC_PREPARE = 5,
    MC_START = 6,
    MC_GET_VALUES = 7,
    MC_PUT_VALUES = 8,
    MC_OUTPUT_GROUP_EXIT = 11,
    MC_INPUT_GROUP_EXIT = 12,
    MC_DEVICE_EXIT = 13,
    MC_CLOCK_INIT = 16,
    MC_CLOCK_NOP = 17,
    MC_CLOCK_TICK = 18,
};

// 0: clears LastMeasError and has the host lock the interrupt-time code and the range of the
// host-service entry points. Host is the command's record, given in the place of the host object;
// without one the error is cleared and nothing is locked.
void MeasInit(TMeasHost Host);
// 1, 5, 13: per board entry of the device.
void MeasDeviceInit(TMeasDevice Device);
void MeasPrepare(TMeasDevice Device);
void MeasDeviceExit(TMeasDevice Device);
// 2, 3: group set-up.
void MeasInputGroupInit(TMeasInputGroup Group);
void MeasOutputGroupInit(TMeasOutputGroup Group);
// 6, 7, 8: start and value transfer.
void MeasStart(TMeasStartInfo Start);
void MeasGetValues(TMeasInputGroup Group);
void MeasPutValues(TMeasOutputGroup Group);
// 11, 12: group end.
void MeasOutputGroupExit(TMeasOutputGroup Group);
void MeasInputGroupExit(TMeasInputGroup Group);
// 16, 17, 18: clock channels.
void MeasClockInit(TMeasClockGroup Group);
void MeasClockNop(TMeasClockGroup Group);
void MeasClockTick(TMeasClockGroup Group);

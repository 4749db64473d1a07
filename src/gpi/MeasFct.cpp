#include "gpi/MeasFct.h"

#include "gpi/MeasCommands.h"

namespace {

void Dispatch(std::int32_t command, void* record) {
    switch (command) {
    case MC_INIT:
        return MeasInit(TMeasHost(record));
    case MC_DEVICE_INIT:
        return MeasDeviceInit(TMeasDevice(record));
    case MC_INPUT_GROUP_INIT:
        return MeasInputGroupInit(TMeasInputGroup(record));
    case MC_OUTPUT_GROUP_INIT:
        return MeasOutputGroupInit(TMeasOutputGroup(record));
    case MC_PREPARE:
        return MeasPrepare(TMeasDevice(record));
    case MC_START:
        return MeasStart(TMeasStartInfo(record));
    case MC_GET_VALUES:
        return MeasGetValues(TMeasInputGroup(record));
    case MC_PUT_VALUES:
        return MeasPutValues(TMeasOutputGroup(record));
    case MC_OUTPUT_GROUP_EXIT:
        return MeasOutputGroupExit(TMeasOutputGroup(record));
    case MC_INPUT_GROUP_EXIT:
        return MeasInputGroupExit(TMeasInputGroup(record));
    case MC_DEVICE_EXIT:
        return MeasDeviceExit(TMeasDevice(record));
    case MC_CLOCK_INIT:
        return MeasClockInit(TMeasClockGroup(record));
    case MC_CLOCK_NOP:
        return MeasClockNop(TMeasClockGroup(record));
    case MC_CLOCK_TICK:
        return MeasClockTick(TMeasClockGroup(record));
    default: // 4, 9, 10, 14, 15 and every other number: nothing
        return;
    }
}

} // namespace

extern "C" void MeasFct(std::int32_t Command, void* Record) noexcept {
    // Every handler works on its record: without one there is nothing to do, except that command 0
    // still clears the error state (only its lock requests need the record).
    if (Record == nullptr && Command != MC_INIT) return;
    try {
        Dispatch(Command, Record);
    } catch (...) {
        // Nothing may escape to the host; the handlers report their failures themselves.
    }
}

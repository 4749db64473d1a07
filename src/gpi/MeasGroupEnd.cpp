// Measurement commands 11, 12, 16 and 17: group end and clock channels.
#include "gpi/MeasCommands.h"

void MeasOutputGroupExit(TMeasOutputGroup) {}
void MeasInputGroupExit(TMeasInputGroup) {}
void MeasClockInit(TMeasClockGroup) {}
void MeasClockNop(TMeasClockGroup) {}

// Measurement commands 6, 7, 8 and 18: start, values to and from the host, clock tick.
#include "gpi/MeasCommands.h"

void MeasStart(TMeasStartInfo) {}
void MeasGetValues(TMeasInputGroup) {}
void MeasPutValues(TMeasOutputGroup) {}
void MeasClockTick(TMeasClockGroup) {}

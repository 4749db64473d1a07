// Measurement commands 2 and 3: input and output group set-up.
#include "gpi/MeasCommands.h"

void MeasInputGroupInit(TMeasInputGroup) {}
void MeasOutputGroupInit(TMeasOutputGroup) {}

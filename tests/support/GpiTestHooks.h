// Test support of the gpi layer; the product does not link it.
#pragma once

#include "gpi/HostRecords.h"

// Command 7 of a block group by its plain per-value path: each channel's board looked up on its
// own, each value read from its ring on its own. The host's commands never take it; it is the
// reference that the block path of MeasGetValues is tested against.
void MeasGetBlockValuesPerValue(TMeasInputGroup Group);

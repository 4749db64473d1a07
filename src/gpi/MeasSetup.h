// The inner steps of the input group set-up (command 2): the limits of ring and disk groups, their
// host buffers, the rate warning of single-value groups and the block-mode configuration.
#pragma once

#include "gpi/HostRecords.h"

#include <cstdint>

// The text and caption of the rate warning of a single-value group.
extern const char16_t kRateWarningCaption[];
extern const char16_t kRateWarningText[];

// The host's trigger settings and the one-board rule of a ring or disk group. True when
// LastMeasError is 0 afterwards.
bool CheckGroupLimits(TMeasInputGroup Group);
// Host memory for the ring of every channel: values per block x block multiplier per channel.
void AllocRingBuffers(TMeasInputGroup Group);
// Host memory for the disk recording, in the block of the first channel's board entry.
void AllocDiskBuffer(TMeasInputGroup Group);
// The rate warning, shown once per board while the library is loaded, when the group's rate of
// single values exceeds 1500 values per second. `board` is the group's board.
void WarnRate(std::int32_t board, double sampleInterval, std::uint16_t channelCount);
// Lists the group's channels on its boards, chooses the board's sample rate, takes the group's
// block memory and marks the board configured.
void ConfigureBlockMode(TMeasInputGroup Group);

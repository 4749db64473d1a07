// The analog outputs of a box.
//
// A measurement module carries its output converters behind registers 32 to 35, four channels per
// register; the word such a register takes depends on the converter chip the card description
// names (TDAC.Ident). The audio module instead has a two-channel audio DA converter behind
// registers 33 (channel 0) and 32 (channel 1), with its control word in register 60 and the mode
// word of the second audio AD converter in register 61.
//
// Threads: host threads only. A write runs under the kernel driver's device lock, which the
// on-demand single conversion takes as well; a lock that was not granted is never released.
#pragma once

#include "device/BoardResult.h"

#include <cstdint>

// Analog output channels a box can address (registers 32 to 35, four channels each).
inline constexpr std::int32_t kAnalogOutChannels = 16;

// Sets output `Channel` of the board to the converter code `Code` (16 bits on a measurement
// module, 24 bits on the audio module). 0 when the converter register was written; ERR_NOT_OPEN;
// ERR_DEVICE for a channel outside 0 to 15 (before the device lock, nothing sent), when the device
// lock was not granted (nothing written), when the converter register write failed, and on the
// audio module for a channel other than 0 and 1 (its control words are written all the same).
[[nodiscard]] BoardResult WriteAnalogOut(std::int32_t Board, std::int32_t Channel, std::int32_t Code);

// The direct commands: the host sets a board's analog output, digital line or digital port, or
// resets a counter channel, outside a measurement. lCardID is the board index, 0 to 15.
//
// No result and no failure reaches the host: a board index outside 0 to 15 or a voltage that is
// not a finite number does nothing, a board that does not open gets no write, and the write's own
// failure is dropped. They run on the host's calling thread.
#pragma once

#include <cstdint>

// The converter code of a voltage: limited to -10 V to +10 V, 0 at -10 V to 65535 at +10 V, the
// nearest integer with a half going to the even neighbour. The voltage must be finite.
std::int32_t AnalogOutCodeOf(double dVoltage);

extern "C" {
// The output frame: the board is opened, selected and written, and closed again only when its
// open succeeded, so its open count is where it was before the command.
void SetAnalogOut(std::int32_t lCardID, std::int32_t lChannelNumber, double dVoltage) noexcept;
// Line lChannelNumber := bit 0 of lLevel.
void SetDigitalOut(std::int32_t lCardID, std::int32_t lChannelNumber, std::int32_t lLevel) noexcept;
// Port lPortNumber := the low 16 bits of lPortValue.
void SetDigitalPort(std::int32_t lCardID, std::int32_t lPortNumber, std::int32_t lPortValue) noexcept;
// Resets the counter channel of a board that is already open (no open, select or close).
void CTChannelReset(std::int32_t lCardID, std::int32_t lChannelNumber) noexcept;
}

#include "hardware/Board.h"

#include "device/Registers.h"

// The device layer's width rule knows the converter by its ident in the card description.
static_assert(ADC_ADAS3022 == kAdConverterAdas3022);

std::array<TBoard, kBoardSlots> Boards{};

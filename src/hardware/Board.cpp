#include "hardware/Board.h"

std::array<TBoard, kBoardSlots> Boards{};

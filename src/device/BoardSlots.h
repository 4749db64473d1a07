// The board slots: board indexes 0 to 15 name the same box in every layer, from the adapter table
// to the host's settings.
#pragma once

inline constexpr int kBoardSlots = 16;

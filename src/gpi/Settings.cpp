/*
 * Holds the settings tables and the checked ways into them. The channel functions test board, kind
 * and channel before indexing, because operator[] of std::array does not, and they return pointers
 * straight into the global tables, so a write through them takes effect at once. Callers must
 * expect nil, for example for the index -1 of an empty selection.
 */
#include "gpi/Settings.h"

#include <algorithm>
#include <cstring>

std::array<TBoardSettings, kBoardSlots> BoardSettings{};
TInputSettingsTable InputSettings{};
TOutputSettingsTable OutputSettings{};

namespace {
bool IsBoard(int board) {
    return board >= 0 && board < kBoardSlots;
}
bool IsKind(int kind) {
    return kind >= 0 && kind < kSettingsKinds;
}
} // namespace

void WriteSettingsDefaults() {
    TInputChannelSettings inputDefault{};
    inputDefault.Polarity = 1;
    for (int board = 0; board < kBoardSlots; ++board) {
        SetDiskFileName(board, "DACDATA" + std::to_string(board + 1));
        for (auto& kind : InputSettings[static_cast<std::size_t>(board)])
            kind.fill(inputDefault);
        for (auto& kind : OutputSettings[static_cast<std::size_t>(board)])
            for (auto& channel : kind)
                channel.BitWidth = 0;
    }
}

std::string DiskFileNameText(int board) {
    if (!IsBoard(board)) return {};
    const auto& field = BoardSettings[static_cast<std::size_t>(board)].DiskFileName;
    // Without a terminator find gives the field's end, so a full field yields all 9 characters.
    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

void SetDiskFileName(int board, std::string_view name) {
    if (!IsBoard(board)) return;
    auto& field = BoardSettings[static_cast<std::size_t>(board)].DiskFileName;
    // Cleared first, so that no rest of a longer earlier name stays behind a shorter one. Board 9
    // gets "DACDATA10", which fills all 9 bytes and leaves no terminator.
    field.fill('\0');
    std::memcpy(field.data(), name.data(), std::min(name.size(), field.size()));
}

TInputChannelSettings* InputChannelSettings(int board, int kind, std::int64_t channel) {
    if (!IsBoard(board) || !IsKind(kind) || channel < 0 || channel >= kInputSettingsChannels) return nullptr;
    return &InputSettings[static_cast<std::size_t>(board)][static_cast<std::size_t>(kind)]
                         [static_cast<std::size_t>(channel)];
}

TOutputChannelSettings* OutputChannelSettings(int board, int kind, std::int64_t channel) {
    if (!IsBoard(board) || !IsKind(kind) || channel < 0 || channel >= kOutputSettingsChannels) return nullptr;
    return &OutputSettings[static_cast<std::size_t>(board)][static_cast<std::size_t>(kind)]
                          [static_cast<std::size_t>(channel)];
}

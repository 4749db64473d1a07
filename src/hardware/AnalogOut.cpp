#include "hardware/AnalogOut.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "device/RegisterMap.h"
#include "device/Registers.h"
#include "hardware/Board.h"

namespace {

constexpr std::int32_t kChannelsPerRegister = 4;
constexpr std::uint32_t kCodeMask = 0xFFFFu;

// Data words of the converter chips: the channel within the register's converter and the code.
constexpr unsigned kChipChannelShift = 16;
constexpr std::uint32_t kAD5764DataRegister = 0x100000u;
constexpr std::uint32_t kBB8718DataRegister = 0x80000u;
constexpr std::uint32_t kBB8734DataRegister = 0x40000u;
constexpr unsigned kBB77ChannelShift = 22;

// Audio module.
constexpr std::uint32_t kPCM4220Mode1ForOutput = 34;
constexpr std::uint32_t kAudioDacEnabled = 0x4u;
constexpr std::uint32_t kAudioDacEnable = 0x8004u;
constexpr std::uint32_t kAudioCodeMask = 0xFFFFFFu;

std::uint32_t DataWord(EDAC dac, std::int32_t channel, std::int32_t code) {
    const auto k = static_cast<std::uint32_t>(channel % kChannelsPerRegister);
    const std::uint32_t value = static_cast<std::uint32_t>(code) & kCodeMask;
    switch (dac) {
    case DAC_AD5764:
        return k << kChipChannelShift | kAD5764DataRegister | value;
    case DAC_BB8718:
        return k << kChipChannelShift | kBB8718DataRegister | value;
    case DAC_BB8734:
        return k << kChipChannelShift | kBB8734DataRegister | value;
    default:
        return k << kBB77ChannelShift | value;
    }
}

// The audio DA converter: the second audio AD converter's mode word set for output, the DA
// converter enabled unless it already is, then the code of channel 0 or 1. True when the code
// register was written.
bool WriteAudioOut(std::int32_t board, TBoard& record, std::int32_t channel, std::int32_t code) {
    // The mode word and the converter enable are not examined: only the converter register
    // tells whether the output was written.
    (void)WriteRegister(board, kRegPCM4220Mode1, kPCM4220Mode1ForOutput);
    record.dwPCM4220Mode1 = kPCM4220Mode1ForOutput;
    // A control word that could not be read is not written back.
    std::uint32_t control = 0;
    if (ReadRegisterChecked(board, kRegAudioDac, control) && (control & kAudioDacEnabled) == 0)
        (void)WriteRegister(board, kRegAudioDac, control | kAudioDacEnable);
    const std::uint32_t value = static_cast<std::uint32_t>(code) & kAudioCodeMask;
    if (channel == 0) return WriteRegisterEx(board, kRegAnalogOut1, value) == 0;
    if (channel == 1) return WriteRegisterEx(board, kRegAnalogOut0, value) == 0;
    return false;
}

} // namespace

BoardResult WriteAnalogOut(std::int32_t Board, std::int32_t Channel, std::int32_t Code) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    // Registers above 35 carry other functions of the box.
    if (Channel < 0 || Channel >= kAnalogOutChannels) return ERR_DEVICE;
    TBoard& record = Boards[static_cast<std::size_t>(Board)];

    const TBoardLockGuard lock(Board);
    if (!lock.Granted()) return ERR_DEVICE;
    bool written = false;
    if (record.bIsAudioModul) {
        written = WriteAudioOut(Board, record, Channel, Code);
    } else {
        const auto reg = kRegAnalogOut0 + static_cast<std::uint32_t>(Channel / kChannelsPerRegister);
        written = WriteRegisterEx(Board, reg, DataWord(record.Flashdaten.DAC.Ident, Channel, Code)) == 0;
    }
    return written ? 0 : ERR_DEVICE;
}

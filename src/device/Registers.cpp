#include "device/Registers.h"

#include "device/ADAPTER_USB.h"
#include "device/RegisterMap.h"
#include "platform/Text.h"
#include "platform/Trace.h"

#include <string_view>

namespace {

constexpr std::uint32_t kMaxRegister = kRegisterCount - 1;

std::uint8_t Byte(std::uint32_t value, unsigned shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFFu);
}

// The registers whose writes are traced, with their names.
std::u16string_view RegisterName(std::uint32_t reg) {
    switch (reg) {
    case kRegLowerLimit:
        return u"lower limit";
    case kRegUpperLimit:
        return u"upper limit";
    case kRegSetPoti0:
    case kRegSetPoti1:
        return u"set poti";
    case kRegXferFlag:
        return u"xfer flag";
    case kRegScanLength:
        return u"amc size";
    case kRegSigSize:
        return u"sigsize";
    case kRegADList:
        return u"amc data";
    case kRegADDivisor:
        return u"ad divisor";
    case kRegPCM4220Mode0:
        return u"PCM4220_ADC0";
    case kRegAudioDac:
        return u"PCM1798";
    case kRegPCM4220Mode1:
        return u"PCM4220_ADC1";
    default:
        return {};
    }
}

} // namespace

BoardResult ReadRegisterEx(std::int32_t Board, std::uint32_t Reg, std::uint32_t& Value) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    if (Reg > kMaxRegister) return ERR_ARGUMENT;
    TUSBAdapter& adapter = AdapterOf(Board);
    // The framing is that of the open the command goes to.
    const std::uint64_t generation = adapter.OpenGeneration();
    std::array<std::uint8_t, 4> buffer{};
    const auto reg = static_cast<std::uint8_t>(Reg);
    std::uint32_t replyLength = 4;
    buffer[0] = kCmdRegisterRead;
    buffer[1] = reg;
    if (adapter.ProtocolVersion() == 2) {
        buffer[2] = RegReadSize2[Reg];
    } else {
        replyLength = RegReadSize1[Reg];
        buffer[2] = static_cast<std::uint8_t>(replyLength);
    }
    const std::int32_t result =
        adapter.ExecuteVendorCommand(buffer.data(), 3, static_cast<std::int32_t>(replyLength), generation);
    Value = 0;
    if (result != 0) return result;
    for (std::uint32_t i = 0; i < replyLength; ++i)
        Value |= std::uint32_t{buffer[i]} << (8 * i);
    return 0;
}

std::uint32_t ReadRegister(std::int32_t Board, std::uint32_t Reg) {
    std::uint32_t value = 0;
    return ReadRegisterEx(Board, Reg, value) == 0 ? value : 0;
}

namespace {

// The write size of a register on the given protocol for a card with the given AD converter.
std::uint8_t WriteSize(std::uint8_t reg, std::int32_t protocol, std::uint8_t converter) {
    if (protocol != 2) return RegWriteSize1[reg];
    if ((reg == kRegADList || reg == kRegSingleChannel) && converter == kAdConverterAdas3022) return 2;
    return RegWriteSize2[reg];
}

} // namespace

std::uint8_t GetRegisterWriteSize(std::int32_t Board, std::uint8_t Reg) {
    if (Board < 0 || Board >= kBoardSlots || Reg > kMaxRegister) return 0;
    const auto& adapter = Adapters[static_cast<std::size_t>(Board)];
    if (!adapter) return WriteSize(Reg, 1, 0);
    return WriteSize(Reg, adapter->ProtocolVersion(), adapter->ADConverterIdent());
}

BoardResult WriteRegisterEx(std::int32_t Board, std::uint32_t Reg, std::uint32_t Value) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    if (Reg > kMaxRegister) return ERR_ARGUMENT;
    const std::u16string_view name = RegisterName(Reg);
    if (!name.empty())
        plat::DebugOutput(u"[USBPLANO] " + std::u16string(name) + u" = " + plat::UDec(Value) + u" [" +
                          plat::Hex(Value, 8) + u"]");

    TUSBAdapter& adapter = AdapterOf(Board);
    const auto reg = static_cast<std::uint8_t>(Reg);
    // One reading of the protocol decides both the size byte and the framing, for the open the
    // command goes to.
    const std::uint64_t generation = adapter.OpenGeneration();
    const std::int32_t protocol = adapter.ProtocolVersion();
    const std::uint8_t size = WriteSize(reg, protocol, adapter.ADConverterIdent());
    std::array<std::uint8_t, 7> command{kCmdRegisterWrite, reg, size};
    std::int32_t length = 0;
    if (protocol == 2) {
        // The low word first, each word high byte first.
        command[3] = Byte(Value, 8);
        command[4] = Byte(Value, 0);
        command[5] = Byte(Value, 24);
        command[6] = Byte(Value, 16);
        length = 7;
    } else {
        for (unsigned i = 0; i < size; ++i)
            command[3 + i] = Byte(Value, 8 * i);
        length = 3 + size;
    }
    return adapter.ExecuteVendorCommand(command.data(), length, 0, generation);
}

BoardResult WriteRegister(std::int32_t Board, std::uint32_t Reg, std::uint32_t Value) {
    const BoardResult result = WriteRegisterEx(Board, Reg, Value);
    return result == 0 ? 1 : result;
}

bool ReadRegisterChecked(std::int32_t Board, std::uint32_t Reg, std::uint32_t& Value) {
    Value = 0;
    if (ReadRegisterEx(Board, Reg, Value) != 0) return false;
    return (Value & 0x80000000u) == 0;
}

bool UpdateRegisterBits(std::int32_t Board, std::uint32_t Reg, std::uint32_t Mask, bool Set) {
    std::uint32_t value = 0;
    if (!ReadRegisterChecked(Board, Reg, value)) return false;
    return WriteRegisterEx(Board, Reg, Set ? value | Mask : value & ~Mask) == 0;
}

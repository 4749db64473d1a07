#include "hardware/Vantrel_Level1.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "device/RegisterMap.h"
#include "device/Registers.h"
#include "hardware/Board.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1_Steps.h"
#include "platform/Text.h"

#include <algorithm>
#include <new>
#include <string_view>

std::array<std::string, kOptoModelCodeCount> OptoModelCodes{};

using level1::FreeMeasurementProcessor;
using level1::ValidIndex;

namespace {

// The AD correction values: 16 of 4 bytes from offset 6 of the card area.
constexpr std::size_t kCorrectionBytes = kCardCorrectionValues + 4 * kMaxChannelList;

// Hands the AD converter of the card description to the adapter, which sizes the channel-word
// register writes by it.
void HandADConverterIdent(std::int32_t Board) {
    const auto& adapter = Adapters[static_cast<std::size_t>(Board)];
    if (adapter) adapter->SetADConverterIdent(static_cast<std::uint8_t>(BoardOf(Board).Flashdaten.ADC.Ident));
}

// The low byte of register 39 after at most three shifts past empty low bytes.
std::uint32_t ModulIdentOf(std::uint32_t value) {
    for (int i = 0; i < 3 && (value & 0xFFu) == 0; ++i)
        value >>= 8;
    return value & 0xFFu;
}

// Register 31 with bytes 0 and 2 exchanged and byte 3 cleared.
std::uint32_t AlteraRevisionOf(std::uint32_t value) {
    return (value & 0x00FF00u) | (value & 0xFFu) << 16 | (value >> 16 & 0xFFu);
}

// A sample size code of the property word: 1, 2, 3 give 8, 16, 24 bits, every other code 32.
std::int32_t SampleSizeOf(std::uint32_t code) {
    return code >= 1 && code <= 3 ? static_cast<std::int32_t>(8 * code) : 32;
}

// Kernel drivers from 5.4.22 and 6.2.5 on report the whole property word; older drivers and
// drivers of other majors only its bits 0 to 9.
bool KeepsWholeProperties(std::uint32_t driverVersion) {
    const std::uint32_t major = (driverVersion & 0xFF0000u) >> 16;
    const std::uint32_t rest = driverVersion & 0xFFFFu;
    return (major == 5 && rest > 0x415u) || (major == 6 && rest > 0x204u);
}

bool ContainsOptoModelCode(std::string_view serial) {
    return std::any_of(OptoModelCodes.begin(), OptoModelCodes.end(), [serial](const std::string& code) {
        return !code.empty() && serial.find(code) != std::string_view::npos;
    });
}

// Identification starts from a module without flags, so a slot that holds another module than
// before keeps none of the earlier module's flags.
void ClearModuleFlags(TBoard& board) {
    board.bOptodecoupled = false;
    board.bIsOutputModul = false;
    board.bIsSimultanModul = false;
    board.bIsCounterModul = false;
    board.bIsAudioModul = false;
    board.bSwAdjustments = false;
    board.bADPostDataDemuxing = false;
    board.bADSetupPropertiesGainByChannel = false;
    board.bADSetupPropertiesCouplingByChannel = false;
}

// Sets the flags of the module ident's row; flags of other rows are left as they are.
void SetModuleFlags(TBoard& board) {
    switch (board.dwModulIdent) {
    case 1:
    case 3:
        board.bOptodecoupled = true;
        break;
    case 4:
    case 5:
        board.bIsOutputModul = true;
        break;
    case 6:
    case 7:
        board.bIsSimultanModul = true;
        board.bSwAdjustments = true;
        break;
    case 8:
    case 12:
    case 13:
        board.bIsSimultanModul = true;
        board.bSwAdjustments = true;
        board.bOptodecoupled = true;
        break;
    case 9:
        board.bIsCounterModul = true;
        break;
    case 14:
        board.bIsSimultanModul = true;
        break;
    case 15:
        board.bIsAudioModul = true;
        break;
    case 16:
    case 17:
        board.bOptodecoupled = true;
        board.bSwAdjustments = true;
        board.bADPostDataDemuxing = true;
        board.bADSetupPropertiesGainByChannel = true;
        board.bADSetupPropertiesCouplingByChannel = true;
        break;
    default:
        break;
    }
}

std::uint16_t CardAreaBase(std::int32_t Board) {
    return AdapterOf(Board).ProtocolVersion() == 2 ? kCardAreaBase2 : kCardAreaBase1;
}

// Reads the identity and the card description of an open board that is not identified yet.
// False, and nothing of the board changed, when the card area cannot be read.
bool IdentifyBoard(std::int32_t Board) {
    TCardArea area{};
    if (ReadCardInfoBlock(Board, &area) != 0) return false;

    TBoard& board = BoardOf(Board);
    ClearModuleFlags(board);
    board.dwModulIdent = ModulIdentOf(ReadRegister(Board, kRegModulIdent));
    board.dwAlteraRevision = AlteraRevisionOf(ReadRegister(Board, kRegAlteraRevision));
    board.dwProperties = ReadRegister(Board, kRegProperties);
    ConvertEepromRecord(area, board.Flashdaten, board.dwModulIdent);
    HandADConverterIdent(Board);
    if (board.dwModulIdent == 9) board.dwCounterModulIdent = ReadRegister(Board, kRegCounterModulIdent);
    if (ContainsOptoModelCode(board.Flashdaten.Fertigung.Nummer.View())) board.bOptodecoupled = true;

    if (SetupBoardProperties(Board) == 0 && IsBoardOpen(Board)) AdapterOf(Board).SetPrivatDataIsRead(true);
    // Only a board that is not open is refused, and identification runs on open boards.
    if (board.bIsSimultanModul) (void)ReadADCorrectionValues(Board);
    if (board.bIsAudioModul) {
        board.dwPCM4220Mode0 = ReadRegister(Board, kRegPCM4220Mode0);
        board.dwPCM4220Mode1 = ReadRegister(Board, kRegPCM4220Mode1);
    }
    return true;
}

std::int32_t TTLCount(std::int32_t Board) {
    if (!IsBoardOpen(Board) || !AdapterOf(Board).PrivatDataIsRead()) return 0;
    const TBoard& board = BoardOf(Board);
    const std::int32_t lines = board.Flashdaten.TTL.Anzahl;
    switch (board.dwModulIdent) {
    case 1:
    case 3:
    case 8:
    case 12:
    case 13:
        return lines / 2;
    case 2:
    case 6:
    case 7:
    case 9:
    case 10:
    case 14:
        return lines;
    default:
        return 0;
    }
}

} // namespace

BoardResult OpenBoard(std::int32_t Board) {
    if (!ValidIndex(Board)) return 0;
    auto& slot = Adapters[static_cast<std::size_t>(Board)];
    if (!slot) {
        slot.reset(new (std::nothrow) TUSBAdapter());
        if (!slot) return 0;
    }
    if (slot->Open(static_cast<std::uint32_t>(Board), kAdapterKindUsb2) != 0) return 0;

    if (slot->IsOpen() && !slot->PrivatDataIsRead() &&
        (slot->FirmwareVersion() & 0xFFFFFF00u) > kIdentifyFirmwareThreshold) {
        TBoard& board = BoardOf(Board);
        board.Flashdaten = GetBoardInfo(Board);
        HandADConverterIdent(Board);
        slot->SetSerialNumber(plat::Widen(board.Flashdaten.Fertigung.Nummer.View()));
        IsBoardHighSpeed(Board);
        InitDigitalIOHandler(Board);
    }
    return 1;
}

BoardResult CloseBoard(std::int32_t Board) {
    if (!ValidIndex(Board)) return 0;
    TBoard& board = BoardOf(Board);
    auto& slot = Adapters[static_cast<std::size_t>(Board)];
    if (!slot) {
        FreeMeasurementProcessor(board);
        return 0;
    }
    // The thread may still use the adapter while it stops: it ends before the last close.
    if (slot->OpenHandles() <= 1) FreeMeasurementProcessor(board);
    slot->Close();
    const std::int32_t remaining = slot->OpenHandles();
    if (remaining != 0) return remaining;
    FreeMeasurementProcessor(board); // the device went away between the count and the close
    return 0;
}

BoardResult SelectBoard(std::int32_t Board) {
    return IsBoardOpen(Board) ? 0 : ERR_USB_FAILED;
}

TFlashData DefaultBoardInfo() {
    TFlashData flash{};
    flash.Karte.Name.Assign("Uninstalled Device");
    flash.Karte.Hersteller.Assign("Brennvald GmbH");
    flash.Karte.Verkaeufer.Assign("Brennvald GmbH");
    flash.Kunde.Kaufdatum.Tag.Assign("0");
    flash.Kunde.Kaufdatum.Monat.Assign("0");
    flash.Kunde.Kaufdatum.Jahr.Assign("0");
    return flash;
}

TFlashData GetBoardInfo(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return DefaultBoardInfo();
    // A card area that cannot be read describes no card: the record stored by an earlier
    // identification belongs to whatever was there then.
    if (!AdapterOf(Board).PrivatDataIsRead() && !IdentifyBoard(Board)) return DefaultBoardInfo();
    return BoardOf(Board).Flashdaten;
}

BoardResult SetupBoardProperties(std::int32_t Board) {
    if (!ValidIndex(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    if (!IsBoardOpen(Board)) {
        // The thread reads the record while it runs: it ends before the record is cleared.
        FreeMeasurementProcessor(board);
        board = TBoard{};
        HandADConverterIdent(Board);
        return ERR_NOT_OPEN;
    }

    SetModuleFlags(board);

    if (!KeepsWholeProperties(AdapterOf(Board).DriverVersion())) board.dwProperties &= 0x3FFu;
    board.nADSampleSize = SampleSizeOf(board.dwProperties >> 13 & 7u);
    board.nDASampleSize = SampleSizeOf(board.dwProperties >> 10 & 7u);
    board.dwBaseFrequency = (board.dwProperties & 0x300u) == 0 ? 10'000'000u : 80'000'000u;

    for (std::size_t k = 0; k < 4; ++k) {
        board.Flashdaten.DAAbgleich[k].Poti2 =
            ReadEepromByte(Board, static_cast<std::uint16_t>(kDaPotiAddress + 2 * k));
        board.Flashdaten.DAAbgleich[k].Poti3 =
            ReadEepromByte(Board, static_cast<std::uint16_t>(kDaPotiAddress + 2 * k + 1));
    }

    if (board.bIsCounterModul && (board.dwCounterModulIdent >> 12 & 0xFu) == 3) {
        board.Flashdaten.CT.Anzahl = 12;
        board.Flashdaten.TTL.Anzahl = 0;
    }

    board.dwSecondsToBuffer = 10;
    board.bADSplitData = false;
    return 0;
}

BoardResult ReadADCorrectionValues(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    const std::uint16_t base = CardAreaBase(Board);
    std::array<std::uint8_t, kCorrectionBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = ReadEepromByte(Board, static_cast<std::uint16_t>(base + i));

    TBoard& board = BoardOf(Board);
    for (std::size_t k = 0; k < board.fADCorrectionValue.size(); ++k) {
        const std::uint8_t* value = bytes.data() + kCardCorrectionValues + 4 * k;
        TADCorrectionValue& target = board.fADCorrectionValue[k];
        // A value whose first or last byte is $FF was never written.
        if (value[0] == 0xFF || value[3] == 0xFF)
            target.fill(0);
        else
            std::copy(value, value + 4, target.begin());
    }
    return 0;
}

void InitDigitalIOHandler(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return;
    (void)ProbeKernelExtension(Board);
    if (AdapterOf(Board).SerialNumber().empty()) return;
    TBoard& board = BoardOf(Board);
    // A module without ports keeps a handler with no ports; nothing to report from here.
    if (board.cDigitalIOHandler)
        (void)board.cDigitalIOHandler->ResetDefault();
    else
        board.cDigitalIOHandler = MakeOwnedRef<TDigitalIOHandler>(Board);
}

BoardResult GetTTLInputCount(std::int32_t Board) {
    return TTLCount(Board);
}

BoardResult GetTTLOutputCount(std::int32_t Board) {
    return TTLCount(Board);
}

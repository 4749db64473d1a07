#include "hardware/Vantrel_Level1.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "device/RegisterMap.h"
#include "device/Registers.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/Counters.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Trace.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <string_view>

std::array<std::string, kOptoModelCodeCount> OptoModelCodes{};

namespace {

// The AD correction values: 16 of 4 bytes from offset 6 of the card area.
constexpr std::size_t kCorrectionBytes = kCardCorrectionValues + 4 * kMaxChannelList;

bool ValidIndex(std::int32_t Board) {
    return Board >= 0 && Board < kBoardSlots;
}

// Hands the AD converter of the card description to the adapter, which sizes the channel-word
// register writes by it.
void HandADConverterIdent(std::int32_t Board) {
    const auto& adapter = Adapters[static_cast<std::size_t>(Board)];
    if (adapter) adapter->SetADConverterIdent(static_cast<std::uint8_t>(BoardOf(Board).Flashdaten.ADC.Ident));
}

// Stops the board's acquisition thread and frees it (its destructor joins the thread).
void FreeMeasurementProcessor(TBoard& board) {
    if (!board.cMeasProcessor) return;
    board.cMeasProcessor->Stop();
    board.cMeasProcessor.reset();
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
    if (board.bIsSimultanModul) ReadADCorrectionValues(Board);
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
    if (board.cDigitalIOHandler)
        board.cDigitalIOHandler->ResetDefault();
    else
        board.cDigitalIOHandler = MakeOwnedRef<TDigitalIOHandler>(Board);
}

BoardResult GetTTLInputCount(std::int32_t Board) {
    return TTLCount(Board);
}

BoardResult GetTTLOutputCount(std::int32_t Board) {
    return TTLCount(Board);
}

// --- measurement preparation, start and stop ---

namespace {

constexpr std::uint32_t kCounterModulIdent = 9;
constexpr std::uint32_t kRotationRevision = 0x170509;
constexpr std::uint32_t kTransferLimitRevision = 0x080519;
constexpr std::uint32_t kNewCounterMapRevision = 0x081004;
constexpr std::uint32_t kDualIdleWord = 0x8CCF;
constexpr std::int32_t kLeastSampleRate = 10;
constexpr std::int32_t kKernelBufferLimit = 0x7FFFFFFF;
constexpr int kBusyFlagTries = 2000;
constexpr std::uint32_t kRunAnalog = 1;
constexpr std::uint32_t kRunWithDigital = 9;
constexpr std::uint32_t kRunStop = 3;
constexpr std::uint32_t kRunIdle = 1;

std::atomic<std::uint32_t> KernelBufferSettleMs{450};

// The state the sub-steps of a preparation share.
struct TPrepareState {
    std::int32_t Board = -1;
    std::int32_t DefaultBufferTime = 50; // seconds of the kernel buffer when no value is set
    bool RingFailed = false;             // a ring could not be made
    bool DigitalFailed = false;          // the digital I/O handler's final set-up failed
};

std::uint32_t ListCount(std::int32_t size) {
    return size > 0 ? static_cast<std::uint32_t>(size) : 0u;
}

std::uint32_t TTLWordsPerFrame(const TBoard& board) {
    const TDigitalIOHandler* handler = board.cDigitalIOHandler.get();
    return handler != nullptr ? handler->GetTTLBurstPartLength() : 0u;
}

std::int32_t TTLScanLength(const TBoard& board) {
    const TDigitalIOHandler* handler = board.cDigitalIOHandler.get();
    return handler != nullptr ? handler->GetTTLScanListLength() : 0;
}

// a x b x c words when the product lies within 1 to kFifoMaxWords, else 0.
std::int32_t RingWords(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    constexpr std::uint64_t limit = kFifoMaxWords;
    if (a == 0 || b == 0 || c == 0 || a > limit || b > limit / a) return 0;
    const std::uint64_t ab = a * b;
    if (c > limit / ab) return 0;
    return static_cast<std::int32_t>(ab * c);
}

// Makes the ring of `words` words; a size of 0 (one that does not fit) or a refused buffer marks
// the preparation failed.
void CreateRing(TPrepareState& state, TFifo& ring, std::int32_t words) {
    if (words < 1 || !FifoCreate(&ring, words)) state.RingFailed = true;
}

std::uint32_t SampleRateOf(const TBoard& board) {
    return board.nADSampleRate > 0 ? static_cast<std::uint32_t>(board.nADSampleRate) : 0u;
}

// The rate the buffer set-up takes when none was set and the AD list is not empty. The rings,
// queues and the kernel buffer are all sized for the rate the measurement runs at, so it is
// filled in before the first of them is made.
void FillInDefaultADRate(std::int32_t Board) {
    TBoard& board = BoardOf(Board);
    if (board.nADSampleRate > 0 || board.nADChannelListSize <= 0) return;
    const std::int32_t total = IsBoardHighSpeed(Board) == 1 ? 500000 : 100000;
    board.nADSampleRate = total / board.nADChannelListSize;
}

// dwSecondsToBuffer at least 10, then ADFifo of `channels` x rate x seconds words.
void CreateADFifo(TPrepareState& state, std::uint32_t channels) {
    TBoard& board = BoardOf(state.Board);
    if (board.dwSecondsToBuffer < 10) board.dwSecondsToBuffer = 10;
    FillInDefaultADRate(state.Board);
    CreateRing(state, BoardFifos[static_cast<std::size_t>(state.Board)].ADFifo,
               RingWords(channels, SampleRateOf(board), board.dwSecondsToBuffer));
}

// The board counts as an 8-channel front end for the rotation of its AD list.
bool EightChannelCase(std::int32_t Board) {
    return BoardOf(Board).Flashdaten.AD.Anzahl == 8 ||
           (GetTTLInputCount(Board) == 8 && GetTTLOutputCount(Board) == 8);
}

void PrepareMeasurement_WriteADList(TPrepareState& state) {
    const std::int32_t b = state.Board;
    TBoard& board = BoardOf(b);
    const std::uint32_t n = std::min<std::uint32_t>(ListCount(board.nADChannelListSize), kMaxChannelList);
    // The converter's pipeline delivers each conversion one or two commands late: the list goes
    // to the box rotated so the frame keeps list order.
    std::uint32_t rotation = 0;
    state.DefaultBufferTime = 5;
    if (!board.bIsSimultanModul) {
        if (board.dwAlteraRevision >= kRotationRevision) {
            if (n > 1) rotation = 1;
        } else if (n > 2) {
            rotation = 2;
        }
        if (rotation > 0 && EightChannelCase(b)) --rotation;
        state.DefaultBufferTime = 10;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        WriteRegister(b, kRegADList, board.nADChannelList[(i + rotation) % n]);
    CreateADFifo(state, ListCount(board.nADChannelListSize));
}

void PrepareMeasurement_WriteAudioADList(TPrepareState& state) {
    const std::int32_t b = state.Board;
    TBoard& board = BoardOf(b);
    std::uint32_t map = ReadRegister(b, kRegModuleMap) & ~3u;
    WriteRegister(b, kRegModuleMap, map);
    // The list size becomes the words of a frame below; the converters come from the host's entries.
    if (board.nADAudioListEntries < 0) board.nADAudioListEntries = board.nADChannelListSize;
    const std::uint32_t n = std::min<std::uint32_t>(ListCount(board.nADAudioListEntries), kMaxChannelList);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t channel = board.nADChannelListPlain[i];
        if (channel == 0 || channel == 1) map |= 1u;
        if (channel == 2 || channel == 3) map |= 2u;
    }
    WriteRegister(b, kRegModuleMap, map);
    board.nADChannelListSize = (map & 3u) == 3u ? 8 : 4;
    state.DefaultBufferTime = 10;
    CreateADFifo(state, ListCount(board.nADChannelListSize));
}

void PrepareMeasurement_WriteDualADList(TPrepareState& state) {
    const std::int32_t b = state.Board;
    TBoard& board = BoardOf(b);
    state.DefaultBufferTime = 10;
    const std::uint32_t sizeA = std::min<std::uint32_t>(ListCount(board.nADChannelListASize), 8);
    const std::uint32_t sizeB = std::min<std::uint32_t>(ListCount(board.nADChannelListBSize), 8);
    std::array<std::uint32_t, 8> wordA{};
    std::array<std::uint32_t, 8> wordB{};
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t idle = kDualIdleWord | k << 12;
        wordA[k] = k < sizeA ? board.nADChannelListA[k] : idle;
        wordB[k] = k < sizeB ? board.nADChannelListB[k] : idle;
    }
    const std::uint32_t m = std::max(sizeA, sizeB);
    if (board.Flashdaten.AD.Anzahl > 8) {
        WriteRegister(b, kRegScanLength, 2 * m);
        std::u16string lineA = u"[A] ";
        std::u16string lineB = u"[B] ";
        for (std::uint32_t k = 0; k < m; ++k) {
            WriteRegister(b, kRegADList, wordA[k]);
            WriteRegister(b, kRegADList, wordB[k]);
            lineA += (wordA[k] & 0x10000u) != 0 ? u" A" : u" X";
            lineA += plat::UDec(wordA[k] >> 12 & 7u);
            lineB += (wordB[k] & 0x20000u) != 0 ? u" B" : u" Y";
            lineB += plat::UDec(wordB[k] >> 12 & 7u);
        }
        plat::DebugOutput(lineA);
        plat::DebugOutput(lineB);
    } else {
        WriteRegister(b, kRegScanLength, m);
        for (std::uint32_t k = 0; k < m; ++k)
            WriteRegister(b, kRegADList, wordA[k]);
    }
    CreateADFifo(state, board.Flashdaten.AD.Anzahl);
}

void PrepareMeasurement_AudioCT(std::int32_t Board) {
    const std::uint32_t map = ReadRegister(Board, kRegModuleMap) & ~4u;
    WriteRegister(Board, kRegModuleMap, map);
    if (BoardOf(Board).nCTChannelListSize > 0) WriteRegister(Board, kRegModuleMap, map | 4u);
}

// The CTFifo of the listed counters for `seconds` seconds at the rate the measurement runs at.
void CreateCTFifo(TPrepareState& state, std::uint32_t seconds) {
    const TBoard& board = BoardOf(state.Board);
    if (board.nCTChannelListSize <= 0) return;
    const std::uint32_t rate = board.nADSampleRate > 0 ? SampleRateOf(board) : kLeastSampleRate;
    CreateRing(state, BoardFifos[static_cast<std::size_t>(state.Board)].CTFifo,
               RingWords(ListCount(board.nCTChannelListSize), rate, seconds));
}

void SetupCounterModule(TPrepareState& state) {
    const std::int32_t b = state.Board;
    TBoard& board = BoardOf(b);
    TCounterSetup& setup = CounterSetups[static_cast<std::size_t>(b)];
    const std::uint32_t ttl = TTLWordsPerFrame(board);
    const std::uint32_t listed = ListCount(board.nCTChannelListSize);
    std::uint32_t map = ttl == 1 ? 1u : ttl == 2 ? 3u : 0u;
    if ((board.dwCounterModulIdent >> 12 & 0xFu) == 3) {
        for (std::uint32_t i = 0; i < listed; ++i) {
            const std::int32_t c = CounterListChannel(b, static_cast<std::int32_t>(i));
            if (c < 0 || c > 11) continue; // the module's twelve counters
            map |= 1u << (2 * (c % 6) + (c >= 6 ? 1 : 0));
        }
    } else {
        for (std::uint32_t i = 0; i < listed && i + 2 < 32; ++i)
            map |= 1u << (i + 2);
        setup.EnableMask |= setup.EnableMask << 8;
        const std::uint64_t limit = (std::uint64_t{SampleRateOf(board)} * listed) >> 1;
        setup.PollLimit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 0xFFFFFFFFu));
    }
    WriteRegister(b, kRegModuleMap, map);

    for (std::uint32_t i = 0; i < listed; ++i) {
        const std::int32_t c = CounterListChannel(b, static_cast<std::int32_t>(i));
        const TCounterEntry* entry = CounterEntry(b, c);
        if (entry == nullptr) continue;
        const std::uint32_t preset = kRegModuleCounter0 + (static_cast<std::uint32_t>(c) & 7u);
        switch (entry->Mode) {
        case CT_MODE_FREQUENCY:
            if (entry->ResolutionLow != 0) WriteRegister(b, preset, entry->ResolutionLow);
            break;
        case CT_MODE_IMPULSE:
        case CT_MODE_INCREMENTAL:
            if (entry->ClearOnStart != 0) WriteRegister(b, preset, 0);
            if (entry->StartValue != 0) WriteRegister(b, preset, entry->StartValue);
            WriteRegister(b, kRegModuleCounterInput, setup.Register95Image);
            break;
        default:
            break;
        }
    }
    CreateCTFifo(state, 20);
}

void SetupIntegratedCounters(TPrepareState& state) {
    const std::int32_t b = state.Board;
    TBoard& board = BoardOf(b);
    const TCounterSetup& setup = CounterSetups[static_cast<std::size_t>(b)];
    const std::uint32_t listed = ListCount(board.nCTChannelListSize);
    std::uint32_t slot = TTLWordsPerFrame(board); // the next free word of the frame, in words
    std::array<std::uint32_t, 2> slotMap{0xFFu, 0xFFu};
    std::array<bool, kIntegratedCounters> used{};

    WriteRegister(b, kRegCounterEnable, setup.EnableMask);
    WriteRegister(b, kRegCounterArm, 1);
    const auto countersMapWord = [&] { return slotMap[1] << 8 | slotMap[0]; };

    if (board.nADSampleSize != 16) {
        for (std::uint32_t i = 0; i < listed; ++i) {
            const std::int32_t c = CounterListChannel(b, static_cast<std::int32_t>(i));
            if (c < 0 || c >= kIntegratedCounters || used[static_cast<std::size_t>(c)]) continue;
            const unsigned shift = 4 * (static_cast<unsigned>(c) & 1u);
            std::uint32_t& byte = slotMap[static_cast<std::size_t>(c / 2)];
            byte = (byte & ~(0xFu << shift)) | ((2 * slot + 1) & 0xFu) << shift;
            used[static_cast<std::size_t>(c)] = true;
            ++slot;
        }
        CreateCTFifo(state, 10);
        WriteRegister(b, kRegCounterSlots, countersMapWord());
        return;
    }

    const bool protocol2 = AdapterOf(b).ProtocolVersion() == 2;
    for (std::uint32_t i = 0; i < listed; ++i) {
        const std::int32_t c = CounterListChannel(b, static_cast<std::int32_t>(i));
        if (c < 0) continue;
        const std::size_t j = static_cast<std::size_t>(c) & 1u;
        if (!used[j]) {
            slotMap[j] = ((2 * slot + 1) | (2 * slot + 3) << 4) & 0xFFu;
            used[j] = true;
            slot += 2;
        }
        const TCounterEntry* entry = CounterEntry(b, c);
        if (entry != nullptr && entry->Mode == CT_MODE_FREQUENCY) {
            const std::uint32_t low8 = entry->ResolutionLow & 0xFFu;
            const std::uint32_t low16 = entry->ResolutionLow & 0xFFFFu;
            WriteRegister(b, kRegCounterWidth0 + static_cast<std::uint32_t>(j),
                          protocol2 ? (low16 << 16 | low16) : low8 * 0x01010101u);
        }
    }
    CreateCTFifo(state, 20);
    if (protocol2 && board.dwAlteraRevision >= kNewCounterMapRevision) {
        std::uint32_t scan = 0;
        // Never written back from a failed read.
        if (ReadRegisterChecked(b, kRegTTLScan, scan))
            WriteRegister(b, kRegTTLScan,
                          ((scan & 0xCEu) | (used[0] ? 0x10u : 0u) | (used[1] ? 0x20u : 0u)) & 0xFFu);
    } else {
        WriteRegister(b, kRegCounterSlots, countersMapWord());
    }
    if (board.bIsAudioModul) PrepareMeasurement_AudioCT(b);
}

// (rate + 1) x dwBurstLen x seconds bytes, at most 2^31 - 1; 0 for a product below 1 (the
// kernel driver's minimum then applies).
std::int32_t KernelBufferBytes(std::uint32_t rate, std::uint32_t dwBurstLen, std::int32_t seconds) {
    if (seconds <= 0 || dwBurstLen == 0) return 0;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(kKernelBufferLimit);
    const std::uint64_t a = std::uint64_t{rate} + 1;
    const std::uint64_t ab = a * dwBurstLen; // below 2^64: both factors are below 2^33
    const auto s = static_cast<std::uint64_t>(seconds);
    if (ab > limit || s > limit / ab) return kKernelBufferLimit;
    return static_cast<std::int32_t>(ab * s);
}

void PrepareMeasurement_SetupBuffers(TPrepareState& state) {
    const std::int32_t b = state.Board;
    TBoard& board = BoardOf(b);
    const std::uint32_t ad = ListCount(board.nADChannelListSize);
    const std::uint32_t ttl = TTLWordsPerFrame(board);
    const std::uint32_t ct = ListCount(board.nCTChannelListSize);
    board.nBurstLen = 2 * (ad + 2 * ct + ttl);
    board.wBurstLen = board.nBurstLen / 2;
    board.dwBurstLen = board.wBurstLen / 2;
    FillInDefaultADRate(b);
    WriteRegister(b, kRegPacing, board.nADSampleRate < 10 ? 14u : 70u);
    if (ad + ttl + ct == 0) return;
    if (board.nADSampleRate <= 0) board.nADSampleRate = kLeastSampleRate;
    Ep6FifoReset(b);
    const std::int32_t seconds =
        ReadRegistryInteger(kSecondsToBufferInKernel, kSettingsKeyPath, state.DefaultBufferTime);
    Ep6FifoInit(b, KernelBufferBytes(SampleRateOf(board), board.dwBurstLen, seconds));
    Ep6FifoReset(b);
    SetEp6BurstLength(b, board.wBurstLen);
    SetEp6BlockSize(b, IsBoardHighSpeed(b) == 1 ? 4096u : 64u);
    SetEp6FifoOption(b, 0);
    plat::SleepMs(KernelBufferSettleMs.load());
}

// The busy flag of a stopped thread, with bounded retries: a thread that did not stop in time may
// still be inside its last pass.
bool TakeBusyFlag(TMeasurementProcessor& processor) {
    for (int i = 0; i < kBusyFlagTries; ++i) {
        const std::int32_t r = processor.Lock();
        if (r != ERR_DEVICE) return true; // taken, or the board went away (the reset unbinds it)
        plat::SleepMs(1);
    }
    return false;
}

// A dummy channel an earlier preparation added is taken out again, so the list is the host's.
void RemoveDummyChannel(std::int32_t Board) {
    TBoard& board = BoardOf(Board);
    if (!board.bADDummyChannel) return;
    board.bADDummyChannel = false;
    board.bADSkipData = false;
    if (board.nADChannelListSize != 1) return;
    board.nADChannelListSize = 0;
    board.nADChannelListPlain[0] = 0;
    board.nADChannelList[0] = 0;
    board.nADChannelGainList[0] = 0;
    if (board.nADChannelListASize == 1) {
        board.nADChannelListASize = 0;
        board.nADChannelListA[0] = 0;
    }
}

void DestroyRings(std::int32_t Board) {
    TBoardFifos& fifos = BoardFifos[static_cast<std::size_t>(Board)];
    if (fifos.ADFifo.Buffer != nullptr) FifoDestroy(&fifos.ADFifo);
    if (fifos.CTFifo.Buffer != nullptr) FifoDestroy(&fifos.CTFifo);
}

} // namespace

void SetKernelBufferSettleTimeForTests(std::uint32_t Milliseconds) {
    KernelBufferSettleMs.store(Milliseconds);
}

std::int32_t ReadRegistryInteger(std::u16string_view ValueName, std::u16string_view KeyPath,
                                 std::int32_t Default) {
    std::int32_t value = 0;
    return plat::ReadMachineInteger(KeyPath, ValueName, value) ? value : Default;
}

BoardResult PrepareMeasurement(std::int32_t Board) {
    if (!ValidIndex(Board) || !IsBoardOpen(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    TPrepareState state;
    state.Board = Board;

    // The thread reads the rings, the lists and the digital queues while it runs: it is stopped
    // before any of them changes.
    if (board.cMeasProcessor) {
        // A box that was started keeps streaming its old frame until it is told to stop.
        const eProcessorState was = board.cMeasProcessor->State();
        board.cMeasProcessor->Stop();
        if (was != PS_UNUSED && was != PS_INITIALIZED) {
            WriteRegister(Board, kRegRunControl, kRunStop);
            Ep6FifoStop(Board);
            WriteRegister(Board, kRegRunControl, kRunIdle);
        }
        if (!TakeBusyFlag(*board.cMeasProcessor)) return ERR_DEVICE;
        board.cMeasProcessor->Reset();
    } else {
        board.cMeasProcessor = CreateMeasurementProcessor(Board);
        if (!board.cMeasProcessor) return ERR_DEVICE;
    }
    board.cMeasProcessor->Lock();
    board.cMeasProcessor->Reset();
    RemoveDummyChannel(Board);
    if (board.nADAudioListEntries >= 0) board.nADChannelListSize = board.nADAudioListEntries;
    DestroyRings(Board);

    SetEp6BlockSize(Board, 4096);
    UnLockBoard(Board);

    // A frame needs an AD part: TTL lines or counters alone are measured with channel 0, whose
    // words the thread discards.
    if (!board.bIsCounterModul && !board.bIsOutputModul && board.nADChannelListSize == 0 &&
        (board.nCTChannelListSize > 0 || TTLScanLength(board) > 0)) {
        AddADChannel(Board, 0, 0, 0);
        board.bADSkipData = true;
        board.bADDummyChannel = true;
    }

    WriteRegister(Board, kRegRunMode, 0);
    WriteRegister(Board, kRegScanLength, 0);
    WriteRegister(Board, kRegFrameWords, 0);
    if (board.nADChannelListSize > 0) {
        if (board.bIsAudioModul) {
            WriteRegister(Board, kRegScanLength, ListCount(board.nADChannelListSize));
            PrepareMeasurement_WriteAudioADList(state);
        } else if (board.Flashdaten.ADC.Ident == ADC_ADAS3022) {
            PrepareMeasurement_WriteDualADList(state);
        } else {
            WriteRegister(Board, kRegScanLength, ListCount(board.nADChannelListSize));
            PrepareMeasurement_WriteADList(state);
        }
        std::uint32_t scanLength = 0;
        if (ReadRegisterEx(Board, kRegScanLength, scanLength) == 0)
            WriteRegister(Board, kRegFrameWords,
                          scanLength + TTLWordsPerFrame(board) + ListCount(board.nCTChannelListSize));
    }
    WriteRegister(Board, kRegFrameWords, 0);
    WriteRegister(Board, kRegScan14, 0);
    WriteRegister(Board, kRegScan13, 0);

    if (TDigitalIOHandler* handler = board.cDigitalIOHandler.get()) {
        // The queues are sized for the rate the measurement runs at; without a rate and without
        // an AD list that is the least rate the buffer set-up gives.
        const std::int32_t setRate = board.nADSampleRate;
        if (board.nADSampleRate <= 0) board.nADSampleRate = kLeastSampleRate;
        if (handler->FinalInit() != 0) state.DigitalFailed = true;
        board.nADSampleRate = setRate;
    }

    const std::uint32_t ttl = TTLWordsPerFrame(board);
    const std::uint32_t counters = ListCount(board.nCTChannelListSize);
    if (board.bIsCounterModul && (board.dwCounterModulIdent >> 12 & 0xFu) == 3)
        WriteRegister(Board, kRegFrameLength, 49);
    else
        WriteRegister(Board, kRegFrameLength, (ttl + 2 * counters) * 2 + 1);

    if (board.bIsCounterModul)
        SetupCounterModule(state);
    else
        SetupIntegratedCounters(state);

    PrepareMeasurement_SetupBuffers(state);

    const BoardResult result = board.cMeasProcessor ? board.cMeasProcessor->FinalInit() : ERR_DEVICE;
    if (state.RingFailed || state.DigitalFailed) return ERR_DEVICE;
    return result;
}

BoardResult SetTransferSizes(std::int32_t Board, std::uint32_t InSize, std::uint32_t OutSize) {
    if (!ValidIndex(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    board.nXferInSize = InSize;
    board.nXferOutSize = IsBoardHighSpeed(Board) == 1 ? 256u : 32u;
    plat::DebugOutput(u"[USBPLANO] IN(" + plat::UDec(InSize) + u") OUT(" + plat::UDec(OutSize) + u")");
    const std::array<std::uint8_t, 6> command{
        0x70,
        static_cast<std::uint8_t>(InSize >> 8 & 0xFFu),
        static_cast<std::uint8_t>(InSize & 0xFFu),
        static_cast<std::uint8_t>(OutSize >> 8 & 0xFFu),
        static_cast<std::uint8_t>(OutSize & 0xFFu),
        1,
    };
    BulkWriteBoard(Board, 0, command.data(), static_cast<std::uint32_t>(command.size()));
    return 0;
}

namespace {

// The transfer sizes of the data endpoint for a frame of `frameBytes` bytes at `rate` frames a
// second.
struct TTransferPlan {
    std::uint32_t BlockSize = 0; // W
    std::uint32_t Packets = 0;   // Z: the smaller of the transfer and one packet
};

TTransferPlan PlanTransfers(std::uint32_t frameBytes, std::uint32_t rate, bool highSpeed) {
    const std::uint64_t B = frameBytes;
    const std::uint64_t P = highSpeed ? 512 : 64;
    const std::uint64_t T = std::uint64_t{rate} * B / (highSpeed ? 78125u : 14075u);
    const std::uint64_t F = T > 0 ? T * P : 2 * B;
    plat::DebugOutput(u"[USBPLANO] frame size = " + plat::UDec(F));
    std::uint64_t N = F / P;
    if (N % 2 == 1) ++N;
    std::uint64_t Y = N > 0 ? N * P : 4 * B;
    Y = std::max<std::uint64_t>(Y, 16);
    TTransferPlan plan;
    plan.BlockSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(Y / 4, 4096));
    plan.Packets = static_cast<std::uint32_t>(std::min(Y, P));
    return plan;
}

void WriteTransferLimits(std::int32_t Board, const TTransferPlan& plan) {
    const TBoard& board = BoardOf(Board);
    const std::uint32_t B = board.nBurstLen;
    if (AdapterOf(Board).ProtocolVersion() == 2) {
        const std::uint32_t H = plan.Packets / 2;
        const std::uint32_t L = board.dwAlteraRevision < kTransferLimitRevision ? 1024u
                                : board.bIsCounterModul                         ? 2000u
                                                                                : 4000u;
        SetTransferSizes(Board, H, H);
        WriteRegister(Board, kRegXferFlag, 2 * H - 2);
        WriteRegister(Board, kRegLowerLimit, 2 * H);
        WriteRegister(Board, kRegUpperLimit, L > B ? L - B : 0u);
        return;
    }
    std::uint64_t U = 4 * std::uint64_t{B};
    if (board.dwAlteraRevision >= kTransferLimitRevision) {
        if (U > 1000) U = 1000 - std::min<std::uint64_t>(B, 1000);
    } else if (U > 508) {
        U = 508 - std::min<std::uint64_t>(B, 508);
    }
    U = std::min(U, std::uint64_t{SampleRateOf(board)} * B);
    WriteRegister(Board, kRegLowerLimit, B);
    WriteRegister(Board, kRegUpperLimit, static_cast<std::uint32_t>(U));
    SetTransferSizes(Board, plan.Packets, plan.Packets);
}

void StartAcquisition_SetupStandard(std::int32_t Board) {
    const TBoard& board = BoardOf(Board);
    Ep6FifoStart(Board);
    WriteRegister(Board, kRegRunMode,
                  TTLScanLength(board) > 0 || board.nCTChannelListSize > 0 ? kRunWithDigital : kRunAnalog);
}

// The speed field of a PCM4220 mode word for a rate.
std::uint32_t PCM4220SpeedField(std::int32_t rate) {
    if (rate <= 8000 || rate > 216000) return 0;
    if (rate <= 54000) return 0;
    if (rate <= 108000) return 1;
    return 2;
}

void StartAcquisition_SetupPCM4220(std::int32_t Board) {
    TBoard& board = BoardOf(Board);
    Ep6FifoStart(Board);
    const std::uint32_t enabled = ReadRegister(Board, kRegModuleMap);
    struct Converter {
        std::uint32_t reg;
        std::uint32_t& mode;
        std::uint32_t bit;
    };
    const std::array<Converter, 2> converters{{
        {kRegPCM4220Mode0, board.dwPCM4220Mode0, 1u},
        {kRegPCM4220Mode1, board.dwPCM4220Mode1, 2u},
    }};
    for (const Converter& c : converters) {
        std::uint32_t word = (c.mode & 0xFFFF4FFFu) | 0x4000u;
        WriteRegister(Board, c.reg, word);
        c.mode = word;
        if ((enabled & c.bit) != 0) {
            word = (word & ~0x3000u) | PCM4220SpeedField(board.nADSampleRate) << 12 | 0x8000u;
            WriteRegister(Board, c.reg, word);
            c.mode = word;
        }
    }
    if ((enabled & 3u) != 0) WriteRegister(Board, kRegRunMode, kRunAnalog);
}

void WriteControlWord(std::int32_t Board) {
    TBoard& board = BoardOf(Board);
    std::uint32_t& trigger = TriggerBits[static_cast<std::size_t>(Board)];
    if (board.dwMasterSlave == 2) {
        // A slave takes its clock, and its start when it waits for one, from the master.
        trigger |= 0x2u;
        if ((trigger & 0x8u) != 0) trigger |= 0x400u;
    }
    if (board.dwModulIdent != kCounterModulIdent) board.dwMasterSlave &= 1u;
    // The bits are flags: the slave bit a trigger word may already hold is not added twice.
    std::uint32_t c = trigger;
    if ((trigger & 0x2u) == 0) c |= 0x1u;
    if (board.bDifferentialEnabled) c |= 0x100u;
    if (board.dwMasterSlave == 1)
        c |= 0x200u;
    else if (board.dwMasterSlave == 2)
        c |= 0x400u;
    const bool master = board.dwMasterSlave == 1;
    UpdateRegisterBits(Board, kRegTTLGroupSelect, 1u << 3, master);
    UpdateRegisterBits(Board, kRegTTLDirections, 1u << 13, master);
    WriteRegister(Board, kRegControl, c);
}

} // namespace

BoardResult StartAcquisition(std::int32_t Board) {
    if (!ValidIndex(Board) || !IsBoardOpen(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    if (board.nADChannelListSize == 0 && board.dwModulIdent != kCounterModulIdent) return ERR_ARGUMENT;
    // The start runs the frame of the last preparation, into its rings and kernel buffer. A board
    // not prepared since its last stop has none of them (the stop freed its thread, a board never
    // prepared has none, a thread whose set-up failed is unused): its box is not told to run.
    if (!board.cMeasProcessor || board.cMeasProcessor->State() == PS_UNUSED) return ERR_DEVICE;
    board.cMeasProcessor->DisableInput();

    const TTransferPlan plan =
        PlanTransfers(board.nBurstLen, SampleRateOf(board), AdapterOf(Board).HighSpeed());
    SetAutoADEOCDelay(Board);
    SetEp6BlockSize(Board, plan.BlockSize);
    WriteTransferLimits(Board, plan);
    if (board.bIsAudioModul)
        StartAcquisition_SetupPCM4220(Board);
    else
        StartAcquisition_SetupStandard(Board);
    WriteControlWord(Board);

    if (!board.cMeasProcessor) return ERR_DEVICE;
    // A box that did not take the start streams nothing: that is no started measurement.
    if (board.cMeasProcessor->Start() != 0) return ERR_DEVICE;
    return board.cMeasProcessor->EnableInput();
}

BoardResult StopAcquisition(std::int32_t Board) {
    if (!ValidIndex(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    // The thread ends before the rings it writes are freed; a board that went away still gets
    // both freed.
    FreeMeasurementProcessor(board);
    if (!IsBoardOpen(Board)) {
        DestroyRings(Board);
        return ERR_NOT_OPEN;
    }
    if (board.nADChannelListSize == 0 && board.dwModulIdent != kCounterModulIdent) {
        DestroyRings(Board);
        return ERR_ARGUMENT;
    }
    if (board.bIsAudioModul) {
        board.dwPCM4220Mode0 &= 0xFFFF0FFFu;
        WriteRegister(Board, kRegPCM4220Mode0, board.dwPCM4220Mode0);
        board.dwPCM4220Mode1 &= 0xFFFF0FFFu;
        WriteRegister(Board, kRegPCM4220Mode1, board.dwPCM4220Mode1);
    }
    WriteRegister(Board, kRegRunControl, kRunStop);
    WriteRegister(Board, kRegRunMode, 0);
    Ep6FifoStop(Board);
    WriteRegister(Board, kRegControl, 0);
    Ep6FifoDeinit(Board);
    board.nADSampleRate = 0;
    board.bADSkipData = false; // the dummy channel itself goes at the next preparation
    DestroyRings(Board);
    AbortBoardPipe(Board, 3);
    if (IsBoardOpen(Board)) AdapterOf(Board).ResetEndPointFifos();
    ResetBoardPipe(Board, 3);
    WriteRegister(Board, kRegRunControl, kRunIdle);
    return 1;
}

BoardResult ResetChannelLists(std::int32_t Board) {
    if (!ValidIndex(Board) || !IsBoardOpen(Board)) return ERR_NOT_OPEN;
    StopAcquisition(Board);
    WriteRegister(Board, kRegPacing, 0);
    ResetADChannelLists(Board);
    DIO_ClearTTLScanList(Board);
    return 1;
}

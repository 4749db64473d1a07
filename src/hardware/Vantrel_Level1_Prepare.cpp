// The measurement preparation of a board: its processor, the AD list and the frame's scan
// lengths written to the box, the counters, the rings and the kernel buffer of the data endpoint.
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
#include "hardware/Vantrel_Level1_Steps.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Trace.h"

#include <algorithm>

using level1::DestroyRings;
using level1::kCounterModulIdent;
using level1::kRunIdle;
using level1::kRunStop;
using level1::ListCount;
using level1::SampleRateOf;
using level1::TTLScanLength;
using level1::ValidIndex;

namespace {

constexpr std::uint32_t kRotationRevision = 0x170509;
constexpr std::uint32_t kNewCounterMapRevision = 0x081004;
constexpr std::uint32_t kDualIdleWord = 0x8CCF;
constexpr std::int32_t kLeastSampleRate = 10;
constexpr std::int32_t kKernelBufferLimit = 0x7FFFFFFF;
constexpr int kBusyFlagTries = 2000;

// The state the sub-steps of a preparation share.
struct TPrepareState {
    std::int32_t Board = -1;
    std::int32_t DefaultBufferTime = 50; // seconds of the kernel buffer when no value is set
    bool RingFailed = false;             // a ring could not be made
    bool DigitalFailed = false;          // the digital I/O handler's final set-up failed
};

std::uint32_t TTLWordsPerFrame(const TBoard& board) {
    const TDigitalIOHandler* handler = board.cDigitalIOHandler.get();
    return handler != nullptr ? handler->GetTTLBurstPartLength() : 0u;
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
    // Write results are not examined: the preparation's outcome is its processor's and its rings'.
    for (std::uint32_t i = 0; i < n; ++i)
        (void)WriteRegister(b, kRegADList, board.nADChannelList[(i + rotation) % n]);
    CreateADFifo(state, ListCount(board.nADChannelListSize));
}

void PrepareMeasurement_WriteAudioADList(TPrepareState& state) {
    const std::int32_t b = state.Board;
    TBoard& board = BoardOf(b);
    std::uint32_t map = ReadRegister(b, kRegModuleMap) & ~3u;
    // Not examined, as in the plain writer.
    (void)WriteRegister(b, kRegModuleMap, map);
    // The list size becomes the words of a frame below; the converters come from the host's entries.
    if (board.nADAudioListEntries < 0) board.nADAudioListEntries = board.nADChannelListSize;
    const std::uint32_t n = std::min<std::uint32_t>(ListCount(board.nADAudioListEntries), kMaxChannelList);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t channel = board.nADChannelListPlain[i];
        if (channel == 0 || channel == 1) map |= 1u;
        if (channel == 2 || channel == 3) map |= 2u;
    }
    (void)WriteRegister(b, kRegModuleMap, map);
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
        // Not examined, as in the plain writer.
        (void)WriteRegister(b, kRegScanLength, 2 * m);
        std::u16string lineA = u"[A] ";
        std::u16string lineB = u"[B] ";
        for (std::uint32_t k = 0; k < m; ++k) {
            (void)WriteRegister(b, kRegADList, wordA[k]);
            (void)WriteRegister(b, kRegADList, wordB[k]);
            lineA += (wordA[k] & 0x10000u) != 0 ? u" A" : u" X";
            lineA += plat::UDec(wordA[k] >> 12 & 7u);
            lineB += (wordB[k] & 0x20000u) != 0 ? u" B" : u" Y";
            lineB += plat::UDec(wordB[k] >> 12 & 7u);
        }
        plat::DebugOutput(lineA);
        plat::DebugOutput(lineB);
    } else {
        // Not examined, as in the plain writer.
        (void)WriteRegister(b, kRegScanLength, m);
        for (std::uint32_t k = 0; k < m; ++k)
            (void)WriteRegister(b, kRegADList, wordA[k]);
    }
    CreateADFifo(state, board.Flashdaten.AD.Anzahl);
}

void PrepareMeasurement_AudioCT(std::int32_t Board) {
    const std::uint32_t map = ReadRegister(Board, kRegModuleMap) & ~4u;
    // Not examined, as in the plain writer.
    (void)WriteRegister(Board, kRegModuleMap, map);
    if (BoardOf(Board).nCTChannelListSize > 0) (void)WriteRegister(Board, kRegModuleMap, map | 4u);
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
    // Not examined, as in the AD-list writers.
    (void)WriteRegister(b, kRegModuleMap, map);

    for (std::uint32_t i = 0; i < listed; ++i) {
        const std::int32_t c = CounterListChannel(b, static_cast<std::int32_t>(i));
        const TCounterEntry* entry = CounterEntry(b, c);
        if (entry == nullptr) continue;
        const std::uint32_t preset = kRegModuleCounter0 + (static_cast<std::uint32_t>(c) & 7u);
        switch (entry->Mode) {
        case CT_MODE_FREQUENCY:
            if (entry->ResolutionLow != 0) (void)WriteRegister(b, preset, entry->ResolutionLow);
            break;
        case CT_MODE_IMPULSE:
        case CT_MODE_INCREMENTAL:
            if (entry->ClearOnStart != 0) (void)WriteRegister(b, preset, 0);
            if (entry->StartValue != 0) (void)WriteRegister(b, preset, entry->StartValue);
            (void)WriteRegister(b, kRegModuleCounterInput, setup.Register95Image);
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

    // Not examined, as in the AD-list writers.
    (void)WriteRegister(b, kRegCounterEnable, setup.EnableMask);
    (void)WriteRegister(b, kRegCounterArm, 1);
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
        (void)WriteRegister(b, kRegCounterSlots, countersMapWord());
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
            // Not examined, as above.
            (void)WriteRegister(b, kRegCounterWidth0 + static_cast<std::uint32_t>(j),
                                protocol2 ? (low16 << 16 | low16) : low8 * 0x01010101u);
        }
    }
    CreateCTFifo(state, 20);
    if (protocol2 && board.dwAlteraRevision >= kNewCounterMapRevision) {
        std::uint32_t scan = 0;
        // Never written back from a failed read.
        if (ReadRegisterChecked(b, kRegTTLScan, scan))
            (void)WriteRegister(b, kRegTTLScan,
                                ((scan & 0xCEu) | (used[0] ? 0x10u : 0u) | (used[1] ? 0x20u : 0u)) & 0xFFu);
    } else {
        (void)WriteRegister(b, kRegCounterSlots, countersMapWord());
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
    // The register and the endpoint calls are not examined: the kernel buffer is the driver's,
    // and a box that is gone fails the start.
    (void)WriteRegister(b, kRegPacing, board.nADSampleRate < 10 ? 14u : 70u);
    if (ad + ttl + ct == 0) return;
    if (board.nADSampleRate <= 0) board.nADSampleRate = kLeastSampleRate;
    (void)Ep6FifoReset(b);
    const std::int32_t seconds =
        ReadRegistryInteger(kSecondsToBufferInKernel, kSettingsKeyPath, state.DefaultBufferTime);
    (void)Ep6FifoInit(b, KernelBufferBytes(SampleRateOf(board), board.dwBurstLen, seconds));
    (void)Ep6FifoReset(b);
    (void)SetEp6BurstLength(b, board.wBurstLen);
    (void)SetEp6BlockSize(b, IsBoardHighSpeed(b) == 1 ? 4096u : 64u);
    (void)SetEp6FifoOption(b, 0);
    plat::SleepMs(kKernelBufferSettleMs);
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

} // namespace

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
            // The stop of a box left streaming: its results change nothing of the preparation.
            (void)WriteRegister(Board, kRegRunControl, kRunStop);
            (void)Ep6FifoStop(Board);
            (void)WriteRegister(Board, kRegRunControl, kRunIdle);
        }
        if (!TakeBusyFlag(*board.cMeasProcessor)) return ERR_DEVICE;
        // A processor whose busy flag is taken resets; its result is its board's open state.
        (void)board.cMeasProcessor->Reset();
    } else {
        board.cMeasProcessor = CreateMeasurementProcessor(Board);
        if (!board.cMeasProcessor) return ERR_DEVICE;
    }
    // Taken and reset for the new queue; the board's open state was checked above.
    (void)board.cMeasProcessor->Lock();
    (void)board.cMeasProcessor->Reset();
    RemoveDummyChannel(Board);
    if (board.nADAudioListEntries >= 0) board.nADChannelListSize = board.nADAudioListEntries;
    DestroyRings(Board);

    // The buffer set-up sets the block size again, and the unlock's reply is nothing the
    // preparation acts on.
    (void)SetEp6BlockSize(Board, 4096);
    (void)UnLockBoard(Board);

    // A frame needs an AD part: TTL lines or counters alone are measured with channel 0, whose
    // words the thread discards.
    if (!board.bIsCounterModul && !board.bIsOutputModul && board.nADChannelListSize == 0 &&
        (board.nCTChannelListSize > 0 || TTLScanLength(board) > 0)) {
        // The dummy channel goes into an empty list: it cannot be refused.
        (void)AddADChannel(Board, 0, 0, 0);
        board.bADSkipData = true;
        board.bADDummyChannel = true;
    }

    // Scan registers: results not examined, as in the AD-list writers.
    (void)WriteRegister(Board, kRegRunMode, 0);
    (void)WriteRegister(Board, kRegScanLength, 0);
    (void)WriteRegister(Board, kRegFrameWords, 0);
    if (board.nADChannelListSize > 0) {
        if (board.bIsAudioModul) {
            (void)WriteRegister(Board, kRegScanLength, ListCount(board.nADChannelListSize));
            PrepareMeasurement_WriteAudioADList(state);
        } else if (board.Flashdaten.ADC.Ident == ADC_ADAS3022) {
            PrepareMeasurement_WriteDualADList(state);
        } else {
            (void)WriteRegister(Board, kRegScanLength, ListCount(board.nADChannelListSize));
            PrepareMeasurement_WriteADList(state);
        }
        std::uint32_t scanLength = 0;
        if (ReadRegisterEx(Board, kRegScanLength, scanLength) == 0)
            (void)WriteRegister(Board, kRegFrameWords,
                                scanLength + TTLWordsPerFrame(board) + ListCount(board.nCTChannelListSize));
    }
    (void)WriteRegister(Board, kRegFrameWords, 0);
    (void)WriteRegister(Board, kRegScan14, 0);
    (void)WriteRegister(Board, kRegScan13, 0);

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
    // Not examined, as above.
    if (board.bIsCounterModul && (board.dwCounterModulIdent >> 12 & 0xFu) == 3)
        (void)WriteRegister(Board, kRegFrameLength, 49);
    else
        (void)WriteRegister(Board, kRegFrameLength, (ttl + 2 * counters) * 2 + 1);

    if (board.bIsCounterModul)
        SetupCounterModule(state);
    else
        SetupIntegratedCounters(state);

    PrepareMeasurement_SetupBuffers(state);

    const BoardResult result = board.cMeasProcessor ? board.cMeasProcessor->FinalInit() : ERR_DEVICE;
    if (state.RingFailed || state.DigitalFailed) return ERR_DEVICE;
    return result;
}

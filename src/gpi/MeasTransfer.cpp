// Measurement commands 6, 7, 8 and 18: start, values to and from the host, clock tick.
//
// Command 7 in block mode takes whole scans from the rings and queues that the board's acquisition
// thread fills: never more scans than every listed ring holds, never more values than the host's
// block takes (4096), one 32-bit value per channel and scan in channel order. The rings lock for
// themselves and the digital queues have this one reader, so nothing is locked here.
#include "gpi/ErrorReporting.h"
#include "gpi/MeasBlockTransfer.h"
#include "gpi/MeasCommands.h"
#include "gpi/MeasState.h"
#include "gpi/Settings.h"
#include "hardware/AnalogOut.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/Counters.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/HostServices.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace {

// Input group modes and start modes.
constexpr std::uint32_t kModeSingle = 0;
constexpr std::uint32_t kModeRing = 1;
constexpr std::uint32_t kModeDisk = 3;
constexpr std::uint32_t kModeBlock = 4;
constexpr std::uint32_t kModeSingleAlias = 5;

// Channel kinds of the host records.
constexpr std::uint8_t kKindAnalog = 1;
constexpr std::uint8_t kKindDigital = 2;
constexpr std::uint8_t kKindCounter = 3;

// Settings kind indexes.
constexpr int kSettingsAnalog = 0;
constexpr int kSettingsDigital = 1;
constexpr int kSettingsCounter = 2;

TBoard& BoardRecord(std::int32_t board) {
    return Boards[static_cast<std::size_t>(board)];
}

// The board's acquisition thread has stopped with an error.
bool AcquisitionFailed(std::int32_t board) {
    const TBoard& record = BoardRecord(board);
    if (!record.cMeasProcessor) return false;
    return record.cMeasProcessor->State() != PS_RUNNING && record.cMeasProcessor->LastError() != 0;
}

void ReportAcquisitionFailed(TMeasHost host) {
    ReportError(host, HM_ACQUISITION_FAILED, "", 1);
}

void HandOver(TMeasHost host, TMeasInputGroup group, std::uint32_t index) {
    GfsMeasPutSingleValue(host.Address(), group.GroupNumber(), static_cast<std::uint16_t>(index));
}

// --- command 6 ---

// The start procedures work on their own copy of the start record.
struct TStartCopy {
    TMeasStartInfo::TCopy Bytes;
    TMeasStartInfo View() { return TMeasStartInfo(Bytes.data()); }
};

void StartBlock(TStartCopy start) {
    const TMeasInputGroup group = start.View().Group();
    const auto ref = gpi::GroupBoard(group);
    if (!ref) return;
    const std::int32_t b = ref->Board;
    gpi::ClearOutputState(b);
    TBoardSettings& settings = BoardSettings[static_cast<std::size_t>(b)];
    if (GetVirtualSingleMode(b) == 0) {
        // The host's trigger choice for the group, asked with the host object of its device.
        void* deviceHost = group.Device().Host().Address();
        if (GfsMeasIsExternalStart(deviceHost, group.GroupNumber()) != 0) {
            settings.ExternalEvent = 1;
        } else if (GfsMeasIsExternalClock(deviceHost, group.GroupNumber()) != 0) {
            settings.ExternalEvent = 2;
        }
    }
    // A master/slave run does not use an external clock.
    if (settings.RunMode != 0 && settings.ExternalEvent == 2) settings.ExternalEvent = 0;
    const std::int32_t extStart = settings.ExternalEvent == 1 ? 1 : 0;
    const std::int32_t extClock = settings.ExternalEvent == 2 ? 1 : 0;
    // Not examined: a failed start shows through the value transfer (error 10 or no values).
    (void)SetTriggerMode(b, extStart, extClock, static_cast<std::int32_t>(settings.ExternalEventEdge));
    (void)StartAcquisition(b);
}

void StartSingle(TStartCopy start) {
    const auto ref = gpi::GroupBoard(start.View().Group());
    if (!ref) return;
    gpi::ClearOutputState(ref->Board);
    if (GetVirtualSingleMode(ref->Board) == 1) StartBlock(start);
}

void StartRing(TStartCopy) {
    // Ring values are read by command 7 alone.
}

void StartDisk(TStartCopy start) {
    const TMeasInputGroup group = start.View().Group();
    const auto ref = gpi::GroupBoard(group);
    if (!ref) return;
    const TMeasHost host = group.Host();
    // A refused name or a failed create has left a trace line and touched nothing; the host still
    // learns that its disk mode started, as it does in every case.
    (void)gpi::CreateDiskDataFile(host, ref->Board);
    GfsMeasDiskModeStarted(host.Address(), group.GroupNumber());
}

// --- command 7 ---

void GetSingleValues(TMeasInputGroup group, std::int32_t b) {
    const TMeasHost host = group.Host();
    const TBoard& board = BoardRecord(b);
    if (board.bVirtualSingleMode && AcquisitionFailed(b)) ReportAcquisitionFailed(host);
    const std::uint32_t digitalWidth =
        InputSettings[static_cast<std::size_t>(b)][kSettingsDigital][0].DigitalBitWidth;

    for (std::uint32_t i = 1; i <= group.ChannelCount(); ++i) {
        const auto channel = group.Channel(i);
        if (!channel) break;
        const std::int32_t ch = channel->ChannelNumber();
        switch (channel->ChannelKind()) {
        case kKindAnalog: {
            TInputChannelSettings* s = InputChannelSettings(b, kSettingsAnalog, ch);
            if (s == nullptr) break; // no such input channel
            const std::uint32_t coupling = s->Polarity == 0 ? 1 : 0;
            const std::uint32_t code =
                GetSingleValue(b, static_cast<std::uint32_t>(ch), s->GainIndex, coupling);
            host.SetValueSlot(code);
            if ((code >> 16) != 0) break; // an error result
            if (ch < kMaxChannelList)
                s->GainIndex =
                    static_cast<std::uint32_t>(board.nADChannelGainList[static_cast<std::size_t>(ch)]);
            HandOver(host, group, i);
            break;
        }
        case kKindDigital: {
            if (digitalWidth == 0) {
                std::uint32_t value = 0;
                if (DIO_GetTTLChannel(b, ch, &value) != 0) value = 0;
                host.SetValueSlot(value);
            } else if (digitalWidth == 1 || digitalWidth == 2) {
                const std::int64_t bits = digitalWidth == 1 ? 8 : 16;
                const std::int64_t w = DIO_GetPortWidth(b);
                std::uint32_t value = 0;
                if (w > 0) {
                    for (std::int64_t k = 0; k < 4 && w * k < bits; ++k) {
                        const std::int64_t line = std::int64_t{ch} + w * k;
                        if (line < 0 || line >= kTTLChannels) continue;
                        const BoardResult port = DIO_GetTTLPortID(b, static_cast<std::int32_t>(line));
                        if (port < 0) continue;
                        std::uint32_t portValue = 0;
                        if (DIO_ReadTTLPort(b, port, &portValue) != 0) continue;
                        value |= portValue << (w * k);
                    }
                }
                host.SetValueSlot(value & (bits == 8 ? 0xFFu : 0xFFFFu));
            }
            HandOver(host, group, i);
            break;
        }
        case kKindCounter:
            if (InputChannelSettings(b, kSettingsCounter, ch) == nullptr) break; // never listed
            host.SetValueSlot(static_cast<std::uint32_t>(GetCounterValue(b, ch)));
            HandOver(host, group, i);
            break;
        default:
            break;
        }
    }
}

void GetRingValues(TMeasInputGroup group) {
    const TMeasHost host = group.Host();
    for (std::uint32_t i = 1; i <= group.ChannelCount(); ++i) {
        const auto channel = group.Channel(i);
        if (!channel) break;
        if (channel->ChannelKind() != kKindAnalog) continue;
        const void* ring = channel->Buffer();
        const std::uint16_t size = static_cast<std::uint16_t>(channel->RingSize() & 0xFFFFu);
        if (ring == nullptr || size == 0) continue; // no ring to read
        std::uint16_t index = channel->RingIndex();
        if (index >= size) index = 0;
        const auto word = gpi::LoadLE<std::uint16_t>(ring, std::size_t{index} * 2);
        host.SetValueSlot(word); // zero-extended: no bits of an earlier value stay above it
        ++index;
        channel->SetRingIndex(index == size ? 0 : index);
        HandOver(host, group, i);
    }
}

using gpi::EBlockSource;
using gpi::TBlockChannel;

constexpr TBlockChannel kNoSource{EBlockSource::None, 0, 1, 0};

// What each channel of a block group takes, decided once for the call.
struct TBlockPlan {
    std::array<TBlockChannel, kMaxValuesPerTransfer> Channels;
    std::uint32_t AnalogPerScan = 0;
    std::uint32_t CounterPerScan = 0;
};

} // namespace

TBlockChannel gpi::PlanChannel(std::int32_t b, TMeasInputChannel channel, bool onBoard,
                               std::uint32_t digitalLines) {
    if (!onBoard) return kNoSource;
    const std::int32_t ch = channel.ChannelNumber();
    switch (channel.ChannelKind()) {
    case kKindAnalog:
        return {EBlockSource::Analog, 0, 1, 0};
    case kKindDigital:
        return {EBlockSource::Digital, digitalLines, 1, ch};
    case kKindCounter: {
        const TInputChannelSettings* s = InputChannelSettings(b, kSettingsCounter, ch);
        if (s == nullptr) return kNoSource; // never listed: gives 0
        const std::uint32_t multiplier = s->CounterMode == 1                            ? 10
                                         : (s->CounterMode == 2 || s->CounterMode == 3) ? 100
                                                                                        : 1;
        return {EBlockSource::Counter, 0, multiplier, 0};
    }
    default:
        return kNoSource;
    }
}

std::uint32_t gpi::BlockDigitalLines(std::int32_t b) {
    const std::uint32_t digitalWidth =
        InputSettings[static_cast<std::size_t>(b)][kSettingsDigital][0].DigitalBitWidth;
    return digitalWidth == 1 ? 8 : digitalWidth == 2 ? 16 : 1;
}

namespace {

// The plan of a group on board b, the group's board, each channel's board looked up through its
// own entry (an entry met just before is not looked up again: an entry names one board throughout
// a call). False when the group has no channel array.
bool PlanBlock(TMeasInputGroup group, std::int32_t b, TBlockPlan& plan) {
    const std::uint16_t count = group.ChannelCount();
    void* channels = group.Channels();
    const std::uint32_t digitalLines = gpi::BlockDigitalLines(b);
    std::uint32_t resolvedEntry = 0; // 0: none yet (no entry has the number 0)
    bool resolvedOnBoard = false;
    plan.AnalogPerScan = 0;
    plan.CounterPerScan = 0;
    for (std::uint32_t i = 1; i <= count; ++i) {
        const auto channel = gpi::ArrayRecord<TMeasInputChannel>(channels, count, i);
        if (!channel) return false; // no channel array
        const std::uint32_t entry = channel->BoardEntryNumber();
        if (i == 1) {
            // The first channel's entry is the group's: it names board b.
            resolvedEntry = entry;
            resolvedOnBoard = true;
        } else if (entry == 0 || entry != resolvedEntry) {
            const auto own = gpi::ChannelBoard(group, *channel);
            resolvedOnBoard = own && own->Board == b;
            resolvedEntry = entry;
        }
        const TBlockChannel c = gpi::PlanChannel(b, *channel, resolvedOnBoard, digitalLines);
        plan.Channels[i - 1] = c;
        if (c.Source == EBlockSource::Analog) ++plan.AnalogPerScan;
        if (c.Source == EBlockSource::Counter) ++plan.CounterPerScan;
    }
    return true;
}

// Words taken from a ring at once: enough for a whole block of 24-bit or counter values.
constexpr std::size_t kBlockWords = 2 * std::size_t{kMaxValuesPerTransfer};

// The number of whole values of `wordsPerValue` words, up to `wanted`, that a read of the ring
// takes: the level is read first, and only this thread takes words out, so the read moves them all.
std::uint32_t RingValues(TFifo& ring, std::uint32_t wanted, std::uint32_t wordsPerValue) {
    const std::int32_t level = FifoGetLevel(&ring);
    if (level <= 0 || wanted == 0) return 0;
    const std::uint32_t values = std::min(wanted, static_cast<std::uint32_t>(level) / wordsPerValue);
    return std::min(values, static_cast<std::uint32_t>(kBlockWords) / wordsPerValue);
}

// The words of up to `wanted` values from a ring, whole values only.
std::uint32_t TakeRingWords(TFifo& ring, std::uint32_t wanted, std::uint32_t wordsPerValue,
                            std::array<std::uint16_t, kBlockWords>& words) {
    const std::uint32_t values = RingValues(ring, wanted, wordsPerValue);
    if (values == 0) return 0;
    const auto n = static_cast<std::int32_t>(values * wordsPerValue);
    return FifoRead(&ring, n, words.data()) == n ? values : 0;
}

} // namespace

std::uint32_t gpi::DigitalValue(TDigitalIOHandler* handler, const TBlockChannel& c) {
    if (handler == nullptr) return 0; // no digital lines
    std::uint32_t value = 0;
    for (std::int64_t bit = 0; bit < std::int64_t{c.Lines}; ++bit) {
        const std::int64_t line = std::int64_t{c.FirstLine} + bit;
        if (line < 0 || line >= kTTLChannels) continue; // beyond the board's lines
        std::uint16_t sample = 0;
        if (handler->ReadDataFromChannelFifo(static_cast<std::int32_t>(line), 1, &sample) == 1)
            value |= (std::uint32_t{sample} & 1u) << bit;
    }
    return value;
}

namespace {

// A group of analog inputs only, on a board of 16-bit samples: the AD words are the block's
// values in order, widened straight from the ring into the host's block.
void TransferAnalogWords(TFifo& ring, TMeasValueBlock block, std::uint32_t values) {
    auto widen = [&](const TFifoSpans& spans) {
        block.SetZeroExtended(0, spans.First, static_cast<std::size_t>(spans.FirstCount));
        block.SetZeroExtended(static_cast<std::size_t>(spans.FirstCount), spans.Second,
                              static_cast<std::size_t>(spans.SecondCount));
    };
    // The scans were bounded by the AD level, so the ring mostly holds every word; only when it
    // does not is its level read, to take what it holds.
    std::uint32_t taken = values;
    if (FifoReadInPlace(&ring, static_cast<std::int32_t>(values), widen) !=
        static_cast<std::int32_t>(values)) {
        const std::uint32_t held = RingValues(ring, values, 1);
        taken = held != 0 && FifoReadInPlace(&ring, static_cast<std::int32_t>(held), widen) ==
                                 static_cast<std::int32_t>(held)
                    ? held
                    : 0;
    }
    if (taken < values) block.Clear(taken, values - taken); // a read that moves fewer words gives 0
}

// The block path: each ring read once for the whole block, each value written with one store.
void TransferBlock(TMeasInputGroup group, std::int32_t b, std::uint32_t scans) {
    const std::uint16_t count = group.ChannelCount();
    const TBoard& board = BoardRecord(b);
    TBlockPlan plan; // only the group's channels are planned
    if (!PlanBlock(group, b, plan)) return;

    const TMeasHost host = group.Host();
    void* buffer = GfsMeasGetBlockBuffer(host.Address(), group.GroupNumber());
    if (buffer == nullptr) return;
    const TMeasValueBlock block(buffer);
    TBoardFifos& fifos = BoardFifos[static_cast<std::size_t>(b)];

    if (plan.AnalogPerScan == count && !board.bIsAudioModul) {
        TransferAnalogWords(fifos.ADFifo, block, scans * count);
    } else {
        const bool audio = board.bIsAudioModul;
        std::array<std::uint16_t, kBlockWords> adWords;
        std::array<std::uint16_t, kBlockWords> ctWords;
        const std::uint32_t adValues =
            TakeRingWords(fifos.ADFifo, scans * plan.AnalogPerScan, audio ? 2 : 1, adWords);
        const std::uint32_t ctValues = TakeRingWords(fifos.CTFifo, scans * plan.CounterPerScan, 2, ctWords);
        std::uint32_t adNext = 0;
        std::uint32_t ctNext = 0;
        auto analog = [&] {
            const std::uint32_t k = adNext++;
            if (k >= adValues) return 0u;
            return audio ? gpi::AudioValue(adWords[2 * k], adWords[2 * k + 1]) : std::uint32_t{adWords[k]};
        };
        auto counter = [&](std::uint32_t multiplier) {
            const std::uint32_t k = ctNext++;
            return k < ctValues ? gpi::CounterValue(ctWords[2 * k], ctWords[2 * k + 1], multiplier) : 0u;
        };
        gpi::FillScans(block, std::span<const TBlockChannel>(plan.Channels.data(), count), scans,
                       board.cDigitalIOHandler.get(), analog, counter);
    }
    GfsMeasCommitBlock(host.Address(), group.GroupNumber(), count, scans);
}

} // namespace

void gpi::GetBlockValues(TMeasInputGroup group, TBlockTransfer transfer) {
    const std::uint16_t count = group.ChannelCount();
    if (count == 0) return;
    const auto ref = gpi::GroupBoard(group);
    if (!ref) return;
    const std::int32_t b = ref->Board;
    const TMeasHost host = group.Host();
    const TBoard& board = BoardRecord(b);
    if (AcquisitionFailed(b)) ReportAcquisitionFailed(host);

    // Whole scans within the host's block.
    const std::uint32_t maxValues = std::min(group.MaxValuesPerTransfer(), kMaxValuesPerTransfer);
    std::uint32_t scans = maxValues / count;
    if (scans == 0) return;

    // Every listed ring bounds the scans; a level that cannot be read, or no ring at all, gives none.
    // The rings hold what was acquired until the stop, also when the box has gone since and its
    // adapter is closed: their levels are read without the adapter.
    bool anyRing = false;
    auto bound = [&](std::int64_t level) {
        anyRing = true;
        scans = level <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(scans, level));
    };
    if (board.nADChannelListSize > 0 && !board.bADSkipData) bound(GetAcquiredBufferState(b, kBufferADLevel));
    if (board.cDigitalIOHandler && board.cDigitalIOHandler->GetTTLScanListLength() > 0)
        bound(board.cDigitalIOHandler->GetFifoLevel());
    if (board.nCTChannelListSize > 0) bound(GetAcquiredBufferState(b, kBufferCTLevel));
    if (!anyRing || scans == 0) return;

    transfer(group, b, scans);
}

// --- command 8 ---

namespace {

void PutAnalog(std::int32_t b, std::int32_t ch, std::uint32_t hostValue) {
    // A value beyond the 16-bit range saturates at its top.
    const auto code = static_cast<std::uint16_t>(std::min<std::uint32_t>(hostValue, 0xFFFFu));
    TAnalogOutState* state = gpi::AnalogOutStateOf(b, ch);
    if (state == nullptr) { // no change record for this channel: written every time
        // Without a change record there is nothing to keep: the next value writes again.
        (void)WriteAnalogOut(b, ch, code);
        return;
    }
    if (state->Written == 0 || state->LastCode != code)
        state->Written = WriteAnalogOut(b, ch, code) == 0 ? 1 : 0;
    state->LastCode = code;
}

// A byte or word of lines spans as many ports as it needs: the port of each line ch + w k (w the
// board's port width) takes its share of the value, as the single-value read gathers them. The
// result is the first failed write's, 0 when every port took its lines.
BoardResult WriteLinePorts(std::int32_t b, std::int32_t ch, std::uint32_t v, std::int64_t bits) {
    const std::int64_t w = DIO_GetPortWidth(b);
    if (w <= 0) return DIO_SetTTLPort(b, DIO_GetTTLPortID(b, ch), v);
    BoardResult result = 0;
    for (std::int64_t k = 0; k < 4 && w * k < bits; ++k) {
        const std::int64_t line = std::int64_t{ch} + w * k;
        const BoardResult port = line <= std::numeric_limits<std::int32_t>::max()
                                     ? DIO_GetTTLPortID(b, static_cast<std::int32_t>(line))
                                     : ERR_ARGUMENT;
        const BoardResult written = DIO_SetTTLPort(b, port, v >> (w * k));
        if (result == 0) result = written;
    }
    return result;
}

void PutDigital(std::int32_t b, std::int32_t ch, std::uint32_t hostValue) {
    const std::uint32_t width = OutputSettings[static_cast<std::size_t>(b)][kSettingsDigital][0].BitWidth;
    std::uint32_t v = 0;
    if (width == 0) {
        v = hostValue & 1u;
    } else if (width == 1) {
        v = hostValue & 0xFFu;
    } else if (width == 2) {
        v = hostValue & 0xFFFFu;
    } else {
        return;
    }
    TDigitalOutState* state = gpi::DigitalOutStateOf(b, ch);
    if (state != nullptr && state->Written == 1 && state->LastValue == v) return;
    const BoardResult result =
        width == 0 ? DIO_WriteTTLChannel(b, ch, v) : WriteLinePorts(b, ch, v, width == 1 ? 8 : 16);
    if (result == 0 && state != nullptr) {
        state->LastValue = v;
        state->Written = 1;
    }
}

} // namespace

void MeasStart(TMeasStartInfo Start) {
    TStartCopy start{Start.Copy()};
    switch (start.View().StartMode()) {
    case kModeSingle:
    case kModeSingleAlias:
        return StartSingle(start);
    case kModeRing:
        return StartRing(start);
    case kModeDisk:
        return StartDisk(start);
    case kModeBlock:
        return StartBlock(start);
    default: // 2 and every other mode
        return;
    }
}

void MeasGetValues(TMeasInputGroup Group) {
    switch (Group.AcquisitionMode()) {
    case kModeSingle:
        if (const auto ref = gpi::GroupBoard(Group)) GetSingleValues(Group, ref->Board);
        return;
    case kModeRing:
        return GetRingValues(Group);
    case kModeBlock:
        return gpi::GetBlockValues(Group, &TransferBlock);
    default: // 3, 5 and others
        return;
    }
}

void MeasPutValues(TMeasOutputGroup Group) {
    const TMeasHost host = Group.Host();
    for (std::uint32_t i = 1; i <= Group.ChannelCount(); ++i) {
        const auto channel = Group.Channel(i);
        if (!channel) break;
        const std::uint8_t kind = channel->ChannelKind();
        if (kind != kKindAnalog && kind != kKindDigital && kind != kKindCounter) continue;
        const std::int32_t ch = channel->ChannelNumber();
        if (ch < 0) continue; // no such output
        const auto ref = gpi::ChannelBoard(Group, *channel);
        if (!ref) continue; // no board entry
        std::uint32_t changed = 0;
        GfsMeasGetOutputValue(host.Address(), channel->HostTag(), channel->HostSubTag(), Group.GroupNumber(),
                              static_cast<std::uint16_t>(i), &changed);
        if (changed == 0) continue;
        if (kind == kKindAnalog) {
            PutAnalog(ref->Board, ch, host.ValueSlot());
        } else if (kind == kKindDigital) {
            PutDigital(ref->Board, ch, host.ValueSlot());
        }
        // Counter outputs are not driven.
    }
}

void MeasClockTick(TMeasClockGroup Group) {
    if (Group.HostFlag() != 0) return;
    const TMeasHost host = Group.Host();
    for (std::uint32_t e = 1; e <= Group.EntryCount(); ++e) {
        const auto entry = Group.Entry(e);
        if (!entry) break;
        for (std::uint32_t k = 1; k <= entry->ItemCount(); ++k) {
            const auto item = entry->Item(k);
            if (!item) break;
            switch (item->ItemKind()) {
            case 1:
                item->SetRealValue(item->RealValue() + entry->StepValue());
                break;
            case 2:
                item->SetCountValue(item->CountValue() + 1);
                break;
            default:
                continue;
            }
            GfsMeasSetClockValue(host.Address(), item->NameAddress(), item->ValueAddress());
        }
    }
}

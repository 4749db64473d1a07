// The block-mode configuration of an input group: block memory, channel lists, counters, rate.
#include "gpi/ErrorReporting.h"
#include "gpi/MeasSetup.h"
#include "gpi/MeasState.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"
#include "hardware/Board.h"
#include "hardware/Counters.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_DigitalIO.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/HostServices.h"
#include "platform/Text.h"

#include <cmath>
#include <limits>

namespace {

constexpr std::uint8_t kKindAnalog = 1;
constexpr std::uint8_t kKindDigital = 2;
constexpr std::uint8_t kKindCounter = 3;
// The host's data format of block values: one 32-bit value per channel and scan.
constexpr std::uint8_t kBlockDataFormat = 8;
// Block memory: 8 bytes per value, plus room for this many values more.
constexpr std::uint64_t kBlockReserveValues = 65536;
constexpr std::uint64_t kBytesPerBlockValue = 8;
// Counter modes of the settings and of the board level.
constexpr std::uint32_t kSettingsIncremental = 4;
constexpr std::uint32_t kSettingsFrequency = 1;

bool IsBoard(std::int32_t board) {
    return board >= 0 && board < kBoardSlots;
}

void ReportChannel(TMeasHost host, std::uint32_t group, std::uint32_t index) {
    gpi::ChannelNameToMsgParam(host, group, static_cast<std::uint16_t>(index));
    ReportError(host, HM_INPUT_CHANNEL_RANGE, MsgParam.data(), 1);
}

void ReportGroup(TMeasHost host, std::uint32_t group, std::int32_t code) {
    gpi::GroupNameToMsgParam(host, group);
    ReportError(host, code, MsgParam.data(), 1);
}

std::int32_t CounterWidthCode(std::uint32_t dataWidth) {
    switch (dataWidth) {
    case 1:
        return 28;
    case 2:
        return 24;
    case 3:
        return 20;
    case 4:
        return 16;
    case 5:
        return 12;
    case 6:
        return 8;
    default:
        return 0;
    }
}

std::int32_t I32(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

// Configures a counter input from its settings, as its mode asks.
void ConfigureCounterChannel(std::int32_t board, std::int32_t ch, TInputChannelSettings& s) {
    if (s.CounterMode == kSettingsIncremental) {
        const std::uint32_t resetMode =
            (s.ResetInputMode == 1 && s.ResetEdgeLevel == 1) ? 3 : s.ResetInputMode;
        const std::uint32_t resolution = (s.TimestampMode << 16) | s.TimestampResolution;
        // Counter refusals are not reported by the block-mode set-up.
        (void)ConfigureCounter(board, ch, CT_MODE_INCREMENTAL, I32(s.CounterEdge), I32(s.CountDirection), 0,
                               s.CounterStartValue, I32(resolution), I32(s.ClearOnStart), I32(resetMode),
                               I32(s.ResetEdgeLevel), I32(s.Interpolation));
        return;
    }
    const bool counterModule = Boards[static_cast<std::size_t>(board)].bIsCounterModul;
    if (!counterModule && s.CounterMode == kSettingsFrequency) s.FrequencyResolution = 1;
    (void)ConfigureCounter(board, ch, I32(s.CounterMode), I32(s.CounterEdge), I32(s.CountDirection), 0,
                           s.CounterStartValue, I32(s.FrequencyResolution), 0, 0, 0, 0);
    if (counterModule)
        (void)SetCounterChannelProperty(board, ch, CT_PROP_INPUT_SELECT, I32(s.CounterResolution));
    (void)SetCounterChannelProperty(board, ch, CT_PROP_DATA_WIDTH, CounterWidthCode(s.CounterDataWidth));
}

// Lists channel i on its board. A channel the board refuses to list is error 4, so that the
// values of a scan never shift from one channel to the next.
void ListChannel(TMeasInputGroup group, TMeasHost host, std::uint32_t i) {
    const std::optional<TMeasInputChannel> channel = group.Channel(i);
    if (!channel) return;
    const std::uint32_t number = group.GroupNumber();
    const auto kind = static_cast<std::uint8_t>(GetInputHandleIndex(plat::Widen(channel->HandleName())) + 1);
    channel->SetChannelKind(kind);
    const std::optional<gpi::TBoardRef> ref = gpi::ChannelBoard(group, *channel);
    if (!ref || !IsBoard(ref->Board)) {
        ReportChannel(host, number, i);
        return;
    }
    const std::int32_t board = ref->Board;
    GetBoardInfo(board);
    const std::int32_t ch = channel->ChannelNumber();
    switch (kind) {
    case kKindAnalog: {
        TInputChannelSettings* s = InputChannelSettings(board, 0, ch);
        if (s == nullptr) {
            ReportChannel(host, number, i);
            return;
        }
        // Taking the flag cannot fail.
        (void)SetDifferentialMode(
            board, static_cast<std::uint8_t>(BoardSettings[static_cast<std::size_t>(board)].ADMode));
        const std::int32_t coupling = (s->Polarity & 1) == 0 ? 1 : 0;
        if (AddADChannel(board, ch, I32(s->GainIndex), coupling) < 0) {
            ReportChannel(host, number, i);
            return;
        }
        // The gain the board took for the channel (a listed channel lies within the gain list).
        if (ch < kMaxChannelList)
            s->GainIndex = static_cast<std::uint32_t>(
                Boards[static_cast<std::size_t>(board)].nADChannelGainList[static_cast<std::size_t>(ch)]);
        return;
    }
    case kKindDigital: {
        const int lines = gpi::InputDigitalLines(board);
        for (int k = 0; k < lines; ++k) {
            const std::int64_t line = std::int64_t{ch} + k;
            if (line > std::numeric_limits<std::int32_t>::max() ||
                DIO_AddTTLChannelToScanList(board, static_cast<std::int32_t>(line)) < 0) {
                ReportChannel(host, number, i);
                return;
            }
        }
        return;
    }
    case kKindCounter: {
        TInputChannelSettings* s = InputChannelSettings(board, 2, ch);
        if (s == nullptr) return; // a counter without settings record is neither listed nor read
        ConfigureCounterChannel(board, ch, *s);
        if (AddCTChannel(board, ch) < 0) ReportChannel(host, number, i);
        return;
    }
    default:
        return;
    }
}

// The board's sample rate for the host's interval, by its virtual single mode.
double BlockSampleRate(std::int32_t board, double f) {
    if (GetVirtualSingleMode(board) != 1) return f;
    if (f >= 1000.0) return 2.0 * f;
    const double g = f * (Boards[static_cast<std::size_t>(board)].nADChannelListSize + 2);
    return g < 5000.0 ? 5000.0 : 10.0 * g;
}

// The group's block memory in its first channel record: (n x channels + 65536) x 8 bytes. A size
// that does not fit or a refused allocation is error 14; the record then holds no block.
void TakeBlockMemory(TMeasInputGroup group, TMeasHost host, const TMeasInputChannel& first) {
    const std::uint32_t number = group.GroupNumber();
    const std::uint64_t n = gpi::ValuesPerBlock(host, number);
    // A block of an earlier set-up of the same record is returned first.
    void* previous = first.Buffer();
    FreeBlockMemory(previous);
    first.SetBuffer(nullptr);
    const std::uint64_t values = n * group.ChannelCount(); // below 2^48
    const std::uint64_t size = (values + kBlockReserveValues) * kBytesPerBlockValue;
    void* memory = nullptr;
    if (n > std::numeric_limits<std::uint32_t>::max() || size > kMaxBlockMemoryBytes ||
        !AllocBlockMemory(memory, size)) {
        ReportGroup(host, number, HM_HOST_MEMORY);
        return;
    }
    first.SetBuffer(memory);
    first.SetRingSize(static_cast<std::uint32_t>(n));
}

} // namespace

void ConfigureBlockMode(TMeasInputGroup Group) {
    const std::optional<TMeasInputChannel> first = gpi::FirstChannel(Group);
    if (!first) return; // a group without channels has nothing to configure
    const TMeasHost host = Group.Device().IsNil() ? TMeasHost() : Group.Device().Host();
    const std::uint32_t number = Group.GroupNumber();
    TakeBlockMemory(Group, host, *first);

    for (std::uint32_t i = 1; i <= Group.ChannelCount() && NoError(); ++i)
        ListChannel(Group, host, i);

    const std::optional<gpi::TBoardRef> ref = gpi::GroupBoard(Group);
    if (!NoError() || !ref || !IsBoard(ref->Board)) return;
    const std::int32_t board = ref->Board;
    GfsMeasSetDataFormat(host.Address(), number, kBlockDataFormat);
    double dt = 0.0;
    dt = GfsMeasGetSampleInterval(host.Address(), number, &dt);
    const double f = 1.0 / dt;
    if (!std::isfinite(dt) || !(dt > 0.0) || !std::isfinite(f)) {
        ReportError(host, HM_SAMPLE_RATE, "", 1);
        return;
    }
    if (SetSampleRate(board, BlockSampleRate(board, f)) == ERR_ARGUMENT)
        ReportError(host, HM_SAMPLE_RATE, "", 1);
    BoardConfigured[static_cast<std::size_t>(board)] = 1;
    GfsMeasSetSampleInterval(host.Address(), number, dt);
}

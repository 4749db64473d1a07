// Measurement commands 2 and 3: input and output group set-up, with the limits and host buffers
// of ring and disk groups and the rate warning of single-value groups.
#include "gpi/ErrorReporting.h"
#include "gpi/MeasCommands.h"
#include "gpi/MeasSetup.h"
#include "gpi/MeasState.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"
#include "hardware/Board.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/MODULE_DigitalIO.h"
#include "platform/HostServices.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

const char16_t kRateWarningCaption[] = u"Warnung";
const char16_t kRateWarningText[] =
    u"Die Abtastrate wird möglicherweise zu hoch eingestellt. \r"
    u"Dies kann dazu führen, dass die Messwerte nicht korrekt erfasst werden. \r"
    u"Abhilfe schafft Umstellung auf Hardwaretakt.";

namespace {

constexpr std::uint32_t kScalingType = 4;
// A kind is the handle name's index in its name table plus one, so index 0 is analog, 1 digital
// and 2 counter. The same numbers are stored in the channel records, where other commands read
// them back.
constexpr std::uint8_t kKindAnalog = 1;
constexpr std::uint8_t kKindDigital = 2;
constexpr std::uint8_t kKindCounter = 3;
// Single values per second above which a group's rate may be too high for polled values.
constexpr double kSingleValueRateLimit = 1500.0;
// Ring buffers hold at most this many values per channel; disk buffers this many values.
constexpr std::uint64_t kMaxRingValues = 32760;
// At two bytes a value this is 65520 bytes, and the count still fits the 16-bit size parameter of
// the host's memory calls.
constexpr std::uint64_t kMaxDiskCount = 32760;
// Element size of ring and disk buffers.
constexpr std::uint16_t kElementSize = 2;

// Acquisition modes with a set-up of their own. MeasInputGroupInit reports every other number as
// HM_ACQUISITION_MODE.
enum EAcquisitionMode : std::uint32_t {
    AM_SINGLE = 0,
    AM_RING = 1,
    AM_DISK = 3,
    AM_BLOCK = 4,
};

// Has to pass before a board number is cast to an array index, because a negative number would
// turn into a huge one.
bool IsBoard(std::int32_t board) {
    return board >= 0 && board < kBoardSlots;
}

std::uint8_t InputKind(const TMeasInputChannel& channel) {
    return static_cast<std::uint8_t>(GetInputHandleIndex(plat::Widen(channel.HandleName())) + 1);
}

std::uint8_t OutputKind(const TMeasOutputChannel& channel) {
    return static_cast<std::uint8_t>(GetOutputHandleIndex(plat::Widen(channel.HandleName())) + 1);
}

// The name travels through the shared MsgParam, so it must be fetched directly before the report;
// a step between the two that also writes MsgParam would put the wrong name in the message.
void ReportChannel(TMeasHost host, std::uint32_t group, std::uint32_t index, std::int32_t code) {
    gpi::ChannelNameToMsgParam(host, group, static_cast<std::uint16_t>(index));
    ReportError(host, code, MsgParam.data(), 1);
}

void ReportGroup(TMeasHost host, std::uint32_t group, std::int32_t code) {
    gpi::GroupNameToMsgParam(host, group);
    ReportError(host, code, MsgParam.data(), 1);
}

// The lines from `first` for `count` lines, each handed to `step`; false as soon as a line does not
// exist as a line number or `step` refuses it.
template <typename TStep> bool ForEachLine(std::int32_t first, int count, TStep step) {
    for (int k = 0; k < count; ++k) {
        // The sum is formed in 64 bits because `first` comes from the host record and may lie
        // close to the 32-bit maximum, where a 32-bit addition would overflow.
        const std::int64_t line = std::int64_t{first} + k;
        if (line > std::numeric_limits<std::int32_t>::max()) return false;
        // Lines handled before a refusal keep what `step` did to them; nothing is rolled back.
        if (!step(static_cast<std::int32_t>(line))) return false;
    }
    return true;
}

// The scaling of an analog input channel: physical value = raw value x factor + offset.
void AnalogInputScaling(const TInputChannelSettings& settings, std::uint8_t converter, double& factor,
                        double& offset) {
    // Polarity 0 spans 0 to 10, any other value -10 to +10. Example: bipolar with gain index 1
    // halves 20 to 10 and -10 to -5, so the factor is 10/65536; raw 0 gives -5 and raw 32768 gives
    // 0.
    double range = settings.Polarity == 0 ? 10.0 : 20.0;
    offset = settings.Polarity == 0 ? 0.0 : -10.0;
    // One halving per gain step (a gain index beyond the real ones only makes the range vanish).
    const int steps = static_cast<int>(std::min<std::uint32_t>(settings.GainIndex, 2048));
    range = std::ldexp(range, -steps);
    offset = std::ldexp(offset, -steps);
    double divisor = 65536.0;
    // Converter 3 replaces the range worked out above, so polarity and gain have no effect on it:
    // the factor is 20/16777216 and the offset -10.
    if (converter == 3) {
        range = 20.0;
        offset = -10.0;
        divisor = 16777216.0;
    }
    factor = range / divisor;
}

// Step 4 of command 2 for one channel; true when the group holds a counter because of it.
bool SetUpInputChannel(TMeasInputGroup group, TMeasHost host, std::uint32_t i, bool& endCommand) {
    const std::optional<TMeasInputChannel> channel = group.Channel(i);
    if (!channel) return false;
    const std::uint32_t number = group.GroupNumber();
    const std::uint8_t kind = InputKind(*channel);
    // Stored before the board is looked up, so the record carries its kind even when the channel
    // is refused below.
    channel->SetChannelKind(kind);
    const std::optional<gpi::TBoardRef> ref = gpi::ChannelBoard(group, *channel);
    // A resolved entry is not enough: its board number is whatever the name lookup returned and
    // may lie outside the tables indexed below.
    if (!ref || !IsBoard(ref->Board)) {
        ReportChannel(host, number, i, HM_INPUT_CHANNEL_RANGE);
        return false;
    }
    const std::int32_t board = ref->Board;
    const TBoard& record = Boards[static_cast<std::size_t>(board)];
    const std::int32_t ch = channel->ChannelNumber();
    switch (kind) {
    case kKindAnalog: {
        const std::uint32_t adMode = BoardSettings[static_cast<std::size_t>(board)].ADMode;
        std::int64_t inputs = record.Flashdaten.AD.Anzahl;
        // ADMode 1 leaves half of the inputs: with 16 on the card, channels 0 to 7 are accepted
        // and 8 is refused.
        if (adMode == 1) inputs /= 2;
        const TInputChannelSettings* settings = InputChannelSettings(board, 0, ch);
        // The channel must exist on the card and also have a settings entry, since the scaling
        // below dereferences that entry.
        if (ch < 0 || ch >= inputs || settings == nullptr) {
            ReportChannel(host, number, i, HM_INPUT_CHANNEL_RANGE);
            return false;
        }
        // Taking the flag cannot fail.
        (void)SetDifferentialMode(board, static_cast<std::uint8_t>(adMode));
        double factor = 0.0;
        double offset = 0.0;
        AnalogInputScaling(*settings, record.Flashdaten.AD.Wandler, factor, offset);
        GfsMeasSetInputScaling(host.Address(), number, static_cast<std::uint16_t>(i), factor, offset,
                               kScalingType);
        return false;
    }
    case kKindDigital: {
        const bool madeInputs = ForEachLine(ch, gpi::InputDigitalLines(board), [&](std::int32_t line) {
            return DIO_SetTTLChannelDirection(board, line, 0) == 0;
        });
        if (!madeInputs) {
            ReportChannel(host, number, i, HM_INPUT_CHANNEL_RANGE);
            // Ends the channel loop in MeasInputGroupInit through a flag of its own, next to the
            // loop's check of the error state.
            endCommand = true;
            return false;
        }
        // Factor 1 and offset 0 hand the raw value through unchanged.
        GfsMeasSetInputScaling(host.Address(), number, static_cast<std::uint16_t>(i), 1.0, 0.0, kScalingType);
        return false;
    }
    case kKindCounter:
        // A counter the card or the settings table does not have is left alone.
        if (ch < 0 || ch >= record.Flashdaten.CT.Anzahl || InputChannelSettings(board, 2, ch) == nullptr)
            return false;
        GfsMeasSetInputScaling(host.Address(), number, static_cast<std::uint16_t>(i), 1.0, 0.0, kScalingType);
        // Tells MeasInputGroupInit that a single-value group needs the virtual single mode; the
        // other modes ignore it.
        return true;
    default:
        ReportChannel(host, number, i, HM_INPUT_CHANNEL_KIND);
        return false;
    }
}

// The returned value is the one used. The ring and disk set-ups make this call last and drop its
// result.
double SampleInterval(TMeasHost host, std::uint32_t group) {
    double seconds = 0.0;
    seconds = GfsMeasGetSampleInterval(host.Address(), group, &seconds);
    return seconds;
}

} // namespace

void WarnRate(std::int32_t board, double sampleInterval, std::uint16_t channelCount) {
    // Rejecting zero, negative and non-finite intervals first keeps the division below meaningful;
    // such a group gets no warning.
    if (!IsBoard(board) || !std::isfinite(sampleInterval) || sampleInterval <= 0.0) return;
    // Example: an interval of 0.001 s gives 1000 values per second for one channel, which passes,
    // and 2000 for two, which warns.
    if ((1.0 / sampleInterval) * channelCount <= kSingleValueRateLimit) return;
    auto& warned = RateWarned[static_cast<std::size_t>(board)];
    if (warned == 1) return;
    // Set before the box opens, so a call that arrives while it is on screen does not open a
    // second one.
    warned = 1;
    plat::ShowMessageBox(kRateWarningText, kRateWarningCaption, plat::kMbOk);
}

// Must pass before any host memory is taken. It returns the shared error state, so an error left
// by an earlier step also makes it false.
bool CheckGroupLimits(TMeasInputGroup Group) {
    const TMeasHost host = Group.Host();
    const std::uint32_t number = Group.GroupNumber();
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    std::uint16_t e = 0;
    GfsMeasGetTriggerSettings(host.Address(), number, 1, &a, &b, &c, &d, &e);
    // At most one trigger refusal is reported: `e` is looked at only when `a` and `d` are both
    // zero.
    if (a != 0 || d != 0)
        ReportGroup(host, number, HM_TRIGGER_REFUSED);
    else if (e != 0)
        ReportGroup(host, number, HM_TRIGGER_E_REFUSED);
    const std::optional<TMeasInputChannel> first = gpi::FirstChannel(Group);
    // Compares each further channel with the first and stops once an error is set. A group without
    // channels skips the loop.
    for (std::uint32_t i = 2; first && i <= Group.ChannelCount() && NoError(); ++i) {
        const std::optional<TMeasInputChannel> channel = Group.Channel(i);
        if (channel && channel->BoardEntryNumber() != first->BoardEntryNumber())
            ReportGroup(host, number, HM_SEVERAL_BOARD_ENTRIES);
    }
    return NoError();
}

void AllocRingBuffers(TMeasInputGroup Group) {
    const TMeasHost host = Group.Host();
    const std::uint32_t number = Group.GroupNumber();
    // Block size times multiplier: 1000 x 32 = 32000 values fit, 1000 x 33 = 33000 are refused.
    // Past this check the count can be narrowed to 16 bits without loss.
    const std::uint64_t n = gpi::ValuesPerBlock(host, number);
    if (n > kMaxRingValues) {
        ReportGroup(host, number, HM_RING_TOO_LARGE);
        return;
    }
    const std::uint16_t count = Group.ChannelCount();
    // Bytes for the whole group, not for one channel: 4 channels of 1000 values need 8000. Each
    // pass of the loop asks for more than this amount to be free before it allocates.
    const std::int64_t needed = std::int64_t{count} * kElementSize * static_cast<std::int64_t>(n);
    for (std::uint32_t i = 1; i <= count && NoError(); ++i) {
        const std::optional<TMeasInputChannel> channel = Group.Channel(i);
        if (!channel) break;
        if (GfsMeasGetFreeMemory(host.Address()) <= needed ||
            GfsMeasAllocMemory(host.Address(), channel->BufferField(), static_cast<std::uint16_t>(n),
                               kElementSize) == 0) {
            ReportGroup(host, number, HM_HOST_MEMORY);
            break;
        }
        // MeasInputGroupExit passes this size back when it frees the buffer, so it must equal the
        // count just allocated. If a later channel fails, the buffers already taken stay in their
        // records for that command to release.
        channel->SetRingSize(static_cast<std::uint32_t>(n));
        channel->SetRingIndex(1);
    }
    if (NoError()) SampleInterval(host, number);
}

void AllocDiskBuffer(TMeasInputGroup Group) {
    const TMeasHost host = Group.Host();
    const std::uint32_t number = Group.GroupNumber();
    if (!gpi::FirstChannel(Group)) return; // a group without channels records nothing
    const std::optional<gpi::TBoardRef> ref = gpi::GroupBoard(Group);
    const std::optional<TMeasBoardBlock> block = ref ? gpi::BoardBlockOf(*ref) : std::nullopt;
    if (!block) {
        // The entry has no block to hold the buffer: command 1 did not get one from the host.
        ReportGroup(host, number, HM_HOST_MEMORY);
        return;
    }
    // The buffer belongs to the board entry, so a second disk group on the same entry is refused;
    // overwriting the pointer would lose the first buffer.
    if (block->DiskBuffer() != nullptr) {
        ReportGroup(host, number, HM_DISK_BUFFER_HELD);
        return;
    }
    const std::uint64_t values =
        std::uint64_t{GfsMeasGetValuesPerBlock(host.Address(), number)} * Group.ChannelCount();
    // Unlike a ring, a disk buffer that is too large is cut rather than refused: 10000 values x 4
    // channels = 40000 becomes 32760.
    const auto count = static_cast<std::uint16_t>(std::min(values, kMaxDiskCount));
    // EndDiskMode frees the buffer with this stored count, so it has to match the count given to
    // the allocation below.
    block->SetDiskCount(count);
    if (GfsMeasGetFreeMemory(host.Address()) <= std::int64_t{count} * kElementSize ||
        GfsMeasAllocMemory(host.Address(), block->DiskBufferField(), count, kElementSize) == 0) {
        ReportGroup(host, number, HM_HOST_MEMORY);
        return;
    }
    SampleInterval(host, number);
}

// Works in stages: all channel kinds, the host's own group initialisation, the set-up of each
// channel, then the part that depends on the mode. An error in the channel stage ends the command
// before any buffer or acquisition is set up.
void MeasInputGroupInit(TMeasInputGroup Group) {
    const TMeasHost host = Group.Device().IsNil() ? TMeasHost() : Group.Device().Host();
    const std::uint32_t number = Group.GroupNumber();
    const std::uint16_t count = Group.ChannelCount();
    for (std::uint32_t i = 1; i <= count; ++i)
        if (const std::optional<TMeasInputChannel> channel = Group.Channel(i))
            channel->SetChannelKind(InputKind(*channel));
    // Runs after the loop above, so the host receives a group whose channel records already carry
    // their kinds.
    GfsMeasInitInputGroup(host.Address(), Group.Address());
    Group.SetMaxValuesPerTransfer(kMaxValuesPerTransfer);

    bool holdsCounter = false;
    bool endCommand = false;
    // The call stands to the left of `||`, so each channel is still set up after a counter has
    // been found; swapped, the short circuit would skip it.
    for (std::uint32_t i = 1; i <= count && NoError() && !endCommand; ++i)
        holdsCounter = SetUpInputChannel(Group, host, i, endCommand) || holdsCounter;
    if (!NoError()) return;

    switch (Group.AcquisitionMode()) {
    case AM_SINGLE: {
        const std::optional<gpi::TBoardRef> ref = gpi::GroupBoard(Group);
        if (!ref) return; // a group without channels sets up nothing
        WarnRate(ref->Board, SampleInterval(host, number), count);
        // Only a counter makes a single-value group run an acquisition; groups with just analog
        // and digital channels end here after the rate check.
        if (holdsCounter) {
            // The group is listed only once the mode is set. EndVirtualSingle relies on that list
            // to stop the acquisition with the last group.
            if (SetVirtualSingleMode(ref->Board) == 0)
                gpi::AddVirtualSingleGroup(ref->Board, Group.Address());
            if (NoError()) ConfigureBlockMode(Group);
        }
        return;
    }
    case AM_RING:
        if (CheckGroupLimits(Group)) AllocRingBuffers(Group);
        return;
    case AM_DISK:
        if (CheckGroupLimits(Group)) {
            // Multiplied in 64 bits and tested before the narrowing, because a total above
            // 4294967295 would wrap to a small number and pass the capacity check.
            const std::uint64_t values =
                std::uint64_t{count} * GfsMeasGetValuesPerBlock(host.Address(), number);
            if (values > std::numeric_limits<std::uint32_t>::max() ||
                GfsMeasCheckDiskCapacity(host.Address(), static_cast<std::uint32_t>(values)) == 0)
                ReportGroup(host, number, HM_DISK_CAPACITY);
            else
                AllocDiskBuffer(Group);
        }
        return;
    case AM_BLOCK:
        if (NoError()) ConfigureBlockMode(Group);
        return;
    default:
        ReportGroup(host, number, HM_ACQUISITION_MODE);
        return;
    }
}

// Goes through the channels in order and stops at the first error; channels done before it keep
// their scaling and line directions.
void MeasOutputGroupInit(TMeasOutputGroup Group) {
    const TMeasHost host = Group.Device().IsNil() ? TMeasHost() : Group.Device().Host();
    const std::uint32_t number = Group.GroupNumber();
    const std::uint16_t count = Group.ChannelCount();
    for (std::uint32_t i = 1; i <= count && NoError(); ++i) {
        const std::optional<TMeasOutputChannel> channel = Group.Channel(i);
        if (!channel) break;
        const std::uint8_t kind = OutputKind(*channel);
        channel->SetChannelKind(kind);
        const std::optional<gpi::TBoardRef> ref = gpi::ChannelBoard(Group, *channel);
        if (!ref || !IsBoard(ref->Board)) {
            ReportChannel(host, number, i, HM_OUTPUT_CHANNEL);
            return;
        }
        const std::int32_t board = ref->Board;
        const TBoard& record = Boards[static_cast<std::size_t>(board)];
        const std::int32_t ch = channel->ChannelNumber();
        const auto index = static_cast<std::uint16_t>(i);
        switch (kind) {
        case kKindAnalog:
            // The channel must lie within both the card's outputs and the settings table. The
            // factor 20/65535 puts code 0 at -10 and code 65535 at exactly +10, hence 65535 here
            // and not the 65536 of the inputs.
            if (ch >= 0 && ch < record.Flashdaten.DA.Anzahl && ch < kOutputSettingsChannels)
                GfsMeasSetOutputScaling(host.Address(), number, index, 20.0 / 65535.0, -10.0, kScalingType);
            else
                ReportError(host, HM_OUTPUT_CHANNEL, nullptr, 0);
            break;
        case kKindDigital: {
            // Mirror of the digital inputs: direction 1 makes each line of the channel's width an
            // output.
            const bool madeOutputs = ForEachLine(ch, gpi::OutputDigitalLines(board), [&](std::int32_t line) {
                return DIO_SetTTLChannelDirection(board, line, 1) == 0;
            });
            if (!madeOutputs) {
                ReportChannel(host, number, i, HM_OUTPUT_CHANNEL);
                return;
            }
            GfsMeasSetOutputScaling(host.Address(), number, index, 1.0, 0.0, kScalingType);
            break;
        }
        case kKindCounter:
            if (ch < 0)
                GfsMeasSetOutputScaling(host.Address(), number, index, 1.0, 0.0, kScalingType);
            else
                ReportError(host, HM_OUTPUT_CHANNEL, nullptr, 0);
            break;
        // An unknown kind is passed over without a report, whereas the input side reports it.
        default:
            break;
        }
    }
}

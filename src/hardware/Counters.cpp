/*
 * Configures a board's counters through its registers, keeps their settings and channel list in
 * memory, and returns their latest counts scaled by mode. ConfigureCounter checks the arguments,
 * stores the entry and then takes one of two register paths, chosen by bIsCounterModul.
 * AddCTChannel, SetCounterChannelProperty and ResetCounterChannel judge a channel by the mode
 * stored there, so a counter is configured before it is listed or adjusted. GetCounterValue works
 * from the stored list and latest values, and on counter modules its calls also drive the periodic
 * re-arm.
 */
#include "hardware/Counters.h"

#include "device/ADAPTER_USB.h"
#include "device/RegisterMap.h"
#include "device/Registers.h"
#include "hardware/MODULE_MeasurementProcessor.h"

#include <algorithm>
#include <mutex>

// Each table of Entries is indexed in two ways: the Channel field by list position, the other
// fields by channel number. Listing channel 3 first stores 3 in Entries[0].Channel, while its mode
// and latest value stay in Entries[3].
std::array<TCounterSetup, kBoardSlots> CounterSetups{};

namespace {

// Register 47: the mode field of a counter, and its data width and input select bits.
constexpr unsigned kFieldBits = 5;
// Five bits per counter: counter 0 owns bits 0 to 4 and counter 1 bits 5 to 9, which is why the
// width bits begin at 10 and the input select bits at 12.
constexpr std::uint32_t kFieldMask = 0x1Fu;
constexpr unsigned kWidthActiveBit = 10;
constexpr unsigned kInputSelectBit = 12;
// Register 48.
constexpr unsigned kIncResetLevelBit = 2;
// The bits named inverted are set for an argument bit of 0: edge 0, or an even resolution word.
constexpr unsigned kIncInvertedEdgeBit = 3;
constexpr unsigned kIncResetOffBit = 4;
constexpr unsigned kIncInvertedLowBit = 5;
constexpr unsigned kIncInvertedHighBit = 6;
constexpr std::uint32_t kIncAlwaysSet = 0x80u;
constexpr unsigned kIncResetMode3Bit = 8;
constexpr unsigned kIncWidthActiveBit = 9;
// EnableMask bit of the incremental counter's clear at start.
constexpr std::uint32_t kIncClearOnStart = 4;
// Re-armed counters of a counter module also get bit 8 + c.
constexpr unsigned kRearmShift = 8;
// Compared after masking with 0xF000, so the lower twelve bits of the ident do not matter: 0x3105
// counts as grouped.
constexpr std::uint32_t kGroupedModuleIdent = 0x3000u;
constexpr std::uint32_t kModuleIdentKindMask = 0xF000u;

bool InRange(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
}

// Shifting a 32-bit value by 32 or more is undefined in C++, so such a bit number gives 0; WithBit
// then returns its value unchanged.
std::uint32_t Bit(unsigned bit) {
    return bit < 32 ? 1u << bit : 0u;
}

std::uint32_t WithBit(std::uint32_t value, unsigned bit, bool set) {
    return set ? value | Bit(bit) : value & ~Bit(bit);
}

// Does not check the index. Callers must have passed IsBoardOpen or ValidBoardIndex first.
TCounterSetup& SetupOf(std::int32_t board) {
    return CounterSetups[static_cast<std::size_t>(board)];
}
// The second argument is a channel number, except where the Channel field is wanted; then it is a
// list position.
TCounterEntry& EntryOf(std::int32_t board, std::int32_t channel) {
    return SetupOf(board).Entries[static_cast<std::size_t>(channel)];
}

bool ValidBoardIndex(std::int32_t board) {
    return board >= 0 && board < kBoardSlots;
}

// List positions that hold a counter: nCTChannelListSize, kept inside the entry table.
std::int32_t ListedCount(const TBoard& board) {
    // The clamp keeps loops over the list inside Entries even when the stored size is negative or
    // too large.
    return std::clamp<std::int32_t>(board.nCTChannelListSize, 0, kCounterEntries);
}

// ERR_RANGE when the board offers no counter Channel for Mode, else 0.
BoardResult CheckChannel(const TBoard& board, std::int32_t channel, std::int32_t mode) {
    if (channel < 0) return ERR_RANGE;
    const std::int32_t count = board.Flashdaten.CT.Anzahl;
    // With one counter on the card, channel 1 is refused in frequency mode but gets past this test
    // in incremental mode, which uses a second channel. The limits below still apply to it.
    if (channel >= count && !(count == 1 && mode == CT_MODE_INCREMENTAL)) return ERR_RANGE;
    if (channel > kMaxCounterChannel) return ERR_RANGE;
    const std::int32_t addressable = board.bIsCounterModul ? kCounterModuleCounters : kIntegratedCounters;
    if (channel >= addressable) return ERR_RANGE;
    return 0;
}

// CheckChannel with the mode the channel's entry holds.
BoardResult CheckConfiguredChannel(std::int32_t board, std::int32_t channel) {
    // The bounds are tested before the entry is read, since the channel indexes the table. The
    // verdict depends on the stored mode, so it can change when the channel is configured again.
    if (channel < 0 || channel > kMaxCounterChannel) return ERR_RANGE;
    const auto mode = static_cast<std::int32_t>(EntryOf(board, channel).Mode);
    return CheckChannel(BoardOf(board), channel, mode);
}

// Interpolation 1x, 2x, 4x as the box codes it.
std::uint32_t InterpolationCode(std::int32_t interpolation) {
    // Arguments 0, 1 and 2 become 2, 1 and 0. The argument must already be in that range: 3 would
    // wrap to a value with all bits set.
    return static_cast<std::uint32_t>(2 - interpolation);
}

// Holds arguments that ConfigureCounter has already range-checked and made unsigned, so that they
// can be shifted into register fields without spilling into neighbouring bits.
struct CounterArgs {
    std::int32_t Board;
    std::int32_t Channel;
    std::int32_t Mode;
    std::uint32_t Edge; // as the box counts it (inverted on cards without optical decoupling)
    std::uint32_t Direction;
    // Not range-checked, unlike the other flags, so a user of it must mask out the bit it needs.
    std::uint32_t Option;
    std::uint32_t StartValue;
    std::uint32_t ClearOnStart;
    // Set for reset modes 1 to 3; Reset2 and Reset3 add the distinction for modes 2 and 3.
    bool ResetOn;
    bool Reset2;
    bool Reset3;
    std::uint32_t ResetLevel;
    std::uint32_t Interpolation; // the box's code
};

BoardResult ConfigureModuleCounter(const CounterArgs& a, TCounterSetup& setup, const TCounterEntry& entry) {
    const std::int32_t b = a.Board;
    const auto ch = static_cast<unsigned>(a.Channel);
    // The mask gathers counters over successive calls: configuring counter 0 and then counter 2
    // writes 1 and then 5, so counters selected earlier stay selected.
    setup.EnableMask |= Bit(ch);
    // A counter set-up reports what it refuses and the reads it cannot trust; the results of its
    // register writes are not examined (the host's group set-up reports none of them).
    (void)WriteRegister(b, kRegModuleCounterSelect, setup.EnableMask);
    (void)WriteRegister(b, kRegCounterEnable, 0);

    // This mode ends after the selection; the counter's measuring registers keep what they held.
    if (a.Mode == CT_MODE_ENABLE_ONLY) return 0;

    if (a.Mode != CT_MODE_INCREMENTAL) {
        std::uint32_t r89 = 0, r92 = 0, r94 = 0, r91 = 0;
        // These registers hold one bit per counter, so each is read, changed in one bit and
        // written back to preserve the other counters. All reads come before the first of these
        // writes, so a failed read leaves the four registers as they were.
        if (!ReadRegisterChecked(b, kRegModuleCounterTimed, r89) ||
            !ReadRegisterChecked(b, kRegModuleCounterLength, r92) ||
            !ReadRegisterChecked(b, kRegModuleCounterDirection, r94) ||
            !ReadRegisterChecked(b, kRegModuleCounterEdge, r91))
            return ERR_DEVICE;
        // The two flags together tell the measuring modes apart: frequency sets timed only, period
        // length only, pulse width both, and impulse neither.
        const bool measuresTime = a.Mode == CT_MODE_FREQUENCY || a.Mode == CT_MODE_PULSE_WIDTH;
        const bool measuresLength = a.Mode == CT_MODE_PERIOD || a.Mode == CT_MODE_PULSE_WIDTH;
        // Write results not examined, as above.
        (void)WriteRegister(b, kRegModuleCounterTimed, WithBit(r89, ch, measuresTime));
        (void)WriteRegister(b, kRegModuleCounterLength, WithBit(r92, ch, measuresLength));
        (void)WriteRegister(b, kRegModuleCounterDirection,
                            WithBit(r94, ch, a.Mode == CT_MODE_IMPULSE && a.Direction == 1));
        (void)WriteRegister(b, kRegModuleCounterEdge, WithBit(r91, ch, a.Edge == 1));
        return 0;
    }

    // Incremental counter. Modules of the grouped kind split their counters into two halves:
    // the first half takes the encoder set-up, the second the resolution bits.
    std::int32_t group = 0;
    // With four counters on a grouped module, half is 2, so channel 3 falls in group 1 at bit 1.
    // On other modules the group stays 0 and the bit is the channel itself.
    std::int32_t bitInGroup = a.Channel;
    const TBoard& board = BoardOf(b);
    if ((board.dwCounterModulIdent & kModuleIdentKindMask) == kGroupedModuleIdent) {
        const std::int32_t half = board.Flashdaten.CT.Anzahl / 2;
        // Fewer than two counters give a half of 0, which must not be used as a divisor.
        if (half > 0) {
            group = a.Channel / half;
            bitInGroup = a.Channel % half;
        }
    }
    std::uint32_t r92 = 0, r90 = 0, r89 = 0, r91 = 0, r93 = 0, r94 = 0;
    // All six registers are read whichever half the channel is in, so a failed read of one that
    // this half would not use also ends the set-up.
    if (!ReadRegisterChecked(b, kRegModuleCounterLength, r92) ||
        !ReadRegisterChecked(b, kRegModuleCounterResetOff, r90) ||
        !ReadRegisterChecked(b, kRegModuleCounterTimed, r89) ||
        !ReadRegisterChecked(b, kRegModuleCounterEdge, r91) ||
        !ReadRegisterChecked(b, kRegModuleCounterLowRes, r93) ||
        !ReadRegisterChecked(b, kRegModuleCounterDirection, r94))
        return ERR_DEVICE;
    if (group == 0) {
        // Each counter has two interpolation bits here: channel 1 uses bits 2 and 3, so code 2
        // sets bit 3 and clears bit 2. From channel 16 on the shift reaches 32 and the register
        // value stays unchanged.
        const unsigned shift = 2 * ch;
        r92 = (r92 & ~(Bit(shift) | Bit(shift + 1))) | (shift < 32 ? a.Interpolation << shift : 0u);
        // Write results not examined, as above.
        (void)WriteRegister(b, kRegModuleCounterLength, r92);
        (void)WriteRegister(b, kRegModuleCounterResetOff, WithBit(r90, ch, !a.ResetOn));
        // Only the image kept in the setup changes here; this function does not write it to the
        // board.
        setup.Register95Image = WithBit(setup.Register95Image, ch, a.Reset2);
        (void)WriteRegister(b, kRegModuleCounterTimed, WithBit(r89, ch, a.ResetLevel == 0));
        (void)WriteRegister(b, kRegModuleCounterEdge, WithBit(r91, ch, a.Edge == 0));
    } else {
        // The resolution bits go in inverted. Resolution 0x10000 has an even low word and an odd
        // high word, so the low-resolution bit is set and the direction bit cleared.
        const auto bit = static_cast<unsigned>(bitInGroup);
        // Write results not examined, as above.
        (void)WriteRegister(b, kRegModuleCounterLowRes, WithBit(r93, bit, (entry.ResolutionLow & 1u) == 0));
        (void)WriteRegister(b, kRegModuleCounterDirection,
                            WithBit(r94, bit, (entry.ResolutionHigh & 1u) == 0));
    }
    return 0;
}

// Measuring modes and the incremental mode exclude each other on such a card: configuring one
// clears the register of the other. EnableMask is only collected on this path, not written.
BoardResult ConfigureIntegratedCounter(const CounterArgs& a, TCounterSetup& setup,
                                       const TCounterEntry& entry) {
    const std::int32_t b = a.Board;
    const auto ch = static_cast<unsigned>(a.Channel);

    if (a.Mode != CT_MODE_INCREMENTAL) {
        std::uint32_t code = 0;
        if (a.Mode == CT_MODE_FREQUENCY) code = 4;
        if (a.Mode == CT_MODE_PERIOD) code = 2;
        if (a.Mode == CT_MODE_PULSE_WIDTH) code = 6;
        // Write results are not examined, as on a counter module.
        (void)WriteRegister(b, kRegIncremental, 0);
        std::uint32_t modes = 0;
        if (!ReadRegisterChecked(b, kRegCounterModes, modes)) return ERR_DEVICE;
        const unsigned shift = kFieldBits * ch;
        // Clearing the field also switches off this counter's data width, so a width has to be set
        // after ConfigureCounter, not before. The input select bits are kept.
        modes &= ~(kFieldMask << shift) & ~Bit(kWidthActiveBit + ch);
        // Only bit 0 of the option belongs to the counter's field.
        const std::uint32_t field = code | a.Edge | (a.Option & 1u) << 3 | a.Direction << 4;
        // Frequency on channel 1 with edge 1, direction 0 and an even option gives field 5,
        // shifted by 5 to 0xA0.
        modes |= field << shift;
        // Not examined, as above.
        (void)WriteRegister(b, kRegCounterModes, modes);
        if (a.ClearOnStart == 1) setup.EnableMask |= Bit(ch);
        return 0;
    }

    // Not examined, as above.
    (void)WriteRegister(b, kRegCounterModes, 0);
    if (ch == 0) {
        // The register is built afresh, without the bits for the high resolution and the data
        // width. Channel 0 must therefore be configured before channel 1, or those settings are
        // lost. Code 2, reset level 1, edge 1, reset on in mode 1 and an even low word give 2 + 4
        // + 0x20 + 0x80 = 0xA6.
        const std::uint32_t value = a.Interpolation | a.ResetLevel << kIncResetLevelBit |
                                    (1u - a.Edge) << kIncInvertedEdgeBit |
                                    (a.ResetOn ? 0u : 1u) << kIncResetOffBit |
                                    (1u - (entry.ResolutionLow & 1u)) << kIncInvertedLowBit | kIncAlwaysSet |
                                    (a.Reset3 ? 1u : 0u) << kIncResetMode3Bit;
        // Not examined, as above.
        (void)WriteRegister(b, kRegIncremental, value);
        // A start value other than 0 takes precedence: the clear at start is then not requested.
        if (a.StartValue != 0)
            (void)WriteRegister(b, kRegIncrementalStart, a.StartValue);
        else if (a.ClearOnStart == 1)
            setup.EnableMask |= kIncClearOnStart;
        return 0;
    }
    // Read and changed in one bit, because the rest of the register holds what channel 0 set up.
    std::uint32_t inc = 0;
    if (!ReadRegisterChecked(b, kRegIncremental, inc)) return ERR_DEVICE;
    // Not examined, as above.
    (void)WriteRegister(b, kRegIncremental,
                        WithBit(inc, kIncInvertedHighBit, (entry.ResolutionHigh & 1u) == 0));
    return 0;
}

bool IsWidth(std::int32_t value) {
    // The upper end is 31 because the width is written as a single bit of a 32-bit register. Other
    // values are no error; they mean that the width is switched off.
    return InRange(value, 8, 31);
}

// The re-arm of a counter module's measuring counters: every listed frequency, period and
// pulse-width counter is selected again.
void Rearm(std::int32_t b) {
    TCounterSetup& setup = SetupOf(b);
    setup.PollCount = 0;
    // Rebuilt from the list, so counters that are unlisted or in other modes drop out of the mask.
    setup.EnableMask = 0;
    const std::int32_t listed = ListedCount(BoardOf(b));
    for (std::int32_t i = 0; i < listed; ++i) {
        // Entry i supplies only the channel number; the mode is then taken from that channel's own
        // entry. A channel listed twice sets the same bits again.
        const std::uint32_t channel = setup.Entries[static_cast<std::size_t>(i)].Channel;
        if (channel > static_cast<std::uint32_t>(kMaxCounterChannel)) continue;
        const std::uint32_t mode = setup.Entries[channel].Mode;
        // For channel 3 this sets bits 3 and 11, or 0x808.
        if (mode == CT_MODE_FREQUENCY || mode == CT_MODE_PERIOD || mode == CT_MODE_PULSE_WIDTH)
            setup.EnableMask |= Bit(channel) | Bit(kRearmShift + channel);
    }
    if (setup.EnableMask != 0) {
        // The re-arm runs inside a value read, which reports every failure as the value 0: its
        // writes are not examined.
        (void)WriteRegister(b, kRegModuleCounterSelect, setup.EnableMask);
        (void)WriteRegister(b, kRegCounterEnable, 0);
    }
}

} // namespace

// Nothing is stored or written until every argument has passed. The channel is tested before the
// mode, so a call with both wrong returns ERR_RANGE. The entry is stored before the registers are
// touched, so after ERR_DEVICE it already holds the new settings.
BoardResult ConfigureCounter(std::int32_t Board, std::int32_t Channel, std::int32_t Mode, std::int32_t Edge,
                             std::int32_t Direction, std::int32_t Option, std::int32_t StartValue,
                             std::int32_t Resolution, std::int32_t ClearOnStart, std::int32_t ResetMode,
                             std::int32_t ResetLevel, std::int32_t Interpolation) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    const TBoard& board = BoardOf(Board);
    if (const BoardResult r = CheckChannel(board, Channel, Mode); r != 0) return r;
    if (!InRange(Mode, 0, 5)) return ERR_COUNTER_MODE;
    if (StartValue < 0 || !InRange(Edge, 0, 1) || !InRange(Direction, 0, 1) || !InRange(ClearOnStart, 0, 1) ||
        !InRange(ResetMode, 0, 3) || !InRange(ResetLevel, 0, 1) || !InRange(Interpolation, 0, 2))
        return ERR_ARGUMENT;

    // Done after the range check, so the flipped edge is still 0 or 1, as the bit arithmetic
    // further on requires.
    if (!board.bOptodecoupled) Edge = 1 - Edge;
    const CounterArgs args{Board,
                           Channel,
                           Mode,
                           static_cast<std::uint32_t>(Edge),
                           static_cast<std::uint32_t>(Direction),
                           static_cast<std::uint32_t>(Option),
                           static_cast<std::uint32_t>(StartValue),
                           static_cast<std::uint32_t>(ClearOnStart),
                           ResetMode != 0,
                           ResetMode == 2,
                           ResetMode == 3,
                           static_cast<std::uint32_t>(ResetLevel),
                           InterpolationCode(Interpolation)};

    TCounterSetup& setup = SetupOf(Board);
    TCounterEntry& entry = EntryOf(Board, Channel);
    const auto resolution = static_cast<std::uint32_t>(Resolution);
    entry.Mode = static_cast<std::uint32_t>(Mode);
    entry.ClearOnStart = args.ClearOnStart;
    entry.StartValue = args.StartValue;
    // Resolution 0x00010002 is kept as low word 2 and high word 1. A negative value is split by
    // its bit pattern.
    entry.ResolutionLow = resolution & 0xFFFFu;
    entry.ResolutionHigh = resolution >> 16;

    return board.bIsCounterModul ? ConfigureModuleCounter(args, setup, entry)
                                 : ConfigureIntegratedCounter(args, setup, entry);
}

BoardResult AddCTChannel(std::int32_t Board, std::int32_t Channel) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    const std::int32_t size = board.nCTChannelListSize;
    // The list takes one counter more than the card counts: the incremental counter of a card
    // with one counter also lists its second channel.
    if (size < 0 || size > board.Flashdaten.CT.Anzahl || size >= kCounterEntries) return ERR_RANGE;
    if (const BoardResult r = CheckConfiguredChannel(Board, Channel); r != 0) return r;
    // Only the Channel field is set; the other fields of this entry belong to the channel whose
    // number equals size. Duplicates are accepted and take a list position each.
    EntryOf(Board, size).Channel = static_cast<std::uint32_t>(Channel);
    board.nCTChannelListSize = size + 1;
    return 0;
}

BoardResult SetCounterChannelProperty(std::int32_t Board, std::int32_t Channel, std::int32_t Prop,
                                      std::int32_t Value) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    if (Prop != CT_PROP_INPUT_SELECT && Prop != CT_PROP_DATA_WIDTH) return ERR_ARGUMENT;
    if (const BoardResult r = CheckConfiguredChannel(Board, Channel); r != 0) return r;
    const auto ch = static_cast<unsigned>(Channel);
    // Only bit 0 counts for the input select, so a value of 2 clears it.
    const bool select = (Value & 1) != 0;

    if (Prop == CT_PROP_INPUT_SELECT) {
        const std::uint32_t reg = BoardOf(Board).bIsCounterModul ? kRegModuleCounterInput : kRegCounterModes;
        // A counter module has a register of its own with input bits from bit 0; an integrated
        // counter shares register 47, so channel 1 uses bit 13 there.
        const unsigned bit = BoardOf(Board).bIsCounterModul ? ch : kInputSelectBit + ch;
        std::uint32_t value = 0;
        if (!ReadRegisterChecked(Board, reg, value)) return ERR_DEVICE;
        // A property is reported taken once its register could be read; the write is not examined.
        (void)WriteRegister(Board, reg, WithBit(value, bit, select));
        return 0;
    }

    const bool width = IsWidth(Value);
    // For the other channels of this mode the call succeeds without touching a register.
    if (EntryOf(Board, Channel).Mode == CT_MODE_INCREMENTAL) {
        // The incremental counter's data width belongs to its second channel.
        if (Channel != 1) return 0;
        std::uint32_t inc = 0;
        if (!ReadRegisterChecked(Board, kRegIncremental, inc)) return ERR_DEVICE;
        // Not examined, as above.
        (void)WriteRegister(Board, kRegIncremental, WithBit(inc, kIncWidthActiveBit, width));
        if (width) (void)WriteRegister(Board, kRegIncrementalWidth, Bit(static_cast<unsigned>(Value)));
        return 0;
    }
    // Only counters 0 and 1 have a data width register (43, 44) and width bit in register 47.
    if (Channel >= kIntegratedCounters) return ERR_RANGE;
    // Width 16 on channel 1 writes 0x10000 to the second width register and sets bit 11 here. A
    // value outside 8 to 31 clears that bit and leaves the width register alone.
    std::uint32_t modes = 0;
    if (!ReadRegisterChecked(Board, kRegCounterModes, modes)) return ERR_DEVICE;
    // Not examined, as above.
    if (width) (void)WriteRegister(Board, kRegCounterWidth0 + ch, Bit(static_cast<unsigned>(Value)));
    (void)WriteRegister(Board, kRegCounterModes, WithBit(modes, kWidthActiveBit + ch, width));
    return 0;
}

BoardResult ResetCounterChannel(std::int32_t Board, std::int32_t Channel) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    // Whatever makes the channel unusable is reported as ERR_ARGUMENT, not as the ERR_RANGE of the
    // other calls.
    if (!InRange(Channel, 0, kCounterModuleCounters - 1) || CheckConfiguredChannel(Board, Channel) != 0)
        return ERR_ARGUMENT;
    // Selects this counter alone and leaves the stored EnableMask as it is. Here the write results
    // are returned, and a failed selection skips the second write.
    if (const BoardResult r =
            WriteRegisterEx(Board, kRegModuleCounterSelect, Bit(static_cast<unsigned>(Channel)));
        r != 0)
        return r;
    return WriteRegisterEx(Board, kRegCounterEnable, 0);
}

// Each refusal returns 0, so a caller cannot tell it from a count of 0.
BoardResult GetCounterValue(std::int32_t Board, std::int32_t Channel) {
    if (!IsBoardOpen(Board)) return 0;
    if (!InRange(Channel, 0, kMaxCounterValueChannel)) return 0;
    TBoard& board = BoardOf(Board);
    TMeasurementProcessor* processor = board.cMeasProcessor.get();
    if (processor == nullptr || !processor->DataAvailable() || !board.bVirtualSingleMode) return 0;

    TCounterSetup& setup = SetupOf(Board);
    if (board.bIsCounterModul) {
        // The count is shared by all channels of the board and also advances for unlisted ones.
        // From a count of 0 with a limit of 100, 101 calls raise it to 101 and the next one
        // re-arms and starts again at 0.
        if (setup.PollCount > setup.PollLimit)
            Rearm(Board);
        else
            ++setup.PollCount;
    }

    const std::int32_t listed = ListedCount(board);
    bool isListed = false;
    for (std::int32_t i = 0; i < listed && !isListed; ++i)
        isListed = setup.Entries[static_cast<std::size_t>(i)].Channel == static_cast<std::uint32_t>(Channel);
    if (!isListed) return 0;

    const TCounterEntry& entry = EntryOf(Board, Channel);
    std::uint32_t value = 0;
    {
        // The lock covers just the copy; the scaling works on the local value.
        std::lock_guard lock(processor->UpdateLock());
        value = entry.LatestValue;
    }
    // A period count of 50 becomes 5000. The product is unsigned 32-bit and wraps: 42949673 times
    // 100 gives 4.
    if (entry.Mode == CT_MODE_FREQUENCY) value *= 10u;
    if (entry.Mode == CT_MODE_PERIOD || entry.Mode == CT_MODE_PULSE_WIDTH) value *= 100u;
    return static_cast<BoardResult>(value);
}

// Needs a valid board index but, unlike the configuration calls, no open board. A position past
// the end of the list gives -1.
std::int32_t CounterListChannel(std::int32_t Board, std::int32_t ListPosition) {
    if (!ValidBoardIndex(Board)) return -1;
    if (ListPosition < 0 || ListPosition >= ListedCount(BoardOf(Board))) return -1;
    const std::uint32_t channel = EntryOf(Board, ListPosition).Channel;
    return channel <= static_cast<std::uint32_t>(kMaxCounterChannel) ? static_cast<std::int32_t>(channel)
                                                                     : -1;
}

TCounterEntry* CounterEntry(std::int32_t Board, std::int32_t Channel) {
    if (!ValidBoardIndex(Board) || !InRange(Channel, 0, kMaxCounterChannel)) return nullptr;
    // Points into the static table, so it stays valid for the life of the program and must not be
    // freed.
    return &EntryOf(Board, Channel);
}

std::uint32_t* CounterLatestValueSlot(std::int32_t Board, std::int32_t ListPosition) {
    const std::int32_t channel = CounterListChannel(Board, ListPosition);
    // Positions that list the same channel share one slot. GetCounterValue reads it under the
    // processor's update lock, so a concurrent writer must hold that lock too.
    return channel < 0 ? nullptr : &EntryOf(Board, channel).LatestValue;
}

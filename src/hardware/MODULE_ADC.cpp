/*
 * Turns requests for channels, ranges, rates, delays and triggers into register words for an
 * acquisition board, and keeps the matching state in the board's TBoard record and in TriggerBits.
 * Single reads and the channel list both take their control words from GetADChannelCode: a read
 * selects, converts and fetches at once, while the list stores one word per position. The set-up
 * calls build on each other. ResetADChannelLists comes first because it also drops the trigger
 * bits and the differential flag; the channels follow, then SetSampleRate, whose limit can depend
 * on the list length, and last SetAutoADEOCDelay, which reads both list and rate.
 */
#include "hardware/MODULE_ADC.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "device/RegisterMap.h"
#include "device/Registers.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "platform/Text.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

// One word of trigger bits per board slot, indexed by board number. SetTriggerMode builds it and
// ResetADChannelLists zeroes it; neither sends it to the box.
std::array<std::uint32_t, kBoardSlots> TriggerBits{};

namespace {

// Register 63 of simultaneous modules: one gain bit per group of six channels, and the high-rate
// bit.
constexpr std::uint32_t kChannelsPerGainGroup = 6;
constexpr std::uint32_t kGainGroups = 2;
constexpr std::uint32_t kGainGroupBits = 0x3;
constexpr std::uint32_t kHighRateBit = 0x4;
constexpr double kHighRate = 100000.0;

// Channel words.
constexpr std::uint32_t kSimultanChannelMask = 0x0F;
constexpr std::uint32_t kSimultanDifferential = 0x10;
constexpr std::uint32_t kMuxChannelMask = 0x07;
constexpr std::uint32_t kMuxLow = 0x08;  // multiplexer of channels 0 to 7
constexpr std::uint32_t kMuxHigh = 0x10; // multiplexer of channels 8 to 15
constexpr std::uint32_t kMuxBoth = 0x18; // differential: both multiplexers
constexpr unsigned kMuxRangeShift = 5;
constexpr std::uint32_t kMuxRangeMask = 0x3;
constexpr std::uint32_t kAdasBase = 0x88CF;
constexpr unsigned kAdasChannelShift = 12;
constexpr unsigned kAdasRangeShift = 7;
constexpr std::uint32_t kAdasFieldMask = 0x7;
constexpr std::uint32_t kAdasModeBits = 0xC00;
constexpr std::uint32_t kAdasSingleEnded = 0x800;
constexpr std::uint32_t kAdasDevice0 = 0x10000; // channels 0 to 7
constexpr std::uint32_t kAdasDevice1 = 0x20000; // channels 8 to 15
// Twenty bits are kept, so the device bits of the ADAS3022 word (bits 16 and 17) survive in the
// list.
constexpr std::uint32_t kListWordMask = 0xFFFFF;

constexpr std::uint32_t kModeDifferential = 1;
constexpr std::uint32_t kModeAdasPseudo = 2;

constexpr std::uint32_t kSingleChannels = 16;
constexpr std::uint32_t kResultMask = 0xFFFFFF;
constexpr std::uint32_t kFailedValueBit = 0x80000000u;
// Register 24 takes three bytes on protocol 1.
constexpr std::uint32_t kMaxDivisor1 = 0xFFFFFF;

// Sample rate.
constexpr double kMinRate = 0.6;
constexpr std::uint32_t kDivisorOffset = 3;
constexpr std::uint32_t kDivisorOffsetAbove = 4;
constexpr std::int32_t kAudioMinRate = 8000;
constexpr std::int32_t kAudioMaxRate = 216000;
constexpr std::int32_t kAudioSingleRate = 54000;
constexpr std::int32_t kAudioDoubleRate = 108000;
constexpr double kAudioClock = 49152000.0;
constexpr std::int32_t kAudioMinDivisor = 2;
constexpr std::int32_t kAudioMaxDivisor = 24;

// Conversion delay.
constexpr std::int32_t kDelayUnitNs = 100;
constexpr std::int32_t kMinDelayUnits = 5;
constexpr std::int32_t kMaxDelayUnits = 512;
constexpr double kMinAutoDelayNs = 500.0;
constexpr std::int32_t kDefaultAutoDelayNs = 500;

std::size_t Index(std::uint32_t channel) {
    return static_cast<std::size_t>(channel);
}

bool IsProtocol2(std::int32_t board) {
    return AdapterOf(board).ProtocolVersion() == 2;
}

// The gain group of a channel of a simultaneous module, or false for a channel outside the
// groups (beyond the module's channels or above 11).
bool GainGroupOf(const TBoard& board, std::uint32_t channel, std::uint32_t& group) {
    // The second test holds even if the card reports more than 12 channels. It keeps the group at
    // 0 or 1, so GroupHasGain stays within the gain list and 1 << group can never reach
    // kHighRateBit, which lies in the same register. Channel 7 gives group 1, hence bit 0x2.
    if (channel >= board.Flashdaten.AD.Anzahl || channel >= kChannelsPerGainGroup * kGainGroups) return false;
    group = channel / kChannelsPerGainGroup;
    return true;
}

// True when a channel of the group is listed with a gain above 0.
bool GroupHasGain(const TBoard& board, std::uint32_t group) {
    // Group 0 covers entries 0 to 5 and group 1 entries 6 to 11. The group must come from
    // GainGroupOf, as no bound is checked here.
    const auto first = board.nADChannelGainList.begin() + group * kChannelsPerGainGroup;
    return std::any_of(first, first + kChannelsPerGainGroup, [](std::int32_t gain) { return gain > 0; });
}

// The gain groups of a single conversion on a simultaneous module: the channel's gain stored,
// and the group's bit of register 63 brought to the group's gain. 0 or the register error.
BoardResult SelectSimultanGain(std::int32_t board, TBoard& record, std::uint32_t channel,
                               std::uint32_t range) {
    // Stored before the group is tested, so that GroupHasGain already sees the new gain.
    record.nADChannelGainList[Index(channel)] = static_cast<std::int32_t>(range);
    std::uint32_t group = 0;
    if (!GainGroupOf(record, channel, group) || !GroupHasGain(record, group)) return 0;
    // The group has a single gain bit, so a channel asked for with gain 0 still converts with gain
    // when a neighbour in its group has one. The entry records that.
    record.nADChannelGainList[Index(channel)] = 1;
    std::uint32_t v = 0;
    BoardResult r = ReadRegisterEx(board, kRegGainGroups, v);
    if (r != 0) return r;
    // A value the box flagged as failed is not written back.
    if ((v & kFailedValueBit) != 0) return ERR_DEVICE;
    const std::uint32_t bit = 1u << group;
    // The register is written only when the bit is missing, and with the value just read, which
    // keeps the other group's bit and the high-rate bit.
    if ((v & bit) == 0) r = WriteRegisterEx(board, kRegGainGroups, v | bit);
    return r;
}

// Starts the selected conversion and reads its value. 0 or the register error.
BoardResult Convert(std::int32_t board, const TBoard& record, std::uint32_t& value) {
    // The channel must already be selected: this write triggers the conversion, and the reads
    // below fetch its result.
    BoardResult r = WriteRegisterEx(board, kRegSingleResult, 0);
    if (r != 0) return r;
    std::uint32_t v = 0;
    if (IsProtocol2(board)) {
        if (record.dwAlteraRevision >= kRevisionConversionStatus) {
            // Read, this analog-output register is the conversion's status.
            std::uint32_t status = 0;
            r = ReadRegisterEx(board, kRegAnalogOut1, status);
            if (r != 0) return r;
            if ((status & kConversionReady) == 0) {
                r = ReadRegisterEx(board, kRegAnalogOut1, status);
                if (r != 0) return r;
            }
        }
        r = ReadRegisterEx(board, kRegSingleChannel, v);
        if (r != 0) return r;
        // Protocol 2 delivers the whole result in one register, of which the low 24 bits are kept.
        value = v & kResultMask;
        return 0;
    }
    r = ReadRegisterEx(board, kRegSingleChannel, v);
    if (r != 0) return r;
    std::uint32_t w = 0;
    r = ReadRegisterEx(board, kRegSingleResult, w);
    if (r != 0) return r;
    // Protocol 1 splits the result over two registers, the second giving bits 8 to 15: v = 0x34
    // and w = 0x12 make 0x1234.
    value = v | (w & 0xFFu) << 8;
    return 0;
}

std::u16string FloatText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return plat::Widen(buffer);
}

// The divisor of register 24 for a rate the checks admitted.
std::uint32_t Divisor(std::uint32_t baseFrequency, double rate) {
    // The rate is at most the base frequency, so the quotient is at least 1. A quotient of 480
    // gives 477, while one of up to 4 is returned unchanged.
    auto divisor = static_cast<std::uint32_t>(std::nearbyint(static_cast<double>(baseFrequency) / rate));
    if (divisor > kDivisorOffsetAbove) divisor -= kDivisorOffset;
    return divisor;
}

// The audio module's divisor for a limited rate.
std::uint32_t AudioDivisor(std::int32_t rate) {
    const double r = rate;
    double oversampling = 64.0;
    if (rate <= kAudioSingleRate)
        oversampling = 256.0;
    else if (rate <= kAudioDoubleRate)
        oversampling = 128.0;
    // The oversampling factor falls as the rate rises, which keeps the quotient in a narrow range.
    // 48000 uses 256: 49152000 / 12288000 = 4, less 2 gives 2. 8000 gives 24 - 2 = 22.
    const auto divisor = static_cast<std::int32_t>(std::nearbyint(kAudioClock / (r * oversampling))) - 2;
    return static_cast<std::uint32_t>(std::clamp(divisor, kAudioMinDivisor, kAudioMaxDivisor));
}

// The register value of the older delay encoding for a delay table entry.
std::uint32_t OldDelayWord(std::uint32_t d) {
    // The delay is split into steps of 20000, 1000 and 100, and a remainder below 100 is dropped.
    // The two upper fields each carry an enable bit, set only when the field is not zero. For d =
    // 23400 the parts are 1, 3 and 4, and the word is 0x100 | 0x80 | 0x30 | 0x8 | 0x4 = 0x1BC.
    const std::uint32_t h = d / 20000;
    const std::uint32_t m = d % 20000 / 1000;
    const std::uint32_t l = d % 1000 / 100;
    std::uint32_t word = l;
    if (m > 0) word |= 0x8u | m << 4;
    if (h > 0) word |= 0x80u | h << 8;
    return word;
}

} // namespace

// --- single values ---

BoardResult GetADChannelCode(std::int32_t Board, std::uint32_t Channel, std::uint32_t Range,
                             std::uint32_t /*Coupling*/, std::uint32_t /*Reserved*/, std::uint32_t Mode,
                             std::uint32_t& Code) {
    // Cleared first, so every error return leaves a code of 0.
    Code = 0;
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    const TBoard& board = BoardOf(Board);
    const std::uint32_t channels = board.Flashdaten.AD.Anzahl;
    if (Channel > channels) return ERR_RANGE;

    if (board.bIsSimultanModul) {
        if (Mode == kModeDifferential && (channels < 7 || Channel > channels / 2)) return ERR_RANGE;
        // The range has no place in this word. On simultaneous modules the gain goes through
        // register 63 instead, see SelectSimultanGain and AddADChannelEx.
        Code = (Channel & kSimultanChannelMask) | (Mode == kModeDifferential ? kSimultanDifferential : 0u);
        return 0;
    }
    if (board.Flashdaten.ADC.Ident == ADC_ADAS3022) {
        // The channel, range and mode fields are emptied before new values are or-ed in; bits left
        // over from the base word would otherwise mix with them.
        std::uint32_t code = kAdasBase & ~(kAdasFieldMask << kAdasChannelShift) &
                             ~(kAdasFieldMask << kAdasRangeShift) & ~kAdasModeBits;
        // Only the channel's low three bits fit here; the device bit below tells channel 2 from
        // channel 10. Channel 10 with range 2 and mode 0 gives 0x2A94F.
        code |= (Channel & kAdasFieldMask) << kAdasChannelShift;
        code |= (Range & kAdasFieldMask) << kAdasRangeShift;
        if (Mode == kModeAdasPseudo)
            code |= kAdasModeBits;
        else if (Mode != kModeDifferential)
            code |= kAdasSingleEnded;
        if (Channel < 8)
            code |= kAdasDevice0;
        else if (Channel < 16)
            code |= kAdasDevice1;
        Code = code;
        return 0;
    }
    if (Mode == kModeDifferential && (channels < 9 || Channel > channels / 2)) return ERR_RANGE;
    // The low three bits pick the input and one enable bit picks the multiplexer. Channel 10 with
    // range 1, single-ended, gives 0x2 | 0x10 | 0x20 = 0x32.
    std::uint32_t code = (Channel & kMuxChannelMask) | (Channel < 8 ? kMuxLow : kMuxHigh);
    code |= (Range & kMuxRangeMask) << kMuxRangeShift;
    // Adds the second multiplexer to the one already enabled, so the same input number is selected
    // on both.
    if (Mode == kModeDifferential) code |= kMuxBoth;
    Code = code;
    return 0;
}

BoardResult ReadADSingleValue(std::int32_t Board, std::uint32_t Channel, std::uint32_t Range,
                              std::uint32_t Coupling, std::uint32_t Reserved, std::uint32_t Mode,
                              std::uint32_t& Value) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    // The bound of 16 is independent of the card's own channel count, which GetADChannelCode
    // checks later. The virtual mode path relies on this bound alone when it indexes the latest
    // values.
    if (Channel >= kSingleChannels || Coupling > 1) return ERR_ARGUMENT;
    TBoard& board = BoardOf(Board);

    if (board.bVirtualSingleMode) {
        TMeasurementProcessor* processor = board.cMeasProcessor.get();
        // Without a measurement processor the call succeeds with 0. With one that has no data yet
        // it fails, and Value is left untouched.
        if (processor == nullptr) {
            Value = 0;
            return 0;
        }
        if (!processor->DataAvailable()) return ERR_DEVICE;
        // The parse writes the latest-value slots under this same mutex, so the read must hold it
        // too.
        const std::lock_guard<std::mutex> lock(processor->UpdateLock());
        Value = board.nADChannelValue[Index(Channel)];
        return 0;
    }

    // A channel without control word is not converted.
    std::uint32_t code = 0;
    const BoardResult coded = GetADChannelCode(Board, Channel, Range, Coupling, Reserved, Mode, code);
    if (coded != 0) return coded;

    // Held from the channel selection to the last result read. Otherwise another holder of the
    // board lock could select a different channel in between, and the value would belong to the
    // wrong input.
    const TBoardLockGuard lock(Board);
    if (!lock.Granted()) return ERR_DEVICE;
    BoardResult r = 0;
    if (board.bIsSimultanModul) {
        // The plain channel number is written here. The gain must be set before Convert starts the
        // conversion.
        r = WriteRegisterEx(Board, kRegSingleChannel, Channel);
        if (r == 0) r = SelectSimultanGain(Board, board, Channel, Range);
    } else {
        r = WriteRegisterEx(Board, kRegSingleChannel, code);
    }
    if (r != 0) return r;
    std::uint32_t value = 0;
    r = Convert(Board, board, value);
    if (r == 0) Value = value;
    return r;
}

// An error also comes back as 0, so a caller that must tell a failed read from a real 0 has to use
// ReadADSingleValue.
std::uint32_t GetSingleValueEx(std::int32_t Board, std::uint32_t Channel, std::uint32_t Range,
                               std::uint32_t Coupling, std::uint32_t Reserved, std::uint32_t Mode) {
    std::uint32_t value = 0;
    return ReadADSingleValue(Board, Channel, Range, Coupling, Reserved, Mode, value) == 0 ? value : 0;
}

std::uint32_t GetSingleValue(std::int32_t Board, std::uint32_t Channel, std::uint32_t Range,
                             std::uint32_t Coupling) {
    // The open check comes first in the condition, so a closed board's record is not consulted.
    // The call then goes on with mode 0 and ends as 0.
    const std::uint32_t mode = IsBoardOpen(Board) && BoardOf(Board).bDifferentialEnabled ? 1u : 0u;
    return GetSingleValueEx(Board, Channel, Range, Coupling, 0, mode);
}

BoardResult SetVirtualSingleMode(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    BoardOf(Board).bVirtualSingleMode = true;
    return 0;
}

BoardResult ClearVirtualSingleMode(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    BoardOf(Board).bVirtualSingleMode = false;
    return 0;
}

// A closed board reads as "off" rather than as an error, unlike the set and clear calls.
BoardResult GetVirtualSingleMode(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return 0;
    return BoardOf(Board).bVirtualSingleMode ? 1 : 0;
}

BoardResult SetMasterSlave(std::int32_t Board, std::int32_t Mode) {
    // Every refusal here is a plain -1, for a closed board as well as for a mode outside 0 to 2.
    if (!IsBoardOpen(Board) || Mode < 0 || Mode > 2) return -1;
    BoardOf(Board).dwMasterSlave = static_cast<std::uint32_t>(Mode);
    return 0;
}

// --- channel list, rate, delay, trigger ---

BoardResult AddADChannel(std::int32_t Board, std::int32_t Channel, std::int32_t Gain, std::int32_t Coupling) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    return AddADChannelEx(Board, Channel, Gain, Coupling, 0, BoardOf(Board).bDifferentialEnabled ? 1 : 0);
}

BoardResult AddADChannelEx(std::int32_t Board, std::int32_t Channel, std::int32_t Gain, std::int32_t Coupling,
                           std::int32_t Reserved, std::int32_t Differential) {
    // All checks, including the coding of the channel, come before the first change to the record,
    // so a refused channel leaves the lists as they were. Listing a channel twice is allowed and
    // takes two positions.
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    if (Channel < 0 || Gain < 0 || Coupling < 0) return ERR_ARGUMENT;
    TBoard& board = BoardOf(Board);
    const std::int32_t n = board.nADChannelListSize;
    // The lists and the gain list hold 16 entries whatever the card claims.
    if (Channel >= board.Flashdaten.AD.Anzahl || Channel >= kMaxChannelList || n < 0 ||
        n >= kMaxChannelList || board.bIsCounterModul)
        return ERR_RANGE;
    // The converter lists hold 16 entries too, whatever the record says they hold.
    if (board.bADPostDataDemuxing &&
        (board.nADChannelListASize < 0 || board.nADChannelListASize >= kMaxChannelList ||
         board.nADChannelListBSize < 0 || board.nADChannelListBSize >= kMaxChannelList))
        return ERR_RANGE;
    const auto channel = static_cast<std::uint32_t>(Channel);
    std::uint32_t code = 0;
    if (GetADChannelCode(Board, channel, static_cast<std::uint32_t>(Gain),
                         static_cast<std::uint32_t>(Coupling), static_cast<std::uint32_t>(Reserved),
                         static_cast<std::uint32_t>(Differential), code) != 0)
        return ERR_DEVICE;

    // The flag stays set after this call, so later AddADChannel and GetSingleValue calls on this
    // board are differential as well, until SetDifferentialMode or ResetADChannelLists clears it.
    if (!board.bADSetupPropertiesCouplingByChannel && Differential == 1) board.bDifferentialEnabled = true;
    const auto pos = static_cast<std::size_t>(n);
    board.nADChannelListPlain[pos] = Channel;
    if (board.bIsSimultanModul) {
        // Gains are kept by channel number, not by list position. A channel listed twice therefore
        // has one gain, and the later call replaces the earlier one.
        board.nADChannelGainList[Index(channel)] = Gain;
        board.nADChannelList[pos] = code;
        std::uint32_t group = 0;
        // Any gain in the group applies to all of its channels. After channel 2 is listed with
        // gain 1, listing channel 4 with gain 0 stores 1 for channel 4 too.
        if (GainGroupOf(board, channel, group) && GroupHasGain(board, group)) {
            board.nADChannelGainList[Index(channel)] = 1;
            // A gain group the box did not take is not reported: listing the channel succeeds.
            (void)UpdateRegisterBits(Board, kRegGainGroups, 1u << group, true);
        }
    } else {
        const std::uint32_t word = code & kListWordMask;
        board.nADChannelList[pos] = word;
        if (board.bADPostDataDemuxing) {
            // The word also goes to the list of its converter, channels 0 to 7 to A and 8 and up
            // to B, each in the order of the calls. The size checks above keep both increments
            // within the arrays.
            if (Channel > 7)
                board.nADChannelListB[static_cast<std::size_t>(board.nADChannelListBSize++)] = word;
            else
                board.nADChannelListA[static_cast<std::size_t>(board.nADChannelListASize++)] = word;
        }
    }
    // Raised last, once the entry at this position is complete.
    board.nADChannelListSize = n + 1;
    return 0;
}

BoardResult SetSampleRate(std::int32_t Board, double Rate) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    // The finite test is needed because NaN compares false with both bounds and would otherwise
    // pass.
    if (!std::isfinite(Rate) || Rate < kMinRate || Rate > static_cast<double>(board.dwBaseFrequency))
        return ERR_ARGUMENT;
    plat::DebugOutput(u"[USBPLANO] Set samplerate per channel to " + FloatText(Rate));

    const double speed = board.Flashdaten.AD.Speed;
    // Simultaneous and audio modules are limited per channel, with 1 kHz of tolerance: a speed of
    // 100 admits up to 101000. Other modules share the converter among the listed channels, so
    // four channels at speed 100 allow 25000 each. An empty list makes that product 0 and lifts
    // this limit, so the channels should be listed first.
    if (board.bIsSimultanModul || board.bIsAudioModul) {
        if (Rate > (speed + 1.0) * 1000.0) return ERR_ARGUMENT;
    } else if (Rate * board.nADChannelListSize > speed * 1000.0) {
        return ERR_ARGUMENT;
    }

    std::uint32_t divisor = Divisor(board.dwBaseFrequency, Rate);
    // The lowest admitted rate, 0.6, rounds to 1, so the stored rate is never 0.
    auto rate = static_cast<std::int32_t>(std::nearbyint(Rate));
    if (board.bIsAudioModul) {
        // A rate outside the audio range is moved to the nearest limit, not refused: 5000 becomes
        // 8000, and the caller learns this from the return value.
        rate = std::clamp(rate, kAudioMinRate, kAudioMaxRate);
        divisor = AudioDivisor(rate);
    }
    // Tested before anything is stored, so a refused rate leaves the previous rate and divisor in
    // force.
    if (!IsProtocol2(Board) && divisor > kMaxDivisor1) return ERR_ARGUMENT;

    board.nADSampleDivisor = divisor;
    // The high-rate bit and the divisor are not reported: the result is the rate.
    if (board.bIsSimultanModul)
        (void)UpdateRegisterBits(Board, kRegGainGroups, kHighRateBit, Rate >= kHighRate);
    board.nADSampleRate = rate;
    (void)WriteRegister(Board, kRegADDivisor, divisor);
    // Success returns the rounded rate, not 0. It is not recomputed from the divisor, so the rate
    // the divisor really yields can differ slightly.
    return rate;
}

BoardResult SetADEOCDelay(std::int32_t Board, std::int32_t DelayNs) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    if (DelayNs < 0) return ERR_ARGUMENT;
    // Zero leaves the register as it is and counts as success.
    if (DelayNs == 0) return 0;
    const TBoard& board = BoardOf(Board);
    std::uint32_t word = 0;
    std::uint32_t real = 0;
    if (board.dwAlteraRevision >= kRevisionConversionStatus) {
        // Whole units of 100 ns, rounded down and then limited: 2350 ns gives 23, 30 ns is raised
        // to 5 and 60000 ns is cut to 512.
        word = static_cast<std::uint32_t>(std::clamp(DelayNs / kDelayUnitNs, kMinDelayUnits, kMaxDelayUnits));
        real = word;
    } else {
        const auto delay = static_cast<std::uint32_t>(DelayNs);
        // Picks the largest table entry not above the request, or the first entry when the request
        // is smaller than all of them. The early break relies on the table being in ascending
        // order.
        std::uint32_t d = EOCDelayTable.front();
        for (std::uint32_t entry : EOCDelayTable) {
            if (entry > delay) break;
            d = entry;
        }
        word = OldDelayWord(d);
        real = d;
    }
    const BoardResult written = WriteRegisterEx(Board, kRegEOCDelay, word);
    plat::DebugOutput(AdapterTag(Board) + u"AD-EOC-Delay " + plat::Dec(DelayNs) + u" ns (real: " +
                      plat::UDec(real) + (written == 0 ? u") " : u") failed!!!"));
    return written;
}

BoardResult SetAutoADEOCDelay(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    const TBoard& board = BoardOf(Board);
    const std::int32_t r = board.nADSampleRate;
    const std::int32_t n = board.nADChannelListSize;
    std::int32_t delay = kDefaultAutoDelayNs;
    if (r > 0 && n > 0) {
        // The time of one conversion at full converter speed, in ns; Speed counts thousands of
        // conversions per second.
        const double c = 1e9 / (board.Flashdaten.AD.Speed * 1000.0);
        // The part of the sample period not used by the n conversions is shared out evenly among
        // them. At rate 1000 with 4 channels and speed 100 this is (1000000 - 40000) / 4 = 240000
        // ns. With no time to spare the result is small or negative, and the 500 ns minimum takes
        // over.
        const double t = std::max((1e9 / r - n * c) / n, kMinAutoDelayNs);
        // At most one second per conversion: r and n are at least 1.
        delay = static_cast<std::int32_t>(std::nearbyint(std::min(t, 1e9)));
    }
    // SetADEOCDelay still fits the value to what the board can take; with the newer encoding,
    // 240000 ns ends at the limit of 512 units.
    return SetADEOCDelay(Board, delay);
}

BoardResult SetTriggerMode(std::int32_t Board, std::int32_t ExtStart, std::int32_t ExtClock,
                           std::int32_t Edge) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    // Only bit 0 of each argument counts; an even Edge means the falling edge, for start and clock
    // alike.
    const bool fallingEdge = (Edge & 1) == 0;
    // The old trigger bits are removed first, so each call replaces the previous mode instead of
    // adding to it. Bits outside the mask are kept.
    std::uint32_t word = TriggerBits[static_cast<std::size_t>(Board)] & ~kTriggerBitsMask;
    if ((ExtStart & 1) == 1) {
        word |= kCtrlExtStart | kCtrlExtStartEnable;
        if (fallingEdge) word |= kCtrlStartEdge;
    }
    if ((ExtClock & 1) == 1) {
        word |= kCtrlExtClock;
        if (fallingEdge) word |= kCtrlClockEdge;
        // The slave bit needs both external clock and external start. This is why the start bits
        // are set before this test.
        if (BoardOf(Board).dwAlteraRevision >= kRevisionExtClockStart && (word & kCtrlExtStart) != 0)
            word |= kCtrlSlave;
    }
    TriggerBits[static_cast<std::size_t>(Board)] = word;
    return 0;
}

BoardResult SetDifferentialMode(std::int32_t Board, std::uint8_t Flag) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    BoardOf(Board).bDifferentialEnabled = Flag != 0;
    return 0;
}

BoardResult ResetADChannelLists(std::int32_t Board) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    TBoard& board = BoardOf(Board);
    board.nADChannelListPlain.fill(0);
    board.nADChannelList.fill(0);
    board.nADChannelGainList.fill(0);
    // The trigger choice is lost here as well, so SetTriggerMode has to be called after a reset,
    // not before it.
    TriggerBits[static_cast<std::size_t>(Board)] = 0;
    // The lists are cleared whatever the box takes.
    if (board.bIsSimultanModul) (void)UpdateRegisterBits(Board, kRegGainGroups, kGainGroupBits, false);
    // The converter lists A and B are emptied by their sizes alone; their old words remain until
    // AddADChannelEx overwrites them. The sample rate and its divisor are not reset.
    board.nADChannelListSize = 0;
    board.nCTChannelListSize = 0;
    board.nADChannelListASize = 0;
    board.nADChannelListBSize = 0;
    board.bADDummyChannel = false;
    board.nADAudioListEntries = -1;
    board.bDifferentialEnabled = false;
    return 0;
}

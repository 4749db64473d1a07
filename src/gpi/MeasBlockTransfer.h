// Command 7 of a block group (MeasTransfer.cpp), in the parts that any way of filling the host's
// block shares: the scans that the rings allow, what each channel contributes to a scan, and the
// values made of ring words and queue samples. The block path of MeasGetValues fills the block with
// one ring read per ring; another filling (a plain value-by-value one, which the block path is
// checked against) can take the same parts.
#pragma once

#include "gpi/HostRecords.h"
#include "hardware/MODULE_DigitalIO.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace gpi {

// What one channel of a block group contributes to each scan.
enum class EBlockSource : std::uint32_t { None, Analog, Digital, Counter };

// Every field is set when a channel is planned; a plan's entries beyond the group's channels are
// never read, so a plan is not cleared first.
struct TBlockChannel {
    EBlockSource Source;
    std::uint32_t Lines;      // digital: lines from FirstLine upward
    std::uint32_t Multiplier; // counter: by its mode
    std::int32_t FirstLine;   // digital
};

// Plans channel record `channel` of a group on board b: a channel of another board, or one that
// cannot take values, gives 0. `onBoard` tells whether the channel's entry names board b.
TBlockChannel PlanChannel(std::int32_t b, TMeasInputChannel channel, bool onBoard,
                          std::uint32_t digitalLines);

// Byte-wide and word-wide channels take one sample of each of their lines; any other width one
// sample of the first line.
std::uint32_t BlockDigitalLines(std::int32_t b);

inline std::uint32_t AudioValue(std::uint16_t low, std::uint16_t high) {
    // A 24-bit sample in two's complement, turned into an unsigned one offset by $800000.
    const std::uint32_t raw = std::uint32_t{low} | std::uint32_t{high} << 16;
    return (raw & 0xFFFFFFu) ^ 0x800000u;
}

inline std::uint32_t CounterValue(std::uint16_t low, std::uint16_t high, std::uint32_t multiplier) {
    return (std::uint32_t{low} | std::uint32_t{high} << 16) * multiplier;
}

// One sample of each of the channel's lines, bit by bit; a line beyond the board's or without a
// sample gives 0.
std::uint32_t DigitalValue(TDigitalIOHandler* handler, const TBlockChannel& c);

// Writes the block scan by scan, channel by channel, each value with one store: analog and counter
// values from `analog`() and `counter`(multiplier), digital values from the lines' queues.
template <typename TAnalog, typename TCounter>
void FillScans(TMeasValueBlock block, std::span<const TBlockChannel> plan, std::uint32_t scans,
               TDigitalIOHandler* handler, TAnalog analog, TCounter counter) {
    std::size_t position = 0;
    for (std::uint32_t scan = 0; scan < scans; ++scan) {
        for (const TBlockChannel& c : plan) {
            std::uint32_t value = 0;
            switch (c.Source) {
            case EBlockSource::Analog:
                value = analog();
                break;
            case EBlockSource::Counter:
                value = counter(c.Multiplier);
                break;
            case EBlockSource::Digital:
                value = DigitalValue(handler, c);
                break;
            case EBlockSource::None:
                break;
            }
            block.Set(position++, value);
        }
    }
}

// Fills the host's block of the group on board b with `scans` whole scans (at least one, every
// listed ring holding them) and commits it.
using TBlockTransfer = void (*)(TMeasInputGroup group, std::int32_t b, std::uint32_t scans);

// Command 7 of a group in block mode: the group's board and the whole scans that the host's block
// and every listed ring allow, then `transfer` when there is at least one.
void GetBlockValues(TMeasInputGroup group, TBlockTransfer transfer);

} // namespace gpi

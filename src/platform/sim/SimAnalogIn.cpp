// The analog inputs of a simulated box and its single conversion.
//
// A test applies a voltage to each of the inputs 0 to 15. The host selects an input by writing
// its channel word to register 27 and starts a conversion by writing register 28; the result is
// then read from register 27 as a 16-bit offset-binary code: code 0 is -full scale, 32768 is 0 V,
// 65535 is full scale - 1 LSB (round half to even). Like a real converter the box gives a code for
// any input: a voltage beyond the range, an infinite one included, gives the end of the scale it
// lies beyond (0 or 65535); an input that is no number (a test's NaN, or the difference of two
// equal infinities) gives mid-scale, 32768, as an input that drives the converter neither way.
//
// The channel word, by the module the box carries (register 39):
//   simultaneous modules (idents 6, 7, 8, 12, 13, 14): bits 0-3 the input; bit 4 (differential)
//     does not change the value. The gain is that of the input's group in register 63: bit 0 for
//     inputs 0 to 5, bit 1 for 6 to 11; a set bit gives a full scale of 5 V, else 10 V (inputs 12
//     to 15: 10 V).
//   two-converter modules (idents 16 and 17): bits 12-14 the input of the converter, plus 8 when
//     bit 17 (converter B) is set without bit 16 (converter A); bits 7-9 the range r, full scale
//     10 V / 2^r.
//   other modules (multiplexed): bits 0-2 the input of the multiplexer, plus 8 when bit 4 (the
//     upper multiplexer) is set without bit 3 (the lower one); with both bits set the input k and
//     the input k + 8 are measured differentially (V(k) - V(k + 8)); bits 5-6 the range r, full
//     scale 10 V / 2^r.
//
// On protocol 1 register 27 gives bits 0-7 of the result and register 28 bits 8-15. On protocol 2
// boxes with FPGA revision $140201 or later, register 33 reports the conversion's state: bit 5 is
// set when the value is ready. Such a conversion may take status reads to finish (see
// SetConversionBusyReads); until it has, register 27 still gives the previous result. Every other
// box finishes a conversion at once, and its register 33 is a plain register.
//
// Registers 63 and 96 are plain registers of the register file.
#include "platform/sim/SimKernel.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr unsigned kRegChannelWord = 27;
constexpr unsigned kRegConvert = 28;
constexpr unsigned kRegStatus = 33;
constexpr unsigned kRegRevision = 31;
constexpr unsigned kRegModule = 39;
constexpr unsigned kRegGainGroups = 63;
constexpr std::uint32_t kStatusReady = 0x20;
constexpr std::uint32_t kStatusRevision = 0x140201;
constexpr unsigned kInputs = 16;
constexpr double kFullScale = 10.0;

unsigned ModuleOf(std::uint32_t reg39) {
    for (int i = 0; i < 3 && (reg39 & 0xFFu) == 0; ++i)
        reg39 >>= 8;
    return reg39 & 0xFFu;
}

bool IsSimultaneous(unsigned module) {
    return module == 6 || module == 7 || module == 8 || module == 12 || module == 13 || module == 14;
}

constexpr std::uint32_t kMidScale = 32768;
constexpr double kTopCode = 65535.0;

std::uint32_t OffsetBinary(double volts, double fullScale) {
    const double code = std::nearbyint(32768.0 + volts / fullScale * 32768.0);
    if (std::isnan(code)) return kMidScale;
    // Held within the codes before the conversion to an integer (infinities included).
    return static_cast<std::uint32_t>(std::clamp(code, 0.0, kTopCode));
}

bool IsProtocol2(const std::array<std::uint8_t, 3>& firmware) {
    return firmware[1] == 8 || firmware[1] == 9;
}

std::uint32_t RevisionOf(std::uint32_t reg31) {
    return (reg31 & 0x00FF00u) | (reg31 & 0xFFu) << 16 | (reg31 >> 16 & 0xFFu);
}

} // namespace

void SimBox::SetInputVoltage(unsigned channel, double volts) {
    std::lock_guard lock(m_mutex);
    if (channel < kInputs) m_inputVolts[channel] = volts;
}

unsigned SimBox::SingleConversions() const {
    std::lock_guard lock(m_mutex);
    return m_singleConversions;
}

void SimBox::SetConversionBusyReads(unsigned reads) {
    std::lock_guard lock(m_mutex);
    m_conversionBusyReads = reads;
}

void SimBox::AnalogInWrittenLocked(unsigned reg, std::uint32_t /*value*/) {
    if (reg != kRegConvert) return;
    const std::uint32_t word = m_registers[kRegChannelWord];
    const unsigned module = ModuleOf(m_registers[kRegModule]);
    double volts = 0;
    double fullScale = kFullScale;
    if (IsSimultaneous(module)) {
        const unsigned input = word & 0xFu;
        volts = m_inputVolts[input];
        if (input < 12 && (m_registers[kRegGainGroups] >> (input / 6) & 1u) != 0) fullScale = kFullScale / 2;
    } else if (module == 16 || module == 17) {
        unsigned input = word >> 12 & 7u;
        if ((word & 0x20000u) != 0 && (word & 0x10000u) == 0) input += 8;
        volts = m_inputVolts[input];
        fullScale = kFullScale / static_cast<double>(1u << (word >> 7 & 7u));
    } else {
        const unsigned input = word & 7u;
        const bool lower = (word & 0x08u) != 0;
        const bool upper = (word & 0x10u) != 0;
        if (lower && upper)
            volts = m_inputVolts[input] - m_inputVolts[input + 8];
        else
            volts = m_inputVolts[upper ? input + 8 : input];
        fullScale = kFullScale / static_cast<double>(1u << (word >> 5 & 3u));
    }
    ++m_singleConversions;
    const std::uint32_t code = OffsetBinary(volts, fullScale);
    const bool reportsStatus =
        IsProtocol2(m_config.firmware) && RevisionOf(m_registers[kRegRevision]) >= kStatusRevision;
    if (reportsStatus && m_conversionBusyReads > 0) {
        m_conversionPending = code;
        m_conversionBusyLeft = m_conversionBusyReads;
    } else {
        m_conversionResult = code;
        m_conversionBusyLeft = 0;
    }
}

bool SimBox::AnalogInReadLocked(unsigned reg, std::uint32_t& value) {
    switch (reg) {
    case kRegChannelWord:
        value = m_conversionResult;
        return true;
    case kRegConvert:
        value = m_conversionResult >> 8;
        return true;
    case kRegStatus:
        if (!IsProtocol2(m_config.firmware) || RevisionOf(m_registers[kRegRevision]) < kStatusRevision)
            return false;
        if (m_conversionBusyLeft > 0) {
            // This read finds the conversion running; it is done for the next one.
            if (--m_conversionBusyLeft == 0) m_conversionResult = m_conversionPending;
            value = 0;
            return true;
        }
        value = kStatusReady;
        return true;
    default:
        return false;
    }
}

} // namespace sim

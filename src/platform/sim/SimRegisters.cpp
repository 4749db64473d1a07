// The default register behaviour of a simulated box.
//
// Every register latches what is written and reads it back, with these exceptions for the
// digital lines: registers 20 to 22 read the input lines of port groups 0 to 2, and a write of
// register 18 drives the outputs of the groups selected in bits 0..2 of register 19. Register 17
// (port directions), 19 (group select, read-modify-write by the driver) and 41 (TTL scan) are
// plain latches whose reset values come from the box's configuration, as do 30 (properties),
// 31 (FPGA revision), 39 (module ident) and 127 (counter-module ident). A read that the test
// marked as failing gets bit 31 from the box on protocol 2. Writes of registers 32 to 35 also go
// to the box's analog output converters (SimAnalogOut.cpp); registers 27, 28 and 33 also serve
// the single conversion of the analog inputs (SimAnalogIn.cpp).
#include "platform/sim/SimKernel.h"

namespace sim {

namespace {
constexpr unsigned kRegOutput = 18;
constexpr unsigned kRegGroupSelect = 19;
constexpr unsigned kRegInput0 = 20;
constexpr unsigned kGroups = 3;
} // namespace

std::uint32_t RegisterModel::Read(SimBox& box, unsigned reg) {
    if (reg >= kRegInput0 && reg < kRegInput0 + kGroups)
        return box.InputLinesLocked(reg - kRegInput0) & 0xFFFFu;
    std::uint32_t converted = 0;
    if (box.AnalogInReadLocked(reg, converted)) return converted; // registers 27, 28, 33
    return box.RegisterFile()[reg];
}

void RegisterModel::Write(SimBox& box, unsigned reg, std::uint32_t value) {
    box.RegisterFile()[reg] = value;
    if (reg == kRegOutput) {
        const std::uint32_t selected = box.RegisterFile()[kRegGroupSelect] & 7u;
        for (unsigned g = 0; g < kGroups; ++g)
            if ((selected & (1u << g)) != 0) box.SetOutputLinesLocked(g, value & 0xFFFFu);
    }
    box.AnalogOutWrittenLocked(reg, value); // registers 32 to 35: the output converters
    box.AnalogInWrittenLocked(reg, value);  // register 28: a single conversion
}

std::uint32_t SimBox::OutputLines(unsigned group) const {
    std::lock_guard lock(m_mutex);
    return group < m_outputLines.size() ? m_outputLines[group] : 0;
}

void SimBox::SetOutputLinesLocked(unsigned group, std::uint32_t lines) {
    if (group < m_outputLines.size()) m_outputLines[group] = lines;
}

} // namespace sim

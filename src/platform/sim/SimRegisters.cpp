// The default register behaviour of a simulated box.
#include "platform/sim/SimKernel.h"

namespace sim {

std::uint32_t RegisterModel::Read(SimBox& box, unsigned reg) { return box.RegisterFile()[reg]; }

void RegisterModel::Write(SimBox& box, unsigned reg, std::uint32_t value) { box.RegisterFile()[reg] = value; }

} // namespace sim

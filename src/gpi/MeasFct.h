// The measurement command interface: the one export through which the host runs a measurement.
#pragma once

#include <cstdint>

extern "C" {
// Runs measurement command `Command` on the host record that `Record` points to (Record is handed
// unchanged to the command's handler). Commands without a handler, negative ones included, do
// nothing; so does a command with a handler when Record is nil. No result; failures reach the host
// through its message service.
void MeasFct(std::int32_t Command, void* Record) noexcept;
}

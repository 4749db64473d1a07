// The control interface of the stand-in host DLLs.
//
// The stand-in GfSMEAS.DLL holds one simulated host (platform/sim/host/SimHost.h) for the life of
// the process and exports its measurement services by the host's ordinals; the stand-in
// GFSWEMI.DLL forwards its ordinals to the simulated host's message services in GfSMEAS.DLL. Every
// call the driver makes is thus logged by that one host.
//
// The test host reaches the simulated host through the interface below, which GfSMEAS.DLL hands
// out at ordinal kHostControlOrdinal: it builds the host's records, scripts the answers and reads
// the call log. Both modules come from the same compiler and share the C runtime's heap, so the
// standard containers of the simulated host's types may pass between them.
#pragma once

#include "platform/sim/host/SimHost.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

inline constexpr int kHostControlOrdinal = 900;

class HostControl {
public:
    // The answers of the host services; set before the driver asks.
    virtual simhost::Script& Script() = 0;

    virtual void* AddHost() = 0;
    virtual simhost::DeviceRecord AddDevice(void* host,
                                            const std::vector<simhost::BoardEntryDef>& entries) = 0;
    virtual simhost::InputGroupRecord AddInputGroup(const simhost::InputGroupDef& def) = 0;
    virtual void* AddStartInfo(void* inputGroup, std::uint32_t startMode) = 0;

    virtual std::vector<simhost::HostCall> Calls() const = 0;
    virtual std::vector<simhost::HostCall> CallsTo(int ordinal) const = 0;
    virtual std::vector<simhost::CommittedBlock> CommittedBlocks() const = 0;
    virtual simhost::MemoryStats Memory() const = 0;
    virtual std::vector<std::string> GuardViolations() const = 0;
    virtual void ClearCalls() = 0;

protected:
    HostControl() = default;
    ~HostControl() = default;
    HostControl(const HostControl&) = delete;
    HostControl& operator=(const HostControl&) = delete;
};

// The export at kHostControlOrdinal.
using HostControlFn = HostControl* (*)();

} // namespace standin

extern "C" standin::HostControl* StandInHostControl();

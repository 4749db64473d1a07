// The stand-in GfSMEAS.DLL's own part: the one simulated host of the process and its control
// interface for the test host (StandInHost.h). The host services themselves are the simulated
// host's entry points, exported by ordinal through the DLL's .def file.
#include "StandInHost.h"

namespace {

class StandInHost final : public standin::HostControl {
public:
    simhost::Script& Script() override { return m_host.script; }

    void* AddHost() override { return m_host.AddHost(); }
    simhost::DeviceRecord AddDevice(void* host, const std::vector<simhost::BoardEntryDef>& entries) override {
        return m_host.AddDevice(host, entries);
    }
    simhost::InputGroupRecord AddInputGroup(const simhost::InputGroupDef& def) override {
        return m_host.AddInputGroup(def);
    }
    void* AddStartInfo(void* inputGroup, std::uint32_t startMode) override {
        return m_host.AddStartInfo(inputGroup, startMode);
    }

    std::vector<simhost::HostCall> Calls() const override { return m_host.Calls(); }
    std::vector<simhost::HostCall> CallsTo(int ordinal) const override { return m_host.CallsTo(ordinal); }
    std::vector<simhost::CommittedBlock> CommittedBlocks() const override { return m_host.CommittedBlocks(); }
    simhost::MemoryStats Memory() const override { return m_host.Memory(); }
    std::vector<std::string> GuardViolations() const override { return m_host.GuardViolations(); }
    void ClearCalls() override { m_host.ClearCalls(); }

private:
    simhost::SimHost m_host;
};

// Made when the DLL is loaded, before the driver that imports it: the services always find it.
StandInHost gHost;

} // namespace

extern "C" standin::HostControl* StandInHostControl() {
    return &gHost;
}

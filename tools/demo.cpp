// Demo host: attaches simulated boxes of two protocol generations, finds them through the
// driver's own device layer, opens each, and prints what the adapter learned and a few
// register reads and writes.
#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "device/Registers.h"
#include "platform/DeviceInterfaces.h"
#include "platform/Text.h"
#include "platform/sim/SimKernel.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Hex(std::uint64_t value, int digits) {
    return plat::Narrow(plat::Hex(value, digits));
}

std::string Version(std::uint32_t v) {
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

void AttachBoxes() {
    // An older box: protocol 1, full speed, a driver that takes commands on the bulk pipes.
    sim::BoxConfig older;
    older.instance = 1;
    older.driverMajor = 6;
    older.driverMinor = 2;
    older.driverBuild = 0x11;
    older.interfaceVersion = 0x40002;
    older.kernelExtension = false;
    older.firmware = {0x02, 0x07, 0x15};
    older.highSpeed = false;
    older.registers[39] = 3;        // module ident
    older.registers[31] = 0x010214; // FPGA revision, bytes 0 and 2 exchanged
    older.registers[30] = 0x0005;   // properties
    sim::AddBox(older);

    // A device of the same class with an EZ-USB default id, not yet programmed.
    sim::BoxConfig blank;
    blank.kind = 100;
    blank.instance = 2;
    blank.firmware = {0, 0, 0}; // an unprogrammed controller: the protocol stays 1
    sim::AddBox(blank);

    // A newer box: protocol 2, high speed, the vendor-command request, kernel extension.
    sim::BoxConfig newer;
    newer.instance = 3;
    newer.driverMajor = 6;
    newer.driverMinor = 2;
    newer.driverBuild = 0x13;
    newer.interfaceVersion = 0x40003;
    newer.firmware = {0x03, 0x08, 0x21};
    newer.highSpeed = true;
    newer.registers[39] = 17;
    newer.registers[31] = 0x050314;
    newer.registers[30] = 0x03FF;
    sim::AddBox(newer);
}

void ShowBoard(std::int32_t board, const std::shared_ptr<sim::SimBox>& box) {
    const TUSBAdapter& a = *Adapters[static_cast<std::size_t>(board)];
    std::printf("board %d: %s\n", board, plat::Narrow(a.DevicePath()).c_str());
    std::printf("  adapter type     %d\n", a.AdapterType());
    std::printf("  driver version   %s ($%s)\n", Version(a.DriverVersion()).c_str(),
                Hex(a.DriverVersion(), 6).c_str());
    std::printf("  interface        $%s\n", Hex(a.DriverInterfaceV(), 8).c_str());
    std::printf("  firmware         %s ($%s)\n", Version(a.FirmwareVersion()).c_str(),
                Hex(a.FirmwareVersion(), 6).c_str());
    std::printf("  protocol         %d\n", a.ProtocolVersion());
    std::printf("  speed            %s\n", a.HighSpeed() ? "high" : "full");
    std::printf("  kernel extension %s\n", a.ExtendedKernel() ? "yes" : "no");
    std::printf("  open count       %d\n", a.OpenHandles());

    for (std::uint32_t reg : {39u, 31u, 30u}) {
        std::uint32_t value = 0;
        const BoardResult r = ReadRegisterEx(board, reg, value);
        std::printf("  register %3u     $%s (result %d)\n", reg, Hex(value, 8).c_str(), r);
    }
    if (box) box->ClearTraffic();
    const BoardResult w = WriteRegister(board, 24, 0x00012345);
    std::printf("  write reg 24     $00012345 (result %d), sent:", w);
    const auto commands = box ? box->Commands() : std::vector<std::vector<std::uint8_t>>{};
    if (!commands.empty())
        for (auto byte : commands.back())
            std::printf(" %s", Hex(byte, 2).c_str());
    std::printf("\n  read reg 24      $%s\n", Hex(ReadRegister(board, 24), 8).c_str());
}

} // namespace

int main() {
    sim::SetTraceEcho(false);
    AttachBoxes();
    if (!plat::BindSetupApi()) {
        std::fprintf(stderr, "device-interface enumeration is not available\n");
        return 1;
    }
    for (auto& slot : Adapters)
        slot = std::make_unique<TUSBAdapter>();

    auto boxes = sim::Boxes();
    int opened = 0;
    for (std::int32_t board = 0; board < kAdapterSlots; ++board) {
        auto& adapter = *Adapters[static_cast<std::size_t>(board)];
        if (adapter.Open(static_cast<std::uint32_t>(board), kAdapterKindUsb2) != 0) break;
        ++opened;
        std::shared_ptr<sim::SimBox> box;
        for (auto& b : boxes)
            if (plat::Narrow(b->Path()) == plat::Narrow(adapter.DevicePath())) box = b;
        ShowBoard(board, box);
    }
    std::printf("%d box(es) opened\n", opened);

    std::printf("trace:\n");
    for (auto& line : sim::TraceLines())
        std::printf("  %s\n", line.c_str());

    for (auto& slot : Adapters) {
        if (slot) slot->CloseHard();
        slot.reset();
    }
    plat::ReleaseSetupApi();
    return opened >= 2 ? 0 : 1;
}

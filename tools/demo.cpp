// Demo host: attaches simulated boxes of two protocol generations, finds them through the
// driver's own device layer, opens each, and prints what the adapter learned and a few
// register reads and writes; then opens and identifies the newer box as a board and lets its
// acquisition thread take a stream of frames into the board's AD ring.
#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "device/Registers.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/MODULE_MeasurementProcessor.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/DeviceInterfaces.h"
#include "platform/Text.h"
#include "platform/sim/SimKernel.h"
#include "platform/sim/SimStream.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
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

// Two converters of two channels each: the box sends A0 B0 A1 B1, the ring must hold A0 A1 B0 B1.
bool StreamDemo(std::int32_t board, sim::SimBox& box) {
    sim::StreamLayout layout;
    layout.twoConverters = true;
    layout.converterA = 2;
    layout.adChannels = {0, 1, 8, 9};
    box.Stream().SetLayout(layout);
    box.Stream().SetPacing(sim::SimStream::Pacing::Manual);
    box.Stream().SetCountDataTraffic(true);
    if (OpenBoard(board) != 1) return false;
    const std::size_t s = static_cast<std::size_t>(board);
    TBoard& b = Boards[s];
    std::printf("board %d identified: module %u, FPGA revision $%s, AD words demultiplexed: %s\n", board,
                b.dwModulIdent, Hex(b.dwAlteraRevision, 6).c_str(), b.bADPostDataDemuxing ? "yes" : "no");
    b.nADChannelListSize = 4;
    b.nADChannelListASize = 2;
    b.nADChannelListBSize = 2;
    b.nADChannelListPlain = {0, 1, 8, 9};
    b.nBurstLen = 8;
    b.wBurstLen = 4;
    b.nADSampleRate = 100000;
    if (!FifoCreate(&BoardFifos[s].ADFifo, 1 << 20) || Ep6FifoInit(board, 1 << 20) != 0) return false;
    b.cMeasProcessor = CreateMeasurementProcessor(board);
    TMeasurementProcessor& p = *b.cMeasProcessor;
    if (p.Reset() != 0 || p.FinalInit() != 0 || p.Start() != 0 || p.EnableInput() != 0) return false;
    constexpr std::uint64_t kFrames = 100000;
    for (std::uint64_t sent = 0; sent < kFrames; sent += 1000)
        box.Stream().DeliverFrames(1000);
    for (int i = 0; i < 5000 && p.TickCount() < static_cast<std::int64_t>(kFrames); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p.Stop();
    std::vector<std::uint16_t> words(static_cast<std::size_t>(FifoGetLevel(&BoardFifos[s].ADFifo)));
    FifoRead(&BoardFifos[s].ADFifo, static_cast<std::int32_t>(words.size()), words.data());
    std::uint64_t wrong = 0;
    for (std::uint64_t f = 0; f < words.size() / 4; ++f) {
        const auto expected = sim::SimStream::ExpectedFrame(layout, f);
        for (std::size_t w = 0; w < 4; ++w)
            wrong += words[4 * f + w] != expected[w] ? 1u : 0u;
    }
    std::printf("  stream: %lld frames read, %zu words in the AD ring, %llu wrong, last error %d\n",
                static_cast<long long>(p.TickCount()), words.size(), static_cast<unsigned long long>(wrong),
                p.LastError());
    std::printf("  first frames (channel << 12 | frame):");
    for (std::size_t i = 0; i < 12 && i < words.size(); ++i)
        std::printf(" %s", Hex(words[i], 4).c_str());
    std::printf("\n");
    b.cMeasProcessor.reset();
    FifoDestroy(&BoardFifos[s].ADFifo);
    CloseBoard(board);
    return p.TickCount() == static_cast<std::int64_t>(kFrames) && wrong == 0 && words.size() == 4 * kFrames;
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

    // The newer box (module 17, two converters) as a measuring board.
    bool streamed = false;
    for (std::int32_t board = 0; board < opened; ++board)
        for (auto& b : boxes)
            if (plat::Narrow(b->Path()) ==
                    plat::Narrow(Adapters[static_cast<std::size_t>(board)]->DevicePath()) &&
                b->Reg(39) == 17)
                streamed = StreamDemo(board, *b);
    std::printf("stream %s\n", streamed ? "complete" : "FAILED");

    std::printf("trace:\n");
    for (auto& line : sim::TraceLines())
        std::printf("  %s\n", line.c_str());

    for (auto& slot : Adapters) {
        if (slot) slot->CloseHard();
        slot.reset();
    }
    plat::ReleaseSetupApi();
    return opened >= 2 && streamed ? 0 : 1;
}

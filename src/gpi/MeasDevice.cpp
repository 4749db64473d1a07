// Measurement commands on a whole device: 0 (error state and locked code ranges), 1 (board entries
// set up), 5 (configured boards prepared) and 13 (boards closed, host blocks returned).
#include "gpi/ErrorReporting.h"
#include "gpi/LockedCode.h"
#include "gpi/MeasCommands.h"
#include "gpi/MeasState.h"
#include "gpi/Settings.h"
#include "hardware/Board.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/HostServices.h"

#include <map>
#include <vector>

namespace {

// Host memory below or at this many bytes leaves no room for an entry's block.
constexpr std::int32_t kMinFreeForBlock = 16;

bool IsBoard(std::int32_t board) {
    return board >= 0 && board < kBoardSlots;
}

// The boards command 1 opened, by device record and board entry number: one element per open, so
// that command 13 closes exactly what was opened for the entry, and nothing it did not open.
std::map<const void*, std::map<std::uint32_t, std::vector<std::int32_t>>>& OpenedBoards() {
    static std::map<const void*, std::map<std::uint32_t, std::vector<std::int32_t>>> opened;
    return opened;
}

void ReportWithDisplayName(TMeasHost host, std::int32_t code, const TMeasBoardEntry& entry) {
    gpi::SetMsgParam(entry.DisplayName());
    ReportError(host, code, MsgParam.data(), 1);
}

} // namespace

void MeasInit(TMeasHost Host) {
    LastMeasError = 0;
    if (Host.IsNil()) return;
    const TCodeRange intr = IntrCodeRange();
    GfsMeasLockMemory(Host.Address(), intr.Start, intr.Length);
    const TCodeRange imports = MeasImportsRange();
    GfsMeasLockMemory(Host.Address(), imports.Start, imports.Length);
}

void MeasDeviceInit(TMeasDevice Device) {
    const TMeasHost host = Device.Host();
    const std::uint16_t count = Device.EntryCount();
    for (std::uint32_t k = 1; k <= count; ++k) {
        const std::optional<gpi::TBoardRef> ref = gpi::ResolveBoardEntry(Device, k);
        if (!ref) continue; // no entry array
        const TMeasBoardEntry& entry = ref->Entry;
        if (GfsMeasGetFreeMemory(host.Address()) <= kMinFreeForBlock) {
            ReportWithDisplayName(host, HM_BLOCK_MEMORY, entry);
            continue;
        }
        if (GfsMeasAllocMemory(host.Address(), entry.BlockField(), 1, TMeasBoardBlock::kSize) == 0) continue;
        GfsMeasLockMemory(host.Address(), entry.Block(), TMeasBoardBlock::kSize);
        const std::int32_t board = ref->Board;
        if (OpenBoard(board) != 1) {
            ReportWithDisplayName(host, HM_BOARD_NOT_OPENED, entry);
            continue;
        }
        OpenedBoards()[Device.Address()][k].push_back(board);
        GetBoardInfo(board);
        // The board was opened just above.
        (void)ResetChannelLists(board);
        if (IsBoard(board)) BoardConfigured[static_cast<std::size_t>(board)] = 0;
        gpi::ForgetVirtualSingleGroups(board);
    }
}

void MeasPrepare(TMeasDevice Device) {
    const std::uint16_t count = Device.EntryCount();
    for (std::uint32_t k = 1; k <= count; ++k) {
        const std::optional<gpi::TBoardRef> ref = gpi::ResolveBoardEntry(Device, k);
        if (!ref || !IsBoard(ref->Board)) continue;
        const std::int32_t board = ref->Board;
        auto& configured = BoardConfigured[static_cast<std::size_t>(board)];
        if (configured != 1) continue;
        // The host's prepare command does not examine the preparation: a failed one shows at the
        // start and in the values.
        if (BoardSettings[static_cast<std::size_t>(board)].RunMode == 1) (void)SetMasterSlave(board, 1);
        (void)PrepareMeasurement(board);
        configured = 0;
    }
}

void MeasDeviceExit(TMeasDevice Device) {
    const TMeasHost host = Device.Host();
    const std::uint16_t count = Device.EntryCount();
    auto& opened = OpenedBoards();
    const auto device = opened.find(Device.Address());
    for (std::uint32_t k = 1; k <= count; ++k) {
        if (device != opened.end()) {
            const auto entryOpens = device->second.find(k);
            if (entryOpens != device->second.end()) {
                for (const std::int32_t board : entryOpens->second) {
                    // The measurement ends with its device: a thread that another open of the
                    // board keeps alive is stopped here, not left for the unload. Its thread and
                    // rings go whatever the result (a box gone included); the exit reports nothing.
                    if (board >= 0 && board < kBoardSlots &&
                        Boards[static_cast<std::size_t>(board)].cMeasProcessor)
                        (void)StopAcquisition(board);
                    CloseBoard(board);
                    gpi::ForgetVirtualSingleGroups(board);
                }
                device->second.erase(entryOpens);
            }
        }
        const std::optional<gpi::TBoardRef> ref = gpi::ResolveBoardEntry(Device, k);
        if (!ref || ref->Entry.Block() == nullptr) continue;
        GfsMeasFreeMemory(host.Address(), ref->Entry.BlockField(), 1, TMeasBoardBlock::kSize);
        // The block is gone: a second command 13 must not return it again.
        ref->Entry.SetBlock(nullptr);
    }
    if (device != opened.end() && device->second.empty()) opened.erase(device);
}

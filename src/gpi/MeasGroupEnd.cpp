// Measurement commands 11, 12, 16 and 17: group end and clock channels.
//
// Command 12 releases what command 2 set up for an input group, by its acquisition mode: the
// group's block and, with the last such group of its board, the virtual single mode; the ring
// buffers; the disk buffer (after the disk header went to the host); or the block memory and the
// board's acquisition. What needs the group's board (the acquisition stop, the virtual single
// mode, the disk header and the entry's disk buffer) is done only when the first channel's board
// entry resolves; the host memory and the block memory held in the channel records are released
// in every case, and each pointer released is set to nil.
#include "gpi/ErrorReporting.h"
#include "gpi/MeasCommands.h"
#include "gpi/MeasState.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"
#include "hardware/AnalogOut.h"
#include "hardware/MODULE_ADC.h"
#include "hardware/Vantrel_Level1.h"
#include "platform/HostServices.h"
#include "platform/Text.h"

#include <array>
#include <optional>

namespace {

// The code in the middle of the 16-bit range that an analog output keeps after its group.
constexpr std::int32_t kDACMidCode = 0x8000;

// Element size of the ring and disk buffers in host memory.
constexpr std::uint16_t kHostElementSize = 2;

// Input group modes.
constexpr std::uint32_t kModeSingle = 0;
constexpr std::uint32_t kModeRing = 1;
constexpr std::uint32_t kModeDisk = 3;
constexpr std::uint32_t kModeBlock = 4;
constexpr std::uint32_t kModeSingleAlias = 5;

// Clock item kinds.
constexpr std::uint8_t kClockTime = 1;
constexpr std::uint8_t kClockCount = 2;
constexpr std::uint32_t kClockTimeType = 7;
constexpr std::uint32_t kClockCountType = 4;

std::optional<std::int32_t> BoardIndexOf(const std::optional<gpi::TBoardRef>& ref) {
    if (!ref) return std::nullopt;
    return ref->Board;
}

} // namespace

void MeasOutputGroupExit(TMeasOutputGroup Group) {
    for (std::uint32_t i = 1; i <= Group.ChannelCount(); ++i) {
        const auto channel = Group.Channel(i);
        if (!channel) break; // no channel array
        if (channel->ChannelKind() != 1) continue;
        const auto ref = gpi::ChannelBoard(Group, *channel);
        if (!ref) continue; // no board entry: nothing to keep
        if (BoardSettings[static_cast<std::size_t>(ref->Board)].KeepLastDACValue != 1) continue;
        // The group end reports nothing; the write is repeated as the box needs.
        (void)WriteAnalogOut(ref->Board, channel->ChannelNumber(), kDACMidCode);
        (void)WriteAnalogOut(ref->Board, channel->ChannelNumber(), kDACMidCode);
    }
}

namespace {

// The group's block memory in its first channel record, if it holds one.
void FreeGroupBlock(TMeasInputGroup Group) {
    if (const auto first = gpi::FirstChannel(Group)) {
        void* block = first->Buffer();
        if (block != nullptr) {
            FreeBlockMemory(block);
            first->SetBuffer(nullptr);
        }
    }
}

// Block modes: the group's block memory and the board's acquisition.
void FreeBlockMode(TMeasInputGroup Group, std::optional<std::int32_t> board) {
    FreeGroupBlock(Group);
    // The group end reports nothing; the thread and the rings are freed whatever the result.
    if (board) (void)StopAcquisition(*board);
}

// A single-value group returns its own block whatever the board's mode: a board may carry several
// such groups, and the block belongs to the group, not to the mode. The virtual single mode and the
// acquisition it runs end only with the last group that put the board into it.
void EndVirtualSingle(TMeasInputGroup Group, std::int32_t board) {
    FreeGroupBlock(Group);
    if (!gpi::RemoveVirtualSingleGroup(board, Group.Address())) return; // another group still uses it
    if (GetVirtualSingleMode(board) != 1) return;
    // As in the block modes: nothing is reported, the thread and the rings go in every case.
    (void)StopAcquisition(board);
    // The mode is cleared whatever the board's state.
    (void)ClearVirtualSingleMode(board);
}

void FreeRingBuffers(TMeasInputGroup Group) {
    const TMeasHost host = Group.Host();
    for (std::uint32_t i = 1; i <= Group.ChannelCount(); ++i) {
        const auto channel = Group.Channel(i);
        if (!channel) break;
        if (channel->Buffer() == nullptr) continue;
        GfsMeasFreeMemory(host.Address(), channel->BufferField(),
                          static_cast<std::uint16_t>(channel->RingSize() & 0xFFFFu), kHostElementSize);
        channel->SetBuffer(nullptr);
    }
}

void WriteDiskHeader(TMeasInputGroup Group, std::int32_t board) {
    const TMeasHost host = Group.Host();
    // The host names the data file from its directory and the board's name; the path goes no
    // further here. An unsafe name is not handed to the path service.
    gpi::DiskDataFilePath(host, board);
    const TDiskFileHeader::TBytes header = TDiskFileHeader::Build(DiskFileNameText(board));
    GfsMeasSetDiskFileHeader(host.Address(), Group.Address(), header.data());
}

void EndDiskMode(TMeasInputGroup Group, const std::optional<gpi::TBoardRef>& ref) {
    if (!ref) return; // the header names the board's file and the disk buffer is the entry's
    WriteDiskHeader(Group, ref->Board);
    const auto block = gpi::BoardBlockOf(*ref);
    if (!block || block->DiskBuffer() == nullptr) return;
    GfsMeasFreeMemory(Group.Host().Address(), block->DiskBufferField(), block->DiskCount(), kHostElementSize);
    block->SetDiskBuffer(nullptr);
}

} // namespace

void MeasInputGroupExit(TMeasInputGroup Group) {
    const std::optional<gpi::TBoardRef> ref = gpi::GroupBoard(Group);
    switch (Group.AcquisitionMode()) {
    case kModeSingle:
    case kModeSingleAlias:
        if (!ref) {
            // No channel, or a first channel without a board entry.
            const TMeasHost host = Group.Host();
            gpi::GroupNameToMsgParam(host, Group.GroupNumber());
            ReportError(host, HM_NO_BOARD_ENTRY, MsgParam.data(), 1);
            FreeGroupBlock(Group); // a block the group took is returned all the same
            return;
        }
        EndVirtualSingle(Group, ref->Board);
        return;
    case kModeRing:
        FreeRingBuffers(Group);
        return;
    case kModeDisk:
        EndDiskMode(Group, ref);
        return;
    case kModeBlock:
        FreeBlockMode(Group, BoardIndexOf(ref));
        return;
    default:
        return;
    }
}

void MeasClockInit(TMeasClockGroup Group) {
    const TMeasHost host = Group.Host();
    std::array<char, kClockNameCapacity> name{};
    if (Group.HostFlag() != 0) {
        GfsMeasGetGroupName(host.Address(), Group.GroupNumber(), name.data(), kClockNameCapacity);
        name.back() = '\0';
        ReportError(host, HM_CLOCK_GROUP_MARKED, name.data(), 1);
        return;
    }
    for (std::uint32_t e = 1; e <= Group.EntryCount(); ++e) {
        const auto entry = Group.Entry(e);
        if (!entry) break; // no entry array
        const auto first = entry->Item(1);
        if (!first) continue; // an entry without items
        const std::uint8_t kind = GetModeNumber(plat::Widen(first->ModeText()));
        for (std::uint32_t k = 1; k <= entry->ItemCount(); ++k) {
            const auto item = entry->Item(k);
            if (!item) break;
            item->SetItemKind(kind);
            if (kind == kClockTime) {
                item->SetRealValue(0.0);
                GfsMeasRegisterClockChannel(host.Address(), item->NameAddress(), 1.0, 0.0, kClockTimeType,
                                            "");
            } else if (kind == kClockCount) {
                item->SetCountValue(0);
                GfsMeasRegisterClockChannel(host.Address(), item->NameAddress(), 1.0, 0.0, kClockCountType,
                                            "");
            } else {
                LastMeasError = 0xFFFFFFFFu; // an unknown kind, not reported by itself
            }
            GfsMeasSetClockStartValue(host.Address(), item->NameAddress(), 0.0);
        }
        if (LastMeasError != 0) {
            name.fill('\0');
            GfsMeasGetClockChannelName(host.Address(), first->NameAddress(), name.data(), kClockNameCapacity);
            name.back() = '\0';
            ReportError(host, HM_CLOCK_ENTRY_FAILED, name.data(), 1);
        }
    }
}

void MeasClockNop(TMeasClockGroup) {}

/*
 * Keeps the state that the measurement commands share for each board, and the lookups that lead
 * from a host record to that state. A channel's entry number is resolved through its group's
 * device to a board entry, whose device name gives the board index used for the tables. Set-up
 * commands list groups and take block memory here, and the group end gives both back, so the two
 * sides must stay paired. The disk functions check the data file's name and path before a file is
 * created, and they overwrite MsgParam on the way.
 */
#include "gpi/MeasState.h"

#include "gpi/ErrorReporting.h"
#include "gpi/NameTables.h"
#include "gpi/Settings.h"
#include "platform/Files.h"
#include "platform/HostServices.h"
#include "platform/PageMemory.h"
#include "platform/Text.h"
#include "platform/Trace.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

std::array<std::uint8_t, kBoardSlots> BoardConfigured{};
std::array<std::uint8_t, kBoardSlots> RateWarned{};
std::array<TOutputState, kBoardSlots> OutputState{};

namespace {

// By board index: the records of the groups that hold the board in virtual single mode.
std::array<std::vector<const void*>, kBoardSlots> VirtualSingleGroups;

} // namespace

namespace {

// Gate for the board tables: a number outside them makes the functions below do nothing or return
// null or false.
bool IsBoard(std::int32_t board) {
    return board >= 0 && board < kBoardSlots;
}

// Takes 64 bits so that a large channel number is refused here instead of being narrowed into the
// valid range first.
bool IsOutputChannel(std::int64_t channel) {
    return channel >= 0 && channel < kOutputStateChannels;
}

// Maps the width code of the settings to a line count: 0 is one line, 1 is eight, and any other
// code counts as sixteen.
int LinesOfWidth(std::uint32_t width) {
    switch (width) {
    case 0:
        return 1;
    case 1:
        return 8;
    default:
        return 16;
    }
}

// The blocks AllocBlockMemory handed out, with their sizes (the release needs the size, and only
// memory handed out here is released).
std::map<void*, std::size_t>& BlockAllocations() {
    // A local static is built on first use, so the map exists no matter how early the first
    // allocation comes.
    static std::map<void*, std::size_t> allocations;
    return allocations;
}

void Trace(std::u16string_view line) {
    plat::DebugOutput(line);
}

} // namespace

namespace gpi {

void AddVirtualSingleGroup(std::int32_t board, const void* group) {
    if (!IsBoard(board)) return;
    auto& groups = VirtualSingleGroups[static_cast<std::size_t>(board)];
    // A group set up twice is listed once, so a single removal is enough to release the board.
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
}

// True means that no group holds the board any more, which EndVirtualSingle takes as leave to stop
// the acquisition. It is also true when the group was never listed and the list is empty.
bool RemoveVirtualSingleGroup(std::int32_t board, const void* group) {
    if (!IsBoard(board)) return false;
    auto& groups = VirtualSingleGroups[static_cast<std::size_t>(board)];
    groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
    return groups.empty();
}

void ForgetVirtualSingleGroups(std::int32_t board) {
    if (IsBoard(board)) VirtualSingleGroups[static_cast<std::size_t>(board)].clear();
}

TOutputState* OutputStateOf(std::int32_t board) {
    if (!IsBoard(board)) return nullptr;
    return &OutputState[static_cast<std::size_t>(board)];
}

// The pointer leads into the static table and stays valid, but ClearOutputState resets the values
// behind it.
TAnalogOutState* AnalogOutStateOf(std::int32_t board, std::int64_t channel) {
    TOutputState* state = OutputStateOf(board);
    if (state == nullptr || !IsOutputChannel(channel)) return nullptr;
    return &state->AnalogOut[static_cast<std::size_t>(channel)];
}

TDigitalOutState* DigitalOutStateOf(std::int32_t board, std::int64_t channel) {
    TOutputState* state = OutputStateOf(board);
    if (state == nullptr || !IsOutputChannel(channel)) return nullptr;
    return &state->DigitalOut[static_cast<std::size_t>(channel)];
}

void ClearOutputState(std::int32_t board) {
    if (TOutputState* state = OutputStateOf(board)) *state = TOutputState{};
}

// A result proves only that the entry exists. Its Board is whatever GetBoardIndex returned for the
// name, so check the range before using it as an index.
std::optional<TBoardRef> ResolveBoardEntry(TMeasDevice device, std::uint32_t entryNumber) {
    if (device.IsNil()) return std::nullopt;
    const std::optional<TMeasBoardEntry> entry = device.Entry(entryNumber);
    if (!entry) return std::nullopt;
    return TBoardRef{*entry, GetBoardIndex(entry->DeviceNameView())};
}

std::optional<TBoardRef> ChannelBoard(TMeasInputGroup group, TMeasInputChannel channel) {
    if (group.IsNil() || channel.IsNil()) return std::nullopt;
    return ResolveBoardEntry(group.Device(), channel.BoardEntryNumber());
}

std::optional<TBoardRef> ChannelBoard(TMeasOutputGroup group, TMeasOutputChannel channel) {
    if (group.IsNil() || channel.IsNil()) return std::nullopt;
    return ResolveBoardEntry(group.Device(), channel.BoardEntryNumber());
}

std::optional<TMeasInputChannel> FirstChannel(TMeasInputGroup group) {
    if (group.IsNil()) return std::nullopt;
    return group.Channel(1);
}

// The first channel stands for the whole group. CheckGroupLimits enforces a common board entry for
// ring and disk groups only.
std::optional<TBoardRef> GroupBoard(TMeasInputGroup group) {
    const std::optional<TMeasInputChannel> first = FirstChannel(group);
    if (!first) return std::nullopt;
    return ChannelBoard(group, *first);
}

std::optional<TMeasBoardBlock> BoardBlockOf(const TBoardRef& ref) {
    void* block = ref.Entry.Block();
    if (block == nullptr) return std::nullopt;
    return TMeasBoardBlock(block);
}

// The width is read from channel 0 and applies to all digital inputs of the board; without
// settings a channel is a single line.
int InputDigitalLines(std::int32_t board) {
    const TInputChannelSettings* s = InputChannelSettings(board, 1, 0);
    return s == nullptr ? 1 : LinesOfWidth(s->DigitalBitWidth);
}

int OutputDigitalLines(std::int32_t board) {
    const TOutputChannelSettings* s = OutputChannelSettings(board, 1, 0);
    return s == nullptr ? 1 : LinesOfWidth(s->BitWidth);
}

std::uint64_t ValuesPerBlock(TMeasHost host, std::uint32_t group) {
    const std::uint64_t values = GfsMeasGetValuesPerBlock(host.Address(), group);
    // Only the low 16 bits of the multiplier count, so 0x10002 acts as 2. A multiplier of 0 makes
    // the result 0.
    const std::uint64_t multiplier = GfsMeasGetBlockMultiplier(host.Address(), group) & 0xFFFFu;
    return values * multiplier;
}

} // namespace gpi

// P is cleared first, so after a failure it is null. A block that P still held is not released
// here; free it before the call.
bool AllocBlockMemory(void*& P, std::uint64_t Size) {
    P = nullptr;
    if (Size == 0 || Size > kMaxBlockMemoryBytes) return false;
    void* memory = plat::PageAlloc(static_cast<std::size_t>(Size));
    if (memory == nullptr) return false;
    BlockAllocations()[memory] = static_cast<std::size_t>(Size);
    P = memory;
    return true;
}

// Looks the pointer up and frees only what AllocBlockMemory handed out; null or a foreign pointer
// is merely cleared. Only the variable passed in is reset, which is why FreeGroupBlock, passing a
// copy, also clears the channel record.
void FreeBlockMemory(void*& P) {
    auto& allocations = BlockAllocations();
    const auto it = allocations.find(P);
    if (it != allocations.end()) {
        // Address and size come from the map entry, so the entry may be erased only after the
        // release.
        plat::PageFree(it->first, it->second);
        allocations.erase(it);
    }
    P = nullptr;
}

std::size_t BlockMemoryInUse() {
    std::size_t total = 0;
    for (const auto& [memory, size] : BlockAllocations())
        total += size;
    return total;
}

namespace gpi {

namespace {

// Compares without regard to case: "com1.dat" is reduced to "COM1" and is reserved, while "COM0"
// and "COM10" are not.
bool IsReservedDeviceName(std::string_view name) {
    // The part before the first dot counts: "NUL.TXT" names the device as well.
    const std::string_view stem = name.substr(0, name.find('.'));
    std::string upper;
    for (char c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        upper.push_back(c);
    }
    // Trailing spaces do not make another name.
    while (!upper.empty() && upper.back() == ' ')
        upper.pop_back();
    static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
    if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
    if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
        upper[3] <= '9')
        return true;
    return false;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

bool IsSafeDiskFileName(std::string_view name) {
    if (name.empty() || name.size() > kDiskFileNameSize) return false;
    for (char c : name) {
        // As a plain char, a byte from 0x80 up can be negative and would count as a control
        // character; unsigned, it is accepted.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return false;
        default:
            break;
        }
    }
    const char first = name.front();
    const char last = name.back();
    // Dots and spaces inside the name are allowed, but not at either end, which also rules out "."
    // and "..".
    if (first == '.' || first == ' ' || last == '.' || last == ' ') return false;
    return !IsReservedDeviceName(name);
}

std::optional<std::string> DiskDataFilePath(TMeasHost host, std::int32_t board) {
    const std::string name = DiskFileNameText(board);
    if (!IsSafeDiskFileName(name)) {
        Trace(u"Disk recording: the data file name \"" + plat::Widen(name) + u"\" of board " +
              plat::Dec(board) + u" is refused");
        return std::nullopt;
    }
    // The directory, copied out before the host writes the path into MsgParam.
    MsgParam[0] = '\0';
    GfsMeasGetHostText(host.Address(), 7, MsgParam.data(), static_cast<std::uint16_t>(MsgParam.size()));
    const std::string directory(MsgParamText());
    if (directory.empty()) {
        Trace(u"Disk recording: the host names no data directory");
        return std::nullopt;
    }
    // Emptied again so that the directory text cannot be mistaken for a path if the host writes
    // nothing; an empty path fails the comparison below.
    MsgParam[0] = '\0';
    GfsMeasBuildFilePath(host.Address(), directory.c_str(), name.c_str(), kDiskFileExtension, MsgParam.data(),
                         static_cast<std::uint16_t>(MsgParam.size() - 1));
    const std::string path(MsgParamText());
    // The host's path must match exactly, including case. For directory "D:\data" and name "B1",
    // only "D:\data\B1." plus the extension is accepted.
    const std::string tail = name + "." + kDiskFileExtension;
    // The file must land in the directory itself: right behind its separator, or behind the one
    // the host put between them.
    const bool inDirectory =
        IsSeparator(directory.back()) ? path == directory + tail : path == directory + "\\" + tail;
    if (!inDirectory) {
        Trace(u"Disk recording: the data file path \"" + plat::Widen(path) + u"\" is refused");
        return std::nullopt;
    }
    return path;
}

// A refused path has already been traced by DiskDataFilePath, so only a failed creation adds a
// line. A file that already exists at the path loses its content.
bool CreateDiskDataFile(TMeasHost host, std::int32_t board) {
    const std::optional<std::string> path = DiskDataFilePath(host, board);
    if (!path) return false;
    if (!plat::CreateOrTruncateFile(*path)) {
        Trace(u"Disk recording: the data file \"" + plat::Widen(*path) + u"\" cannot be created");
        return false;
    }
    return true;
}

} // namespace gpi

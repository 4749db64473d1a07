// State that the measurement commands share between the device set-up (1, 5, 13), the group
// set-up (2, 3), the group end (11, 12), the start and the value transfer (6, 7, 8): the per-board
// flags of the set-up, the record of the outputs last written, the block memory of block modes,
// the one lookup from a channel record to its board entry and board, and the rules for the disk
// data file.
//
// Everything here is used on the host's calling thread only (the host calls the commands of one
// measurement one after the other); nothing is locked.
#pragma once

#include "device/BoardSlots.h"
#include "gpi/HostRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Values command 7 hands over in one block at most; command 2 writes it into MaxValuesPerTransfer.
inline constexpr std::uint16_t kMaxValuesPerTransfer = 4096;

// By board index: 1 while a group set-up has configured the board's hardware (block mode or
// virtual single mode) and command 5 has not prepared it yet. Cleared by commands 1 and 5.
extern std::array<std::uint8_t, kBoardSlots> BoardConfigured;
// By board index: 1 once the rate warning of a single-value group was shown for the board; never
// cleared while the library is loaded.
extern std::array<std::uint8_t, kBoardSlots> RateWarned;

// --- the outputs last written, by board (commands 6 and 8) ---

inline constexpr int kOutputStateChannels = 16; // output channels 0 to 15 per kind

struct TAnalogOutState {
    std::uint16_t Written = 0;  // 1 when the last write of LastCode succeeded
    std::uint16_t LastCode = 0; // the last DAC code handed to the write
};

struct TDigitalOutState {
    std::uint16_t Written = 0;   // 1 when LastValue was written successfully
    std::uint32_t LastValue = 0; // the last value written
};

struct TOutputState {
    std::array<TAnalogOutState, kOutputStateChannels> AnalogOut{};
    std::array<TDigitalOutState, kOutputStateChannels> DigitalOut{};
};

// Zero at load; a board's record is cleared by the start of a single-value group and the block start.
extern std::array<TOutputState, kBoardSlots> OutputState;

namespace gpi {

// The record of a board's outputs; nil for a board index outside 0 to 15.
TOutputState* OutputStateOf(std::int32_t board);
// The record of an output channel; nil for a board outside 0 to 15 or a channel outside 0 to 15.
TAnalogOutState* AnalogOutStateOf(std::int32_t board, std::int64_t channel);
TDigitalOutState* DigitalOutStateOf(std::int32_t board, std::int64_t channel);
// OutputState of the board := zero; nothing for a board outside 0 to 15.
void ClearOutputState(std::int32_t board);

// --- board entries ---

// A board entry of a device record and the board index its DeviceName names.
struct TBoardRef {
    TMeasBoardEntry Entry;
    std::int32_t Board = 0;
};

// The one lookup from a board entry number (1-based, as channel records hold it) to the entry and
// its board: none for a nil device, nil entries, or a number outside 1 to EntryCount (0 included).
// Nothing is read from an entry that is not there.
std::optional<TBoardRef> ResolveBoardEntry(TMeasDevice device, std::uint32_t entryNumber);
// The board of an input channel record, through the group's Device.
std::optional<TBoardRef> ChannelBoard(TMeasInputGroup group, TMeasInputChannel channel);
// The board of an output channel record, through the group's Device.
std::optional<TBoardRef> ChannelBoard(TMeasOutputGroup group, TMeasOutputChannel channel);
// The group's board: the board of its first channel record. It stands for everything that
// concerns the group as a whole (rate, configuration, block memory, start, the rings command 7
// reads, the end). None for a group without channels (no channel record is read then) or whose
// first channel's entry does not resolve.
std::optional<TBoardRef> GroupBoard(TMeasInputGroup group);
// The group's first channel record; none for a group without channels or without a channel array.
std::optional<TMeasInputChannel> FirstChannel(TMeasInputGroup group);
// The entry's TMeasBoardBlock; none when the entry has no block (Block nil).
std::optional<TMeasBoardBlock> BoardBlockOf(const TBoardRef& ref);

// --- channel geometry ---

// Lines of a digital channel: 1, 8 or 16 by DigitalBitWidth of InputSettings[board][1][0] (inputs)
// or BitWidth of OutputSettings[board][1][0] (outputs): 0 gives 1, 1 gives 8, any other value 16.
// 1 for a board outside 0 to 15.
int InputDigitalLines(std::int32_t board);
int OutputDigitalLines(std::int32_t board);

// Values per channel and block: GfsMeasGetValuesPerBlock x the low 16 bits of
// GfsMeasGetBlockMultiplier, formed in 64 bits.
std::uint64_t ValuesPerBlock(TMeasHost host, std::uint32_t group);

} // namespace gpi

// --- the groups that run a board in virtual single mode ---

namespace gpi {

// A single-value group with a counter channel puts its board into virtual single mode at its
// set-up (command 2). Several such groups may share a board: the mode and the acquisition behind
// it belong to all of them and end with the end of the last one (command 12), not with the first.
// Groups are known by their record's address, which the host keeps from command 2 to command 12;
// a second set-up of the same record is one group.
void AddVirtualSingleGroup(std::int32_t board, const void* group);
// Removes the group from the board's set; true when no group is left in it. False for a board
// outside 0 to 15.
bool RemoveVirtualSingleGroup(std::int32_t board, const void* group);
// Forgets the board's groups: a new device set-up or the device end starts afresh.
void ForgetVirtualSingleGroups(std::int32_t board);

} // namespace gpi

// --- block memory (block modes: the group's block, held in its first channel's Buffer) ---

// The largest block memory in bytes: a size that does not fit in 32 bits is refused.
inline constexpr std::uint64_t kMaxBlockMemoryBytes = 0xFFFFFFFFu;

// Committed read-write memory of Size bytes, kept resident, into P; P := nil (and false) when the
// system refuses or Size is 0 or above kMaxBlockMemoryBytes.
bool AllocBlockMemory(void*& P, std::uint64_t Size);
// Releases memory that AllocBlockMemory handed out, then P := nil. A pointer that it did not hand
// out (nil, or one the host record was given otherwise) is not released; P becomes nil all the same.
void FreeBlockMemory(void*& P);
// The block memory held at the moment (bytes; for checks).
std::size_t BlockMemoryInUse();

// --- the disk data file ---

namespace gpi {

// The extension of the data file, as handed to the host's path service.
inline constexpr char kDiskFileExtension[] = "W16";

// A DiskFileName that may become part of a path: 1 to 9 characters; no path separator, drive
// colon, wildcard, quote, angle bracket, bar or control character; no leading or trailing dot or
// space; not a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any letter case, alone
// or before a dot).
bool IsSafeDiskFileName(std::string_view name);

// The data file path of a disk group on `board`, as the host builds it: the directory (host text
// 7) is copied out of MsgParam before the host builds the path into MsgParam, so that no host call
// gets MsgParam as input and output at once. Afterwards MsgParam holds the path (or what the host
// wrote). None, with a trace line, when the board's DiskFileName is unsafe (the host is then not
// asked to build a path), when the directory is empty, or when the built path is not exactly the
// directory, the name and ".W16" (with a '\\' between directory and name when the directory does
// not end with a separator).
std::optional<std::string> DiskDataFilePath(TMeasHost host, std::int32_t board);

// Creates the disk group's data file, or empties it when it exists, and closes it again: the path
// of DiskDataFilePath. False, with a trace line, when the path is refused or the file cannot be
// created; nothing is touched then.
[[nodiscard]] bool CreateDiskDataFile(TMeasHost host, std::int32_t board);

} // namespace gpi

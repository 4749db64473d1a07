// The simulated host: DIAdem's measurement and message services and its callback object, for the
// native build and the Windows test programs.
//
// A test creates one SimHost; while it lives, the host services (platform/HostServices.h) and the
// callback entry points act on it. It
// - answers every service from its script (free memory, allocation success or refusal, sampling
//   interval, values per block and multiplier, trigger settings, disk capacity, block buffer,
//   names, driver id, message file attachment, output values, the callbacks' answers);
// - logs every call with its decoded arguments;
// - accounts the host memory it hands out (balance, refusals, double, foreign and nil frees, size
//   mismatches);
// - builds the host's packed records in memory, each record and each array of records with guard
//   bytes around it, and with the bytes that belong to the host filled with a pattern; a snapshot
//   of all records shows afterwards every byte the driver changed;
// - under AddressSanitizer keeps the guard bytes and the host memory it took back poisoned, so a
//   read past a record (or of returned memory) fails the test where it happens. Writes there are
//   caught by AddressSanitizer as well, and without it by GuardViolations.
//
// The record layouts are written here from the host interface's offsets, independently of the
// driver's own accessors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

// Pseudo-ordinals of the three entry points of the callback table.
inline constexpr int kCallbackSlot0 = 1000;
inline constexpr int kCallbackSlot1 = 1001;
inline constexpr int kCallbackSlot2 = 1002;

// One call of a host service or callback entry point.
//
// Arguments are recorded in their order, by kind:
//   n: integer arguments (groups, positions, counts, sizes, types, ids, handles, flags, numbers);
//   r: real arguments; s: texts, copied (a nil text gives ""); p: addresses (pointer-field
//   addresses, buffers, records, texts).
// Also: for 781 the address handed out is appended to p; for 798 r holds the answer; for 819 n ends
// with the value and the changed flag given; for 780 p holds the field and the pointer found in it.
struct HostCall {
    int ordinal = 0;
    std::string name;
    const void* host = nullptr; // the host reference passed (GfSMEAS services and callbacks)
    int hostIndex = -1;         // which of this SimHost's host objects it is; -1 for none of them
    std::vector<std::int64_t> n;
    std::vector<double> r;
    std::vector<std::string> s;
    std::vector<const void*> p;
    std::uint32_t valueSlot = 0;      // 818: ValueSlot of the host object at the call
    std::uint16_t intrValue = 0;      // slot 0: IntrValue of the host object at the call
    std::vector<unsigned char> bytes; // 811: the 31 header bytes; 868: the 8 value bytes
};

// Scripted answers: `next` is taken first, then `fallback` for ever.
template <typename T> struct Answers {
    T fallback{};
    std::deque<T> next;

    T Take() {
        if (next.empty()) return fallback;
        T value = next.front();
        next.pop_front();
        return value;
    }
};

struct TriggerSettings {
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    std::uint16_t e = 0;
};

struct OutputValue {
    std::uint32_t value = 0;
    std::uint32_t changed = 1;
};

// What the last 866 of a group committed.
struct BlockCommit {
    std::uint64_t count = 0; // 866 calls of the group so far
    std::uint16_t channels = 0;
    std::uint32_t scans = 0;
    bool overrun = false; // channels x scans exceeded the buffer
    // The group's buffer (channels x scans 32-bit values, little-endian, when no overrun); valid
    // until the next 865 of the group hands it out again.
    const unsigned char* values = nullptr;
};

struct Script {
    // 804
    Answers<std::int32_t> freeMemory{64 * 1024 * 1024, {}};
    // 781
    Answers<bool> allocSucceeds{true, {}};
    unsigned char allocFill = 0; // contents of memory handed out
    // 780: whether the host sets the pointer field to nil after a free.
    bool clearPointerOnFree = false;
    // 798, 799, 800 by group number, with defaults.
    std::map<std::uint32_t, double> sampleInterval;
    double defaultSampleInterval = 0.001;
    std::map<std::uint32_t, std::uint32_t> valuesPerBlock;
    std::uint32_t defaultValuesPerBlock = 1000;
    std::map<std::uint32_t, std::uint32_t> blockMultiplier;
    std::uint32_t defaultBlockMultiplier = 1;
    // 801, 802: the groups for which the host says yes.
    std::set<std::uint32_t> externalClockGroups;
    std::set<std::uint32_t> externalStartGroups;
    // 807
    TriggerSettings trigger;
    std::map<std::uint32_t, TriggerSettings> triggerByGroup;
    // 806
    Answers<bool> diskCapacityOk{true, {}};
    // 865: a buffer of `blockBufferValues` 32-bit values per group, or nil.
    bool blockBufferAvailable = true;
    std::size_t blockBufferValues = 4096;
    // 865, 866 in long runs: false, and these two calls are neither logged nor does 866 keep a copy
    // of the values (CommittedBlocks stays empty); LastBlock tells what a group's last 866
    // committed while its values are still in the group's buffer.
    bool keepBlocks = true;
    // 866: when set, handed each block as the host takes it over (after the host's own record of
    // it, outside the host's lock, within the time of the service), as a host that consumes its
    // blocks in the commit does. It may not call the host's services.
    std::function<void(std::uint32_t group, const BlockCommit& block)> blockSink;
    // 792, 796, 871; defaults "Channel <group>.<index>", "Group <group>", the clock item's own name.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::string> channelNames;
    std::map<std::uint32_t, std::string> groupNames;
    std::map<std::string, std::string> clockChannelNames;
    // 786: host texts by number; 7 is the directory of disk data.
    std::map<std::uint32_t, std::string> hostTexts{{7, "C:\\DIAdem\\Data\\"}};
    // 819 by (group, index); without an entry the value 0 with changed 0.
    std::map<std::pair<std::uint32_t, std::uint16_t>, OutputValue> outputValues;
    // 30
    std::uint32_t driverId = 1;
    // 27: the handle written into the slot (0 = the attachment fails).
    std::uint32_t attachHandle = 0x4D53;
    // 28: whether the host clears the slot.
    bool releaseClearsHandle = false;
    // 25 by number; default "Text <number>" (with " <selector>" unless the selector is -1).
    std::map<std::uint16_t, std::string> messageTexts;
    // Callback slot 0: a value the host places in IntrValue after each call (none: untouched).
    std::optional<std::uint16_t> slot0SetsIntrValue;
    // Callback slots 1 and 2.
    Answers<bool> slot1Answer{false, {}};
    Answers<bool> slot2Answer{false, {}};
};

struct MemoryStats {
    int allocations = 0;    // successful 781 calls
    int refusals = 0;       // 781 calls refused by the script
    int frees = 0;          // 780 calls that returned a live allocation
    int doubleFrees = 0;    // 780 of an allocation already returned
    int foreignFrees = 0;   // 780 of an address this host never handed out
    int nilFrees = 0;       // 780 of a nil pointer field
    int sizeMismatches = 0; // 780 whose count x size differs from the allocation's
    std::size_t liveBlocks = 0;
    std::size_t liveBytes = 0;
};

// A run of bytes of a record that changed since a snapshot.
struct ByteChange {
    std::string block;     // the record's or array's label, e.g. "channels of input group 1"
    std::ptrdiff_t offset; // from the record's first byte; negative or beyond the size: a guard
    std::size_t length;
    friend bool operator==(const ByteChange&, const ByteChange&) = default;
};

struct BoardEntryDef {
    std::string deviceName;  // length-prefixed in bytes 28 to 226
    std::string displayName; // char[17] at 227, terminated when shorter
};

struct InputChannelDef {
    std::uint8_t boardEntryNumber = 1;
    std::int32_t channelNumber = 0;
    std::string handleName = "analog_in1";
    std::uint8_t channelKind = 0;
};

struct InputGroupDef {
    std::uint32_t groupNumber = 1;
    void* device = nullptr; // a TMeasDevice of this host
    void* host = nullptr;   // the group's TMeasHost
    std::uint32_t acquisitionMode = 0;
    std::vector<InputChannelDef> channels;
    std::optional<std::uint16_t> channelCount; // default: the number of channel records
    bool nilChannels = false;                  // Channels nil (no array built)
};

struct OutputChannelDef {
    std::uint32_t hostTag = 0;
    std::uint16_t hostSubTag = 0;
    std::uint8_t boardEntryNumber = 1;
    std::int32_t channelNumber = 0;
    std::string handleName = "analog_out1";
    std::uint8_t channelKind = 0;
};

struct OutputGroupDef {
    std::uint32_t groupNumber = 1;
    void* device = nullptr;
    void* host = nullptr;
    std::vector<OutputChannelDef> channels;
    std::optional<std::uint16_t> channelCount;
};

struct ClockItemDef {
    std::string name;     // zero-terminated in bytes 100 to 119
    std::string modeText; // length-prefixed at 6
    std::uint8_t itemKind = 0;
};

struct ClockEntryDef {
    std::vector<ClockItemDef> items;
    std::optional<double> step = 1.0; // nullopt: Step nil
};

struct ClockGroupDef {
    std::uint32_t groupNumber = 1;
    std::uint32_t hostFlag = 0;
    void* host = nullptr;
    std::vector<ClockEntryDef> entries;
};

struct DeviceRecord {
    void* device = nullptr;
    void* entries = nullptr;  // the array
    std::vector<void*> entry; // entry k at entry[k - 1]
};

// An input or output group: the group record, its channel array, channel i at channel[i - 1].
struct ChannelGroupRecord {
    void* group = nullptr;
    void* channels = nullptr;
    std::vector<void*> channel;
};
using InputGroupRecord = ChannelGroupRecord;
using OutputGroupRecord = ChannelGroupRecord;

struct ClockGroupRecord {
    void* group = nullptr;
    void* entries = nullptr;
    std::vector<void*> entry;
    std::vector<void*> items;             // per entry: its item array (nil without items)
    std::vector<std::vector<void*>> item; // per entry: item k at item[e][k - 1]
    std::vector<void*> step;              // per entry: the real that Step points to, or nil
};

struct CommittedBlock {
    std::uint32_t group = 0;
    std::uint16_t channels = 0;
    std::uint32_t scans = 0;
    std::vector<std::uint32_t> values; // channels x scans values as the buffer held them
    bool overrun = false;              // channels x scans exceeded the buffer
};

class SimHost {
public:
    SimHost();
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // The SimHost that the services act on, or nil.
    static SimHost* Current();

    Script script;

    // --- records ---
    // A host object (TMeasHost) with its callback object and table; CallbackId unique per object.
    void* AddHost();
    DeviceRecord AddDevice(void* host, const std::vector<BoardEntryDef>& entries,
                           std::optional<std::uint16_t> entryCount = std::nullopt);
    InputGroupRecord AddInputGroup(const InputGroupDef& def);
    OutputGroupRecord AddOutputGroup(const OutputGroupDef& def);
    void* AddStartInfo(void* inputGroup, std::uint32_t startMode);
    ClockGroupRecord AddClockGroup(const ClockGroupDef& def);
    // A guarded block of `size` bytes (filled with `fill`) for a test's own record or buffer.
    void* AddRaw(const std::string& label, std::size_t size, unsigned char fill = 0);

    int HostIndex(const void* host) const;
    std::uint16_t CallbackIdOf(const void* host) const;
    // "label +offset" of the record or host memory holding `address`; "?" for none.
    std::string Describe(const void* address) const;

    // --- checks ---
    // Every guard byte of every record, array and allocation that is not as it was built, and every
    // write into host memory after it was returned; empty when all is well.
    std::vector<std::string> GuardViolations() const;

    class Snapshot {
        friend class SimHost;
        std::vector<std::pair<const void*, std::vector<unsigned char>>> blocks;
    };
    // The bytes of all records and arrays built so far (guards included).
    Snapshot TakeSnapshot() const;
    // The runs of bytes changed since the snapshot, in the records and arrays it holds.
    std::vector<ByteChange> ChangesSince(const Snapshot& snapshot) const;

    // --- log ---
    std::vector<HostCall> Calls() const;
    std::vector<HostCall> CallsTo(int ordinal) const;
    std::size_t CountOf(int ordinal) const;
    void ClearCalls();

    MemoryStats Memory() const;
    // 818 values by (group, index), in order.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::vector<std::uint32_t>> SingleValues() const;
    std::vector<CommittedBlock> CommittedBlocks() const;
    BlockCommit LastBlock(std::uint32_t group) const;
    // The time spent inside 865 and 866 so far (steady clock, lock included), so that a benchmark
    // can take the host's share of command 7 out of the driver's.
    std::chrono::nanoseconds BlockServiceTime() const;

    // --- the services (called through the extern "C" entry points) ---
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    friend struct Impl;

public:
    Impl& impl() { return *m_impl; }
};

} // namespace simhost

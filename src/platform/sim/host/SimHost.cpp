/*
 * Plays the host that a measurement driver talks to: it lays out the records a driver receives and
 * implements the services a driver calls. Records and host memory live in blocks between guard
 * bytes, so stray writes and use after return can be found later. The services are plain C
 * functions; they find the one living SimHost through a global pointer, take its mutex, log the
 * call and answer from the host's script or with a default. Tests build records with the Add
 * functions, run the code under test, then read the log, the memory counts, the committed blocks
 * and the byte changes. The mutex is not recursive, so code that runs under it works on Impl
 * directly and does not call SimHost's locking methods.
 */
#include "platform/sim/host/SimHost.h"

#include "platform/CodeSections.h"
#include "platform/HostServices.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

// Under AddressSanitizer the bytes that the host owns beyond a record (its guards, and host memory
// that was returned) are poisoned, so a read of them fails the test at once; the guards' own
// pattern still shows writes in the builds without it.
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_SIMHOST_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The query sits in a nested directive because a compiler without __has_feature could not parse
// the call, even behind a false defined() in the same condition.
#define VANTREL_SIMHOST_POISON 1
#endif
#endif
#if defined(VANTREL_SIMHOST_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace simhost {

namespace {

// A multiple of 8, because AddressSanitizer tracks memory in granules of 8 bytes of which only a
// leading part can stay readable; a front guard that ended inside a granule could not be poisoned
// whole.
constexpr std::size_t kGuard = 32;
// Not zero, so a field that an Add function leaves unset does not pass for a null pointer or a
// count of 0.
constexpr unsigned char kHostFill = 0x5A;  // bytes of a record that belong to the host
constexpr unsigned char kFreedFill = 0xDD; // host memory after it was returned
constexpr std::size_t kMaxTextRead = 4096; // texts handed to the host are read at most this far

// Since 29 is odd, the 64 guard positions get 64 different values (position 0 gives 0xA5, position
// 1 gives 0xA5 ^ 0x1D = 0xB8). A run of equal bytes written over a guard can therefore match it in
// one place at most.
unsigned char GuardByte(std::size_t i) {
    return static_cast<unsigned char>(0xA5u ^ ((i * 29u) & 0xFFu));
}

// Record layouts of the host interface.
constexpr std::size_t kHostSize = 44;
// The records are packed: the device record ends with a pointer at 26, and 26 + 8 = 34. Pointers
// and words lie at unaligned offsets, so fields are reached through the Put and Get helpers, not
// through a struct. A size here must change together with the offsets used in the Add functions.
constexpr std::size_t kDeviceSize = 34;
constexpr std::size_t kEntryStride = 244;
constexpr std::size_t kInputGroupSize = 45;
// The distance from one channel record to the next in one contiguous array. Channel i starts at i
// * 105, so most channel records are themselves unaligned.
constexpr std::size_t kInputChannelStride = 105;
constexpr std::size_t kOutputGroupSize = 43;
constexpr std::size_t kOutputChannelStride = 110;
constexpr std::size_t kStartInfoSize = 137;
constexpr std::size_t kClockGroupSize = 42;
constexpr std::size_t kClockEntryStride = 48;
constexpr std::size_t kClockItemStride = 120;
// The 4-byte slot through which single values pass in both directions: service 818 reads it and
// service 819 writes it.
constexpr std::size_t kHostValueSlot = 34;
// The last field of the host record: 42 + 2 = 44 = kHostSize.
constexpr std::size_t kHostIntrValue = 42;
constexpr std::size_t kHostCallbackId = 16;

// Without AddressSanitizer this does nothing and both parameters go unused, hence the attributes;
// callers need no conditional code.
void Poison([[maybe_unused]] const void* address, [[maybe_unused]] std::size_t size) {
#if defined(VANTREL_SIMHOST_POISON)
    ASAN_POISON_MEMORY_REGION(address, size);
#endif
}
void Unpoison([[maybe_unused]] const void* address, [[maybe_unused]] std::size_t size) {
#if defined(VANTREL_SIMHOST_POISON)
    ASAN_UNPOISON_MEMORY_REGION(address, size);
#endif
}

// One piece of memory that the code under test may see. The storage keeps its size after NewBlock
// has filled it, so Data() stays the same for the life of the block. A returned block is only
// marked as freed and keeps its storage, which is how a second return or a late write can be
// recognised.
struct Block {
    std::string label;
    std::size_t size = 0;
    std::vector<unsigned char> storage; // guard, data, guard
    bool hostMemory = false;            // handed out by 781
    bool freed = false;

    Block() = default;
    // Pointers to the data are handed out and the poisoning belongs to the address of the storage,
    // so a copy could stand in for neither.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { Open(); }

    // Poisons the guards, and the data once the memory was returned.
    void Close() const {
        // The guards are poisoned in any case, the data only after a return. Close does not make
        // anything readable, so a block that was opened comes back to exactly the state that size
        // and freed describe.
        Poison(storage.data(), kGuard);
        Poison(storage.data() + kGuard + size, kGuard);
        if (freed) Poison(Data(), size);
    }
    // Every byte readable again, for the host's own checks and before the storage is freed.
    void Open() const { Unpoison(storage.data(), storage.size()); }

    unsigned char* Data() { return storage.data() + kGuard; }
    const unsigned char* Data() const { return storage.data() + kGuard; }
    // The end is exclusive: a block of 8 bytes holds Data() + 0 to Data() + 7. An empty block
    // would then hold nothing, so its start address is accepted specially; otherwise an allocation
    // of 0 bytes could not be found again when it is returned.
    bool Holds(const void* address) const {
        const auto* a = static_cast<const unsigned char*>(address);
        return a >= Data() && (a < Data() + size || (size == 0 && a == Data()));
    }
};

// Copies bytes instead of storing through a typed pointer, since the offsets are often unaligned
// (a device's entry pointer lies at 18).
void Put(void* record, std::size_t offset, const void* value, std::size_t width) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, value, width);
}
// The low `width` bytes of `v`, little-endian.
void PutLE(void* r, std::size_t o, std::uint64_t v, std::size_t width) {
    // Limits `width` to 8. The value 0x1234 with width 2 is stored as 34 12, whatever the byte
    // order of the machine.
    unsigned char b[8];
    for (std::size_t i = 0; i < width; ++i)
        b[i] = static_cast<unsigned char>(v >> (8 * i));
    Put(r, o, b, width);
}
void Put8(void* r, std::size_t o, std::uint8_t v) {
    PutLE(r, o, v, 1);
}
void Put16(void* r, std::size_t o, std::uint16_t v) {
    PutLE(r, o, v, 2);
}
void Put32(void* r, std::size_t o, std::uint32_t v) {
    PutLE(r, o, v, 4);
}
void Put64(void* r, std::size_t o, std::uint64_t v) {
    PutLE(r, o, v, 8);
}
void PutPtr(void* r, std::size_t o, const void* p) {
    Put64(r, o, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)));
}
// Goes through the bit pattern so that a real takes the same little-endian path as the integers;
// it relies on an 8-byte double.
void PutReal(void* r, std::size_t o, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    Put64(r, o, bits);
}
// `width` bytes at `o`, little-endian.
std::uint64_t GetLE(const void* r, std::size_t o, std::size_t width) {
    // Each byte is widened to 64 bits before the shift; as a plain int it could not be shifted by
    // 32 or more. `width` may be 8 at most.
    const auto* p = static_cast<const unsigned char*>(r) + o;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
        v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}
std::uint16_t Get16(const void* r, std::size_t o) {
    return static_cast<std::uint16_t>(GetLE(r, o, 2));
}
std::uint32_t Get32(const void* r, std::size_t o) {
    return static_cast<std::uint32_t>(GetLE(r, o, 4));
}
void* GetPtr(const void* r, std::size_t o) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(GetLE(r, o, 8)));
}
// A length byte and the characters, within a field of `field` bytes.
void PutPrefixed(void* r, std::size_t o, std::size_t field, const std::string& text) {
    // `field` counts the length byte too, so a field of 36 takes 35 characters and a longer text
    // is cut. `field` must be at least 1, or the subtraction wraps, and at most 256, or the length
    // no longer fits its byte. What lies behind the characters keeps its old contents, so a reader
    // has to go by the length.
    const std::size_t n = std::min(text.size(), field - 1);
    Put8(r, o, static_cast<std::uint8_t>(n));
    Put(r, o + 1, text.data(), n);
}
// The characters, with a terminator when the field has room.
void PutZeroText(void* r, std::size_t o, std::size_t field, const std::string& text) {
    // A text that fills the field gets no terminator: in a field of 17 a name of 17 characters
    // ends at the field's edge, while one of 5 is followed by a zero at offset 5.
    const std::size_t n = std::min(text.size(), field);
    Put(r, o, text.data(), n);
    if (n < field) Put8(r, o + n, 0);
}

// A null text reads as empty. The length is tested before the character, so text[max] is not
// touched; that matters for fixed-width fields without a terminator, which callers read with their
// width as `max`.
std::string CopyText(const char* text, std::size_t max = kMaxTextRead) {
    if (text == nullptr) return {};
    std::size_t n = 0;
    while (n < max && text[n] != '\0')
        ++n;
    return std::string(text, n);
}

// Writes a zero-terminated text into a buffer of `capacity` bytes, cut to fit.
void WriteBuffer(char* buffer, std::uint16_t capacity, const std::string& text) {
    // One byte is kept for the terminator: "Group 12" in a buffer of 8 becomes "Group 1". The test
    // for capacity 0 must come first, because capacity - 1u would wrap to a huge value.
    if (buffer == nullptr || capacity == 0) return;
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1u);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The C entry points receive no pointer to the SimHost, so this is their way to it. It is null
// while no host lives.
std::atomic<SimHost*> gCurrent{nullptr};

} // namespace

// The state behind SimHost. Everything is guarded by `mutex` except blockServiceNanos, which is
// atomic. The free entry points reach it through impl(), so they must take the lock themselves,
// which WithHost and WithHostVoid do.
struct SimHost::Impl {
    mutable std::mutex mutex;
    // Owns every block through a pointer, so a Block stays where it is when the vector grows.
    // Nothing here removes one: an address therefore identifies one block for the host's whole
    // life.
    std::vector<std::unique_ptr<Block>> blocks;
    // The data addresses of the host records in the order of AddHost; the position is the
    // hostIndex of the log.
    std::vector<void*> hosts;
    std::vector<HostCall> calls;
    MemoryStats stats;
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::vector<std::uint32_t>> singleValues;
    std::vector<CommittedBlock> committed;
    // The buffer of each group that asked for one; the blocks themselves belong to `blocks`.
    std::map<std::uint32_t, Block*> blockBuffers;
    std::map<std::uint32_t, BlockCommit> lastBlocks; // an entry made with the group's buffer
    // Atomic because BlockServiceTimer adds to it after the service has released the mutex.
    std::atomic<std::int64_t> blockServiceNanos{0};
    std::map<std::string, int> serials;
    // Numbers the successful allocations only, since a refusal returns before it is raised.
    int allocSerial = 0;

    // Callback table shared by every host object's callback object.
    static void Slot0(std::uint16_t id, std::int32_t low, std::int32_t high, std::int32_t index);
    static std::uint8_t Slot1(std::uint16_t id, void* group);
    static std::uint8_t Slot2(std::uint16_t id, void* group);
    // Slots 1 and 2: logs the call and gives the slot's next scripted answer.
    static std::uint8_t AnswerSlot(int ordinal, const char* name, Answers<bool> Script::*answer,
                                   std::uint16_t id, void* group);

    // "<kind> <n>", n counting the records of that kind from 1.
    std::string NextName(const std::string& kind) { return kind + " " + std::to_string(++serials[kind]); }

    // Builds a block with its guards in place and returns a reference that stays valid when more
    // blocks follow. `fill` is what the data starts with.
    Block& NewBlock(std::string label, std::size_t size, unsigned char fill, bool hostMemory = false) {
        auto block = std::make_unique<Block>();
        block->label = std::move(label);
        block->size = size;
        block->hostMemory = hostMemory;
        block->storage.assign(size + 2 * kGuard, fill);
        for (std::size_t i = 0; i < kGuard; ++i) {
            block->storage[i] = GuardByte(i);
            block->storage[kGuard + size + i] = GuardByte(i + kGuard);
        }
        // Has to come after the pattern is written, as it poisons the guards.
        block->Close();
        blocks.push_back(std::move(block));
        return *blocks.back();
    }

    // Only addresses within the data are found, not those in a guard. Returned blocks are found as
    // well, which the detection of double frees depends on.
    Block* Find(const void* address) const {
        if (address == nullptr) return nullptr;
        for (const auto& b : blocks)
            if (b->Holds(address)) return b.get();
        return nullptr;
    }

    // Gives -1 for null and for an address that AddHost did not return. The pointer is only
    // compared, so any value may be passed.
    int IndexOfHost(const void* host) const {
        for (std::size_t i = 0; i < hosts.size(); ++i)
            if (hosts[i] == host) return static_cast<int>(i);
        return -1;
    }

    // Reads the id from the host records as they stand now, so a record whose id field was
    // overwritten is no longer found under its old id.
    void* HostOfCallbackId(std::uint16_t id) const {
        for (void* h : hosts)
            if (Get16(h, kHostCallbackId) == id) return h;
        return nullptr;
    }

    // Adds the entry with what all calls have in common; the caller fills in the rest. The
    // reference holds until the next Log or ClearCalls, since the vector may move its entries, so
    // it must not be used after the lock is released.
    HostCall& Log(int ordinal, const char* name, const void* host = nullptr) {
        HostCall call;
        call.ordinal = ordinal;
        call.name = name;
        call.host = host;
        call.hostIndex = IndexOfHost(host);
        calls.push_back(std::move(call));
        return calls.back();
    }

    bool IsOwnHost(const void* host) const { return IndexOfHost(host) >= 0; }

    // While it lives, every byte of every block is readable (the host's own checks and snapshots
    // read guards and returned memory). Taken under the lock.
    class OpenBlocks {
    public:
        // Opens the blocks that exist now. Close works out again from size and freed what to
        // poison, so no earlier state has to be saved.
        explicit OpenBlocks(const Impl& impl) : m_impl(impl) {
            for (const auto& b : m_impl.blocks)
                b->Open();
        }
        ~OpenBlocks() {
            for (const auto& b : m_impl.blocks)
                b->Close();
        }
        OpenBlocks(const OpenBlocks&) = delete;
        OpenBlocks& operator=(const OpenBlocks&) = delete;

    private:
        const Impl& m_impl;
    };
};

// --- callback entry points ---

void SimHost::Impl::Slot0(std::uint16_t id, std::int32_t low, std::int32_t high, std::int32_t index) {
    // The callback carries only an id, so the SimHost comes from the global pointer and the host
    // record from the id.
    SimHost* sim = SimHost::Current();
    if (sim == nullptr) return;
    Impl& d = sim->impl();
    std::lock_guard lock(d.mutex);
    void* host = d.HostOfCallbackId(id);
    HostCall& c = d.Log(kCallbackSlot0, "CallbackSlot0", host);
    // Written before the test of `host`, so a call with an unknown id still shows up in the log,
    // only without an intrValue.
    c.n = {id, low, high, index};
    if (host == nullptr) return;
    // The word is logged before the script may replace it, so the log shows what it held when the
    // callback came in.
    c.intrValue = Get16(host, kHostIntrValue);
    if (sim->script.slot0SetsIntrValue) Put16(host, kHostIntrValue, *sim->script.slot0SetsIntrValue);
}

std::uint8_t SimHost::Impl::AnswerSlot(int ordinal, const char* name, Answers<bool> Script::*answer,
                                       std::uint16_t id, void* group) {
    // Both slots share this body; `answer` selects the member of the script that supplies the
    // result. Without a living host the answer is 0.
    SimHost* sim = SimHost::Current();
    if (sim == nullptr) return 0;
    Impl& d = sim->impl();
    std::lock_guard lock(d.mutex);
    HostCall& c = d.Log(ordinal, name, d.HostOfCallbackId(id));
    c.n = {id};
    c.p = {group};
    // Taken under the lock, so that calls from several threads use up the scripted answers one
    // after another.
    return (sim->script.*answer).Take() ? 1 : 0;
}

std::uint8_t SimHost::Impl::Slot1(std::uint16_t id, void* group) {
    return AnswerSlot(kCallbackSlot1, "CallbackSlot1", &Script::slot1Answer, id, group);
}

std::uint8_t SimHost::Impl::Slot2(std::uint16_t id, void* group) {
    return AnswerSlot(kCallbackSlot2, "CallbackSlot2", &Script::slot2Answer, id, group);
}

// --- SimHost ---

SimHost::SimHost() : m_impl(std::make_unique<Impl>()) {
    SimHost* expected = nullptr;
    // Claims the global pointer in one step, so of two constructors running at once only one
    // succeeds. When this throws, the destructor does not run, and the pointer of the host that is
    // already there stays set.
    if (!gCurrent.compare_exchange_strong(expected, this))
        throw std::logic_error("only one simulated host may exist at a time");
}

SimHost::~SimHost() {
    // Members are destroyed after this body, so the pointer is cleared while m_impl still exists;
    // a service called later finds null and takes its answer for no host.
    gCurrent.store(nullptr);
}

SimHost* SimHost::Current() {
    return gCurrent.load();
}

// Builds the chain that a driver follows to call back: the host record's first field points to a
// callback object, whose first field points to a table of three function pointers.
void* SimHost::AddHost() {
    std::lock_guard lock(m_impl->mutex);
    const int serial = static_cast<int>(m_impl->hosts.size());
    Block& table = m_impl->NewBlock("callback table of host " + std::to_string(serial), 3 * 8, 0);
    // The typed variables make the compiler check the signatures of the slots; the bytes of the
    // pointers are then copied, 8 each.
    TIntrCallback0 slot0 = &Impl::Slot0;
    TIntrCallback12 slot1 = &Impl::Slot1;
    TIntrCallback12 slot2 = &Impl::Slot2;
    std::memcpy(table.Data(), &slot0, 8);
    std::memcpy(table.Data() + 8, &slot1, 8);
    std::memcpy(table.Data() + 16, &slot2, 8);
    Block& object = m_impl->NewBlock("callback object of host " + std::to_string(serial), 16, kHostFill);
    PutPtr(object.Data(), 0, table.Data());
    Block& host = m_impl->NewBlock("host " + std::to_string(serial), kHostSize, kHostFill);
    void* h = host.Data();
    PutPtr(h, 0, object.Data());
    // Makes the ids distinct and non-zero: host 0 gets 0x4000, host 2 gets 0x4002.
    // HostOfCallbackId depends on this to tell the hosts apart.
    Put16(h, kHostCallbackId, static_cast<std::uint16_t>(0x4000 + serial));
    Put32(h, kHostValueSlot, 0);
    Put16(h, kHostIntrValue, 0xFFFF);
    m_impl->hosts.push_back(h);
    return h;
}

// Creates a device record and, if there are entries, one contiguous array of entry records.
// `entry` in the result holds the address of each single record, for tests that change one later.
DeviceRecord SimHost::AddDevice(void* host, const std::vector<BoardEntryDef>& entries,
                                std::optional<std::uint16_t> entryCount) {
    std::lock_guard lock(m_impl->mutex);
    const std::string name = m_impl->NextName("device");
    DeviceRecord rec;
    rec.device = m_impl->NewBlock(name, kDeviceSize, kHostFill).Data();
    if (!entries.empty()) {
        rec.entries = m_impl->NewBlock("entries of " + name, kEntryStride * entries.size(), kHostFill).Data();
        for (std::size_t k = 0; k < entries.size(); ++k) {
            void* e = static_cast<unsigned char*>(rec.entries) + k * kEntryStride;
            PutPtr(e, 0, nullptr);
            // The two texts fill the rest of the record without a gap: 28 + 199 = 227, and 227 +
            // 17 = 244 = kEntryStride.
            PutPrefixed(e, 28, 199, entries[k].deviceName);
            PutZeroText(e, 227, 17, entries[k].displayName);
            rec.entry.push_back(e);
        }
    }
    // The count can be overridden to differ from the array. With 2 entries and a count of 5, code
    // that trusts the count leaves the array at its third step and runs into the guard.
    Put16(rec.device, 8, entryCount.value_or(static_cast<std::uint16_t>(entries.size())));
    PutPtr(rec.device, 18, rec.entries);
    PutPtr(rec.device, 26, host);
    return rec;
}

InputGroupRecord SimHost::AddInputGroup(const InputGroupDef& def) {
    std::lock_guard lock(m_impl->mutex);
    const std::string name = m_impl->NextName("input group");
    InputGroupRecord rec;
    rec.group = m_impl->NewBlock(name, kInputGroupSize, kHostFill).Data();
    // nilChannels leaves out the array only. The count written below still comes from the
    // definition, which gives a group that announces channels but has no records for them.
    if (!def.channels.empty() && !def.nilChannels) {
        rec.channels =
            m_impl->NewBlock("channels of " + name, kInputChannelStride * def.channels.size(), kHostFill)
                .Data();
        for (std::size_t i = 0; i < def.channels.size(); ++i) {
            const InputChannelDef& c = def.channels[i];
            void* r = static_cast<unsigned char*>(rec.channels) + i * kInputChannelStride;
            Put8(r, 0, c.boardEntryNumber);
            Put32(r, 1, static_cast<std::uint32_t>(c.channelNumber));
            Put8(r, 5, c.channelKind);
            // Ends at 6 + 36 = 42, where the next field starts.
            PutPrefixed(r, 6, 36, c.handleName);
            Put16(r, 42, 0);
            Put32(r, 60, 0);
            PutPtr(r, 78, nullptr);
            rec.channel.push_back(r);
        }
    }
    void* g = rec.group;
    Put32(g, 0, def.groupNumber);
    PutPtr(g, 4, def.device);
    // As with devices, an explicit count wins over the number of channel records.
    Put16(g, 13, def.channelCount.value_or(static_cast<std::uint16_t>(def.channels.size())));
    Put32(g, 15, def.acquisitionMode);
    PutPtr(g, 27, rec.channels);
    Put16(g, 35, 0);
    PutPtr(g, 37, def.host);
    return rec;
}

// Works like AddInputGroup but with a layout of its own: the channel records begin with the two
// host tags, and the host pointer is at 35 instead of 37.
OutputGroupRecord SimHost::AddOutputGroup(const OutputGroupDef& def) {
    std::lock_guard lock(m_impl->mutex);
    const std::string name = m_impl->NextName("output group");
    OutputGroupRecord rec;
    rec.group = m_impl->NewBlock(name, kOutputGroupSize, kHostFill).Data();
    if (!def.channels.empty()) {
        rec.channels =
            m_impl->NewBlock("channels of " + name, kOutputChannelStride * def.channels.size(), kHostFill)
                .Data();
        for (std::size_t i = 0; i < def.channels.size(); ++i) {
            const OutputChannelDef& c = def.channels[i];
            void* r = static_cast<unsigned char*>(rec.channels) + i * kOutputChannelStride;
            Put32(r, 0, c.hostTag);
            Put16(r, 4, c.hostSubTag);
            Put8(r, 6, c.boardEntryNumber);
            Put32(r, 7, static_cast<std::uint32_t>(c.channelNumber));
            Put8(r, 11, c.channelKind);
            // The name takes all that is left of the record, 110 - 12 = 98 bytes, so up to 97
            // characters.
            PutPrefixed(r, 12, kOutputChannelStride - 12, c.handleName);
            rec.channel.push_back(r);
        }
    }
    void* g = rec.group;
    Put32(g, 0, def.groupNumber);
    PutPtr(g, 4, def.device);
    Put16(g, 13, def.channelCount.value_or(static_cast<std::uint16_t>(def.channels.size())));
    PutPtr(g, 27, rec.channels);
    PutPtr(g, 35, def.host);
    return rec;
}

void* SimHost::AddStartInfo(void* inputGroup, std::uint32_t startMode) {
    std::lock_guard lock(m_impl->mutex);
    const std::string name = m_impl->NextName("start info");
    void* s = m_impl->NewBlock(name, kStartInfoSize, kHostFill).Data();
    PutPtr(s, 0, inputGroup);
    Put32(s, 33, startMode);
    return s;
}

// Builds three levels, each in blocks of its own: the group points to an array of entries, and
// each entry to its array of items and to its step. The vectors of the result run in parallel, so
// index k means the same entry in all of them.
ClockGroupRecord SimHost::AddClockGroup(const ClockGroupDef& def) {
    std::lock_guard lock(m_impl->mutex);
    const std::string name = m_impl->NextName("clock group");
    ClockGroupRecord rec;
    rec.group = m_impl->NewBlock(name, kClockGroupSize, kHostFill).Data();
    if (!def.entries.empty())
        rec.entries =
            m_impl->NewBlock("entries of " + name, kClockEntryStride * def.entries.size(), kHostFill).Data();
    for (std::size_t k = 0; k < def.entries.size(); ++k) {
        const ClockEntryDef& ed = def.entries[k];
        const std::string entryName = "entry " + std::to_string(k + 1) + " of " + name;
        void* e = static_cast<unsigned char*>(rec.entries) + k * kClockEntryStride;
        // Stays null for an entry without items; it is pushed to the result all the same, to keep
        // the vectors parallel.
        void* items = nullptr;
        std::vector<void*> itemList;
        if (!ed.items.empty()) {
            items = m_impl->NewBlock("items of " + entryName, kClockItemStride * ed.items.size(), kHostFill)
                        .Data();
            for (std::size_t i = 0; i < ed.items.size(); ++i) {
                void* it = static_cast<unsigned char*>(items) + i * kClockItemStride;
                Put8(it, 5, ed.items[i].itemKind);
                PutPrefixed(it, 6, 72, ed.items[i].modeText);
                Put64(it, 78, 0);
                // Ends exactly at the record's edge, 100 + 20 = 120. A name of 20 characters has
                // no terminator, which is why the clock services below read names with a limit of
                // 20.
                PutZeroText(it, 100, 20, ed.items[i].name);
                itemList.push_back(it);
            }
        }
        void* step = nullptr;
        // The step is a real behind a pointer, so a missing step (null) differs from a step of 0.
        if (ed.step) {
            step = m_impl->NewBlock("step of " + entryName, 8, 0).Data();
            PutReal(step, 0, *ed.step);
        }
        Put16(e, 2, static_cast<std::uint16_t>(ed.items.size()));
        PutPtr(e, 4, items);
        PutPtr(e, 14, step);
        rec.entry.push_back(e);
        rec.items.push_back(items);
        rec.item.push_back(std::move(itemList));
        rec.step.push_back(step);
    }
    void* g = rec.group;
    Put32(g, 0, def.groupNumber);
    Put32(g, 12, def.hostFlag);
    PutPtr(g, 24, def.host);
    Put16(g, 32, static_cast<std::uint16_t>(def.entries.size()));
    PutPtr(g, 34, rec.entries);
    return rec;
}

// Gives a test memory of its own that is guarded, compared and described like the records.
void* SimHost::AddRaw(const std::string& label, std::size_t size, unsigned char fill) {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->NewBlock(label, size, fill).Data();
}

int SimHost::HostIndex(const void* host) const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->IndexOfHost(host);
}

// 0 stands for an address that is not a host record; such an address is not read.
std::uint16_t SimHost::CallbackIdOf(const void* host) const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->IsOwnHost(host) ? Get16(host, kHostCallbackId) : 0;
}

// Turns an address into text for failure messages: 18 bytes into the first device gives "device 1
// +18". Null, foreign addresses and addresses inside a guard give "?".
std::string SimHost::Describe(const void* address) const {
    std::lock_guard lock(m_impl->mutex);
    const Block* b = m_impl->Find(address);
    if (b == nullptr) return "?";
    return b->label + " +" + std::to_string(static_cast<const unsigned char*>(address) - b->Data());
}

std::vector<std::string> SimHost::GuardViolations() const {
    std::lock_guard lock(m_impl->mutex);
    // Declared after the lock, so it is destroyed first and the blocks are closed again while the
    // mutex is still held.
    const Impl::OpenBlocks open(*m_impl);
    std::vector<std::string> out;
    for (const auto& b : m_impl->blocks) {
        for (std::size_t i = 0; i < kGuard; ++i) {
            // Offsets are reported relative to the data: the front guard runs from -32 to -1, and
            // behind a device record the first guard byte is +34.
            if (b->storage[i] != GuardByte(i))
                out.push_back(
                    b->label + ": guard byte " +
                    std::to_string(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuard)));
            if (b->storage[kGuard + b->size + i] != GuardByte(i + kGuard))
                out.push_back(b->label + ": guard byte +" + std::to_string(b->size + i));
        }
        if (b->freed) {
            // One report per returned block is enough, so the search stops at the first changed
            // byte.
            for (std::size_t i = 0; i < b->size; ++i)
                if (b->Data()[i] != kFreedFill) {
                    out.push_back(b->label + ": written after it was returned, byte " + std::to_string(i));
                    break;
                }
        }
    }
    return out;
}

SimHost::Snapshot SimHost::TakeSnapshot() const {
    std::lock_guard lock(m_impl->mutex);
    const Impl::OpenBlocks open(*m_impl);
    Snapshot s;
    // Copies the whole storage with its guards, under the data address as key.
    for (const auto& b : m_impl->blocks)
        s.blocks.emplace_back(b->Data(), b->storage);
    return s;
}

std::vector<ByteChange> SimHost::ChangesSince(const Snapshot& snapshot) const {
    std::lock_guard lock(m_impl->mutex);
    const Impl::OpenBlocks open(*m_impl);
    std::vector<ByteChange> out;
    for (const auto& [data, bytes] : snapshot.blocks) {
        // The address is a sufficient key because blocks are neither moved nor removed. Blocks
        // made after the snapshot are not in it and so are not compared.
        const Block* b = nullptr;
        for (const auto& candidate : m_impl->blocks)
            if (candidate->Data() == data) b = candidate.get();
        if (b == nullptr) continue;
        std::size_t i = 0;
        while (i < bytes.size()) {
            if (b->storage[i] == bytes[i]) {
                ++i;
                continue;
            }
            // Neighbouring changed bytes become one entry. If bytes 8 and 9 of the data changed, i
            // is 40 and j is 42, which gives offset 40 - 32 = 8 and length 2. A write that stores
            // the value already there does not appear.
            std::size_t j = i;
            while (j < bytes.size() && b->storage[j] != bytes[j])
                ++j;
            out.push_back(
                {b->label, static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuard), j - i});
            i = j;
        }
    }
    return out;
}

std::vector<HostCall> SimHost::Calls() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->calls;
}

std::vector<HostCall> SimHost::CallsTo(int ordinal) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<HostCall> out;
    for (const auto& c : m_impl->calls)
        if (c.ordinal == ordinal) out.push_back(c);
    return out;
}

// Counts in place, without the copy of the entries that CallsTo makes.
std::size_t SimHost::CountOf(int ordinal) const {
    std::lock_guard lock(m_impl->mutex);
    return static_cast<std::size_t>(
        std::count_if(m_impl->calls.begin(), m_impl->calls.end(),
                      [ordinal](const HostCall& c) { return c.ordinal == ordinal; }));
}

void SimHost::ClearCalls() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->calls.clear();
}

MemoryStats SimHost::Memory() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->stats;
}

std::map<std::pair<std::uint32_t, std::uint16_t>, std::vector<std::uint32_t>> SimHost::SingleValues() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->singleValues;
}

std::vector<CommittedBlock> SimHost::CommittedBlocks() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->committed;
}

BlockCommit SimHost::LastBlock(std::uint32_t group) const {
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->lastBlocks.find(group);
    // A group for which no buffer was created has no entry and gives a default BlockCommit.
    return it == m_impl->lastBlocks.end() ? BlockCommit{} : it->second;
}

std::chrono::nanoseconds SimHost::BlockServiceTime() const {
    // Read without the mutex, like the additions. Relaxed order is enough because the number
    // stands alone and no other data is published through it.
    return std::chrono::nanoseconds(m_impl->blockServiceNanos.load(std::memory_order_relaxed));
}

} // namespace simhost

// --- the host services ---
//
// The entry points of the measurement services lie in the code range between MeasImportsBegin and
// MeasImportsEnd, where the product's import stubs lie.

using simhost::HostCall;
using simhost::SimHost;

namespace {

// Runs `body` on the current simulated host under its lock; `otherwise` without one.
template <typename R, typename F> R WithHost(R otherwise, F&& body) {
    // `body` runs with the mutex held, so it must not call a SimHost method that locks, or the
    // thread would block itself. `otherwise` also fixes the return type, which is why callers
    // write std::int32_t{0} and not 0.
    SimHost* sim = SimHost::Current();
    if (sim == nullptr) return otherwise;
    std::lock_guard lock(sim->impl().mutex);
    return body(*sim, sim->impl());
}

// A separate version, since a void service has no value to pass as `otherwise`.
template <typename F> void WithHostVoid(F&& body) {
    SimHost* sim = SimHost::Current();
    if (sim == nullptr) return;
    std::lock_guard lock(sim->impl().mutex);
    body(*sim, sim->impl());
}

// Returns a copy, so a temporary may serve as fallback. K and V are deduced from the map and from
// the arguments, and the types must agree exactly; hence std::string() instead of a literal.
template <typename K, typename V> V Lookup(const std::map<K, V>& map, const K& key, const V& fallback) {
    auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

} // namespace

#define HOST_ENTRY extern "C" [[VANTREL_CODE_SECTION("b2")]]

// Service 780 gets the address of the pointer field, not the pointer. It sorts every return into
// one of the counts, and only a first return of the exact start address of memory from service 781
// goes through.
HOST_ENTRY void GfsMeasFreeMemory(void* host, void* pointerField, std::uint16_t count, std::uint16_t size) {
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        // A null field and a field that holds null are treated alike, as a nil free.
        void* p = pointerField == nullptr ? nullptr : simhost::GetPtr(pointerField, 0);
        HostCall& c = d.Log(780, "GfsMeasFreeMemory", host);
        c.n = {count, size};
        c.p = {pointerField, p};
        if (p == nullptr) {
            ++d.stats.nilFrees;
            return;
        }
        simhost::Block* b = d.Find(p);
        // Addresses within a block, records of the Add functions and unknown addresses are refused
        // here and stay untouched.
        if (b == nullptr || !b->hostMemory || b->Data() != p) {
            ++d.stats.foreignFrees;
            return;
        }
        if (b->freed) {
            ++d.stats.doubleFrees;
            return;
        }
        // Counted, but the memory is returned all the same. Only the products are compared: 3 x 8
        // may come back as 4 x 6, since both are 24 bytes.
        if (static_cast<std::size_t>(count) * size != b->size) ++d.stats.sizeMismatches;
        // Close poisons the data only when freed is set, and the fill must be written before that,
        // as writing poisoned memory would stop the test.
        b->freed = true;
        std::memset(b->Data(), simhost::kFreedFill, b->size);
        b->Close();
        ++d.stats.frees;
        --d.stats.liveBlocks;
        d.stats.liveBytes -= b->size;
        // pointerField cannot be null at this point, because p was read through it and is not
        // null.
        if (sim.script.clearPointerOnFree) simhost::PutPtr(pointerField, 0, nullptr);
    });
}

HOST_ENTRY std::int32_t GfsMeasAllocMemory(void* host, void* pointerField, std::uint16_t count,
                                           std::uint16_t size) {
    return WithHost(std::int32_t{0}, [&](SimHost& sim, SimHost::Impl& d) -> std::int32_t {
        HostCall& c = d.Log(781, "GfsMeasAllocMemory", host);
        c.n = {count, size};
        c.p = {pointerField};
        // The scripted answer comes first in the condition, so a call uses it up even when the
        // field is null. A refusal leaves the field as it was.
        if (!sim.script.allocSucceeds.Take() || pointerField == nullptr) {
            ++d.stats.refusals;
            return 0;
        }
        // Widened before the product: two 16-bit factors would be multiplied as int, which 65535 x
        // 65535 overflows. A product of 0 still gives a block with an address of its own.
        const std::size_t bytes = static_cast<std::size_t>(count) * size;
        simhost::Block& b = d.NewBlock("host memory " + std::to_string(++d.allocSerial) + " (" +
                                           std::to_string(count) + " x " + std::to_string(size) + ")",
                                       bytes, sim.script.allocFill, true);
        simhost::PutPtr(pointerField, 0, b.Data());
        // `c` is still valid because NewBlock adds to the blocks, not to the log. Only a
        // successful call has this second pointer.
        c.p.push_back(b.Data());
        ++d.stats.allocations;
        ++d.stats.liveBlocks;
        d.stats.liveBytes += bytes;
        return 1;
    });
}

HOST_ENTRY void GfsMeasBuildFilePath(void* host, const char* directory, const char* name,
                                     const char* extension, char* buffer, std::uint16_t capacity) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(782, "GfsMeasBuildFilePath", host);
        c.s = {simhost::CopyText(directory), simhost::CopyText(name), simhost::CopyText(extension)};
        c.p = {directory, name, extension, buffer};
        c.n = {capacity};
        // Nothing is put between directory and name, so the directory must bring its own
        // separator: "out/", "scan" and "dat" give "out/scan.dat".
        simhost::WriteBuffer(buffer, capacity, c.s[0] + c.s[1] + "." + c.s[2]);
    });
}

HOST_ENTRY void GfsMeasGetHostText(void* host, std::uint32_t number, char* buffer, std::uint16_t capacity) {
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        HostCall& c = d.Log(786, "GfsMeasGetHostText", host);
        c.n = {number, capacity};
        c.p = {buffer};
        // An unknown number gives an empty text, so the buffer is terminated in any case unless it
        // is null or has no room.
        simhost::WriteBuffer(buffer, capacity, Lookup(sim.script.hostTexts, number, std::string()));
    });
}

// The scaling is only recorded, with factor and offset in `r`; it does not change what other
// services return.
HOST_ENTRY void GfsMeasSetInputScaling(void* host, std::uint32_t group, std::uint16_t index, double factor,
                                       double offset, std::uint32_t type) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(787, "GfsMeasSetInputScaling", host);
        c.n = {group, index, type};
        c.r = {factor, offset};
    });
}

HOST_ENTRY void GfsMeasSetOutputScaling(void* host, std::uint32_t group, std::uint16_t index, double factor,
                                        double offset, std::uint32_t type) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(788, "GfsMeasSetOutputScaling", host);
        c.n = {group, index, type};
        c.r = {factor, offset};
    });
}

// Recorded only: GfsMeasGetSampleInterval keeps answering from the script, whatever was set here.
HOST_ENTRY void GfsMeasSetSampleInterval(void* host, std::uint32_t group, double seconds) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(791, "GfsMeasSetSampleInterval", host);
        c.n = {group};
        c.r = {seconds};
    });
}

HOST_ENTRY void GfsMeasGetChannelName(void* host, std::uint32_t group, std::uint16_t index, char* buffer,
                                      std::uint16_t capacity) {
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        HostCall& c = d.Log(792, "GfsMeasGetChannelName", host);
        c.n = {group, index, capacity};
        c.p = {buffer};
        // Names the script does not give can be told apart by their numbers: group 2, index 0
        // gives "Channel 2.0".
        const std::string fallback = "Channel " + std::to_string(group) + "." + std::to_string(index);
        simhost::WriteBuffer(buffer, capacity, Lookup(sim.script.channelNames, {group, index}, fallback));
    });
}

HOST_ENTRY void GfsMeasGetGroupName(void* host, std::uint32_t group, char* buffer, std::uint16_t capacity) {
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        HostCall& c = d.Log(796, "GfsMeasGetGroupName", host);
        c.n = {group, capacity};
        c.p = {buffer};
        simhost::WriteBuffer(buffer, capacity,
                             Lookup(sim.script.groupNames, group, "Group " + std::to_string(group)));
    });
}

HOST_ENTRY double GfsMeasGetSampleInterval(void* host, std::uint32_t group, double* seconds) {
    return WithHost(0.0, [&](SimHost& sim, SimHost::Impl& d) {
        const double dt = Lookup(sim.script.sampleInterval, group, sim.script.defaultSampleInterval);
        HostCall& c = d.Log(798, "GfsMeasGetSampleInterval", host);
        c.n = {group};
        c.p = {seconds};
        c.r = {dt};
        // The interval is delivered twice, through the pointer and as the result; a null pointer
        // leaves only the result.
        if (seconds != nullptr) *seconds = dt;
        return dt;
    });
}

HOST_ENTRY std::uint32_t GfsMeasGetValuesPerBlock(void* host, std::uint32_t group) {
    return WithHost(std::uint32_t{0}, [&](SimHost& sim, SimHost::Impl& d) {
        d.Log(799, "GfsMeasGetValuesPerBlock", host).n = {group};
        return Lookup(sim.script.valuesPerBlock, group, sim.script.defaultValuesPerBlock);
    });
}

HOST_ENTRY std::uint32_t GfsMeasGetBlockMultiplier(void* host, std::uint32_t group) {
    return WithHost(std::uint32_t{0}, [&](SimHost& sim, SimHost::Impl& d) {
        d.Log(800, "GfsMeasGetBlockMultiplier", host).n = {group};
        return Lookup(sim.script.blockMultiplier, group, sim.script.defaultBlockMultiplier);
    });
}

HOST_ENTRY std::int32_t GfsMeasIsExternalClock(void* host, std::uint32_t group) {
    return WithHost(std::int32_t{0}, [&](SimHost& sim, SimHost::Impl& d) {
        d.Log(801, "GfsMeasIsExternalClock", host).n = {group};
        return sim.script.externalClockGroups.count(group) != 0 ? 1 : 0;
    });
}

HOST_ENTRY std::int32_t GfsMeasIsExternalStart(void* host, std::uint32_t group) {
    return WithHost(std::int32_t{0}, [&](SimHost& sim, SimHost::Impl& d) {
        d.Log(802, "GfsMeasIsExternalStart", host).n = {group};
        return sim.script.externalStartGroups.count(group) != 0 ? 1 : 0;
    });
}

HOST_ENTRY std::int32_t GfsMeasGetFreeMemory(void* host) {
    return WithHost(std::int32_t{0}, [&](SimHost& sim, SimHost::Impl& d) {
        d.Log(804, "GfsMeasGetFreeMemory", host);
        // Taken from a list of answers, so successive calls can report different amounts.
        return sim.script.freeMemory.Take();
    });
}

HOST_ENTRY std::int32_t GfsMeasCheckDiskCapacity(void* host, std::uint32_t count) {
    return WithHost(std::int32_t{0}, [&](SimHost& sim, SimHost::Impl& d) {
        d.Log(806, "GfsMeasCheckDiskCapacity", host).n = {count};
        return sim.script.diskCapacityOk.Take() ? 1 : 0;
    });
}

HOST_ENTRY void GfsMeasGetTriggerSettings(void* host, std::uint32_t group, std::uint16_t one,
                                          std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                                          std::uint32_t* dd, std::uint16_t* e) {
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        HostCall& call = d.Log(807, "GfsMeasGetTriggerSettings", host);
        call.n = {group, one};
        call.p = {a, b, c, dd, e};
        // An entry for the group replaces the general settings as a whole, not field by field.
        // Each output pointer may be null.
        const simhost::TriggerSettings t = Lookup(sim.script.triggerByGroup, group, sim.script.trigger);
        if (a != nullptr) *a = t.a;
        if (b != nullptr) *b = t.b;
        if (c != nullptr) *c = t.c;
        if (dd != nullptr) *dd = t.d;
        if (e != nullptr) *e = t.e;
    });
}

HOST_ENTRY void GfsMeasInitInputGroup(void* host, void* groupRecord) {
    WithHostVoid(
        [&](SimHost&, SimHost::Impl& d) { d.Log(808, "GfsMeasInitInputGroup", host).p = {groupRecord}; });
}

HOST_ENTRY void GfsMeasSetDiskFileHeader(void* host, void* groupRecord, const void* header) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(811, "GfsMeasSetDiskFileHeader", host);
        c.p = {groupRecord, header};
        if (header != nullptr) {
            const auto* h = static_cast<const unsigned char*>(header);
            // The bytes are copied now, because the pointer in the log may no longer be valid when
            // a test looks at it. The caller must supply 31 readable bytes.
            c.bytes.assign(h, h + 31);
        }
    });
}

HOST_ENTRY void GfsMeasSetDataFormat(void* host, std::uint32_t group, std::uint8_t format) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        d.Log(817, "GfsMeasSetDataFormat", host).n = {group, format};
    });
}

// The value is not an argument: the caller stores it in the host record's value slot before the
// call. The values of each group and index are collected in the order of the calls.
HOST_ENTRY void GfsMeasPutSingleValue(void* host, std::uint32_t group, std::uint16_t index) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(818, "GfsMeasPutSingleValue", host);
        c.n = {group, index};
        // Only a known host record is read; with any other pointer the call is just logged.
        if (d.IsOwnHost(host)) {
            c.valueSlot = simhost::Get32(host, simhost::kHostValueSlot);
            d.singleValues[{group, index}].push_back(c.valueSlot);
        }
    });
}

// The opposite direction of service 818 through the same slot: the value goes into the host
// record, the change flag through the pointer. A value stored for 818 beforehand is overwritten,
// so it has to be stored after this call. The script is searched by group and index; the tags are
// only logged.
HOST_ENTRY void GfsMeasGetOutputValue(void* host, std::uint32_t tag, std::uint16_t subTag,
                                      std::uint32_t group, std::uint16_t index, std::uint32_t* changed) {
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        const simhost::OutputValue v =
            Lookup(sim.script.outputValues, {group, index}, simhost::OutputValue{0, 0});
        HostCall& c = d.Log(819, "GfsMeasGetOutputValue", host);
        c.n = {tag, subTag, group, index, v.value, v.changed};
        c.p = {changed};
        if (d.IsOwnHost(host)) simhost::Put32(host, simhost::kHostValueSlot, v.value);
        if (changed != nullptr) *changed = v.changed;
    });
}

HOST_ENTRY void GfsMeasDiskModeStarted(void* host, std::uint32_t group) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) { d.Log(820, "GfsMeasDiskModeStarted", host).n = {group}; });
}

namespace {

// Adds the time of one block service call to the host's account.
class BlockServiceTimer {
public:
    BlockServiceTimer() = default;
    ~BlockServiceTimer() {
        // The time goes to the host that lives when the service ends; without one it is dropped.
        if (SimHost* sim = SimHost::Current()) {
            const auto spent = std::chrono::steady_clock::now() - m_start;
            sim->impl().blockServiceNanos.fetch_add(
                std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
                std::memory_order_relaxed);
        }
    }
    BlockServiceTimer(const BlockServiceTimer&) = delete;
    BlockServiceTimer& operator=(const BlockServiceTimer&) = delete;

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace

// Each group has one buffer, made at the first request and handed out again at each later one, so
// a new block overwrites the one before.
HOST_ENTRY void* GfsMeasGetBlockBuffer(void* host, std::uint32_t group) {
    // Constructed before the lock is taken and destroyed after it is released, so the time
    // includes the wait for the mutex.
    const BlockServiceTimer timer;
    return WithHost(static_cast<void*>(nullptr), [&](SimHost& sim, SimHost::Impl& d) -> void* {
        // Without keepBlocks the call is not logged, so the log does not grow with the number of
        // blocks.
        HostCall* c = sim.script.keepBlocks ? &d.Log(865, "GfsMeasGetBlockBuffer", host) : nullptr;
        if (c != nullptr) c->n = {group};
        void* buffer = nullptr;
        if (sim.script.blockBufferAvailable) {
            // A reference to the map's entry, so the assignment below stores the new block for the
            // group.
            simhost::Block*& b = d.blockBuffers[group];
            if (b == nullptr) {
                // The script's size counts only at this point, with 4 bytes for each value;
                // changing it later does not affect a group that has its buffer.
                b = &d.NewBlock("block buffer of group " + std::to_string(group),
                                sim.script.blockBufferValues * 4, 0);
                // Creates the entry that GfsMeasCommitBlock updates and LastBlock returns,
                // pointing to the buffer itself.
                d.lastBlocks[group].values = b->Data();
            }
            buffer = b->Data();
        }
        if (c != nullptr) c->p = {buffer};
        return buffer;
    });
}

HOST_ENTRY void GfsMeasCommitBlock(void* host, std::uint32_t group, std::uint16_t channels,
                                   std::uint32_t scans) {
    const BlockServiceTimer timer;
    const std::function<void(std::uint32_t, const simhost::BlockCommit&)>* sink = nullptr;
    simhost::BlockCommit taken;
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        // Widened to 64 bits first, as 16-bit channels times 32-bit scans may not fit 32 bits.
        const std::uint64_t wanted = std::uint64_t{channels} * scans;
        auto it = d.blockBuffers.find(group);
        // In values, not bytes; a group without a buffer has capacity 0.
        const std::size_t capacity = it == d.blockBuffers.end() ? 0 : it->second->size / 4;
        if (it != d.blockBuffers.end()) {
            simhost::BlockCommit& last = d.lastBlocks[group];
            ++last.count;
            last.channels = channels;
            last.scans = scans;
            // With 4 channels and 300 scans, 1200 values are wanted; a buffer of 1000 makes this
            // an overrun, and the copy below stops at 1000.
            last.overrun = wanted > capacity;
            // A copy, because the entry in the map may change as soon as the lock is released.
            taken = last;
            if (sim.script.blockSink) sink = &sim.script.blockSink;
        }
        // Leaves only the lambda; the sink below is still called.
        if (!sim.script.keepBlocks) return;
        d.Log(866, "GfsMeasCommitBlock", host).n = {group, channels, scans};
        simhost::CommittedBlock block;
        block.group = group;
        block.channels = channels;
        block.scans = scans;
        block.overrun = wanted > capacity;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, capacity));
        // Without a buffer n is 0, so the end iterator is not dereferenced.
        for (std::size_t i = 0; i < n; ++i)
            block.values.push_back(simhost::Get32(it->second->Data(), 4 * i));
        d.committed.push_back(std::move(block));
    });
    // Called after the lock is released, so the sink may use SimHost's methods without blocking
    // itself. The values are still those in the group's buffer, so the sink has to read them
    // before the next block is written there. Its running time counts as block service time.
    if (sink != nullptr) (*sink)(group, taken);
}

HOST_ENTRY void GfsMeasRegisterClockChannel(void* host, const char* name, double scale, double offset,
                                            std::uint32_t type, const char* text) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(869, "GfsMeasRegisterClockChannel", host);
        // The name comes from a 20-byte field that may lack a terminator; the text is an ordinary
        // zero-terminated one.
        c.s = {simhost::CopyText(name, 20), simhost::CopyText(text)};
        c.p = {name, text};
        c.r = {scale, offset};
        c.n = {type};
    });
}

HOST_ENTRY void GfsMeasGetClockChannelName(void* host, const char* name, char* buffer,
                                           std::uint16_t capacity) {
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        HostCall& c = d.Log(871, "GfsMeasGetClockChannelName", host);
        const std::string own = simhost::CopyText(name, 20);
        c.s = {own};
        c.p = {name, buffer};
        c.n = {capacity};
        // A name the script does not map is returned unchanged.
        simhost::WriteBuffer(buffer, capacity, Lookup(sim.script.clockChannelNames, own, own));
    });
}

HOST_ENTRY void GfsMeasSetClockValue(void* host, const char* name, const void* value) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(868, "GfsMeasSetClockValue", host);
        c.s = {simhost::CopyText(name, 20)};
        c.p = {name, value};
        if (value != nullptr) {
            const auto* v = static_cast<const unsigned char*>(value);
            // What kind of value the 8 bytes hold is not known here, so they are logged in three
            // forms: raw, as a real in `r`, and the first four as an integer in `n`. The test
            // picks the one that fits the clock channel.
            c.bytes.assign(v, v + 8);
            double real = 0;
            std::memcpy(&real, v, 8);
            c.r = {real};
            c.n = {simhost::Get32(v, 0)};
        }
    });
}

HOST_ENTRY void GfsMeasSetClockStartValue(void* host, const char* name, double value) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(874, "GfsMeasSetClockStartValue", host);
        c.s = {simhost::CopyText(name, 20)};
        c.p = {name};
        c.r = {value};
    });
}

// Only notes the request; no memory is locked.
HOST_ENTRY void GfsMeasLockMemory(void* host, const void* address, std::uint32_t length) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(880, "GfsMeasLockMemory", host);
        c.p = {address};
        c.n = {length};
    });
}

#undef HOST_ENTRY

extern "C" void GfsWemiSetVersionStrings(std::uint16_t id, std::uint32_t handle, std::uint16_t one,
                                         const char* texts, std::uint16_t count) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(12, "GfsWemiSetVersionStrings");
        c.n = {id, handle, one, count};
        c.p = {texts};
        // `texts` is a row of `count` zero-terminated strings, one directly behind the other.
        // After "ab" at offset 0 the next one starts at 0 + 2 + 1 = 3. All of them together are
        // read up to kMaxTextRead bytes, which bounds the loop when `count` is too large.
        std::size_t at = 0;
        for (std::uint16_t i = 0; i < count && texts != nullptr && at < simhost::kMaxTextRead; ++i) {
            c.s.push_back(simhost::CopyText(texts + at, simhost::kMaxTextRead - at));
            at += c.s.back().size() + 1;
        }
    });
}

extern "C" void GfsWemiGetMessageText(std::uint16_t id, std::uint32_t handle, std::uint16_t number,
                                      std::int32_t selector, char* buffer, std::uint16_t capacity) {
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        HostCall& c = d.Log(25, "GfsWemiGetMessageText");
        c.n = {id, handle, number, selector, capacity};
        c.p = {buffer};
        // Number 12 with selector 3 gives "Text 12 3", and with selector -1 just "Text 12". A
        // scripted text is found by the number alone, whatever the selector.
        std::string fallback = "Text " + std::to_string(number);
        if (selector != -1) fallback += " " + std::to_string(selector);
        simhost::WriteBuffer(buffer, capacity, Lookup(sim.script.messageTexts, number, fallback));
    });
}

extern "C" std::int32_t GfsWemiAttachMessageFile(std::uint16_t id, const char* name, std::uint32_t* handle) {
    return WithHost(std::int32_t{0}, [&](SimHost& sim, SimHost::Impl& d) {
        HostCall& c = d.Log(27, "GfsWemiAttachMessageFile");
        c.n = {id};
        c.s = {simhost::CopyText(name)};
        c.p = {handle};
        // A scripted handle of 0 plays the failure: 0 is stored and 0 is returned.
        if (handle != nullptr) *handle = sim.script.attachHandle;
        return sim.script.attachHandle != 0 ? 1 : 0;
    });
}

extern "C" void GfsWemiReleaseMessageFile(std::uint16_t id, std::uint32_t* handle) {
    WithHostVoid([&](SimHost& sim, SimHost::Impl& d) {
        HostCall& c = d.Log(28, "GfsWemiReleaseMessageFile");
        // The handle is logged before it may be cleared, so the log shows which one was released.
        c.n = {id, handle != nullptr ? *handle : 0};
        c.p = {handle};
        if (handle != nullptr && sim.script.releaseClearsHandle) *handle = 0;
    });
}

extern "C" void GfsWemiSetDescriptionFile(const char* name) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(29, "GfsWemiSetDescriptionFile");
        c.s = {simhost::CopyText(name)};
        c.p = {name};
    });
}

extern "C" std::uint32_t GfsWemiGetDriverId() {
    return WithHost(std::uint32_t{0}, [&](SimHost& sim, SimHost::Impl& d) {
        d.Log(30, "GfsWemiGetDriverId");
        return sim.script.driverId;
    });
}

// The message is only recorded, so the call returns at once and a test can check the text in the
// log.
extern "C" void GfsWemiShowMessage(std::uint16_t id, std::uint32_t handle, std::uint32_t number,
                                   const char* text, std::uint16_t withText) {
    WithHostVoid([&](SimHost&, SimHost::Impl& d) {
        HostCall& c = d.Log(50, "GfsWemiShowMessage");
        c.n = {id, handle, number, withText};
        c.s = {simhost::CopyText(text)};
        c.p = {text};
    });
}

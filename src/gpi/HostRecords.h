// The packed records through which the host hands devices, channel groups, channels, start
// requests and clock channels to the measurement commands, and the disk file header handed back.
//
// The host owns these records; the driver sees them as raw addresses. Every field is read and
// written here, at its byte offset, by byte copies in little-endian order: the records are packed,
// so no field may be assumed aligned, and no record is ever cast to a C++ structure. Pointers are
// 64-bit. Bytes that no accessor names belong to the host and are neither read nor written.
//
// Positions in arrays of records are 1-based: record k of an array of stride s starts at
// (k - 1) x s. The array accessors give no record (std::nullopt) for a position outside 1 to the
// record's count, or when the array pointer is nil; nothing is read or written then.
//
// Texts are 8-bit. A length-prefixed text is a length byte and that many characters; a
// zero-terminated text runs to its first 0 byte or to the end of its field. Either kind is read
// within its field only, whatever its length byte says.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

static_assert(sizeof(void*) == 8, "the host records hold 64-bit pointers");

namespace gpi {

// --- byte access ---

// Reads an unsigned or signed integer of sizeof(T) bytes, little-endian, at `offset`.
// Always inlined and free of calls, so the interrupt-time code can use it inside its locked range.
template <typename T> [[gnu::always_inline]] inline T LoadLE(const void* record, std::size_t offset) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    const auto* p = static_cast<const unsigned char*>(record) + offset;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<U>(value | static_cast<U>(U{p[i]} << (8 * i)));
    return static_cast<T>(value);
}

template <typename T> [[gnu::always_inline]] inline void StoreLE(void* record, std::size_t offset, T value) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    auto* p = static_cast<unsigned char*>(record) + offset;
    const U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

[[gnu::always_inline]] inline void* LoadPointer(const void* record, std::size_t offset) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(LoadLE<std::uint64_t>(record, offset)));
}

[[gnu::always_inline]] inline void StorePointer(void* record, std::size_t offset, const void* pointer) {
    StoreLE<std::uint64_t>(record, offset,
                           static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer)));
}

inline double LoadReal(const void* record, std::size_t offset) {
    return std::bit_cast<double>(LoadLE<std::uint64_t>(record, offset));
}

inline void StoreReal(void* record, std::size_t offset, double value) {
    StoreLE<std::uint64_t>(record, offset, std::bit_cast<std::uint64_t>(value));
}

[[gnu::always_inline]] inline void* AddOffset(void* record, std::size_t offset) {
    return static_cast<unsigned char*>(record) + offset;
}

// --- texts ---

// A length-prefixed text in a field of `fieldSize` bytes (length byte included): at most
// fieldSize - 1 characters, whatever the length byte says.
std::string ReadPrefixedText(const void* record, std::size_t offset, std::size_t fieldSize);
// The same characters, seen in place in the record (valid while the record is).
std::string_view PrefixedTextView(const void* record, std::size_t offset, std::size_t fieldSize);
// A zero-terminated text in a field of `fieldSize` bytes: up to the first 0 byte or the field's end.
std::string ReadZeroText(const void* record, std::size_t offset, std::size_t fieldSize);
// Writes `text` into a field of `fieldSize` bytes: cut to the field, with a terminator when the
// field has room for it. The bytes behind the terminator are left alone.
void WriteZeroText(void* field, std::size_t fieldSize, std::string_view text);

// Base of the record views: the address of one host record (nil allowed; test it first).
class THostRecordView {
public:
    THostRecordView() = default;
    explicit THostRecordView(void* record) : m_pRecord(record) {}
    void* Address() const { return m_pRecord; }
    bool IsNil() const { return m_pRecord == nullptr; }

protected:
    template <typename T> T Get(std::size_t offset) const { return LoadLE<T>(m_pRecord, offset); }
    template <typename T> void Put(std::size_t offset, T value) const {
        StoreLE<T>(m_pRecord, offset, value);
    }
    void* GetPointer(std::size_t offset) const { return LoadPointer(m_pRecord, offset); }
    void PutPointer(std::size_t offset, const void* p) const { StorePointer(m_pRecord, offset, p); }
    void* FieldAddress(std::size_t offset) const { return AddOffset(m_pRecord, offset); }

    void* m_pRecord = nullptr;
};

// Record k (1-based) of an array of `TRecord` (of stride TRecord::kStride), or none when k lies
// outside 1 to count or the array is nil.
template <typename TRecord>
std::optional<TRecord> ArrayRecord(void* array, std::uint32_t count, std::uint32_t k) {
    if (array == nullptr || k < 1 || k > count) return std::nullopt;
    return TRecord(AddOffset(array, static_cast<std::size_t>(k - 1) * TRecord::kStride));
}

} // namespace gpi

// The host object; every host service call takes its address.
class TMeasHost : public gpi::THostRecordView {
public:
    static constexpr std::size_t kCallbackTable = 0; // pointer: the host's callback object
    static constexpr std::size_t kCallbackId = 16;   // u16
    static constexpr std::size_t kValueSlot = 34;    // u32
    static constexpr std::size_t kIntrValue = 42;    // u16

    using THostRecordView::THostRecordView;

    void* CallbackTable() const { return GetPointer(kCallbackTable); }
    std::uint16_t CallbackId() const { return Get<std::uint16_t>(kCallbackId); }
    std::uint32_t ValueSlot() const { return Get<std::uint32_t>(kValueSlot); }
    void SetValueSlot(std::uint32_t value) const { Put(kValueSlot, value); }
    std::uint16_t IntrValue() const { return Get<std::uint16_t>(kIntrValue); }
    void SetIntrValue(std::uint16_t value) const { Put(kIntrValue, value); }
    // Only the low byte of `IntrValue`.
    void SetIntrValueLowByte(std::uint8_t value) const { Put(kIntrValue, value); }
};

class TMeasBoardEntry : public gpi::THostRecordView {
public:
    static constexpr std::size_t kStride = 244;
    static constexpr std::size_t kBlock = 0;       // pointer to the entry's TMeasBoardBlock
    static constexpr std::size_t kDeviceName = 28; // length-prefixed, bytes 28 to 226
    static constexpr std::size_t kDeviceNameField = 199;
    static constexpr std::size_t kDisplayName = 227; // char[17], zero-terminated when shorter
    static constexpr std::size_t kDisplayNameField = 17;

    using THostRecordView::THostRecordView;

    void* Block() const { return GetPointer(kBlock); }
    void SetBlock(const void* p) const { PutPointer(kBlock, p); }
    // The address of the `Block` field, for the host's memory services.
    void* BlockField() const { return FieldAddress(kBlock); }
    std::string DeviceName() const { return gpi::ReadPrefixedText(m_pRecord, kDeviceName, kDeviceNameField); }
    // The same name in place, for the lookups that run on every value transfer.
    std::string_view DeviceNameView() const {
        return gpi::PrefixedTextView(m_pRecord, kDeviceName, kDeviceNameField);
    }
    std::string DisplayName() const { return gpi::ReadZeroText(m_pRecord, kDisplayName, kDisplayNameField); }
};

// 16 bytes of host memory per board entry.
class TMeasBoardBlock : public gpi::THostRecordView {
public:
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kDiskBuffer = 0; // pointer
    static constexpr std::size_t kDiskCount = 8;  // u16: 2-byte elements of DiskBuffer

    using THostRecordView::THostRecordView;

    void* DiskBuffer() const { return GetPointer(kDiskBuffer); }
    void SetDiskBuffer(const void* p) const { PutPointer(kDiskBuffer, p); }
    void* DiskBufferField() const { return FieldAddress(kDiskBuffer); }
    std::uint16_t DiskCount() const { return Get<std::uint16_t>(kDiskCount); }
    void SetDiskCount(std::uint16_t count) const { Put(kDiskCount, count); }
};

class TMeasDevice : public gpi::THostRecordView {
public:
    static constexpr std::size_t kEntryCount = 8; // u16
    static constexpr std::size_t kEntries = 18;   // pointer to TMeasBoardEntry[EntryCount]
    static constexpr std::size_t kHost = 26;      // pointer to TMeasHost

    using THostRecordView::THostRecordView;

    std::uint16_t EntryCount() const { return Get<std::uint16_t>(kEntryCount); }
    void* Entries() const { return GetPointer(kEntries); }
    TMeasHost Host() const { return TMeasHost(GetPointer(kHost)); }
    // Entry k, 1-based.
    std::optional<TMeasBoardEntry> Entry(std::uint32_t k) const {
        return gpi::ArrayRecord<TMeasBoardEntry>(Entries(), EntryCount(), k);
    }
};

class TMeasInputChannel : public gpi::THostRecordView {
public:
    static constexpr std::size_t kStride = 105;
    static constexpr std::size_t kBoardEntryNumber = 0; // u8, 1-based; 0 = no board
    static constexpr std::size_t kChannelNumber = 1;    // i32
    static constexpr std::size_t kChannelKind = 5;      // u8: 1 analog, 2 digital, 3 counter
    static constexpr std::size_t kHandleName = 6;       // length-prefixed, bytes 6 to 41
    static constexpr std::size_t kHandleNameField = 36;
    static constexpr std::size_t kRingIndex = 42; // u16
    static constexpr std::size_t kRingSize = 60;  // u32
    static constexpr std::size_t kBuffer = 78;    // pointer

    using THostRecordView::THostRecordView;

    std::uint8_t BoardEntryNumber() const { return Get<std::uint8_t>(kBoardEntryNumber); }
    void SetBoardEntryNumber(std::uint8_t n) const { Put(kBoardEntryNumber, n); }
    std::int32_t ChannelNumber() const { return Get<std::int32_t>(kChannelNumber); }
    std::uint8_t ChannelKind() const { return Get<std::uint8_t>(kChannelKind); }
    void SetChannelKind(std::uint8_t kind) const { Put(kChannelKind, kind); }
    std::string HandleName() const { return gpi::ReadPrefixedText(m_pRecord, kHandleName, kHandleNameField); }
    std::uint16_t RingIndex() const { return Get<std::uint16_t>(kRingIndex); }
    void SetRingIndex(std::uint16_t index) const { Put(kRingIndex, index); }
    std::uint32_t RingSize() const { return Get<std::uint32_t>(kRingSize); }
    void SetRingSize(std::uint32_t size) const { Put(kRingSize, size); }
    void* Buffer() const { return GetPointer(kBuffer); }
    void SetBuffer(const void* p) const { PutPointer(kBuffer, p); }
    void* BufferField() const { return FieldAddress(kBuffer); }
};

class TMeasInputGroup : public gpi::THostRecordView {
public:
    static constexpr std::size_t kGroupNumber = 0;           // u32
    static constexpr std::size_t kDevice = 4;                // pointer to TMeasDevice
    static constexpr std::size_t kChannelCount = 13;         // u16
    static constexpr std::size_t kAcquisitionMode = 15;      // u32
    static constexpr std::size_t kChannels = 27;             // pointer to TMeasInputChannel[ChannelCount]
    static constexpr std::size_t kMaxValuesPerTransfer = 35; // u16
    static constexpr std::size_t kHost = 37;                 // pointer to TMeasHost

    using THostRecordView::THostRecordView;

    std::uint32_t GroupNumber() const { return Get<std::uint32_t>(kGroupNumber); }
    TMeasDevice Device() const { return TMeasDevice(GetPointer(kDevice)); }
    std::uint16_t ChannelCount() const { return Get<std::uint16_t>(kChannelCount); }
    std::uint32_t AcquisitionMode() const { return Get<std::uint32_t>(kAcquisitionMode); }
    void* Channels() const { return GetPointer(kChannels); }
    std::uint16_t MaxValuesPerTransfer() const { return Get<std::uint16_t>(kMaxValuesPerTransfer); }
    void SetMaxValuesPerTransfer(std::uint16_t n) const { Put(kMaxValuesPerTransfer, n); }
    TMeasHost Host() const { return TMeasHost(GetPointer(kHost)); }
    // Channel record i, 1-based.
    std::optional<TMeasInputChannel> Channel(std::uint32_t i) const {
        return gpi::ArrayRecord<TMeasInputChannel>(Channels(), ChannelCount(), i);
    }
};

// The host's block buffer of a block group (GfsMeasGetBlockBuffer): 32-bit values, little-endian,
// one after the other from position 0. The host's memory gives no alignment, so each value is
// written as one unaligned 4-byte store; runs of words are widened 8 or 16 at a time.
class TMeasValueBlock : public gpi::THostRecordView {
public:
    static constexpr std::size_t kValueSize = 4;

    using THostRecordView::THostRecordView;

    void Set(std::size_t position, std::uint32_t value) const {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(gpi::AddOffset(m_pRecord, position * kValueSize), &value, kValueSize);
        } else {
            Put(position * kValueSize, value);
        }
    }
    std::uint32_t Get(std::size_t position) const {
        return THostRecordView::Get<std::uint32_t>(position * kValueSize);
    }
    // Values position to position + count - 1 := the words, zero-extended.
    void SetZeroExtended(std::size_t position, const std::uint16_t* words, std::size_t count) const;
    // Values position to position + count - 1 := 0.
    void Clear(std::size_t position, std::size_t count) const {
        std::memset(gpi::AddOffset(m_pRecord, position * kValueSize), 0, count * kValueSize);
    }
};

class TMeasOutputChannel : public gpi::THostRecordView {
public:
    static constexpr std::size_t kStride = 110;
    static constexpr std::size_t kHostTag = 0;          // u32
    static constexpr std::size_t kHostSubTag = 4;       // u16
    static constexpr std::size_t kBoardEntryNumber = 6; // u8
    static constexpr std::size_t kChannelNumber = 7;    // i32
    static constexpr std::size_t kChannelKind = 11;     // u8
    static constexpr std::size_t kHandleName = 12;      // length-prefixed; bounded by the record's end
    static constexpr std::size_t kHandleNameField = kStride - kHandleName;

    using THostRecordView::THostRecordView;

    std::uint32_t HostTag() const { return Get<std::uint32_t>(kHostTag); }
    std::uint16_t HostSubTag() const { return Get<std::uint16_t>(kHostSubTag); }
    std::uint8_t BoardEntryNumber() const { return Get<std::uint8_t>(kBoardEntryNumber); }
    std::int32_t ChannelNumber() const { return Get<std::int32_t>(kChannelNumber); }
    std::uint8_t ChannelKind() const { return Get<std::uint8_t>(kChannelKind); }
    void SetChannelKind(std::uint8_t kind) const { Put(kChannelKind, kind); }
    std::string HandleName() const { return gpi::ReadPrefixedText(m_pRecord, kHandleName, kHandleNameField); }
};

class TMeasOutputGroup : public gpi::THostRecordView {
public:
    static constexpr std::size_t kGroupNumber = 0;   // u32
    static constexpr std::size_t kDevice = 4;        // pointer to TMeasDevice
    static constexpr std::size_t kChannelCount = 13; // u16
    static constexpr std::size_t kChannels = 27;     // pointer to TMeasOutputChannel[ChannelCount]
    static constexpr std::size_t kHost = 35;         // pointer to TMeasHost

    using THostRecordView::THostRecordView;

    std::uint32_t GroupNumber() const { return Get<std::uint32_t>(kGroupNumber); }
    TMeasDevice Device() const { return TMeasDevice(GetPointer(kDevice)); }
    std::uint16_t ChannelCount() const { return Get<std::uint16_t>(kChannelCount); }
    void* Channels() const { return GetPointer(kChannels); }
    TMeasHost Host() const { return TMeasHost(GetPointer(kHost)); }
    std::optional<TMeasOutputChannel> Channel(std::uint32_t i) const {
        return gpi::ArrayRecord<TMeasOutputChannel>(Channels(), ChannelCount(), i);
    }
};

// The start request. The start procedures work on a copy of its 137 bytes.
class TMeasStartInfo : public gpi::THostRecordView {
public:
    static constexpr std::size_t kSize = 137;
    static constexpr std::size_t kGroup = 0;      // pointer to TMeasInputGroup
    static constexpr std::size_t kStartMode = 33; // u32
    using TCopy = std::array<unsigned char, kSize>;

    using THostRecordView::THostRecordView;

    TMeasInputGroup Group() const { return TMeasInputGroup(GetPointer(kGroup)); }
    std::uint32_t StartMode() const { return Get<std::uint32_t>(kStartMode); }
    // A copy of the whole record.
    TCopy Copy() const;
};

class TMeasClockItem : public gpi::THostRecordView {
public:
    static constexpr std::size_t kStride = 120;
    static constexpr std::size_t kItemKind = 5; // u8: 1 time (real), 2 count (u32)
    static constexpr std::size_t kModeText = 6; // length-prefixed; bounded by `Value`
    static constexpr std::size_t kModeTextField = 72;
    static constexpr std::size_t kValue = 78; // 8 bytes: a real, or a u32 in the first 4
    static constexpr std::size_t kName = 100; // text, bytes 100 to 119
    static constexpr std::size_t kNameField = 20;

    using THostRecordView::THostRecordView;

    std::uint8_t ItemKind() const { return Get<std::uint8_t>(kItemKind); }
    void SetItemKind(std::uint8_t kind) const { Put(kItemKind, kind); }
    std::string ModeText() const { return gpi::ReadPrefixedText(m_pRecord, kModeText, kModeTextField); }
    double RealValue() const { return gpi::LoadReal(m_pRecord, kValue); }
    void SetRealValue(double value) const { gpi::StoreReal(m_pRecord, kValue, value); }
    std::uint32_t CountValue() const { return Get<std::uint32_t>(kValue); }
    void SetCountValue(std::uint32_t value) const { Put(kValue, value); }
    void* ValueAddress() const { return FieldAddress(kValue); }
    // The address of the `Name` field, which the host's clock services take.
    const char* NameAddress() const { return static_cast<const char*>(FieldAddress(kName)); }
    std::string Name() const { return gpi::ReadZeroText(m_pRecord, kName, kNameField); }
};

class TMeasClockEntry : public gpi::THostRecordView {
public:
    static constexpr std::size_t kStride = 48;
    static constexpr std::size_t kItemCount = 2; // u16
    static constexpr std::size_t kItems = 4;     // pointer to TMeasClockItem[ItemCount]
    static constexpr std::size_t kStep = 14;     // pointer to a 64-bit real

    using THostRecordView::THostRecordView;

    std::uint16_t ItemCount() const { return Get<std::uint16_t>(kItemCount); }
    void* Items() const { return GetPointer(kItems); }
    void* Step() const { return GetPointer(kStep); }
    // The real that `Step` points to; 0.0 when it is nil.
    double StepValue() const {
        void* p = Step();
        return p == nullptr ? 0.0 : gpi::LoadReal(p, 0);
    }
    std::optional<TMeasClockItem> Item(std::uint32_t k) const {
        return gpi::ArrayRecord<TMeasClockItem>(Items(), ItemCount(), k);
    }
};

class TMeasClockGroup : public gpi::THostRecordView {
public:
    static constexpr std::size_t kGroupNumber = 0; // u32
    static constexpr std::size_t kHostFlag = 12;   // u32
    static constexpr std::size_t kHost = 24;       // pointer to TMeasHost
    static constexpr std::size_t kEntryCount = 32; // u16
    static constexpr std::size_t kEntries = 34;    // pointer to TMeasClockEntry[EntryCount]

    using THostRecordView::THostRecordView;

    std::uint32_t GroupNumber() const { return Get<std::uint32_t>(kGroupNumber); }
    std::uint32_t HostFlag() const { return Get<std::uint32_t>(kHostFlag); }
    TMeasHost Host() const { return TMeasHost(GetPointer(kHost)); }
    std::uint16_t EntryCount() const { return Get<std::uint16_t>(kEntryCount); }
    void* Entries() const { return GetPointer(kEntries); }
    std::optional<TMeasClockEntry> Entry(std::uint32_t k) const {
        return gpi::ArrayRecord<TMeasClockEntry>(Entries(), EntryCount(), k);
    }
};

// The 31-byte header that the driver builds at the end of a disk recording group.
namespace TDiskFileHeader {
inline constexpr std::size_t kSize = 31;
inline constexpr std::size_t kFileName = 4;
inline constexpr std::size_t kFileNameField = 9;
using TBytes = std::array<unsigned char, kSize>;
// u32 1234 at 0, at most 9 characters of the name at 4, up to a zero byte in it (the rest of the
// field 0), u32 1 at 13,
// u16 $0FFF at 17, u32 4 at 19, u32 0 at 23, u32 1 at 27.
TBytes Build(std::string_view diskFileName);
} // namespace TDiskFileHeader

// --- the records of the host's object interface (GPICallBack) ---
//
// The texts of these records are zero-terminated texts of at most their field's size, terminator
// included: every text the driver writes into them is cut to the field's size less one.

namespace gpi {

// Writes `text` into a field of `fieldSize` bytes, cut to fieldSize - 1 characters and always
// terminated. The bytes behind the terminator are left alone.
inline void WriteTerminatedText(void* field, std::size_t fieldSize, std::string_view text) {
    if (field == nullptr || fieldSize == 0) return;
    WriteZeroText(field, fieldSize, text.substr(0, fieldSize - 1));
}

} // namespace gpi

// The driver's description (code 32), 859 bytes.
class TGpiDriverInfo : public gpi::THostRecordView {
public:
    static constexpr std::size_t kSize = 859;
    // The message texts and their fields: (offset, size).
    static constexpr std::size_t kText1 = 0, kText1Field = 17;
    static constexpr std::size_t kText2 = 17, kText2Field = 81;
    static constexpr std::size_t kText5 = 98, kText5Field = 81;
    static constexpr std::size_t kText6 = 179, kText6Field = 255;
    static constexpr std::size_t kText7 = 434, kText7Field = 255;
    static constexpr std::size_t kText8 = 689, kText8Field = 81;
    static constexpr std::size_t kText9 = 770, kText9Field = 81;
    static constexpr std::size_t kValue1 = 851;      // u32
    static constexpr std::size_t kObjectCount = 855; // u32

    using THostRecordView::THostRecordView;

    void* Field(std::size_t offset) const { return FieldAddress(offset); }
    void SetValue1(std::uint32_t value) const { Put(kValue1, value); }
    void SetObjectCount(std::uint32_t value) const { Put(kObjectCount, value); }
};

// One object of the object list (code 48).
class TGpiObjectEntry : public gpi::THostRecordView {
public:
    static constexpr std::size_t kName = 0, kNameField = 17;
    static constexpr std::size_t kType = 17;       // u16
    static constexpr std::size_t kIdentifier = 19; // u64

    using THostRecordView::THostRecordView;

    void* NameField() const { return FieldAddress(kName); }
    void SetName(std::string_view name) const { gpi::WriteTerminatedText(NameField(), kNameField, name); }
    void SetType(std::uint16_t type) const { Put(kType, type); }
    void SetIdentifier(std::uint64_t id) const { Put(kIdentifier, id); }
};

// A variable's details (code 64).
class TGpiVariableInfo : public gpi::THostRecordView {
public:
    static constexpr std::size_t kType = 0;  // u16
    static constexpr std::size_t kWord1 = 2; // u32
    static constexpr std::size_t kWord2 = 6; // u32
    static constexpr std::size_t kText = 10, kTextField = 13;
    static constexpr std::size_t kAccessFunction = 23, kAccessFunctionField = 21;

    using THostRecordView::THostRecordView;

    void SetType(std::uint16_t type) const { Put(kType, type); }
    void SetWords(std::uint32_t word1, std::uint32_t word2) const {
        Put(kWord1, word1);
        Put(kWord2, word2);
    }
    void SetText(std::string_view text) const {
        gpi::WriteTerminatedText(FieldAddress(kText), kTextField, text);
    }
    void SetAccessFunction(std::string_view name) const {
        gpi::WriteTerminatedText(FieldAddress(kAccessFunction), kAccessFunctionField, name);
    }
};

// A command's details (code 64), with up to 10 parameters.
class TGpiCommandInfo : public gpi::THostRecordView {
public:
    static constexpr std::size_t kText = 0, kTextField = 13;
    static constexpr std::size_t kFunction = 13, kFunctionField = 33;
    static constexpr std::size_t kWord = 46;       // u16
    static constexpr std::size_t kParamCount = 48; // u16
    static constexpr std::size_t kParams = 50;     // parameter k (1-based) at 50 + 19 x (k - 1)
    static constexpr std::size_t kParamStride = 19;
    static constexpr std::size_t kParamNameField = 17;
    static constexpr std::size_t kParamType = 17; // u16, within a parameter
    static constexpr std::size_t kMaxParams = 10;

    using THostRecordView::THostRecordView;

    void SetText(std::string_view text) const {
        gpi::WriteTerminatedText(FieldAddress(kText), kTextField, text);
    }
    void SetFunction(std::string_view name) const {
        gpi::WriteTerminatedText(FieldAddress(kFunction), kFunctionField, name);
    }
    void SetWord(std::uint16_t word) const { Put(kWord, word); }
    void SetParamCount(std::uint16_t count) const { Put(kParamCount, count); }
    // Parameter k, 1 to 10; nothing for any other k.
    void SetParam(std::size_t k, std::string_view name, std::uint16_t type) const {
        if (k < 1 || k > kMaxParams) return;
        const std::size_t at = kParams + kParamStride * (k - 1);
        gpi::WriteTerminatedText(FieldAddress(at), kParamNameField, name);
        Put(at + kParamType, type);
    }
};

// The driver's details (code 64).
class TGpiDriverDetails : public gpi::THostRecordView {
public:
    static constexpr std::size_t kText1 = 0, kText1Field = 13;
    static constexpr std::size_t kText2 = 13, kText2Field = 13;
    static constexpr std::size_t kName0 = 26, kName0Field = 33;
    static constexpr std::size_t kName1 = 59, kName1Field = 33;
    static constexpr std::size_t kValue1 = 92; // u32
    static constexpr std::size_t kValue2 = 96; // u32

    using THostRecordView::THostRecordView;

    void* Field(std::size_t offset) const { return FieldAddress(offset); }
    void SetText1(std::string_view text) const {
        gpi::WriteTerminatedText(FieldAddress(kText1), kText1Field, text);
    }
    void SetText2(std::string_view text) const {
        gpi::WriteTerminatedText(FieldAddress(kText2), kText2Field, text);
    }
    void SetValues(std::uint32_t value1, std::uint32_t value2) const {
        Put(kValue1, value1);
        Put(kValue2, value2);
    }
};

// --- the records of the host's user-interface calls (UserIFct) ---

// One channel the host lists for the hardware settings dialog, 42 bytes.
class TUserIChannelEntry : public gpi::THostRecordView {
public:
    static constexpr std::size_t kStride = 42;
    static constexpr std::size_t kOffered = 0;       // u32: 1 when the host offers the channel
    static constexpr std::size_t kChannelNumber = 4; // u32
    static constexpr std::size_t kName = 8, kNameField = 17;

    using THostRecordView::THostRecordView;

    bool Offered() const { return Get<std::uint32_t>(kOffered) == 1; }
    std::int32_t ChannelNumber() const { return Get<std::int32_t>(kChannelNumber); }
    std::string Name() const { return gpi::ReadZeroText(m_pRecord, kName, kNameField); }
};

// The host's list of channels of one direction.
class TUserIChannelList : public gpi::THostRecordView {
public:
    static constexpr std::size_t kCount = 4;    // u32
    static constexpr std::size_t kEntries = 12; // pointer to the entries

    using THostRecordView::THostRecordView;

    std::uint32_t Count() const { return Get<std::uint32_t>(kCount); }
    // Entry k, 1 to Count(); none outside, or when the list has no entries.
    std::optional<TUserIChannelEntry> Entry(std::uint32_t k) const {
        return gpi::ArrayRecord<TUserIChannelEntry>(GetPointer(kEntries), Count(), k);
    }
};

// Code 2: the dialog for one host channel.
class TUserIDialogRequest : public gpi::THostRecordView {
public:
    static constexpr std::size_t kFlow = 0; // u32: 1 inputs, 2 outputs, 3 the third kind
    static constexpr std::size_t kBoardName = 12, kBoardNameField = 17;
    static constexpr std::size_t kKindName = 29, kKindNameField = 17;
    static constexpr std::size_t kOutputList = 46; // pointer to a TUserIChannelList
    static constexpr std::size_t kInputList = 54;  // pointer to a TUserIChannelList

    using THostRecordView::THostRecordView;

    std::uint32_t Flow() const { return Get<std::uint32_t>(kFlow); }
    std::string BoardName() const { return gpi::ReadZeroText(m_pRecord, kBoardName, kBoardNameField); }
    std::string KindName() const { return gpi::ReadZeroText(m_pRecord, kKindName, kKindNameField); }
    // Each name is cut to its field: a terminator only when it is shorter than the field.
    void SetBoardName(std::string_view name) const {
        gpi::WriteZeroText(FieldAddress(kBoardName), kBoardNameField, name);
    }
    void SetKindName(std::string_view name) const {
        gpi::WriteZeroText(FieldAddress(kKindName), kKindNameField, name);
    }
    TUserIChannelList OutputList() const { return TUserIChannelList(GetPointer(kOutputList)); }
    TUserIChannelList InputList() const { return TUserIChannelList(GetPointer(kInputList)); }
};

// Code 4: a naming query.
class TUserIHandleQuery : public gpi::THostRecordView {
public:
    static constexpr std::size_t kResult = 0; // u32
    static constexpr std::size_t kQuery = 4;  // u32
    static constexpr std::size_t kData = 8;   // pointer to the query's data

    using THostRecordView::THostRecordView;

    void SetResult(std::uint32_t value) const { Put(kResult, value); }
    std::uint32_t Query() const { return Get<std::uint32_t>(kQuery); }
    void* Data() const { return GetPointer(kData); }
};

// Data of query 1: a board's name and its number of channel kinds.
class TUserIBoardNameInfo : public gpi::THostRecordView {
public:
    static constexpr std::size_t kNumber = 0; // u32, the host's
    static constexpr std::size_t kName = 4, kNameField = 17;
    static constexpr std::size_t kKindCount = 21; // u32

    using THostRecordView::THostRecordView;

    std::uint32_t Number() const { return Get<std::uint32_t>(kNumber); }
    void SetName(std::string_view name) const { gpi::WriteZeroText(FieldAddress(kName), kNameField, name); }
    void SetKindCount(std::uint32_t count) const { Put(kKindCount, count); }
};

// Data of query 2: one channel kind.
class TUserIKindInfo : public gpi::THostRecordView {
public:
    static constexpr std::size_t kNumber = 0;    // u32, the host's: 1 to 6
    static constexpr std::size_t kDirection = 4; // u32: 1 input, 2 output
    static constexpr std::size_t kName = 25, kNameField = 17;
    static constexpr std::size_t kProduct = 42, kProductField = 21;
    static constexpr std::size_t kTypeCode = 63; // u32
    static constexpr std::size_t kLast = 67;     // u32

    using THostRecordView::THostRecordView;

    std::uint32_t Number() const { return Get<std::uint32_t>(kNumber); }
    void SetDirection(std::uint32_t direction) const { Put(kDirection, direction); }
    void SetName(std::string_view name) const { gpi::WriteZeroText(FieldAddress(kName), kNameField, name); }
    void SetProduct(std::string_view name) const {
        gpi::WriteZeroText(FieldAddress(kProduct), kProductField, name);
    }
    void SetTypeCode(std::uint32_t code) const { Put(kTypeCode, code); }
    void SetLast(std::uint32_t value) const { Put(kLast, value); }
};

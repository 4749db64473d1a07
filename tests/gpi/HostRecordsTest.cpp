#include "gpi/HostRecords.h"

#include "GpiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

using gpitest::GetLE;
using gpitest::PutLE;

namespace {

constexpr unsigned char kFill = 0xEE;

// One field: where it lies, and how the accessor layer reads (and, where the driver writes it,
// writes) it.
struct FieldCase {
    const char* name;
    std::size_t recordSize;
    std::size_t offset;
    std::size_t width;
    std::function<std::uint64_t(void*)> read;
    std::function<void(void*, std::uint64_t)> write; // empty: the driver does not write the field
};

std::uint64_t P(void* p) {
    return gpitest::AddressOf(p);
}
void* V(std::uint64_t a) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(a));
}

const std::vector<FieldCase>& FieldCases() {
    static const std::vector<FieldCase> cases = {
        {"TMeasHost.CallbackTable", 44, 0, 8, [](void* r) { return P(TMeasHost(r).CallbackTable()); }, {}},
        {"TMeasHost.CallbackId",
         44,
         16,
         2,
         [](void* r) { return std::uint64_t{TMeasHost(r).CallbackId()}; },
         {}},
        {"TMeasHost.ValueSlot", 44, 34, 4, [](void* r) { return std::uint64_t{TMeasHost(r).ValueSlot()}; },
         [](void* r, std::uint64_t v) { TMeasHost(r).SetValueSlot(static_cast<std::uint32_t>(v)); }},
        {"TMeasHost.IntrValue", 44, 42, 2, [](void* r) { return std::uint64_t{TMeasHost(r).IntrValue()}; },
         [](void* r, std::uint64_t v) { TMeasHost(r).SetIntrValue(static_cast<std::uint16_t>(v)); }},
        {"TMeasDevice.EntryCount",
         34,
         8,
         2,
         [](void* r) { return std::uint64_t{TMeasDevice(r).EntryCount()}; },
         {}},
        {"TMeasDevice.Entries", 34, 18, 8, [](void* r) { return P(TMeasDevice(r).Entries()); }, {}},
        {"TMeasDevice.Host", 34, 26, 8, [](void* r) { return P(TMeasDevice(r).Host().Address()); }, {}},
        {"TMeasBoardEntry.Block", 244, 0, 8, [](void* r) { return P(TMeasBoardEntry(r).Block()); }, {}},
        {"TMeasBoardBlock.DiskBuffer", 16, 0, 8, [](void* r) { return P(TMeasBoardBlock(r).DiskBuffer()); },
         [](void* r, std::uint64_t v) { TMeasBoardBlock(r).SetDiskBuffer(V(v)); }},
        {"TMeasBoardBlock.DiskCount", 16, 8, 2,
         [](void* r) { return std::uint64_t{TMeasBoardBlock(r).DiskCount()}; },
         [](void* r, std::uint64_t v) { TMeasBoardBlock(r).SetDiskCount(static_cast<std::uint16_t>(v)); }},
        {"TMeasInputGroup.GroupNumber",
         45,
         0,
         4,
         [](void* r) { return std::uint64_t{TMeasInputGroup(r).GroupNumber()}; },
         {}},
        {"TMeasInputGroup.Device",
         45,
         4,
         8,
         [](void* r) { return P(TMeasInputGroup(r).Device().Address()); },
         {}},
        {"TMeasInputGroup.ChannelCount",
         45,
         13,
         2,
         [](void* r) { return std::uint64_t{TMeasInputGroup(r).ChannelCount()}; },
         {}},
        {"TMeasInputGroup.AcquisitionMode",
         45,
         15,
         4,
         [](void* r) { return std::uint64_t{TMeasInputGroup(r).AcquisitionMode()}; },
         {}},
        {"TMeasInputGroup.Channels", 45, 27, 8, [](void* r) { return P(TMeasInputGroup(r).Channels()); }, {}},
        {"TMeasInputGroup.MaxValuesPerTransfer", 45, 35, 2,
         [](void* r) { return std::uint64_t{TMeasInputGroup(r).MaxValuesPerTransfer()}; },
         [](void* r, std::uint64_t v) {
             TMeasInputGroup(r).SetMaxValuesPerTransfer(static_cast<std::uint16_t>(v));
         }},
        {"TMeasInputGroup.Host",
         45,
         37,
         8,
         [](void* r) { return P(TMeasInputGroup(r).Host().Address()); },
         {}},
        {"TMeasInputChannel.BoardEntryNumber", 105, 0, 1,
         [](void* r) { return std::uint64_t{TMeasInputChannel(r).BoardEntryNumber()}; },
         [](void* r, std::uint64_t v) {
             TMeasInputChannel(r).SetBoardEntryNumber(static_cast<std::uint8_t>(v));
         }},
        {"TMeasInputChannel.ChannelNumber",
         105,
         1,
         4,
         [](void* r) {
             return static_cast<std::uint64_t>(
                 static_cast<std::uint32_t>(TMeasInputChannel(r).ChannelNumber()));
         },
         {}},
        {"TMeasInputChannel.ChannelKind", 105, 5, 1,
         [](void* r) { return std::uint64_t{TMeasInputChannel(r).ChannelKind()}; },
         [](void* r, std::uint64_t v) { TMeasInputChannel(r).SetChannelKind(static_cast<std::uint8_t>(v)); }},
        {"TMeasInputChannel.RingIndex", 105, 42, 2,
         [](void* r) { return std::uint64_t{TMeasInputChannel(r).RingIndex()}; },
         [](void* r, std::uint64_t v) { TMeasInputChannel(r).SetRingIndex(static_cast<std::uint16_t>(v)); }},
        {"TMeasInputChannel.RingSize", 105, 60, 4,
         [](void* r) { return std::uint64_t{TMeasInputChannel(r).RingSize()}; },
         [](void* r, std::uint64_t v) { TMeasInputChannel(r).SetRingSize(static_cast<std::uint32_t>(v)); }},
        {"TMeasInputChannel.Buffer", 105, 78, 8, [](void* r) { return P(TMeasInputChannel(r).Buffer()); },
         [](void* r, std::uint64_t v) { TMeasInputChannel(r).SetBuffer(V(v)); }},
        {"TMeasOutputGroup.GroupNumber",
         43,
         0,
         4,
         [](void* r) { return std::uint64_t{TMeasOutputGroup(r).GroupNumber()}; },
         {}},
        {"TMeasOutputGroup.Device",
         43,
         4,
         8,
         [](void* r) { return P(TMeasOutputGroup(r).Device().Address()); },
         {}},
        {"TMeasOutputGroup.ChannelCount",
         43,
         13,
         2,
         [](void* r) { return std::uint64_t{TMeasOutputGroup(r).ChannelCount()}; },
         {}},
        {"TMeasOutputGroup.Channels",
         43,
         27,
         8,
         [](void* r) { return P(TMeasOutputGroup(r).Channels()); },
         {}},
        {"TMeasOutputGroup.Host",
         43,
         35,
         8,
         [](void* r) { return P(TMeasOutputGroup(r).Host().Address()); },
         {}},
        {"TMeasOutputChannel.HostTag",
         110,
         0,
         4,
         [](void* r) { return std::uint64_t{TMeasOutputChannel(r).HostTag()}; },
         {}},
        {"TMeasOutputChannel.HostSubTag",
         110,
         4,
         2,
         [](void* r) { return std::uint64_t{TMeasOutputChannel(r).HostSubTag()}; },
         {}},
        {"TMeasOutputChannel.BoardEntryNumber",
         110,
         6,
         1,
         [](void* r) { return std::uint64_t{TMeasOutputChannel(r).BoardEntryNumber()}; },
         {}},
        {"TMeasOutputChannel.ChannelNumber",
         110,
         7,
         4,
         [](void* r) {
             return static_cast<std::uint64_t>(
                 static_cast<std::uint32_t>(TMeasOutputChannel(r).ChannelNumber()));
         },
         {}},
        {"TMeasOutputChannel.ChannelKind", 110, 11, 1,
         [](void* r) { return std::uint64_t{TMeasOutputChannel(r).ChannelKind()}; },
         [](void* r, std::uint64_t v) {
             TMeasOutputChannel(r).SetChannelKind(static_cast<std::uint8_t>(v));
         }},
        {"TMeasStartInfo.Group",
         137,
         0,
         8,
         [](void* r) { return P(TMeasStartInfo(r).Group().Address()); },
         {}},
        {"TMeasStartInfo.StartMode",
         137,
         33,
         4,
         [](void* r) { return std::uint64_t{TMeasStartInfo(r).StartMode()}; },
         {}},
        {"TMeasClockGroup.GroupNumber",
         42,
         0,
         4,
         [](void* r) { return std::uint64_t{TMeasClockGroup(r).GroupNumber()}; },
         {}},
        {"TMeasClockGroup.HostFlag",
         42,
         12,
         4,
         [](void* r) { return std::uint64_t{TMeasClockGroup(r).HostFlag()}; },
         {}},
        {"TMeasClockGroup.Host",
         42,
         24,
         8,
         [](void* r) { return P(TMeasClockGroup(r).Host().Address()); },
         {}},
        {"TMeasClockGroup.EntryCount",
         42,
         32,
         2,
         [](void* r) { return std::uint64_t{TMeasClockGroup(r).EntryCount()}; },
         {}},
        {"TMeasClockGroup.Entries", 42, 34, 8, [](void* r) { return P(TMeasClockGroup(r).Entries()); }, {}},
        {"TMeasClockEntry.ItemCount",
         48,
         2,
         2,
         [](void* r) { return std::uint64_t{TMeasClockEntry(r).ItemCount()}; },
         {}},
        {"TMeasClockEntry.Items", 48, 4, 8, [](void* r) { return P(TMeasClockEntry(r).Items()); }, {}},
        {"TMeasClockEntry.Step", 48, 14, 8, [](void* r) { return P(TMeasClockEntry(r).Step()); }, {}},
        {"TMeasClockItem.ItemKind", 120, 5, 1,
         [](void* r) { return std::uint64_t{TMeasClockItem(r).ItemKind()}; },
         [](void* r, std::uint64_t v) { TMeasClockItem(r).SetItemKind(static_cast<std::uint8_t>(v)); }},
        {"TMeasClockItem.Value (count)", 120, 78, 4,
         [](void* r) { return std::uint64_t{TMeasClockItem(r).CountValue()}; },
         [](void* r, std::uint64_t v) { TMeasClockItem(r).SetCountValue(static_cast<std::uint32_t>(v)); }},
    };
    return cases;
}

// A value of `width` bytes whose bytes all differ, so that a wrong offset or byte order shows.
std::uint64_t DistinctValue(std::size_t width) {
    const std::uint64_t v = 0x8877665544332211ull;
    return width == 8 ? v : v & ((std::uint64_t{1} << (8 * width)) - 1);
}

} // namespace

TEST(HostRecordsTest, EveryFieldIsReadAtItsOffsetLittleEndian) {
    for (const FieldCase& c : FieldCases()) {
        SCOPED_TRACE(c.name);
        // One byte in front so that no field is aligned.
        std::vector<unsigned char> bytes(c.recordSize + 1, kFill);
        const std::uint64_t value = DistinctValue(c.width);
        PutLE(bytes, 1 + c.offset, value, c.width);
        EXPECT_EQ(c.read(bytes.data() + 1), value);
    }
}

TEST(HostRecordsTest, TheFieldsTheDriverWritesChangeOnlyTheirOwnBytes) {
    for (const FieldCase& c : FieldCases()) {
        if (!c.write) continue;
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes(c.recordSize + 2, kFill);
        const std::uint64_t value = DistinctValue(c.width);
        c.write(bytes.data() + 1, value);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const bool inField = i >= 1 + c.offset && i < 1 + c.offset + c.width;
            if (!inField) {
                EXPECT_EQ(bytes[i], kFill) << "byte " << i;
            }
        }
        EXPECT_EQ(GetLE(bytes.data(), 1 + c.offset, c.width), value);
    }
}

TEST(HostRecordsTest, IntrValueLowByteLeavesTheHighByte) {
    std::vector<unsigned char> bytes(44, kFill);
    PutLE(bytes, 42, 0xABCD, 2);
    TMeasHost(bytes.data()).SetIntrValueLowByte(0);
    EXPECT_EQ(GetLE(bytes.data(), 42, 2), 0xAB00u);
    EXPECT_EQ(bytes[44 - 1], 0xAB);
}

TEST(HostRecordsTest, SignedChannelNumbers) {
    std::vector<unsigned char> in(105, 0), out(110, 0);
    PutLE(in, 1, 0xFFFFFFFE, 4);
    PutLE(out, 7, 0x80000000, 4);
    EXPECT_EQ(TMeasInputChannel(in.data()).ChannelNumber(), -2);
    EXPECT_EQ(TMeasOutputChannel(out.data()).ChannelNumber(), INT32_MIN);
}

TEST(HostRecordsTest, RealsOfClockItemsAndSteps) {
    std::vector<unsigned char> item(121, kFill);
    TMeasClockItem view(item.data() + 1);
    view.SetRealValue(0.125);
    EXPECT_EQ(GetLE(item.data(), 1 + 78, 8), 0x3FC0000000000000ull);
    EXPECT_EQ(view.RealValue(), 0.125);
    EXPECT_EQ(item[78], kFill);
    EXPECT_EQ(item[1 + 86], kFill);
    EXPECT_EQ(view.ValueAddress(), item.data() + 1 + 78);
    EXPECT_EQ(view.NameAddress(), reinterpret_cast<const char*>(item.data() + 1 + 100));

    std::vector<unsigned char> step(8, 0), entry(48, 0);
    PutLE(step, 0, 0x4004000000000000ull, 8); // 2.5
    PutLE(entry, 14, gpitest::AddressOf(step.data()), 8);
    EXPECT_EQ(TMeasClockEntry(entry.data()).StepValue(), 2.5);
    PutLE(entry, 14, 0, 8);
    EXPECT_EQ(TMeasClockEntry(entry.data()).StepValue(), 0.0);
}

namespace {

struct StrideCase {
    const char* name;
    std::size_t stride;
    std::size_t countOffset; // in the owning record
    std::size_t countWidth;
    std::size_t arrayOffset; // pointer field in the owning record
    std::size_t ownerSize;
    std::function<void*(void*, std::uint32_t)> at; // record k through the accessor, or nil
};

void* Or(const auto& optional) {
    return optional ? optional->Address() : nullptr;
}

} // namespace

TEST(HostRecordsTest, ArraysOfRecordsFollowTheirStridesFromPositionOne) {
    const std::vector<StrideCase> cases = {
        {"board entries", 244, 8, 2, 18, 34,
         [](void* r, std::uint32_t k) { return Or(TMeasDevice(r).Entry(k)); }},
        {"input channels", 105, 13, 2, 27, 45,
         [](void* r, std::uint32_t k) { return Or(TMeasInputGroup(r).Channel(k)); }},
        {"output channels", 110, 13, 2, 27, 43,
         [](void* r, std::uint32_t k) { return Or(TMeasOutputGroup(r).Channel(k)); }},
        {"clock entries", 48, 32, 2, 34, 42,
         [](void* r, std::uint32_t k) { return Or(TMeasClockGroup(r).Entry(k)); }},
        {"clock items", 120, 2, 2, 4, 48,
         [](void* r, std::uint32_t k) { return Or(TMeasClockEntry(r).Item(k)); }},
    };
    for (const StrideCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> array(3 * c.stride, 0);
        std::vector<unsigned char> owner(c.ownerSize, kFill);
        PutLE(owner, c.countOffset, 3, c.countWidth);
        PutLE(owner, c.arrayOffset, gpitest::AddressOf(array.data()), 8);
        EXPECT_EQ(c.at(owner.data(), 1), array.data());
        EXPECT_EQ(c.at(owner.data(), 2), array.data() + c.stride);
        EXPECT_EQ(c.at(owner.data(), 3), array.data() + 2 * c.stride);
        EXPECT_EQ(c.at(owner.data(), 0), nullptr);
        EXPECT_EQ(c.at(owner.data(), 4), nullptr);
        PutLE(owner, c.arrayOffset, 0, 8);
        EXPECT_EQ(c.at(owner.data(), 1), nullptr);
    }
}

TEST(HostRecordsTest, PrefixedTextsStayInsideTheirFields) {
    struct TextCase {
        const char* name;
        std::size_t recordSize;
        std::size_t offset;
        std::size_t maxChars;
        std::function<std::string(void*)> read;
    };
    const std::vector<TextCase> cases = {
        {"DeviceName", 244, 28, 198, [](void* r) { return TMeasBoardEntry(r).DeviceName(); }},
        {"DeviceName in place", 244, 28, 198,
         [](void* r) { return std::string(TMeasBoardEntry(r).DeviceNameView()); }},
        {"input HandleName", 105, 6, 35, [](void* r) { return TMeasInputChannel(r).HandleName(); }},
        {"output HandleName", 110, 12, 97, [](void* r) { return TMeasOutputChannel(r).HandleName(); }},
        {"ModeText", 120, 6, 71, [](void* r) { return TMeasClockItem(r).ModeText(); }},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes(c.recordSize, 'x');
        for (std::size_t i = 0; i < c.maxChars; ++i)
            bytes[c.offset + 1 + i] = static_cast<unsigned char>('a' + i % 26);
        bytes[c.offset] = 5;
        EXPECT_EQ(c.read(bytes.data()), "abcde");
        bytes[c.offset] = 0;
        EXPECT_EQ(c.read(bytes.data()), "");
        // A length byte larger than the field: the text ends with the field.
        bytes[c.offset] = 255;
        const std::string text = c.read(bytes.data());
        ASSERT_EQ(text.size(), c.maxChars);
        EXPECT_EQ(text.back(), static_cast<char>('a' + (c.maxChars - 1) % 26));
    }
}

// The host's block: each value at its position, little-endian, at any alignment; a run of words
// widened gives what value by value gives, and no byte beyond the run changes.
TEST(HostRecordsTest, BlockValuesAndWidenedRuns) {
    std::vector<std::uint16_t> words(70);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>(0xF00D + 977 * i);
    for (std::size_t shift : {0u, 1u, 3u}) {
        for (std::size_t position : {0u, 1u, 5u}) {
            for (std::size_t count : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 70u}) {
                SCOPED_TRACE(std::to_string(shift) + "/" + std::to_string(position) + "/" +
                             std::to_string(count));
                std::vector<unsigned char> widened(shift + 4 * (position + count + 2), 0xEE);
                std::vector<unsigned char> single = widened;
                const TMeasValueBlock block(widened.data() + shift);
                block.SetZeroExtended(position, words.data(), count);
                for (std::size_t i = 0; i < count; ++i)
                    TMeasValueBlock(single.data() + shift).Set(position + i, words[i]);
                EXPECT_EQ(widened, single);
                for (std::size_t i = 0; i < count; ++i) {
                    std::vector<unsigned char> expected{static_cast<unsigned char>(words[i] & 0xFF),
                                                        static_cast<unsigned char>(words[i] >> 8), 0, 0};
                    const auto at = widened.begin() + static_cast<std::ptrdiff_t>(shift + 4 * (position + i));
                    ASSERT_EQ(std::vector<unsigned char>(at, at + 4), expected);
                    EXPECT_EQ(block.Get(position + i), words[i]);
                }
            }
        }
    }
    std::vector<unsigned char> bytes(12, 0xEE);
    TMeasValueBlock(bytes.data() + 1).Set(1, 0x12345678);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x78, 0x56, 0x34, 0x12, 0xEE,
                                                 0xEE, 0xEE}));
    TMeasValueBlock(bytes.data() + 1).Clear(1, 1);
    EXPECT_EQ(bytes,
              (std::vector<unsigned char>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE}));
}

TEST(HostRecordsTest, ZeroTerminatedTextsStayInsideTheirFields) {
    std::vector<unsigned char> entries(2 * 244, 'y');
    const std::string seventeen = "ABCDEFGHIJKLMNOPQ";
    std::copy(seventeen.begin(), seventeen.end(), entries.begin() + 227);
    // Without a terminator the name ends with the field, not in the next record.
    EXPECT_EQ(TMeasBoardEntry(entries.data()).DisplayName(), seventeen);
    entries[227 + 3] = 0;
    EXPECT_EQ(TMeasBoardEntry(entries.data()).DisplayName(), "ABC");

    std::vector<unsigned char> items(2 * 120, 'z');
    EXPECT_EQ(TMeasClockItem(items.data()).Name(), std::string(20, 'z'));
    items[100] = 0;
    EXPECT_EQ(TMeasClockItem(items.data()).Name(), "");
}

TEST(HostRecordsTest, WrittenTextsAreCutToTheFieldAndTerminatedWhereThereIsRoom) {
    struct WriteCase {
        std::string text;
        std::string expected; // the field's 17 bytes and the byte behind it
    };
    const std::vector<WriteCase> cases = {
        {"USB-Plano_3", std::string("USB-Plano_3") + '\0' + std::string(5, '#') + "#"},
        {"ABCDEFGHIJKLMNOP", std::string("ABCDEFGHIJKLMNOP") + '\0' + "#"},
        {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQ#"},
        {"ARDELLUSB2-PLANO_12", "ARDELLUSB2-PLANO_#"},
        {"", std::string(1, '\0') + std::string(16, '#') + "#"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string field(18, '#');
        gpi::WriteZeroText(field.data(), 17, c.text);
        EXPECT_EQ(field, c.expected);
    }
}

TEST(HostRecordsTest, DiskFileHeaderBytes) {
    const TDiskFileHeader::TBytes full = TDiskFileHeader::Build("DACDATA16");
    const std::vector<unsigned char> expected = {0xD2, 0x04, 0, 0, 'D', 'A', 'C',  'D',  'A', 'T', 'A',
                                                 '1',  '6',  1, 0, 0,   0,   0xFF, 0x0F, 4,   0,   0,
                                                 0,    0,    0, 0, 0,   1,   0,    0,    0};
    EXPECT_EQ(std::vector<unsigned char>(full.begin(), full.end()), expected);

    const TDiskFileHeader::TBytes shortName = TDiskFileHeader::Build("abc");
    EXPECT_EQ(std::string(shortName.begin() + 4, shortName.begin() + 7), "abc");
    for (std::size_t i = 7; i < 13; ++i)
        EXPECT_EQ(shortName[i], 0) << i;
    EXPECT_EQ(GetLE(shortName.data(), 13, 4), 1u);

    const TDiskFileHeader::TBytes longName = TDiskFileHeader::Build("ABCDEFGHIJKL");
    EXPECT_EQ(std::string(longName.begin() + 4, longName.begin() + 13), "ABCDEFGHI");
    EXPECT_EQ(GetLE(longName.data(), 13, 4), 1u);

    // A name handed over with its whole field: what follows its terminator is not copied.
    const TDiskFileHeader::TBytes fromField = TDiskFileHeader::Build(std::string_view("abc\0XYZW!", 9));
    EXPECT_EQ(std::string(fromField.begin() + 4, fromField.begin() + 7), "abc");
    for (std::size_t i = 7; i < 13; ++i)
        EXPECT_EQ(fromField[i], 0) << i;
}

TEST(HostRecordsTest, StartInfoCopyHoldsAllItsBytes) {
    std::vector<unsigned char> bytes(140);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    TMeasStartInfo::TCopy copy = TMeasStartInfo(bytes.data()).Copy();
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), bytes.begin()));
    EXPECT_EQ(TMeasStartInfo(copy.data()).StartMode(), GetLE(bytes.data(), 33, 4));
}

TEST(HostRecordsTest, PointerFieldAddresses) {
    std::vector<unsigned char> entry(244), block(16), channel(105);
    EXPECT_EQ(TMeasBoardEntry(entry.data()).BlockField(), entry.data());
    EXPECT_EQ(TMeasBoardBlock(block.data()).DiskBufferField(), block.data());
    EXPECT_EQ(TMeasInputChannel(channel.data()).BufferField(), channel.data() + 78);
}

// The real Win32 platform layer, on what wine can answer without a box.
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/LastError.h"
#include "platform/Module.h"
#include "platform/PageMemory.h"
#include "platform/Registry.h"
#include "platform/Trace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr plat::TGUID kUsbClass{0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Binding comes first, because an unbound GetClassDevs fails. The release at the end undoes the
// binding, so this test leaves no bound library behind.
TEST(Win32Platform, EnumerationOfTheBoxClassBindsAndFindsNoDevice) {
    ASSERT_TRUE(plat::BindSetupApi());
    EXPECT_TRUE(plat::IsSetupApiBound());
    plat::DevInfoSet set = plat::GetClassDevs(kUsbClass, plat::kDigcfPresent | plat::kDigcfDeviceInterface);
    ASSERT_NE(set, plat::kInvalidDevInfoSet);
    std::uint8_t data[plat::kInterfaceDataSize] = {};
    // SetupAPI expects the interface data to begin with its own size as a 32-bit number. The local
    // fixes the width at the four bytes copied, and memcpy writes them into a plain byte array
    // without an aliasing cast.
    const std::uint32_t size = plat::kInterfaceDataSize;
    std::memcpy(data, &size, 4);
    // A class without devices still gives a valid set. Index 0 is then already past the end, and
    // the error code tells this normal end from a real failure.
    EXPECT_FALSE(plat::EnumDeviceInterfaces(set, kUsbClass, 0, data));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrNoMoreItems);
    EXPECT_TRUE(plat::DestroyDeviceInfoList(set));
    plat::ReleaseSetupApi();
    EXPECT_FALSE(plat::IsSetupApiBound());
}

TEST(Win32Platform, WrappersOfAnUnboundSetupApiFailWithError1) {
    // Makes the start independent of the order of the tests: an earlier one may have left the
    // library bound.
    plat::ReleaseSetupApi();
    std::uint8_t data[plat::kInterfaceDataSize] = {};
    const std::uint32_t size = plat::kInterfaceDataSize;
    std::memcpy(data, &size, 4);
    // Cleared before each call, so that the code found afterwards must come from that wrapper and
    // not from the one before it.
    plat::SetLastErrorCode(0);
    EXPECT_EQ(plat::GetClassDevs(kUsbClass, plat::kDigcfDeviceInterface), plat::kInvalidDevInfoSet);
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidFunction);
    plat::SetLastErrorCode(0);
    EXPECT_FALSE(plat::EnumDeviceInterfaces(nullptr, kUsbClass, 0, data));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidFunction);
    plat::SetLastErrorCode(0);
    std::uint32_t required = 5;
    EXPECT_FALSE(plat::GetDeviceInterfaceDetail(nullptr, data, nullptr, 0, &required));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidFunction);
    plat::SetLastErrorCode(0);
    EXPECT_FALSE(plat::DestroyDeviceInfoList(nullptr));
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrInvalidFunction);
}

TEST(Win32Platform, MissingDeviceFileGivesFileNotFound) {
    // Unescaped, the name is \\.\VANTREL-0, which lies in the Win32 device namespace and not in a
    // folder.
    const plat::Handle h = plat::OpenDeviceFile(u"\\\\.\\VANTREL-0", plat::kAccessRead | plat::kAccessWrite);
    EXPECT_EQ(h, plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrFileNotFound);
}

TEST(Win32Platform, ControlRequestOnAClosedHandleFails) {
    // Starts at 1, so the 0 expected below shows that the failing call itself resets the count.
    std::uint32_t returned = 1;
    EXPECT_FALSE(plat::DeviceControl(plat::kInvalidHandle, 0x222074, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(returned, 0u);
}

TEST(Win32Platform, PageMemoryIsUsableAndFreed) {
    constexpr std::size_t kBytes = 256 * 1024;
    auto* memory = static_cast<std::uint8_t*>(plat::PageAlloc(kBytes));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 4096, 0u);
    // Touches all 64 pages of 4096 bytes; memory that was only reserved and not committed would
    // fault here.
    std::memset(memory, 0xA5, kBytes);
    EXPECT_EQ(memory[kBytes - 1], 0xA5);
    plat::PageFree(memory, kBytes);
    EXPECT_EQ(plat::PageAlloc(0), nullptr);
}

TEST(Win32Platform, DebugOutputKeepsTheLastError) {
    // A nonzero code is planted first, since a trace may stand between a failed call and the
    // reading of its error.
    plat::SetLastErrorCode(plat::kErrGenFailure);
    plat::DebugOutput(u"[USB] trace line");
    EXPECT_EQ(plat::GetLastErrorCode(), plat::kErrGenFailure);
}

// A key of this test under HKEY_LOCAL_MACHINE, removed with its owner.
class TestKey {
public:
    explicit TestKey(std::wstring path) : m_path(std::move(path)) {}
    ~TestKey() {
        // The handle is closed before the key is deleted. The deletion depends on m_created, so a
        // failed Create removes nothing.
        if (m_key) ::RegCloseKey(m_key);
        if (m_created) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_path.c_str());
    }
    // A copy would close the same handle and delete the same key a second time.
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    bool Create() {
        // This call also succeeds on a key that already exists, and the destructor then deletes
        // that one, so the path must belong to the test alone.
        m_created = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                      nullptr, &m_key, nullptr) == ERROR_SUCCESS;
        return m_created;
    }
    // Needs a successful Create before it. The size is in bytes, and for a text it includes the
    // terminating null.
    bool Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        return ::RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    }

private:
    std::wstring m_path;
    HKEY m_key = nullptr;
    bool m_created = false;
};

// Opens without creating, so the check cannot bring about the key it asks for. Any failure to open
// counts as absent.
bool MachineKeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

// The version block of a file as the dialog reads it: a system library has one; the test program
// has none, and neither has a file that does not exist (the dialog then shows "---").
TEST(Win32Platform, VersionBlocksOfFiles) {
    const std::u16string system = plat::ModuleFilePath(u"kernel32.dll");
    ASSERT_FALSE(system.empty());
    const auto root = plat::QueryFixedFileVersion(system);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->Signature, plat::kFixedFileInfoSignature);
    EXPECT_NE(root->FileVersionMS, 0u);

    // A module that is not loaded yields the path of the running program, as the .exe ending below
    // confirms. The length is asserted first because size() - 4 would wrap on a shorter string.
    const std::u16string program = plat::ModuleFilePath(u"no such module.dll");
    ASSERT_GT(program.size(), 4u);
    EXPECT_EQ(program.substr(program.size() - 4), u".exe");
    EXPECT_FALSE(plat::QueryFixedFileVersion(program).has_value());
    EXPECT_FALSE(plat::QueryFixedFileVersion(u"C:\\no such folder\\vantrelgpi.dll").has_value());
}

TEST(Win32Platform, AnAbsentSettingReadsAsNothingAndIsNotCreated) {
    // 77 is a marker: a failed read must leave the caller's variable as it was, so a default set
    // beforehand survives.
    std::int32_t value = 77;
    EXPECT_FALSE(plat::ReadMachineInteger(u"Software\\Brennvald\\VantrelTestAbsent",
                                          u"SecondsToBufferInKernel", value));
    EXPECT_EQ(value, 77);
    EXPECT_FALSE(MachineKeyExists(L"Software\\Brennvald\\VantrelTestAbsent"));
    // A key that exists on every system, without such a value.
    ASSERT_TRUE(MachineKeyExists(L"Software"));
    EXPECT_FALSE(plat::ReadMachineInteger(u"Software", u"VantrelTestAbsentValue", value));
    EXPECT_EQ(value, 77);
}

TEST(Win32Platform, ASettingIsReadOnlyAsA32BitInteger) {
    TestKey key(L"Software\\VantrelPlatformTest");
    if (!key.Create()) GTEST_SKIP() << "no right to create a key under HKEY_LOCAL_MACHINE";
    // 0xFFFFFFF6 is 2^32 - 10, which read as a signed 32-bit number gives -10.
    const DWORD seconds = 0xFFFFFFF6u; // -10
    const wchar_t text[] = L"12";
    // The value would fit in 32 bits, so a refusal can only be due to the type REG_QWORD.
    const std::uint64_t wide = 12;
    ASSERT_TRUE(key.Set(L"Seconds", REG_DWORD, &seconds, sizeof(seconds)));
    ASSERT_TRUE(key.Set(L"Text", REG_SZ, text, sizeof(text)));
    ASSERT_TRUE(key.Set(L"Wide", REG_QWORD, &wide, sizeof(wide)));

    std::int32_t value = 77;
    ASSERT_TRUE(plat::ReadMachineInteger(u"Software\\VantrelPlatformTest", u"Seconds", value));
    EXPECT_EQ(value, -10);
    // Set back, so that the -10 expected next cannot be left over from the first read.
    value = 77;
    // Registry key and value names ignore case.
    EXPECT_TRUE(plat::ReadMachineInteger(u"SOFTWARE\\vantrelplatformtest", u"SECONDS", value));
    EXPECT_EQ(value, -10);
    // One marker serves all three refusals: a 12 taken from Text or Wide would still stand at the
    // last check.
    value = 77;
    EXPECT_FALSE(plat::ReadMachineInteger(u"Software\\VantrelPlatformTest", u"Text", value));
    EXPECT_FALSE(plat::ReadMachineInteger(u"Software\\VantrelPlatformTest", u"Wide", value));
    EXPECT_FALSE(plat::ReadMachineInteger(u"Software\\VantrelPlatformTest", u"Absent", value));
    EXPECT_EQ(value, 77);
}

} // namespace

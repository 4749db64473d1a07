// The platform services on the real Win32 API.
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/LastError.h"
#include "platform/PageMemory.h"
#include "platform/Registry.h"
#include "platform/Trace.h"

#include <windows.h>

#include <setupapi.h>

#include <cstddef>
#include <string>

// The layout the enumeration shares with the simulated platform, checked against the system's
// own declarations.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == plat::kInterfaceDataSize);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == plat::kInterfaceDetailSizeField);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == plat::kInterfaceDetailPathOffset);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, cbSize) == 0 &&
              offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, cbSize) == 0);
static_assert(sizeof(GUID) == sizeof(plat::TGUID));

namespace plat {

namespace {

HANDLE ToWin(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

std::uint32_t GetLastErrorCode() {
    return ::GetLastError();
}
void SetLastErrorCode(std::uint32_t error) {
    ::SetLastError(error);
}

// --- device files ---

Handle OpenDeviceFile(const char16_t* path, std::uint32_t access) {
    HANDLE h = ::CreateFileW(reinterpret_cast<LPCWSTR>(path), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return reinterpret_cast<Handle>(h);
}

bool DeviceControl(Handle handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* bytesReturned) {
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(ToWin(handle), code, const_cast<void*>(in), inSize, out, outSize,
                                      &returned, nullptr);
    if (bytesReturned) *bytesReturned = returned;
    return ok != FALSE;
}

bool ReadDeviceFile(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* bytesRead) {
    DWORD read = 0;
    const BOOL ok = ::ReadFile(ToWin(handle), buffer, size, &read, nullptr);
    if (bytesRead) *bytesRead = read;
    return ok != FALSE;
}

bool CloseDeviceFile(Handle handle) {
    return ::CloseHandle(ToWin(handle)) != FALSE;
}

// --- the SetupAPI, bound at run time ---

namespace {

using GetClassDevsW_t = void*(WINAPI*)(const GUID*, LPCWSTR, HWND, DWORD);
using EnumDeviceInterfaces_t = BOOL(WINAPI*)(void*, void*, const GUID*, DWORD, void*);
using GetDeviceInterfaceDetailW_t = BOOL(WINAPI*)(void*, void*, void*, DWORD, DWORD*, void*);
using DestroyDeviceInfoList_t = BOOL(WINAPI*)(void*);

struct SetupApi {
    HMODULE module = nullptr;
    GetClassDevsW_t getClassDevs = nullptr;
    EnumDeviceInterfaces_t enumInterfaces = nullptr;
    GetDeviceInterfaceDetailW_t getDetail = nullptr;
    DestroyDeviceInfoList_t destroyList = nullptr;
};

SetupApi gSetupApi;

template <typename F> F Bind(HMODULE module, const char* name) {
    // GetProcAddress returns a generic function pointer; the cast restores the real signature.
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const GUID* ToWin(const TGUID& g) {
    return reinterpret_cast<const GUID*>(&g);
}

// The SetupAPI from the system directory only, never from the application's or the current
// directory.
HMODULE LoadSetupApi() {
    HMODULE module = ::LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
    // A system without the restricted search: the full path in the system directory.
    wchar_t directory[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::wstring path(directory, length);
    path += L"\\setupapi.dll";
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A wrapper called while the SetupAPI is not bound fails with this error.
bool NotBound() {
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return false;
}

} // namespace

bool BindSetupApi() {
    if (gSetupApi.module) return true;
    HMODULE module = LoadSetupApi();
    if (!module) return false;
    SetupApi api;
    api.module = module;
    api.getClassDevs = Bind<GetClassDevsW_t>(module, "SetupDiGetClassDevsW");
    api.enumInterfaces = Bind<EnumDeviceInterfaces_t>(module, "SetupDiEnumDeviceInterfaces");
    api.getDetail = Bind<GetDeviceInterfaceDetailW_t>(module, "SetupDiGetDeviceInterfaceDetailW");
    api.destroyList = Bind<DestroyDeviceInfoList_t>(module, "SetupDiDestroyDeviceInfoList");
    if (!api.getClassDevs || !api.enumInterfaces || !api.getDetail || !api.destroyList) {
        ::FreeLibrary(module);
        return false;
    }
    gSetupApi = api;
    return true;
}

void ReleaseSetupApi() {
    if (gSetupApi.module) ::FreeLibrary(gSetupApi.module);
    gSetupApi = SetupApi{};
}

bool IsSetupApiBound() {
    return gSetupApi.module != nullptr;
}

DevInfoSet GetClassDevs(const TGUID& classGuid, std::uint32_t flags) {
    if (!gSetupApi.getClassDevs) {
        NotBound();
        return kInvalidDevInfoSet;
    }
    return gSetupApi.getClassDevs(ToWin(classGuid), nullptr, nullptr, flags);
}

bool EnumDeviceInterfaces(DevInfoSet set, const TGUID& classGuid, std::uint32_t index, void* interfaceData) {
    if (!gSetupApi.enumInterfaces) return NotBound();
    return gSetupApi.enumInterfaces(set, nullptr, ToWin(classGuid), index, interfaceData) != FALSE;
}

bool GetDeviceInterfaceDetail(DevInfoSet set, void* interfaceData, void* detail, std::uint32_t detailSize,
                              std::uint32_t* requiredSize) {
    if (!gSetupApi.getDetail) return NotBound();
    DWORD required = 0;
    const BOOL ok = gSetupApi.getDetail(set, interfaceData, detail, detailSize, &required, nullptr);
    if (requiredSize) *requiredSize = required;
    return ok != FALSE;
}

bool DestroyDeviceInfoList(DevInfoSet set) {
    if (!gSetupApi.destroyList) return NotBound();
    return gSetupApi.destroyList(set) != FALSE;
}

// --- clock ---

void SleepMs(std::uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

std::int64_t PerformanceCounter() {
    LARGE_INTEGER value;
    ::QueryPerformanceCounter(&value);
    return value.QuadPart;
}

std::int64_t PerformanceFrequency() {
    LARGE_INTEGER value;
    ::QueryPerformanceFrequency(&value);
    return value.QuadPart;
}

// --- trace ---

void DebugOutput(std::u16string_view line) {
    // Callers trace between a failed request and their look at its error: keep the last error.
    const DWORD error = ::GetLastError();
    const std::wstring text(line.begin(), line.end());
    ::OutputDebugStringW(text.c_str());
    ::SetLastError(error);
}

// --- page memory ---

void* PageAlloc(std::size_t bytes) {
    if (bytes == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* memory = ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (memory) ::VirtualLock(memory, bytes); // a refused lock leaves the memory pageable, nothing more
    return memory;
}

void PageFree(void* memory, std::size_t bytes) {
    if (!memory) return;
    ::VirtualUnlock(memory, bytes);
    ::VirtualFree(memory, 0, MEM_RELEASE);
}

// --- settings store ---

namespace {

// An open registry key, closed with its owner.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (m_key) ::RegCloseKey(m_key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY* Receive() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

} // namespace

bool ReadMachineInteger(std::u16string_view keyPath, std::u16string_view valueName, std::int32_t& value) {
    // The registry takes zero-terminated names.
    const std::wstring key(keyPath.begin(), keyPath.end());
    const std::wstring name(valueName.begin(), valueName.end());
    if (key.find(L'\0') != std::wstring::npos || name.find(L'\0') != std::wstring::npos) return false;
    // Opened for queries only: reading a setting needs no other right and creates nothing.
    RegistryKey handle;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, handle.Receive()) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (::RegQueryValueExW(handle.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data),
                           &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(data))
        return false;
    value = static_cast<std::int32_t>(data);
    return true;
}

} // namespace plat

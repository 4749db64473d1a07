// The module file path and the version blocks of files on the real Win32 API.
#include "platform/Module.h"

#include <windows.h>

#include <string>
#include <vector>

namespace plat {

namespace {

// GetModuleFileNameW into a buffer that grows until the whole path fits.
std::u16string FileNameOf(HMODULE module) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + n);
        if (buffer.size() >= 32768) return {}; // longer than any path the system can name
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::u16string ModuleFilePath(std::u16string_view moduleName) {
    const std::wstring name(moduleName.begin(), moduleName.end());
    // No module of that name: the program file (GetModuleFileNameW with no module).
    return FileNameOf(::GetModuleHandleW(name.c_str()));
}

std::optional<TFixedFileVersion> QueryFixedFileVersion(std::u16string_view path) {
    const std::wstring file(path.begin(), path.end());
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> block(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return std::nullopt;
    void* root = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), L"\\", &root, &length) || root == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(root);
    return TFixedFileVersion{info->dwSignature, info->dwFileVersionMS, info->dwFileVersionLS};
}

} // namespace plat

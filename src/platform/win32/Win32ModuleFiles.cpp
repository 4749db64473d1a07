// The module file path and the version blocks of files on the real Win32 API.
#include "platform/win32/Win32ModuleFiles.h"

#include <vector>

namespace plat::win32 {

std::u16string FileNameOf(HMODULE module) {
    // A buffer that grows until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + n);
        if (buffer.size() >= 32768) return {}; // longer than any path the system can name
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<TFixedFileVersion> ReadFixedFileVersion(std::u16string_view path) {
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

} // namespace plat::win32

// The data file, the message box and the shell on the real Win32 API.
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Shell.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace plat {

namespace {

// An 8-bit text of the system's code page as UTF-16; empty when it does not convert.
std::wstring FromCodePage(std::string_view text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

} // namespace

bool CreateOrTruncateFile(std::string_view path) {
    const std::wstring wide = FromCodePage(path);
    if (wide.empty() || path.size() > 0x7FFFFFFF) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    HANDLE file =
        ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

bool DirectoryExists(std::string_view path) {
    const std::wstring wide = FromCodePage(path);
    if (wide.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::int32_t ShowMessageBox(std::u16string_view text, std::u16string_view caption, std::uint32_t type) {
    const std::wstring t(text.begin(), text.end());
    const std::wstring c(caption.begin(), caption.end());
    return ::MessageBoxW(nullptr, t.c_str(), c.c_str(), type);
}

bool ShellOpen(std::u16string_view path, std::int32_t showCommand) {
    const std::wstring p(path.begin(), path.end());
    // A value above 32 is success; the others are the shell's error codes.
    const HINSTANCE result = ::ShellExecuteW(nullptr, nullptr, p.c_str(), nullptr, nullptr, showCommand);
    return reinterpret_cast<std::intptr_t>(result) > 32;
}

} // namespace plat

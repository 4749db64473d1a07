// The module file path and the version blocks of files on the real Win32 API.
#include "platform/Module.h"

#include "platform/win32/Win32ModuleFiles.h"

namespace plat {

std::u16string ModuleFilePath(std::u16string_view moduleName) {
    const std::wstring name(moduleName.begin(), moduleName.end());
    // No module of that name: the program file (GetModuleFileNameW with no module).
    return win32::FileNameOf(::GetModuleHandleW(name.c_str()));
}

std::optional<TFixedFileVersion> QueryFixedFileVersion(std::u16string_view path) {
    return win32::ReadFixedFileVersion(path);
}

} // namespace plat

// The file of a loaded module and the version block of a file, on the real Win32 API: what
// platform/Module.h answers on Windows, apart so that the driver's test build on the simulated
// platform can name its own real file and version to the simulated one.
#pragma once

#include "platform/Module.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace plat::win32 {

// The full file path of `module` (GetModuleFileNameW, however long the path is); empty when it
// cannot be read.
std::u16string FileNameOf(HMODULE module);

// The root of the version block of the file at `path`, as plat::QueryFixedFileVersion describes it.
std::optional<TFixedFileVersion> ReadFixedFileVersion(std::u16string_view path);

} // namespace plat::win32

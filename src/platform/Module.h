// The library's own file and the version blocks of files: the file path of a loaded module, and
// the fixed file information of a file's version resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The full file path of the loaded module named `moduleName` (GetModuleHandleW and
// GetModuleFileNameW, however long the path is); the path of the program file when no module of
// that name is loaded. Empty when not even that can be read.
std::u16string ModuleFilePath(std::u16string_view moduleName);

// The signature that a valid fixed file information carries (VS_FIXEDFILEINFO.dwSignature).
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The fields of the fixed file information that the driver reads, as the version block holds them.
struct TFixedFileVersion {
    std::uint32_t Signature = 0;
    std::uint32_t FileVersionMS = 0; // major in the high word, minor in the low word
    std::uint32_t FileVersionLS = 0; // release in the high word, build in the low word
};

// The root of the file's version block ("\", VerQueryValueW): none when the file has no version
// block, the block cannot be read, the root query fails or the root is shorter than a fixed file
// information. The signature is given as found: the caller checks it.
std::optional<TFixedFileVersion> QueryFixedFileVersion(std::u16string_view path);

} // namespace plat

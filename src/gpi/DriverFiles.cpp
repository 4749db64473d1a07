/*
 * Reads a file's four-part version through the platform layer and builds the help file's path from
 * the directory that DriverInit stores.
 */
#include "gpi/DriverFiles.h"

#include "gpi/DriverEntry.h"
#include "platform/Module.h"

bool GetFileVersion(std::u16string_view FileName, std::uint16_t& Major, std::uint16_t& Minor,
                    std::uint16_t& Release, std::uint16_t& Build) {
    const auto info = plat::QueryFixedFileVersion(FileName);
    if (!info || info->Signature != plat::kFixedFileInfoSignature) return false;
    // A FileVersionMS of 0x00020005 gives Major 2 and Minor 5.
    Major = static_cast<std::uint16_t>(info->FileVersionMS >> 16);
    Minor = static_cast<std::uint16_t>(info->FileVersionMS & 0xFFFFu);
    Release = static_cast<std::uint16_t>(info->FileVersionLS >> 16);
    Build = static_cast<std::uint16_t>(info->FileVersionLS & 0xFFFFu);
    return true;
}

std::u16string HelpFilePath() {
    // Until DriverInit has set DllDirectory, this is the bare file name.
    return DllDirectory + std::u16string(kHelpFileName);
}

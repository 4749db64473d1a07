// The files beside the driver's own: the version of a file and the path of the help file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::u16string_view kHelpFileName = u"DIABRENPLA.HLP";

// The file version of FileName's version block: Major and Minor from the high and low word of its
// most significant dword, Release and Build from the least significant one. True only when the
// block's root is read and carries the signature of a fixed file information; the outputs are
// untouched otherwise.
bool GetFileVersion(std::u16string_view FileName, std::uint16_t& Major, std::uint16_t& Minor,
                    std::uint16_t& Release, std::uint16_t& Build);

// DllDirectory followed by the help file's name, whatever its length.
std::u16string HelpFilePath();

// Files of the machine: the one file the driver writes itself (the disk recording's data file).
// Paths are 8-bit texts in the system's code page, as the host hands them over.
#pragma once

#include <string_view>

namespace plat {

// Creates the file at `path`, or empties it (length 0) when it exists, and closes it at once.
// False when it cannot be created or opened for writing (last error set); nothing is changed then.
bool CreateOrTruncateFile(std::string_view path);
// True when `path` names an existing directory.
bool DirectoryExists(std::string_view path);

} // namespace plat

// The simulated machine's desktop side: its file system (for the one data file the driver writes)
// the message boxes shown and the documents the shell was asked to open.
//
// The file system holds directories and files by path, compared without regard to letter case;
// either separator ('\\' or '/') divides a path. Nothing here touches the real file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Empties the file system, forgets the message boxes shown and clears every fault.
void ResetDesktop();

// A directory that exists (its parents are implied).
void AddDirectory(const std::string& path);
// A file of `size` bytes; its directory is added as well.
void AddFile(const std::string& path, std::uint64_t size);
bool FileExists(const std::string& path);
// The file's size; none when there is no such file.
std::optional<std::uint64_t> FileSize(const std::string& path);
// Every file, in path order.
std::vector<std::string> Files();
// How many times a file was created or emptied.
int FileCreateCount();
// While true, every creation fails with error 5 (access denied) and changes nothing.
void SetFileCreateFails(bool fails);

struct MessageBoxShown {
    std::u16string text;
    std::u16string caption;
    std::uint32_t type = 0;
};
std::vector<MessageBoxShown> MessageBoxes();
// The button the simulated user presses (default IDOK).
void SetMessageBoxAnswer(std::int32_t answer);

struct ShellOpenRequest {
    std::u16string path;
    std::int32_t showCommand = 0;
};
// The shell's open requests, in order; each is taken (true) unless SetShellOpenFails.
std::vector<ShellOpenRequest> ShellOpens();
void SetShellOpenFails(bool fails);

} // namespace sim

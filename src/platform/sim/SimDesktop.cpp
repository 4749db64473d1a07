// The simulated file system, message boxes and shell.
#include "platform/sim/SimDesktop.h"

#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/Shell.h"

#include <cctype>
#include <map>
#include <mutex>
#include <set>

namespace {

// Win32 errors the simulation gives.
constexpr std::uint32_t kErrPathNotFound = 3;
constexpr std::uint32_t kErrAccessDenied = 5;

struct Desktop {
    std::mutex mutex;
    std::set<std::string> directories;           // normalised paths
    std::map<std::string, std::uint64_t> files;  // normalised path -> size
    std::map<std::string, std::string> original; // normalised path -> the path as first given
    int creates = 0;
    bool createFails = false;
    std::vector<sim::MessageBoxShown> boxes;
    std::int32_t answer = plat::kIdOk;
    std::vector<sim::ShellOpenRequest> shellOpens;
    bool shellOpenFails = false;
};

Desktop& TheDesktop() {
    static Desktop desktop;
    return desktop;
}

// Lower case, '/' as '\\', no trailing separator (a drive root keeps its separator).
std::string Normalise(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/') c = '\\';
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    while (out.size() > 1 && out.back() == '\\' && !(out.size() == 3 && out[1] == ':'))
        out.pop_back();
    return out;
}

// The directory part of a normalised path; empty for a path without separator.
std::string Parent(const std::string& path) {
    const auto cut = path.find_last_of('\\');
    if (cut == std::string::npos) return {};
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, cut);
}

void AddDirectoryLocked(Desktop& d, std::string path) {
    while (!path.empty() && d.directories.insert(path).second) {
        std::string up = Parent(path);
        if (up == path) break;
        path = std::move(up);
    }
}

} // namespace

namespace plat {

bool CreateOrTruncateFile(std::string_view path) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    const std::string key = Normalise(path);
    if (d.createFails) {
        SetLastErrorCode(kErrAccessDenied);
        return false;
    }
    const std::string dir = Parent(key);
    if (key.empty() || key.back() == '\\' || d.directories.count(key) != 0 ||
        (!dir.empty() && d.directories.count(dir) == 0)) {
        SetLastErrorCode(kErrPathNotFound);
        return false;
    }
    d.files[key] = 0;
    d.original.emplace(key, std::string(path));
    ++d.creates;
    return true;
}

bool DirectoryExists(std::string_view path) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    return d.directories.count(Normalise(path)) != 0;
}

std::int32_t ShowMessageBox(std::u16string_view text, std::u16string_view caption, std::uint32_t type) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    d.boxes.push_back({std::u16string(text), std::u16string(caption), type});
    return d.answer;
}

bool ShellOpen(std::u16string_view path, std::int32_t showCommand) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    d.shellOpens.push_back({std::u16string(path), showCommand});
    return !d.shellOpenFails;
}

} // namespace plat

namespace sim {

void ResetDesktop() {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    d.directories.clear();
    d.files.clear();
    d.original.clear();
    d.creates = 0;
    d.createFails = false;
    d.boxes.clear();
    d.answer = plat::kIdOk;
    d.shellOpens.clear();
    d.shellOpenFails = false;
}

void AddDirectory(const std::string& path) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    AddDirectoryLocked(d, Normalise(path));
}

void AddFile(const std::string& path, std::uint64_t size) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    const std::string key = Normalise(path);
    AddDirectoryLocked(d, Parent(key));
    d.files[key] = size;
    d.original.emplace(key, path);
}

bool FileExists(const std::string& path) {
    return FileSize(path).has_value();
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    const auto it = d.files.find(Normalise(path));
    if (it == d.files.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> Files() {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    std::vector<std::string> out;
    for (const auto& [key, size] : d.files)
        out.push_back(d.original[key]);
    return out;
}

int FileCreateCount() {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    return d.creates;
}

void SetFileCreateFails(bool fails) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    d.createFails = fails;
}

std::vector<MessageBoxShown> MessageBoxes() {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    return d.boxes;
}

void SetMessageBoxAnswer(std::int32_t answer) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    d.answer = answer;
}

std::vector<ShellOpenRequest> ShellOpens() {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    return d.shellOpens;
}

void SetShellOpenFails(bool fails) {
    Desktop& d = TheDesktop();
    std::lock_guard lock(d.mutex);
    d.shellOpenFails = fails;
}

} // namespace sim

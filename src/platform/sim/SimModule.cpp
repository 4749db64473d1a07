// The simulated modules and version blocks.
#include "platform/sim/SimModule.h"

#include <map>
#include <mutex>
#include <optional>

namespace {

// Answers queries for module paths and file versions from in-memory tables that the sim functions
// fill, with one shared instance behind one mutex. Names and paths are folded both when stored and
// when looked up, so the two sides must keep using the same Fold, while the path handed back is
// the one given, unfolded.
constexpr char16_t kDefaultProgram[] = u"C:\\DIAdem\\DIAdem.exe";

struct Modules {
    std::mutex mutex;
    std::map<std::u16string, std::u16string> loaded; // folded name -> path
    std::u16string program = kDefaultProgram;
    std::map<std::u16string, std::optional<plat::TFixedFileVersion>> versions; // folded path -> root
};

Modules& TheModules() {
    static Modules modules;
    return modules;
}

// Lowers A to Z only; other letters have to match exactly.
std::u16string Fold(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    return out;
}

} // namespace

namespace plat {

std::u16string ModuleFilePath(std::u16string_view moduleName) {
    Modules& m = TheModules();
    std::lock_guard lock(m.mutex);
    const auto it = m.loaded.find(Fold(moduleName));
    // A name that was not added yields the program's path, so the caller gets no separate sign of
    // an unknown module.
    return it != m.loaded.end() ? it->second : m.program;
}

std::optional<TFixedFileVersion> QueryFixedFileVersion(std::u16string_view path) {
    Modules& m = TheModules();
    std::lock_guard lock(m.mutex);
    const auto it = m.versions.find(Fold(path));
    if (it == m.versions.end()) return std::nullopt;
    // The stored value may itself be empty: a block without a root gives the caller the same
    // answer as a path with no block.
    return it->second;
}

} // namespace plat

namespace sim {

void ResetModules() {
    Modules& m = TheModules();
    std::lock_guard lock(m.mutex);
    m.loaded.clear();
    m.program = kDefaultProgram;
    m.versions.clear();
}

void AddModule(const std::u16string& name, const std::u16string& path) {
    Modules& m = TheModules();
    std::lock_guard lock(m.mutex);
    m.loaded[Fold(name)] = path;
}

void SetProgramPath(const std::u16string& path) {
    Modules& m = TheModules();
    std::lock_guard lock(m.mutex);
    m.program = path;
}

void SetFileVersionBlock(const std::u16string& path, const plat::TFixedFileVersion& info) {
    Modules& m = TheModules();
    std::lock_guard lock(m.mutex);
    m.versions[Fold(path)] = info;
}

void SetFileVersionBlockWithoutRoot(const std::u16string& path) {
    Modules& m = TheModules();
    std::lock_guard lock(m.mutex);
    m.versions[Fold(path)] = std::nullopt;
}

} // namespace sim

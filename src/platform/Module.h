// The library's own file and the version blocks of files: the file path of a loaded module, and
// the fixed file information of a file's version resource; and the library's own threads, which
// keep the module that holds their code loaded while they run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// A thread of the library's own that holds a reference to the module containing the library from
// its start until its body has returned: the host may unload the library while the thread runs,
// and the image then stays until the thread has ended, so no thread ever runs on in an unloaded
// image. Giving the reference back is the thread's very last act (on Windows
// FreeLibraryAndExitThread): when it was the last one, the module goes without any of its code
// running after it. The reference is taken on the starting thread, before the new thread exists.
//
// Not copyable; Start and Join run on the owner's thread. A thread that is still running when its
// object is destroyed runs on, holding its reference (the object never waits in its destructor).
class TModuleThread {
public:
    TModuleThread();
    ~TModuleThread();
    TModuleThread(const TModuleThread&) = delete;
    TModuleThread& operator=(const TModuleThread&) = delete;

    // Takes the module reference and starts a thread that runs `body` (which must not throw);
    // false, with nothing held, when the reference or the thread cannot be had, or a thread was
    // started already.
    bool Start(std::function<void()> body);
    // A thread was started and not yet joined.
    bool Joinable() const;
    // Waits until the thread has ended (its reference given back). Nothing without a thread.
    void Join();

    struct State; // per platform

private:
    std::unique_ptr<State> m_state;
};

} // namespace plat

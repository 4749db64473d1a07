// The library's own threads on the real Win32 API: each holds a reference to the module that
// contains this code (GetModuleHandleExW from an address inside it) and gives it back with
// FreeLibraryAndExitThread, which returns into no code of the module.
#include "platform/Module.h"

#include <windows.h>

#include <memory>
#include <utility>

struct plat::TModuleThread::State {
    HANDLE thread = nullptr;
};

namespace {

// What the new thread takes over: its body and the module reference taken for it.
struct TLaunch {
    std::function<void()> body;
    HMODULE module = nullptr;
};

DWORD WINAPI ModuleThreadStart(void* parameter) {
    HMODULE module = nullptr;
    {
        const std::unique_ptr<TLaunch> launch(static_cast<TLaunch*>(parameter));
        module = launch->module;
        try {
            launch->body();
        } catch (...) {
            // Nothing may unwind out of a thread.
        }
    } // the body and everything it owns are gone before the reference is given back
    // When this was the module's last reference, the module is unloaded here; the thread then
    // ends in the system's code, never returning into the unloaded image.
    ::FreeLibraryAndExitThread(module, 0);
}

} // namespace

namespace plat {

TModuleThread::TModuleThread() : m_state(std::make_unique<State>()) {}

TModuleThread::~TModuleThread() {
    // A thread still running keeps its own reference and runs on; only the handle goes.
    if (m_state->thread != nullptr) ::CloseHandle(m_state->thread);
}

bool TModuleThread::Start(std::function<void()> body) {
    if (m_state->thread != nullptr) return false;
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(&ModuleThreadStart), &module))
        return false;
    std::unique_ptr<TLaunch> launch;
    try {
        launch = std::make_unique<TLaunch>(TLaunch{std::move(body), module});
    } catch (...) {
        ::FreeLibrary(module);
        return false;
    }
    const HANDLE thread = ::CreateThread(nullptr, 0, &ModuleThreadStart, launch.get(), 0, nullptr);
    if (thread == nullptr) {
        ::FreeLibrary(module); // no thread took the reference over
        return false;
    }
    static_cast<void>(launch.release()); // the thread owns it now
    m_state->thread = thread;
    return true;
}

bool TModuleThread::Joinable() const {
    return m_state->thread != nullptr;
}

void TModuleThread::Join() {
    if (m_state->thread == nullptr) return;
    ::WaitForSingleObject(m_state->thread, INFINITE);
    ::CloseHandle(m_state->thread);
    m_state->thread = nullptr;
}

} // namespace plat

// The library's own threads on the simulated platform: a standard thread each, and a count of the
// module references they hold (SimModule.h), taken before the thread starts and given back as the
// thread's last act, after its body has returned.
#include "platform/Module.h"
#include "platform/sim/SimModule.h"

#include <atomic>
#include <thread>
#include <utility>

struct plat::TModuleThread::State {
    std::thread thread;
};

namespace {

std::atomic<int> g_references{0};

} // namespace

namespace plat {

TModuleThread::TModuleThread() : m_state(std::make_unique<State>()) {}

TModuleThread::~TModuleThread() {
    // A thread still running keeps its reference and runs on.
    if (m_state->thread.joinable()) m_state->thread.detach();
}

bool TModuleThread::Start(std::function<void()> body) {
    if (m_state->thread.joinable()) return false;
    g_references.fetch_add(1);
    try {
        m_state->thread = std::thread([body = std::move(body)] {
            body();
            g_references.fetch_sub(1);
        });
    } catch (...) {
        g_references.fetch_sub(1); // no thread took the reference over
        return false;
    }
    return true;
}

bool TModuleThread::Joinable() const {
    return m_state->thread.joinable();
}

void TModuleThread::Join() {
    if (m_state->thread.joinable()) m_state->thread.join();
}

} // namespace plat

namespace sim {

int ModuleThreadReferences() {
    return g_references.load();
}

} // namespace sim

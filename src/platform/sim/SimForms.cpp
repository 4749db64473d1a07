#include "platform/sim/SimForms.h"

#include <mutex>
#include <utility>

namespace {

struct FormUsers {
    std::mutex mutex;
    sim::FormUser user;
    std::int32_t shows = 0;
};

FormUsers& TheFormUsers() {
    static FormUsers users;
    return users;
}

} // namespace

namespace sim {

void SetFormUser(FormUser user) {
    FormUsers& u = TheFormUsers();
    std::lock_guard lock(u.mutex);
    u.user = std::move(user);
}

std::int32_t ModalShowCount() {
    FormUsers& u = TheFormUsers();
    std::lock_guard lock(u.mutex);
    return u.shows;
}

void ResetForms() {
    FormUsers& u = TheFormUsers();
    std::lock_guard lock(u.mutex);
    u.user = nullptr;
    u.shows = 0;
}

} // namespace sim

namespace plat {

void RunModalForm(TForm& form) {
    sim::FormUser user;
    {
        FormUsers& u = TheFormUsers();
        std::lock_guard lock(u.mutex);
        ++u.shows;
        user = u.user;
    }
    // The user acts on this thread, as a person acts on the dialog's own thread.
    if (user) user(form);
    form.Close();
}

} // namespace plat

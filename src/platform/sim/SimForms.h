// The simulated platform's modal loop: a show hands the form to the simulated user, a function
// the test installs, which acts on the form through the controls' User... operations. When the
// user is done and the form is still open, it is closed as by the window's own close command.
#pragma once

#include "platform/Forms.h"

#include <cstdint>
#include <functional>

namespace sim {

using FormUser = std::function<void(plat::TForm&)>;

// The user of the next modal shows; none closes each form at once.
void SetFormUser(FormUser user);
// No user, no shows counted. Part of sim::Reset.
void ResetForms();
// How many modal shows reached the platform since the last reset.
std::int32_t ModalShowCount();

} // namespace sim

// A form of our form library (platform/Forms.h) shown as a real modal Win32 dialog.
//
// The dialog is built at run time from an in-memory template: a caption, the form's client size
// in dialog units ("MS Shell Dlg" 8 pt), one child window per control of the form at its
// placement. Each child's control id is kFirstControlId plus the control's index in
// form.Controls().
//
// The form is the model and the windows follow it. A person's action on a window calls the
// control's User... operation; then every window is set anew from the form (items, selection,
// texts, checks, enabled and visible state, tab captions and the active tab); the windows' own
// notifications of those programmatic changes are not passed back to the form. A control shows
// when it is Visible and stands on its notebook's active page or its page control's active sheet
// (its parent showing too); it is enabled when Enabled, on an enabled sheet, its parent enabled.
// The dialog ends when the form's ModalResult is set. Enter clicks the form's Default button,
// Escape its first Cancel button; the close box calls form.Close().
//
// Kept apart from Win32Forms.cpp (which makes it the platform's RunModalForm) so that the driver's
// test build on the simulated platform can show the real dialog too.
//
// Threads: the calling thread owns the dialog; the form must belong to it.
#pragma once

#include "platform/Forms.h"

#include <cstdint>

namespace plat::win32 {

inline constexpr std::int32_t kFirstControlId = 1000;

// The control id of `control` in the dialog of `form`; -1 when it is not one of the form's.
std::int32_t ControlId(const TForm& form, const TControl& control);

// Shows `form` modally (owned by the calling thread's active window) and returns when its
// ModalResult is set or the window is closed. A dialog that cannot be made closes the form.
void RunModalDialog(TForm& form);

} // namespace plat::win32

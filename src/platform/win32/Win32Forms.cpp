// The platform's modal loop for a form: the real Win32 dialog.
#include "platform/Forms.h"
#include "platform/win32/Win32FormDialog.h"

namespace plat {

void RunModalForm(TForm& form) {
    win32::RunModalDialog(form);
}

} // namespace plat

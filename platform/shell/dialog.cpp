// SHInitDialog: a dialog made full-screen, with the "ok" button in the title band.
#include "platform/shell.h"
#include "platform/user/dialog_layer.h"

using namespace wce::user;

// Stores the "ok" button choice on the window and, for either size flag, marks the dialog
// full-screen before moving it to that rectangle. Changing the button alone moves nothing, so the
// screen is marked dirty in every successful case.
BOOL SHInitDialog(SHINITDLGINFO* info) {
  if (info == nullptr || (info->dwMask & SHIDIM_FLAGS) == 0 || !IsDialog(info->hDlg)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Window* dialog = FromHandle(info->hDlg);
  dialog->doneButton = (info->dwFlags & SHIDIF_DONEBUTTON) != 0;
  if ((info->dwFlags & (SHIDIF_SIZEDLG | SHIDIF_SIZEDLGFULLSCREEN)) != 0) {
    SetDialogFullScreen(info->hDlg, true);
    RECT r = FullScreenDialogRect();
    MoveWindow(info->hDlg, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }
  MarkScreenDirty();
  return TRUE;
}

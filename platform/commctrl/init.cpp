// Readying the library's window classes.
#include "platform/commctrl.h"
#include "platform/commctrl/listview.h"

// Both entry points end in the same registration, which may be repeated; only the second checks
// its argument first.
void InitCommonControls() {
  wce::commctrl::RegisterListViewClass();
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX))
    return FALSE;
  wce::commctrl::RegisterListViewClass();
  return TRUE;
}

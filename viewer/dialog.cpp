// What the viewer's two dialogs do first: a full-screen dialog with its soft-key bar and caption.
#include "platform/shell.h"
#include "viewer/viewer.h"

namespace {

constexpr int kCaptionUnits = 100;

bool EndWithMessage(HWND dialog, LPCWSTR text) {
  MessageBoxW(dialog, text, Viewer.Title, MB_OK | MB_ICONERROR);
  EndDialog(dialog, 0);
  return false;
}

}  // namespace

bool BeginFullScreenDialog(HWND dialog, UINT menuBarId, UINT captionId) {
  SHINITDLGINFO init{};
  init.dwMask = SHIDIM_FLAGS;
  init.hDlg = dialog;
  init.dwFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN;
  if (!SHInitDialog(&init))
    return EndWithMessage(dialog, u"Failed to initialize dialog");

  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;  // 36 on the device; larger here with 64-bit handles
  bar.hwndParent = dialog;
  bar.nToolBarId = menuBarId;
  bar.hInstRes = Viewer.Instance;
  if (!SHCreateMenuBar(&bar))
    return EndWithMessage(dialog, u"Failed to create menu bar");

  WCHAR caption[kCaptionUnits] = {};
  LoadStringW(Viewer.Instance, captionId, caption, kCaptionUnits);
  SetWindowTextW(dialog, caption);
  return true;
}

// The About dialog: the icon, the title with its version, the credit and the notice, laid out from
// the portrait or the landscape template for the screen's orientation.
#include "core/display.h"
#include "platform/gdi.h"
#include "platform/shell.h"
#include "platform/user/dlgtemplate.h"
#include "viewer/viewer.h"

HFONT AboutNoticeFont = nullptr;
HFONT AboutCreditFont = nullptr;

namespace {

constexpr UINT kAboutMenuBar = 106;
constexpr UINT kAboutCaption = 40027;
constexpr int kNoticeControl = 1011;
constexpr int kCreditControl = 1010;
constexpr int kIconControl = 1020;
constexpr int kNoticeFontSize = -11;
constexpr int kCreditFontSize = -10;
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kStaticClass = 0x0082;
constexpr WORD kListBoxClass = 0x0083;
constexpr WORD kComboBoxClass = 0x0085;

// A message the dialog answers: DWL_MSGRESULT 0 and TRUE.
INT_PTR Answered(HWND dialog) {
  SetWindowLongW(dialog, DWL_MSGRESULT, 0);
  return TRUE;
}

// The icon in control 1020 is the dialog's own: each layout loads it afresh and lets the previous
// one go, and the last one goes with the dialog, so that no icon outlives it.
void ReleaseAboutIcon(HWND dialog) {
  auto icon = reinterpret_cast<HICON>(
      SendDlgItemMessageW(dialog, kIconControl, STM_SETIMAGE, IMAGE_ICON, 0));
  if (icon != nullptr)
    DestroyIcon(icon);
}

void DeleteAboutFonts() {
  if (AboutNoticeFont != nullptr)
    DeleteObject(AboutNoticeFont);
  if (AboutCreditFont != nullptr)
    DeleteObject(AboutCreditFont);
  AboutNoticeFont = nullptr;
  AboutCreditFont = nullptr;
}

// Puts a new icon or bitmap of the module into a static control and lets go of the one it held.
void ReplaceImage(HINSTANCE instance, HWND control, UINT type, WORD resource) {
  HANDLE image = type == IMAGE_ICON
                     ? reinterpret_cast<HANDLE>(LoadIconW(instance, MAKEINTRESOURCEW(resource)))
                     : reinterpret_cast<HANDLE>(LoadBitmapW(instance, MAKEINTRESOURCEW(resource)));
  if (image == nullptr)
    return;
  auto old = reinterpret_cast<HANDLE>(SendMessageW(control, STM_GETIMAGE, type, 0));
  SendMessageW(control, STM_SETIMAGE, type, reinterpret_cast<LPARAM>(image));
  if (old == nullptr || old == image)
    return;
  if (type == IMAGE_ICON)
    DestroyIcon(reinterpret_cast<HICON>(old));
  else
    DeleteObject(reinterpret_cast<HGDIOBJ>(old));
}

// Sets a control's content again from its template item: the text or image of a button or static,
// the selection of a list or combo box (set again so that it scrolls into view in the new size).
void RefreshContent(HINSTANCE instance, HWND control, const wce::user::TemplateItem& item) {
  if (!item.windowClass.isNumber)
    return;
  switch (item.windowClass.number) {
    case kButtonClass:
    case kStaticClass:
      if (item.title.present && !item.title.isNumber) {
        SetWindowTextW(control, item.title.text.c_str());
        InvalidateRect(control, nullptr, TRUE);
      } else if (item.title.isNumber && (item.style & 0x3) != 0) {
        ReplaceImage(instance, control, IMAGE_ICON, item.title.number);
      } else if (item.title.isNumber && (item.style & 0xE) != 0) {
        ReplaceImage(instance, control, IMAGE_BITMAP, item.title.number);
      }
      break;
    case kListBoxClass: {
      LRESULT selection = SendMessageW(control, LB_GETCURSEL, 0, 0);
      if (selection >= 0)
        SendMessageW(control, LB_SETCURSEL, static_cast<WPARAM>(selection), 0);
      break;
    }
    case kComboBoxClass: {
      LRESULT selection = SendMessageW(control, CB_GETCURSEL, 0, 0);
      if (selection >= 0)
        SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
      break;
    }
    default:
      break;
  }
}

}  // namespace

bool IsLandscapeScreen() {
  return GetSystemMetrics(SM_CXSCREEN) > GetSystemMetrics(SM_CYSCREEN);
}

// The template's bytes come from a resource whose contents are not trusted: the layer's template
// walker reads them within their size and refuses a truncated or damaged template whole, and then
// no control moves and no content changes.
void RelayoutDialogFromTemplate(HINSTANCE instance, HWND dialog, const BYTE* bytes,
                                std::size_t size) {
  wce::user::DialogTemplate parsed;
  if (!wce::user::ParseDialogTemplate(bytes, size, parsed))
    return;
  HDWP batch = BeginDeferWindowPos(static_cast<int>(parsed.items.size()));
  if (batch == nullptr)
    return;
  for (const wce::user::TemplateItem& item : parsed.items) {
    HWND control = GetDlgItem(dialog, static_cast<short>(item.id));
    if (control == nullptr)
      continue;
    RECT place{item.x, item.y, item.x + item.cx, item.y + item.cy};
    MapDialogRect(dialog, &place);
    // A failed DeferWindowPos has freed the batch: nothing of it is carried out.
    batch = DeferWindowPos(batch, control, nullptr, place.left, place.top, place.right - place.left,
                           place.bottom - place.top, SWP_NOZORDER);
    if (batch == nullptr)
      return;
    RefreshContent(instance, control, item);
  }
  EndDeferWindowPos(batch);
}

void RelayoutDialog(HINSTANCE instance, HWND dialog, UINT templateId) {
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(templateId), RT_DIALOG);
  if (found == nullptr)
    return;
  HGLOBAL loaded = LoadResource(instance, found);
  if (loaded == nullptr)
    return;
  const auto* bytes = static_cast<const BYTE*>(LockResource(loaded));
  RelayoutDialogFromTemplate(instance, dialog, bytes, SizeofResource(instance, found));
}

INT_PTR InitAboutDialog(HWND dialog) {
  if (!BeginFullScreenDialog(dialog, kAboutMenuBar, kAboutCaption))
    return FALSE;
  AboutNoticeFont = CreateScaledFont(kNoticeFontSize, FW_NORMAL);
  SendDlgItemMessageW(dialog, kNoticeControl, WM_SETFONT, reinterpret_cast<WPARAM>(AboutNoticeFont),
                      TRUE);
  AboutCreditFont = CreateScaledFont(kCreditFontSize, FW_NORMAL);
  SendDlgItemMessageW(dialog, kCreditControl, WM_SETFONT, reinterpret_cast<WPARAM>(AboutCreditFont),
                      TRUE);
  return TRUE;
}

INT_PTR AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      return InitAboutDialog(dialog);
    case WM_SIZE:
      RelayoutDialog(Viewer.Instance, dialog,
                     IsLandscapeScreen() ? kAboutLandscapeTemplate : kAboutPortraitTemplate);
      return Answered(dialog);
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK)
        EndDialog(dialog, 0);
      return Answered(dialog);
    case WM_DESTROY:
      DeleteAboutFonts();
      ReleaseAboutIcon(dialog);
      return Answered(dialog);
    default:
      return FALSE;
  }
}

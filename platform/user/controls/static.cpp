// The static control: text (left, centred, right, word-wrapped or not), an icon or a bitmap.
#include "platform/user/controls/common.h"

namespace wce::user::controls {
namespace {

// Paints one window's text, icon or bitmap, chosen by the type bits of its style each time it is
// drawn. StaticProc keeps a StaticState per window from WM_CREATE to WM_DESTROY and repaints when
// the image changes. The state also records who must destroy the image: an icon handed over with
// WM_LAYER_OWNED_ICON belongs to the control, while one set with STM_SETIMAGE stays the program's.
struct StaticState {
  HFONT font = nullptr;
  HANDLE image = nullptr;  // an HICON for SS_ICON, an HBITMAP for SS_BITMAP
  bool ownsImage = false;  // the icon the dialog manager loaded from the template
};

StateMap<StaticState>& States() {
  static auto* states = new StateMap<StaticState>;
  return *states;
}

void PaintImage(HDC dc, DWORD type, HANDLE image, const RECT& client) {
  if (image == nullptr)
    return;
  if (type == SS_ICON) {
    // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size.
    DrawIconEx(dc, 0, 0, reinterpret_cast<HICON>(image), 0, 0, 0, nullptr, DI_NORMAL);
    return;
  }
  BITMAP info{};
  // A handle that GetObjectW cannot describe as a bitmap draws nothing.
  if (GetObjectW(reinterpret_cast<HGDIOBJ>(image), sizeof info, &info) == 0)
    return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, reinterpret_cast<HGDIOBJ>(image));
  // Drawn unscaled from the top left corner and cut to the client area: a bitmap 100 wide in a
  // control 60 wide shows its left 60 columns.
  BitBlt(dc, 0, 0, std::min<LONG>(info.bmWidth, client.right),
         std::min<LONG>(info.bmHeight, client.bottom), source, 0, 0, SRCCOPY);
  // The bitmap must leave the memory DC before the DC goes, since a bitmap can be selected into
  // just one DC at a time and this one belongs to someone else.
  SelectObject(source, old);
  DeleteDC(source);
}

void Paint(HWND window, StaticState& state) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  FillColor(dc, client, kWindowColor);
  DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  DWORD type = style & SS_TYPEMASK;
  if (type == SS_ICON || type == SS_BITMAP) {
    PaintImage(dc, type, state.image, client);
  } else {
    // Room for 511 characters and the terminating zero; longer text is drawn up to there.
    WCHAR text[512];
    int length = GetWindowTextW(window, text, 512);
    // With DT_NOPREFIX an ampersand is drawn as a character instead of underlining the next one.
    UINT format = DT_NOPREFIX;
    // Plain left alignment with word wrap is the fallback for the type values not named here.
    // SS_LEFTNOWORDWRAP alone draws a single line.
    if (type == SS_CENTER)
      format |= DT_CENTER | DT_WORDBREAK;
    else if (type == SS_RIGHT)
      format |= DT_RIGHT | DT_WORDBREAK;
    else if (type == SS_LEFTNOWORDWRAP)
      format |= DT_LEFT | DT_SINGLELINE;
    else
      format |= DT_LEFT | DT_WORDBREAK;
    HGDIOBJ old = SelectObject(dc, ControlFont(state.font));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, (style & WS_DISABLED) != 0 ? kDisabledText : kTextColor);
    DrawTextW(dc, text, length, &client, format);
    SelectObject(dc, old);
  }
  EndPaint(window, &paint);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    States().Make(window);
    return 0;
  }
  StaticState* state = States().Find(window);
  if (state == nullptr)
    return DefWindowProcW(window, message, wParam, lParam);
  if (LRESULT result = 0; HandleFontMessage(window, state->font, message, wParam, lParam, result))
    return result;
  switch (message) {
    case WM_DESTROY:
      // Must run before Drop, which ends the state that holds the handle. Images the program set
      // are left for it to destroy.
      if (state->ownsImage && state->image != nullptr)
        DestroyIcon(reinterpret_cast<HICON>(state->image));
      States().Drop(window);
      return 0;
    // Sent by the dialog manager while it builds the dialog, for an item whose title is a resource
    // number.
    case WM_LAYER_OWNED_ICON:
      state->image = reinterpret_cast<HANDLE>(lParam);
      state->ownsImage = true;
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      Paint(window, *state);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STM_SETIMAGE: {
      // The previous image goes to the caller, who from now on owns it.
      HANDLE previous = state->image;
      // Cleared with the exchange, so the control destroys neither the image it gives back nor the
      // new one. A caller that replaces a template's icon must destroy the returned handle itself.
      state->ownsImage = false;
      state->image = reinterpret_cast<HANDLE>(lParam);
      InvalidateRect(window, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(state->image);
    // Taps are reported just for SS_NOTIFY; other static controls swallow them silently.
    case WM_LBUTTONUP:
      if ((GetWindowLongW(window, GWL_STYLE) & SS_NOTIFY) != 0)
        Notify(window, 0);  // STN_CLICKED
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace wce::user::controls

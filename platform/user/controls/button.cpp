// The push button: a tap that ends on it, Space or Enter while it has the focus, or BM_CLICK sends
// BN_CLICKED to its parent.
#include "platform/user/controls/common.h"

namespace wce::user::controls {
namespace {

// One per live button, made on WM_CREATE and freed on WM_DESTROY. The font stays null until
// WM_SETFONT, and ControlFont then supplies the default.
struct ButtonState {
  HFONT font = nullptr;
  // Set by stylus down and cleared by the next stylus up. It picks the highlighted colours and
  // lets that lift count as a click; keys and BM_CLICK leave it alone.
  bool pressed = false;
};

// Allocated once and never freed, so no static destructor can take the map away while windows
// still use it at exit.
StateMap<ButtonState>& States() {
  static auto* states = new StateMap<ButtonState>;
  return *states;
}

void Paint(HWND window, const ButtonState& state) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  FillColor(dc, client, state.pressed ? kHighlight : kButtonFace);
  FrameColor(dc, client, kFrameColor);
  // The focus shows as a second, grey frame inside the black one.
  if (GetFocus() == window) {
    int inset = ScaleToDpi(2);
    FrameColor(
        dc,
        RECT{client.left + inset, client.top + inset, client.right - inset, client.bottom - inset},
        kGrayFrame);
  }
  WCHAR text[256];
  // The returned length excludes the terminator, so a caption is cut at 255 characters.
  int length = GetWindowTextW(window, text, 256);
  DrawLine(dc, ControlFont(state.font), std::u16string_view(text, static_cast<std::size_t>(length)),
           client, state.pressed ? kHighlightText : kTextColor, DT_CENTER);
  EndPaint(window, &paint);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    States().Make(window);
    return 0;
  }
  ButtonState* state = States().Find(window);
  // Messages that arrive before WM_CREATE or after WM_DESTROY have no state and get the default
  // handling.
  if (state == nullptr)
    return DefWindowProcW(window, message, wParam, lParam);
  if (LRESULT result = 0; HandleFontMessage(window, state->font, message, wParam, lParam, result))
    return result;
  switch (message) {
    case WM_DESTROY:
      States().Drop(window);
      return 0;
    case WM_PAINT:
      Paint(window, *state);
      return 0;
    case WM_ERASEBKGND:
      // Paint fills the whole client area, so erasing first would only add flicker.
      return 1;
    case WM_GETDLGCODE:
      // The low four style bits hold the button type, compared as a number and not tested as
      // separate flags.
      return DLGC_BUTTON |
             ((GetWindowLongW(window, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON
                                                                            : DLGC_UNDEFPUSHBUTTON);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(window);
      state->pressed = true;
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      // Read before it is cleared, because a lift ends the press wherever it lands. Notify comes
      // last: the parent's handler may destroy this window, and the state goes with it.
      bool was = state->pressed;
      state->pressed = false;
      InvalidateRect(window, nullptr, TRUE);
      RECT client{};
      GetClientRect(window, &client);
      int x = GET_X_LPARAM(lParam);
      int y = GET_Y_LPARAM(lParam);
      // A tap that slid off the button before lifting does not press it.
      if (was && x >= 0 && y >= 0 && x < client.right && y < client.bottom)
        Notify(window, BN_CLICKED);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE || wParam == VK_RETURN)
        Notify(window, BN_CLICKED);
      return 0;
    case BM_CLICK:
      Notify(window, BN_CLICKED);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace wce::user::controls

// MessageBoxW: a modal box of the layer's own, drawn over the work area, answered by its buttons.
#include <algorithm>
#include <map>

#include "platform/user/layer.h"

namespace wce::user {
namespace {

// Shows a modal box by running a message loop inside MessageBoxW until one of the window
// procedures records an answer. The answer, texts and button list sit in a BoxState on that call's
// stack, which the box procedure finds through a map keyed by window handle. A tapped button sends
// WM_COMMAND to the box, while keys and WM_CLOSE are answered by the box itself. Arrange derives
// the geometry from the state and the current work area, so creation, painting and a turned screen
// share one calculation. The map entry must exist before the box is shown and must go before the
// state does.
constexpr WCHAR kBoxClass[] = u"MessageBox";
constexpr WCHAR kButtonClass[] = u"MessageBoxButton";
// The text is a child window of its own, as on the device, so that `wcectl list` shows it.
constexpr WCHAR kTextClass[] = u"MessageBoxText";

// The order of buttons matters: they are meant to run left to right, Enter answers with the first
// and Escape or closing with the last, so the list must never be empty.
struct BoxState {
  std::u16string text;
  std::u16string caption;
  UINT type = 0;
  std::vector<int> buttons;
  int result = 0;
  bool done = false;
};

// Holds borrowed pointers to states on the stack of running MessageBoxW calls. The map itself is
// never freed, so it stays usable during static destruction.
std::map<HWND, BoxState*>& Boxes() {
  static auto* boxes = new std::map<HWND, BoxState*>;
  return *boxes;
}

// Keeps only the icon bits; zero means no icon. For MB_YESNO | MB_ICONERROR, 0x14 becomes 0x10,
// which equals MB_ICONERROR.
UINT IconOf(UINT type) {
  return type & 0xF0;
}

// Only box is in screen coordinates. Everything else counts from the box's top left corner, so it
// can be passed to MoveWindow for children as it is.
struct Layout {
  RECT box;  // screen
  int caption;
  int pad;
  int icon;
  RECT text;  // box-relative
  int buttonTop;
  int buttonWidth;
  int buttonHeight;
};

Layout Arrange(const BoxState& state) {
  Layout l{};
  RECT work = ScreenWorkArea();
  l.pad = ScaleToDpi(8);
  l.caption = ScaleToDpi(20);
  l.icon = IconOf(state.type) != 0 ? ScaleToDpi(24) : 0;
  l.buttonWidth = ScaleToDpi(64);
  l.buttonHeight = ScaleToDpi(24);
  // Width follows the work area and height follows the text. If ScaleToDpi left sizes unchanged, a
  // work area 240 wide would give a box of 220; with an icon the text would start at 8 + 24 + 8 =
  // 40 and be 220 - 40 - 8 = 172 wide.
  int width = (work.right - work.left) - 2 * ScaleToDpi(10);
  int textLeft = l.pad + (l.icon > 0 ? l.icon + l.pad : 0);
  // The measuring width stays at least 1 even if the margins use up a very narrow work area.
  int textWidth = std::max(1, width - textLeft - l.pad);
  int textHeight = MeasureSurfaceText(state.text, ScaleToDpi(12), false, textWidth, nullptr);
  // A short text still leaves room for the full icon, so the buttons below never overlap it.
  int body = std::max(textHeight, l.icon);
  l.text = RECT{textLeft, l.caption + l.pad, textLeft + textWidth, l.caption + l.pad + body};
  l.buttonTop = l.text.bottom + l.pad;
  int height = l.buttonTop + l.buttonHeight + l.pad;
  int left = work.left + ((work.right - work.left) - width) / 2;
  // A box taller than the work area starts at its top edge instead of above it, which keeps the
  // caption in view.
  int top = work.top + std::max(0, static_cast<int>((work.bottom - work.top) - height) / 2);
  l.box = RECT{left, top, left + width, top + height};
  return l;
}

RECT Offset(RECT r, POINT o) {
  return RECT{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
}

// Draws on the surface from LayerSurface, shifted by o, and not through paint.hdc. BeginPaint is
// still needed to clear the update mark, and EndPaint to have the screen composed again.
void PaintBox(HWND handle, BoxState& state) {
  PAINTSTRUCT paint;
  BeginPaint(handle, &paint);
  Window* window = FromHandle(handle);
  POINT o{};
  Surface surface = LayerSurface(window, &o);
  Layout l = Arrange(state);
  int width = l.box.right - l.box.left;
  int height = l.box.bottom - l.box.top;
  FillSurfaceRect(surface, Offset(RECT{0, 0, width, height}, o), 0xFFFFFF);
  FillSurfaceRect(surface, Offset(RECT{0, 0, width, l.caption}, o), 0x0A246A);
  DrawSurfaceText(surface, Offset(RECT{l.pad, 0, width - l.pad, l.caption}, o), state.caption,
                  ScaleToDpi(11), 0xFFFFFF, true, TextAlign::Left);
  // The frame comes after the caption band, which would otherwise cover its upper edges.
  FrameSurfaceRect(surface, Offset(RECT{0, 0, width, height}, o), 0x000000);
  if (l.icon > 0) {
    RECT icon{l.pad, l.text.top, l.pad + l.icon, l.text.top + l.icon};
    // Only the error icon is told apart; any other icon bits give the question mark.
    bool error = IconOf(state.type) == MB_ICONERROR;
    FillSurfaceRect(surface, Offset(icon, o), error ? 0xD01010 : 0x1060D0);
    DrawSurfaceText(surface, Offset(icon, o), error ? u"\u00D7" : u"?", ScaleToDpi(18), 0xFFFFFF,
                    true, TextAlign::Center);
  }
  EndPaint(handle, &paint);
}

LRESULT CALLBACK_TextProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT)
    return DefWindowProcW(handle, message, wParam, lParam);
  PAINTSTRUCT paint;
  BeginPaint(handle, &paint);
  Window* window = FromHandle(handle);
  POINT o{};
  Surface surface = LayerSurface(window, &o);
  RECT r = Offset(ClientRectOf(window), o);
  FillSurfaceRect(surface, r, 0xFFFFFF);
  // The text is read from the window's title, set at creation, so this procedure needs no
  // BoxState.
  DrawSurfaceText(surface, r, window->title, ScaleToDpi(12), 0x000000, false, TextAlign::Left,
                  true);
  EndPaint(handle, &paint);
  return 0;
}

void PlaceButtons(HWND box, const BoxState& state) {
  Layout l = Arrange(state);
  int count = static_cast<int>(state.buttons.size());
  Window* window = FromHandle(box);
  int width = l.box.right - l.box.left;
  // The row is centred as one block. With unscaled sizes, two buttons take 2 * 64 + 8 = 136, so in
  // a box 220 wide they start at 42 and 114.
  int total = count * l.buttonWidth + (count - 1) * l.pad;
  int x = (width - total) / 2;
  for (Window* button : window->children) {
    // The text child was created with a null menu handle and so has id 0, while button ids are
    // nonzero.
    if (button->id == 0) {
      MoveWindow(HandleOf(button), l.text.left, l.text.top, l.text.right - l.text.left,
                 l.text.bottom - l.text.top, TRUE);
      continue;  // the text
    }
    MoveWindow(HandleOf(button), x, l.buttonTop, l.buttonWidth, l.buttonHeight, TRUE);
    x += l.buttonWidth + l.pad;
  }
}

LRESULT CALLBACK_BoxProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto found = Boxes().find(handle);
  BoxState* state = found == Boxes().end() ? nullptr : found->second;
  // No state is found while CreateWindowExW is still running, or once MessageBoxW has erased the
  // entry, so creation and destruction messages get default handling.
  if (state == nullptr)
    return DefWindowProcW(handle, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      PaintBox(handle, *state);
      return 0;
    case WM_COMMAND:
      // The low word is the id of the pressed button. Setting done only ends the loop; MessageBoxW
      // destroys the box afterwards.
      state->result = LOWORD(wParam);
      state->done = true;
      return 0;
    case WM_KEYDOWN:
      // Enter takes the first button and Escape the last: for a yes/no box, IDYES and IDNO.
      if (wParam == 0x0D) {
        state->result = state->buttons.front();
        state->done = true;
      } else if (wParam == 0x1B) {
        state->result = state->buttons.back();
        state->done = true;
      }
      return 0;
    // Handled here because DefWindowProcW would destroy the window while the loop still waits for
    // done.
    case WM_CLOSE:
      state->result = state->buttons.back();
      state->done = true;
      return 0;
    case WM_SETTINGCHANGE: {
      // The screen turned: centre the box in the new work area.
      Layout l = Arrange(*state);
      MoveWindow(handle, l.box.left, l.box.top, l.box.right - l.box.left, l.box.bottom - l.box.top,
                 TRUE);
      PlaceButtons(handle, *state);
      return 0;
    }
    default:
      return DefWindowProcW(handle, message, wParam, lParam);
  }
}

LRESULT CALLBACK_ButtonProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* window = FromHandle(handle);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(handle, &paint);
      POINT o{};
      Surface surface = LayerSurface(window, &o);
      RECT r = Offset(ClientRectOf(window), o);
      FillSurfaceRect(surface, r, 0xD4D0C8);
      FrameSurfaceRect(surface, r, 0x000000);
      DrawSurfaceText(surface, r, window->title, ScaleToDpi(12), 0x000000, false,
                      TextAlign::Center);
      EndPaint(handle, &paint);
      return 0;
    }
    case WM_LBUTTONUP: {
      // The far edges are exclusive: a button 64 wide accepts x from 0 to 63. Coordinates can be
      // negative when the pointer is left of or above the button.
      RECT client = ClientRectOf(window);
      int x = GET_X_LPARAM(lParam);
      int y = GET_Y_LPARAM(lParam);
      // A tap that slid off the button before lifting does not press it.
      if (x >= 0 && y >= 0 && x < client.right && y < client.bottom) {
        // Sent, not posted, so the box has stored its result before this call returns.
        SendMessageW(HandleOf(window->parent), WM_COMMAND,
                     MAKEWPARAM(static_cast<WORD>(window->id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(handle));
      }
      return 0;
    }
    default:
      return DefWindowProcW(handle, message, wParam, lParam);
  }
}

// Registers once per process. The classes have no background brush, so each procedure fills its
// own area when painting.
void RegisterBoxClasses() {
  static bool done = false;
  if (done)
    return;
  done = true;
  WNDCLASSW box{};
  box.lpfnWndProc = CALLBACK_BoxProc;
  box.lpszClassName = kBoxClass;
  RegisterClassW(&box);
  WNDCLASSW button{};
  button.lpfnWndProc = CALLBACK_ButtonProc;
  button.lpszClassName = kButtonClass;
  RegisterClassW(&button);
  WNDCLASSW text{};
  text.lpfnWndProc = CALLBACK_TextProc;
  text.lpszClassName = kTextClass;
  RegisterClassW(&text);
}

const char16_t* ButtonText(int id) {
  switch (id) {
    case IDYES:
      return u"Yes";
    case IDNO:
      return u"No";
    case IDCANCEL:
      return u"Cancel";
    default:
      return u"OK";
  }
}

}  // namespace
}  // namespace wce::user

using namespace wce::user;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  RegisterBoxClasses();
  BoxState state;
  state.text = text == nullptr ? u"" : text;
  state.caption = caption == nullptr ? u"Error" : caption;
  state.type = type;
  // The low four bits choose the button set; the icon bits are read separately by IconOf.
  switch (type & 0x0F) {
    case MB_YESNO:
      state.buttons = {IDYES, IDNO};
      break;
    case MB_OKCANCEL:
      state.buttons = {IDOK, IDCANCEL};
      break;
    default:
      state.buttons = {IDOK};
      break;  // other button sets are not used: OK stands in
  }
  Layout l = Arrange(state);
  Window* ownerWindow = TopLevelOf(FromHandle(owner));
  HWND box = CreateWindowExW(0, kBoxClass, state.caption.c_str(), WS_POPUP, l.box.left, l.box.top,
                             l.box.right - l.box.left, l.box.bottom - l.box.top,
                             HandleOf(ownerWindow), nullptr, nullptr, nullptr);
  // Nothing has been entered in the map or made modal yet, so there is nothing to undo.
  if (box == nullptr)
    return 0;
  // From here the box procedure can reach the state, which it needs to answer input and paint
  // messages.
  Boxes()[box] = &state;
  CreateWindowExW(0, kTextClass, state.text.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, box,
                  nullptr, nullptr, nullptr);
  // Children start with no size and PlaceButtons gives them their places. The id travels in the
  // menu argument and comes back in WM_COMMAND.
  for (int id : state.buttons) {
    CreateWindowExW(0, kButtonClass, ButtonText(id), WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, box,
                    reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
  }
  PlaceButtons(box, state);
  HWND ownerHandle = HandleOf(ownerWindow);
  // The owner, its menu bar and its soft keys take no input while the box is up.
  ModalOwnerScope modal(ownerHandle);
  ShowWindow(box, SW_SHOW);

  bool quit = false;
  int quitCode = 0;
  MSG msg;
  while (!state.done) {
    // Zero means WM_QUIT, which this loop has now taken from the queue. The box answers with its
    // last button and keeps the exit code to post again.
    if (GetMessageW(&msg, nullptr, 0, 0) == 0) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      state.result = state.buttons.back();
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  // The entry goes first so that messages sent during destruction cannot change the result. The
  // modal scope ends before the box is destroyed and the owner is brought forward.
  Boxes().erase(box);
  modal.End();
  DestroyWindow(box);
  // The owner is looked up again by handle because it may have been destroyed while the loop ran.
  if (Window* back = FromHandle(ownerHandle))
    BringToFront(back, true);
  // Posting the quit again lets the caller's own message loop end too.
  if (quit)
    PostQuitMessage(quitCode);
  return state.result;
}

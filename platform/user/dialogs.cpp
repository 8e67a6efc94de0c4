// The dialog manager: dialogs from templates, their modal loop, their keyboard handling and the
// dialog-unit arithmetic.
#include <algorithm>
#include <limits>
#include <map>

#include "platform/gdi.h"
#include "platform/user/dialog_layer.h"
#include "platform/user/dlgtemplate.h"
#include "platform/user/resources.h"

namespace wce::user {
namespace {

// Builds a dialog window and its controls from a parsed template, then runs a message loop of its
// own until the dialog is marked as ended, is destroyed or WM_QUIT arrives. The link between the
// parts is the DialogState kept per window handle: DialogWindowProc finds the program's procedure
// there, EndDialog leaves the result there, and the loop reads it back. Since a program's
// procedure can destroy the dialog during any call, the state is looked up again after such calls.
// The same code answers the dialog item, tab order and window long functions, and the window
// position calls at the end are independent of dialogs.
constexpr WCHAR kDialogClass[] = u"Dialog";

// Lives from the creation of the dialog until its WM_DESTROY. `ended` and `result` are set by
// EndDialog and read by the modal loop; `msgResult` is the slot a procedure fills through
// DWL_MSGRESULT.
struct DialogState {
  DLGPROC proc = nullptr;
  LONG msgResult = 0;
  HFONT font = nullptr;
  bool ownsFont = false;
  int baseX = 4;  // average character width in pixels
  int baseY = 8;  // character height in pixels
  bool ended = false;
  INT_PTR result = 0;
  HWND focus = nullptr;  // the control that had the focus when the dialog was last active
  bool fullScreen = false;
};

// A std::map keeps its elements in place when others are added or removed, so a pointer to one
// dialog's state survives the opening of another dialog on top of it.
std::map<HWND, DialogState>& Dialogs() {
  static auto* dialogs = new std::map<HWND, DialogState>;
  return *dialogs;
}

DialogState* StateOf(HWND dialog) {
  auto found = Dialogs().find(dialog);
  return found == Dialogs().end() ? nullptr : &found->second;
}

// A window counts as its own descendant. The walk follows parents, not owners, so a popup that the
// dialog merely owns is not inside it.
bool IsDescendant(HWND window, HWND ancestor) {
  for (Window* w = FromHandle(window); w != nullptr; w = w->parent) {
    if (HandleOf(w) == ancestor)
      return true;
  }
  return false;
}

bool IsTabStop(Window* control) {
  return (control->style & WS_TABSTOP) != 0 && control->visible && control->enabled;
}

// Messages whose dialog-procedure answer is itself the result, not DWL_MSGRESULT.
bool AnswersDirectly(UINT message) {
  return message == WM_INITDIALOG || message == WM_CTLCOLORSTATIC || message == WM_GETDLGCODE;
}

// Moves the focus as the keyboard does: a control that reports DLGC_HASSETSEL gets its whole text
// selected, so typing replaces it. The state is looked up after the messages because their
// handlers may have destroyed the dialog.
void FocusControl(HWND dialog, HWND control) {
  if (control == nullptr)
    return;
  SetFocus(control);
  if ((SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0)
    SendMessageW(control, EM_SETSEL, 0, -1);
  if (DialogState* state = StateOf(dialog))
    state->focus = control;
}

LRESULT DefaultDialogMessage(HWND dialog, DialogState& state, UINT message, WPARAM wParam,
                             LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(dialog, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_WINDOW));
      return 1;
    }
    case WM_CLOSE:
      // Closing a dialog is its Cancel, as the dialog procedure expects to hear it.
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(state.font);
    case WM_ACTIVATE:
      // Plain SetFocus rather than FocusControl, so coming back to the dialog does not select an
      // edit's text anew. The remembered control may have been destroyed meanwhile, hence the
      // checks.
      if (LOWORD(wParam) != WA_INACTIVE && IsWindow(state.focus) &&
          IsDescendant(state.focus, dialog)) {
        SetFocus(state.focus);
      }
      return 0;
    case WM_SETTINGCHANGE:
      // The work area may have changed with the screen, so a full-screen dialog takes its
      // rectangle afresh; other dialogs stay where they are.
      if (wParam == SETTINGCHANGE_RESET && state.fullScreen) {
        RECT r = FullScreenDialogRect();
        MoveWindow(dialog, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
      }
      return 0;
    case WM_DESTROY:
      return 0;
    default:
      return DefWindowProcW(dialog, message, wParam, lParam);
  }
}

// Offers each message to the program's procedure first and falls back to the default handling when
// it answers 0. A non-zero answer means handled, and the value returned is then msgResult, except
// for the messages whose answer is itself the result.
LRESULT DialogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogState* state = StateOf(dialog);
  if (state == nullptr)
    return DefWindowProcW(dialog, message, wParam, lParam);
  if (state->proc != nullptr) {
    // Cleared for each message, so a procedure that answers TRUE without setting DWL_MSGRESULT
    // returns 0 and not the value of an earlier message.
    state->msgResult = 0;
    INT_PTR answered = state->proc(dialog, message, wParam, lParam);
    state = StateOf(dialog);  // the procedure may have destroyed the dialog
    if (state == nullptr)
      return answered;
    // The dialog's own font and state go with the window whatever the procedure answered: a
    // procedure that handles WM_DESTROY (to delete fonts of its own) answers TRUE.
    if (answered != 0 && message != WM_DESTROY)
      return AnswersDirectly(message) ? answered : state->msgResult;
  }
  if (message == WM_DESTROY) {
    // The stock system font is not the dialog's to delete, so ownsFont decides. Erasing the state
    // afterwards is what tells the modal loop that the dialog is gone.
    if (state->ownsFont && state->font != nullptr)
      DeleteObject(state->font);
    Dialogs().erase(dialog);
    return 0;
  }
  return DefaultDialogMessage(dialog, *state, message, wParam, lParam);
}

void RegisterDialogClass() {
  static bool done = false;
  if (done)
    return;
  done = true;
  WNDCLASSW info{};
  info.lpfnWndProc = DialogWindowProc;
  info.lpszClassName = kDialogClass;
  RegisterClassW(&info);
  controls::RegisterControlClasses();
}

// The dialog font: the template's face at its point size for this screen, or the system font.
HFONT MakeDialogFont(const DialogTemplate& dialog, bool& owned) {
  owned = false;
  if (!dialog.hasFont)
    return reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  LOGFONTW font{};
  int dpi = CurrentScreen().dpi;
  // Adding 36, half of 72, rounds to the nearest pixel: 8 points at 96 dpi give (768 + 36) / 72 =
  // 11. The negative sign asks for character height rather than cell height.
  font.lfHeight = -static_cast<LONG>((dialog.pointSize * dpi + 36) / 72);
  font.lfWeight = FW_NORMAL;
  // The structure was zeroed and copy writes no terminator, so keeping one place free leaves the
  // name terminated; longer names are cut.
  std::size_t length = std::min<std::size_t>(dialog.faceName.size(), LF_FACESIZE - 1);
  dialog.faceName.copy(font.lfFaceName, length);
  HFONT made = CreateFontIndirectW(&font);
  if (made == nullptr)
    return reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  owned = true;
  return made;
}

// Finds the pixel size behind dialog units: a horizontal unit is a quarter of baseX, a vertical
// one an eighth of baseY. The width is the average over 52 letters, rounded: an extent of 312
// gives (312 + 26) / 52 = 6. Neither result drops below 1.
void MeasureBaseUnits(HFONT font, int& baseX, int& baseY) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  static const WCHAR letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE extent{};
  GetTextExtentPoint32W(dc, letters, 52, &extent);
  SelectObject(dc, old);
  DeleteDC(dc);
  baseX = std::max<int>(1, static_cast<int>((extent.cx + 26) / 52));
  baseY = std::max<int>(1, static_cast<int>(metrics.tmHeight));
}

// Rounds halves away from zero and multiplies in 64 bits so that the product cannot overflow. 7 *
// 6 / 4 is 10.5 and gives 11; -7 gives -11, because the sign is taken off before rounding.
int MulDivRound(int value, int numerator, int denominator) {
  long long product = static_cast<long long>(value) * numerator;
  long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : -((-product + half) / denominator));
}

// Position and size are converted separately, so equal sizes in units stay equal in pixels
// wherever they stand. With baseX 6, x 5 and cx 5 give left 8 and right 16, although 10 units
// converted at once would be 15.
RECT MapUnits(short x, short y, short cx, short cy, int baseX, int baseY) {
  int left = MulDivRound(x, baseX, 4);
  int top = MulDivRound(y, baseY, 8);
  return RECT{left, top, left + MulDivRound(cx, baseX, 4), top + MulDivRound(cy, baseY, 8)};
}

// A template's identifiers are 16 bits; 0xFFFF is the -1 that labels without an identifier carry.
HMENU ControlIdentifier(WORD id) {
  auto value = id == 0xFFFF ? static_cast<std::intptr_t>(-1) : static_cast<std::intptr_t>(id);
  return reinterpret_cast<HMENU>(value);
}

// An empty result stands for an unknown atom, and CreateDialogFromTemplate treats it as a failure.
std::u16string ClassNameOf(const TemplateName& name) {
  if (!name.isNumber)
    return name.text;
  const char16_t* known = controls::ClassOfAtom(name.number);
  return known == nullptr ? std::u16string() : std::u16string(known);
}

// Windows that stop taking input while a modal dialog runs: the owner and the layer's windows it
// owns (its soft-key bar), whose taps and soft keys would otherwise still reach the owner.
std::vector<HWND> DisableOwner(Window* owner, HWND dialog) {
  std::vector<HWND> disabled;
  if (owner == nullptr)
    return disabled;
  auto disable = [&](Window* window) {
    // Windows that were disabled already are not recorded, so the end of the modal loop does not
    // enable something the program had switched off.
    if (window->enabled) {
      EnableWindow(HandleOf(window), FALSE);
      disabled.push_back(HandleOf(window));
    }
  };
  disable(owner);
  for (Window* window : ZOrder()) {
    if (window->owner == owner && window->noActivate && HandleOf(window) != dialog)
      disable(window);
  }
  return disabled;
}

// Returns the dialog still hidden, with its controls made and their font set, or null.
// WM_INITDIALOG is left to the caller, which first disables the owner.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& dialog, Window* owner,
                              DLGPROC proc) {
  RegisterDialogClass();
  bool ownsFont = false;
  HFONT font = MakeDialogFont(dialog, ownsFont);
  int baseX = 4;
  int baseY = 8;
  MeasureBaseUnits(font, baseX, baseY);
  RECT rect = MapUnits(dialog.x, dialog.y, dialog.cx, dialog.cy, baseX, baseY);
  // Without DS_ABSALIGN the position counts from the owner's client area, else from the work area.
  POINT origin{};
  if (owner != nullptr && (dialog.style & DS_ABSALIGN) == 0) {
    origin = ClientOriginOf(owner);
  } else {
    RECT work = ScreenWorkArea();
    origin = POINT{work.left, work.top};
  }
  std::u16string className =
      dialog.windowClass.present ? ClassNameOf(dialog.windowClass) : std::u16string(kDialogClass);
  if (className.empty()) {
    if (ownsFont)
      DeleteObject(font);
    return nullptr;
  }
  // The dialog procedure hears nothing before WM_SETFONT and WM_INITDIALOG: its state, and with
  // it the procedure, is attached once the window exists.
  HWND handle =
      CreateWindowExW(dialog.exStyle, className.c_str(), dialog.title.text.c_str(),
                      (dialog.style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP, origin.x + rect.left,
                      origin.y + rect.top, rect.right - rect.left, rect.bottom - rect.top,
                      HandleOf(owner), nullptr, instance, nullptr);
  // No dialog state holds the font yet, so it has to be deleted here.
  if (handle == nullptr) {
    if (ownsFont)
      DeleteObject(font);
    return nullptr;
  }
  DialogState& state = Dialogs()[handle];
  state.proc = proc;
  state.font = font;
  state.ownsFont = ownsFont;
  state.baseX = baseX;
  state.baseY = baseY;
  for (const TemplateItem& item : dialog.items) {
    std::u16string itemClass = ClassNameOf(item.windowClass);
    RECT r = MapUnits(item.x, item.y, item.cx, item.cy, baseX, baseY);
    std::u16string title = item.title.isNumber ? std::u16string() : item.title.text;
    // Null tells a control that its template item carried no creation data, as opposed to a
    // pointer to an empty block.
    const void* data = item.creationData.empty() ? nullptr : item.creationData.data();
    HWND control =
        itemClass.empty()
            ? nullptr
            : CreateWindowExW(item.exStyle, itemClass.c_str(), title.c_str(),
                              (item.style | WS_CHILD) & ~WS_POPUP, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, handle, ControlIdentifier(item.id), instance,
                              const_cast<void*>(data));
    // One control that cannot be created fails the whole dialog. The font has passed to the
    // dialog's state by now, and WM_DESTROY in DialogWindowProc deletes it, so it must not be
    // deleted here as well.
    if (control == nullptr) {
      DestroyWindow(handle);
      return nullptr;
    }
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // A numeric title is a resource number, not text, which is why the window was created with an
    // empty title. Ownership of a loaded icon goes to the control with the message.
    if (item.title.isNumber && (item.style & SS_TYPEMASK) == SS_ICON) {
      HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(item.title.number));
      if (icon != nullptr)
        SendMessageW(control, WM_LAYER_OWNED_ICON, 0, reinterpret_cast<LPARAM>(icon));
    }
  }
  return handle;
}

}  // namespace

bool IsDialog(HWND window) {
  return StateOf(window) != nullptr;
}

// Just records the wish; the dialog is not moved here. The flag takes effect when WM_SETTINGCHANGE
// reports a reset of the screen.
void SetDialogFullScreen(HWND dialog, bool fullScreen) {
  if (DialogState* state = StateOf(dialog))
    state->fullScreen = fullScreen;
}

RECT FullScreenDialogRect() {
  RECT work = ScreenWorkArea();
  work.bottom -= ScaleToDpi(26);  // the soft-key band stays the menu bar's
  return work;
}

}  // namespace wce::user

using namespace wce::user;

// Runs a modal dialog from start to end and returns the value given to EndDialog, -1 when it could
// not be created, or IDCANCEL when it was destroyed from outside or WM_QUIT ended the loop.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC dialogProc, LPARAM param) {
  const auto* bytes = reinterpret_cast<const BYTE*>(dialogTemplate);
  std::size_t size = std::numeric_limits<std::size_t>::max() / 2;
  const BYTE* resource = nullptr;
  DWORD resourceSize = 0;
  // A template inside a resource is bounded by that resource's end: at offset 100 of 400 bytes,
  // 300 remain. For one built in memory no length is known, and the very large default stands.
  if (ResourceContaining(bytes, &resource, &resourceSize))
    size = resourceSize - static_cast<std::size_t>(bytes - resource);
  DialogTemplate parsed;
  if (!ParseDialogTemplate(bytes, size, parsed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Window* ownerWindow = TopLevelOf(FromHandle(owner));
  HWND dialog = CreateDialogFromTemplate(instance, parsed, ownerWindow, dialogProc);
  if (dialog == nullptr) {
    SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
    return -1;
  }

  // Done after creation, so a dialog that could not be created leaves the owner untouched.
  std::vector<HWND> disabled = DisableOwner(ownerWindow, dialog);
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  LRESULT wantsDefaultFocus =
      SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  // The procedure may have destroyed the dialog during WM_INITDIALOG; then there is nothing to
  // show or focus, and the loop below ends at its first test.
  if (DialogState* state = StateOf(dialog)) {
    HWND focus = GetFocus();
    if (focus != nullptr && focus != dialog && IsDescendant(focus, dialog)) {
      // A procedure that put the focus on a control itself keeps that choice even when it
      // answers TRUE: it plainly meant that control.
      state->focus = focus;
    } else if (wantsDefaultFocus != 0) {
      state->focus = first;
    }
    // The dialog was created without WS_VISIBLE, so this is its first appearance, after
    // WM_INITDIALOG has filled it. A procedure that already called EndDialog there is not shown at
    // all.
    if (!state->ended)
      ShowWindow(dialog, SW_SHOW);
    if (!state->ended && state->focus != nullptr)
      FocusControl(dialog, state->focus);
  }

  bool quit = false;
  int quitCode = 0;
  INT_PTR result = IDCANCEL;
  MSG msg;
  for (;;) {
    // Looked up on each round because the message just dispatched may have destroyed the dialog.
    // Both this and the `ended` test come before GetMessageW, which would otherwise wait for
    // another message after the dialog is over.
    DialogState* state = StateOf(dialog);
    if (state == nullptr)
      break;  // destroyed from outside, with its owner for example
    if (state->ended) {
      result = state->result;
      break;
    }
    // Zero means WM_QUIT, which this call has taken from the queue. Its code is kept so that it
    // can be posted again for the program's own loop.
    if (GetMessageW(&msg, nullptr, 0, 0) == 0) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    // A key that the dialog uses itself must not be translated too, or Tab would also arrive at
    // the control as a character.
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Remembers where the focus is, whether a tap or a key put it there, so that WM_ACTIVATE can
    // restore it.
    if (DialogState* still = StateOf(dialog)) {
      HWND focus = GetFocus();
      if (focus != nullptr && focus != dialog && IsDescendant(focus, dialog))
        still->focus = focus;
    }
  }

  // The owner is enabled before the dialog goes and before it is brought to the front, so it can
  // take input by the time it is there.
  for (HWND window : disabled) {
    if (IsWindow(window))
      EnableWindow(window, TRUE);
  }
  // EndDialog merely hid the window; destroying it here sends the WM_DESTROY that frees its font
  // and state. A dialog destroyed from outside is already gone.
  if (IsWindow(dialog))
    DestroyWindow(dialog);
  if (Window* back = FromHandle(HandleOf(ownerWindow)))
    BringToFront(back, true);
  // Posted after the clean-up, so the loop around this call, perhaps that of another modal dialog,
  // sees WM_QUIT and ends as well.
  if (quit)
    PostQuitMessage(quitCode);
  return result;
}

// Finds the template by name in the module's resources and hands it on. A missing resource gives
// -1 before any window is made or the owner disabled.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC dialogProc,
                        LPARAM param) {
  HRSRC found = FindResourceW(instance, name, RT_DIALOG);
  if (found == nullptr)
    return -1;
  auto* dialogTemplate =
      reinterpret_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(instance, found)));
  if (dialogTemplate == nullptr)
    return -1;
  return DialogBoxIndirectParamW(instance, dialogTemplate, owner, dialogProc, param);
}

// Leaves a mark and hides the dialog; the window is destroyed later by DialogBoxIndirectParamW.
// The procedure that calls this can therefore go on using the dialog and its controls until it
// returns.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogState* state = StateOf(dialog);
  if (state == nullptr) {
    SetLastError(1400);
    return FALSE;
  }
  state->ended = true;
  state->result = result;
  ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  Window* window = FromHandle(dialog);
  if (window == nullptr)
    return nullptr;
  for (Window* child : window->children) {
    // Compares the low 16 bits, the width of a template's identifiers, so -1 and 0xFFFF find the
    // same control. Among children with the same identifier the first in the list wins.
    if (static_cast<int>(static_cast<WORD>(child->id)) == static_cast<int>(static_cast<WORD>(id)))
      return HandleOf(child);
  }
  SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
  return nullptr;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control == nullptr ? FALSE : SetWindowTextW(control, text);
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) {
    // The buffer becomes an empty string when the control is missing, so a caller that ignores the
    // return value does not read old contents.
    if (text != nullptr && maxCount > 0)
      text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(control, text, maxCount));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control == nullptr ? 0 : SendMessageW(control, message, wParam, lParam);
}

// Converts each edge by itself, in place, with the base units measured when the dialog was made.
// With baseX 6, a right edge of 10 units becomes 15 pixels.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
  DialogState* state = StateOf(dialog);
  if (state == nullptr || rect == nullptr)
    return FALSE;
  rect->left = MulDivRound(rect->left, state->baseX, 4);
  rect->right = MulDivRound(rect->right, state->baseX, 4);
  rect->top = MulDivRound(rect->top, state->baseY, 8);
  rect->bottom = MulDivRound(rect->bottom, state->baseY, 8);
  return TRUE;
}

// Steps through the direct children in order and wraps round at either end. Null means that no
// child can take the focus by Tab.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  Window* window = FromHandle(dialog);
  if (window == nullptr)
    return nullptr;
  std::vector<Window*> stops;
  for (Window* child : window->children) {
    // The starting control is kept in the list even when it is no tab stop itself, because its
    // place decides which one comes next.
    if (IsTabStop(child) || HandleOf(child) == control)
      stops.push_back(child);
  }
  if (stops.empty())
    return nullptr;
  auto at = std::find(stops.begin(), stops.end(), FromHandle(control));
  int count = static_cast<int>(stops.size());
  // Without a starting control the index is set so that the first step lands on an end: forwards
  // from count - 1 to 0, backwards from 0 to count - 1.
  int index = at == stops.end() ? (previous ? 0 : count - 1) : static_cast<int>(at - stops.begin());
  for (int step = 1; step <= count; ++step) {
    // Adding count after the first remainder turns a negative one positive: with 3 stops, one step
    // back from 0 is -1, then 2. The last step returns to the starting control, so a lone tab stop
    // finds itself.
    int next = ((index + (previous ? -step : step)) % count + count) % count;
    if (IsTabStop(stops[static_cast<std::size_t>(next)]))
      return HandleOf(stops[static_cast<std::size_t>(next)]);
  }
  return nullptr;
}

// TRUE means the key has been used up and the caller must not translate or dispatch it; FALSE
// leaves the message to the caller. Just WM_KEYDOWN for the dialog or a window inside it is
// considered.
BOOL IsDialogMessageW(HWND dialog, MSG* message) {
  if (message == nullptr || !IsDescendant(message->hwnd, dialog))
    return FALSE;
  if (message->message != WM_KEYDOWN)
    return FALSE;
  WPARAM key = message->wParam;
  // The control says which keys it needs before the dialog takes any: a list box claims the arrows
  // and keeps Up and Down, while an edit does not and loses them to the focus change.
  LRESULT wants =
      SendMessageW(message->hwnd, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(message));
  if ((wants & DLGC_WANTALLKEYS) != 0)
    return FALSE;
  // Focus outside this dialog counts as none, so the next Tab starts from the first control, or Up
  // from the last.
  HWND focus = GetFocus();
  if (focus == nullptr || !IsDescendant(focus, dialog))
    focus = nullptr;
  switch (key) {
    case VK_TAB:
      if ((wants & DLGC_WANTTAB) != 0)
        return FALSE;
      FocusControl(dialog, GetNextDlgTabItem(dialog, focus, FALSE));
      return TRUE;
    case VK_UP:
    case VK_DOWN:
      if ((wants & DLGC_WANTARROWS) != 0)
        return FALSE;
      FocusControl(dialog, GetNextDlgTabItem(dialog, focus, key == VK_UP ? TRUE : FALSE));
      return TRUE;
    case VK_ESCAPE:
      // Escape reaches the procedure as the Cancel command, the same one that WM_CLOSE posts;
      // whether the dialog ends is the procedure's decision.
      SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

namespace {

// The one extra slot is a dialog's message result. Null, for another index or a window that is no
// dialog, makes both callers report an invalid index.
LONG* LongSlot(HWND handle, int index) {
  DialogState* dialog = StateOf(handle);
  if (dialog != nullptr && index == DWL_MSGRESULT)
    return &dialog->msgResult;
  return nullptr;
}

}  // namespace

LONG SetWindowLongW(HWND handle, int index, LONG value) {
  Window* window = FromHandle(handle);
  if (window == nullptr) {
    SetLastError(1400);
    return 0;
  }
  LONG previous = 0;
  switch (index) {
    case GWL_STYLE:
      previous = static_cast<LONG>(window->style);
      // Visibility is kept in the window's own flag and not in the stored style, so the bit is
      // stripped here and GetWindowLongW adds it back from the flag. Changing the style thus
      // neither shows nor hides the window.
      window->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
      InvalidateRect(handle, nullptr, TRUE);
      return previous;
    case GWL_EXSTYLE:
      previous = static_cast<LONG>(window->exStyle);
      window->exStyle = static_cast<DWORD>(value);
      return previous;
    case GWL_ID:
      previous = static_cast<LONG>(window->id);
      window->id = static_cast<std::uintptr_t>(static_cast<DWORD>(value));
      return previous;
    default:
      break;
  }
  LONG* slot = LongSlot(handle, index);
  if (slot == nullptr) {
    SetLastError(1413);  // ERROR_INVALID_INDEX
    return 0;
  }
  previous = *slot;
  *slot = value;
  return previous;
}

LONG GetWindowLongW(HWND handle, int index) {
  Window* window = FromHandle(handle);
  if (window == nullptr) {
    SetLastError(1400);
    return 0;
  }
  switch (index) {
    case GWL_STYLE:
      // Visible and disabled are put together from the live flags, which is how the controls'
      // paint code learns of a disabled window through its style.
      return static_cast<LONG>(window->style | (window->visible ? WS_VISIBLE : 0) |
                               (window->enabled ? 0 : WS_DISABLED));
    case GWL_EXSTYLE:
      return static_cast<LONG>(window->exStyle);
    case GWL_ID:
      return static_cast<LONG>(window->id);
    default:
      break;
  }
  LONG* slot = LongSlot(handle, index);
  if (slot == nullptr) {
    SetLastError(1413);
    return 0;
  }
  return *slot;
}

// ---- window positions ------------------------------------------------------------------------

namespace {

// One postponed SetWindowPos call. The insert-after window is not kept, since SetWindowPos takes
// no notice of it.
struct DeferredPosition {
  HWND window;
  int x, y, cx, cy;
  UINT flags;
};
struct DeferredPositions {
  std::vector<DeferredPosition> positions;
};

}  // namespace

// Moves, sizes, shows or hides; the stacking order is left alone. The redraw flag reaches
// MoveWindow and has no effect on showing or hiding.
BOOL SetWindowPos(HWND handle, HWND /*insertAfter*/, int x, int y, int cx, int cy, UINT flags) {
  Window* window = FromHandle(handle);
  if (window == nullptr) {
    SetLastError(1400);
    return FALSE;
  }
  const RECT& now = window->rect;  // parent-client pixels for a child, screen pixels otherwise
  // The part to be kept is filled in from the current rectangle, so a single MoveWindow serves a
  // move, a resize or both.
  if ((flags & SWP_NOMOVE) != 0) {
    x = now.left;
    y = now.top;
  }
  if ((flags & SWP_NOSIZE) != 0) {
    cx = now.right - now.left;
    cy = now.bottom - now.top;
  }
  // With both flags set the position stays as it is and MoveWindow is not called at all.
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
    MoveWindow(handle, x, y, cx, cy, (flags & SWP_NOREDRAW) == 0);
  if ((flags & SWP_SHOWWINDOW) != 0)
    ShowWindow(handle, SW_SHOW);
  if ((flags & SWP_HIDEWINDOW) != 0)
    ShowWindow(handle, SW_HIDE);
  return TRUE;
}

HDWP BeginDeferWindowPos(int count) {
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* positions = new DeferredPositions;
  // The count is a hint for the reservation. The cap keeps a huge count from claiming memory up
  // front, and the list still grows past 1024 when needed.
  positions->positions.reserve(static_cast<std::size_t>(std::min(count, 1024)));
  return reinterpret_cast<HDWP>(positions);
}

// Adds one move to the batch, and nothing changes on screen until EndDeferWindowPos. The caller
// must go on with the returned handle.
HDWP DeferWindowPos(HDWP handle, HWND window, HWND insertAfter, int x, int y, int cx, int cy,
                    UINT flags) {
  auto* positions = reinterpret_cast<DeferredPositions*>(handle);
  if (positions == nullptr)
    return nullptr;
  // A window that does not exist ends the whole batch: it is freed here, so the old handle must
  // not be used again, not even for EndDeferWindowPos.
  if (!IsWindow(window)) {
    delete positions;
    SetLastError(1400);
    return nullptr;
  }
  (void)insertAfter;
  positions->positions.push_back(DeferredPosition{window, x, y, cx, cy, flags});
  return handle;
}

// Applies the moves in the order they were added and frees the batch, so the handle is good for
// one call. A window destroyed since it was added turns the answer to FALSE, but the remaining
// moves are still made.
BOOL EndDeferWindowPos(HDWP handle) {
  auto* positions = reinterpret_cast<DeferredPositions*>(handle);
  if (positions == nullptr)
    return FALSE;
  BOOL all = TRUE;
  for (const DeferredPosition& p : positions->positions) {
    if (!SetWindowPos(p.window, nullptr, p.x, p.y, p.cx, p.cy, p.flags))
      all = FALSE;
  }
  delete positions;
  return all;
}

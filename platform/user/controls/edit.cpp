// The single-line edit: typed characters (WM_CHAR) go in at the caret or replace the selection,
// Backspace and Delete remove, Left and Right move the caret, EM_LIMITTEXT bounds what is typed.
// The text is the window's own text, so WM_GETTEXT and WM_SETTEXT read and replace it.
#include <algorithm>

#include "platform/user/controls/common.h"

namespace wce::user::controls {
namespace {

// The limit of an edit whose program set none, as on the device.
constexpr std::size_t kDefaultLimit = 30000;

// Typing state of one edit window; the text itself stays in the window's title. Caret and anchor
// are offsets in UTF-16 units, and the selection runs from the smaller to the larger, so either
// may come first. With caret 5 and anchor 2 the selected units are 2, 3 and 4.
struct EditState {
  HFONT font = nullptr;
  std::size_t limit = kDefaultLimit;
  std::size_t caret = 0;
  std::size_t anchor = 0;  // the other end of the selection; equal to caret when none
  int scroll = 0;          // pixels of text scrolled off to the left
};

// The map is allocated on first use and not freed, so it outlives the destruction of static
// objects at exit. EditProc adds an entry at WM_CREATE and drops it at WM_DESTROY.
StateMap<EditState>& States() {
  static auto* states = new StateMap<EditState>;
  return *states;
}

std::u16string TextOf(HWND window) {
  Window* w = FromHandle(window);
  return w == nullptr ? std::u16string() : w->title;
}

// Writes the title directly instead of sending WM_SETTEXT, whose handler in EditProc would put the
// caret and the scroll back to 0 after each typed character.
void StoreText(HWND window, const std::u16string& text) {
  if (Window* w = FromHandle(window))
    w->title = text;
  InvalidateRect(window, nullptr, TRUE);
}

int Inset() {
  return ScaleToDpi(2) + 1;
}

// Pulls both ends of the selection back inside the text. The text lives outside this state and may
// have become shorter since the last message, and std::u16string::replace in ReplaceSelection
// throws when its start lies past the end. The key, character and paint paths therefore call this
// before they use the positions.
void Clamp(HWND window, EditState& state) {
  std::size_t length = TextOf(window).size();
  state.caret = std::min(state.caret, length);
  state.anchor = std::min(state.anchor, length);
}

// Keeps the caret inside the visible width.
void ScrollToCaret(HWND window, EditState& state) {
  RECT client{};
  GetClientRect(window, &client);
  // At least 1, so that a window narrower than its two insets still gives a usable width.
  int width = std::max(1, static_cast<int>(client.right) - 2 * Inset());
  std::u16string text = TextOf(window);
  int caretX = TextWidth(ControlFont(state.font), std::u16string_view(text).substr(0, state.caret));
  // The caret needs a pixel column of its own, hence width - 1. With width 100, scroll 0 and the
  // caret at 130, scroll becomes 31 and the caret lands on column 99, the last one. Moving back to
  // 20 then sets scroll to 20 and puts the caret on column 0.
  if (caretX - state.scroll > width - 1)
    state.scroll = caretX - width + 1;
  if (caretX < state.scroll)
    state.scroll = caretX;
  if (state.scroll < 0)
    state.scroll = 0;
}

// The one path by which typing and deleting change the text; an empty `with` deletes. Both
// positions must already lie inside the text.
void ReplaceSelection(HWND window, EditState& state, std::u16string_view with) {
  std::u16string text = TextOf(window);
  std::size_t from = std::min(state.caret, state.anchor);
  std::size_t to = std::max(state.caret, state.anchor);
  // Room is the limit less what remains once the selection is gone: limit 5, five characters and
  // two of them selected leave room for 2. Text already longer than the limit, which WM_SETTEXT
  // can store, gives 0 here instead of wrapping round in unsigned arithmetic.
  std::size_t room =
      state.limit > text.size() - (to - from) ? state.limit - (text.size() - (to - from)) : 0;
  if (with.size() > room) {
    with = with.substr(0, room);
    Notify(window, EN_MAXTEXT);
  }
  // Nothing selected and nothing to insert, as with Backspace at the start or a character refused
  // by the limit: the text stays and no EN_CHANGE goes out.
  if (from == to && with.empty())
    return;
  text.replace(from, to - from, with);
  state.caret = state.anchor = from + with.size();
  StoreText(window, text);
  ScrollToCaret(window, state);
  // Sent last, when text, caret and scroll agree, so that a program reading the text in its
  // handler gets the new one.
  Notify(window, EN_CHANGE);
}

void Paint(HWND window, EditState& state) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  FillColor(dc, client, kWindowColor);
  DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  if ((style & WS_BORDER) != 0)
    FrameColor(dc, client, kFrameColor);
  Clamp(window, state);
  std::u16string text = TextOf(window);
  HFONT font = ControlFont(state.font);
  // Where the first character starts, left of the client area once the text is scrolled. With an
  // inset of 3 and scroll 31 it is -28, so a caret 130 pixels into the text is drawn at 102.
  int x0 = Inset() - state.scroll;
  RECT inner{Inset(), 1, client.right - Inset(), client.bottom - 1};
  bool focused = GetFocus() == window;
  std::size_t from = std::min(state.caret, state.anchor);
  std::size_t to = std::max(state.caret, state.anchor);
  std::u16string_view all(text);
  // The selection shows only while the edit has the focus; without it the positions are kept but
  // the text is drawn in one colour.
  if (focused && from != to) {
    int left = x0 + TextWidth(font, all.substr(0, from));
    int right = x0 + TextWidth(font, all.substr(0, to));
    // Cut to the inner rectangle because a selection may reach beyond either side of the visible
    // text; one that is scrolled out entirely leaves an empty band, which is skipped.
    RECT band{std::max<LONG>(left, inner.left), inner.top + 1, std::min<LONG>(right, inner.right),
              inner.bottom - 1};
    if (band.right > band.left)
      FillColor(dc, band, kHighlight);
  }
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  // Drawn in up to three runs so that the selected run shows in the highlight colour.
  auto run = [&](std::size_t a, std::size_t b, COLORREF color) {
    if (b <= a)
      return;
    // Each run starts at the measured width of everything before it, the same measure that places
    // the band and the caret, so the three stay aligned.
    RECT r{x0 + TextWidth(font, all.substr(0, a)), inner.top, inner.right + 4096, inner.bottom};
    SetTextColor(dc, color);
    RECT clipped = r;
    DrawTextW(dc, text.data() + a, static_cast<int>(b - a), &clipped,
              DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  };
  COLORREF normal = (style & WS_DISABLED) != 0 ? kDisabledText : kTextColor;
  if (focused && from != to) {
    run(0, from, normal);
    run(from, to, kHighlightText);
    run(to, text.size(), normal);
  } else {
    run(0, text.size(), normal);
  }
  SelectObject(dc, old);
  // The caret is a bar painted with the text, not a system caret, so whatever moves it has to
  // invalidate the window. It gives way to the highlight when there is a selection.
  if (focused && from == to) {
    int x = x0 + TextWidth(font, all.substr(0, state.caret));
    int height = FontHeight(font);
    int top = std::max<int>(inner.top, (client.bottom - height) / 2);
    int bottom = std::min<int>(inner.bottom, top + height);
    FillColor(dc, RECT{x, top, x + std::max(1, ScaleToDpi(1)), bottom}, kTextColor);
  }
  EndPaint(window, &paint);
}

// The caret position nearest to client x.
std::size_t PositionAt(HWND window, const EditState& state, int x) {
  std::u16string text = TextOf(window);
  // Undoes the inset and the scroll, giving a distance from the start of the text that compares
  // directly with prefix widths.
  int target = x - Inset() + state.scroll;
  std::size_t best = 0;
  int bestDistance = std::abs(target);
  for (std::size_t i = 1; i <= text.size(); ++i) {
    int distance = std::abs(
        TextWidth(ControlFont(state.font), std::u16string_view(text).substr(0, i)) - target);
    // Strictly smaller, so a tie keeps the earlier position. With prefix widths 0, 8 and 16, a
    // target of 13 picks position 2 and a target of 4 stays at 0. A click past the end yields the
    // text's length.
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

void OnChar(HWND window, EditState& state, WCHAR c) {
  Clamp(window, state);
  if (c == 0x08) {
    // Backspace without a selection first selects the character before the caret, then takes the
    // same deletion path as a real selection. At position 0 nothing gets selected and
    // ReplaceSelection returns without a change.
    if (state.caret == state.anchor && state.caret > 0)
      state.anchor = state.caret - 1;
    ReplaceSelection(window, state, u"");
    return;
  }
  if (c < 0x20 || c == 0x7F)
    return;  // Enter, Escape, Tab and other control characters are not text
  if ((GetWindowLongW(window, GWL_STYLE) & ES_NUMBER) != 0 && (c < u'0' || c > u'9'))
    return;
  WCHAR one[1] = {c};
  ReplaceSelection(window, state, std::u16string_view(one, 1));
}

void OnKey(HWND window, EditState& state, WPARAM key) {
  Clamp(window, state);
  std::size_t length = TextOf(window).size();
  switch (key) {
    case VK_LEFT:
      // Left with a selection collapses it to its start instead of moving: caret 5 and anchor 2
      // give 2, while Right gives 5. At the very start the min yields 0, so the caret stays.
      state.caret = state.caret == state.anchor && state.caret > 0
                        ? state.caret - 1
                        : std::min(state.caret, state.anchor);
      break;
    case VK_RIGHT:
      state.caret = state.caret == state.anchor && state.caret < length
                        ? state.caret + 1
                        : std::max(state.caret, state.anchor);
      break;
    case VK_HOME:
      state.caret = 0;
      break;
    case VK_END:
      state.caret = length;
      break;
    case VK_DELETE:
      if (state.caret == state.anchor && state.caret < length)
        state.anchor = state.caret + 1;
      ReplaceSelection(window, state, u"");
      // ReplaceSelection has already set the caret, scrolled and repainted, so the shared ending
      // below is for the moving keys.
      return;
    default:
      return;
  }
  state.anchor = state.caret;
  ScrollToCaret(window, state);
  InvalidateRect(window, nullptr, TRUE);
}

}  // namespace

LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    // State exists from here until WM_DESTROY; messages outside that span go to the default
    // procedure. The caret starts behind the text the window was created with.
    EditState& state = States().Make(window);
    state.caret = state.anchor = TextOf(window).size();
    return 0;
  }
  EditState* state = States().Find(window);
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
      return 1;
    // DLGC_HASSETSEL makes the dialog manager's FocusControl select the whole text on arrival.
    // Arrow keys are not claimed, so IsDialogMessageW uses Up and Down to change controls, while
    // Left and Right still reach OnKey.
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_HASSETSEL;
    case WM_SETTEXT: {
      // The default procedure stores the text first; the caret and scroll of the old text mean
      // nothing for the new one and return to the start.
      LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      state->caret = state->anchor = 0;
      state->scroll = 0;
      InvalidateRect(window, nullptr, TRUE);
      return result;
    }
    case WM_SETFOCUS:
      Notify(window, EN_SETFOCUS);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_KILLFOCUS:
      Notify(window, EN_KILLFOCUS);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(window);
      state->caret = state->anchor = PositionAt(window, *state, GET_X_LPARAM(lParam));
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_CHAR:
      OnChar(window, *state, static_cast<WCHAR>(wParam));
      return 0;
    case WM_KEYDOWN:
      OnKey(window, *state, wParam);
      return 0;
    // Text that is already longer stays as it is; the new limit counts from the next
    // ReplaceSelection.
    case EM_LIMITTEXT:
      // 0 lifts the limit to the largest an edit holds.
      state->limit = wParam == 0 ? 0x7FFFFFFE : static_cast<std::size_t>(wParam);
      return 0;
    case EM_SETSEL: {
      std::size_t length = TextOf(window).size();
      // A negative position means the end of the text and a larger one is cut to it. For five
      // characters, 0 and -1 select 0 to 5 with the caret at the end, and 2 and 9 select 2 to 5.
      auto at = [&](std::intptr_t v) {
        return v < 0 ? length : std::min(static_cast<std::size_t>(v), length);
      };
      state->anchor = at(static_cast<std::intptr_t>(wParam));
      state->caret = at(lParam);
      if (static_cast<std::intptr_t>(wParam) == -1)
        state->anchor = state->caret;  // -1 as the start removes the selection
      ScrollToCaret(window, *state);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_LAYER_DESCRIBE:
      Clamp(window, *state);
      Describe(lParam, "limit=" + std::to_string(state->limit) +
                           " caret=" + std::to_string(state->caret) +
                           " selection=" + std::to_string(std::min(state->caret, state->anchor)) +
                           "-" + std::to_string(std::max(state->caret, state->anchor)));
      return TRUE;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace wce::user::controls

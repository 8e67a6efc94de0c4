// Registration of the control classes and the drawing they share.
#include "platform/user/controls/common.h"

#include <algorithm>

namespace wce::user::controls {
namespace {

HFONT DefaultControlFont() {
  // Created on first use and then shared by the controls without a font of their own, so no
  // control may delete it.
  static HFONT font = [] {
    LOGFONTW logFont{};
    // A negative height asks for the character height without internal leading. 8 points at 96 DPI
    // is 8 * 96 / 72 = 10.7, hence 11 pixels before scaling.
    logFont.lfHeight = -ScaleToDpi(11);
    logFont.lfWeight = FW_NORMAL;
    std::u16string_view face = u"Tahoma";
    // The copy writes no terminator; the zeroed LOGFONTW supplies it.
    face.copy(logFont.lfFaceName, face.size());
    return CreateFontIndirectW(&logFont);
  }();
  return font;
}

}  // namespace

HFONT ControlFont(HFONT set) {
  return set != nullptr ? set : DefaultControlFont();
}

void FillColor(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void FrameColor(HDC dc, const RECT& rect, COLORREF color) {
  // An empty rectangle would still get lines drawn outside it: with left and right both 5, the
  // right edge would fill column 4.
  if (rect.right <= rect.left || rect.bottom <= rect.top)
    return;
  FillColor(dc, RECT{rect.left, rect.top, rect.right, rect.top + 1}, color);
  // Right and bottom are exclusive, so these edges are drawn one pixel inside them.
  FillColor(dc, RECT{rect.left, rect.bottom - 1, rect.right, rect.bottom}, color);
  FillColor(dc, RECT{rect.left, rect.top, rect.left + 1, rect.bottom}, color);
  FillColor(dc, RECT{rect.right - 1, rect.top, rect.right, rect.bottom}, color);
}

int FontHeight(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // The font is taken out of the device context before that is deleted, so the caller's font is
  // left selected nowhere.
  SelectObject(dc, old);
  DeleteDC(dc);
  return static_cast<int>(metrics.tmHeight);
}

int TextWidth(HFONT font, std::u16string_view text) {
  // Empty text is 0 wide in any font, so no device context is needed.
  if (text.empty())
    return 0;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteDC(dc);
  return static_cast<int>(size.cx);
}

// `rect` is a copy because DrawTextW takes a writable one. The text colour and font are put back
// afterwards, but the background mode stays TRANSPARENT. DT_NOPREFIX draws an ampersand as itself
// and not as an underline mark.
void DrawLine(HDC dc, HFONT font, std::u16string_view text, RECT rect, COLORREF color, UINT align) {
  if (text.empty())
    return;
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  COLORREF previous = SetTextColor(dc, color);
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &rect,
            align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  SetTextColor(dc, previous);
  SelectObject(dc, old);
}

// Stacks one-pixel rows, each 2 pixels narrower than the one above. In a 12 by 16 rectangle,
// `half` is 12 / 4 = 3, giving rows 6, 4 and 2 wide. The minimum of 2 keeps the arrow visible in
// tiny rectangles.
void DrawDownArrow(HDC dc, const RECT& rect, COLORREF color) {
  int half =
      std::max(2, static_cast<int>(std::min(rect.right - rect.left, rect.bottom - rect.top) / 4));
  int cx = (rect.left + rect.right) / 2;
  int top = (rect.top + rect.bottom) / 2 - half / 2;
  for (int row = 0; row < half; ++row) {
    int w = half - row;
    FillColor(dc, RECT{cx - w, top + row, cx + w, top + row + 1}, color);
  }
}

// SendMessageW returns only after the parent has handled the message, and its handler may change
// or destroy the control, so callers should not rely on their state afterwards. Without a parent
// nothing is sent.
void Notify(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (parent != nullptr) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                 reinterpret_cast<LPARAM>(control));
  }
}

// `target` carries a pointer to the caller's std::string; null is ignored. A space separates the
// pieces when several are appended.
void Describe(LPARAM target, const std::string& text) {
  auto* out = reinterpret_cast<std::string*>(target);
  if (out == nullptr)
    return;
  if (!out->empty())
    *out += ' ';
  *out += text;
}

std::string Quoted(std::u16string_view text) {
  std::string utf8 = ToUtf8(text);
  // Inner double quotes become single ones, so the outer pair still marks where the text ends: say
  // "hi" becomes "say 'hi'".
  std::replace(utf8.begin(), utf8.end(), '"', '\'');
  return "\"" + utf8 + "\"";
}

void RegisterControlClasses() {
  // Later calls return at once, so each class is registered a single time.
  static bool done = false;
  if (done)
    return;
  done = true;
  struct Entry {
    const char16_t* name;
    WNDPROC proc;
  };
  // ComboLBox is the class DropDown creates its list window from, so it must be registered along
  // with the controls themselves.
  const Entry entries[] = {{u"Static", StaticProc},     {u"Button", ButtonProc},
                           {u"Edit", EditProc},         {u"ListBox", ListBoxProc},
                           {u"ComboBox", ComboBoxProc}, {u"ComboLBox", DroppedListProc}};
  for (const Entry& entry : entries) {
    WNDCLASSW info{};
    info.lpfnWndProc = entry.proc;
    info.lpszClassName = entry.name;
    RegisterClassW(&info);
  }
}

// Maps the predefined class numbers of dialog templates to names registered above. 0x0084, the
// scroll bar, has no class here and gives null like other unknown numbers.
const char16_t* ClassOfAtom(WORD atom) {
  switch (atom) {
    case 0x0080:
      return u"Button";
    case 0x0081:
      return u"Edit";
    case 0x0082:
      return u"Static";
    case 0x0083:
      return u"ListBox";
    case 0x0085:
      return u"ComboBox";
    default:
      return nullptr;
  }
}

// Writes `result` only when it returns true. The handle is kept without taking ownership, so the
// program that set the font must keep it alive and delete it.
bool HandleFontMessage(HWND window, HFONT& font, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT& result) {
  if (message == WM_SETFONT) {
    font = reinterpret_cast<HFONT>(wParam);
    if (LOWORD(lParam) != 0)
      InvalidateRect(window, nullptr, TRUE);
    result = 0;
    return true;
  }
  if (message == WM_GETFONT) {
    // Gives null when no font was set, not the default font the control really draws with.
    result = reinterpret_cast<LRESULT>(font);
    return true;
  }
  return false;
}

}  // namespace wce::user::controls

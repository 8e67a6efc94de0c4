// The list view's geometry and painting, as a Windows Mobile list looks: white rows, a check box
// square at each row's left, the selected row in the highlight colour. Every size is designed for
// 96 dpi and scaled to the screen.
#include <algorithm>

#include "platform/commctrl/listview.h"
#include "platform/display.h"
#include "platform/user/layer.h"

namespace wce::commctrl {
namespace {

constexpr int kBoxSize = 13;   // the check box square at 96 dpi
constexpr int kRowMargin = 4;  // added to the taller of text and box
constexpr int kTextGap = 3;    // between the box cell (or the left edge) and the text

bool HasBorder(const ListView& list) {
  user::Window* window = user::FromHandle(list.window);
  return window != nullptr && (window->style & WS_BORDER) != 0;
}

HFONT FontOf(const ListView& list) {
  return list.font != nullptr ? list.font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// A scaled coordinate inside the box: `n` of the 13 design pixels, from the box's corner.
int BoxUnit(int n) {
  return ScaleToDpi(n);
}

void Fill(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void DrawCheckBox(HDC dc, const RECT& box, bool ticked) {
  int line = std::max(1, ScaleToDpi(1));
  Fill(dc, box, RGB(0, 0, 0));
  RECT inside{box.left + line, box.top + line, box.right - line, box.bottom - line};
  Fill(dc, inside, RGB(255, 255, 255));
  if (!ticked)
    return;
  // The tick: seven columns three design pixels tall, down then up, as the device draws it.
  static const int kTops[7] = {5, 6, 7, 6, 5, 4, 3};
  for (int column = 0; column < 7; ++column) {
    int x = 3 + column;
    RECT stroke{box.left + BoxUnit(x), box.top + BoxUnit(kTops[column]), box.left + BoxUnit(x + 1),
                box.top + BoxUnit(kTops[column] + 3)};
    Fill(dc, stroke, RGB(0, 0, 0));
  }
}

}  // namespace

ListGeometry Measure(const ListView& list) {
  ListGeometry g{};
  user::Window* window = user::FromHandle(list.window);
  RECT client = window == nullptr ? RECT{0, 0, 0, 0} : user::ClientRectOf(window);
  int border = HasBorder(list) ? std::max(1, ScaleToDpi(1)) : 0;
  g.inner = RECT{client.left + border, client.top + border, client.right - border,
                 client.bottom - border};
  if (g.inner.right < g.inner.left)
    g.inner.right = g.inner.left;
  if (g.inner.bottom < g.inner.top)
    g.inner.bottom = g.inner.top;
  g.rowHeight = std::max(list.rowHeight, 1);
  g.perPage = std::max(1, static_cast<int>(g.inner.bottom - g.inner.top) / g.rowHeight);
  g.boxSize = HasCheckBoxes(list) ? ScaleToDpi(kBoxSize) : 0;
  // The box's cell is a square of the row's height: a tap anywhere in it ticks the box.
  g.boxCell = HasCheckBoxes(list) ? g.rowHeight : 0;
  g.textLeft = g.boxCell + ScaleToDpi(kTextGap);
  int columns = 0;
  for (const ListColumn& column : list.columns) columns += column.width;
  // Without a column the text has the whole row.
  g.rowRight = list.columns.empty() ? static_cast<int>(g.inner.right)
                                    : static_cast<int>(g.inner.left) + columns;
  return g;
}

RECT RowRect(const ListView& list, const ListGeometry& g, int index) {
  int top = g.inner.top + (index - list.top) * g.rowHeight;
  return RECT{g.inner.left, top, g.rowRight, top + g.rowHeight};
}

RECT CheckBoxCell(const ListGeometry& g, const RECT& row) {
  return RECT{row.left, row.top, row.left + g.boxCell, row.bottom};
}

int MeasureRowHeight(const ListView& list) {
  int text = ScaleToDpi(12);
  if (HDC dc = GetDC(list.window)) {
    HGDIOBJ old = SelectObject(dc, FontOf(list));
    TEXTMETRICW metrics{};
    if (GetTextMetricsW(dc, &metrics))
      text = metrics.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(list.window, dc);
  }
  int box = HasCheckBoxes(list) ? ScaleToDpi(kBoxSize) : 0;
  return std::max(text, box) + ScaleToDpi(kRowMargin);
}

void PaintListView(ListView& list) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(list.window, &paint);
  if (dc == nullptr)
    return;
  ListGeometry g = Measure(list);
  user::Window* window = user::FromHandle(list.window);
  RECT client = user::ClientRectOf(window);
  Fill(dc, client, GetSysColor(COLOR_WINDOW));

  HGDIOBJ oldFont = SelectObject(dc, FontOf(list));
  SetBkMode(dc, TRANSPARENT);
  bool fullRow = (list.exStyle & LVS_EX_FULLROWSELECT) != 0;
  int last = std::min(static_cast<int>(list.items.size()), list.top + g.perPage + 1);
  for (int i = list.top; i < last; ++i) {
    const ListItem& item = list.items[i];
    // A row cut off at the bottom is drawn whole and covered by the border afterwards, so that
    // its box and text keep their places.
    RECT row = RowRect(list, g, i);
    row.right = std::min(row.right, g.inner.right);
    RECT label{row.left + g.textLeft, row.top, row.right, row.bottom};
    bool selected = (item.state & LVIS_SELECTED) != 0;
    if (selected) {
      RECT band = label;
      if (fullRow) {
        band = row;
      } else {
        SIZE extent{};
        GetTextExtentPoint32W(dc, item.text.c_str(), static_cast<int>(item.text.size()), &extent);
        band.left -= ScaleToDpi(2);
        band.right = std::min<LONG>(label.left + extent.cx + ScaleToDpi(2), row.right);
      }
      Fill(dc, band, GetSysColor(COLOR_HIGHLIGHT));
    }
    if (HasCheckBoxes(list)) {
      RECT cell = CheckBoxCell(g, row);
      int left = cell.left + (g.boxCell - g.boxSize) / 2;
      int top = cell.top + (static_cast<int>(cell.bottom - cell.top) - g.boxSize) / 2;
      UINT image = (item.state & LVIS_STATEIMAGEMASK) >> 12;
      DrawCheckBox(dc, RECT{left, top, left + g.boxSize, top + g.boxSize}, image == 2);
    }
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &label,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  SelectObject(dc, oldFont);
  if (HasBorder(list)) {
    COLORREF black = RGB(0, 0, 0);
    Fill(dc, RECT{client.left, client.top, client.right, g.inner.top}, black);
    Fill(dc, RECT{client.left, g.inner.bottom, client.right, client.bottom}, black);
    Fill(dc, RECT{client.left, client.top, g.inner.left, client.bottom}, black);
    Fill(dc, RECT{g.inner.right, client.top, client.right, client.bottom}, black);
  }
  EndPaint(list.window, &paint);
}

}  // namespace wce::commctrl

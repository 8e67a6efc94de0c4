// The list view's state and geometry, shared by its message handling and its painting.
#pragma once

#include <string>
#include <vector>

#include "platform/commctrl.h"
#include "platform/gdi.h"

namespace wce::commctrl {

struct ListItem {
  std::u16string text;
  UINT state = 0;  // LVIS_FOCUSED, LVIS_SELECTED and the state image in LVIS_STATEIMAGEMASK
  int image = 0;
  LPARAM param = 0;
};

struct ListColumn {
  int format = LVCFMT_LEFT;
  int width = 0;
  std::u16string heading;
};

struct ListView {
  HWND window = nullptr;
  DWORD exStyle = 0;  // LVS_EX_*
  std::vector<ListItem> items;
  std::vector<ListColumn> columns;
  int top = 0;           // the index of the first row shown
  HFONT font = nullptr;  // from WM_SETFONT; null: the system font
  int rowHeight = 1;     // pixels, from the font and the check box
};

// Where things are, in client pixels.
struct ListGeometry {
  RECT inner;  // the client area inside the border
  int rowHeight;
  int perPage;   // rows that fit whole (at least 1 for scrolling)
  int boxCell;   // width of the check box's square cell at a row's left (0 without check boxes)
  int boxSize;   // the drawn square
  int textLeft;  // from the row's left
  int rowRight;  // the right end of the column (or the inner area without columns)
};

bool HasCheckBoxes(const ListView& list);
ListGeometry Measure(const ListView& list);
// The row of item `index` (it may lie outside the view).
RECT RowRect(const ListView& list, const ListGeometry& g, int index);
RECT CheckBoxCell(const ListGeometry& g, const RECT& row);

// The row height for the current font: the taller of the text cell and the box, plus a margin.
int MeasureRowHeight(const ListView& list);
void PaintListView(ListView& list);

void RegisterListViewClass();

}  // namespace wce::commctrl

// The strings, the selection and the first shown item of a list box, shared by the list box
// control and the list that a combo box drops down.
#pragma once

#include <string>
#include <vector>

#include "platform/user/controls/common.h"

namespace wce::user::controls {

struct ListModel {
  std::vector<std::u16string> items;
  int selected = -1;
  int top = 0;

  int Count() const { return static_cast<int>(items.size()); }
  // Scrolls `top` so that `row` lies inside the `visible` rows shown from it.
  void ShowRow(int row, int visible);
  // Keeps the selection inside the `visible` rows shown from `top`.
  void ShowSelection(int visible) { ShowRow(selected, visible); }
  // The rows from `top` in `area`, row `highlighted` (the selection, or the row a dropped list
  // points at) in the highlight colour.
  void Paint(HDC dc, HFONT font, const RECT& area, int itemHeight, int highlighted,
             bool focused) const;
};

// The height of one row in `font`.
int ItemHeight(HFONT font);

}  // namespace wce::user::controls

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
  // Keeps the selection inside the `visible` rows shown from `top`.
  void ShowSelection(int visible);
  // Copies item `index` with its terminator into the WCHAR buffer `buffer` points to (LB_GETTEXT,
  // CB_GETLBTEXT): its length, or -1 (LB_ERR, CB_ERR) for no such item or no buffer.
  LRESULT CopyItem(WPARAM index, LPARAM buffer) const;
  void Paint(HDC dc, HFONT font, const RECT& area, int itemHeight, bool focused) const;
};

// The height of one row in `font`.
int ItemHeight(HFONT font);

}  // namespace wce::user::controls

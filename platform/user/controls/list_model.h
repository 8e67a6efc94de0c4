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
  void Paint(HDC dc, HFONT font, const RECT& area, int itemHeight, bool focused) const;
};

// The height of one row in `font`.
int ItemHeight(HFONT font);

}  // namespace wce::user::controls

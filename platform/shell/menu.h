// The menu bar's pieces shared inside the shell.
#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"

namespace wce::shell {

struct MenuItem {
  std::u16string text;
  WORD id = 0;
  bool separator = false;
  std::vector<MenuItem> items;  // a popup's items
};

// Reads a MENU resource (the standard menu template); false when missing or malformed.
bool LoadMenuResource(HINSTANCE instance, WORD menuId, std::vector<MenuItem>& items);

// Opens a popup with `items` over the menu bar `bar`, aligned to its left or right end.
// A chosen item posts WM_COMMAND with its id to `target`.
void OpenPopupMenu(HWND bar, const std::vector<MenuItem>& items, bool alignRight, HWND target);
// True while a popup of the shell is open.
bool PopupMenuOpen();

}  // namespace wce::shell

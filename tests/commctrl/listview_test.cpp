// The list view as the Options dialog uses it: one column, check boxes, full-row select, items
// inserted at the top; driven through the layer's own input route (taps and keys as wcectl sends
// them) on a headless screen of 96 or 192 dpi.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/commctrl.h"
#include "platform/display.h"
#include "platform/gdi.h"
#include "platform/user/layer.h"
#include "tests/support/runtime_dir.h"

namespace {

// A picture of the screen for a person to look at (LISTVIEW_PNG_DIR set).
bool SavePng(const wce::Surface& screen, const std::string& path) {
  std::string png;
  if (!wce::EncodeSurfacePng(screen, png))
    return false;
  std::ofstream out(path, std::ios::binary);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

constexpr WCHAR kParentClass[] = u"ListViewTestParent";

void PrepareProcess() {
  static bool prepared = false;
  if (prepared)
    return;
  prepared = true;
  testing_support::PrivateRuntimeDir();
  if (std::getenv("WCE_SCREEN") == nullptr)
    ::setenv("WCE_SCREEN", "qvga", 1);
  InitCommonControls();
  WNDCLASSW parent{};
  parent.lpfnWndProc = DefWindowProcW;
  parent.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  parent.lpszClassName = kParentClass;
  RegisterClassW(&parent);
}

int S(int pixels) {
  return wce::ScaleToDpi(pixels);
}

std::uint32_t SurfaceColor(COLORREF color) {
  return (static_cast<std::uint32_t>(GetRValue(color)) << 16) |
         (static_cast<std::uint32_t>(GetGValue(color)) << 8) | GetBValue(color);
}

bool Dark(std::uint32_t pixel) {
  return ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF) < 3 * 0x60;
}

class ListViewTest : public testing::Test {
 protected:
  void SetUp() override {
    PrepareProcess();
    parent = CreateWindowExW(0, kParentClass, u"List", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    ShowWindow(parent, SW_SHOW);
    // The Options dialog's list: 129 x 50 dialog units of its 9-point font.
    list = CreateWindowExW(
        0, WC_LISTVIEWW, u"Connection List",
        WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_NOCOLUMNHEADER, S(6),
        S(18), S(194), S(81), parent, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(1000)),
        nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    WCHAR empty[] = u"";
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = S(200);
    column.pszText = empty;
    ASSERT_EQ(ListView_InsertColumn(list, 0, &column), 0);
    Pump();
  }

  void TearDown() override {
    DestroyWindow(parent);
    Pump();
  }

  void Pump() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  int Insert(int at, const std::u16string& text) {
    std::u16string copy = text;
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = at;
    item.pszText = copy.data();
    return ListView_InsertItem(list, &item);
  }

  std::string Describe() {
    std::string text;
    SendMessageW(list, wce::user::WM_LAYER_DESCRIBE, 0, reinterpret_cast<LPARAM>(&text));
    return text;
  }

  // An item's part in screen pixels.
  RECT ItemRect(int index, LONG part) {
    RECT rect{part, 0, 0, 0};
    EXPECT_TRUE(SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(&rect)));
    POINT corner{rect.left, rect.top};
    ClientToScreen(list, &corner);
    return RECT{corner.x, corner.y, corner.x + (rect.right - rect.left),
                corner.y + (rect.bottom - rect.top)};
  }

  void Tap(int x, int y) {
    EXPECT_EQ(wce::user::HandleControlRequest("tap " + std::to_string(x) + " " + std::to_string(y)),
              "ok\n");
    Pump();
  }
  void TapCentre(const RECT& r) { Tap((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

  void Key(WPARAM key) {
    EXPECT_EQ(wce::user::HandleControlRequest("key " + std::to_string(key)), "ok\n");
    Pump();
  }

  // "x" per ticked item, "-" per unticked one.
  std::string Checks() {
    std::string out;
    for (int i = 0; i < ListView_GetItemCount(list); ++i)
      out += ListView_GetCheckState(list, i) ? "x" : "-";
    return out;
  }
  int Selected() {
    return static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }
  int Top() { return static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); }

  wce::Surface Screen() {
    UpdateWindow(parent);
    wce::user::MarkScreenDirty();
    wce::user::ComposeScreen();
    return wce::ScreenSurface();
  }

  HWND parent = nullptr;
  HWND list = nullptr;
};

TEST_F(ListViewTest, ItemsInsertedAtTheTopComeOutReversedAndUnticked) {
  for (const char16_t* name : {u"P1", u"P2", u"P3"}) ASSERT_EQ(Insert(0, name), 0);
  std::string row = std::to_string(ItemRect(0, LVIR_BOUNDS).bottom - ItemRect(0, LVIR_BOUNDS).top);
  EXPECT_EQ(Describe(), "items=3;0:[ ]P3;1:[ ]P2;2:[ ]P1;sel=-1;top=0;row=" + row);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ListView_GetItemState(list, i, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));

  // The dialog ticks a stored name by its state image alone; selection stays as it was.
  ListView_SetItemState(list, 2, INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK);
  EXPECT_EQ(ListView_GetItemState(list, 2, 0xF000) >> 12, 2u);
  EXPECT_EQ(ListView_GetItemState(list, 2, LVIS_SELECTED | LVIS_FOCUSED), 0u);
  EXPECT_EQ(Checks(), "--x");

  // wcectl list shows the same, after the control's id.
  std::string listed = wce::user::HandleControlRequest("list");
  EXPECT_NE(listed.find("SysListView32\tConnection List\t"), std::string::npos) << listed;
  EXPECT_NE(listed.find(",id=1000\titems=3;0:[ ]P3;1:[ ]P2;2:[x]P1;sel=-1;"), std::string::npos)
      << listed;
}

TEST_F(ListViewTest, InsertionPlacesAndRefusals) {
  ASSERT_EQ(Insert(0, u"A"), 0);
  ASSERT_EQ(Insert(1, u"B"), 1);
  struct Case {
    int at;
    int subItem;
    int result;
    const char* order;
  } cases[] = {
      {0, 0, 0, "CAB"},      // the top
      {2, 0, 2, "CADB"},     // between
      {99, 0, 4, "CADBE"},   // past the end: appended
      {-1, 0, -1, "CADBE"},  // refused
      {0, 1, -1, "CADBE"},   // a subitem cannot be inserted
  };
  char16_t next = u'C';
  for (const Case& c : cases) {
    std::u16string text(1, next);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = c.at;
    item.iSubItem = c.subItem;
    item.pszText = text.data();
    EXPECT_EQ(ListView_InsertItem(list, &item), c.result) << c.at << "/" << c.subItem;
    if (c.result >= 0)
      ++next;
    std::string order;
    for (int i = 0; i < ListView_GetItemCount(list); ++i) {
      WCHAR buffer[4];
      ListView_GetItemText(list, i, 0, buffer, 4);
      order += static_cast<char>(buffer[0]);
    }
    EXPECT_EQ(order, c.order);
  }

  // Items made before the check boxes were turned on get the unticked image with them.
  ListView_SetExtendedListViewStyle(list, 0);
  ASSERT_EQ(Insert(0, u"F"), 0);
  EXPECT_EQ(ListView_GetItemState(list, 0, LVIS_STATEIMAGEMASK), 0u);
  ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  for (int i = 0; i < ListView_GetItemCount(list); ++i)
    EXPECT_EQ(ListView_GetItemState(list, i, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  EXPECT_TRUE(ListView_DeleteAllItems(list));
  EXPECT_EQ(ListView_GetItemCount(list), 0);
}

TEST_F(ListViewTest, TapOnTheBoxOrSpaceTogglesTheFocusedItem) {
  for (const char16_t* name : {u"GPRS", u"CMNET", u"WAP"}) Insert(99, name);
  SetFocus(list);
  struct Step {
    const char* action;  // "box N", "label N", "space", "up", "down"
    const char* checks;
    int selected;
  } steps[] = {
      {"space", "x--", 0},    // nothing focused yet: Space takes the first item
      {"space", "---", 0},    // and gives it back
      {"box 2", "--x", 2},    // a tap on a box ticks it and selects its row
      {"label 1", "--x", 1},  // a tap on the text only selects
      {"space", "-xx", 1},   {"down", "-xx", 2},
      {"space", "-x-", 2},   {"down", "-x-", 2},  // the last item stays chosen
      {"up", "-x-", 1},      {"box 1", "---", 1},
  };
  for (const Step& step : steps) {
    std::string action = step.action;
    if (action == "space") {
      Key(0x20);
    } else if (action == "up") {
      Key(VK_UP);
    } else if (action == "down") {
      Key(VK_DOWN);
    } else {
      int index = action.back() - '0';
      TapCentre(ItemRect(index, action.rfind("box", 0) == 0 ? LVIR_ICON : LVIR_LABEL));
    }
    EXPECT_EQ(Checks(), step.checks) << step.action;
    EXPECT_EQ(Selected(), step.selected) << step.action;
  }
  EXPECT_EQ(GetFocus(), list);
  EXPECT_EQ(Describe().substr(0, 40), "items=3;0:[ ]GPRS;1:[ ]CMNET;2:[ ]WAP;se");
}

TEST_F(ListViewTest, SeventyItemsScroll) {
  RECT before{};
  GetClientRect(list, &before);
  for (int i = 0; i < 70; ++i) Insert(0, u"Entry " + std::u16string(1, u'A' + i % 26));
  int perPage = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GE(perPage, 3);
  ASSERT_LT(perPage, 70);
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(info.nMin, 0);
  EXPECT_EQ(info.nMax, 69);
  EXPECT_EQ(info.nPage, static_cast<UINT>(perPage));
  EXPECT_EQ(info.nPos, 0);
  RECT client{};
  GetClientRect(list, &client);
  EXPECT_EQ(client.right, before.right - GetSystemMetrics(SM_CXVSCROLL));

  // The keys bring the chosen item into view.
  SetFocus(list);
  Key(0x23);  // End
  EXPECT_EQ(Selected(), 69);
  EXPECT_EQ(Top(), 70 - perPage);
  RECT last{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, 69, reinterpret_cast<LPARAM>(&last));
  EXPECT_LE(last.bottom, client.bottom);
  Key(0x24);  // Home
  EXPECT_EQ(Top(), 0);

  // The scroll bar is drawn at the list's right edge and answers taps.
  RECT frame{};
  GetWindowRect(list, &frame);
  int barX = frame.right - GetSystemMetrics(SM_CXVSCROLL) / 2;
  wce::Surface screen = Screen();
  EXPECT_NE(screen.pixels[(frame.top + frame.bottom) / 2 * screen.stride + barX], 0xFFFFFFu);
  if (const char* dir = std::getenv("LISTVIEW_PNG_DIR")) {
    std::string path = std::string(dir) + "/listview-70-" + wce::CurrentScreen().name + ".png";
    EXPECT_TRUE(SavePng(screen, path)) << path;
  }
  Tap(barX, frame.bottom - 2);  // the down arrow
  EXPECT_EQ(Top(), 1);
  Tap(barX, frame.bottom - GetSystemMetrics(SM_CXVSCROLL) - 2);  // the track below the thumb
  EXPECT_EQ(Top(), 1 + perPage);

  // Emptied, the list needs no bar.
  ListView_DeleteAllItems(list);
  Pump();
  GetClientRect(list, &client);
  EXPECT_EQ(client.right, before.right);
  EXPECT_EQ(Top(), 0);
}

TEST_F(ListViewTest, TextIntoASmallBufferIsCutAndTerminated) {
  Insert(0, u"ABCDEFGH");
  struct Case {
    int units;
    WPARAM index;
    int result;
    const char16_t* text;  // null: the buffer stays untouched
  } cases[] = {
      {5, 0, 4, u"ABCD"}, {9, 0, 8, u"ABCDEFGH"}, {21, 0, 8, u"ABCDEFGH"}, {1, 0, 0, u""},
      {0, 0, 0, nullptr}, {-3, 0, 0, nullptr},    {21, 5, 0, u""},  // no such item: an empty text
  };
  for (const Case& c : cases) {
    std::u16string buffer(32, u'#');
    LVITEMW item{};
    item.pszText = buffer.data();
    item.cchTextMax = c.units;
    LRESULT copied = SendMessageW(list, LVM_GETITEMTEXTW, c.index, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(copied, c.result) << c.units;
    std::u16string expected = c.text == nullptr ? u"" : c.text;
    if (c.text == nullptr) {
      EXPECT_EQ(buffer, std::u16string(32, u'#')) << c.units;
      continue;
    }
    EXPECT_EQ(std::u16string(buffer.c_str()), expected) << c.units;
    // Nothing is written past the buffer's end.
    EXPECT_EQ(buffer.substr(static_cast<std::size_t>(c.units)), std::u16string(32 - c.units, u'#'))
        << c.units;
  }
}

TEST_F(ListViewTest, TickedBoxHasInkInsideAndUntickedDoesNot) {
  for (const char16_t* name : {u"Ticked", u"Plain", u"Chosen"}) Insert(99, name);
  ListView_SetCheckState(list, 0, TRUE);
  ListView_SetItemState(list, 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  Pump();
  wce::Surface screen = Screen();
  auto at = [&](int x, int y) { return screen.pixels[y * screen.stride + x] & 0xFFFFFF; };

  int boxSize = S(13);
  for (int index : {0, 1}) {
    RECT cell = ItemRect(index, LVIR_ICON);
    int cy = (cell.top + cell.bottom) / 2;
    // The box's outline: one dark run across the cell's middle row, as wide as the box.
    int first = -1;
    int last = -1;
    for (int x = cell.left; x < cell.right; ++x) {
      if (Dark(at(x, cy))) {
        if (first < 0)
          first = x;
        last = x;
      }
    }
    ASSERT_GE(first, 0) << index;
    EXPECT_EQ(last - first + 1, boxSize) << index;
    // Inside the outline: ink only when ticked.
    int top = cell.top + (static_cast<int>(cell.bottom - cell.top) - boxSize) / 2;
    int ink = 0;
    for (int y = top + S(2); y < top + boxSize - S(2); ++y) {
      for (int x = first + S(2); x < first + boxSize - S(2); ++x) ink += Dark(at(x, y)) ? 1 : 0;
    }
    if (index == 0)
      EXPECT_GE(ink, 7 * S(1) * 3 * S(1)) << "ticked";
    else
      EXPECT_EQ(ink, 0) << "unticked";
  }

  // Text is drawn: dark ink on white in an unselected row, the selected row in the highlight.
  RECT plain = ItemRect(1, LVIR_LABEL);
  int textInk = 0;
  for (int y = plain.top; y < plain.bottom; ++y) {
    for (int x = plain.left; x < plain.left + S(40); ++x) textInk += Dark(at(x, y)) ? 1 : 0;
  }
  EXPECT_GT(textInk, S(10));
  RECT chosen = ItemRect(2, LVIR_BOUNDS);
  std::uint32_t highlight = SurfaceColor(GetSysColor(COLOR_HIGHLIGHT));
  RECT frame{};
  GetWindowRect(list, &frame);
  // The column is wider than the list: the band reaches the list's inner right edge.
  EXPECT_EQ(at(frame.right - S(1) - 1, (chosen.top + chosen.bottom) / 2), highlight);
  EXPECT_TRUE(Dark(at(frame.right - 1, (chosen.top + chosen.bottom) / 2)));  // the border
  EXPECT_EQ(at(chosen.left + 1, chosen.top + 1), highlight);  // full row, under the box's cell
  // A row is tall enough for the box and a line of the font.
  EXPECT_GE(chosen.bottom - chosen.top, boxSize + S(4));

  if (const char* dir = std::getenv("LISTVIEW_PNG_DIR")) {
    std::string path = std::string(dir) + "/listview-" + wce::CurrentScreen().name + ".png";
    EXPECT_TRUE(SavePng(screen, path)) << path;
  }
}

}  // namespace

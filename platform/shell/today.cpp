// The Today screen: the device's home screen. It loads each Today item library named on its
// command line by ordinal 240, stacks the items' windows top to bottom over its watermark, asks
// every item every 2 seconds whether it needs refreshing, moves the selection with Up and Down,
// hands Enter to the selected item, and answers the items' colour and watermark requests.
//   todayscreen \home\ann\.local\lib\tallo\talloplugin_ppc.dll [more items...]
// Taps reach the item under the stylus directly, as the window manager routes them to children.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/arguments.h"
#include "platform/shell/today.h"
#include "platform/todaycmn.h"

namespace {

constexpr WCHAR kTodayClassName[] = u"DesktopExplorerWindow";
constexpr WCHAR kTodayTitle[] = u"Today";
constexpr UINT_PTR kRefreshTimerId = 1;
constexpr UINT kRefreshPeriodMs = 2000;
constexpr COLORREF kTodayTextColour = RGB(0, 0, 0);

struct TodayItemEntry {
  HMODULE library = nullptr;
  TODAYLISTITEM listItem{};
};

struct TodayScreen {
  HWND window = nullptr;
  std::vector<std::unique_ptr<TodayItemEntry>> items;
  int selected = -1;
  HDC watermarkDC = nullptr;
  HBITMAP watermark = nullptr;
  HGDIOBJ previousBitmap = nullptr;
};

TodayScreen Today;

void MakeWatermark() {
  if (Today.watermarkDC != nullptr) {
    SelectObject(Today.watermarkDC, Today.previousBitmap);
    DeleteObject(Today.watermark);
    DeleteDC(Today.watermarkDC);
    Today.watermarkDC = nullptr;
  }
  RECT client{};
  GetClientRect(Today.window, &client);
  Today.watermark = wce::today::CreateWatermark(client.right, client.bottom);
  if (Today.watermark == nullptr) {
    return;
  }
  Today.watermarkDC = CreateCompatibleDC(nullptr);
  Today.previousBitmap = SelectObject(Today.watermarkDC, Today.watermark);
}

// The items top to bottom, each across the whole width at the height its refresh query reported.
void LayOutItems() {
  RECT client{};
  GetClientRect(Today.window, &client);
  int y = 0;
  for (auto& item : Today.items) {
    int height = static_cast<int>(item->listItem.cyp);
    MoveWindow(item->listItem.hwndCustom, 0, y, client.right, height, TRUE);
    y += height;
  }
  InvalidateRect(Today.window, nullptr, TRUE);
}

// Asks every item whether it needs refreshing; an item that answers TRUE (as one does whose
// height changed) makes the screen lay the items out again.
void QueryItems() {
  bool layOut = false;
  for (auto& item : Today.items) {
    TODAYLISTITEM& listItem = item->listItem;
    DWORD before = listItem.cyp;
    if (SendMessageW(listItem.hwndCustom, WM_TODAYCUSTOM_QUERYREFRESHCACHE,
                     reinterpret_cast<WPARAM>(&listItem), 0) != FALSE ||
        listItem.cyp != before) {
      layOut = true;
    }
  }
  if (layOut) {
    LayOutItems();
  }
}

void Select(int index, WPARAM key) {
  if (index == Today.selected) {
    return;
  }
  if (Today.selected >= 0) {
    HWND old = Today.items[static_cast<std::size_t>(Today.selected)]->listItem.hwndCustom;
    SendMessageW(old, WM_TODAYCUSTOM_LOSTSELECTION, 0, 0);
    InvalidateRect(old, nullptr, TRUE);
  }
  Today.selected = index;
  if (index >= 0) {
    HWND now = Today.items[static_cast<std::size_t>(index)]->listItem.hwndCustom;
    SendMessageW(now, WM_TODAYCUSTOM_RECEIVEDSELECTION, key, 0);
    InvalidateRect(now, nullptr, TRUE);
  }
}

void OnKey(WPARAM key) {
  int count = static_cast<int>(Today.items.size());
  if (count == 0) {
    return;
  }
  switch (key) {
    case VK_DOWN:
      // The selection goes down the list and, past the last item, leaves it, as on the device.
      Select(Today.selected + 1 < count ? Today.selected + 1 : -1, key);
      break;
    case VK_UP:
      Select(Today.selected < 0 ? count - 1 : Today.selected - 1, key);
      break;
    case VK_RETURN:
      if (Today.selected >= 0) {
        SendMessageW(Today.items[static_cast<std::size_t>(Today.selected)]->listItem.hwndCustom,
                     WM_TODAYCUSTOM_ACTION, key, 0);
      }
      break;
    default:
      break;
  }
}

// Draws the watermark's part under `rect`, given in client pixels of `window` (the screen's own
// window or one of its items), into `dc` at `rect`.
void DrawWatermarkPart(HDC dc, const RECT& rect, HWND window) {
  if (Today.watermarkDC == nullptr || dc == nullptr) {
    return;
  }
  POINT origin{0, 0};
  if (window != nullptr && window != Today.window) {
    ClientToScreen(window, &origin);
    ScreenToClient(Today.window, &origin);
  }
  BitBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, Today.watermarkDC,
         origin.x + rect.left, origin.y + rect.top, SRCCOPY);
}

LRESULT OnGetColor(WPARAM which) {
  switch (which) {
    case TODAYCOLOR_HIGHLIGHT:
      return static_cast<LRESULT>(GetSysColor(COLOR_HIGHLIGHT));
    case TODAYCOLOR_HIGHLIGHTEDTEXT:
      return static_cast<LRESULT>(GetSysColor(COLOR_HIGHLIGHTTEXT));
    default:
      return static_cast<LRESULT>(kTodayTextColour);
  }
}

LRESULT CALLBACK TodayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(window, &client);
      DrawWatermarkPart(reinterpret_cast<HDC>(wParam), client, window);
      return TRUE;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kRefreshTimerId) {
        QueryItems();
      }
      return 0;
    case WM_KEYDOWN:
      OnKey(wParam);
      return 0;
    case WM_SETTINGCHANGE:
      if (wParam == SETTINGCHANGE_RESET) {
        // The screen turned: the home screen covers the new work area.
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        MoveWindow(window, work.left, work.top, work.right - work.left, work.bottom - work.top,
                   TRUE);
        MakeWatermark();
        LayOutItems();
      }
      return 0;
    case TODAYM_GETCOLOR:
      return OnGetColor(wParam);
    case TODAYM_DRAWWATERMARK: {
      auto* info = reinterpret_cast<TODAYDRAWWATERMARKINFO*>(lParam);
      if (info != nullptr) {
        DrawWatermarkPart(info->hdc, info->rc, info->hwnd);
      }
      return TRUE;
    }
    case TODAYM_TOOKSELECTION:
      for (std::size_t i = 0; i < Today.items.size(); ++i) {
        if (Today.items[i]->listItem.hwndCustom == reinterpret_cast<HWND>(wParam)) {
          Today.selected = static_cast<int>(i);
        }
      }
      return 0;
    case WM_DESTROY:
      KillTimer(window, kRefreshTimerId);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Each argument names one item library, whole, blanks and all: a host path ("/home/...") or a
// device path ("\home\..."). Only absolute paths are taken: a relative one would be looked for
// wherever the screen happened to be started, which may be a directory of another user's.
std::vector<std::u16string> ItemPaths() {
  std::vector<std::u16string> paths;
  for (const std::u16string& argument : wce::ProgramArguments()) {
    if (argument.empty() || (argument[0] != u'/' && argument[0] != u'\\')) {
      std::fprintf(stderr, "todayscreen: %s: not an absolute path; the item is not loaded\n",
                   wce::ToUtf8(argument).c_str());
      continue;
    }
    paths.push_back(argument[0] == u'/' ? wce::ToDevicePath(wce::ToUtf8(argument)) : argument);
  }
  return paths;
}

void ItemNotLoaded(const std::u16string& path, const char* why) {
  std::fprintf(stderr, "todayscreen: %s: %s; the item is not loaded\n",
               wce::ToHostPath(path.c_str()).c_str(), why);
}

void LoadItem(const std::u16string& path, DWORD order) {
  HMODULE library = LoadLibraryW(path.c_str());
  if (library == nullptr) {
    ItemNotLoaded(path, GetLastError() == ERROR_MOD_NOT_FOUND ? "no such library"
                                                              : "not a library that can be loaded");
    return;
  }
  // The same library named twice would give two items that share one state: the second is
  // refused. Two libraries of one name in two directories are two items.
  for (const auto& item : Today.items) {
    if (item->library == library) {
      FreeLibrary(library);
      ItemNotLoaded(path, "already loaded");
      return;
    }
  }
  auto initialize = reinterpret_cast<PFNCUSTOMINITIALIZEITEM>(
      GetProcAddressW(library, MAKEINTRESOURCEW(ORDINAL_INITIALIZATION)));
  if (initialize == nullptr) {
    FreeLibrary(library);
    ItemNotLoaded(path, "no Today item entry (ordinal 240)");
    return;
  }
  auto entry = std::make_unique<TodayItemEntry>();
  entry->library = library;
  TODAYLISTITEM& listItem = entry->listItem;
  std::u16string name = path.substr(path.rfind(u'\\') + 1);
  name = name.substr(0, name.rfind(u'.'));
  name.resize(std::min<std::size_t>(name.size(), MAX_ITEMNAME - 1));
  name.copy(listItem.szName, name.size());
  listItem.tlit = tlitCustom;
  listItem.dwOrder = order;
  listItem.cyp = 0;
  listItem.fEnabled = TRUE;
  std::u16string dllPath = path.substr(0, MAX_PATH - 1);
  dllPath.copy(listItem.szDLLPath, dllPath.size());
  listItem.hinstDLL = library;
  listItem.hwndCustom = initialize(&listItem, Today.window);
  if (listItem.hwndCustom == nullptr) {
    FreeLibrary(library);
    ItemNotLoaded(path, "the item declined to start");
    return;
  }
  Today.items.push_back(std::move(entry));
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPWSTR /*commandLine*/,
                   int showCommand) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = TodayWndProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kTodayClassName;
  if (RegisterClassW(&windowClass) == 0) {
    return 1;
  }
  Today.window =
      CreateWindowExW(0, kTodayClassName, kTodayTitle, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (Today.window == nullptr) {
    return 1;
  }
  MakeWatermark();
  DWORD order = 0;
  for (const std::u16string& path : ItemPaths()) LoadItem(path, order++);
  // The first query sets each item's height; the items are laid out by it.
  QueryItems();
  LayOutItems();
  SetTimer(Today.window, kRefreshTimerId, kRefreshPeriodMs, nullptr);
  ShowWindow(Today.window, showCommand);
  UpdateWindow(Today.window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The items' windows went with the screen's; only then may their code leave the process.
  for (auto& item : Today.items) FreeLibrary(item->library);
  Today.items.clear();
  return static_cast<int>(message.wParam);
}

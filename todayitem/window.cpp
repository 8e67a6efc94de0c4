// The item's window: its messages, the refresh query that watches the store files, and the start
// of the viewer.
#include "core/display.h"
#include "todayitem/todayitem.h"

namespace {

// Opens a store file only to read its last-write time. True when the file opened and its time
// differs from `seen`, which then takes the new time. A file that cannot be opened (missing, or
// held by another program) counts as unchanged.
bool WriteTimeChanged(const WCHAR* path, FILETIME& seen) {
  HANDLE file =
      CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  FILETIME written{};
  bool changed = false;
  if (GetFileTime(file, nullptr, nullptr, &written) && CompareFileTime(&written, &seen) != 0) {
    seen = written;
    changed = true;
  }
  CloseHandle(file);
  return changed;
}

LRESULT OnRefreshQuery(HWND window, TODAYLISTITEM* listItem) {
  if (listItem == nullptr) {
    return TRUE;
  }
  if (listItem->cyp == 0) {
    // The first query only reports the height; the store files wait for the next one.
    listItem->cyp =
        (static_cast<unsigned>(kItemHeight) * static_cast<unsigned>(ScreenDpiY()) + 48u) / 96u;
    return TRUE;
  }
  // Both times are taken in every query, also when traffic.dat has already changed: a reload
  // reads both files, so it must remember both times. Stopping at the first change would leave the
  // time of options at zero after the first reload, and the next query, with nothing changed,
  // would read and draw everything again (as would every change of both files at once). A query
  // that finds nothing changed still costs one open and one time query per file, and no read.
  bool trafficChanged = WriteTimeChanged(TodayItem.TrafficPath, TodayItem.SeenTrafficWriteTime);
  bool optionsChanged = WriteTimeChanged(TodayItem.OptionsPath, TodayItem.SeenOptionsWriteTime);
  if (!trafficChanged && !optionsChanged) {
    return FALSE;
  }
  ReloadStoreFiles();
  DrawItem(window, DrawMode::Refresh);
  return FALSE;
}

}  // namespace

void DrawWatermark(HWND window, HDC dc) {
  TODAYDRAWWATERMARKINFO watermark{};
  watermark.hdc = dc;
  GetClientRect(window, &watermark.rc);
  watermark.hwnd = window;
  SendMessageW(GetParent(window), TODAYM_DRAWWATERMARK, 0, reinterpret_cast<LPARAM>(&watermark));
}

void ReloadStoreFiles() {
  // One attempt each: a file held at this moment keeps the copy in memory. Its write time was
  // already taken by the query, though, so remembering it would keep that older copy until the file
  // changed again, which for `options` may be never. The time is forgotten instead, and the next
  // query, two seconds on, reads the file again.
  if (!ReadOptionsFile(TodayItem.OptionsPath, TodayItem.Options, kStoreAttempts)) {
    TodayItem.SeenOptionsWriteTime = FILETIME{0, 0};
  }
  if (!ReadTrafficFile(TodayItem.TrafficPath, TodayItem.Traffic, kStoreAttempts)) {
    TodayItem.SeenTrafficWriteTime = FILETIME{0, 0};
  }
}

void LaunchViewer() {
  WCHAR path[MAX_PATH + 1] = {};
  HMODULE self = GetModuleHandleW(kItemModuleName);
  DWORD length = self == nullptr ? 0 : GetModuleFileNameW(self, path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    return;  // no path of our own, or one cut short: there is no viewer to name
  }
  WCHAR* lastSlash = wcsrchr(path, u'\\');
  if (lastSlash == nullptr ||
      static_cast<std::size_t>(lastSlash - path) + wcslen(kViewerFileName) > MAX_PATH) {
    return;
  }
  wcscpy(lastSlash, kViewerFileName);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(path, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                     &process)) {
    // The viewer runs on its own: nothing here waits for it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

LRESULT TodayItemWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      DrawItem(window, DrawMode::Paint);
      return 0;
    case WM_ERASEBKGND:
      DrawWatermark(window, reinterpret_cast<HDC>(wParam));
      return TRUE;
    case WM_LBUTTONUP:
      LaunchViewer();
      return 0;
    case WM_DESTROY:
      return 0;
    case WM_TODAYCUSTOM_QUERYREFRESHCACHE:
      return OnRefreshQuery(window, reinterpret_cast<TODAYLISTITEM*>(wParam));
    case WM_TODAYCUSTOM_RECEIVEDSELECTION:
      // The colours change with the next drawing; the selection itself draws nothing.
      TodayItem.ItemSelected = true;
      return TRUE;
    case WM_TODAYCUSTOM_LOSTSELECTION:
      TodayItem.ItemSelected = false;
      return TRUE;
    case WM_TODAYCUSTOM_ACTION:
      LaunchViewer();
      return DefWindowProcW(window, message, wParam, lParam);
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The library's entry points: the load and unload sequences that DllMain runs, and the one
// export through which the Today screen makes the item's window.
#include <cstring>

#include "core/display.h"
#include "todayitem/todayitem.h"

TodayItemState TodayItem;

namespace {

// Why the store paths could not be built at the load, for the refusal to start the item.
DWORD StorePathError = ERROR_SUCCESS;

void ClassName(WCHAR (&name)[kClassNameUnits]) {
  LoadStringW(TodayItem.ItemInstance, kClassNameString, name, kClassNameUnits);
}

void RunLoadSequence(HINSTANCE module) {
  TodayItem.ItemInstance = module;
  // Each load starts afresh, so that the first query after it reads the store files again.
  TodayItem.ItemSelected = false;
  TodayItem.SeenTrafficWriteTime = FILETIME{0, 0};
  TodayItem.SeenOptionsWriteTime = FILETIME{0, 0};
  TodayItem.ItemIcon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(kItemIconId), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  WCHAR className[kClassNameUnits];
  ClassName(className);
  // A class left over from an earlier load of this library must not stand in the way.
  UnregisterClassW(className, module);
  WNDCLASSW windowClass{};
  windowClass.style = 0;
  windowClass.lpfnWndProc = TodayItemWndProc;
  windowClass.hInstance = module;
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = className;
  if (RegisterClassW(&windowClass) != 0) {
    InitScreenResolution();
    // The store files lie beside the library itself, which it finds by its own file name.
    HMODULE self = GetModuleHandleW(kItemModuleName);
    StorePathError = ERROR_SUCCESS;
    if (self == nullptr ||
        !BuildStorePath(self, u"options", TodayItem.OptionsPath, kStorePathUnits)) {
      TodayItem.OptionsPath[0] = 0;
      StorePathError = GetLastError();
    }
    if (self == nullptr ||
        !BuildStorePath(self, u"traffic.dat", TodayItem.TrafficPath, kStorePathUnits)) {
      TodayItem.TrafficPath[0] = 0;
      StorePathError = GetLastError();
    }
    InitOptionsRecord(TodayItem.Options);
    InitTrafficRecord(TodayItem.Traffic);
  }
  TodayItem.ItemWindow = nullptr;
}

void RunUnloadSequence() {
  if (TodayItem.ItemIcon != nullptr) {
    DestroyIcon(TodayItem.ItemIcon);
    TodayItem.ItemIcon = nullptr;
  }
  WCHAR className[kClassNameUnits];
  ClassName(className);
  UnregisterClassW(className, TodayItem.ItemInstance);
  TodayItem.ItemInstance = nullptr;
}

}  // namespace

BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      RunLoadSequence(static_cast<HINSTANCE>(module));
      break;
    case DLL_PROCESS_DETACH:
      RunUnloadSequence();
      break;
    default:
      break;
  }
  return TRUE;
}

HWND InitializeCustomItem(TODAYLISTITEM* /*listItem*/, HWND parent) {
  // Without its store paths (a directory too long for them) the item would never show a count:
  // it refuses to start and says why.
  if (TodayItem.OptionsPath[0] == 0 || TodayItem.TrafficPath[0] == 0) {
    SayStorePathsCannotBeBuilt("talloplugin_ppc.dll", StorePathError);
    return nullptr;
  }
  WCHAR className[kClassNameUnits];
  ClassName(className);
  // The Today screen places the window and gives it its height, which the refresh query reports.
  HWND window =
      CreateWindowExW(0, className, className, WS_VISIBLE | WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT,
                      kItemWidth, 0, parent, nullptr, TodayItem.ItemInstance, nullptr);
  TodayItem.ItemWindow = window;
  if (window != nullptr) {
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
  }
  return window;
}

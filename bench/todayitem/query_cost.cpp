// The Today item's refresh query, repeated: the real talloplugin_ppc.dll loaded as the Today screen
// loads it, over store files in a directory of its own. Run it under callgrind or strace with two
// repeat counts; the difference divided by the difference in counts is the cost of one query
// (see query_cost.sh).
//
//   query_cost quiet|changed|touch REPEATS DIRECTORY
//     quiet    queries with nothing changed: each opens both files for their times
//     changed  before each query, traffic.dat gets a new last-write time: each query reloads both
//              files and draws the item
//     touch    only the change of the last-write time, to subtract from `changed`
// DIRECTORY holds talloplugin_ppc.dll, options and traffic.dat.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/todaycmn.h"

namespace {

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TODAYM_GETCOLOR:
      return RGB(0, 0, 0);
    case TODAYM_DRAWWATERMARK: {
      auto* info = reinterpret_cast<TODAYDRAWWATERMARKINFO*>(lParam);
      FillRect(info->hdc, &info->rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      return TRUE;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// A new last-write time for the file, different from every earlier one.
void Touch(const std::string& path, long i) {
  timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + i, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: query_cost quiet|changed|touch REPEATS DIRECTORY\n");
    return 2;
  }
  std::string mode = argv[1];
  long repeats = std::strtol(argv[2], nullptr, 10);
  std::string directory = argv[3];
  std::string traffic = directory + "/traffic.dat";
  if (mode == "touch") {
    for (long i = 0; i < repeats; ++i) Touch(traffic, i);
    return 0;
  }

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = HostProc;
  windowClass.lpszClassName = u"QueryCostHost";
  RegisterClassW(&windowClass);
  HWND host =
      CreateWindowExW(0, u"QueryCostHost", u"Today", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  HMODULE library = LoadLibraryW(wce::ToDevicePath(directory + "/talloplugin_ppc.dll").c_str());
  auto initialize = reinterpret_cast<PFNCUSTOMINITIALIZEITEM>(
      GetProcAddressW(library, MAKEINTRESOURCEW(ORDINAL_INITIALIZATION)));
  if (host == nullptr || initialize == nullptr) {
    std::fprintf(stderr, "query_cost: no host window or no item library in %s\n",
                 directory.c_str());
    return 1;
  }
  TODAYLISTITEM listItem{};
  HWND item = initialize(&listItem, host);
  auto query = [&] {
    return SendMessageW(item, WM_TODAYCUSTOM_QUERYREFRESHCACHE, reinterpret_cast<WPARAM>(&listItem),
                        0);
  };
  query();  // the height
  MoveWindow(item, 0, 0, 240, static_cast<int>(listItem.cyp), TRUE);
  query();  // the first reload
  for (long i = 0; i < repeats; ++i) {
    if (mode == "changed") {
      Touch(traffic, i);
    }
    query();
  }
  DestroyWindow(item);
  DestroyWindow(host);
  FreeLibrary(library);
  return 0;
}

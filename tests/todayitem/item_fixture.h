// The real talloplugin_ppc.dll loaded into the test, which stands in for the Today screen: a host
// window that answers the item's colour and watermark requests and counts them, store files in a
// directory of the test's own beside the library, and a watch on that directory that counts the
// opens and reads of each store file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"
#include "platform/todaycmn.h"
#include "tests/support/temp_dir.h"

// Pixels copied out of a device context: 0x00RRGGBB.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// What the host answers: the watermark is one plain colour, so that every pixel of it is known.
constexpr COLORREF kHostTextColour = RGB(0, 0, 96);
constexpr std::uint32_t kWatermarkPixel = 0x28A05A;  // RGB(40, 160, 90) as 0x00RRGGBB
constexpr COLORREF kWatermarkColour = RGB(40, 160, 90);

struct StoreAccess {
  int opens = 0;
  int reads = 0;
};

class TodayItemTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the library from the test's directory (or from `directory`, where the test put a copy)
  // and makes the item; false when either failed.
  bool LoadItem(const std::string& directory = "");
  void UnloadItem();
  // The refresh query as the Today screen sends it; the host lays the item out at the height the
  // first one reports.
  LRESULT Query();
  void Select(bool selected);
  // Invalidates the item and lets it paint (WM_ERASEBKGND and WM_PAINT).
  void Repaint();
  void Pump();

  // What the item's window shows.
  Picture Shown();
  // The item's line drawn alone over the watermark colour with the item's font and colour, in a
  // picture of the item's size, for comparing with what the item shows. In paint mode the line is
  // drawn over the key colour, which then lets the watermark through, as the item's paint does.
  Picture Reference(const char16_t* line, bool paintMode = false);

  void WriteOptions(double allowanceMB);
  void WriteTraffic(const TrafficRecord& record);
  // Opens and reads of one store file since the last call.
  StoreAccess AccessSince(const std::string& name);

  int ScaleX(int v) const;
  int ScaleY(int v) const;

  testing_support::TempDir store;
  HMODULE library = nullptr;
  HWND host = nullptr;
  HWND item = nullptr;
  TODAYLISTITEM listItem{};

 public:
  // Requests the host answered: every drawing of an unselected item asks for the text colour.
  int watermarkRequests = 0;
  int colourRequests = 0;

 private:
  int watch_ = -1;
  std::vector<std::pair<std::string, int>> events_;  // name, inotify mask
  void DrainEvents();
};

// The same region of two pictures holds the same pixels.
::testing::AssertionResult SameRegion(const Picture& a, const Picture& b, const RECT& region);

// A fresh statistics window per test on the headless screen, with store files in a directory of the
// test's own, and ways to read back what was drawn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/display.h"
#include "platform/gdi_bridge.h"
#include "tests/support/temp_dir.h"
#include "viewer/viewer.h"

// Pixels copied out of a device context: 0x00RRGGBB.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[y * width + x]; }
};

class ViewerWindow : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the watched names (slot -> name) and the allowance, then fits the layout to them.
  void Watch(const std::vector<std::pair<int, const char16_t*>>& names, double allowanceMB = 0.0);
  // All ten slots watched: a picture taller than any screen's client area.
  void WatchAllSlots();
  // Handles every queued message (a key becomes a scroll request and is handled too).
  void Pump();
  // The rendered statistics picture (the off-screen bitmap), after a render.
  Picture Rendered();
  // What the window shows: its client area.
  Picture Shown();
  // A line drawn alone on white with DrawTextInFont, in a picture of the size of `rect`'s right
  // and bottom, for comparing with a rendered line.
  static Picture Reference(const RECT& rect, const char16_t* text, int size, int weight,
                           UINT format);
  void WriteTraffic(const TrafficRecord& record);
  TrafficRecord ReadTraffic();
  // Answers the next message box with a key (VK_RETURN: the first button, VK_ESCAPE: the last).
  void AnswerNextMessageBox(WPARAM key);

  testing_support::TempDir store;
  RECT Client();
};

// Waits (up to 10 s) until another program holds the file with share mode 0, so that this process
// can no longer open it.
bool WaitUntilHeldElsewhere(LPCWSTR path);

// The same region of two pictures holds the same pixels.
::testing::AssertionResult SameRegion(const Picture& a, const Picture& b, const RECT& region);

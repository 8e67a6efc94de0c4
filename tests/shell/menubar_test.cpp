/*
 * Creates menu bars under a window of the test's own, drives them with text requests (rotate, key,
 * tap) and checks where the bar and its popup lie and which messages the owner gets. OwnerProc
 * records commands and setting changes in the global `seen`, which SetUp empties for each test.
 * Request hands its text to HandleControlRequest and then drains the message queue, since queued
 * messages reach OwnerProc only when dispatched. Expectations about `seen` or Commands() therefore
 * come after a Request.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/shell.h"
#include "platform/user/layer.h"
#include "tests/user/test_env.h"

namespace {

// Evaluated during static initialisation, so the runtime directory is asked for before any test
// body runs.
const std::string& kDir = user_tests::RuntimeDir();

std::vector<std::pair<UINT, WPARAM>> seen;

LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND || message == WM_SETTINGCHANGE)
    seen.emplace_back(message, wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class name can be registered only once per process, so the static keeps the first result
    // for the later tests.
    static bool registered = [] {
      WNDCLASSW info{};
      info.lpfnWndProc = OwnerProc;
      info.lpszClassName = u"Owner";
      return RegisterClassW(&info) != 0;
    }();
    ASSERT_TRUE(registered);
    owner = CreateWindowExW(0, u"Owner", u"owner", WS_VISIBLE, CW_USEDEFAULT, 0, 0, 0, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // Cleared after the window exists, so that messages sent during its creation do not count.
    seen.clear();
  }
  void TearDown() override { DestroyWindow(owner); }
  static void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  static void Request(const std::string& request) {
    EXPECT_EQ(wce::user::HandleControlRequest(request), "ok\n") << request;
    Drain();
  }
  // The low word of a WM_COMMAND's wParam is the command id; the high word, a notification code,
  // is dropped.
  std::vector<WPARAM> Commands() {
    std::vector<WPARAM> commands;
    for (auto& [message, wParam] : seen) {
      if (message == WM_COMMAND)
        commands.push_back(LOWORD(wParam));
    }
    return commands;
  }
  HWND Create(UINT id, UINT size = 36) {
    SHMENUBARINFO info{};
    info.cbSize = size;
    info.hwndParent = owner;
    info.nToolBarId = id;
    return SHCreateMenuBar(&info) ? info.hwndMB : nullptr;
  }
  HWND owner = nullptr;
};

TEST_F(MenuBarTest, RefusesAMissingResourceABadSizeAndNoParent) {
  EXPECT_EQ(Create(999), nullptr);
  EXPECT_EQ(Create(101, 20), nullptr);
  SHMENUBARINFO info{};
  info.cbSize = sizeof info;
  info.nToolBarId = 101;
  EXPECT_FALSE(SHCreateMenuBar(&info));
}

TEST_F(MenuBarTest, LiesOverTheBottomBandAndFollowsTheScreenWhenItTurns) {
  HWND bar = Create(101);
  ASSERT_NE(bar, nullptr);
  RECT rect{};
  GetWindowRect(bar, &rect);
  EXPECT_EQ(rect.top, GetSystemMetrics(SM_CYSCREEN) - 26);
  EXPECT_EQ(rect.right, GetSystemMetrics(SM_CXSCREEN));
  Request("rotate");
  GetWindowRect(bar, &rect);
  EXPECT_EQ(rect.top, GetSystemMetrics(SM_CYSCREEN) - 26);
  EXPECT_EQ(rect.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
  // Turning the screen must tell the owner exactly once; a second message would fail here.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, WM_SETTINGCHANGE);
  EXPECT_EQ(seen[0].second, SETTINGCHANGE_RESET);
  Request("rotate");
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
  DestroyWindow(bar);
}

TEST_F(MenuBarTest, KeysAndTapsSendTheCommandsOfTheButtonsAndThePopup) {
  HWND bar = Create(101);
  ASSERT_NE(bar, nullptr);
  // Ten pixels above the lower edge, which is inside the bar's 26-pixel band.
  int y = GetSystemMetrics(SM_CYSCREEN) - 10;
  Request("key 112");  // F1, the left soft key
  Request("tap 60 " + std::to_string(y));
  // The key and the tap at x = 60 reach the same button, so its command arrives twice.
  EXPECT_EQ(Commands(), (std::vector<WPARAM>{40011, 40011}));
  seen.clear();
  // The drop-down key only opens its popup; its item 0 ("重置") is at the popup's top.
  Request("key 113");
  EXPECT_TRUE(Commands().empty());
  HWND popup = FindWindowW(u"MenuPopup", nullptr);
  ASSERT_NE(popup, nullptr);
  RECT rect{};
  GetWindowRect(popup, &rect);
  EXPECT_EQ(rect.bottom, GetSystemMetrics(SM_CYSCREEN) - 26);
  EXPECT_EQ(rect.right, GetSystemMetrics(SM_CXSCREEN));
  // The middle of the popup's width, 8 pixels below its top, falls on the first item.
  Request("tap " + std::to_string((rect.left + rect.right) / 2) + " " +
          std::to_string(rect.top + 8));
  EXPECT_EQ(Commands(), (std::vector<WPARAM>{40013}));
  EXPECT_EQ(FindWindowW(u"MenuPopup", nullptr), nullptr);
  DestroyWindow(bar);
}

}  // namespace

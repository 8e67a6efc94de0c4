/*
 * Tests the message queue and the windowing calls around it from inside the test process, with no
 * second program. Each test creates a window whose procedure appends selected messages to the
 * shared list `seen`, then posts, sends, steps the clock or injects a tap. Posted messages, timers
 * and paints wait until a test pumps them, with Drain() or its own peek or get calls, so the order
 * in which they come out can be checked. `seen` outlives a single test, so the fixture empties it
 * once the new window's start-up messages have been pumped.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi.h"
#include "platform/user.h"
#include "platform/user/layer.h"
#include "tests/support/frozen_clock.h"
#include "tests/user/test_env.h"

namespace {

// Bound during static initialisation, so RuntimeDir() has already run before the first test
// starts.
const std::string& kDir = user_tests::RuntimeDir();

// Message and wParam pairs in order of arrival, except that WM_LBUTTONUP stores its lParam, which
// holds the tap's point. The window is not recorded, so entries from a parent, child or owned
// window look alike.
std::vector<std::pair<UINT, WPARAM>> seen;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER || message == WM_TIMER || message == WM_LBUTTONUP || message == WM_PAINT) {
    seen.emplace_back(message, message == WM_LBUTTONUP ? static_cast<WPARAM>(lParam) : wParam);
  }
  // Posting from inside a handler lets a test see where a message lands when it is queued during a
  // SendMessageW call.
  if (message == WM_USER + 2)
    PostMessageW(window, WM_USER + 4, 0, 0);
  return DefWindowProcW(window, message, wParam, lParam);
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class name can be registered only once per process, so the static runs this for the first
    // test alone and keeps the result for later ones to assert.
    static bool registered = [] {
      WNDCLASSW info{};
      info.lpfnWndProc = RecordingProc;
      info.lpszClassName = u"Recorder";
      return RegisterClassW(&info) != 0;
    }();
    ASSERT_TRUE(registered);
    // Created without WS_VISIBLE, so tests that need painting or input call ShowWindow first.
    // WS_VSCROLL is there for the scroll bar test.
    window = CreateWindowExW(0, u"Recorder", u"rec", WS_VSCROLL, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Drain();
    seen.clear();
  }
  void TearDown() override {
    DestroyWindow(window);
    Drain();
    wce::UseRealClock();
  }
  // Dispatches everything that is ready now, without waiting.
  static void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT belongs to no window and ends the pump instead of being dispatched.
      if (msg.message == WM_QUIT)
        break;
      DispatchMessageW(&msg);
    }
  }
  HWND window = nullptr;
};

// The send bypasses the queue, so `seen` holds one entry before Drain(). By then the queue is + 1,
// + 4, + 3, because + 4 was posted while the send was running.
TEST_F(QueueTest, PostedMessagesArriveAfterSentOnesAndInOrder) {
  PostMessageW(window, WM_USER + 1, 0, 0);
  SendMessageW(window, WM_USER + 2, 0, 0);  // answered at once; posts WM_USER + 4 behind + 1
  PostMessageW(window, WM_USER + 3, 0, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, WM_USER + 2);
  Drain();
  std::vector<UINT> order;
  for (auto& [message, wParam] : seen) order.push_back(message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 2, WM_USER + 1, WM_USER + 4, WM_USER + 3}));
}

// Message + 6 is posted after the quit request and still comes out before it. GetMessageW returns
// FALSE for WM_QUIT, whose wParam carries the exit code 3.
TEST_F(QueueTest, QuitComesOnlyAfterTheQueueIsEmpty) {
  PostMessageW(window, WM_USER + 5, 0, 0);
  PostQuitMessage(3);
  PostMessageW(window, WM_USER + 6, 0, 0);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 5);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 6);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(QueueTest, TimersFireOnTheProgramsClockOncePerDueTime) {
  wce::FreezeClock(SYSTEMTIME{2007, 1, 0, 15, 10, 0, 0, 0});
  ASSERT_EQ(SetTimer(window, 107, 2700, nullptr), 107u);
  MSG msg;
  // Fetches ticks without dispatching them, so RecordingProc never sees them and `seen` stays
  // unchanged.
  auto ticks = [&] {
    int count = 0;
    while (PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
      EXPECT_EQ(msg.wParam, 107u);
      ++count;
    }
    return count;
  };
  EXPECT_EQ(ticks(), 0);
  // The frozen clock is stepped, as a Sleep would move it, without waiting for real.
  testing_support::StepFrozenClock(2699);
  EXPECT_EQ(ticks(), 0);
  testing_support::StepFrozenClock(1);
  EXPECT_EQ(ticks(), 1);
  testing_support::StepFrozenClock(10 *
                                   2700);  // many periods late: still one tick, as on the device
  EXPECT_EQ(ticks(), 1);
  // A due timer waits behind posted messages.
  testing_support::StepFrozenClock(2700);
  PostMessageW(window, WM_USER + 7, 0, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 7);
  EXPECT_TRUE(KillTimer(window, 107));
  // The tick that came due before KillTimer was never fetched. A count of 0 shows that it went
  // with the timer, and that two more periods add nothing.
  testing_support::StepFrozenClock(5400);
  EXPECT_EQ(ticks(), 0);
  EXPECT_FALSE(KillTimer(window, 107));
}

TEST_F(QueueTest, PaintComesAfterPostedMessagesAndOnlyWhileSomethingIsInvalid) {
  ShowWindow(window, SW_SHOW);
  PostMessageW(window, WM_USER + 8, 0, 0);
  Drain();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, WM_USER + 8);
  EXPECT_EQ(seen[1].first, WM_PAINT);
  seen.clear();
  Drain();
  EXPECT_TRUE(seen.empty());  // DefWindowProcW's paint validated the window
  InvalidateRect(window, nullptr, FALSE);
  // UpdateWindow delivers WM_PAINT directly, so the entry appears without a Drain().
  UpdateWindow(window);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, WM_PAINT);
}

TEST_F(QueueTest, DefaultWindowCoversTheWorkAreaBelowTheTitleBand) {
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.top, 26);  // ScaleY(26) at 96 dpi
  EXPECT_EQ(work.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(work.bottom, GetSystemMetrics(SM_CYSCREEN));
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, work.left);
  EXPECT_EQ(rect.top, work.top);
  EXPECT_EQ(rect.right, work.right);
  EXPECT_EQ(rect.bottom, work.bottom);
}

// With a minimum of 0 the range holds max + 1 positions, and the bar shows while that exceeds the
// page. For max 100 that is 101 positions: a page of 100 leaves one over and shows the bar, a page
// of 101 covers them all and hides it.
TEST_F(QueueTest, ScrollBarShowsOnlyWhileTheRangeExceedsThePage) {
  RECT full{};
  GetClientRect(window, &full);
  struct Case {
    int max;
    UINT page;
    bool shown;
  } cases[] = {{100, 50, true}, {100, 101, false}, {100, 100, true}, {0, 1, false}};
  for (const Case& c : cases) {
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE, 0, c.max, c.page, 0, 0};
    SetScrollInfo(window, SB_VERT, &info, TRUE);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, full.right - (c.shown ? GetSystemMetrics(SM_CXVSCROLL) : 0))
        << "max " << c.max << " page " << c.page;
  }
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE, 0, 300, 101, 0, 0};
  SetScrollInfo(window, SB_VERT, &info, TRUE);
  // Returns the previous position, 0, not the new one. The requested 1000 is clamped to 300 - 101
  // + 1 = 200.
  EXPECT_EQ(SetScrollPos(window, SB_VERT, 1000, TRUE), 0);
  SCROLLINFO back{sizeof back, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(window, SB_VERT, &back));
  EXPECT_EQ(back.nPos, 200);  // max - page + 1
  EXPECT_EQ(back.nMax, 300);
  EXPECT_EQ(back.nPage, 101u);
}

TEST_F(QueueTest, TapReachesTheChildUnderTheStylusAtItsClientPoint) {
  ShowWindow(window, SW_SHOW);
  HWND child = CreateWindowExW(0, u"Recorder", u"child", WS_CHILD | WS_VISIBLE, 10, 20, 50, 50,
                               window, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  Drain();
  seen.clear();
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  struct Case {
    int x, y;
    // The child covers 10..60 by 20..70 of the parent's client area. The first tap, at 15,27,
    // falls inside it and becomes 5,7; the second, at 100,100, misses it and reaches the parent
    // unchanged. As `seen` names no window, these coordinates are what tells the receiver apart.
    int clientX, clientY;
  } cases[] = {{work.left + 15, work.top + 27, 5, 7}, {work.left + 100, work.top + 100, 100, 100}};
  for (const Case& c : cases) {
    seen.clear();
    EXPECT_EQ(
        wce::user::HandleControlRequest("tap " + std::to_string(c.x) + " " + std::to_string(c.y)),
        "ok\n");
    Drain();
    bool found = false;
    for (auto& [message, lParam] : seen) {
      if (message == WM_LBUTTONUP) {
        found = true;
        EXPECT_EQ(GET_X_LPARAM(static_cast<LPARAM>(lParam)), c.clientX);
        EXPECT_EQ(GET_Y_LPARAM(static_cast<LPARAM>(lParam)), c.clientY);
      }
    }
    EXPECT_TRUE(found) << c.x << "," << c.y;
  }
  DestroyWindow(child);
}

// A handle with its low bit set brings forward the popup the window owns, while the plain handle
// brings forward the window itself. `other` is created last and visible, so it starts in front and
// the first call has something to change.
TEST_F(QueueTest, ForegroundWithTheLowBitBringsTheOwnedWindowForward) {
  ShowWindow(window, SW_SHOW);
  HWND owned = CreateWindowExW(0, u"Recorder", u"dialog", WS_POPUP | WS_VISIBLE, 20, 40, 100, 100,
                               window, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExW(0, u"Recorder", u"other", WS_VISIBLE, CW_USEDEFAULT, 0, 0, 0,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(GetForegroundWindow(), other);
  ASSERT_TRUE(
      SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(window) | 1)));
  EXPECT_EQ(GetForegroundWindow(), owned);
  ASSERT_TRUE(SetForegroundWindow(other));
  ASSERT_TRUE(SetForegroundWindow(window));
  EXPECT_EQ(GetForegroundWindow(), window);
  EXPECT_EQ(FindWindowW(u"recorder", u"dialog"), owned);  // class names ignore case
  DestroyWindow(other);
  DestroyWindow(owned);
}

}  // namespace

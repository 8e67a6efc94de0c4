// The main window's commands: scrolling, reset, rotation and closing.
#include <unistd.h>

#include "core/billing.h"
#include "platform/user/layer.h"
#include "tests/support/program.h"
#include "tests/viewer/viewer_fixture.h"

namespace {

using testing_support::Program;

struct ShownBox {
  std::u16string title;
  std::u16string text;
};
std::vector<ShownBox> shownBoxes;

// Answers every message box with Enter (Yes to the reset question) and notes its title and text.
void CALLBACK AnswerEveryBox(HWND, UINT, UINT_PTR, DWORD) {
  wce::user::Window* box = wce::user::ActiveWindow();
  if (box == nullptr || box->windowClass->name != u"MessageBox")
    return;
  ShownBox shown{box->title, {}};
  for (wce::user::Window* child : box->children) {
    if (child->id == 0)
      shown.text = child->title;  // the text is the box's child without an identifier
  }
  shownBoxes.push_back(shown);
  PostMessageW(GetActiveWindow(), WM_KEYDOWN, VK_RETURN, 0);
}

class Commands : public ViewerWindow {
 protected:
  void Key(WPARAM key) {
    SendMessageW(Viewer.MainWindow, WM_KEYDOWN, key, 0);
    Pump();
  }
  LONG Highest() {
    const RECT& content = Viewer.Layout.ContentRect;
    RECT client = Client();
    return (content.bottom - content.top) - (client.bottom - client.top);
  }
  TrafficRecord Counted() {
    TrafficRecord r{};
    InitTrafficRecord(r);
    r.DailyBytes[0] = 100;
    r.DailyBytes[20] = 200;
    r.LastMonthBytes = 3000;
    r.LifetimeBytes = 1000;
    r.ConnectionState[0] = Connected;
    SetSlotText(r.IpAddress[0], u"10.0.0.1");
    SYSTEMTIME next{2007, 4, 0, 15, 0, 0, 0, 0};
    r.NextBillingDate = next;
    return r;
  }
  void Command(WORD id) { SendMessageW(Viewer.MainWindow, WM_COMMAND, id, 0); }
};

TEST_F(Commands, ArrowKeysMoveTenPixelsAndStopExactlyAtBothEnds) {
  WatchAllSlots();
  ASSERT_GT(Highest(), 10);
  Key(VK_DOWN);
  EXPECT_EQ(Viewer.ScrollOffset, 10);
  Key(VK_LEFT);
  EXPECT_EQ(Viewer.ScrollOffset, 10) << "other keys do nothing";
  for (int i = 0; i < 200; ++i) Key(VK_DOWN);
  EXPECT_EQ(Viewer.ScrollOffset, Highest()) << "the last row meets the bottom of the client area";
  Key(VK_UP);
  EXPECT_EQ(Viewer.ScrollOffset, Highest() - 10);
  for (int i = 0; i < 200; ++i) Key(VK_UP);
  EXPECT_EQ(Viewer.ScrollOffset, 0);

  SendMessageW(Viewer.MainWindow, WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(Viewer.ScrollOffset, std::min<LONG>(Highest(), Client().bottom + 1));
  SendMessageW(Viewer.MainWindow, WM_VSCROLL, SB_BOTTOM, 0);
  SendMessageW(Viewer.MainWindow, WM_VSCROLL, SB_PAGEUP, 0);
  EXPECT_EQ(Viewer.ScrollOffset, 0);
}

TEST_F(Commands, ArrowKeysDoNothingWhenThePictureFits) {
  Watch({{0, u"GPRS"}});
  Key(VK_DOWN);
  EXPECT_EQ(Viewer.ScrollOffset, 0);
}

TEST_F(Commands, AnsweringNoToTheResetChangesNothing) {
  Watch({{0, u"GPRS"}});
  WriteTraffic(Counted());
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  AnswerNextMessageBox(VK_ESCAPE);
  Command(40013);
  TrafficRecord stored = ReadTraffic();
  EXPECT_EQ(SumDailyBytes(stored), 300u);
  EXPECT_EQ(stored.LastMonthBytes, 3000u);
  EXPECT_EQ(SumDailyBytes(Viewer.Traffic), 300u);
}

TEST_F(Commands, AnsweringYesClearsThePeriodButKeepsTheAllTimeTotal) {
  Watch({{0, u"GPRS"}});
  WriteTraffic(Counted());
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  // The monitor counted more after the viewer's last refresh.
  TrafficRecord later = Counted();
  later.LifetimeBytes = 5000;
  WriteTraffic(later);

  AnswerNextMessageBox(VK_RETURN);
  Command(40013);
  TrafficRecord stored = ReadTraffic();
  EXPECT_EQ(SumDailyBytes(stored), 0u);
  EXPECT_EQ(stored.LastMonthBytes, 0u);
  EXPECT_EQ(stored.ConnectionState[0], Disconnected);
  EXPECT_TRUE(SlotIsEmpty(stored.IpAddress[0]));
  EXPECT_EQ(stored.LifetimeBytes, 5000u) << "the bytes stored since the last refresh are kept";
  SYSTEMTIME now{};
  GetLocalTime(&now);
  SYSTEMTIME expected{};
  ComputeNextBillingDate(15, now, expected);
  EXPECT_EQ(CompareDates(stored.NextBillingDate, expected), 0);
  EXPECT_EQ(Viewer.Traffic.LifetimeBytes, 5000u) << "and the view shows the file";
}

// Yes to the reset question while another program holds, through every attempt, the lock
// (`options`) or `traffic.dat` under it: nothing is written, the view keeps the file's values, and
// a second box with the application's title says the reset was not done.
TEST_F(Commands, AResetThatCannotBeDoneWritesNothingAndSaysSo) {
  for (const char* held : {"options", "traffic.dat"}) {
    SCOPED_TRACE(held);
    Watch({{0, u"GPRS"}});
    WriteTraffic(Counted());
    SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
    // flock(1) takes the same exclusive hold that a share-mode-0 open does.
    Program holder({"flock", "-x", store.File(held), "sleep", "30"}, {});
    ASSERT_TRUE(WaitUntilHeldElsewhere(
        (std::string(held) == "options" ? Viewer.OptionsPath : Viewer.TrafficPath)));
    shownBoxes.clear();
    SetTimer(Viewer.MainWindow, 4343, 20, AnswerEveryBox);
    Command(40013);
    KillTimer(Viewer.MainWindow, 4343);
    holder.Kill();
    TrafficRecord stored = ReadTraffic();
    EXPECT_EQ(SumDailyBytes(stored), 300u) << "nothing was written";
    EXPECT_EQ(SumDailyBytes(Viewer.Traffic), 300u) << "the view shows the file's values";
    EXPECT_EQ(Viewer.Traffic.ConnectionState[0], Connected);
    ASSERT_EQ(shownBoxes.size(), 2u) << "the question, then the answer";
    EXPECT_EQ(shownBoxes[1].title, std::u16string(Viewer.Title));
    EXPECT_NE(shownBoxes[1].text.find(u"could not be reset"), std::u16string::npos)
        << wce::ToUtf8(shownBoxes[1].text);
  }
}

// A reader holds `traffic.dat` through all five reads under the lock and lets go before the five
// writes are over: resetting the copy of the last refresh then would put back older totals.
TEST_F(Commands, AResetWhoseReadUnderTheLockIsRefusedLosesNoBytes) {
  Watch({{0, u"GPRS"}});
  WriteTraffic(Counted());
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  TrafficRecord later = Counted();
  later.LifetimeBytes = 5000;
  WriteTraffic(later);
  Program holder({"flock", "-x", store.File("traffic.dat"), "sleep", "1.5"}, {});
  ASSERT_TRUE(WaitUntilHeldElsewhere(Viewer.TrafficPath));
  SetTimer(Viewer.MainWindow, 4343, 20, AnswerEveryBox);  // the question and what became of it
  Command(40013);
  KillTimer(Viewer.MainWindow, 4343);
  holder.WaitForExit(20000);
  EXPECT_EQ(ReadTraffic().LifetimeBytes, 5000u)
      << "the bytes stored since the last refresh are kept";
}

TEST_F(Commands, RotationRefitsTheWindowAndScrollsToTheTop) {
  WatchAllSlots();
  SendMessageW(Viewer.MainWindow, WM_VSCROLL, SB_PAGEDOWN, 0);
  ASSERT_GT(Viewer.ScrollOffset, 0);
  RECT before = Client();
  wce::user::RotateAndNotify();
  Pump();
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT window{};
  GetWindowRect(Viewer.MainWindow, &window);
  EXPECT_EQ(window.left, work.left);
  EXPECT_EQ(window.top, work.top);
  EXPECT_EQ(window.right - window.left, work.right - work.left + 1);
  EXPECT_EQ(window.bottom - window.top, work.bottom - ScaleY(26) - work.top + 1);
  EXPECT_EQ(Viewer.ScrollOffset, 0);
  RECT after = Client();
  EXPECT_NE(after.right, before.right);
  EXPECT_EQ(Viewer.Layout.DayRect.right, after.right - 4) << "lines span the new width";
  wce::user::RotateAndNotify();
  Pump();
}

TEST_F(Commands, MinimisingCloses) {
  Watch({{0, u"GPRS"}});
  SendMessageW(Viewer.MainWindow, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_FALSE(IsWindow(Viewer.MainWindow));
  MSG message{};
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
}

WPARAM closingCommand = IDCANCEL;

// Ends the dialog in front, once there is one, with `closingCommand`.
void CALLBACK CloseDialog(HWND window, UINT, UINT_PTR id, DWORD) {
  wce::user::Window* active = wce::user::ActiveWindow();
  if (active == nullptr || active->windowClass->name != u"Dialog")
    return;
  KillTimer(window, id);
  PostMessageW(GetActiveWindow(), WM_COMMAND, closingCommand, 0);
}

TEST_F(Commands, OtherSettingChangesDoNothingAndClosingTheOptionsDialogRefreshes) {
  InitCommonControls();
  WatchAllSlots();
  SendMessageW(Viewer.MainWindow, WM_VSCROLL, SB_PAGEDOWN, 0);
  LONG offset = Viewer.ScrollOffset;
  SendMessageW(Viewer.MainWindow, WM_SETTINGCHANGE, 0x1234, 0);
  EXPECT_EQ(Viewer.ScrollOffset, offset);
  // Options ends with Cancel (the About dialog's own tests close that one).
  for (auto [command, closing] : {std::pair<WORD, WPARAM>{40005, IDCANCEL}}) {
    InitTrafficRecord(Viewer.Traffic);
    WriteTraffic(Counted());
    Viewer.NeedsRedraw = false;
    closingCommand = closing;
    SetTimer(Viewer.MainWindow, 4545, 10, CloseDialog);
    Command(command);
    KillTimer(Viewer.MainWindow, 4545);
    EXPECT_EQ(SumDailyBytes(Viewer.Traffic), 300u)
        << command << ": the common ending re-read traffic.dat";
    EXPECT_TRUE(IsWindow(Viewer.MainWindow));
  }
}

}  // namespace

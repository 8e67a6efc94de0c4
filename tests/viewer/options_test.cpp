// The Options dialog, opened by the viewer's Options command on the headless screen and driven from
// a timer inside its modal loop.
#include <chrono>
#include <cstring>
#include <functional>

#include "core/billing.h"
#include "platform/net_testing.h"
#include "platform/user/layer.h"
#include "tests/support/program.h"
#include "tests/viewer/viewer_fixture.h"

namespace {

using testing_support::Program;
using wce::ToUtf8;

// The command identifier that Run sends to the main window to open the dialog; it has to match the
// one the viewer handles.
constexpr WORD kCommandOptions = 40005;

// Handed from Run to ActInDialog through a global because a timer callback carries no pointer of
// the caller's. It is non-empty only until the dialog has come up.
std::function<void(HWND)> pendingAction;
// Text of the message box answered last, empty while none has been.
std::u16string answeredText;

// The active window may be missing between two windows, so null counts as "not this class".
bool ActiveIs(const char16_t* className) {
  wce::user::Window* active = wce::user::ActiveWindow();
  return active != nullptr && active->windowClass->name == className;
}

// Ticks on the main window's timer until the dialog is the active window, then runs the action
// once. The timer is killed and the action taken out before the call, because an action may let
// messages through and a further tick would otherwise start it again.
void CALLBACK ActInDialog(HWND window, UINT, UINT_PTR id, DWORD) {
  if (!ActiveIs(u"Dialog"))
    return;
  KillTimer(window, id);
  auto action = std::move(pendingAction);
  // A moved-from std::function has no guaranteed state, and Run takes an empty one as the sign
  // that the action ran.
  pendingAction = nullptr;
  action(GetActiveWindow());
}

// Counts the answers given. The first one triggers the extra OK, and a test that finds exactly 1
// afterwards knows that this OK opened no second box.
int boxesAnswered = 0;

// Answers every message box with Enter; before the first answer it also presses OK of the dialog
// under the box once more, as an impatient user would.
void CALLBACK AnswerBox(HWND, UINT, UINT_PTR, DWORD) {
  // The timer keeps running for the whole dialog, so most ticks find no box in front and do
  // nothing.
  if (!ActiveIs(u"MessageBox"))
    return;
  wce::user::Window* box = wce::user::ActiveWindow();
  for (wce::user::Window* child : box->children) {
    if (child->id == 0)
      answeredText = child->title;  // the text is the box's child without an identifier
  }
  // Both messages are posted, not sent, so the box's own loop takes them in order: the dialog gets
  // its second OK while the box is still open, and only then does Enter close the box.
  if (boxesAnswered++ == 0 && box->owner != nullptr)
    PostMessageW(wce::user::HandleOf(box->owner), WM_COMMAND, IDOK, 0);
  PostMessageW(GetActiveWindow(), WM_KEYDOWN, VK_RETURN, 0);
}

// Fixture for driving the dialog. A test sets the watched slots and the traffic file, passes Run
// an action that works the controls and ends the dialog, and afterwards compares the files in the
// store with the viewer's copies in memory. Checks after Run rely on it returning only when the
// dialog has closed.
class Options : public ViewerWindow {
 protected:
  void SetUp() override {
    ViewerWindow::SetUp();
    InitCommonControls();  // as the viewer's start-up does, for the list view's class
    // These globals outlive a test, so each test starts them afresh.
    answeredText.clear();
    boxesAnswered = 0;
    PhoneBook({"P1", "P2", "P3"});
  }
  void TearDown() override {
    // The choice of backend is not part of the fixture object; left in place it would still point
    // at this test's device file.
    wce::ForgetNetBackend();
    ViewerWindow::TearDown();
  }
  // Writes one entry per name in the order given. The dialog lists them the other way round, so
  // the last name here is row 0 there.
  void PhoneBook(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += "entry \"" + name + "\"\n";
    testing_support::WriteWholeFile(store.File("device.txt"), text);
    wce::SelectNetBackend(wce::NetBackend::Simulated, store.File("device.txt"));
  }
  // Opens the dialog with the Options command; `action` runs once the dialog is up and ends it.
  void Run(std::function<void(HWND)> action) {
    pendingAction = std::move(action);
    // The timer must be set before the command is sent: SendMessageW does not return until the
    // modal dialog has ended.
    SetTimer(Viewer.MainWindow, 4343, 10, ActInDialog);
    SendMessageW(Viewer.MainWindow, WM_COMMAND, kCommandOptions, 0);
    // ActInDialog stops its own timer when it fires, so this matters if the dialog never came up.
    // The timer for message boxes never stops itself and always needs the line below if it was
    // started.
    KillTimer(Viewer.MainWindow, 4343);
    KillTimer(Viewer.MainWindow, 4344);
    EXPECT_FALSE(static_cast<bool>(pendingAction)) << "the dialog never came up";
  }
  // To be called inside an action before Ok: the box that a refused save opens is modal, and
  // nothing after it would run until it is answered. Run stops the timer.
  static void AnswerMessageBoxes() { SetTimer(Viewer.MainWindow, 4344, 20, AnswerBox); }

  static HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }
  // Reads the first column from top to bottom, so an index in the result is also the row number
  // that Tick takes.
  static std::vector<std::u16string> ListItems(HWND dialog) {
    HWND list = Item(dialog, kOptionsListId);
    std::vector<std::u16string> items;
    int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      WCHAR text[kNameUnits] = {};
      ListView_GetItemText(list, i, 0, text, kNameUnits);
      items.emplace_back(text);
    }
    return items;
  }
  static void Tick(HWND dialog, int index) {
    ListView_SetCheckState(Item(dialog, kOptionsListId), index, TRUE);
  }
  // Posted, so the action returns first and the dialog's own loop handles the OK. Sent, it would
  // run the save, and any message box it opens, inside the action.
  static void Ok(HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDOK, 0); }
  static std::u16string Text(HWND control) {
    WCHAR text[64] = {};
    GetWindowTextW(control, text, 64);
    return text;
  }
  // Reads the file itself, not the viewer's copy. The record starts zeroed and at most its own
  // size is copied, so a missing or short file leaves the remaining fields zero and surplus bytes
  // are ignored.
  OptionsRecord StoredOptions() {
    OptionsRecord record{};
    std::string bytes = testing_support::ReadWholeFile(store.File("options"));
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
  }
  std::string StoredBytes(const char* name) {
    return testing_support::ReadWholeFile(store.File(name));
  }
  // A record with something in each field that a save may clear or must keep: 100 bytes in the
  // period, 3000 last month, 1000 in all, slot 0 connected. The billing date of 15 April 2099
  // keeps the period from running out while a test runs.
  TrafficRecord Counted() {
    TrafficRecord r{};
    InitTrafficRecord(r);
    r.DailyBytes[0] = 100;
    r.LastMonthBytes = 3000;
    r.LifetimeBytes = 1000;
    r.ConnectionState[0] = Connected;
    SetSlotText(r.IpAddress[0], u"10.0.0.1");
    r.NextBillingDate = SYSTEMTIME{2099, 4, 0, 15, 0, 0, 0, 0};
    return r;
  }
};

TEST_F(Options, ShowsThePhoneBookReversedAndStoresTickedEntriesInListOrder) {
  Watch({{3, u"P2"}, {4, u"gone"}});
  std::vector<std::u16string> shown;
  bool storedTicked = false;
  Run([&](HWND dialog) {
    shown = ListItems(dialog);
    // Read before anything is changed: P2 was stored in slot 3 but stands in row 1, so its tick
    // must have been found by name.
    storedTicked = ListView_GetCheckState(Item(dialog, kOptionsListId), 1) != FALSE;
    ListView_SetCheckState(Item(dialog, kOptionsListId), 1, FALSE);
    // Row 2 is ticked before row 0, yet P3 must be stored ahead of P1: slots are filled in list
    // order, not in the order of ticking. P2, now unticked, drops out and the names behind it
    // close up.
    Tick(dialog, 2);  // P1
    Tick(dialog, 0);  // P3
    Ok(dialog);
  });
  // "gone", watched but not in the phone book, follows it, ticked.
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"P3", u"P2", u"P1", u"gone"}));
  EXPECT_TRUE(storedTicked) << "a stored name shows ticked wherever its slot was";
  OptionsRecord stored = StoredOptions();
  EXPECT_EQ(SlotText(stored.ConnectionName[0]), u"P3");
  EXPECT_EQ(SlotText(stored.ConnectionName[1]), u"P1");
  EXPECT_EQ(SlotText(stored.ConnectionName[2]), u"gone");
  for (int slot = 3; slot < kConnectionSlots; ++slot) {
    EXPECT_TRUE(SlotIsEmpty(stored.ConnectionName[slot])) << "slot " << slot;
  }
  // Compares whole records byte by byte, so unused text behind a name must agree on disk and in
  // memory as well.
  EXPECT_EQ(std::memcmp(&stored, &Viewer.Options, sizeof stored), 0);
}

// A watched connection the phone book does not list at the moment (its interface exists only while
// its link is up, or the phone book cannot be read at all) stays watched through an OK that changes
// something else, and goes only when the user unticks it.
struct AbsentCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // The whole text of the simulated device file, which replaces the phone book made in SetUp.
  const char* device;
  bool untickWwan;
  // The rows expected from top to bottom: the phone book reversed, then the watched names it lacks
  // in the order of their slots.
  std::vector<std::u16string> shown;
  // The names expected in the slots from 0 on, that is, the rows still ticked at OK.
  std::vector<std::u16string> stored;
};

// GoogleTest finds this by argument lookup and uses it in its messages; without it, a case would
// be printed as raw bytes.
void PrintTo(const AbsentCase& c, std::ostream* out) {
  *out << c.name;
}

class OptionsAbsent : public Options, public testing::WithParamInterface<AbsentCase> {};

TEST_P(OptionsAbsent, AWatchedNameOutsideThePhoneBookIsKeptUntilUnticked) {
  const AbsentCase& c = GetParam();
  testing_support::WriteWholeFile(store.File("device.txt"), c.device);
  Watch({{0, u"ppp0"}, {1, u"eth0"}, {2, u"wwan0"}});
  std::vector<std::u16string> shown;
  Run([&](HWND dialog) {
    shown = ListItems(dialog);
    HWND list = Item(dialog, kOptionsListId);
    for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
      EXPECT_TRUE(ListView_GetCheckState(list, i)) << ToUtf8(shown[i]) << " shows ticked";
      if (c.untickWwan && shown[i] == u"wwan0")
        ListView_SetCheckState(list, i, FALSE);
    }
    // In the unreadable case the names are expected just as they were watched, so only the new
    // allowance shows that a save took place.
    SetDlgItemTextW(dialog, kOptionsAllowanceId, u"300");
    Ok(dialog);
  });
  EXPECT_EQ(shown, c.shown);
  OptionsRecord stored = StoredOptions();
  std::vector<std::u16string> names;
  // Empty slots are skipped: this compares which names are stored and in what order, not their
  // slot numbers.
  for (const auto& slot : stored.ConnectionName) {
    if (!SlotIsEmpty(slot))
      names.emplace_back(SlotText(slot));
  }
  EXPECT_EQ(names, c.stored);
  EXPECT_EQ(stored.MonthlyAllowanceMB, 300.0);
}

// In LinkDown the phone book gives eth0, then the absent ppp0 and wwan0 follow from slots 0 and 2,
// so a save moves eth0 to slot 0. In PhoneBookUnreadable the listing fails although an entry
// exists, and all three come from the slots in their old order. AllListed is the plain reversal.
INSTANTIATE_TEST_SUITE_P(Cases, OptionsAbsent,
                         testing::Values(AbsentCase{"LinkDown",
                                                    "entry eth0\n",
                                                    false,
                                                    {u"eth0", u"ppp0", u"wwan0"},
                                                    {u"eth0", u"ppp0", u"wwan0"}},
                                         AbsentCase{"LinkDownUnticked",
                                                    "entry eth0\n",
                                                    true,
                                                    {u"eth0", u"ppp0", u"wwan0"},
                                                    {u"eth0", u"ppp0"}},
                                         AbsentCase{"PhoneBookUnreadable",
                                                    "entry eth0\nfail RasEnumEntries 1003\n",
                                                    false,
                                                    {u"ppp0", u"eth0", u"wwan0"},
                                                    {u"ppp0", u"eth0", u"wwan0"}},
                                         AbsentCase{"AllListed",
                                                    "entry ppp0\nentry eth0\nentry wwan0\n",
                                                    false,
                                                    {u"wwan0", u"eth0", u"ppp0"},
                                                    {u"wwan0", u"eth0", u"ppp0"}}),
                         [](const testing::TestParamInfo<AbsentCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Options, ElevenTickedEntriesStoreTheFirstTenOfTheList) {
  std::vector<std::string> names;
  for (int i = 1; i <= 11; ++i) names.push_back("E" + std::to_string(i));
  PhoneBook(names);
  // All eleven rows are ticked. Rows 0 to 9 fill the ten slots, and E1 in row 10 is the one left
  // out.
  Run([&](HWND dialog) {
    for (int i = 0; i < 11; ++i) Tick(dialog, i);
    Ok(dialog);
  });
  OptionsRecord stored = StoredOptions();
  for (int slot = 0; slot < kConnectionSlots; ++slot) {
    // The list shows E11 first: the first ten of the list are E11 down to E2.
    EXPECT_EQ(ToUtf8(SlotText(stored.ConnectionName[slot])), "E" + std::to_string(11 - slot));
  }
}

TEST_F(Options, SeventyEntriesOfferTheFirstSixtyFourReversed) {
  std::vector<std::string> names;
  for (int i = 1; i <= 70; ++i) names.push_back("N" + std::to_string(i));
  PhoneBook(names);
  std::vector<std::u16string> shown;
  Run([&](HWND dialog) {
    shown = ListItems(dialog);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  ASSERT_EQ(shown.size(), 64u);
  // The cut comes before the reversal: N1 to N64 are taken and then turned round. The other order
  // would have shown N70 down to N7.
  EXPECT_EQ(shown.front(), u"N64");
  EXPECT_EQ(shown.back(), u"N1");
}

TEST_F(Options, TheAllowanceIsStoredAsTheTwoDecimalsTheFieldShows) {
  struct Case {
    const char16_t* typed;
    double stored;
    const char16_t* shown;
  };
  // 12.3456 is rounded, not cut off. A negative number is kept, and leading blanks are skipped.
  // Text that is no number, NaN, infinity and 1e400, which overflows a double, all become 0, and
  // so does 9e99 although a double can hold it; 1e10 passes.
  const Case cases[] = {
      {u"12.3456", 12.35, u"12.35"}, {u"abc", 0.0, u"0.00"},  {u"-5", -5.0, u"-5.00"},
      {u"  7", 7.0, u"7.00"},        {u"nan", 0.0, u"0.00"},  {u"inf", 0.0, u"0.00"},
      {u"1e400", 0.0, u"0.00"},      {u"9e99", 0.0, u"0.00"}, {u"1e10", 1e10, u"10000000000.00"},
  };
  for (const Case& c : cases) {
    std::u16string shownAfter;
    Run([&](HWND dialog) {
      SetDlgItemTextW(dialog, kOptionsAllowanceId, c.typed);
      // The save is called directly, not through OK, so the dialog stays open and the rewritten
      // field can be read. The Cancel that follows only closes the dialog and takes nothing back.
      SaveOptionsDialog(dialog);
      shownAfter = Text(Item(dialog, kOptionsAllowanceId));
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(Viewer.Options.MonthlyAllowanceMB, c.stored) << ToUtf8(c.typed);
    EXPECT_EQ(StoredOptions().MonthlyAllowanceMB, c.stored) << ToUtf8(c.typed);
    EXPECT_EQ(shownAfter, c.shown) << ToUtf8(c.typed);
  }
}

TEST_F(Options, TypedCharactersStopAtTenAndAStoredAllowanceShowsWithTwoDecimals) {
  Watch({}, 30.5);
  std::u16string before;
  std::u16string typed;
  Run([&](HWND dialog) {
    HWND edit = Item(dialog, kOptionsAllowanceId);
    before = Text(edit);
    // Selects the whole "30.50", so the first digit replaces it. Otherwise those five characters
    // would count towards the ten.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    // Characters go in one by one as typing, because the limit of an edit field applies to typed
    // input and not to text set by the program. Of the fifteen digits the last five are refused.
    for (char16_t c : std::u16string(u"123456789012345")) SendMessageW(edit, WM_CHAR, c, 0);
    typed = Text(edit);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(before, u"30.50");
  EXPECT_EQ(typed, u"1234567890");
}

TEST_F(Options, CancelChangesNothingInMemoryOrOnDisk) {
  Watch({{0, u"P1"}}, 5.0);
  WriteTraffic(Counted());
  // Stands for the periodic refresh: the viewer loads the traffic file just written into
  // Viewer.Traffic.
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  std::string optionsBefore = StoredBytes("options");
  std::string trafficBefore = StoredBytes("traffic.dat");
  OptionsRecord memoryBefore = Viewer.Options;
  Run([&](HWND dialog) {
    Tick(dialog, 0);
    // The index counts from 0, so 27 is the 28th.
    SendDlgItemMessageW(dialog, kOptionsBillingDayId, CB_SETCURSEL, 27, 0);
    SetDlgItemTextW(dialog, kOptionsAllowanceId, u"99");
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(StoredBytes("options"), optionsBefore);
  EXPECT_EQ(StoredBytes("traffic.dat"), trafficBefore);
  EXPECT_EQ(std::memcmp(&memoryBefore, &Viewer.Options, sizeof memoryBefore), 0);
  // An OK would have cleared this state, so finding it still connected shows that no part of the
  // save ran.
  EXPECT_EQ(Viewer.Traffic.ConnectionState[0], Connected);
}

TEST_F(Options, BillingDayZeroOrDamagedShowsOneAndOkStartsANewPeriod) {
  // 0 before the user chose a day; 45 from a damaged file.
  for (DWORD storedDay : {0u, 45u}) {
    // Set in memory only, since the dialog fills its controls from the viewer's copy.
    Viewer.Options.BillingDay = storedDay;
    WriteTraffic(Counted());
    SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
    // CB_GETCURSEL answers -1 when nothing is selected, so -2 can only mean that the action never
    // ran.
    LRESULT selected = -2;
    Run([&](HWND dialog) {
      selected = SendDlgItemMessageW(dialog, kOptionsBillingDayId, CB_GETCURSEL, 0, 0);
      Ok(dialog);
    });
    EXPECT_EQ(selected, 0) << storedDay << ": the day \"1\"";
    EXPECT_EQ(StoredOptions().BillingDay, 1u) << storedDay;
    TrafficRecord stored = ReadTraffic();
    // The stored day, 0 or 45, differs from the 1 that OK saves, and this counts as a changed
    // billing day: the period's 100 bytes and last month's 3000 go, the lifetime total stays.
    EXPECT_EQ(SumDailyBytes(stored), 0u) << storedDay;
    EXPECT_EQ(stored.LastMonthBytes, 0u) << storedDay;
    EXPECT_EQ(stored.LifetimeBytes, 1000u) << storedDay;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    SYSTEMTIME expected{};
    ComputeNextBillingDate(1, now, expected);
    EXPECT_EQ(CompareDates(stored.NextBillingDate, expected), 0) << storedDay;
  }
}

TEST_F(Options, TheSameDayKeepsThePeriodButClearsEveryConnectionState) {
  Watch({{0, u"P1"}});  // billing day 15
  WriteTraffic(Counted());
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  // Even with nothing changed, OK saves: slot 0 loses its state and address, while the counts and
  // the billing date stay because day 15 is still day 15.
  Run([&](HWND dialog) { Ok(dialog); });
  TrafficRecord stored = ReadTraffic();
  EXPECT_EQ(stored.DailyBytes[0], 100u);
  EXPECT_EQ(stored.LastMonthBytes, 3000u);
  EXPECT_EQ(CompareDates(stored.NextBillingDate, Counted().NextBillingDate), 0);
  EXPECT_EQ(stored.ConnectionState[0], Disconnected);
  EXPECT_TRUE(SlotIsEmpty(stored.IpAddress[0]));
}

TEST_F(Options, ChoosingADayWithTheComboBoxStoresIt) {
  Watch({{0, u"P1"}});
  Run([&](HWND dialog) {
    HWND box = Item(dialog, kOptionsBillingDayId);
    EXPECT_EQ(GetFocus(), box) << "the billing day has the focus";
    SendMessageW(box, WM_KEYDOWN, VK_RETURN, 0);  // opens the list
    EXPECT_TRUE(SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0));
    // The open list holds the stylus capture, which is how the test gets its window. The arrow
    // keys and Enter go to that window, not to the combo box.
    HWND dropped = wce::user::GetStylusCapture();
    // The 15th is index 14; three steps lead to index 17, the 18th.
    for (int i = 0; i < 3; ++i) SendMessageW(dropped, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(dropped, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_FALSE(SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0));
    Ok(dialog);
  });
  EXPECT_EQ(StoredOptions().BillingDay, 18u) << "three down from the 15th";
}

TEST_F(Options, WhileAnotherProgramHoldsOptionsNothingIsWrittenAndTheUserIsTold) {
  Watch({{0, u"P1"}}, 5.0);
  WriteTraffic(Counted());
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  std::string optionsBefore = StoredBytes("options");
  std::string trafficBefore = StoredBytes("traffic.dat");
  // The lock is held for 30 seconds, far longer than the save goes on trying, so every attempt is
  // refused.
  Program holder({"flock", "-x", store.File("options"), "sleep", "30"}, {});
  // The other process needs time to start and take the lock; without this wait the save could get
  // in first.
  ASSERT_TRUE(WaitUntilHeldElsewhere(Viewer.OptionsPath));
  auto started = std::chrono::steady_clock::now();
  Run([&](HWND dialog) {
    Tick(dialog, 0);
    SetDlgItemTextW(dialog, kOptionsAllowanceId, u"42");
    AnswerMessageBoxes();
    Ok(dialog);
  });
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(StoredBytes("options"), optionsBefore);
  EXPECT_EQ(StoredBytes("traffic.dat"), trafficBefore);
  EXPECT_NE(answeredText.find(u"not be saved"), std::u16string::npos) << ToUtf8(answeredText);
  // A second save would be refused as well and open another box, which the timer would answer and
  // count as 2.
  EXPECT_EQ(boxesAnswered, 1) << "an OK pressed while the message shows starts no second save";
  EXPECT_GE(waited, std::chrono::milliseconds(900)) << "five attempts 200 ms apart";
  EXPECT_EQ(Viewer.Options.MonthlyAllowanceMB, 5.0) << "the viewer goes on with what is stored";
  EXPECT_EQ(Viewer.Traffic.ConnectionState[0], Connected);
  EXPECT_TRUE(IsWindow(Viewer.MainWindow));
}

// OK tried again once the file is free does all that a first successful OK does: a save that was
// refused leaves nothing of its choices behind for the second to be compared with.
TEST_F(Options, ASaveTriedAgainAfterARefusalStartsTheNewPeriod) {
  Watch({{0, u"P1"}}, 5.0);  // billing day 15
  WriteTraffic(Counted());
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  OptionsRecord memoryBefore = Viewer.Options;
  // The same choices are made in both rounds; index 2 is the 3rd, against the stored 15th.
  auto chooseDayThree = [&](HWND dialog) {
    Tick(dialog, 0);
    SendDlgItemMessageW(dialog, kOptionsBillingDayId, CB_SETCURSEL, 2, 0);
    SetDlgItemTextW(dialog, kOptionsAllowanceId, u"42");
  };
  {
    Program holder({"flock", "-x", store.File("options"), "sleep", "30"}, {});
    ASSERT_TRUE(WaitUntilHeldElsewhere(Viewer.OptionsPath));
    Run([&](HWND dialog) {
      chooseDayThree(dialog);
      AnswerMessageBoxes();
      Ok(dialog);
    });
    ASSERT_EQ(boxesAnswered, 1) << "the user was told";
    // A new period starts only if the chosen day differs from the viewer's copy. Had the refused
    // save left day 3 there, the next OK would compare 3 with 3 and keep the old counts.
    EXPECT_EQ(std::memcmp(&memoryBefore, &Viewer.Options, sizeof memoryBefore), 0)
        << "the viewer's copy is as it was before the save";
    EXPECT_EQ(Viewer.Traffic.ConnectionState[0], Connected);
    EXPECT_EQ(SumDailyBytes(Viewer.Traffic), 100u);
  }  // the holder ends

  Run([&](HWND dialog) {
    chooseDayThree(dialog);
    Ok(dialog);
  });
  OptionsRecord stored = StoredOptions();
  EXPECT_EQ(stored.BillingDay, 3u);
  EXPECT_EQ(stored.MonthlyAllowanceMB, 42.0);
  TrafficRecord traffic = ReadTraffic();
  SYSTEMTIME now{};
  GetLocalTime(&now);
  SYSTEMTIME expected{};
  ComputeNextBillingDate(3, now, expected);
  // Counted from the 3rd, this replaces the date in 2099 that Counted had stored.
  EXPECT_EQ(CompareDates(traffic.NextBillingDate, expected), 0) << "a new period from the 3rd";
  EXPECT_EQ(SumDailyBytes(traffic), 0u);
  EXPECT_EQ(traffic.LastMonthBytes, 0u);
  EXPECT_EQ(traffic.LifetimeBytes, 1000u);
  EXPECT_EQ(Viewer.Options.BillingDay, 3u);
}

TEST_F(Options, CountsTheMonitorStoredSinceTheLastRefreshSurviveTheSave) {
  Watch({{0, u"P1"}});
  WriteTraffic(Counted());
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  TrafficRecord later = Counted();
  later.DailyBytes[0] = 700;
  later.LifetimeBytes = 1600;
  // No refresh follows, so the viewer still holds 100 and 1000 while the file says 700 and 1600.
  // The save has to read the file again before writing, or the 600 new bytes would be lost.
  WriteTraffic(later);
  Run([&](HWND dialog) { Ok(dialog); });
  TrafficRecord stored = ReadTraffic();
  EXPECT_EQ(stored.DailyBytes[0], 700u);
  EXPECT_EQ(stored.LifetimeBytes, 1600u);
  EXPECT_EQ(stored.ConnectionState[0], Disconnected);
}

// A reader holds `traffic.dat` through all five reads under the lock and lets go before the five
// writes are over: writing the copy of the last refresh then would put back older totals.
TEST_F(Options, ATrafficFileHeldThroughTheReadUnderTheLockIsNotOverwritten) {
  Watch({{0, u"P1"}});
  WriteTraffic(Counted());
  SendMessageW(Viewer.MainWindow, WM_TIMER, 0, 0);
  TrafficRecord later = Counted();
  later.LifetimeBytes = 1600;
  WriteTraffic(later);
  Program holder({"flock", "-x", store.File("traffic.dat"), "sleep", "1.5"}, {});
  ASSERT_TRUE(WaitUntilHeldElsewhere(Viewer.TrafficPath));
  Run([&](HWND dialog) {
    AnswerMessageBoxes();
    Ok(dialog);
  });
  // Waits for the lock to be released, so the read below is not refused.
  holder.WaitForExit(20000);
  TrafficRecord stored = ReadTraffic();
  EXPECT_EQ(stored.LifetimeBytes, 1600u) << "the bytes stored since the last refresh are kept";
  // Timing decides which way this goes: if the lock is released early enough for a read to
  // succeed, the save may go through and no box appears. The total of 1600 must hold in both
  // cases.
  if (boxesAnswered > 0) {
    // The read was refused throughout (the usual case): nothing was stored, and the user was told.
    EXPECT_NE(answeredText.find(u"not be saved"), std::u16string::npos) << ToUtf8(answeredText);
    EXPECT_EQ(stored.ConnectionState[0], Connected);
  }
}

TEST_F(Options, ColumnWidthAndLabelFontFollowTheScreen) {
  int dpi = ScreenDpiY();
  int column = 0;
  LOGFONTW label{};
  LOGFONTW units{};
  RECT window{};
  Run([&](HWND dialog) {
    // Everything is read while the dialog is up, because its controls and fonts go with it. The
    // font descriptions are copied out by GetObjectW, as the handles would be of no use
    // afterwards.
    column =
        static_cast<int>(SendDlgItemMessageW(dialog, kOptionsListId, LVM_GETCOLUMNWIDTH, 0, 0));
    auto font = reinterpret_cast<HFONT>(
        SendDlgItemMessageW(dialog, kOptionsConnectionsLabelId, WM_GETFONT, 0, 0));
    GetObjectW(font, sizeof label, &label);
    auto mb = reinterpret_cast<HFONT>(SendMessageW(GetNextDlgTabItem(dialog, nullptr, FALSE),
                                                   WM_GETFONT, 0, 0));  // the list: dialog font
    GetObjectW(mb, sizeof units, &units);
    GetWindowRect(dialog, &window);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(column, ScaleToScreen(200, ScreenDpiX()));
  EXPECT_EQ(label.lfHeight, -ScaleToScreen(12, dpi));
  EXPECT_EQ(label.lfWeight, 700);
  // Points to pixels with rounding, 36 being half of 72: at 96 dpi (864 + 36) / 72 gives 12, at
  // 192 dpi (1728 + 36) / 72 gives 24. The minus sign asks for a character height, not a cell
  // height.
  EXPECT_EQ(units.lfHeight, -((9 * dpi + 36) / 72)) << "the template's 9 points";
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(window.top, work.top) << "full screen";
  EXPECT_EQ(window.right - window.left, work.right - work.left);
  EXPECT_EQ(OptionsLabelFont, nullptr) << "deleted with the dialog";
}

}  // namespace

// The dialog manager and the controls: the template walker, dialog units, the modal loop, keyboard
// navigation, and what each control does with taps, keys and its messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/shell.h"
#include "platform/user.h"
#include "platform/user/dlgtemplate.h"
#include "platform/user/layer.h"
#include "tests/user/test_env.h"

namespace {

// Checks the dialog template parser on raw bytes, then runs real modal dialogs and inspects them
// from inside their own loop. A fixture test passes Run an action; Run stores it in whileOpen,
// starts a timer on the owner window and blocks in DialogBoxParamW. The timer's callback calls the
// action once a dialog is active, and the action sends input, copies what it sees into the test's
// locals and brings the dialog to its end. Meanwhile TestDialogProc logs WM_COMMAND into commands
// and passes messages to handler, if one is set. These globals outlive a test, so SetUp clears
// commands and handler.
const std::string& kDir = user_tests::RuntimeDir();

// These numbers must agree with the dialog resource linked into the test program; GetDlgItem and
// the logged commands find the controls by them.
constexpr WORD kDialogId = 201;
constexpr int kEdit = 301;
constexpr int kCombo = 302;
constexpr int kList = 303;
constexpr int kDisabledButton = 304;
constexpr int kButton = 305;

// Copies the compiled template out of the program's own resources (a null module) at its exact
// resource size, so that tests can cut or compare the bytes without touching the resource.
std::vector<BYTE> TemplateBytes() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kDialogId), RT_DIALOG);
  auto* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  return std::vector<BYTE>(data, data + SizeofResource(nullptr, found));
}

// ---- the template walker -------------------------------------------------------------------

TEST(DialogTemplate, ReadsEveryFieldOfACompiledTemplate) {
  std::vector<BYTE> bytes = TemplateBytes();
  wce::user::DialogTemplate dialog;
  ASSERT_TRUE(wce::user::ParseDialogTemplate(bytes.data(), bytes.size(), dialog));
  EXPECT_EQ(dialog.title.text, u"Every control");
  EXPECT_TRUE(dialog.hasFont);
  EXPECT_EQ(dialog.pointSize, 9);
  EXPECT_EQ(dialog.faceName, u"Tahoma");
  EXPECT_EQ(dialog.x, 10);
  EXPECT_EQ(dialog.cy, 100);
  ASSERT_EQ(dialog.items.size(), 7u);
  // The expected class numbers stand in template order, and a repeated number means two controls
  // of the same class. This template gives classes by number only; HandMadeTemplate covers classes
  // given by name.
  const WORD atoms[] = {0x82, 0x81, 0x85, 0x83, 0x80, 0x80, 0x82};
  for (std::size_t i = 0; i < dialog.items.size(); ++i) {
    EXPECT_EQ(dialog.items[i].offset % 4, 0u) << "controls start on 4-byte boundaries";
    EXPECT_TRUE(dialog.items[i].windowClass.isNumber);
    EXPECT_EQ(dialog.items[i].windowClass.number, atoms[i]) << i;
  }
  // The label's identifier is -1, held in the template as a 16-bit word; wcectl's listing shows
  // the same label as id=-1.
  EXPECT_EQ(dialog.items[0].id, 0xFFFF);
  EXPECT_EQ(dialog.items[5].title.text, u"Press");
  EXPECT_EQ(dialog.items[2].cy, 60);
}

// Tries each length from 0 to one byte short of the whole. For a template of 200 bytes, lengths 0
// to 196 must be refused, while 197 to 199 may be read, since they lack three bytes at most.
TEST(DialogTemplate, RefusesEveryTruncationWithoutReadingPastTheEnd) {
  std::vector<BYTE> whole = TemplateBytes();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // An exact-size copy on the heap, so that a read past its end is a fault the sanitizer sees.
    std::vector<BYTE> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    wce::user::DialogTemplate dialog;
    bool read =
        wce::user::ParseDialogTemplate(cut.empty() ? nullptr : cut.data(), cut.size(), dialog);
    // Only the last control's trailing padding may be missing.
    EXPECT_FALSE(read && size + 3 < whole.size()) << "read a template cut to " << size << " bytes";
  }
}

// A template written by hand: a class and a title by name, creation data, and a start that is not
// itself 4-byte aligned in memory, since alignment counts from the template's first byte.
std::vector<BYTE> HandMadeTemplate(std::size_t lead) {
  // The filler bytes before the template move its start; with a lead of 2, a parser that aligned
  // by memory address instead of by offset would look for the control in the wrong place.
  std::vector<BYTE> out(lead, 0xEE);
  // Words go out low byte first and double words low word first, the little-endian layout of a
  // compiled template.
  auto word = [&](WORD w) {
    out.push_back(static_cast<BYTE>(w & 0xFF));
    out.push_back(static_cast<BYTE>(w >> 8));
  };
  auto dword = [&](DWORD d) {
    word(static_cast<WORD>(d & 0xFFFF));
    word(static_cast<WORD>(d >> 16));
  };
  auto text = [&](std::u16string_view t) {
    for (char16_t c : t) word(c);
    word(0);
  };
  // The style does not include DS_SETFONT, so no point size or face name follows the title and the
  // control comes next.
  dword(WS_POPUP);
  dword(0);
  word(1);  // one control
  for (int i = 0; i < 4; ++i) word(0);
  word(0);  // no menu
  text(u"Cls");
  text(u"T");
  while ((out.size() - lead) % 4 != 0) out.push_back(0);
  // The control starts at offset 32 from the template's first byte: 18 bytes of fixed header, 2
  // for the menu word, 8 for "Cls" and 4 for "T", terminators included. That is already a multiple
  // of 4, so the loop above adds nothing with these names.
  dword(WS_CHILD);
  dword(0);
  for (int i = 0; i < 4; ++i) word(5);
  word(77);
  text(u"Edit");
  // The word 0xFFFF in place of a string says that a number follows, which is why the parsed title
  // has isNumber set and the value 12.
  word(0xFFFF);
  word(12);  // a title by number (an icon's identifier)
  word(4);   // creation data: the count word and two bytes
  out.push_back(0xAB);
  out.push_back(0xCD);
  return out;
}

TEST(DialogTemplate, ReadsNamesNumbersAndCreationDataFromAnyStart) {
  for (std::size_t lead : {0u, 2u}) {
    std::vector<BYTE> bytes = HandMadeTemplate(lead);
    wce::user::DialogTemplate dialog;
    ASSERT_TRUE(wce::user::ParseDialogTemplate(bytes.data() + lead, bytes.size() - lead, dialog));
    EXPECT_EQ(dialog.windowClass.text, u"Cls");
    ASSERT_EQ(dialog.items.size(), 1u);
    EXPECT_EQ(dialog.items[0].windowClass.text, u"Edit");
    EXPECT_TRUE(dialog.items[0].title.isNumber);
    EXPECT_EQ(dialog.items[0].title.number, 12);
    // The count of 4 in the template includes its own two bytes, so just the two bytes after it
    // come back as creation data.
    EXPECT_EQ(dialog.items[0].creationData, (std::vector<BYTE>{0xAB, 0xCD}));
  }
  std::vector<BYTE> extended = HandMadeTemplate(0);
  // Overwrites the style with a version word of 1 and a signature word of 0xFFFF, the way an
  // extended template begins. Read as an ordinary template, the same four bytes would pass for a
  // style.
  extended[0] = 1;
  extended[1] = 0;
  extended[2] = 0xFF;
  extended[3] = 0xFF;
  wce::user::DialogTemplate dialog;
  EXPECT_FALSE(wce::user::ParseDialogTemplate(extended.data(), extended.size(), dialog))
      << "an extended template is refused, not misread";
}

// ---- the dialog manager --------------------------------------------------------------------

std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> handler;
// The action of the current Run, waiting for the timer; RunWhileOpen empties it before calling it,
// so it runs once.
std::function<void(HWND)> whileOpen;
// Pairs of control identifier and notification code, in order of arrival.
std::vector<std::pair<int, WORD>> commands;

// Logs the command before asking handler, so the log is complete whatever handler answers. Once
// handler is set, its result also answers WM_INITDIALOG, and a FALSE there keeps the dialog
// manager from giving the first tab stop the focus.
INT_PTR CALLBACK TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND)
    commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
  if (handler)
    return handler(dialog, message, wParam, lParam);
  return message == WM_INITDIALOG ? TRUE : FALSE;  // TRUE: the first tab stop takes the focus
}

// Fires on the owner's timer and does nothing until the active window is a dialog, so an early
// tick just waits for the next one.
void CALLBACK RunWhileOpen(HWND window, UINT, UINT_PTR id, DWORD) {
  wce::user::Window* active = wce::user::ActiveWindow();
  if (active == nullptr || active->windowClass->name != u"Dialog")
    return;
  // The timer stops and whileOpen is emptied before the action runs, because the action may pump
  // messages; a further tick delivered then would otherwise start the action again inside itself.
  KillTimer(window, id);
  auto action = std::move(whileOpen);
  whileOpen = nullptr;
  if (action)
    action(GetActiveWindow());
}

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// Gives each test a visible owner window with a menu bar, and the helpers that run a dialog over
// it and feed it keys.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs for each test, but a class name can be registered only once in the process, so
    // the result is kept in a static.
    static bool registered = [] {
      WNDCLASSW info{};
      info.lpfnWndProc = OwnerProc;
      info.lpszClassName = u"DialogOwner";
      return RegisterClassW(&info) != 0;
    }();
    ASSERT_TRUE(registered);
    owner = CreateWindowExW(0, u"DialogOwner", u"owner", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(owner, SW_SHOW);
    SHMENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    bar.hwndParent = owner;
    bar.nToolBarId = 101;
    ASSERT_TRUE(SHCreateMenuBar(&bar));
    ownerBar = bar.hwndMB;
    commands.clear();
    handler = nullptr;
  }
  void TearDown() override {
    // The queue is emptied after the owner is destroyed, so that no leftover message, a WM_QUIT
    // included, reaches the next test's dialog.
    DestroyWindow(owner);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Runs the dialog; `action` runs inside its modal loop once it is up.
  INT_PTR Run(std::function<void(HWND)> action, LPARAM param = 0) {
    // The action and the timer must be in place first, because DialogBoxParamW returns only when
    // the dialog has ended. The action has to lead to that end, through EndDialog, a command that
    // handler answers with it, or a quit message; otherwise Run does not return.
    whileOpen = std::move(action);
    SetTimer(owner, 77, 5, RunWhileOpen);
    INT_PTR result =
        DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kDialogId), owner, TestDialogProc, param);
    // Needed when no dialog came up and the callback never stopped the timer itself.
    KillTimer(owner, 77);
    return result;
  }
  // Delivers everything queued, as the modal loop would, without waiting.
  static void Pump(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The quit message is put back with its exit code for the dialog's own modal loop, which has
      // yet to see it. The return matters too: going on would fetch the same message again without
      // end.
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      // IsDialogMessageW goes first because it takes the navigation keys, such as Tab and Escape;
      // only what it leaves is translated into characters and dispatched.
      if (!IsDialogMessageW(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  // Posts the key instead of sending it, so that it passes through IsDialogMessageW in Pump; a key
  // sent straight to the control would skip the dialog's navigation.
  static void Key(HWND dialog, WPARAM key) {
    PostMessageW(GetFocus(), WM_KEYDOWN, key, 0);
    Pump(dialog);
  }
  static std::u16string Text(HWND window) {
    WCHAR text[128] = {};
    GetWindowTextW(window, text, 128);
    return text;
  }
  HWND owner = nullptr;
  HWND ownerBar = nullptr;
};

TEST_F(Dialogs, ModalLoopDisablesTheOwnerAndItsBarAndReturnsEndDialogsResult) {
  LPARAM initParam = 0;
  handler = [&](HWND, UINT message, WPARAM, LPARAM lParam) -> INT_PTR {
    if (message == WM_INITDIALOG)
      initParam = lParam;
    return FALSE;
  };
  bool ownerEnabled = true;
  bool barEnabled = true;
  INT_PTR result = Run(
      [&](HWND dialog) {
        // The flags are copied while the dialog is still up, since ending it enables both windows
        // again, as the checks after Run expect.
        ownerEnabled = wce::user::FromHandle(owner)->enabled;
        barEnabled = wce::user::FromHandle(ownerBar)->enabled;
        EndDialog(dialog, 42);
      },
      1234);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(initParam, 1234);
  EXPECT_FALSE(ownerEnabled);
  EXPECT_FALSE(barEnabled) << "taps and soft keys on the owner's bar are ignored";
  EXPECT_TRUE(wce::user::FromHandle(owner)->enabled);
  EXPECT_TRUE(wce::user::FromHandle(ownerBar)->enabled);
  EXPECT_EQ(GetActiveWindow(), owner);
}

TEST_F(Dialogs, ControlsLieWhereTheirDialogUnitsMapAndTheFirstTabStopHasTheFocus) {
  RECT mapped{40, 3, 100, 15};  // the edit: 40,3 sized 60x12
  RECT placed{};
  RECT origin{};
  int focus = 0;
  LONG width = 0;
  Run([&](HWND dialog) {
    // Converts the rectangle in place, from dialog units to pixels.
    MapDialogRect(dialog, &mapped);
    HWND edit = GetDlgItem(dialog, kEdit);
    GetWindowRect(edit, &placed);
    POINT corner{0, 0};
    // GetWindowRect answers in screen coordinates, so the dialog's client origin is taken on the
    // screen as well; the difference gives the control's place within the dialog.
    ClientToScreen(dialog, &corner);
    origin = RECT{corner.x, corner.y, 0, 0};
    focus = GetDlgCtrlID(GetFocus());
    // Base units by the platform's rule, measured here independently.
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &extent);
    DeleteDC(dc);
    // The average width of the 52 letters, rounded to nearest: an extent of 286 is 5.5 a letter
    // and gives (286 + 26) / 52 = 6.
    width = (extent.cx + 26) / 52;
    EndDialog(dialog, 0);
  });
  EXPECT_EQ(placed.left - origin.left, mapped.left);
  EXPECT_EQ(placed.top - origin.top, mapped.top);
  EXPECT_EQ(placed.right - placed.left, mapped.right - mapped.left);
  // Four horizontal dialog units make one base width, so with a width of 6 the edit's left edge is
  // (240 + 2) / 4 = 60 pixels.
  EXPECT_EQ(mapped.left, (40 * width + 2) / 4);
  EXPECT_EQ(focus, kEdit);
}

TEST_F(Dialogs, TabAndArrowsWalkTheTabStopsAndEscapeCancels) {
  std::vector<int> visited;
  INT_PTR result = Run([&](HWND dialog) {
    for (WPARAM key : {VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_UP}) {
      Key(dialog, key);
      visited.push_back(GetDlgCtrlID(GetFocus()));
    }
    // Set only now, with the dialog already up: handler answers FALSE to WM_INITDIALOG, which
    // would have kept the focus off the edit, where the walk above begins.
    handler = [](HWND d, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
      if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
        EndDialog(d, IDCANCEL);
      return FALSE;
    };
    Key(dialog, VK_ESCAPE);
  });
  // From the edit: the combo box, the list box, the button (the disabled one is skipped), round to
  // the edit; the list box wants the arrows, the edit does not: Up goes back to the button.
  EXPECT_EQ(visited, (std::vector<int>{kCombo, kList, kButton, kEdit, kButton}));
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(Dialogs, AQuitMessageEndsTheDialogAndIsPostedAgain) {
  // Nothing calls EndDialog here; the quit message alone must end the modal loop.
  INT_PTR result = Run([](HWND) { PostQuitMessage(3); });
  EXPECT_EQ(result, IDCANCEL);
  MSG msg{};
  // The dialog's loop consumed the quit message, so finding it here with its code of 3 shows that
  // it was posted again for the program's outer loop.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Dialogs, AnsweredMessagesTakeTheirResultFromDwlMsgResult) {
  constexpr UINT kAsk = WM_USER + 9;
  handler = [](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
    if (message != kAsk)
      return FALSE;
    // The TRUE below only says that the message was answered. The value 321 differs from TRUE, so
    // the test can tell the stored result from the procedure's own return value.
    SetWindowLongW(dialog, DWL_MSGRESULT, 321);
    return TRUE;
  };
  LRESULT answer = 0;
  Run([&](HWND dialog) {
    answer = SendMessageW(dialog, kAsk, 0, 0);
    EndDialog(dialog, 0);
  });
  EXPECT_EQ(answer, 321);
}

TEST_F(Dialogs, FullScreenSetUpFillsTheWorkAreaAndItsOkButtonSendsIdok) {
  handler = [](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) {
      SHINITDLGINFO info{SHIDIM_FLAGS, dialog, 0x0D};
      return SHInitDialog(&info);
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK)
      EndDialog(dialog, IDOK);
    return FALSE;
  };
  RECT window{};
  INT_PTR result = Run([&](HWND dialog) {
    // The action ends without EndDialog: the tap leads to IDOK, and handler closes the dialog on
    // it. The rectangle is therefore read before the tap.
    GetWindowRect(dialog, &window);
    wce::user::HandleControlRequest("tap 235 5");  // the title band's "ok"
  });
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(window.left, work.left);
  EXPECT_EQ(window.top, work.top);
  EXPECT_EQ(window.right, work.right);
  EXPECT_EQ(window.bottom, work.bottom - wce::ScaleToDpi(26)) << "above the soft-key band";
  EXPECT_EQ(result, IDOK);
  // The owner is an ordinary window, and full-screen set-up must refuse it.
  SHINITDLGINFO notDialog{SHIDIM_FLAGS, owner, 0x0D};
  EXPECT_FALSE(SHInitDialog(&notDialog));
}

// ---- the controls --------------------------------------------------------------------------

TEST_F(Dialogs, EditTakesTypedTextUpToItsLimitAndReplacesTheSelection) {
  std::vector<std::u16string> seen;
  Run([&](HWND dialog) {
    HWND edit = GetDlgItem(dialog, kEdit);
    SendMessageW(edit, EM_LIMITTEXT, 5, 0);
    // The request only queues the keys, so Pump has to deliver them before the text is read.
    // WM_CHAR sent directly, as below, takes effect at once.
    wce::user::HandleControlRequest("type " + std::string("61627a"));  // "abz" by wcectl
    Pump(dialog);
    seen.push_back(Text(edit));
    Key(dialog, VK_BACK);
    seen.push_back(Text(edit));
    // With "ab" in place and a limit of 5, c, d and e fit and f, g and h are dropped, leaving
    // "abcde".
    for (char16_t c : std::u16string(u"cdefgh")) SendMessageW(edit, WM_CHAR, c, 0);
    seen.push_back(Text(edit));
    // Selects from position 1 up to but not including 3, the "bc" of "abcde", which the typed X
    // then replaces to give "aXde".
    SendMessageW(edit, EM_SETSEL, 1, 3);
    SendMessageW(edit, WM_CHAR, u'X', 0);
    seen.push_back(Text(edit));
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"set"));
    WCHAR back[8] = {};
    SendMessageW(edit, WM_GETTEXT, 8, reinterpret_cast<LPARAM>(back));
    seen.push_back(back);
    SetDlgItemTextW(dialog, kEdit, u"dlg");
    WCHAR viaDialog[8] = {};
    GetDlgItemTextW(dialog, kEdit, viaDialog, 8);
    seen.push_back(viaDialog);
    EndDialog(dialog, 0);
  });
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"abz", u"ab", u"abcde", u"aXde", u"set", u"dlg"}));
  int changes = 0;
  for (auto [id, code] : commands) changes += id == kEdit && code == EN_CHANGE;
  // Eight typed edits take effect: three letters, one Backspace, three more letters and the X. The
  // bound of five leaves the exact number of notifications open.
  EXPECT_GE(changes, 5) << "each typed change tells the dialog";
}

TEST_F(Dialogs, ComboBoxOpensOnATapAndChoosesByTapOrArrowsAndEnter) {
  // The results start at -2 because -1 is CB_ERR, a value the combo box itself can answer.
  LRESULT afterTap = -2;
  LRESULT afterKeys = -2;
  LRESULT afterEscape = -2;
  LRESULT afterRight = -2;
  Run([&](HWND dialog) {
    HWND combo = GetDlgItem(dialog, kCombo);
    for (const char16_t* day : {u"one", u"two", u"three", u"four", u"five", u"six", u"seven"})
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(day));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    RECT box{};
    GetWindowRect(combo, &box);
    wce::user::HandleControlRequest("tap " + std::to_string(box.left + 5) + " " +
                                    std::to_string(box.top + 3));
    Pump(dialog);
    // The dropped list holds the stylus capture while it is open, which is how the test finds its
    // window.
    HWND dropped = wce::user::GetStylusCapture();
    EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    RECT list{};
    GetWindowRect(dropped, &list);
    // The third row of the dropped list.
    std::string rowTap = std::to_string(list.left + 5) + " ";
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(combo, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    DeleteDC(dc);
    // A row is the font's height plus a scaled margin. The tap below adds 1 for the border, two
    // whole rows and half a row: with 16-pixel rows that is 1 + 32 + 8 = 41 below the list's top,
    // the middle of index 2.
    int itemHeight = metrics.tmHeight + wce::ScaleToDpi(3);
    wce::user::HandleControlRequest("tap " + rowTap +
                                    std::to_string(list.top + 1 + 2 * itemHeight + itemHeight / 2));
    Pump(dialog);
    afterTap = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    // Enter on the closed box opens the list at index 2; two Downs and Enter then choose index 4.
    SendMessageW(combo, WM_KEYDOWN, VK_RETURN, 0);
    dropped = wce::user::GetStylusCapture();
    SendMessageW(dropped, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(dropped, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(dropped, WM_KEYDOWN, VK_RETURN, 0);
    afterKeys = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    // Opens the list again and moves to index 5, but Escape drops that move and the choice stays
    // at 4.
    SendMessageW(combo, WM_KEYDOWN, VK_RETURN, 0);
    SendMessageW(wce::user::GetStylusCapture(), WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(wce::user::GetStylusCapture(), WM_KEYDOWN, VK_ESCAPE, 0);
    afterEscape = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    // With the list closed, Right changes the choice directly, from 4 to 5.
    SendMessageW(combo, WM_KEYDOWN, VK_RIGHT, 0);
    afterRight = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    EXPECT_EQ(wce::user::GetStylusCapture(), nullptr);
    EndDialog(dialog, 0);
  });
  EXPECT_EQ(afterTap, 2);
  EXPECT_EQ(afterKeys, 4);
  EXPECT_EQ(afterEscape, 4) << "Escape closes the list unchanged";
  EXPECT_EQ(afterRight, 5);
  int changes = 0;
  for (auto [id, code] : commands) changes += id == kCombo && code == CBN_SELCHANGE;
  // The tap, the Enter and the Right each report one change; CB_SETCURSEL and the escaped move
  // report none.
  EXPECT_EQ(changes, 3);
}

TEST_F(Dialogs, ListBoxSelectsByMessageTapAndArrowsAndButtonsClick) {
  std::vector<LRESULT> selections;
  Run([&](HWND dialog) {
    HWND list = GetDlgItem(dialog, kList);
    for (const char16_t* item : {u"a", u"b", u"c"})
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // Adding items selects nothing, so the first answer is LB_ERR.
    selections.push_back(SendMessageW(list, LB_GETCURSEL, 0, 0));
    selections.push_back(SendMessageW(list, LB_SETCURSEL, 1, 0));
    selections.push_back(SendMessageW(list, LB_GETCURSEL, 0, 0));
    // Key posts to whichever window has the focus, so the list box must have it before the Down
    // that moves the selection from 1 to 2.
    SetFocus(list);
    Key(dialog, VK_DOWN);
    selections.push_back(SendMessageW(list, LB_GETCURSEL, 0, 0));
    // Index 7 is past the three items and must be refused with LB_ERR.
    selections.push_back(SendMessageW(list, LB_SETCURSEL, 7, 0));
    SendDlgItemMessageW(dialog, kButton, BM_CLICK, 0, 0);
    EndDialog(dialog, 0);
  });
  EXPECT_EQ(selections, (std::vector<LRESULT>{LB_ERR, 1, 1, 2, LB_ERR}));
  bool clicked = false;
  for (auto [id, code] : commands) clicked = clicked || (id == kButton && code == BN_CLICKED);
  EXPECT_TRUE(clicked);
}

TEST_F(Dialogs, ControlsTellTheirStateToWcectlList) {
  std::string listing;
  Run([&](HWND dialog) {
    SendDlgItemMessageW(dialog, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"first"));
    SendDlgItemMessageW(dialog, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"second"));
    SendDlgItemMessageW(dialog, kCombo, CB_SETCURSEL, 1, 0);
    SendDlgItemMessageW(dialog, kEdit, EM_LIMITTEXT, 10, 0);
    listing = wce::user::HandleControlRequest("list");
    EndDialog(dialog, 0);
  });
  // The listing has to show what messages set earlier: index 1 with its text, two items, and a
  // list that is not dropped down.
  EXPECT_NE(listing.find("id=302\tselected=1 text=\"second\" count=2 closed"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("id=301\tlimit=10"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Static\tName:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("id=-1"), std::string::npos) << "a label without an identifier";
}

TEST_F(Dialogs, DeferredPositionsApplyTogether) {
  RECT edit{};
  RECT button{};
  Run([&](HWND dialog) {
    HDWP positions = BeginDeferWindowPos(2);
    // The handle is taken anew from each call, since DeferWindowPos may return a different one,
    // and null on failure.
    positions =
        DeferWindowPos(positions, GetDlgItem(dialog, kEdit), nullptr, 1, 2, 30, 10, SWP_NOZORDER);
    // SWP_NOSIZE makes the two zero sizes count for nothing, so the button moves and keeps its
    // width, which is checked at the end.
    positions = DeferWindowPos(positions, GetDlgItem(dialog, kButton), nullptr, 5, 50, 0, 0,
                               SWP_NOZORDER | SWP_NOSIZE);
    EXPECT_TRUE(EndDeferWindowPos(positions));
    // The rectangle is relative to the dialog, so the values given above come back unchanged, with
    // the right edge at 1 + 30 = 31. It is read before EndDialog, while the controls still exist.
    edit = wce::user::FromHandle(GetDlgItem(dialog, kEdit))->rect;
    button = wce::user::FromHandle(GetDlgItem(dialog, kButton))->rect;
    EXPECT_EQ(DeferWindowPos(BeginDeferWindowPos(1), nullptr, nullptr, 0, 0, 0, 0, 0), nullptr);
    EndDialog(dialog, 0);
  });
  EXPECT_EQ(edit.left, 1);
  EXPECT_EQ(edit.top, 2);
  EXPECT_EQ(edit.right, 31);
  EXPECT_EQ(button.left, 5);
  EXPECT_EQ(button.top, 50);
  EXPECT_GT(button.right - button.left, 5);
}

TEST_F(Dialogs, AMissingOrDamagedTemplateFails) {
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(999), owner, TestDialogProc, 0), -1);
  std::vector<BYTE> bytes = HandMadeTemplate(0);
  // The class name starts at offset 20, after 18 bytes of fixed header and the menu word. This
  // replaces the low byte of its first character, so the name reads "Zls".
  bytes[18 + 2] = 'Z';  // the class "Cls" becomes "ZCls", which no one registered
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                    TestDialogProc, 0),
            -1);
  // A dialog that could not be made must not leave its owner disabled, as nothing would enable it
  // again.
  EXPECT_TRUE(wce::user::FromHandle(owner)->enabled);
}

TEST_F(Dialogs, StaticShowsTheImageItIsGiven) {
  HWND picture = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_BITMAP, 3, 4, 8, 8,
                                 owner, nullptr, nullptr, nullptr);
  ASSERT_NE(picture, nullptr) << "the control classes exist without any dialog";
  HDC screen = CreateCompatibleDC(nullptr);
  HBITMAP red = CreateCompatibleBitmap(screen, 8, 8);
  HGDIOBJ old = SelectObject(screen, red);
  HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 8, 8};
  FillRect(screen, &all, brush);
  DeleteObject(brush);
  // The bitmap is taken out of the device context before the control gets it, because a bitmap can
  // be selected into only one context at a time.
  SelectObject(screen, old);
  DeleteDC(screen);

  // STM_SETIMAGE answers with the image shown before, and there was none.
  EXPECT_EQ(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(red)), 0);
  EXPECT_EQ(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(red));
  // Paints at once, so that the pixels can be read without running a message loop.
  UpdateWindow(picture);
  POINT offset{};
  wce::Surface surface = wce::user::LayerSurface(wce::user::FromHandle(picture), &offset);
  // Reads the pixel at (2, 2) of the control; offset is the control's place in the layer, and
  // stride steps over one row. The mask drops the top byte, and red sits in the high colour byte
  // here, unlike in a COLORREF.
  EXPECT_EQ(surface.pixels[(offset.y + 2) * surface.stride + offset.x + 2] & 0xFFFFFF, 0xFF0000u);
  // The window goes first because it still refers to the bitmap, which remains the test's to
  // delete.
  DestroyWindow(picture);
  DeleteObject(red);
}

}  // namespace

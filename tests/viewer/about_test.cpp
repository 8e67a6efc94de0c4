// The About dialog in process, on a portrait, a landscape and a square screen: the layout of the
// screen's orientation from the first display, the switch when the screen turns, both ways of
// closing it, its fonts, and templates cut off anywhere.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/user/layer.h"
#include "tests/viewer/viewer_fixture.h"

namespace {

constexpr WORD kCommandAbout = 40007;
constexpr UINT_PTR kScriptTimer = 77;

// Where the templates put the controls, in dialog units: x, y, width, height.
struct Place {
  int id;
  RECT portrait;
  RECT landscape;
};
const Place kPlaces[] = {
    {1020, {18, 9, 21, 20}, {16, 4, 21, 20}},
    {1019, {45, 9, 75, 15}, {43, 4, 122, 10}},
    {1010, {37, 26, 91, 19}, {36, 14, 136, 17}},
    {1011, {4, 129, 129, 25}, {3, 90, 173, 25}},
};

// A step runs on the main window's timer once the dialog is the active window.
using Step = std::function<void(HWND dialog)>;
std::vector<Step> script;
std::size_t nextStep = 0;

void CALLBACK ScriptTick(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = GetActiveWindow();
  if (dialog == nullptr || dialog == Viewer.MainWindow)
    return;
  if (nextStep < script.size()) {
    script[nextStep++](dialog);
  } else {
    // A script that left the dialog open: close it, so that the test ends.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  }
}

RECT ControlPlace(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  POINT corner{r.left, r.top};
  ScreenToClient(dialog, &corner);
  return RECT{corner.x, corner.y, corner.x + (r.right - r.left), corner.y + (r.bottom - r.top)};
}

::testing::AssertionResult LaidOut(HWND dialog, bool landscape) {
  for (const Place& place : kPlaces) {
    const RECT& units = landscape ? place.landscape : place.portrait;
    RECT expected{units.left, units.top, units.left + units.right, units.top + units.bottom};
    MapDialogRect(dialog, &expected);
    RECT actual = ControlPlace(dialog, place.id);
    if (std::memcmp(&expected, &actual, sizeof(RECT)) != 0) {
      return ::testing::AssertionFailure()
             << "control " << place.id << " at " << actual.left << "," << actual.top << ","
             << actual.right << "," << actual.bottom << ", the "
             << (landscape ? "landscape" : "portrait") << " template says " << expected.left << ","
             << expected.top << "," << expected.right << "," << expected.bottom;
    }
  }
  return ::testing::AssertionSuccess();
}

std::u16string TextOf(HWND dialog, int id) {
  WCHAR text[200] = {};
  GetDlgItemTextW(dialog, id, text, 200);
  return text;
}

class AboutDialog : public ViewerWindow {
 protected:
  // Opens the dialog through the viewer's command and runs `steps` while it is open; returns when
  // it has closed.
  void Run(std::vector<Step> steps) {
    script = std::move(steps);
    nextStep = 0;
    SetTimer(Viewer.MainWindow, kScriptTimer, 20, ScriptTick);
    SendMessageW(Viewer.MainWindow, WM_COMMAND, kCommandAbout, 0);
    KillTimer(Viewer.MainWindow, kScriptTimer);
    EXPECT_EQ(nextStep, script.size()) << "the dialog closed before its script ended";
  }
};

TEST_F(AboutDialog, OrientationDecidesTheLayoutFromTheFirstDisplay) {
  bool landscape = wce::CurrentScreen().width > wce::CurrentScreen().height;
  EXPECT_EQ(IsLandscapeScreen(), landscape);
  Run({[&](HWND dialog) {
         EXPECT_TRUE(LaidOut(dialog, landscape));
         WCHAR caption[100] = {};
         GetWindowTextW(dialog, caption, 100);
         EXPECT_EQ(std::u16string(caption), u"关于");
         EXPECT_EQ(TextOf(dialog, 1019), u"Smartphone Vandro v1.2");
         EXPECT_NE(SendDlgItemMessageW(dialog, 1020, STM_GETIMAGE, IMAGE_ICON, 0), 0);
       },
       [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDOK, 0); }});
}

TEST_F(AboutDialog, TurningTheScreenSwitchesTheLayoutAndKeepsTextsAndIcon) {
  bool landscape = IsLandscapeScreen();
  std::vector<std::u16string> texts;
  int iconWidth = 0;
  int iconHeight = 0;
  Run({[&](HWND dialog) {
         ASSERT_TRUE(LaidOut(dialog, landscape));
         for (int id : {1019, 1010, 1011}) texts.push_back(TextOf(dialog, id));
         auto icon = reinterpret_cast<HICON>(
             SendDlgItemMessageW(dialog, 1020, STM_GETIMAGE, IMAGE_ICON, 0));
         ASSERT_TRUE(wce::GetIconSize(icon, &iconWidth, &iconHeight));
         wce::user::RotateAndNotify();
       },
       [&](HWND dialog) {
         // A square screen turned is square still: portrait both ways.
         bool turned = IsLandscapeScreen();
         EXPECT_EQ(turned, wce::CurrentScreen().width > wce::CurrentScreen().height);
         EXPECT_TRUE(LaidOut(dialog, turned));
         std::vector<std::u16string> now;
         for (int id : {1019, 1010, 1011}) now.push_back(TextOf(dialog, id));
         EXPECT_EQ(now, texts);
         auto icon = reinterpret_cast<HICON>(
             SendDlgItemMessageW(dialog, 1020, STM_GETIMAGE, IMAGE_ICON, 0));
         int width = 0;
         int height = 0;
         EXPECT_TRUE(wce::GetIconSize(icon, &width, &height));
         EXPECT_EQ(width, iconWidth);
         EXPECT_EQ(height, iconHeight);
         wce::user::RotateAndNotify();  // back, for the tests after this one
       },
       [&](HWND dialog) {
         EXPECT_TRUE(LaidOut(dialog, landscape));
         PostMessageW(dialog, WM_COMMAND, IDOK, 0);
       }});
}

TEST_F(AboutDialog, TheTitleBandOkAndTheSoftKeyBothCloseItAndNoFontRemains) {
  struct Way {
    const char* name;
    std::function<std::string()> request;
  } ways[] = {
      {"title band ok",
       [] {
         return "tap " + std::to_string(wce::CurrentScreen().width - wce::ScaleToDpi(20)) + " " +
                std::to_string(wce::TitleBandHeight() / 2);
       }},
      {"left soft key", [] { return std::string("key 112"); }},  // F1
  };
  for (const Way& way : ways) {
    std::size_t before = wce::LiveFontCount();
    std::size_t during = 0;
    Run({[&](HWND) {
      during = wce::LiveFontCount();
      EXPECT_NE(AboutNoticeFont, nullptr);
      EXPECT_NE(AboutCreditFont, nullptr);
      EXPECT_EQ(wce::user::HandleControlRequest(way.request()), "ok\n") << way.name;
    }});
    EXPECT_GE(during, before + 2) << way.name;
    EXPECT_EQ(wce::LiveFontCount(), before) << way.name;
    EXPECT_EQ(AboutNoticeFont, nullptr);
    EXPECT_EQ(AboutCreditFont, nullptr);
    EXPECT_EQ(GetActiveWindow(), Viewer.MainWindow) << way.name;
  }
}

// The relayout reads a template by the lengths and offsets inside it: cut off anywhere, or
// claiming a control more than it holds, it moves nothing and sets no text.
TEST_F(AboutDialog, ACutOffOrDamagedTemplateLeavesTheControlsAsTheyAre) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kAboutLandscapeTemplate), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  std::vector<BYTE> whole(bytes, bytes + SizeofResource(nullptr, found));
  bool landscape = IsLandscapeScreen();

  Run({[&](HWND dialog) {
         ASSERT_TRUE(LaidOut(dialog, landscape));
         // Templates of the other orientation, which would move every control.
         std::vector<BYTE> source = whole;
         if (landscape) {
           HRSRC portrait =
               FindResourceW(nullptr, MAKEINTRESOURCEW(kAboutPortraitTemplate), RT_DIALOG);
           const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, portrait)));
           source.assign(p, p + SizeofResource(nullptr, portrait));
         }
         for (int id : {1019, 1010, 1011}) SetDlgItemTextW(dialog, id, u"marker");
         for (std::size_t length = 0; length < source.size(); ++length) {
           // An exact-size copy: a read past its end is a fault the sanitizers see.
           std::vector<BYTE> cut(source.begin(),
                                 source.begin() + static_cast<std::ptrdiff_t>(length));
           RelayoutDialogFromTemplate(nullptr, dialog, cut.data(), cut.size());
           ASSERT_TRUE(LaidOut(dialog, landscape)) << "cut at " << length;
           ASSERT_EQ(TextOf(dialog, 1011), u"marker") << "cut at " << length;
         }
         std::vector<BYTE> overcounted = source;
         overcounted[8] = static_cast<BYTE>(overcounted[8] + 1);  // the control count
         RelayoutDialogFromTemplate(nullptr, dialog, overcounted.data(), overcounted.size());
         EXPECT_TRUE(LaidOut(dialog, landscape));
         EXPECT_EQ(TextOf(dialog, 1010), u"marker");

         // The whole template does move them and set the texts again.
         RelayoutDialogFromTemplate(nullptr, dialog, source.data(), source.size());
         EXPECT_TRUE(LaidOut(dialog, !landscape));
         EXPECT_EQ(TextOf(dialog, 1019), u"Smartphone Vandro v1.2");
       },
       [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDOK, 0); }});
}

}  // namespace

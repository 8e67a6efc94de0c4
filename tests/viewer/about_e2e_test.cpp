// The real viewer on the simulated device, driven by wcectl alone: About from the menu, the
// controls where the template of the screen's orientation puts them, in portrait and after the
// screen turned, and the dialog closed by the title band's "ok".
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Program;
using testing_support::WaitUntil;
using testing_support::WriteWholeFile;

constexpr int kPatienceMs = 20000;

struct Listed {
  std::string className;
  std::string title;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  std::string state;
};

// `wcectl list`: pid, handle, class, title, rectangle, state, and perhaps more, tab-separated.
std::vector<Listed> ParseList(const std::string& text) {
  std::vector<Listed> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    if (fields.size() < 6)
      continue;
    Listed w;
    w.className = fields[2];
    w.title = fields[3];
    std::sscanf(fields[4].c_str(), "%d,%d,%d,%d", &w.left, &w.top, &w.right, &w.bottom);
    w.state = fields[5];
    out.push_back(w);
  }
  return out;
}

// Dialog units of the two templates: x, y, width, height.
struct Place {
  int id;
  int portrait[4];
  int landscape[4];
};
const Place kPlaces[] = {
    {1020, {18, 9, 21, 20}, {16, 4, 21, 20}},
    {1019, {45, 9, 75, 15}, {43, 4, 122, 10}},
    {1010, {37, 26, 91, 19}, {36, 14, 136, 17}},
    {1011, {4, 129, 129, 25}, {3, 90, 173, 25}},
};

class AboutProgram : public testing::Test {
 protected:
  void SetUp() override {
    WriteWholeFile(install.File("options"), "");
    WriteWholeFile(install.File("device"), "entry GPRS\n");
    std::string tallo = testing_support::InstallProgram(TALLO_PATH, install.path());
    viewer = std::make_unique<Program>(
        std::vector<std::string>{tallo},
        std::vector<std::string>{"WCE_RUNTIME_DIR=" + runtime.path(), "WCE_DISPLAY=headless",
                                 "WCE_SCREEN=qvga", "WCE_NET=simulated",
                                 "WCE_NET_FILE=" + install.File("device")});
  }
  void TearDown() override { viewer->Kill(); }

  std::string Ctl(const std::string& args) {
    return testing_support::CommandOutput("WCE_RUNTIME_DIR=" + runtime.path() + " " WCECTL " " +
                                          args + " 2>&1");
  }
  std::vector<Listed> List() { return ParseList(Ctl("list")); }
  bool Shows(const std::string& className) {
    return WaitUntil(
        [&] {
          for (const Listed& w : List()) {
            if (w.className == className)
              return true;
          }
          return false;
        },
        kPatienceMs);
  }

  // The dialog and its four controls as listed, in pixels relative to the dialog's corner.
  bool Read(Listed& dialog, std::map<int, Listed>& controls) {
    controls.clear();
    bool found = false;
    for (const Listed& w : List()) {
      if (w.className == "Dialog") {
        dialog = w;
        found = true;
      }
      for (const Place& place : kPlaces) {
        if (w.state.find("id=" + std::to_string(place.id)) != std::string::npos)
          controls[place.id] = w;
      }
    }
    return found && controls.size() == 4;
  }

  // Some horizontal and vertical base units put every control within a pixel of where the
  // template's dialog units say.
  static bool Matches(const Listed& dialog, std::map<int, Listed>& controls, bool landscape) {
    for (int baseX = 2; baseX <= 40; ++baseX) {
      for (int baseY = 4; baseY <= 60; ++baseY) {
        bool all = true;
        for (const Place& place : kPlaces) {
          const int* u = landscape ? place.landscape : place.portrait;
          const Listed& c = controls[place.id];
          double want[4] = {u[0] * baseX / 4.0, u[1] * baseY / 8.0, (u[0] + u[2]) * baseX / 4.0,
                            (u[1] + u[3]) * baseY / 8.0};
          int got[4] = {c.left - dialog.left, c.top - dialog.top, c.right - dialog.left,
                        c.bottom - dialog.top};
          for (int i = 0; i < 4 && all; ++i) all = std::fabs(got[i] - want[i]) <= 1.0;
          if (!all)
            break;
        }
        if (all)
          return true;
      }
    }
    return false;
  }

  bool LaidOut(bool landscape, std::map<int, Listed>& controls) {
    return WaitUntil(
        [&] {
          Listed dialog;
          return Read(dialog, controls) && Matches(dialog, controls, landscape);
        },
        kPatienceMs);
  }

  testing_support::TempDir install;
  testing_support::TempDir runtime;
  std::unique_ptr<Program> viewer;
};

TEST_F(AboutProgram, OpensFromTheMenuFollowsTheScreenAndClosesWithOk) {
  ASSERT_TRUE(Shows("TalloApp"));
  // The menu's last item is About: the menu opens, Up wraps to the bottom, Enter chooses.
  Ctl("key F2");
  ASSERT_TRUE(Shows("MenuPopup"));
  Ctl("key UP");
  Ctl("key RETURN");
  ASSERT_TRUE(Shows("Dialog"));

  std::map<int, Listed> portrait;
  ASSERT_TRUE(LaidOut(false, portrait)) << Ctl("list");
  EXPECT_EQ(portrait[1019].title, "Smartphone Vandro v1.2");

  Ctl("rotate");
  std::map<int, Listed> landscape;
  ASSERT_TRUE(LaidOut(true, landscape)) << Ctl("list");
  for (const Place& place : kPlaces)
    EXPECT_EQ(landscape[place.id].title, portrait[place.id].title) << place.id;

  Listed dialog;
  std::map<int, Listed> unused;
  ASSERT_TRUE(Read(dialog, unused));
  Ctl("tap " + std::to_string(dialog.right - 10) + " 10");  // the title band's "ok"
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const Listed& w : List()) {
          if (w.className == "Dialog")
            return false;
        }
        return true;
      },
      kPatienceMs));
  bool mainActive = false;
  for (const Listed& w : List()) {
    if (w.className == "TalloApp")
      mainActive = w.state.find("active") != std::string::npos;
  }
  EXPECT_TRUE(mainActive);
}

}  // namespace

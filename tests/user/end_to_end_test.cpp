// The sample program runs as a process of its own on the headless screen; the test drives it with
// wcectl and reads what it logged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/display.h"
#include "platform/user.h"
#include "tests/support/fifo.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"
#include "tests/user/test_env.h"

namespace {

using testing_support::Program;
using testing_support::WaitUntil;

std::string RunCommand(const std::string& command) {
  int status = 0;
  std::string output = testing_support::CommandOutput(command, &status);
  return status == 0 ? output : "FAILED " + output;
}

// Width and height from a PNG's header chunk.
bool PngSize(const std::string& path, int& width, int& height) {
  std::string bytes = testing_support::ReadWholeFile(path);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
    return false;
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  width = be32(16);
  height = be32(20);
  return true;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A runtime directory of this test's own: the program meets no other process there.
    runtime = temp.File("run");
    log = temp.File("sample.log");
    app = std::make_unique<Program>(
        std::vector<std::string>{SAMPLE_APP},
        std::vector<std::string>{"WCE_RUNTIME_DIR=" + runtime, "WCE_DISPLAY=headless",
                                 "WCE_SCREEN=qvga", "SAMPLE_LOG=" + log});
    ASSERT_TRUE(Logged("READY"));
    ASSERT_TRUE(
        WaitUntil([&] { return Ctl("list").find("SampleApp") != std::string::npos; }, 10000));
  }
  void TearDown() override { app.reset(); }

  std::string Ctl(const std::string& args) {
    return RunCommand("WCE_RUNTIME_DIR=" + runtime + " " WCECTL " " +
                      (args == "list" ? args : "--pid " + std::to_string(app->pid()) + " " + args) +
                      " 2>&1");
  }
  bool Logged(const std::string& line) {
    return WaitUntil(
        [&] {
          std::istringstream in(testing_support::ReadWholeFile(log));
          std::string got;
          while (std::getline(in, got)) {
            if (got == line)
              return true;
          }
          return false;
        },
        10000);
  }
  // The screen's size from a screenshot, "WxH"; empty when the program does not answer.
  std::string ScreenSize() {
    std::string shot = temp.File("size.png");
    std::remove(shot.c_str());
    int width = 0;
    int height = 0;
    if (!Ctl("screenshot " + shot).empty() || !PngSize(shot, width, height))
      return "";
    return std::to_string(width) + "x" + std::to_string(height);
  }
  // The centre of the first listed window of this class and title, from `wcectl list`.
  bool CentreOf(const std::string& className, const std::string& title, int& x, int& y) {
    std::istringstream in(Ctl("list"));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      std::string field;
      while (std::getline(split, field, '\t')) fields.push_back(field);
      if (fields.size() < 5 || fields[2] != className || fields[3] != title)
        continue;
      int l, t, r, b;
      if (std::sscanf(fields[4].c_str(), "%d,%d,%d,%d", &l, &t, &r, &b) != 4)
        return false;
      x = (l + r) / 2;
      y = (t + b) / 2;
      return true;
    }
    return false;
  }

  testing_support::TempDir temp;
  std::string runtime;
  std::string log;
  std::unique_ptr<Program> app;
};

TEST_F(EndToEnd, ListShowsTheWindowWithItsProcessAndRectangle) {
  std::string list = Ctl("list");
  std::string expected = std::to_string(app->pid()) + "\t";
  EXPECT_NE(list.find(expected), std::string::npos) << list;
  EXPECT_NE(list.find("\tSampleApp\tSample 样本\t0,26,240,320\t"), std::string::npos) << list;
}

// A program ended by SIGTERM takes its control socket with it. One that died by SIGKILL leaves its
// socket behind, and its pid may by now belong to a process without a screen: wcectl passes such a
// socket over (and removes it) rather than failing on a program that does not answer.
TEST_F(EndToEnd, EndedProgramsLeaveNoSocketThatConfusesWcectl) {
  Program other({"sleep", "60"}, {});
  std::string stale = runtime + "/wce-control." + std::to_string(other.pid());
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(fd, 1);
    ::close(fd);  // as a process that died: the socket file stays, nobody listens
  }
  std::string list = Ctl("list");
  EXPECT_EQ(list.rfind("FAILED", 0), std::string::npos) << list;
  EXPECT_NE(list.find("\tSampleApp\t"), std::string::npos) << list;
  EXPECT_EQ(RunCommand("WCE_RUNTIME_DIR=" + runtime + " " WCECTL " key DOWN 2>&1"), "")
      << "the one running program is meant";
  EXPECT_TRUE(Logged("KEYDOWN 40"));
  EXPECT_FALSE(std::filesystem::exists(stale)) << "the stale socket is removed";

  std::string own = runtime + "/wce-control." + std::to_string(app->pid());
  ASSERT_TRUE(std::filesystem::exists(own));
  pid_t pid = app->pid();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  app->WaitForExit(10000);
  EXPECT_NE(::kill(pid, 0), 0) << "the program ended";
  EXPECT_FALSE(std::filesystem::exists(own)) << "its socket went with it";
  EXPECT_EQ(RunCommand("WCE_RUNTIME_DIR=" + runtime + " " WCECTL " list 2>&1"), "");
}

TEST_F(EndToEnd, TapAndKeyReachTheWindow) {
  EXPECT_EQ(Ctl("tap 30 66"), "");
  EXPECT_TRUE(Logged("LBUTTONUP 30 40"));  // the window's client area starts below the title band
  EXPECT_EQ(Ctl("key DOWN"), "");
  EXPECT_TRUE(Logged("KEYDOWN 40"));
}

TEST_F(EndToEnd, RotationResetsEveryWindowAndScreenshotsFollowTheScreen) {
  std::string shot = temp.File("portrait.png");
  ASSERT_EQ(Ctl("screenshot " + shot), "");
  int width = 0, height = 0;
  ASSERT_TRUE(PngSize(shot, width, height));
  EXPECT_EQ(width, 240);
  EXPECT_EQ(height, 320);
  EXPECT_EQ(Ctl("rotate"), "");
  EXPECT_TRUE(Logged("SETTINGCHANGE 12290 320 240"));
  std::string landscape = temp.File("landscape.png");
  ASSERT_EQ(Ctl("screenshot " + landscape), "");
  ASSERT_TRUE(PngSize(landscape, width, height));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
}

TEST_F(EndToEnd, SoftKeysAndThePopupMenuSendCommandsToTheOwner) {
  EXPECT_EQ(Ctl("key F1"), "");
  EXPECT_TRUE(Logged("COMMAND 40011"));
  // The right soft key opens the popup; the third item ("选项") is chosen by a tap.
  EXPECT_EQ(Ctl("key F2"), "");
  int x = 0, y = 0;
  ASSERT_TRUE(WaitUntil([&] { return CentreOf("MenuPopup", "", x, y); }, 5000));
  EXPECT_EQ(Ctl("key DOWN"), "");
  EXPECT_EQ(Ctl("key DOWN"), "");  // the separator is skipped
  EXPECT_EQ(Ctl("key RETURN"), "");
  EXPECT_TRUE(Logged("COMMAND 40005"));
  // A tap on the bar's right half opens it again; a tap outside closes it without a command.
  EXPECT_EQ(Ctl("tap 200 310"), "");
  ASSERT_TRUE(WaitUntil([&] { return CentreOf("MenuPopup", "", x, y); }, 5000));
  EXPECT_EQ(Ctl("tap 20 60"), "");
  EXPECT_TRUE(WaitUntil([&] { return !CentreOf("MenuPopup", "", x, y); }, 5000));
  EXPECT_EQ(Ctl("tap 200 310"), "");
  ASSERT_TRUE(WaitUntil([&] { return CentreOf("MenuPopup", "", x, y); }, 5000));
  // Up from no selection wraps to the last item, 关于.
  EXPECT_EQ(Ctl("key UP"), "");
  EXPECT_EQ(Ctl("key RETURN"), "");
  EXPECT_TRUE(Logged("COMMAND 40007"));
}

TEST_F(EndToEnd, MessageBoxBlocksItsCallerUntilAButtonAnswers) {
  EXPECT_EQ(Ctl("key M"), "");
  int x = 0, y = 0;
  ASSERT_TRUE(WaitUntil([&] { return CentreOf("MessageBoxButton", "No", x, y); }, 5000));
  // While the box is open the window behind it takes no tap.
  EXPECT_EQ(Ctl("tap 30 40"), "");
  EXPECT_EQ(Ctl("tap " + std::to_string(x) + " " + std::to_string(y)), "");
  EXPECT_TRUE(Logged("MSGBOX 7"));
  EXPECT_EQ(Ctl("key M"), "");
  ASSERT_TRUE(WaitUntil([&] { return CentreOf("MessageBoxButton", "Yes", x, y); }, 5000));
  EXPECT_EQ(Ctl("key RETURN"), "");
  EXPECT_TRUE(Logged("MSGBOX 6"));
  std::string text = testing_support::ReadWholeFile(log);
  EXPECT_EQ(text.find("LBUTTONUP 30 14"), std::string::npos) << text;
}

// Clients that send their request one byte every 1.5 s hold no one else up: other requests are
// answered at once, each carried out once.
TEST_F(EndToEnd, SlowClientsDoNotHoldTheControlChannel) {
  std::string before = ScreenSize();
  ASSERT_EQ(before, "240x320");
  std::string path = runtime + "/wce-control." + std::to_string(app->pid());
  std::vector<std::thread> slow;
  for (int i = 0; i < 3; ++i) {
    slow.emplace_back([path] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        for (char c : std::string("rotate")) {
          if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1)
            break;
          ::usleep(1500 * 1000);
        }
      }
      ::close(fd);
    });
  }
  ::usleep(200 * 1000);  // the slow clients are connected first
  EXPECT_EQ(Ctl("key DOWN"), "");
  EXPECT_TRUE(Logged("KEYDOWN 40"));
  EXPECT_EQ(Ctl("rotate"), "");
  std::string rotated = ScreenSize();
  for (std::thread& t : slow) t.join();
  EXPECT_EQ(rotated, "320x240");
  EXPECT_EQ(ScreenSize(), rotated) << "the slow clients' requests never ran";
}

// A request whose client gave up (told it failed) is never carried out later; `wcectl list` says
// when a program does not answer.
TEST_F(EndToEnd, ARequestThatTimedOutNeverRuns) {
  ASSERT_EQ(ScreenSize(), "240x320");
  ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
  int status = 0;
  testing_support::CommandOutput("WCE_RUNTIME_DIR=" + runtime + " " WCECTL " list 2>&1", &status);
  EXPECT_EQ(status, 1) << "a program that does not answer";
  std::string failed = Ctl("rotate");
  ::kill(app->pid(), SIGCONT);
  EXPECT_EQ(failed.rfind("FAILED", 0), 0u) << failed;
  ASSERT_TRUE(WaitUntil([&] { return !ScreenSize().empty(); }, 10000));
  ::usleep(300 * 1000);
  EXPECT_EQ(ScreenSize(), "240x320") << "the rotation the client gave up on did not happen";
}

// The program writes no file a client names: wcectl writes the picture itself, privately, through
// a temporary file, so that a FIFO or a link where the program used to write does nothing.
TEST_F(EndToEnd, ScreenshotsAreWrittenByTheClientNotTheProgram) {
  std::string shot = temp.File("shot.png");
  testing_support::Fifo fifo(shot + ".partial");
  ASSERT_TRUE(fifo.made());
  EXPECT_EQ(Ctl("screenshot " + shot), "");
  EXPECT_FALSE(fifo.watchdogFired()) << "the program opened the FIFO";
  int width = 0;
  int height = 0;
  ASSERT_TRUE(PngSize(shot, width, height));
  EXPECT_EQ(width, 240);
  EXPECT_EQ(height, 320);
  struct stat info {};
  ASSERT_EQ(::stat(shot.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "a screenshot shows the user's screen";

  // Asked directly for a file, the program refuses and writes nothing.
  std::string elsewhere = temp.File("elsewhere.png");
  std::string reply;
  std::string own = user_tests::RuntimeDir();
  ::setenv("WCE_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_TRUE(wce::ControlCall(app->pid(), "screenshot " + elsewhere, reply));
  ::setenv("WCE_RUNTIME_DIR", own.c_str(), 1);
  EXPECT_EQ(reply.rfind("error", 0), 0u) << reply.substr(0, 40);
  EXPECT_FALSE(testing_support::FileExists(elsewhere));
}

// While a message box runs, its owner's menu bar takes nothing: no soft key, no tap on the bar,
// no popup menu. Afterwards the bar works again.
TEST_F(EndToEnd, TheOwnersMenuBarTakesNoInputBehindAMessageBox) {
  EXPECT_EQ(Ctl("key M"), "");
  int x = 0, y = 0;
  ASSERT_TRUE(WaitUntil([&] { return CentreOf("MessageBoxButton", "Yes", x, y); }, 5000));
  for (const char* input : {"key F1", "key F2", "tap 200 310", "tap 40 310"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(Ctl(input), "");
    EXPECT_FALSE(WaitUntil([&] { return CentreOf("MenuPopup", "", x, y); }, 200))
        << "a popup menu opened";
  }
  ASSERT_TRUE(CentreOf("MessageBoxButton", "Yes", x, y)) << "the box is still up";
  EXPECT_EQ(Ctl("tap " + std::to_string(x) + " " + std::to_string(y)), "");
  EXPECT_TRUE(Logged("MSGBOX 6"));
  EXPECT_EQ(Ctl("key F1"), "");
  EXPECT_TRUE(Logged("COMMAND 40011"));
  std::string text = testing_support::ReadWholeFile(log);
  std::size_t answered = text.find("MSGBOX 6");
  EXPECT_EQ(text.find("COMMAND"), text.find("COMMAND 40011", answered))
      << "no command before the box was answered: " << text;
}

TEST_F(EndToEnd, AnotherProcessFindsTheWindowAndBringsItForward) {
  // This test process is the other process: it looks in the program's runtime directory.
  std::string own = user_tests::RuntimeDir();
  ::setenv("WCE_RUNTIME_DIR", runtime.c_str(), 1);
  HWND found = FindWindowW(u"SampleApp", u"Sample 样本");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(static_cast<pid_t>(reinterpret_cast<std::uintptr_t>(found) >> 32), app->pid());
  EXPECT_EQ(FindWindowW(u"SampleApp", u"Another title"), nullptr);
  EXPECT_TRUE(
      SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(found) | 1)));
  EXPECT_NE(Ctl("list").find("\tvisible,active\n"), std::string::npos);
  ::setenv("WCE_RUNTIME_DIR", own.c_str(), 1);
}

}  // namespace

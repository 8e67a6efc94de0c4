// The real tallostat, run as the user, a status bar, cron and the timer run it: found through a
// link on the PATH, on a store image and a frozen clock given through the layer's setting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/program.h"
#include "tests/tallostat/store_fixture.h"

namespace {

using tallostat_testing::At;
using tallostat_testing::EmptyTraffic;
using tallostat_testing::Installation;
using tallostat_testing::Options;
using testing_support::CommandOutput;

class Program : public Installation {
 protected:
  void SetUp() override {
    program = testing_support::InstallProgram(TALLOSTAT_PATH, dir.path());
    TrafficRecord traffic = EmptyTraffic();
    traffic.DailyBytes[14] = 90 * 1048576;
    traffic.NextBillingDate = At(2007, 2, 1);
    Write(Options({u"GPRS"}, 1, 100.0), traffic);
  }

  // The program's output; its exit status in `status`. `how` goes before the program's path.
  std::string Shell(const std::string& arguments, int& status, const std::string& how = "") {
    return CommandOutput(
        "WCE_CLOCK=frozen@2007-01-15T10:00:00 " + how + " '" + program + "' " + arguments + " 2>&1",
        &status);
  }

  std::string program;
};

// Through a link elsewhere, as ~/.local/bin holds it: the store is found beside the real file.
TEST_F(Program, FindsItsInstallationThroughALink) {
  testing_support::TempDir bin;
  std::filesystem::create_symlink(program, bin.File("tallostat"));
  int status = -1;
  std::string out = CommandOutput(
      "cd / && WCE_CLOCK=frozen@2007-01-15T10:00:00 '" + bin.File("tallostat") + "' --oneline",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "日 90M  月 90M / 100M (90.0%)\n");
}

TEST_F(Program, ExitStatusesForScripts) {
  int status = -1;
  Shell("--alert 90", status);
  EXPECT_EQ(status, kExitAlert);
  Shell("--alert 90.5", status);
  EXPECT_EQ(status, kExitOk);
  Shell("--alert", status);
  EXPECT_EQ(status, kExitError);
  std::filesystem::remove(dir.File("traffic.dat"));
  std::string out = Shell("", status);
  EXPECT_EQ(status, kExitError);
  EXPECT_NE(out.find("traffic.dat is missing"), std::string::npos) << out;
  // Before the monitor's first count the timer's --notify has nothing to do, and that is no
  // failure; asked for anything else, it still is.
  EXPECT_EQ(Shell("--notify", status), "");
  EXPECT_EQ(status, kExitOk);
  Shell("--notify --oneline", status);
  EXPECT_EQ(status, kExitError);
}

// An empty --dir (an unset variable in a script) names no directory: it must not read the
// program's own installation as if none had been given.
TEST_F(Program, AnEmptyDirectoryIsRefused) {
  int status = -1;
  std::string out = Shell("--oneline --dir ''", status);
  EXPECT_EQ(status, kExitError);
  EXPECT_NE(out.find("--dir '' names no directory"), std::string::npos) << out;
}

// A directory this user cannot enter is said to be one, not taken for an empty one. Run as
// another user where the test is root (root enters every directory).
TEST_F(Program, ADirectoryThatCannotBeEnteredIsSaidSo) {
  testing_support::TempDir outer;
  ASSERT_EQ(::chmod(outer.path().c_str(), 0755), 0);
  std::filesystem::create_directories(outer.File("bin"));
  std::filesystem::create_directories(outer.File("closed"));
  std::string shared = testing_support::InstallProgram(TALLOSTAT_PATH, outer.File("bin"));
  ASSERT_EQ(::chmod(outer.File("bin").c_str(), 0755), 0);
  std::filesystem::copy_file(dir.File("options"), outer.File("closed/options"));
  std::filesystem::copy_file(dir.File("traffic.dat"), outer.File("closed/traffic.dat"));
  // Readable, not searchable: the names can be listed, the files cannot be reached.
  ASSERT_EQ(::chmod(outer.File("closed").c_str(), ::geteuid() == 0 ? 0744 : 0600), 0);
  std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  int status = -1;
  std::string out = CommandOutput("cd / && WCE_CLOCK=frozen@2007-01-15T10:00:00 " + as + "'" +
                                      shared + "' --dir '" + outer.File("closed") + "' 2>&1",
                                  &status);
  ::chmod(outer.File("closed").c_str(), 0700);
  EXPECT_EQ(status, kExitError);
  EXPECT_NE(out.find("cannot look into the directory of " + outer.File("closed")),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("neither options nor traffic.dat is there"), std::string::npos) << out;
}

// Installed in a directory too long for the programs' paths: said so, not "(none) is no
// directory"; --dir reads it all the same, by this machine's paths.
TEST_F(Program, AnInstallationDirectoryTooLongIsSaidSo) {
  std::string directory = dir.File(std::string(248 - dir.path().size() - 1, 's'));
  std::filesystem::create_directories(directory);
  std::string longer = testing_support::InstallProgram(TALLOSTAT_PATH, directory);
  std::filesystem::copy_file(dir.File("options"), directory + "/options");
  std::filesystem::copy_file(dir.File("traffic.dat"), directory + "/traffic.dat");
  int status = -1;
  std::string out = CommandOutput(
      "WCE_CLOCK=frozen@2007-01-15T10:00:00 '" + longer + "' --oneline 2>&1", &status);
  EXPECT_EQ(status, kExitError);
  EXPECT_NE(out.find("tallostat: the installation's directory is too long"), std::string::npos)
      << out;
  out = CommandOutput("WCE_CLOCK=frozen@2007-01-15T10:00:00 '" + longer + "' --oneline --dir '" +
                          directory + "' 2>&1",
                      &status);
  EXPECT_EQ(status, kExitOk) << out;
}

// The real notification call on a session bus that is not there: nothing shown, status 0, and
// only --verbose says so.
TEST_F(Program, NotifyWithoutANotificationService) {
  std::string noBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.File("no-bus") + " DISPLAY= ";
  int status = -1;
  EXPECT_EQ(Shell("--notify", status, noBus), "");
  EXPECT_EQ(status, 0);
  std::string said = Shell("--notify --verbose", status, noBus);
  EXPECT_EQ(status, 0);
  EXPECT_NE(said.find("no notification service"), std::string::npos) << said;
  // Nothing remembered: it is shown once a service is there.
  EXPECT_EQ(testing_support::ReadWholeFile(dir.File(kNotifyMemoryFileName)), "");
}

}  // namespace

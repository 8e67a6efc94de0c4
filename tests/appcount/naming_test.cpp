// Application names from cgroup paths, and the answer's wire form.
#include <gtest/gtest.h>

#include "appcount/cgroups.h"
#include "appcount/client.h"
#include "appcount/naming.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ApplicationName, NamesWhatAUserRecognises) {
  struct Case {
    const char* path;
    const char* comm;
    const char* name;
  } cases[] = {
      {"user.slice/user-1000.slice/user@1000.service/app.slice/app-firefox-1234.scope", "Socket",
       "firefox"},
      {"user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox-1234.scope", "",
       "firefox"},
      {"user.slice/user-1000.slice/user@1000.service/app.slice/app-firefox@9f3a1c.service", "",
       "firefox"},
      // A terminal's shells live in scopes of their own inside the terminal's slice.
      {"user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/"
       "vte-spawn-0d0e6a3c-5f1e-4e55-9b1e-38a1f3c14a5e.scope",
       "curl", "org.gnome.Terminal"},
      {"user.slice/user-1000.slice/user@1000.service/app.slice/tallomon.service", "tallomon",
       "tallomon.service"},
      {"system.slice/NetworkManager.service", "NetworkManager", "NetworkManager.service"},
      {"app.slice/app-my\\x2dtool-77.scope", "", "my-tool"},
      // No unit names an application: the process that opened the socket does.
      {"user.slice/user-1000.slice/session-3.scope", "wget", "wget"},
      {"user.slice/user-1000.slice/user@1000.service/init.scope", "systemd", "systemd"},
      {"", "ntpd", "ntpd"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appcount::ApplicationName(c.path, c.comm), c.name) << c.path;
  }
}

TEST(PathFromInnermost, JoinsWhatTheProgramKeptOutermostFirst) {
  constexpr std::size_t kSlot = 8;  // names of up to 6 bytes are whole
  struct Case {
    std::vector<std::string_view> dirs;
    const char* path;
  } cases[] = {
      {{"a.scope", "", "", ""}, ""},  // 7 bytes fill the slot: maybe cut, so not taken
      {{"x", "app", "user", "u.sl"}, "u.sl/user/app/x"},
      {{"x", "y", "", ""}, "y/x"},  // the root was reached
      {{"x", "", "z", ""}, "x"},    // nothing past the root counts
      {{"x", "whole6", "z", ""}, "z/whole6/x"},
      {{"x", "cut-it!", "z", ""}, "x"},  // a cut ancestor ends the path there
      {{"", "", "", ""}, ""},            // the root cgroup itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appcount::PathFromInnermost(c.dirs, kSlot), c.path) << c.dirs[0] << "," << c.dirs[1];
  }
  // What it gives is named as a live path is.
  EXPECT_EQ(appcount::ApplicationName(
                appcount::PathFromInnermost({"app-shortlived-123.scope", "tallo-test", "", ""}, 96),
                "bash"),
            "shortlived");
}

TEST(CleanName, KeepsOneLineAndWholeCharacters) {
  EXPECT_EQ(appcount::CleanName("a\tb\nc", 63), "a?b?c");
  EXPECT_EQ(appcount::CleanName("caf\xc3\xa9", 4), "caf");  // é is two bytes: not cut in half
}

TEST(AnswerText, ReadsBackWhatItWrote) {
  std::vector<appcount::AppCount> counts = {{1000, 4026531840, 2, "firefox", 1, 2},
                                            {appcount::kUnattributed, 7, 3, "", 10, 20}};
  std::vector<appcount::AppCount> back;
  ASSERT_TRUE(appcount::ParseAnswer(appcount::FormatAnswer(counts), back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "firefox");
  EXPECT_EQ(back[0].netns, 4026531840u);
  EXPECT_EQ(back[1].uid, appcount::kUnattributed);
  EXPECT_EQ(back[1].name, "");
  EXPECT_EQ(back[1].tx, 20u);
  // An answer cut short is not taken for a whole one.
  std::string text = appcount::FormatAnswer(counts);
  EXPECT_FALSE(appcount::ParseAnswer(text.substr(0, text.size() - 4), back));
}

TEST(CgroupMount, FoundInMountinfoOnHybridAndUnifiedSystems) {
  testing_support::TempDir dir;
  testing_support::WriteWholeFile(
      dir.File("hybrid"),
      "25 30 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
      "26 25 0:23 / /sys/fs/cgroup/unified rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n"
      "27 25 0:24 / /sys/fs/cgroup/systemd rw - cgroup cgroup rw,name=systemd\n");
  testing_support::WriteWholeFile(dir.File("unified"),
                                  "30 23 0:26 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw\n");
  testing_support::WriteWholeFile(dir.File("none"),
                                  "27 25 0:24 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n");
  EXPECT_EQ(appcount::FindCgroup2Mount(dir.File("hybrid")), "/sys/fs/cgroup/unified");
  EXPECT_EQ(appcount::FindCgroup2Mount(dir.File("unified")), "/sys/fs/cgroup");
  EXPECT_EQ(appcount::FindCgroup2Mount(dir.File("none")), "");
}

}  // namespace

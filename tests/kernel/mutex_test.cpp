#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/kernel.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(NamedMutex, OneHolderAcrossProcessesUntilItEnds) {
  testing_support::TempDir runtime;
  ::setenv("WCE_RUNTIME_DIR", runtime.path().c_str(), 1);

  auto createFirst = [] {
    HANDLE h = CreateMutexW(nullptr, FALSE, u"WexoApp");
    return h != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
  };
  {
    testing_support::ChildHolding other(createFirst);
    ASSERT_TRUE(other.holding());
    HANDLE second = CreateMutexW(nullptr, FALSE, u"WexoApp");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(second);
    HANDLE unrelated = CreateMutexW(nullptr, FALSE, u"TalloApp");
    ASSERT_NE(unrelated, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(unrelated);
    EXPECT_EQ(other.Release(), 0);
  }
  // The holder ended: the name is free again.
  HANDLE mine = CreateMutexW(nullptr, FALSE, u"WexoApp");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(mine);
  ::unsetenv("WCE_RUNTIME_DIR");
}

// Names far past the file-name limit once escaped: each is still one mutex across processes, and
// two that differ only in their last character stay two.
TEST(NamedMutex, LongNamesAreMutexesOfTheirOwn) {
  testing_support::TempDir runtime;
  ::setenv("WCE_RUNTIME_DIR", runtime.path().c_str(), 1);
  std::u16string chinese(40, u'\u6d41');
  std::u16string latin(300, u'a');
  for (const std::u16string& base : {chinese, latin}) {
    SCOPED_TRACE(base.size());
    std::u16string first = base + u"1";
    std::u16string second = base + u"2";
    testing_support::ChildHolding other([&] {
      HANDLE h = CreateMutexW(nullptr, FALSE, first.c_str());
      return h != nullptr && GetLastError() == ERROR_SUCCESS;
    });
    ASSERT_TRUE(other.holding());
    HANDLE same = CreateMutexW(nullptr, FALSE, first.c_str());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(same);
    HANDLE neighbour = CreateMutexW(nullptr, FALSE, second.c_str());
    ASSERT_NE(neighbour, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(neighbour);
    EXPECT_EQ(other.Release(), 0);
  }
  ::unsetenv("WCE_RUNTIME_DIR");
}

// A lock file that cannot be opened is a failure with its own reason, never "another holds it".
TEST(NamedMutex, AFailedOpenSaysWhy) {
  testing_support::TempDir runtime;
  ::setenv("WCE_RUNTIME_DIR", runtime.path().c_str(), 1);
  int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit none = old;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  HANDLE h = CreateMutexW(nullptr, FALSE, u"WexoApp");
  DWORD error = GetLastError();
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES);
  ::unsetenv("WCE_RUNTIME_DIR");
}

// Whatever XDG_RUNTIME_DIR or HOME hold (a service has the first, a cron job or su has not), the
// processes of one user meet the same mutexes.
TEST(NamedMutex, TheUserAloneDecidesWhereMutexesMeet) {
  ::unsetenv("WCE_RUNTIME_DIR");
  testing_support::TempDir a;
  testing_support::TempDir b;
  ASSERT_EQ(::chmod(a.path().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(b.path().c_str(), 0700), 0);
  std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  // A name of this test process alone, so that it never meets a running installation.
  std::u16string name = u"RuntimeTest" + wce::FromUtf8(std::to_string(::getpid()));

  ::setenv("XDG_RUNTIME_DIR", a.path().c_str(), 1);
  std::string directory = wce::RuntimeDirectory();
  ASSERT_FALSE(directory.empty());
  testing_support::ChildHolding service([&] {
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    return h != nullptr && GetLastError() == ERROR_SUCCESS;
  });
  ASSERT_TRUE(service.holding());

  struct Case {
    const char* xdg;
    const char* home;
  };
  for (Case c :
       {Case{b.path().c_str(), nullptr}, Case{nullptr, nullptr}, Case{nullptr, b.path().c_str()}}) {
    SCOPED_TRACE(std::string("XDG_RUNTIME_DIR=") + (c.xdg ? c.xdg : "(unset)") +
                 " HOME=" + (c.home ? c.home : home));
    if (c.xdg != nullptr) {
      ::setenv("XDG_RUNTIME_DIR", c.xdg, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    ::setenv("HOME", c.home != nullptr ? c.home : home.c_str(), 1);
    EXPECT_EQ(wce::RuntimeDirectory(), directory);
    HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(second);
  }
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(service.Release(), 0);
  ::unlink((directory + "/mutex." + wce::ToUtf8(name)).c_str());
}

}  // namespace

#include <gtest/gtest.h>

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

}  // namespace

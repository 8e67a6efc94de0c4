#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "tests/support/child_process.h"
#include "tests/support/fifo.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadWholeFile;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

TEST(Files, ErrorCodesOfRefusedOpens) {
  TempDir dir;
  std::u16string missing = dir.DeviceFile("missing");
  EXPECT_EQ(Open(missing, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // A directory is no file, for reading as for writing.
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  EXPECT_EQ(Open(dir.DeviceFile("folder"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(dir.DeviceFile("folder"), GENERIC_WRITE, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  std::u16string held = dir.DeviceFile("held");
  HANDLE first = Open(held, GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Share mode 0 refuses a second open even within the same process.
  EXPECT_EQ(Open(held, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(held, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_FALSE(CloseHandle(first)) << "a handle closes once";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE again = Open(held, GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

// Only regular files open: a FIFO in a store file's place neither blocks the open nor opens, and
// a device file is refused the same way.
TEST(Files, WhatIsNotARegularFileIsRefusedAtOnce) {
  TempDir dir;
  testing_support::Fifo fifo(dir.File("fifo"));
  ASSERT_TRUE(fifo.made());
  struct Case {
    std::u16string path;
    DWORD access;
    DWORD disposition;
  };
  const Case cases[] = {
      {dir.DeviceFile("fifo"), GENERIC_READ, OPEN_EXISTING},
      {dir.DeviceFile("fifo"), GENERIC_WRITE, OPEN_ALWAYS},
      {dir.DeviceFile("fifo"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS},
      {u"\\dev\\null", GENERIC_READ, OPEN_EXISTING},
      {u"\\dev\\zero", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wce::ToUtf8(c.path) + " access " + std::to_string(c.access));
    HANDLE h = Open(c.path, c.access, 0, c.disposition);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
  }
  EXPECT_FALSE(fifo.watchdogFired()) << "an open waited for the FIFO's other end";
}

// A link in a store file's place is never followed, for reading, for writing or to create: with
// `traffic.dat` replaced by a link, a program would read the link's target as a record and
// overwrite its first bytes. A loop above the file is told apart from a link at the file.
TEST(Files, ASymbolicLinkInTheFilesPlaceIsRefusedAndItsTargetUntouched) {
  TempDir dir;
  WriteWholeFile(dir.File("target"), "another file of the user");
  ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("absent").c_str(), dir.File("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("loop").c_str(), dir.File("loop").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("up").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.File("up/a/b").c_str(), dir.File("up/a").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("up/a").c_str(), dir.File("up/b").c_str()), 0);
  struct Case {
    std::string name;
    DWORD access;
    DWORD disposition;
    DWORD error;
  };
  const Case cases[] = {
      {"link", GENERIC_READ, OPEN_EXISTING, ERROR_STOPPED_ON_SYMLINK},
      {"link", GENERIC_WRITE, OPEN_ALWAYS, ERROR_STOPPED_ON_SYMLINK},
      {"link", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, ERROR_STOPPED_ON_SYMLINK},
      {"dangling", GENERIC_WRITE, OPEN_ALWAYS, ERROR_STOPPED_ON_SYMLINK},
      {"loop", GENERIC_READ, OPEN_EXISTING, ERROR_STOPPED_ON_SYMLINK},
      {"up/a/options", GENERIC_READ, OPEN_EXISTING, ERROR_CANT_RESOLVE_FILENAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " access " + std::to_string(c.access));
    HANDLE h = Open(dir.DeviceFile(c.name), c.access, 0, c.disposition);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
  }
  EXPECT_EQ(ReadWholeFile(dir.File("target")), "another file of the user");
  EXPECT_FALSE(testing_support::FileExists(dir.File("absent"))) << "created through a link";

  // A link among the directories above the file is followed: an installation may lie behind one.
  ASSERT_EQ(::symlink(dir.path().c_str(), dir.File("linked-dir").c_str()), 0);
  HANDLE through = Open(dir.DeviceFile("linked-dir/target"), GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_NE(through, INVALID_HANDLE_VALUE);
  CloseHandle(through);
}

TEST(Files, StoreFilesAreCreatedPrivateToTheUser) {
  TempDir dir;
  mode_t old = ::umask(022);
  HANDLE created = Open(dir.DeviceFile("f"), GENERIC_WRITE, 0, OPEN_ALWAYS);
  ::umask(old);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(created, "ab", 2, &written, nullptr));
  CloseHandle(created);
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Files, ARefusedCreateAlwaysLeavesTheFileWhole) {
  TempDir dir;
  WriteWholeFile(dir.File("f"), "contents");
  std::u16string path = dir.DeviceFile("f");
  testing_support::ChildHolding holder(
      [&] { return Open(path, GENERIC_READ, 0, OPEN_EXISTING) != INVALID_HANDLE_VALUE; });
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadWholeFile(dir.File("f")), "contents");
}

TEST(Files, OpenAlwaysCreatesAndNeverTruncates) {
  TempDir dir;
  std::u16string path = dir.DeviceFile("f");
  HANDLE created = Open(path, GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(created, "abcdef", 6, &written, nullptr));
  EXPECT_EQ(written, 6u);
  CloseHandle(created);

  HANDLE reopened = Open(path, GENERIC_WRITE, 0, OPEN_ALWAYS);
  EXPECT_TRUE(WriteFile(reopened, "XY", 2, &written, nullptr));
  CloseHandle(reopened);
  EXPECT_EQ(ReadWholeFile(dir.File("f")), "XYcdef");

  HANDLE reader = Open(path, GENERIC_READ, 0, OPEN_EXISTING);
  char buffer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 6u) << "a short file reads its own length";
  FILETIME creation{}, access{}, write{};
  EXPECT_TRUE(GetFileTime(reader, &creation, &access, &write));
  EXPECT_NE(write.dwHighDateTime, 0u);
  CloseHandle(reader);
}

TEST(Files, LastWriteTimeFollowsWrites) {
  TempDir dir;
  std::u16string path = dir.DeviceFile("f");
  WriteWholeFile(dir.File("f"), "one");
  auto writeTime = [&] {
    HANDLE h = Open(path, GENERIC_READ, 0, OPEN_EXISTING);
    FILETIME t{};
    GetFileTime(h, nullptr, nullptr, &t);
    CloseHandle(h);
    return t;
  };
  FILETIME before = writeTime();
  timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  WriteWholeFile(dir.File("f"), "two");
  FILETIME after = writeTime();
  EXPECT_LT(CompareFileTime(&before, &after), 0);
  EXPECT_EQ(CompareFileTime(&after, &after), 0);
}

// One handle reads a record and writes it back at the start: the handle keeps its own position.
TEST(Files, SetFilePointerMovesWhereTheNextReadOrWriteStarts) {
  TempDir dir;
  std::u16string path = dir.DeviceFile("f");
  WriteWholeFile(dir.File("f"), "abcdefgh");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[4] = {};
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(h, buffer, 3, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "abc");
  struct Case {
    LONG distance;
    DWORD method;
    DWORD position;  // INVALID_SET_FILE_POINTER: refused, the position stays
  };
  const Case cases[] = {{1, FILE_CURRENT, 4},
                        {-2, FILE_END, 6},
                        {0, FILE_BEGIN, 0},
                        {-1, FILE_BEGIN, INVALID_SET_FILE_POINTER},
                        {-1, FILE_CURRENT, INVALID_SET_FILE_POINTER},
                        {0, 7, INVALID_SET_FILE_POINTER}};
  DWORD expected = 3;
  for (const Case& c : cases) {
    EXPECT_EQ(SetFilePointer(h, c.distance, nullptr, c.method), c.position)
        << c.distance << " from " << c.method;
    if (c.position != INVALID_SET_FILE_POINTER) {
      expected = c.position;
    }
  }
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), expected);
  ASSERT_TRUE(WriteFile(h, "XY", 2, &done, nullptr));
  ASSERT_TRUE(ReadFile(h, buffer, 2, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "cd");
  LONG high = 1;  // 2^32 + 1: beyond any file here, still a position
  EXPECT_EQ(SetFilePointer(h, 1, &high, FILE_BEGIN), 1u);
  EXPECT_EQ(high, 1);
  CloseHandle(h);
  EXPECT_EQ(ReadWholeFile(dir.File("f")), "XYcdefgh");
}

// A handle that holds the file alone knows its times from the open, and learns them again after
// its own write.
TEST(Files, LastWriteTimeFollowsTheHandlesOwnWrite) {
  TempDir dir;
  std::u16string path = dir.DeviceFile("f");
  WriteWholeFile(dir.File("f"), "one");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  FILETIME before{};
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &before));
  timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "two", 3, &done, nullptr));
  FILETIME after{};
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &after));
  EXPECT_LT(CompareFileTime(&before, &after), 0);
  CloseHandle(h);
}

// The host forms of the last paths opened are kept and looked for by comparing paths. Paths that
// are the start of one another, that differ only in their last unit, that are not ASCII or too
// long to be kept, opened in turns that go round more places than are kept: each open reaches its
// own file.
TEST(Files, EachPathOpensItsOwnFileWhateverWasOpenedBefore) {
  TempDir dir;
  // Three directories deep, past MAX_PATH units in all: never kept.
  const std::string part(100, 'x');
  const std::string longName = part + "/" + part + "/" + part;
  const std::vector<std::string> names = {"a",       "ab",          "abcd",
                                          "abcde",   "abcdefgh",    "abcdeg",
                                          "options", "traffic.dat", "\xe6\xb5\x81\xe9\x87\x8f",
                                          "abcdefgi"};
  for (const std::string& name : names) {
    WriteWholeFile(dir.File(name), name);
  }
  for (const std::string& made : {part, part + "/" + part, longName}) {
    ASSERT_EQ(::mkdir(dir.File(made).c_str(), 0700), 0);
  }
  WriteWholeFile(dir.File(longName + "/f"), "long");

  auto readThrough = [&](const std::u16string& path) {
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
      return std::string("(refused)");
    }
    char text[64] = {};
    DWORD read = 0;
    ReadFile(file, text, sizeof text - 1, &read, nullptr);
    CloseHandle(file);
    return std::string(text, read);
  };
  // Turns: each name in order, then backwards, then pairs that alternate, then the long path
  // between kept ones.
  std::vector<std::string> turns;
  for (int round = 0; round < 2; ++round) {
    turns.insert(turns.end(), names.begin(), names.end());
    turns.insert(turns.end(), names.rbegin(), names.rend());
  }
  for (int i = 0; i < 3; ++i) {
    turns.insert(turns.end(), {"abcd", "abcde", "options", "traffic.dat", "abcdefgh", "abcdefgi"});
    turns.insert(turns.end(), {"a", longName + "/f", "ab", longName + "/f", "a"});
  }
  for (const std::string& name : turns) {
    const std::string expected = name == longName + "/f" ? "long" : name;
    EXPECT_EQ(readThrough(dir.DeviceFile(name)), expected) << name.substr(0, 20);
  }
  // A path that is a known path with more after it, or the start of one, is another file.
  EXPECT_EQ(readThrough(dir.DeviceFile("abcdefghi")), "(refused)");
  EXPECT_EQ(readThrough(dir.DeviceFile("abc")), "(refused)");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The storage of closed file handles is used again by later opens: handles open together, closed
// in any order and opened again, each read their own file, and once nothing is open every handle
// closed on the way is refused.
TEST(Files, HandlesOpenTogetherStayApartWhileClosedOnesAreReused) {
  TempDir dir;
  const std::vector<std::string> names = {"one", "two", "three", "four", "five"};
  for (const std::string& name : names) {
    WriteWholeFile(dir.File(name), name);
  }
  auto open = [&](const std::string& name) {
    return Open(dir.DeviceFile(name), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  };
  auto read = [](HANDLE file) {
    char text[16] = {};
    DWORD done = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(file, text, sizeof text - 1, &done, nullptr)) {
      return std::string("(refused)");
    }
    return std::string(text, done);
  };
  std::map<std::string, HANDLE> held;
  // Opens and closes by name: a name held is closed, a name not held is opened.
  const std::vector<std::string> turns = {"one",  "two",   "three", "two",  "four", "one",
                                          "five", "three", "two",   "one",  "four", "three",
                                          "five", "two",   "one",   "four", "one"};
  std::vector<HANDLE> closed;
  for (const std::string& name : turns) {
    if (auto at = held.find(name); at != held.end()) {
      EXPECT_TRUE(CloseHandle(at->second));
      closed.push_back(at->second);
      held.erase(at);
    } else {
      HANDLE file = open(name);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
      held[name] = file;
    }
    for (const auto& [heldName, file] : held) {
      EXPECT_EQ(read(file), heldName) << "after " << name;
    }
  }
  for (const auto& [name, file] : held) {
    EXPECT_TRUE(CloseHandle(file));
  }
  // Every handle closed above is refused now that nothing is open.
  for (HANDLE file : closed) {
    EXPECT_EQ(read(file), "(refused)");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(ModulePath, ShowsTheProgramInDevicePathForm) {
  WCHAR path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  ASSERT_GT(length, 0u);
  std::u16string text(path, length);
  EXPECT_EQ(text.find(u'/'), std::u16string::npos);
  EXPECT_EQ(text.substr(text.size() - 16), u"\\kernel_test.exe");

  WCHAR small[5];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[4], 0);
}

TEST(Text, Utf16RoundTripsThroughUtf8) {
  std::u16string text = u"IP 地址: 10.0.0.1 \U0001F600";
  EXPECT_EQ(wce::FromUtf8(wce::ToUtf8(text)), text);
  EXPECT_EQ(wce::FromUtf8("\xff"), u"\xFFFD");
  EXPECT_EQ(wcscmp(u"abc", u"abd"), -1);
  EXPECT_EQ(wcscmp(u"GPRS", u"gprs") != 0, true);
  WCHAR buffer[8];
  wcscpy(buffer, u"ab");
  wcscat(buffer, u"cd");
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(wcslen(buffer), 4u);
}

}  // namespace

// Starting programs and naming modules: CreateProcessW does not wait and leaves nothing behind,
// GetModuleFileNameW never passes the program's path off as another module's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/kernel.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadWholeFile;
using testing_support::WaitUntil;

TEST(CreateProcess, StartsXExeAsXWithoutWaitingAndLeavesNoChild) {
  testing_support::TempDir dir;
  std::string program = dir.File("viewer");
  // Notes its arguments, waits to be released (CreateProcessW must return before it ends), and
  // notes its end; it also ends when its directory goes, so that it never outlives the test.
  testing_support::WriteWholeFile(program,
                                  "#!/bin/sh\n"
                                  "dir=$(dirname \"$0\")\n"
                                  "echo \"$#\" > \"$dir/started\"\n"
                                  "while [ -d \"$dir\" ] && [ ! -e \"$dir/release\" ]; do\n"
                                  "  sleep 0.05\n"
                                  "done\n"
                                  "echo > \"$dir/ended\"\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  PROCESS_INFORMATION process{};
  // The file on disk is "viewer", so asking for "viewer.exe" starts it only if the ".exe" is
  // dropped on the way.
  ASSERT_TRUE(CreateProcessW(dir.DeviceFile("viewer.exe").c_str(), nullptr, nullptr, nullptr, FALSE,
                             0, nullptr, nullptr, nullptr, &process));
  EXPECT_GT(process.dwProcessId, 0u);
  // The script writes its argument count, and a null command line must give 0. Waiting for the
  // content and not just the file matters because the shell creates "started" before echo has
  // filled it.
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(dir.File("started")) == "0\n"; }, 20000));
  EXPECT_TRUE(CloseHandle(process.hThread));
  EXPECT_TRUE(CloseHandle(process.hProcess));
  // The first close used the handle up, so closing it again must fail.
  EXPECT_FALSE(CloseHandle(process.hProcess));
  // Released only after both handles are closed: "ended" can then appear only if closing them left
  // the program running.
  testing_support::WriteWholeFile(dir.File("release"), "");
  ASSERT_TRUE(WaitUntil([&] { return testing_support::FileExists(dir.File("ended")); }, 20000));
  // The program is no child of ours: nothing is left to collect when it ends.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // With WNOHANG, 0 would mean a child still running and a positive value one just collected; -1
  // with ECHILD means there is no child at all.
  EXPECT_EQ(errno, ECHILD);
}

TEST(CreateProcess, AMissingProgramFails) {
  testing_support::TempDir dir;
  PROCESS_INFORMATION process{};
  EXPECT_FALSE(CreateProcessW(dir.DeviceFile("tallo.exe").c_str(), nullptr, nullptr, nullptr, FALSE,
                              0, nullptr, nullptr, nullptr, &process));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(process.hProcess, nullptr);
}

TEST(ModuleFileName, AHandleThatIsNoModuleIsRefused) {
  WCHAR path[MAX_PATH + 1] = {};
  EXPECT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH + 1), 0u) << "the program itself";
  // Clears what the successful call wrote, so that the last check can tell whether the refused
  // call put a path there.
  path[0] = 0;
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1000), path, MAX_PATH + 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(path[0], 0) << "not the program's path in its place";
}

TEST(Libraries, AMissingLibraryAndAForeignHandleFail) {
  testing_support::TempDir dir;
  EXPECT_EQ(LoadLibraryW(dir.DeviceFile("talloplugin_ppc.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleW(u"talloplugin_ppc.dll"), nullptr);
  // The address of a local is a valid, non-null pointer that no library load returned.
  int local = 0;
  EXPECT_FALSE(FreeLibrary(&local));
  // By the Win32 convention a value this small is an ordinal, not a pointer to a name, so it must
  // not be read as a string.
  EXPECT_EQ(GetProcAddressW(&local, reinterpret_cast<LPCWSTR>(240)), nullptr);
}

// Each library looks itself up by the same bare file name, so the right answer depends on which
// one is calling. Both are loaded before either is asked and freed only at the end; otherwise
// there would be no second candidate to confuse.
TEST(Libraries, TwoLibrariesOfOneNameEachFindThemselves) {
  testing_support::TempDir first;
  testing_support::TempDir second;
  HMODULE modules[2] = {};
  const testing_support::TempDir* dirs[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    // Each directory gets a real copy, making two separate files with one name.
    ASSERT_EQ(std::system(("cp " OWN_MODULE_PATH " " + dirs[i]->File("own_module.dll")).c_str()),
              0);
    modules[i] = LoadLibraryW(dirs[i]->DeviceFile("own_module.dll").c_str());
    ASSERT_NE(modules[i], nullptr);
  }
  EXPECT_NE(modules[0], modules[1]);
  for (int i = 0; i < 2; ++i) {
    using OwnPath = DWORD (*)(WCHAR*, DWORD);
    auto ownPath = reinterpret_cast<OwnPath>(GetProcAddressW(modules[i], u"OwnModulePath"));
    ASSERT_NE(ownPath, nullptr);
    WCHAR path[MAX_PATH + 1] = {};
    // OwnModulePath returns 0 when the library does not find its own handle, so this fails before
    // the paths are compared.
    ASSERT_GT(ownPath(path, MAX_PATH + 1), 0u);
    EXPECT_EQ(std::u16string(path), dirs[i]->DeviceFile("own_module.dll")) << "library " << i;
  }
  for (HMODULE module : modules) {
    EXPECT_TRUE(FreeLibrary(module));
  }
}

}  // namespace

// The process entry of a program: hands control to its WinMain the way the device does.
#include <cstdio>
#include <string>

#include "platform/kernel.h"
#include "platform/kernel/arguments.h"

int main(int argc, char** argv) {
  wce::SetProgramArguments(argc, argv);
  std::u16string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (!commandLine.empty()) {
      commandLine += u' ';
    }
    commandLine += wce::FromUtf8(argv[i]);
  }
  // Every program meets the others through its runtime directory (single-instance mutexes, control
  // sockets). Without one it cannot keep to one instance: it says why and fails, so that a service
  // manager restarts it instead of taking the silence for a clean end.
  std::string problem;
  if (wce::RuntimeDirectory(&problem).empty()) {
    std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "program", problem.c_str());
    return 1;
  }
  // The instance handle of the program itself: GetModuleFileNameW takes null for it as well.
  return WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWNORMAL);
}

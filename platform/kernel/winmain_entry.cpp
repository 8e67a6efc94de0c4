// The process entry of a program: hands control to its WinMain the way the device does.
#include <string>

#include "platform/kernel.h"

int main(int argc, char** argv) {
  std::u16string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (!commandLine.empty()) {
      commandLine += u' ';
    }
    commandLine += wce::FromUtf8(argv[i]);
  }
  // The instance handle of the program itself: GetModuleFileNameW takes null for it as well.
  return WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWNORMAL);
}

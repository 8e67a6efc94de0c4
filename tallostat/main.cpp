#include <iostream>

#include "tallostat/tallostat.h"

int main(int argc, char** argv) {
  return RunTallostat(argc, argv, std::cout, std::cerr, ShowDesktopNotification);
}

// fontconfig links its character sets by offsets rather than pointers, so the leak checker of
// sanitizer builds takes the font set that the chart module keeps for the process's life for lost
// memory (as platform/gdi/fonts.cpp says for the programs). The checker asks the program only, not
// a module loaded later.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

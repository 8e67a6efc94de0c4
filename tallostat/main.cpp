#include <iostream>

#include "tallostat/tallostat.h"

int main(int argc, char** argv) {
  return RunTallostat(argc, argv, std::cout, std::cerr, ShowDesktopNotification);
}

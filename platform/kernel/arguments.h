// The program's arguments as the system handed them over.
#pragma once

#include <string>
#include <vector>

namespace wce {

// Each argument whole, without the program's own name. WinMain's command line joins them with
// blanks, so that an argument holding a blank cannot be told there from two; the layer's own
// programs (the Today screen) read them here.
const std::vector<std::u16string>& ProgramArguments();
void SetProgramArguments(int argc, char** argv);  // by the process entry, once

}  // namespace wce

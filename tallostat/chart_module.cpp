// Loading the chart module, which draws image charts, only when one is asked for.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "tallostat/apps_chart.h"
#include "tallostat/history_view.h"
#include "tallostat/tallostat.h"

namespace {

// Beside the program itself, as the installation holds it; else the one the build made, for
// programs run from the build tree.
std::vector<std::string> ModuleCandidates() {
  std::vector<std::string> candidates;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    candidates.push_back((self.parent_path() / kChartModuleName).string());
  }
#ifdef TALLOSTAT_CHART_BUILT
  candidates.push_back(TALLOSTAT_CHART_BUILT);
#endif
  return candidates;
}

// The module's entry `name`; null, with `error` said, when the module is missing or lacks it.
void* ChartEntry(const char* name, std::string& error) {
  std::string tried;
  for (const std::string& candidate : ModuleCandidates()) {
    if (::access(candidate.c_str(), R_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + candidate;
      continue;
    }
    // Loaded for the rest of this short process and never closed: cairo and fontconfig keep
    // state that must not be unloaded under them.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module != nullptr ? ::dlsym(module, name) : nullptr;
    if (entry == nullptr) {
      const char* why = ::dlerror();
      error = "cannot load the chart module " + candidate + ": " + (why ? why : "no entry") +
              ". Install again with scripts/run.sh.";
    }
    return entry;
  }
  error = "image charts need " + std::string(kChartModuleName) + " beside tallostat (looked for " +
          tried +
          "). Install again with scripts/run.sh; --chart - draws in the terminal without it.";
  return nullptr;
}

}  // namespace

bool DrawChartFile(const HistoryTable& table, const std::string& file, std::string& error) {
  void* entry = ChartEntry(kChartEntryName, error);
  return entry != nullptr &&
         reinterpret_cast<DrawChartFunction>(entry)(table, file, error, ByteCountText);
}

bool DrawAppsChartFile(const AppsChart& chart, const std::string& file, std::string& error) {
  void* entry = ChartEntry(kAppsChartEntryName, error);
  return entry != nullptr && reinterpret_cast<DrawAppsChartFunction>(entry)(chart, file, error);
}

// The command line: what to show, where the installation is, and the exit status.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <regex>

#include "tallostat/apps.h"
#include "tallostat/history_view.h"
#include "tallostat/tallostat.h"

#ifndef TALLOSTAT_VERSION
#define TALLOSTAT_VERSION "0"
#endif

namespace {

// A share of the allowance in percent: a plain decimal number above 0 (it may exceed 100), such as
// 80 or 92.5. One rule for every form: no blanks, signs, exponents, hexadecimal or words, which
// std::stod would take in some places and not in others (" 80" but not "80 ").
std::string CheckPercent(const std::string& text) {
  static const std::regex kPlainDecimal("[0-9]+(\\.[0-9]+)?");
  if (std::regex_match(text, kPlainDecimal)) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);  // whatever the locale
    if (std::isfinite(value) && value > 0) {
      return {};
    }
  }
  return "PERCENT must be a plain decimal number above 0, such as 80 or 92.5";
}

}  // namespace

int RunTallostat(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const NotifyFunction& notify) {
  // --apps reads history.db with options of its own (ranges, a connection).
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--apps") {
      return RunAppsCommand(argc, argv, out, err);
    }
  }
  CLI::App app{
      "The traffic counted by the tallo monitor: today, the billing period against the "
      "allowance, the next billing date, the previous period, all time and the watched "
      "connections.\n\nExit status: 0 fine, 1 the --alert share is reached, 2 an error.",
      "tallostat"};
  app.set_version_flag("--version", "tallostat " TALLOSTAT_VERSION);
  std::string directory;
  bool json = false;
  bool oneline = false;
  bool notifyFlag = false;
  bool verbose = false;
  double alertPercent = 0;
  CLI::Option* dirOption =
      app.add_option("--dir", directory,
                     "The installation's directory, which holds options and traffic.dat (default: "
                     "the directory of this program)")
          ->type_name("DIR");
  CLI::Option* jsonOption = app.add_flag("--json", json, "The facts as JSON, for programs");
  CLI::Option* onelineOption =
      app.add_flag("--oneline", oneline, "One short line, for status bars");
  jsonOption->excludes(onelineOption);
  bool waybar = false;
  bool prometheus = false;
  std::string prometheusFile;
  CLI::Option* waybarOption = app.add_flag(
      "--waybar", waybar, "One JSON object per line for waybar's custom module (return-type json)");
  CLI::Option* prometheusOption =
      app.add_flag("--prometheus", prometheus, "The counts in Prometheus' text exposition format");
  app.add_option("--prometheus-file", prometheusFile,
                 "Write the Prometheus exposition to PATH (through a temporary file and a "
                 "rename), for node_exporter's textfile collector")
      ->type_name("PATH");
  waybarOption->excludes(jsonOption, onelineOption, prometheusOption);
  prometheusOption->excludes(jsonOption, onelineOption);
  CLI::Option* alertOption =
      app.add_option("--alert", alertPercent,
                     "Exit 1 when the period has used at least PERCENT of the allowance (and "
                     "print the one-line text), 0 below it or without an allowance")
          ->type_name("PERCENT")
          ->check(CLI::Validator(CheckPercent, ""));
  app.add_flag("--notify", notifyFlag,
               "A desktop notification when the period first reaches 80% and 100% of the "
               "allowance, once each per billing period");
  app.add_flag("-v,--verbose", verbose, "Say what --notify did and why");
  // Only for --help: --apps is handled above, with its own options (tallostat --apps --help).
  bool apps = false;
  app.add_flag("--apps", apps,
               "Which applications used the traffic, from history.db (talloappd): see "
               "tallostat --apps --help");
  HistoryRequest history;
  bool historyWanted = false;
  AddHistoryOptions(app, history, historyWanted);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0.
    return app.exit(e, out, err) == 0 ? kExitOk : kExitError;
  }

  if (dirOption->count() > 0 && directory.empty()) {
    // An empty name (an unset variable in a script) must not quietly read another installation.
    err << "tallostat: --dir '' names no directory: give the installation's directory, or leave "
        << "--dir out to read the installation of this program.\n";
    return kExitError;
  }
  if (directory.empty()) {
    directory = OwnInstallationDirectory();
    if (directory.empty()) {
      // The program's own path did not fit in MAX_PATH units, as in the other programs; a
      // directory named with --dir is read by this machine's paths and has no such limit.
      err << "tallostat: the installation's directory is too long: the paths of the programs "
          << "and store files in it must fit in " << MAX_PATH << " characters. Install into a "
          << "directory of at most " << kLongestInstallationUnits
          << " characters (scripts/run.sh takes TALLO_HOME), or name it with --dir.\n";
      return kExitError;
    }
  } else {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(directory, ec);
    if (!ec) {
      directory = absolute.lexically_normal().string();
    }
    while (directory.size() > 1 && directory.back() == '/') {
      directory.pop_back();
    }
  }
  if (historyWanted) {
    history.Json = json;
    return RunHistoryView(directory, history, out, err);
  }
  StoreSnapshot store;
  std::string error;
  if (!ReadStore(directory, store, error)) {
    // The timer's --notify from the moment of installation until the monitor's first count.
    bool notifyOnly = notifyFlag && !json && !oneline && !waybar && !prometheus &&
                      prometheusFile.empty() && alertOption->count() == 0;
    if (notifyOnly && NothingCountedYet(directory)) {
      if (verbose) {
        out << "tallostat: the monitor has not counted yet: nothing to notify\n";
      }
      return kExitOk;
    }
    err << "tallostat: " << error << "\n";
    return kExitError;
  }
  for (const std::string& damage : store.Damage) {
    err << "tallostat: " << damage << "\n";
  }
  TrafficFacts facts = ComputeFacts(store);
  if (facts.PeriodEnded) {
    err << "tallostat: the billing period ended on " << IsoDate(*facts.NextBillingDate)
        << ", but traffic.dat still holds it: the monitor starts the next period at its next "
        << "count. Is it running? (systemctl --user status tallomon)\n";
  }

  bool alert = alertOption->count() > 0;
  if (json) {
    out << JsonText(store, facts);
  } else if (oneline) {
    out << OneLineText(facts);
  } else if (waybar) {
    out << WaybarText(facts);
  } else if (!alert && !notifyFlag && !prometheus && prometheusFile.empty()) {
    out << SummaryText(facts);
  }

  int status = kExitOk;
  if (prometheus || !prometheusFile.empty()) {
    status = WritePrometheus(store, facts, prometheus ? &out : nullptr, prometheusFile, err);
  }
  if (notifyFlag) {
    int notified = NotifyIfDue(store, facts, notify, verbose, out, err);
    status = status == kExitOk ? notified : status;
  }
  if (alert && ShareReached(facts, alertPercent)) {
    if (!json && !oneline && !waybar) {
      out << OneLineText(facts);  // for cron, which mails what a job prints
    }
    if (status == kExitOk) {
      status = kExitAlert;
    }
  }
  // What a damaged file shows is not to be trusted: the status says so.
  if (!store.Damage.empty()) {
    status = kExitError;
  }
  return status;
}

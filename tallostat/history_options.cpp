// The history's options: one per view, each with an optional number of rows, and the connection
// and chart that any view takes.
#include <CLI/CLI.hpp>

#include "tallostat/history_view.h"

// The callbacks below run while `app` parses the command line, not here, and hold `request` and
// `wanted` by reference, so both must outlive the parsing.
void AddHistoryOptions(CLI::App& app, HistoryRequest& request, bool& wanted) {
  struct ViewOption {
    const char* name;
    HistoryView view;
    const char* help;
  };
  const ViewOption views[] = {
      {"--hours", HistoryView::Hours, "The last N hours of the history (default 24), local time"},
      {"--days", HistoryView::Days, "The last N days (default 30)"},
      {"--months", HistoryView::Months, "The last N months (default 12)"},
      {"--years", HistoryView::Years, "Every year"},
      {"--periods", HistoryView::Periods,
       "The last N billing periods (default 12), by the billing day and against the allowance "
       "of options"},
      {"--top", HistoryView::Top, "The N heaviest days (default 10)"},
  };
  std::vector<CLI::Option*> added;
  for (const ViewOption& option : views) {
    // Captured by value below: `views` and the loop's variables are gone by the time a callback
    // runs.
    HistoryView view = option.view;
    CLI::Option* added_option = nullptr;
    if (view == HistoryView::Years) {
      added_option = app.add_flag_function(
          option.name,
          [&request, &wanted, view](std::int64_t) {
            request.View = view;
            // ReadHistoryTable passes no count for years, so 0 limits nothing.
            request.Count = 0;
            wanted = true;
          },
          option.help);
    } else {
      added_option = app.add_option_function<std::vector<int>>(
                            option.name,
                            [&request, &wanted, view](const std::vector<int>& count) {
                              request.View = view;
                              // An empty list becomes 0, which ReadHistoryTable turns into the
                              // view's default: --days 7 asks for 7 rows, a count of 0 for 30. The
                              // range check below starts at 1, so a typed 0 is refused and cannot
                              // be taken for the default.
                              request.Count = count.empty() ? 0 : count.front();
                              wanted = true;
                            },
                            option.help)
                         ->expected(0, 1)
                         ->type_name("[N]")
                         ->check(CLI::Range(1, 1000000));
    }
    // CLI11 records an exclusion on both options, so excluding the views added before this one
    // covers each pair.
    for (CLI::Option* other : added) {
      added_option->excludes(other);
    }
    // Added only after the loop, because CLI11 throws when an option excludes itself.
    added.push_back(added_option);
  }
  CLI::Option* connection = app.add_option_function<std::string>(
                                   "--connection",
                                   [&request, &wanted](const std::string& name) {
                                     // Given alone, this leaves the request's view at Days, so the
                                     // result is the last 30 days of that connection.
                                     request.Connection = name;
                                     wanted = true;
                                   },
                                   "Limit the view to the watched connection NAME (as in options)")
                                ->type_name("NAME");
  CLI::Option* chart =
      app.add_option_function<std::string>(
             "--chart",
             [&request, &wanted](const std::string& file) {
               request.ChartFile = file;
               wanted = true;
             },
             "Draw the view (default --days) as a bar chart in FILE: PNG, SVG or PDF by its "
             "extension; - draws it in the terminal. With --apps, the applications' shares")
          ->type_name("FILE");
  // These two join the list only now: they combine with any view, but share the exclusions below.
  added.push_back(connection);
  added.push_back(chart);
  // The history's views are tables of their own: only --json goes with them.
  for (const char* name : {"--oneline", "--alert", "--notify"}) {
    // An option not yet added to `app` is skipped without an error and gets no exclusion, hence
    // the order of calls the header asks for.
    CLI::Option* other = app.get_option_no_throw(name);
    if (other == nullptr) {
      continue;
    }
    for (CLI::Option* option : added) {
      option->excludes(other);
    }
  }
}

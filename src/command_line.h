// What the program does with its command line: `tavrin-trading://` links
// open their dashboard page in the window; every other argument is ignored
// with one line on standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {
class App;
}

namespace tavrin::app {

// Writes one line to standard error for each argument after the program
// name that is no link of ours. Each launch reports its own: a later launch
// on the terminal it was started from, before it hands over.
void report_ignored_arguments(const std::vector<std::string>& args,
                              std::string_view dashboard_host);

// Main thread: loads the dashboard page of each link in `args` (program
// name first) into window `main`, in order. Each load is put to the
// navigation policy like any other, so a "/dl/" link goes to the browser
// and leaves the window as it is.
// Other arguments are skipped silently; nothing happens without the window.
void open_deep_links(shell::App& app, const std::vector<std::string>& args);

}  // namespace tavrin::app

// From process entry to the running main loop: the plugin set, the setup
// step and the crash reports of a failed start.
#pragma once

#include <string>
#include <vector>

namespace tavrin::app {

// Runs the application; returns the exit status of a normal end. A failed
// start does not return: it writes a crash report and raises SIGABRT.
int run_application(std::vector<std::string> args);

// Writes a crash report ending in `message` and raises SIGABRT.
[[noreturn]] void crash(const std::string& message, const char* file, int line);

inline constexpr const char* kGtkInitFailed = "Failed to initialize gtk backend!";
inline constexpr const char* kStartFailed = "không khởi động được Tavrin Trading";
inline constexpr const char* kSetupFailed = "Failed to setup app: ";
inline constexpr const char* kSetupHookError = "error encountered during setup hook: ";

}  // namespace tavrin::app

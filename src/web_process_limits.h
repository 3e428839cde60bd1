// What the web process may reach and how much memory it may take: the
// engine's bubblewrap sandbox (unless it cannot start here or the user turns
// it off) and a memory limit past which the engine ends the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::app {

// "off" (or "0", "no", "false") runs web content without the sandbox, for
// debugging; any other value is ignored.
inline constexpr std::string_view kSandboxVariable = "TAVRIN_WEB_SANDBOX";
// The web process's memory limit in MiB, a whole number of at least
// kMinMemoryLimitMib; other values are ignored.
inline constexpr std::string_view kMemoryLimitVariable = "TAVRIN_WEB_MEMORY_LIMIT_MIB";

// A dashboard that keeps several charts and order books open stays well
// under this; one that leaks over a trading day does not.
inline constexpr unsigned kDefaultMemoryLimitMib = 2048;
// Below this the engine would end even a freshly loaded dashboard.
inline constexpr unsigned kMinMemoryLimitMib = 128;

// Whether the sandbox is wanted, given the value of kSandboxVariable.
bool sandbox_wanted(std::optional<std::string_view> setting);

// The memory limit, given the value of kMemoryLimitVariable.
unsigned memory_limit_mib(std::optional<std::string_view> setting);

// The one line on standard error when the sandbox cannot start.
std::string sandbox_unavailable_line(std::string_view reason);

// Whether this launch uses the engine's sandbox: reads kSandboxVariable and,
// when the sandbox is wanted, tries the sandbox tool once; prints
// sandbox_unavailable_line() when it fails.
bool use_web_sandbox();

// The web process's memory limit for this launch, from kMemoryLimitVariable.
unsigned web_memory_limit_mib();

// Why the engine's sandbox cannot start on this machine, or nothing when it
// can: runs the sandbox tool the way the engine does (new user, mount, PID,
// network and IPC namespaces) around /bin/true.
std::optional<std::string> sandbox_start_failure();

}  // namespace tavrin::app

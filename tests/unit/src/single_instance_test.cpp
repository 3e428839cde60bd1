/*
 * Integration tests for SingleInstancePlugin against a private dbus-daemon started for each test.
 * A first instance's initialize claims the bus name derived from the identifier and serves
 * ExecuteCallback and ExecuteCallbackWithPlatformData. The tests call these methods over a
 * separate probe connection and record what reaches the plugin's callback. Later launches are this
 * same binary re-run as a child with a marker variable, so the plugin runs in a fresh process and
 * the exit status tells whether it handed over, failed, or claimed the name. A thread-served
 * object offering only ExecuteCallback, and a name owner serving no object, cover the other owners
 * a launch can meet.
 */
#include "src/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/gobject_ptr.h"
#include "config/app_config.h"
#include "shell/app.h"

// Needed to pass the full environment to posix_spawnp and to copy it in launch_later.
extern char** environ;

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// These match what single_instance_names derives from this identifier; kInterface is the interface
// the plugin is expected to serve at kObjectPath.
constexpr const char* kIdentifier = "org.example.my-app";
constexpr const char* kBusName = "org.example.my-app.SingleInstance";
constexpr const char* kObjectPath = "/org/example/my_app/SingleInstance";
constexpr const char* kInterface = "org.SingleInstance.DBus";

// This test binary doubles as a later launch: started with the variable
// below set to an identifier, it runs the plugin's initialization before
// the tests start, from the directory named by kLaterLaunchCwd (removed
// first when kLaterLaunchRemoveCwd is set). Status 0 can only come from
// the hand-off's own exit; 2 means initialization returned an error (its
// text on standard output), 3 that it returned success.
constexpr const char* kLaterLaunchVariable = "TAVRIN_TEST_LATER_LAUNCH_IDENTIFIER";
constexpr const char* kLaterLaunchCwd = "TAVRIN_TEST_LATER_LAUNCH_CWD";
constexpr const char* kLaterLaunchRemoveCwd = "TAVRIN_TEST_LATER_LAUNCH_REMOVE_CWD";

// argv is read back from /proc/self/cmdline, split at NUL bytes, because this runs from a static
// initializer and has no access to main's arguments. The chdir happens before the plugin is built,
// so the cwd it forwards is that directory. Removing the directory then leaves the process in a
// working directory that no longer exists. Status 4 or 5 marks a failed chdir or rmdir.
[[noreturn]] void run_as_later_launch(const char* identifier) {
  std::vector<std::string> args;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
  if (const char* cwd = std::getenv(kLaterLaunchCwd)) {
    if (chdir(cwd) != 0) _exit(4);
    if (std::getenv(kLaterLaunchRemoveCwd) != nullptr && rmdir(cwd) != 0) _exit(5);
  }
  static config::AppConfig config = config::app_config();
  config.identifier = identifier;
  shell::App app(config, config::package_info(), {}, "key");
  // As the program does: read before anything else could take them.
  SingleInstancePlugin plugin(args, take_launch_activation(),
                              [](shell::AppHandle, const auto&, const auto&, const auto&) {});
  // A handing-over plugin has already ended the process with status 0, so reaching this line means
  // it did not hand over.
  Status status = plugin.initialize(app);
  if (status) _exit(3);
  // The message is written without a newline so the parent can match its exact start.
  const std::string& message = status.error().message;
  (void)!write(STDOUT_FILENO, message.data(), message.size());
  _exit(2);
}

// Evaluated while this file's statics are initialized, before the tests run, so a child started
// with kLaterLaunchVariable never reaches them. In the test process itself it just evaluates to
// false.
[[maybe_unused]] const bool kRanAsLaterLaunch = [] {
  if (const char* identifier = std::getenv(kLaterLaunchVariable)) run_as_later_launch(identifier);
  return false;
}();

// Sets or unsets an environment variable for one test.
class ScopedEnv {
 public:
  // The previous value, if any, is saved so the destructor can either restore it or unset the
  // variable again. Only the name pointer is kept, so the string must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  // The path is canonicalised so it compares equal to canonical paths, such as a process's working
  // directory, even when the temp folder lies behind a symlink.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "single-instance-XXXXXX").string();
    path_ = fs::canonical(mkdtemp(pattern.data()));
  }
  // Removes the folder and everything in it, ignoring errors so a destructor never throws.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct ChildResult {
  int exit_status = -1;  // -1: did not exit normally
  std::string output;
};

// Runs `argv` with `env` and collects its standard output and exit status.
ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child except for the dup2 copy on standard output,
  // which does not carry the flag. A failure this early returns exit_status -1 with no output.
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a full path, as test_executable gives.
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed, or read would never see end of output after
  // the child exits.
  close(out[1]);
  ChildResult result;
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  // One 60-second budget covers both reading and reaping; poll wakes every 100 ms so the deadline
  // is checked even when the child is silent.
  const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  char buffer[512];
  while (g_get_monotonic_time() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;  // end of output: the child is exiting
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  // Reaping with WNOHANG every 10 ms keeps to the same deadline. Past it, the child is killed and
  // reaped, and the result keeps exit_status -1.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (g_get_monotonic_time() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the later launch did not end in time";
      return result;
    }
    g_usleep(10000);
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

// The full path of this binary, used both to spawn later launches and as the argv[0] they are
// expected to forward.
std::string test_executable() { return fs::read_symlink("/proc/self/exe").string(); }

// A private session bus for one test, on a socket in its own directory.
class PrivateBus {
 public:
  // The policy lets anyone own any name and send anywhere, which the tests need, for instance to
  // claim kBusName from the probe connection. With --print-address the daemon writes its address
  // and a newline once it listens. Reading byte by byte up to that newline makes the constructor
  // wait for a listening bus. If the spawn fails or nothing arrives within 30 seconds, address_
  // stays empty, and SetUp checks for that.
  PrivateBus() {
    fs::path config = dir_.path() / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path="
                          << (dir_.path() / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string config_arg = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
    // posix_spawnp searches PATH for dbus-daemon; pid_ 0 marks a failed start, so neither the read
    // loop nor the destructor touches a process.
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The daemon prints its address once it listens.
    const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    char c;
    while (pid_ != 0 && g_get_monotonic_time() < deadline) {
      pollfd fd{out[0], POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      if (read(out[0], &c, 1) != 1 || c == '\n') break;
      address_.push_back(c);
    }
    close(out[0]);
  }
  // SIGTERM followed by a blocking wait, so no daemon outlives the test. dir_ is destroyed only
  // after this body, so the socket folder goes away after the daemon has stopped.
  ~PrivateBus() {
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = 0;
  std::string address_;
};

// Opens an authenticated message-bus connection to address; GIO returns NULL on failure, which
// callers check with ASSERT_TRUE.
GObjectPtr<GDBusConnection> connect_to(const std::string& address) {
  return GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

// After call(), either reply holds the result or remote_error holds why there is none.
struct CallOutcome {
  GVariant* reply = nullptr;  // owned
  std::string remote_error;   // D-Bus error name of a failed call
  ~CallOutcome() {
    if (reply != nullptr) g_variant_unref(reply);
  }
};

// A blocking call with a 30-second timeout; a floating body is consumed by the call. On failure,
// remote_error gets the D-Bus error name when the error came from the remote side, otherwise GIO's
// message. This lets tests compare against names such as org.freedesktop.DBus.Error.InvalidArgs.
void call(GDBusConnection* connection, const char* destination, const char* path,
          const char* interface, const char* method, GVariant* body, CallOutcome& outcome) {
  GError* error = nullptr;
  outcome.reply =
      g_dbus_connection_call_sync(connection, destination, path, interface, method, body, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  if (error != nullptr) {
    GCharPtr name(g_dbus_error_get_remote_error(error));
    outcome.remote_error = name ? name.get() : error->message;
    g_error_free(error);
  }
}

// Asks the bus daemon itself; any failed call counts as not owned.
bool name_has_owner(GDBusConnection* connection, const char* name) {
  CallOutcome outcome;
  call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "NameHasOwner", g_variant_new("(s)", name), outcome);
  gboolean owned = FALSE;
  if (outcome.reply != nullptr) g_variant_get(outcome.reply, "(b)", &owned);
  return owned;
}

// One record per callback invocation: what the plugin passed, the thread it ran on, and the
// identifier seen through the handle's config.
struct Handoff {
  std::vector<std::string> argv;
  std::string cwd;
  std::thread::id thread;
  std::string identifier;
  LaunchActivation activation;
};

// Member order matters. bus_ starts the daemon first, SetUp then points DBUS_SESSION_BUS_ADDRESS
// at it before any plugin initializes, and probe_ acts as an unrelated client. Members are
// destroyed in reverse order, so the variable is restored and the probe closed before the daemon
// stops.
class SingleInstanceBusTest : public ::testing::Test {
 protected:
  // This body runs after app_ has been built from config_, so the identifier checks in the tests
  // hold only if app_ reads config_ rather than a copy taken at construction.
  SingleInstanceBusTest() { config_.identifier = kIdentifier; }

  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    // Kept in an optional member, so the variable is restored when the fixture is destroyed, not
    // at the end of SetUp.
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str());
    probe_ = connect_to(bus_.address());
    ASSERT_TRUE(probe_);
  }

  // The callback runs on a thread other than the test's, as the thread checks show, so records are
  // appended under mutex_.
  std::unique_ptr<SingleInstancePlugin> make_plugin() {
    return std::make_unique<SingleInstancePlugin>(
        std::vector<std::string>{"tavrin-trading"}, LaunchActivation{},
        [this](shell::AppHandle handle, const std::vector<std::string>& argv,
               const std::string& cwd, const LaunchActivation& activation) {
          // Like the application's callback: post to a main loop that
          // nobody runs here, so the reply cannot be waiting for it.
          handle.post([](shell::App&) {});
          std::lock_guard lock(mutex_);
          handoffs_.push_back(
              {argv, cwd, std::this_thread::get_id(), handle.config().identifier, activation});
        });
  }

  // Returns a copy taken under the lock, so a test can inspect it while the callback might still
  // be running.
  std::vector<Handoff> handoffs() {
    std::lock_guard lock(mutex_);
    return handoffs_;
  }

  // The child's environment is copied from this process, which already carries the private bus
  // address. Any inherited startup id or activation token is dropped, so each case controls those.
  // Then the marker variable is added, and when asked, the cwd and removal flags that
  // run_as_later_launch reads.
  ChildResult launch_later(const std::vector<std::string>& extra_args, const fs::path& cwd = {},
                           bool remove_cwd = false,
                           const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{test_executable()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("DESKTOP_STARTUP_ID=") || entry.starts_with("XDG_ACTIVATION_TOKEN="))
        continue;  // only what a case gives
      env.emplace_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    env.push_back(std::string(kLaterLaunchVariable) + "=" + kIdentifier);
    if (!cwd.empty()) env.push_back(std::string(kLaterLaunchCwd) + "=" + cwd.string());
    if (remove_cwd) env.push_back(std::string(kLaterLaunchRemoveCwd) + "=1");
    return run_child(argv, env);
  }

  PrivateBus bus_;
  // Optional, so it can be set in SetUp once bus_ has an address.
  std::optional<ScopedEnv> bus_env_;
  GObjectPtr<GDBusConnection> probe_;
  config::AppConfig config_ = config::app_config();
  shell::App app_{config_, config::package_info(), {}, "key"};
  std::mutex mutex_;
  std::vector<Handoff> handoffs_;
};

TEST_F(SingleInstanceBusTest, FirstInstanceOwnsTheNameAndServesTheInterface) {
  auto plugin = make_plugin();
  ASSERT_TRUE(plugin->initialize(app_));
  EXPECT_TRUE(name_has_owner(probe_.get(), kBusName));

  CallOutcome introspection;
  call(probe_.get(), kBusName, kObjectPath, "org.freedesktop.DBus.Introspectable", "Introspect",
       nullptr, introspection);
  ASSERT_NE(introspection.reply, nullptr) << introspection.remote_error;
  const gchar* xml = nullptr;
  g_variant_get(introspection.reply, "(&s)", &xml);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  ASSERT_NE(node, nullptr);
  GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(node, kInterface);
  ASSERT_NE(interface, nullptr);
  EXPECT_TRUE(interface->properties == nullptr || interface->properties[0] == nullptr);
  EXPECT_TRUE(interface->signals == nullptr || interface->signals[0] == nullptr);
  // methods is NULL-terminated: entries 0 and 1 present and entry 2 NULL means exactly two
  // methods.
  ASSERT_NE(interface->methods, nullptr);
  ASSERT_NE(interface->methods[0], nullptr);
  ASSERT_NE(interface->methods[1], nullptr);
  EXPECT_EQ(interface->methods[2], nullptr);
  // ExecuteCallback as every earlier version serves it, and the same with
  // the launch's platform data.
  struct Expected {
    const char* method;
    std::vector<std::pair<const char*, const char*>> in_args;
  };
  const Expected expected[] = {
      {"ExecuteCallback", {{"argv", "as"}, {"cwd", "s"}}},
      {"ExecuteCallbackWithPlatformData",
       {{"argv", "as"}, {"cwd", "s"}, {"platform_data", "a{sv}"}}},
  };
  for (std::size_t m = 0; m < 2; ++m) {
    GDBusMethodInfo* method = interface->methods[m];
    SCOPED_TRACE(expected[m].method);
    EXPECT_STREQ(method->name, expected[m].method);
    EXPECT_TRUE(method->out_args == nullptr || method->out_args[0] == nullptr);
    ASSERT_NE(method->in_args, nullptr);
    std::size_t count = 0;
    while (method->in_args[count] != nullptr) ++count;
    ASSERT_EQ(count, expected[m].in_args.size());
    for (std::size_t a = 0; a < count; ++a) {
      EXPECT_STREQ(method->in_args[a]->name, expected[m].in_args[a].first);
      EXPECT_STREQ(method->in_args[a]->signature, expected[m].in_args[a].second);
    }
  }
  g_dbus_node_info_unref(node);
}

TEST_F(SingleInstanceBusTest, CallRunsTheCallbackOffTheMainThreadAndGetsAnEmptyReply) {
  auto plugin = make_plugin();
  ASSERT_TRUE(plugin->initialize(app_));

  // A non-ASCII argument checks that UTF-8 text passes through the string array unchanged.
  const char* argv[] = {"/opt/tavrin-trading", "--x", "tiếng việt", nullptr};
  CallOutcome outcome;
  call(probe_.get(), kBusName, kObjectPath, kInterface, "ExecuteCallback",
       g_variant_new("(^ass)", argv, "/home/trader"), outcome);
  ASSERT_NE(outcome.reply, nullptr) << outcome.remote_error;
  // The reply is an empty tuple: the caller learns only that the hand-off was accepted.
  EXPECT_STREQ(g_variant_get_type_string(outcome.reply), "()");

  std::vector<Handoff> seen = handoffs();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].argv, ElementsAre("/opt/tavrin-trading", "--x", "tiếng việt"));
  EXPECT_EQ(seen[0].cwd, "/home/trader");
  // The blocking call was made from the test thread, and the callback still ran, on a different
  // thread.
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());
  EXPECT_EQ(seen[0].identifier, kIdentifier);
  // What an older launcher sends carries no ids.
  EXPECT_EQ(seen[0].activation, LaunchActivation{});
}

TEST_F(SingleInstanceBusTest, OtherBodiesAndMembersGetErrorRepliesAndChangeNothing) {
  auto plugin = make_plugin();
  ASSERT_TRUE(plugin->initialize(app_));

  struct Case {
    const char* method;
    const char* body;  // GVariant text
    const char* error;
  };
  // Wrong argument types, too few or too many arguments, and a platform-data dictionary whose
  // values are plain strings rather than variants all get InvalidArgs. An undeclared member gets
  // UnknownMethod.
  const Case cases[] = {
      {"ExecuteCallback", "('just a string',)", "org.freedesktop.DBus.Error.InvalidArgs"},
      {"ExecuteCallback", "()", "org.freedesktop.DBus.Error.InvalidArgs"},
      {"ExecuteCallback", "(['a'], 'b', 'c')", "org.freedesktop.DBus.Error.InvalidArgs"},
      {"ExecuteCallback", "('a', ['b'])", "org.freedesktop.DBus.Error.InvalidArgs"},
      {"SomethingElse", "(['a'], 'b')", "org.freedesktop.DBus.Error.UnknownMethod"},
      {"ExecuteCallbackWithPlatformData", "(['a'], 'b')", "org.freedesktop.DBus.Error.InvalidArgs"},
      {"ExecuteCallbackWithPlatformData", "(['a'], 'b', {'activation-token': 'x'})",
       "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + c.body);
    CallOutcome outcome;
    call(probe_.get(), kBusName, kObjectPath, kInterface, c.method, g_variant_new_parsed(c.body),
         outcome);
    EXPECT_EQ(outcome.reply, nullptr);
    EXPECT_EQ(outcome.remote_error, c.error);
  }
  EXPECT_TRUE(handoffs().empty());

  // Calls on one connection are served in order, so a good call after the
  // bad ones shows that none of them reached the callback.
  CallOutcome good;
  call(probe_.get(), kBusName, kObjectPath, kInterface, "ExecuteCallback",
       g_variant_new_parsed("(['ok'], '/')"), good);
  ASSERT_NE(good.reply, nullptr) << good.remote_error;
  std::vector<Handoff> seen = handoffs();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].argv, ElementsAre("ok"));
}

// Each launch is a separate process, so exit status 0 shows that it handed over and exited rather
// than taking the name. The first instance's callback must then hold one more record.
TEST_F(SingleInstanceBusTest, LaterLaunchForwardsArgvAndCwdThenExitsWithZero) {
  auto plugin = make_plugin();
  ASSERT_TRUE(plugin->initialize(app_));
  TempDir dir;

  struct Case {
    const char* name;
    bool remove_cwd;
    std::string expected_cwd;
  };
  const Case cases[] = {
      {"from an existing directory", false, dir.path().string()},
      {"from a deleted directory", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path cwd = dir.path() / "launch-here";
    fs::create_directory(cwd);
    std::size_t before = handoffs().size();

    // The \xFF byte has to arrive as the replacement sequence, since D-Bus strings must be valid
    // UTF-8; the valid two-byte sequence passes unchanged.
    ChildResult child = launch_later({"--open",
                                      "bad\xFF"
                                      "byte",
                                      "gi\xC3\xA1"},
                                     cwd, c.remove_cwd);

    EXPECT_EQ(child.exit_status, 0) << child.output;
    std::vector<Handoff> seen = handoffs();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_THAT(seen.back().argv, ElementsAre(test_executable(), "--open",
                                              "bad\xEF\xBF\xBD"
                                              "byte",
                                              "gi\xC3\xA1"));
    // A launch from a deleted directory still hands over, and forwards an empty cwd.
    EXPECT_EQ(seen.back().cwd, c.remove_cwd ? "" : cwd.string());
  }
  // The first instance keeps the name.
  EXPECT_TRUE(name_has_owner(probe_.get(), kBusName));
}

TEST_F(SingleInstanceBusTest, LaterLaunchHandsOverItsStartupIdAndActivationToken) {
  auto plugin = make_plugin();
  ASSERT_TRUE(plugin->initialize(app_));
  struct Case {
    const char* name;
    std::vector<std::string> env;
    LaunchActivation want;
  };
  // Values reach the callback as given, and each id is forwarded independently of the other. An
  // empty startup id and a token containing control characters are dropped rather than forwarded.
  const Case cases[] = {
      {"both (newer launchers set both)",
       {"DESKTOP_STARTUP_ID=launcher-42_TIME1234", "XDG_ACTIVATION_TOKEN=wl-token-7"},
       {"launcher-42_TIME1234", "wl-token-7"}},
      {"a Wayland token only", {"XDG_ACTIVATION_TOKEN=wl-token-8"}, {std::nullopt, "wl-token-8"}},
      {"an X11 startup id only", {"DESKTOP_STARTUP_ID=x_TIME9"}, {"x_TIME9", std::nullopt}},
      {"none", {}, {}},
      {"empty or with control characters: not forwarded",
       {"DESKTOP_STARTUP_ID=", "XDG_ACTIVATION_TOKEN=a\x1b]0;title\x07"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = handoffs().size();
    ChildResult child = launch_later({"tavrin-trading://dashboard"}, {}, false, c.env);
    EXPECT_EQ(child.exit_status, 0) << child.output;
    std::vector<Handoff> seen = handoffs();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().activation, c.want);
    EXPECT_THAT(seen.back().argv, ElementsAre(test_executable(), "tavrin-trading://dashboard"));
  }
}

TEST_F(SingleInstanceBusTest, PlatformDataGivesOnlyUsableIds) {
  auto plugin = make_plugin();
  ASSERT_TRUE(plugin->initialize(app_));
  // One byte over the limit, so this token must be dropped.
  std::string too_long(kMaxActivationIdLength + 1, 't');
  // Only string values under the two known keys are used. The integer activation-token is ignored,
  // and the unknown key is skipped without failing the call.
  GVariant* body = g_variant_new_parsed(
      "(['p', 'tavrin-trading://x'], '/w', {'desktop-startup-id': <'id_TIME5'>, "
      "'activation-token': <5>, 'something-else': <'y'>})");
  CallOutcome outcome;
  call(probe_.get(), kBusName, kObjectPath, kInterface, "ExecuteCallbackWithPlatformData", body,
       outcome);
  ASSERT_NE(outcome.reply, nullptr) << outcome.remote_error;
  // %s puts the long string in as a string value inside the variant.
  GVariant* long_token =
      g_variant_new_parsed("(['p'], '/w', {'activation-token': <%s>})", too_long.c_str());
  CallOutcome second;
  call(probe_.get(), kBusName, kObjectPath, kInterface, "ExecuteCallbackWithPlatformData",
       long_token, second);
  ASSERT_NE(second.reply, nullptr) << second.remote_error;

  std::vector<Handoff> seen = handoffs();
  // Both calls succeed, so the ids are filtered out while the argv and cwd are still handed over.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[0].argv, ElementsAre("p", "tavrin-trading://x"));
  EXPECT_EQ(seen[0].cwd, "/w");
  EXPECT_EQ(seen[0].activation, (LaunchActivation{"id_TIME5", std::nullopt}));
  EXPECT_EQ(seen[1].activation, LaunchActivation{});
}

// An instance of an earlier version: it owns the name and serves
// ExecuteCallback only, on a thread of its own.
class OldInstanceStandIn {
 public:
  // The connection and the object registration are both made with context_ as the thread-default
  // context, so incoming method calls are dispatched in context_. The loop thread runs it, and the
  // test thread never does. The name is requested only after the object is registered, so a caller
  // finding the name also finds the object.
  explicit OldInstanceStandIn(const std::string& address) {
    g_main_context_push_thread_default(context_);
    connection_ = connect_to(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
        "<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    // Static so the table outlives the registration; only method calls are handled.
    static const GDBusInterfaceVTable vtable = {&OldInstanceStandIn::serve, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        connection_.get(), kObjectPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    CallOutcome request;
    call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
         "RequestName", g_variant_new("(su)", kBusName, 4u), request);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  // The object is unregistered and the connection closed first. g_main_context_invoke then runs
  // the quit inside context_ on the loop thread, and join waits for that thread to finish before
  // the loop and context are released.
  ~OldInstanceStandIn() {
    g_dbus_connection_unregister_object(connection_.get(), registration_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Returns a copy taken under the lock, because serve appends from the loop thread.
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Only argv is recorded; the cwd is skipped by passing NULL. With ^a&s the strings are borrowed
  // from parameters, so only the array itself is freed. Returning a NULL value sends an empty
  // reply.
  static void serve(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<OldInstanceStandIn*>(data);
    const gchar** argv = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &argv, nullptr);
    std::vector<std::string> args;
    for (const gchar** a = argv; *a != nullptr; ++a) args.emplace_back(*a);
    g_free(argv);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(args));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Built as member initializers, so the context and loop exist before the constructor body pushes
  // context_.
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GObjectPtr<GDBusConnection> connection_;
  guint registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

// The launch carries an activation token, yet this owner declares only ExecuteCallback. The launch
// must still exit with 0, and the owner must record exactly one ExecuteCallback call with the
// launcher's argv.
TEST_F(SingleInstanceBusTest, NewLauncherHandsOverToAnInstanceThatOnlyKnowsExecuteCallback) {
  OldInstanceStandIn old(bus_.address());
  ASSERT_TRUE(name_has_owner(probe_.get(), kBusName));

  ChildResult child =
      launch_later({"tavrin-trading://dashboard/orders"}, {}, false, {"XDG_ACTIVATION_TOKEN=t-1"});

  EXPECT_EQ(child.exit_status, 0) << child.output;
  std::vector<std::vector<std::string>> calls = old.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0], ElementsAre(test_executable(), "tavrin-trading://dashboard/orders"));
}

TEST_F(SingleInstanceBusTest, LaterLaunchFailsWhenTheOwnerCannotTakeTheCall) {
  // The name's owner serves no object, so ExecuteCallback gets an error.
  CallOutcome request;
  // The probe connection takes the name itself but exports no object, so the later launch's call
  // fails. The child must report that error, status 2, instead of exiting with 0 or claiming the
  // name.
  call(probe_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "RequestName", g_variant_new("(su)", kBusName, 4u), request);
  ASSERT_NE(request.reply, nullptr) << request.remote_error;

  ChildResult child = launch_later({});

  EXPECT_EQ(child.exit_status, 2);
  EXPECT_THAT(child.output, StartsWith("failed to forward arguments to the running instance: "));
  EXPECT_THAT(child.output, HasSubstr("org.freedesktop.DBus.Error.Unknown"));
}

TEST_F(SingleInstanceBusTest, ReleasedNameGoesToTheNextLaunch) {
  auto first = make_plugin();
  ASSERT_TRUE(first->initialize(app_));
  ASSERT_TRUE(name_has_owner(probe_.get(), kBusName));
  // on_exit gives the name back at once, before the plugin is destroyed.
  first->on_exit(app_);
  EXPECT_FALSE(name_has_owner(probe_.get(), kBusName));

  // The next launch claims the name instead of handing over (which would
  // end this process), and gives it back when it is destroyed.
  auto next = make_plugin();
  ASSERT_TRUE(next->initialize(app_));
  EXPECT_TRUE(name_has_owner(probe_.get(), kBusName));
  CallOutcome outcome;
  call(probe_.get(), kBusName, kObjectPath, kInterface, "ExecuteCallback",
       g_variant_new_parsed("(['again'], '/')"), outcome);
  EXPECT_NE(outcome.reply, nullptr) << outcome.remote_error;
  // Destroying a plugin that still owns the name releases it as well.
  next.reset();
  EXPECT_FALSE(name_has_owner(probe_.get(), kBusName));
}

TEST_F(SingleInstanceBusTest, InvalidBusNameFailsTheStartOnlyWhenThereIsAnAddress) {
  // An element starting with a digit makes the derived bus name invalid. With the private bus
  // address set, initialize fails with that message.
  config_.identifier = "com.1tavrin";
  auto plugin = make_plugin();
  Status status = plugin->initialize(app_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "Invalid well-known name. See "
            "https://dbus.freedesktop.org/doc/dbus-specification.html#message-protocol-names-bus");

  // With a malformed address set, the same invalid name no longer fails the start.
  ScopedEnv malformed("DBUS_SESSION_BUS_ADDRESS", "garbage");
  EXPECT_TRUE(make_plugin()->initialize(app_));
}

// When no bus can be reached, initialize still succeeds: the fallback socket is absent, the
// address is malformed, or nothing listens at it. Two plugins in one process then both succeed,
// because neither holds a name that would make the other hand over.
TEST(SingleInstanceWithoutBus, StartsUnprotectedAndLetsTwoInstancesRun) {
  TempDir empty;
  std::string missing_socket = "unix:path=" + (empty.path() / "bus").string();
  struct Case {
    const char* name;
    const char* bus_address;
  };
  const Case cases[] = {
      {"no session bus at the fallback place", nullptr},
      {"a malformed address", "unix:nonsense"},
      {"nothing listening at the address", missing_socket.c_str()},
  };
  config::AppConfig config = config::app_config();
  config.identifier = kIdentifier;
  shell::App app(config, config::package_info(), {}, "key");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.bus_address);
    // XDG_RUNTIME_DIR points at an empty folder, so the fallback address names a socket that does
    // not exist.
    ScopedEnv runtime("XDG_RUNTIME_DIR", empty.path().c_str());
    SingleInstancePlugin first({"tavrin-trading"}, {}, nullptr);
    SingleInstancePlugin second({"tavrin-trading"}, {}, nullptr);
    EXPECT_TRUE(first.initialize(app));
    EXPECT_TRUE(second.initialize(app));
  }
}

}  // namespace
}  // namespace tavrin::app

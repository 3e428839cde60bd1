/*
 * Tests command dispatch. A full name such as "plugin:group|command" resolves to a group and
 * command. Main-thread commands run directly, and the rest run on another thread while this one
 * pumps the main loop. Unknown names, handler exceptions and bad arguments all come back as error
 * answers. Which commands must run on the main thread is fixed. call_on_main runs work on the loop
 * and lets a waiting worker go once the app ends.
 */
#include "shell/dispatch.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "config/allowlist.h"
#include "shell/app.h"
#include "shell/builtin_groups.h"
#include "shell/main_call.h"

namespace tavrin::shell {
namespace {

// Runs `work` on another thread while this one runs the main loop, as the
// worker pool and GTK main loop do in the program.
template <class T>
T run_off_main(std::function<T()> work) {
  // The work gets its own thread; this thread keeps iterating the loop so that work which posts to
  // the main loop and waits can finish.
  auto future = std::async(std::launch::async, std::move(work));
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  // If the deadline passes first, get blocks until the work ends.
  return future.get();
}

// A group whose handler throws from json at() on a missing key, used to check that dispatch turns
// the exception into an error answer.
class Throwing final : public CommandGroup {
 public:
  std::string_view name() const override { return "throwing"; }
  std::optional<CommandResult> handle_command(std::string_view, const nlohmann::json& args,
                                              const CommandContext&) override {
    return args.at("missing").get<std::string>();  // throws
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  // The built-in groups plus Throwing are registered, so every lookup goes through the app's one
  // group table.
  DispatchTest() {
    install_builtin_groups(app);
    app.add_command_group(std::make_unique<Throwing>());
  }

  // As the channel does: main-thread commands here, the others on a worker.
  CommandResult call(std::string_view full_name, const nlohmann::json& args = {}) {
    // A failed lookup already carries the answer's error, such as an unknown group or command.
    auto target = find_command_target(app, full_name);
    if (!target) return std::unexpected(target.error());
    // Null arguments become an empty object, so handlers always receive an object.
    const nlohmann::json call_args = args.is_null() ? nlohmann::json::object() : args;
    const CommandContext context{app.handle(), "main", "main"};
    // The test thread runs the loop here, so main-thread commands are called directly.
    if (target->group->runs_on(target->command) == RunsOn::kMain)
      return run_main_command(*target->group, app, target->command, call_args, context);
    // Capturing by reference is fine because run_off_main waits for the work before returning.
    return run_off_main<CommandResult>([&] {
      return run_command(*target->group, target->command, call_args, context);
    });
  }

  App app{config::app_config(), config::package_info(), {}, "key"};
};

TEST_F(DispatchTest, MissingOwnersAndCommands) {
  // An unknown group gives "plugin X not found" and an unknown command in a known group gives
  // "Command X not found"; a bare "version" falls in the second kind.
  EXPECT_EQ(call("plugin:tray|new").error().message, "plugin tray not found");
  EXPECT_EQ(call("plugin:opener|open_url").error().message, "plugin opener not found");
  EXPECT_EQ(call("plugin:app|exit").error().message, "Command exit not found");
  EXPECT_EQ(call("plugin:window|set_title").error().message, "Command set_title not found");
  EXPECT_EQ(call("version").error().message, "Command version not found");
}

TEST_F(DispatchTest, AHandlerThatThrowsAnswersAnError) {
  auto result = call("plugin:throwing|x");
  ASSERT_FALSE(result.has_value());
  // Only the prefix is checked, since the exception's own text follows it.
  EXPECT_NE(result.error().message.find("throwing|x failed: "), std::string::npos);
}

TEST_F(DispatchTest, EveryPermittedCommandOfTheBuiltInGroupsHasAHandler) {
  // Only the tray group is absent; every other permitted built-in command is
  // answered by its group, even if the answer is an error.
  for (const config::PermissionSet& set : config::permission_sets()) {
    if (set.group == "notification") continue;  // a plugin, not a built-in group
    CommandGroup* group = app.find_command_group(set.group);
    if (set.group == "tray") {
      EXPECT_EQ(group, nullptr);
      continue;
    }
    ASSERT_NE(group, nullptr) << set.group;
    for (std::string_view command : set.commands) {
      // Invalid arguments keep handlers from touching a display.
      const nlohmann::json args = {{"label", 1}, {"rid", "x"}, {"path", 1}};
      const CommandContext context{app.handle(), "main", "main"};
      auto result = group->runs_on(command) == RunsOn::kMain
                        ? group->handle_main_command(app, command, args, context)
                        : run_off_main<std::optional<CommandResult>>(
                              [&] { return group->handle_command(command, args, context); });
      // A value means the command was handled, even when the answer is an error.
      EXPECT_TRUE(result.has_value()) << set.group << "|" << command;
    }
  }
}

TEST_F(DispatchTest, AppGroupAnswers) {
  EXPECT_EQ(call("plugin:app|name").value(), "Tavrin Trading");
  EXPECT_EQ(call("plugin:app|version").value(), "0.2.0");
  EXPECT_EQ(call("plugin:app|identifier").value(), config::app_config().identifier);
  EXPECT_EQ(call("plugin:app|bundle_type").value(), nullptr);  // the test binary is unmarked
  EXPECT_EQ(call("plugin:app|supports_multiple_windows").value(), false);
  EXPECT_EQ(call("plugin:app|page_api_version").value(), std::string(config::kPageApiVersion));
}

TEST_F(DispatchTest, ArgumentErrorsAreAnswers) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* error;
  };
  // Each expected error is matched as a prefix, so more detail may follow it. For example, rgba
  // {1,2,3} holds 3 bytes where 1x1x4 needs 4, and 256 lies outside a byte's 0 to 255.
  const Case cases[] = {
      {"plugin:path|join", {{"paths", "a"}}, "argument `paths` must be a list of strings"},
      {"plugin:path|join", {{"paths", {"a", 1}}}, "argument `paths` must be a list of strings"},
      {"plugin:path|dirname", nlohmann::json::object(), "missing argument `path`"},
      {"plugin:event|emit", {{"event", ""}}, "argument `event` must not be empty"},
      {"plugin:event|listen",
       {{"event", "e"}, {"handler", -1}},
       "argument `handler` must be a non-negative integer"},
      {"plugin:image|new",
       {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3}}},
       "`rgba` holds 3 bytes, not width x height x 4"},
      {"plugin:image|new",
       {{"width", 0}, {"height", 1}, {"rgba", nlohmann::json::array()}},
       "image size 0x1 is out of range"},
      {"plugin:image|new",
       {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 256}}},
       "argument `rgba` must be a list of bytes"},
      {"plugin:image|from_bytes",
       {{"bytes", {1, 2, 3}}},
       "the bytes are not an image the shell can read"},
      {"plugin:image|from_path",
       {{"path", "/etc/passwd"}},
       "images are not read from files on behalf of pages"},
      {"plugin:menu|new", nlohmann::json::object(), "Tavrin Trading has no menus"},
      {"plugin:webview|internal_toggle_devtools", nlohmann::json::object(),
       "developer tools are disabled in this program"},
      {"plugin:window|title", {{"label", 3}}, "argument `label` must be a string"},
  };
  for (const Case& c : cases) {
    auto result = call(c.command, c.args);
    ASSERT_FALSE(result.has_value()) << c.command;
    EXPECT_TRUE(result.error().message.starts_with(c.error))
        << c.command << ": " << result.error().message;
  }
}

TEST_F(DispatchTest, GtkAndPageStateCommandsRunOnTheMainThread) {
  // These touch GTK or the page's state only: on a worker they would either
  // race the main loop or park the worker on it, and lose the call order.
  for (std::string_view group_name : {"window", "webview", "event", "resources"}) {
    // Each group must exist, and every permitted command of it must run on the main thread.
    CommandGroup* group = app.find_command_group(group_name);
    ASSERT_NE(group, nullptr);
    for (const config::PermissionSet& set : config::permission_sets()) {
      if (set.group != group_name) continue;
      for (std::string_view command : set.commands)
        EXPECT_EQ(group->runs_on(command), RunsOn::kMain) << group_name << "|" << command;
    }
  }
  CommandGroup* app_group = app.find_command_group("app");
  // The app group is mixed: these three are main-thread commands, while other commands of it may
  // not be.
  for (std::string_view command : {"register_listener", "remove_listener", "version"})
    EXPECT_EQ(app_group->runs_on(command), RunsOn::kMain) << command;
  // Decoding page bytes stays off the main thread.
  EXPECT_EQ(app.find_command_group("image")->runs_on("from_bytes"), RunsOn::kWorker);
}

TEST_F(DispatchTest, PageCommandsWithoutAPageAnswerThatItIsGone) {
  // No web view is registered under "main" here.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "e"}, {"handler", 1}}).error().message,
            "the calling page is gone");
  EXPECT_EQ(call("plugin:app|register_listener", {{"event", "e"}, {"handler", 1}}).error().message,
            "the calling page is gone");
  // With no page, closing a resource reports an invalid id rather than a gone page.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", 1}}).error().message,
            "resource id 1 is invalid");
  EXPECT_EQ(call("plugin:window|title").error().message, "window `main` not found");
  // Listing windows with none registered answers an empty array, not an error.
  EXPECT_EQ(call("plugin:window|get_all_windows").value(), nlohmann::json::array());
}

TEST(MainCallTest, RunsOnTheLoopAndFailsWhenTheAppEnds) {
  std::thread::id loop = std::this_thread::get_id();
  auto app = std::make_unique<App>(config::app_config(), config::package_info(), config::AllowList{}, "key");
  AppHandle handle = app->handle();
  auto result = run_off_main<Result<bool>>([&] {
    // call_on_main posts the lambda to the loop and blocks this worker until the result comes
    // back.
    return call_on_main<bool>(
        handle, [&](App&) -> Result<bool> { return std::this_thread::get_id() == loop; });
  });
  EXPECT_EQ(result.value(), true);

  // Posted, then dropped unrun when the application ends: the waiting
  // worker is let go with an error instead of hanging.
  auto pending = std::async(std::launch::async, [&] {
    return call_on_main<bool>(handle, [](App&) -> Result<bool> { return true; });
  });
  while (!g_main_context_pending(nullptr)) std::this_thread::yield();
  // Destroying the app drops the queued work and releases the waiting worker with
  // kApplicationEnded.
  app.reset();
  EXPECT_EQ(pending.get().error().message, kApplicationEnded);
  // And once it has ended nothing is posted at all.
  EXPECT_EQ(call_on_main<bool>(handle, [](App&) -> Result<bool> { return true; }).error().message,
            kApplicationEnded);
}

}  // namespace
}  // namespace tavrin::shell

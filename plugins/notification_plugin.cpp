#include "plugins/notification_plugin.h"

#include <array>

#include "desktop/notification_bus.h"
#include "desktop/notify_call.h"
#include "desktop/remembered_notifications.h"
#include "plugin_scripts.h"
#include "shell/app.h"
#include "shell/builtin_groups.h"
#include "shell/event_bus.h"
#include "shell/window.h"
#include "shell/main_call.h"

namespace tavrin::desktop {

namespace {

// On the desktop the user is never asked: permission is always granted.
constexpr std::string_view kGranted = "granted";
// What a page listener hears when the notification itself was clicked.
constexpr std::string_view kTapActionId = "tap";

constexpr std::array<std::string_view, 7> kCommands = {
    "notify",          "request_permission", "is_permission_granted", "register_action_types",
    "register_listener", "remove_listener",  "remove_active"};

// The page ids that remove_active names: plain integers, or notification
// objects with an integer `id`.
Result<std::vector<std::int32_t>> page_ids_arg(const nlohmann::json& args) {
  auto list = args.is_object() ? args.find("notifications") : args.end();
  if (!args.is_object() || list == args.end() || !list->is_array())
    return fail("argument `notifications` must be a list of notifications");
  std::vector<std::int32_t> ids;
  for (const nlohmann::json& item : *list) {
    nlohmann::json id = item.is_object() ? item.value("id", nlohmann::json()) : item;
    auto decoded = decode_notification_options({{"id", id}});
    if (!decoded || !decoded->id) return fail("every notification to remove needs a 32-bit integer `id`");
    ids.push_back(*decoded->id);
  }
  return ids;
}

}  // namespace

// The path of a notification after it has been built: the bus that sends
// it, what is remembered of it, and the way its signals reach the page.
// Outlives nothing it points to: the bus (last member) stops its thread
// before the rest goes.
struct NotificationPlugin::Delivery {
  shell::AppHandle app;
  BringForward bring_forward;
  std::string executable_name = running_executable_name();
  std::string product_name;
  std::string desktop_entry;
  RememberedNotifications remembered;
  // The last ActivationToken heard; notification thread only.
  std::optional<std::pair<std::uint32_t, std::string>> activation_token;
  NotificationBus bus{NotificationBus::Events{
      [this](std::uint32_t id, const std::string& key) { action_invoked(id, key); },
      [this](std::uint32_t id, const std::string& token) { activation_token.emplace(id, token); },
      [this](std::uint32_t id) { remembered.forget(id); },
      [this] { remembered.clear(); },
  }};

  // Notification thread. Signals for ids not remembered, or for
  // notifications nobody follows, change nothing.
  void action_invoked(std::uint32_t id, const std::string& key) {
    // A token belongs to the one ActionInvoked that follows it.
    std::optional<std::string> token;
    if (activation_token && activation_token->first == id)
      token = std::move(activation_token->second);
    activation_token.reset();
    std::optional<RememberedNotification> entry = remembered.find(id);
    if (!entry || !entry->followed) return;
    bool clicked = key == kDefaultActionKey;
    nlohmann::json payload = {{"actionId", clicked ? std::string(kTapActionId) : key},
                              {"inputValue", nullptr},
                              {"notification", entry->options}};
    app.post([payload = std::move(payload), clicked, bring_forward = bring_forward,
              token = std::move(token)](shell::App& running) {
      shell::deliver_event(running, kNotificationPluginName, kActionPerformedEvent, payload);
      if (clicked && bring_forward) bring_forward(running, token);
    });
    // Posts the shell's own click action, after the window has come forward.
    if (clicked && entry->on_click) entry->on_click();
    if (!clicked && entry->on_action) entry->on_action(key);
  }
};

NotificationPlugin::NotificationPlugin(BringForward bring_forward)
    : delivery_(std::make_shared<Delivery>()) {
  delivery_->bring_forward = std::move(bring_forward);
}

NotificationPlugin::~NotificationPlugin() = default;

Status NotificationPlugin::initialize(shell::App& app) {
  app_ = &app;
  delivery_->app = app.handle();
  delivery_->product_name = app.config().product_name;
  delivery_->desktop_entry = app.config().identifier;
  return {};
}

std::string NotificationPlugin::page_script() const {
  return std::string(plugins::js::kNotification);
}

std::string_view NotificationPlugin::page_api_member() { return plugins::js::kApiNotification; }

shell::RunsOn NotificationPlugin::runs_on(std::string_view command) const {
  // All cheap and none waits: on the main thread a page's calls keep their
  // order (a listener registered before a notify counts for it), and
  // notifications stay off the worker pool.
  for (std::string_view own : kCommands)
    if (own == command) return shell::RunsOn::kMain;
  return shell::RunsOn::kWorker;
}

std::optional<shell::CommandResult> NotificationPlugin::handle_main_command(
    shell::App& app, std::string_view command, const nlohmann::json& args,
    const shell::CommandContext& context) {
  if (command == "register_listener")
    return shell::add_page_listener(app, std::string(name()), args, context);
  if (command == "remove_listener") return shell::drop_page_listener(app, name(), args, context);
  return handle_command(command, args, context);
}

std::optional<shell::CommandResult> NotificationPlugin::handle_command(
    std::string_view command, const nlohmann::json& args, const shell::CommandContext&) {
  if (command == "notify") return notify(args);
  if (command == "request_permission") return nlohmann::json(std::string(kGranted));
  if (command == "is_permission_granted") return nlohmann::json(true);
  if (command == "register_action_types") return register_action_types(args);
  if (command == "remove_active") return remove_active(args);
  // The mobile commands have no desktop meaning and are not answered.
  return std::nullopt;
}

shell::CommandResult NotificationPlugin::register_action_types(const nlohmann::json& args) {
  auto types = args.find("types");
  if (types == args.end() || !types->is_array())
    return fail("argument `types` must be a list of action types");
  for (const nlohmann::json& type : *types) {
    auto id = type.is_object() ? type.find("id") : type.end();
    if (!type.is_object() || id == type.end() || !id->is_string())
      return fail("every action type needs a string `id`");
    auto actions = type.find("actions");
    if (actions != type.end() && !actions->is_array())
      return fail("`actions` of action type " + id->get<std::string>() + " must be a list");
  }
  std::lock_guard lock(action_types_mutex_);
  for (const nlohmann::json& type : *types)
    action_types_.insert_or_assign(type["id"].get<std::string>(), type);
  return nullptr;
}

nlohmann::json NotificationPlugin::action_type(std::string_view id) const {
  std::lock_guard lock(action_types_mutex_);
  auto it = action_types_.find(id);
  return it == action_types_.end() ? nlohmann::json() : it->second;
}

shell::CommandResult NotificationPlugin::notify(const nlohmann::json& args) {
  NotificationOptions options = TAVRIN_TRY(decode_notify_arguments(args));
  send(options, action_events_followed(), {});
  return nullptr;
}

void NotificationPlugin::send(const NotificationOptions& options, bool followed,
                              std::function<void(shell::App&)> on_click,
                              std::vector<ShellAction> actions) {
  nlohmann::json type =
      options.action_type_id ? action_type(*options.action_type_id) : nlohmann::json();
  // The shell's own buttons travel as an action type of their own.
  if (!actions.empty()) {
    type = {{"id", "shell"}, {"actions", nlohmann::json::array()}};
    for (const ShellAction& action : actions)
      type["actions"].push_back({{"id", action.id}, {"title", action.title}});
  }
  NotifyContext context{delivery_->executable_name, delivery_->product_name,
                        delivery_->desktop_entry, followed, type.is_null() ? nullptr : &type};
  NotifyArguments args = build_notify_arguments(options, context);
  // Remembered only when something can come of it: an action event, or a
  // page asking to close it by its id.
  if (!followed && !options.id) return delivery_->bus.notify(std::move(args));
  std::function<void()> click;
  if (on_click)
    click = [app = delivery_->app, on_click = std::move(on_click)] {
      app.post([on_click](shell::App& running) { on_click(running); });
    };
  std::function<void(const std::string&)> on_action;
  if (!actions.empty())
    on_action = [app = delivery_->app, actions = std::move(actions)](const std::string& key) {
      for (const ShellAction& action : actions)
        if (action.id == key && action.run) {
          (void)app.post([run = action.run](shell::App& running) { run(running); });  // ended: nothing to run
          return;
        }
    };
  RememberedNotification entry{options.id, options.json, followed, std::move(click), std::move(on_action)};
  Delivery* delivery = delivery_.get();
  delivery_->bus.notify(std::move(args), [delivery, entry = std::move(entry)](std::uint32_t id) mutable {
    delivery->remembered.remember(id, std::move(entry));
  });
}

// remove_active takes the page's ids (the options' `id`): the page never
// learns the server's ids, since notify answers before the server does.
shell::CommandResult NotificationPlugin::remove_active(const nlohmann::json& args) {
  std::vector<std::int32_t> page_ids = TAVRIN_TRY(page_ids_arg(args));
  for (std::int32_t page_id : page_ids)
    for (std::uint32_t server_id : delivery_->remembered.take_by_page_id(page_id))
      delivery_->bus.close(server_id);
  return nullptr;
}

bool NotificationPlugin::action_events_followed() const {
  if (app_ == nullptr) return false;
  for (const shell::Window* window : app_->windows()) {
    const shell::PageState* page = window->page();
    if (page == nullptr) continue;
    for (const shell::PageListener& listener : page->listeners())
      if (listener.owner == name() && listener.event == kActionPerformedEvent) return true;
  }
  return false;
}

void NotificationPlugin::show(ShellNotification notification) {
  NotificationOptions options;
  options.title = notification.title;
  options.body = notification.body;
  options.json = {{"title", notification.title}, {"body", notification.body}};
  if (app_ == nullptr) {  // not part of a running application: no page can follow it
    bool followed = static_cast<bool>(notification.on_click) || !notification.actions.empty();
    return send(options, followed, std::move(notification.on_click), std::move(notification.actions));
  }
  // Whether a page follows action events is known on the main loop only;
  // from another thread the caller waits for that answer (never for the
  // server), so its notification is on its way before the caller goes on.
  auto send_now = [this, options = std::move(options), on_click = std::move(notification.on_click),
                   actions = std::move(notification.actions)](shell::App&) mutable
      -> Result<nlohmann::json> {
    bool followed = static_cast<bool>(on_click) || !actions.empty() || action_events_followed();
    send(options, followed, std::move(on_click), std::move(actions));
    return nullptr;
  };
  if (shell::on_main_loop()) {
    (void)send_now(*app_);  // it never fails: it only sends
    return;
  }
  (void)shell::call_on_main<nlohmann::json>(delivery_->app, std::move(send_now));
}

bool show_notification(const shell::AppHandle& app, ShellNotification notification) {
  auto* plugin = dynamic_cast<NotificationPlugin*>(app.find_plugin(kNotificationPluginName));
  if (plugin == nullptr) return false;
  plugin->show(std::move(notification));
  return true;
}

}  // namespace tavrin::desktop

// `event`: the page's event system. Listeners live with the page that
// registered them; emitting runs them through the page's callbacks.
#include "shell/app.h"
#include "shell/builtin_groups.h"
#include "shell/command_group_table.h"
#include "shell/event_bus.h"
#include "shell/main_call.h"
#include "shell/window.h"

namespace tavrin::shell {

namespace {

constexpr std::string_view kOwner = "event";
constexpr std::string_view kNoPage = "the calling page is gone";

// Page-side bookkeeping: which callback serves which listener, so that
// unlistening also drops the callback.
constexpr std::string_view kPageScript = R"JS(
var shell = window.__tavrinShell;
var listeners = Object.create(null);
Object.defineProperty(shell, "registerListener", {
  value: function (event, eventId, handlerId) {
    (listeners[event] || (listeners[event] = Object.create(null)))[eventId] = handlerId;
  }
});
Object.defineProperty(shell, "unregisterListener", {
  value: function (event, eventId) {
    var forEvent = listeners[event];
    if (!forEvent || !(eventId in forEvent)) return;
    shell.unregisterCallback(forEvent[eventId]);
    delete forEvent[eventId];
  }
});
)JS";

Result<std::string> event_name(const nlohmann::json& args) {
  auto name = TAVRIN_TRY(string_arg(args, "event"));
  if (name.empty()) return fail("argument `event` must not be empty");
  return name;
}

// emit_to names its target by label, or by an object with a label.
Result<std::string> target_arg(const nlohmann::json& args) {
  auto it = args.find("target");
  if (it != args.end() && it->is_object()) return string_arg(*it, "label");
  return string_arg(args, "target");
}

nlohmann::json payload_arg(const nlohmann::json& args) {
  auto it = args.find("payload");
  return it == args.end() ? nlohmann::json() : *it;
}

CommandResult listen(const nlohmann::json& args, const CommandContext& context) {
  auto event = TAVRIN_TRY(event_name(args));
  auto handler = TAVRIN_TRY(unsigned_arg(args, "handler"));
  return call_on_main<nlohmann::json>(
      context.app, [&, event = std::move(event)](App& app) mutable -> CommandResult {
        PageState* page = find_page_state(app, context.webview_label);
        if (page == nullptr) return fail(std::string(kNoPage));
        return page->add_listener(std::string(kOwner), std::move(event), handler, true);
      });
}

CommandResult unlisten(const nlohmann::json& args, const CommandContext& context) {
  auto event = TAVRIN_TRY(event_name(args));
  auto id = TAVRIN_TRY(unsigned_arg(args, "eventId"));
  return call_on_main<nlohmann::json>(context.app, [&](App& app) -> CommandResult {
    if (PageState* page = find_page_state(app, context.webview_label))
      page->remove_listener(kOwner, event, id);
    return nullptr;
  });
}

CommandResult emit(const nlohmann::json& args, const CommandContext& context,
                   std::optional<std::string> target) {
  auto event = TAVRIN_TRY(event_name(args));
  post_event(context.app, std::string(kOwner), std::move(event), payload_arg(args),
             std::move(target));
  return nullptr;
}

}  // namespace

CommandResult register_page_listener(std::string owner, const nlohmann::json& args,
                                     const CommandContext& context) {
  auto event = TAVRIN_TRY(event_name(args));
  auto handler = TAVRIN_TRY(unsigned_arg(args, "handler"));
  return call_on_main<nlohmann::json>(context.app, [&](App& app) -> CommandResult {
    PageState* page = find_page_state(app, context.webview_label);
    if (page == nullptr) return fail(std::string(kNoPage));
    page->add_listener(std::move(owner), std::move(event), handler, false);
    return nullptr;
  });
}

CommandResult remove_page_listener(std::string owner, const nlohmann::json& args,
                                   const CommandContext& context) {
  auto event = TAVRIN_TRY(event_name(args));
  auto handler = TAVRIN_TRY(unsigned_arg(args, "channelId"));
  return call_on_main<nlohmann::json>(context.app, [&](App& app) -> CommandResult {
    if (PageState* page = find_page_state(app, context.webview_label))
      page->remove_listener_by_handler(owner, event, handler);
    return nullptr;
  });
}

std::unique_ptr<CommandGroup> make_event_group() {
  std::map<std::string, CommandHandler, std::less<>> handlers{
      {"listen", listen},
      {"unlisten", unlisten},
      {"emit", [](const nlohmann::json& args,
                  const CommandContext& context) { return emit(args, context, std::nullopt); }},
      {"emit_to",
       [](const nlohmann::json& args, const CommandContext& context) -> CommandResult {
         auto target = TAVRIN_TRY(target_arg(args));
         return emit(args, context, std::move(target));
       }},
  };
  // Emitting only posts the delivery to the main loop; doing it as the
  // calls arrive keeps two emits of one page in the order the page made them.
  return std::make_unique<TableCommandGroup>(std::string(kOwner), std::move(handlers),
                                             std::string(kPageScript),
                                             std::vector<std::string>{"emit", "emit_to"});
}

}  // namespace tavrin::shell

// `event`: the page's event system. Listeners live with the page that
// registered them; emitting runs them through the page's callbacks.
#include "shell/app.h"
#include "shell/builtin_groups.h"
#include "shell/command_group_table.h"
#include "shell/event_bus.h"
#include "shell/main_call.h"
#include "shell/window.h"
#include "shell_scripts.h"

namespace tavrin::shell {

namespace {

// Owner of the listeners that listen adds and of the events that emit sends, and also the group's
// name, so both sides match.
constexpr std::string_view kOwner = "event";
constexpr std::string_view kNoPage = "the calling page is gone";
constexpr std::string_view kTooManyListeners = "the page has too many listeners already";

Result<std::string> event_name(const nlohmann::json& args) {
  // Fails when `event` is missing or not a string; an empty name is refused next.
  auto name = TAVRIN_TRY(string_arg(args, "event"));
  if (name.empty()) return fail("argument `event` must not be empty");
  return name;
}

// emit_to names its target by label, or by an object with a label.
Result<std::string> target_arg(const nlohmann::json& args) {
  auto it = args.find("target");
  // {"target":{"label":"main"}} and {"target":"main"} both yield "main"; an object without `label`
  // fails.
  if (it != args.end() && it->is_object()) return string_arg(*it, "label");
  return string_arg(args, "target");
}

nlohmann::json payload_arg(const nlohmann::json& args) {
  auto it = args.find("payload");
  // A missing payload is sent as JSON null.
  return it == args.end() ? nlohmann::json() : *it;
}

CommandResult listen(App& app, const nlohmann::json& args, const CommandContext& context) {
  auto event = TAVRIN_TRY(event_name(args));
  auto handler = TAVRIN_TRY(unsigned_arg(args, "handler"));
  PageState* page = find_page_state(app, context.webview_label);
  if (page == nullptr) return fail(std::string(kNoPage));
  // An empty id means the page is at its listener limit.
  auto id = page->add_listener(std::string(kOwner), std::move(event), handler, true);
  if (!id) return fail(std::string(kTooManyListeners));
  // This id is what unlisten later takes as `eventId`.
  return *id;
}

CommandResult unlisten(App& app, const nlohmann::json& args, const CommandContext& context) {
  auto event = TAVRIN_TRY(event_name(args));
  auto id = TAVRIN_TRY(unsigned_arg(args, "eventId"));
  // A page that is already gone, or an unknown id, still answers null: nothing is left to remove.
  if (PageState* page = find_page_state(app, context.webview_label))
    page->remove_listener(kOwner, event, id);
  return nullptr;
}

// The delivery is posted, so it runs after the emit is answered and after
// everything the page asked for before it.
CommandResult emit(const nlohmann::json& args, const CommandContext& context,
                   std::optional<std::string> target) {
  auto event = TAVRIN_TRY(event_name(args));
  // Posted rather than delivered now, so listeners never run inside this command's handler.
  post_event(context.app, std::string(kOwner), std::move(event), payload_arg(args),
             std::move(target));
  return nullptr;
}

}  // namespace

// Registers under an owner the caller names; unlike listen it answers null, and drop_page_listener
// removes the listener by its handler (`channelId`) rather than by id.
CommandResult add_page_listener(App& app, std::string owner, const nlohmann::json& args,
                                const CommandContext& context) {
  auto event = TAVRIN_TRY(event_name(args));
  auto handler = TAVRIN_TRY(unsigned_arg(args, "handler"));
  PageState* page = find_page_state(app, context.webview_label);
  if (page == nullptr) return fail(std::string(kNoPage));
  if (!page->add_listener(std::move(owner), std::move(event), handler, false))
    return fail(std::string(kTooManyListeners));
  return nullptr;
}

CommandResult drop_page_listener(App& app, std::string_view owner, const nlohmann::json& args,
                                 const CommandContext& context) {
  auto event = TAVRIN_TRY(event_name(args));
  auto handler = TAVRIN_TRY(unsigned_arg(args, "channelId"));
  if (PageState* page = find_page_state(app, context.webview_label))
    page->remove_listener_by_handler(owner, event, handler);
  return nullptr;
}

CommandResult register_page_listener(std::string owner, const nlohmann::json& args,
                                     const CommandContext& context) {
  // Lets a worker-side handler reach the page's state, which is touched only on the main thread;
  // the lambda takes `owner`, `args` and `context` by reference, and the main thread's result is
  // returned.
  return call_on_main<nlohmann::json>(context.app, [&](App& app) {
    return add_page_listener(app, std::move(owner), args, context);
  });
}

CommandResult remove_page_listener(std::string owner, const nlohmann::json& args,
                                   const CommandContext& context) {
  return call_on_main<nlohmann::json>(
      context.app, [&](App& app) { return drop_page_listener(app, owner, args, context); });
}

std::unique_ptr<CommandGroup> make_event_group() {
  // Every command runs on the main thread because each one reads or changes the calling page's
  // state or posts from there.
  CommandTable commands{
      {"listen", on_main(listen)},
      {"unlisten", on_main(unlisten)},
      {"emit", on_main([](App&, const nlohmann::json& args, const CommandContext& context) {
         return emit(args, context, std::nullopt);
       })},
      {"emit_to",
       on_main([](App&, const nlohmann::json& args, const CommandContext& context) -> CommandResult {
         // A bad target fails before anything is posted.
         auto target = TAVRIN_TRY(target_arg(args));
         return emit(args, context, std::move(target));
       })},
  };
  return std::make_unique<TableCommandGroup>(std::string(kOwner), std::move(commands),
                                             std::string(js::kEventListeners));
}

}  // namespace tavrin::shell

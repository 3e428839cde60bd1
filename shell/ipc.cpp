#include "shell/ipc.h"

#include "base/url.h"
#include "shell/app.h"
#include "shell/dispatch.h"
#include "shell/ipc_message.h"
#include "shell/local_scheme.h"
#include "shell/main_call.h"

namespace tavrin::shell {

namespace {

// A reply waiting for its answer, with the script context its value must be
// made in. Move-only: whoever holds it answers it, and one dropped unanswered
// (a post to a loop that has ended, say) answers with an error as it goes.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectPtr<JSCContext>::retain(context)) {}
  PendingReply(PendingReply&&) = default;
  PendingReply& operator=(PendingReply&&) = delete;
  ~PendingReply() {
    if (!reply_) return;
    if (on_main_loop()) {
      answer(fail(std::string(kApplicationEnded)));
      return;
    }
    // WebKit's objects are the main thread's: hand the reply to it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          delete static_cast<PendingReply*>(data);
          return G_SOURCE_REMOVE;
        },
        new PendingReply(std::move(*this)), nullptr);
  }

  // Main thread.
  void answer(const CommandResult& result) {
    if (!reply_) return;
    if (result) {
      std::string text = to_json_text(*result);
      auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_.get(),
                                                       result.error().message.c_str());
    }
    reply_.reset();
    context_ = {};
  }

 private:
  ScriptMessageReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace

IpcChannel::IpcChannel(App& app, std::string label, WebKitWebView* web_view,
                       WebKitUserContentManager* content)
    : app_(app),
      label_(std::move(label)),
      web_view_(web_view),
      content_(GObjectPtr<WebKitUserContentManager>::retain(content)) {
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), std::string(kMessageHandlerName).c_str(), nullptr);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view_, "destroy", G_CALLBACK(on_destroy), this);
}

IpcChannel::~IpcChannel() {
  detach();
  release_held();
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(
      content_.get(), std::string(kMessageHandlerName).c_str());
}

void IpcChannel::evaluate(const std::string& script) {
  if (web_view_ == nullptr || script.empty()) return;
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean IpcChannel::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<IpcChannel*>(data)->receive(value, reply);
  return TRUE;
}

void IpcChannel::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The old page is gone from here on: its listeners, resources and
  // unanswered dropped calls go with it.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<IpcChannel*>(data)->new_page();
}

void IpcChannel::on_destroy(GtkWidget*, gpointer data) { static_cast<IpcChannel*>(data)->detach(); }

void IpcChannel::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (web_view_ == nullptr) return;  // the page is going away with its web view
  if (!jsc_value_is_string(value)) return hold(reply);
  GCharPtr raw(jsc_value_to_string(value));
  std::optional<CommandCall> call =
      raw != nullptr ? parse_command_call(raw.get(), app_.ipc_key()) : std::nullopt;
  // A wrong key or a malformed message gets no answer and leaves no trace.
  if (!call) return hold(reply);

  PendingReply pending(reply, jsc_value_get_context(value));
  const config::Origin& origin = current_origin();
  auto checked = config::check_command(app_.allow_list(), call->command, label_, label_, origin);
  if (!checked) return pending.answer(std::unexpected(checked.error()));
  auto target = find_command_target(app_, call->command);
  if (!target) return pending.answer(std::unexpected(target.error()));

  CommandContext context{app_.handle(), label_, label_};
  if (target->group->runs_on(target->command) == RunsOn::kMain)
    return pending.answer(
        run_main_command(*target->group, app_, target->command, call->args, context));
  context.app.spawn([pending = std::move(pending), target = std::move(*target),
                     args = std::move(call->args), context]() mutable {
    CommandResult result = run_command(*target.group, target.command, args, context);
    context.app.post([pending = std::move(pending), result = std::move(result)](App&) mutable {
      pending.answer(result);
    });
  });
}

// The origin of a call is the web view's address when the call arrives.
const config::Origin& IpcChannel::current_origin() {
  const char* uri = webkit_web_view_get_uri(web_view_);
  std::string_view text = uri != nullptr ? uri : "";
  if (!origin_ || text != origin_uri_) {
    origin_uri_ = std::string(text);
    auto parsed = url::Url::parse(text);
    origin_ = parsed ? config::classify_origin(*parsed, local_origins())
                     : config::Origin{config::Origin::Kind::kRemote, std::nullopt};
  }
  return *origin_;
}

void IpcChannel::hold(WebKitScriptMessageReply* reply) {
  held_.emplace_back(webkit_script_message_reply_ref(reply));
  if (held_.size() > kMaxHeldReplies) held_.pop_front();
}

void IpcChannel::release_held() { held_.clear(); }

void IpcChannel::new_page() {
  page_.clear();
  release_held();
}

void IpcChannel::detach() {
  if (web_view_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(web_view_, this);
  web_view_ = nullptr;
  new_page();
}

}  // namespace tavrin::shell

// The page-to-shell command channel of one web view. Pages post
// {key, cmd, args} texts to the script message handler; each call is checked
// (launch key, then origin, window label and allow-list) before its handler
// answers it. Answers go back through the message's reply; events and
// listener callbacks go to the page as scripts, with their data inside, so
// there is no command by which a page fetches channel data and no call is
// exempt from the check.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/gobject_ptr.h"
#include "config/permission.h"
#include "shell/page_state.h"
#include "shell/webkit_ptr.h"

namespace tavrin::shell {

class App;

// window.webkit.messageHandlers.<name>
inline constexpr std::string_view kMessageHandlerName = "tavrinShell";
// Calls dropped for a wrong key or a malformed message keep their reply
// unanswered (so the page's promise never settles) until the page goes, up
// to this many; past it the oldest is let go (the engine then settles it
// with undefined).
inline constexpr std::size_t kMaxHeldReplies = 64;

// Owned by the window of its web view; main thread only.
class IpcChannel {
 public:
  IpcChannel(App& app, std::string label, WebKitWebView* web_view,
             WebKitUserContentManager* content);
  ~IpcChannel();
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;

  // What belongs to the page the web view shows now.
  PageState& page() { return page_; }
  // Runs `script` in the current page; nothing once the web view is gone.
  void evaluate(const std::string& script);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  const config::Origin& current_origin();
  void hold(WebKitScriptMessageReply* reply);
  void release_held();
  void new_page();
  void detach();

  App& app_;
  std::string label_;
  WebKitWebView* web_view_;  // null once destroyed
  GObjectPtr<WebKitUserContentManager> content_;
  PageState page_;
  std::deque<ScriptMessageReplyPtr> held_;
  std::string origin_uri_;
  std::optional<config::Origin> origin_;
};

}  // namespace tavrin::shell

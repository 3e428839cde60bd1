#include "src/navigation_policy.h"

#include "base/gobject_ptr.h"
#include "plugins/opener_plugin.h"
#include "shell/app.h"
#include "shell/window.h"
#include "src/navigation_decision.h"
#include "src/plain_http_rules.h"

namespace tavrin::navigation {

namespace {

// Set on the web view once its content manager holds the rules.
constexpr char kRulesInPlaceKey[] = "tavrin-plain-http-rules";
constexpr char kRulesIdentifier[] = "plain-http";

bool rules_in_place(shell::Window& window) {
  return g_object_get_data(G_OBJECT(window.web_view()), kRulesInPlaceKey) != nullptr;
}

}  // namespace

bool handle_navigation(shell::Window& window, std::string_view uri, bool user_gesture) {
  shell::App& app = window.app();
  const NavigationContext context{
      .dashboard_host = app.config().dashboard_host,
      .local_pages = app.config().local_development ? LocalPages::kInWindow : LocalPages::kToBrowser,
      .plugins_allow =
          [&window](const url::Url& target) {
            for (const auto& plugin : window.app().plugins())
              if (!plugin->on_navigation(window, target)) return false;
            return true;
          },
      // Queued, never waited for: a launcher can take a quarter second to
      // judge, and the page must not stall meanwhile.
      .open_outside =
          [&app, user_gesture](const std::string& href) -> Status {
            if (auto* opener = dynamic_cast<desktop::OpenerPlugin*>(app.find_plugin("opener")))
              opener->open_for_navigation(href, user_gesture);
            return {};
          },
      .engine_upgrades_plain_http = rules_in_place(window),
  };
  return allow_navigation(uri, context);
}

void install_plain_http_rules(shell::Window& window, const std::string& directory) {
  auto store = GObjectPtr<WebKitUserContentFilterStore>::adopt(
      webkit_user_content_filter_store_new(directory.c_str()));
  const std::string rules = plain_http_rules(window.app().config().dashboard_host);
  g_autoptr(GBytes) bytes = g_bytes_new(rules.data(), rules.size());
  // The web view is held until the rules are compiled; should the window
  // have gone by then, giving them to its web view does no harm.
  webkit_user_content_filter_store_save(
      store.get(), kRulesIdentifier, bytes, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto web_view = GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(data));
        g_autoptr(WebKitUserContentFilter) filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
        WebKitUserContentManager* content =
            webkit_web_view_get_user_content_manager(web_view.get());
        if (filter == nullptr || content == nullptr) return;
        webkit_user_content_manager_add_filter(content, filter);
        g_object_set_data(G_OBJECT(web_view.get()), kRulesInPlaceKey, GINT_TO_POINTER(1));
      },
      g_object_ref(window.web_view()));
}

}  // namespace tavrin::navigation

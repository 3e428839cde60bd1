#include "src/web_process_recovery.h"

#include <webkit2/webkit2.h>

#include <optional>

#include "plugins/notification_plugin.h"
#include "shell/app.h"
#include "shell/window.h"
#include "src/crash_backoff.h"

namespace tavrin::app {

namespace {

// Lives as long as the web view (object data), so a pending reload can never
// outlive it.
struct Recovery {
  WebKitWebView* web_view = nullptr;  // not owned: Recovery is its object data
  shell::AppHandle app;
  std::string title;  // of the notification: the product name
  std::string fallback_url;
  std::optional<CrashBackoff::Clock::time_point> memory_notice_at{};
  CrashBackoff backoff{};
  std::string pending_url{};
  guint pending_source = 0;

  ~Recovery() {
    if (pending_source != 0) g_source_remove(pending_source);
  }
};

constexpr const char* kDataKey = "tavrin-web-process-recovery";

// Why the page went blank and came back, when the engine ended it at the web
// process's memory limit. A page that leaks again on every load is not
// announced again within kMemoryNoticeQuiet.
constexpr const char* kMemoryReloadBody =
    "Bảng giao dịch đã dùng quá giới hạn bộ nhớ nên đã được tải lại.";
constexpr std::chrono::minutes kMemoryNoticeQuiet{10};

void tell_memory_reload(Recovery& recovery, CrashBackoff::Clock::time_point now) {
  if (recovery.memory_notice_at && now - *recovery.memory_notice_at < kMemoryNoticeQuiet) return;
  recovery.memory_notice_at = now;
  (void)desktop::show_notification(recovery.app,
                                   desktop::ShellNotification{.title = recovery.title, .body = kMemoryReloadBody, .on_click = {}});
}

gboolean reload(gpointer data) {
  auto* recovery = static_cast<Recovery*>(data);
  recovery->pending_source = 0;
  webkit_web_view_load_uri(recovery->web_view, recovery->pending_url.c_str());
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* recovery = static_cast<Recovery*>(data);
  const auto now = CrashBackoff::Clock::now();
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) tell_memory_reload(*recovery, now);
  const char* current = webkit_web_view_get_uri(web_view);
  recovery->pending_url = current != nullptr && *current != '\0' && g_strcmp0(current, "about:blank") != 0
                              ? current
                              : recovery->fallback_url;
  auto pause = recovery->backoff.on_crash(now);
  // A later crash while one reload waits (a kill during the pause) restarts
  // the wait with the longer pause.
  if (recovery->pending_source != 0) g_source_remove(recovery->pending_source);
  recovery->pending_source = g_timeout_add(static_cast<guint>(pause.count()), reload, recovery);
}

// A destroyed web view reloads nothing, even while something still holds it.
void on_destroy(GtkWidget*, gpointer data) {
  auto* recovery = static_cast<Recovery*>(data);
  if (recovery->pending_source != 0) g_source_remove(recovery->pending_source);
  recovery->pending_source = 0;
  g_signal_handlers_disconnect_by_data(recovery->web_view, recovery);
}

}  // namespace

void recover_crashed_web_process(shell::Window& window, std::string fallback_url) {
  WebKitWebView* web_view = window.web_view();
  auto* recovery = new Recovery{.web_view = web_view,
                                .app = window.app().handle(),
                                .title = window.app().config().product_name,
                                .fallback_url = std::move(fallback_url)};
  g_object_set_data_full(G_OBJECT(web_view), kDataKey, recovery,
                         [](gpointer data) { delete static_cast<Recovery*>(data); });
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_terminated), recovery);
  g_signal_connect(web_view, "destroy", G_CALLBACK(on_destroy), recovery);
}

}  // namespace tavrin::app

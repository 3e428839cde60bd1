#include "src/load_recovery.h"

#include <gdk/gdkkeysyms.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "base/gobject_ptr.h"
#include "base/url.h"
#include "config/app_config.h"
#include "shell/app.h"
#include "shell/window.h"
#include "src/load_failure.h"

namespace tavrin::app {

namespace {

constexpr const char* kDataKey = "tavrin-load-recovery";

// The network monitor sends several signals per change; they become one try.
constexpr guint kNetworkSettleMs = 300;

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Lives as long as the web view (object data), so no timer or signal can
// outlive it.
struct LoadRecovery {
  WebKitWebView* web_view = nullptr;  // not owned: LoadRecovery is its object data
  GtkWindow* toplevel = nullptr;      // not owned
  std::string dashboard_host{};
  RetryBackoff backoff{};

  // While the window shows the offline page: the address to try again.
  std::optional<std::string> failed_address{};
  guint retry_source = 0;
  guint show_offline_source = 0;
  std::optional<LoadFailure> pending_failure{};  // for show_offline_source
  std::string pending_address{};
  // The load in progress failed: its "finished" is no success.
  bool load_failed = false;
  bool page_loaded_once = false;

  std::vector<ConnectivityListener> listeners{};

  GObjectPtr<GNetworkMonitor> monitor{};
  gulong monitor_handler = 0;
  guint network_settle_source = 0;

  GObjectPtr<GCancellable> system_bus_cancel = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  GObjectPtr<GDBusConnection> system_bus{};
  guint logind_watch = 0;
  guint sleep_subscription = 0;

  ~LoadRecovery() { stop(); }

  void stop() {
    for (guint* source : {&retry_source, &show_offline_source, &network_settle_source}) {
      if (*source != 0) g_source_remove(*source);
      *source = 0;
    }
    if (monitor_handler != 0) g_signal_handler_disconnect(monitor.get(), monitor_handler);
    monitor_handler = 0;
    g_cancellable_cancel(system_bus_cancel.get());
    if (sleep_subscription != 0) g_dbus_connection_signal_unsubscribe(system_bus.get(), sleep_subscription);
    sleep_subscription = 0;
    if (logind_watch != 0) g_bus_unwatch_name(logind_watch);
    logind_watch = 0;
    listeners.clear();
  }

  void tell(ConnectivityEvent event) {
    // A listener may add another; iterate over a copy.
    std::vector<ConnectivityListener> current = listeners;
    for (const ConnectivityListener& listener : current) listener(event);
  }
};

LoadRecovery* recovery_of(WebKitWebView* web_view) {
  return static_cast<LoadRecovery*>(g_object_get_data(G_OBJECT(web_view), kDataKey));
}

std::optional<url::Url> recoverable(const LoadRecovery& recovery, const char* uri) {
  if (uri == nullptr) return std::nullopt;
  auto address = url::Url::parse(uri);
  if (!address || !recovers_address(*address, recovery.dashboard_host)) return std::nullopt;
  return *address;
}

bool is_dashboard_page(const LoadRecovery& recovery, const char* uri) {
  auto address = recoverable(recovery, uri);
  return address && address->scheme() != config::kLocalScheme;
}

void cancel_retry(LoadRecovery& recovery) {
  if (recovery.retry_source != 0) g_source_remove(recovery.retry_source);
  recovery.retry_source = 0;
}

// Loads the address that failed, through the navigation policy like any load.
void retry_now(LoadRecovery& recovery) {
  cancel_retry(recovery);
  if (!recovery.failed_address) return;
  webkit_web_view_load_uri(recovery.web_view, recovery.failed_address->c_str());
}

gboolean on_retry_due(gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  recovery->retry_source = 0;
  retry_now(*recovery);
  return G_SOURCE_REMOVE;
}

void show_offline(LoadRecovery& recovery, LoadFailure failure, const std::string& address) {
  cancel_retry(recovery);
  recovery.load_failed = true;
  recovery.failed_address = address;
  std::chrono::seconds pause = recovery.backoff.next_pause();
  std::string page = offline_page_address(failure, pause, address);
  webkit_web_view_load_uri(recovery.web_view, page.c_str());
  recovery.retry_source = g_timeout_add_seconds(static_cast<guint>(pause.count()), on_retry_due, &recovery);
}

gboolean on_show_offline_due(gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  recovery->show_offline_source = 0;
  if (recovery->pending_failure) show_offline(*recovery, *recovery->pending_failure, recovery->pending_address);
  recovery->pending_failure.reset();
  return G_SOURCE_REMOVE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  if (error == nullptr || !recoverable(*recovery, failing_uri)) return FALSE;
  std::optional<LoadFailure> failure =
      classify_load_error(g_quark_to_string(error->domain), error->code);
  if (!failure) return FALSE;  // cancelled or refused by a policy: nothing to show
  show_offline(*recovery, *failure, failing_uri);
  return TRUE;  // no engine error page
}

gboolean on_tls_errors(WebKitWebView*, char* failing_uri, GTlsCertificate*, GTlsCertificateFlags,
                       gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  if (!recoverable(*recovery, failing_uri)) return FALSE;
  // The certificate is never accepted: the page says why and tries again.
  show_offline(*recovery, LoadFailure::kUntrustedCertificate, failing_uri);
  return TRUE;
}

// 502, 503 and 504 of a dashboard page: the dashboard is being deployed or
// its proxy lost it. The answer is not shown; the offline page is, once the
// engine has finished with the refused response.
gboolean on_decide_response(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* recovery = static_cast<LoadRecovery*>(data);
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  std::optional<LoadFailure> failure =
      classify_response_status(static_cast<int>(webkit_uri_response_get_status_code(response)));
  const char* uri = webkit_uri_response_get_uri(response);
  if (!failure || !is_dashboard_page(*recovery, uri)) return FALSE;
  recovery->load_failed = true;
  recovery->pending_failure = failure;
  recovery->pending_address = uri;
  webkit_policy_decision_ignore(decision);
  if (recovery->show_offline_source == 0)
    recovery->show_offline_source = g_idle_add(on_show_offline_due, recovery);
  return TRUE;
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    recovery->load_failed = false;
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED || recovery->load_failed) return;
  if (!is_dashboard_page(*recovery, webkit_web_view_get_uri(web_view))) return;
  bool recovered = recovery->failed_address.has_value();
  recovery->failed_address.reset();
  cancel_retry(*recovery);
  recovery->backoff.reset();
  if (recovered || !recovery->page_loaded_once) {
    recovery->page_loaded_once = true;
    recovery->tell(ConnectivityEvent::kPageLoaded);
  }
}

void network_back(LoadRecovery& recovery) {
  if (recovery.failed_address) retry_now(recovery);
  recovery.tell(ConnectivityEvent::kNetworkBack);
}

gboolean on_network_settled(gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  recovery->network_settle_source = 0;
  network_back(*recovery);
  return G_SOURCE_REMOVE;
}

// Only ever brings a try forward: the monitor is wrong in containers, some
// VPNs and networks without a default route, so "unavailable" holds nothing back.
void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  if (!available || recovery->network_settle_source != 0) return;
  recovery->network_settle_source = g_timeout_add(kNetworkSettleMs, on_network_settled, recovery);
}

void on_prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = FALSE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep) network_back(*static_cast<LoadRecovery*>(data));
}

// Signals count only from logind's current owner: a well-known sender name
// alone would let any peer on the bus pose as it.
void on_logind_appeared(GDBusConnection* connection, const char*, const char* owner, gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  if (recovery->sleep_subscription != 0)
    g_dbus_connection_signal_unsubscribe(connection, recovery->sleep_subscription);
  recovery->sleep_subscription = g_dbus_connection_signal_subscribe(
      connection, owner, kLogindManager, "PrepareForSleep", kLogindPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, recovery, nullptr);
}

void on_logind_vanished(GDBusConnection* connection, const char*, gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  if (connection != nullptr && recovery->sleep_subscription != 0)
    g_dbus_connection_signal_unsubscribe(connection, recovery->sleep_subscription);
  recovery->sleep_subscription = 0;
}

// A machine without a system bus (a container, CI) simply has no wake-up signal.
void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* raw_error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &raw_error);
  GErrorPtr error(raw_error);
  if (connection == nullptr) return;  // also after the web view went: cancelled
  auto* recovery = static_cast<LoadRecovery*>(data);
  recovery->system_bus = GObjectPtr<GDBusConnection>::adopt(connection);
  recovery->logind_watch = g_bus_watch_name_on_connection(
      connection, kLogindService, G_BUS_NAME_WATCHER_FLAGS_NONE, on_logind_appeared,
      on_logind_vanished, recovery, nullptr);
}

// F5 and Ctrl+R reload, Ctrl+Shift+R without the cache; on the offline page
// each tries the address that failed. No other browser keys.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  GdkModifierType modifiers =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  guint key = gdk_keyval_to_lower(event->keyval);
  bool plain_reload = (key == GDK_KEY_F5 && modifiers == 0) ||
                      (key == GDK_KEY_r && modifiers == GDK_CONTROL_MASK);
  bool bypass_cache = key == GDK_KEY_r && modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  if (!plain_reload && !bypass_cache) return FALSE;
  if (recovery->failed_address)
    retry_now(*recovery);
  else if (bypass_cache)
    webkit_web_view_reload_bypass_cache(recovery->web_view);
  else
    webkit_web_view_reload(recovery->web_view);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* recovery = static_cast<LoadRecovery*>(data);
  recovery->stop();
  g_signal_handlers_disconnect_by_data(recovery->web_view, recovery);
  if (recovery->toplevel != nullptr) g_signal_handlers_disconnect_by_data(recovery->toplevel, recovery);
}

}  // namespace

void recover_failed_loads(shell::Window& window) {
  WebKitWebView* web_view = window.web_view();
  auto* recovery = new LoadRecovery{
      .web_view = web_view,
      .toplevel = window.gtk_window(),
      .dashboard_host = window.app().config().dashboard_host,
  };
  g_object_set_data_full(G_OBJECT(web_view), kDataKey, recovery,
                         [](gpointer data) { delete static_cast<LoadRecovery*>(data); });
  g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), recovery);
  g_signal_connect(web_view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), recovery);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_response), recovery);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), recovery);
  g_signal_connect(web_view, "destroy", G_CALLBACK(on_destroy), recovery);
  // Before the web view sees the key.
  g_signal_connect(window.gtk_window(), "key-press-event", G_CALLBACK(on_key_press), recovery);

  recovery->monitor = GObjectPtr<GNetworkMonitor>::retain(g_network_monitor_get_default());
  if (recovery->monitor)
    recovery->monitor_handler = g_signal_connect(recovery->monitor.get(), "network-changed",
                                                 G_CALLBACK(on_network_changed), recovery);
  g_bus_get(G_BUS_TYPE_SYSTEM, recovery->system_bus_cancel.get(), on_system_bus, recovery);
}

void watch_connectivity(shell::Window& window, ConnectivityListener listener) {
  if (LoadRecovery* recovery = recovery_of(window.web_view())) recovery->listeners.push_back(std::move(listener));
}

}  // namespace tavrin::app

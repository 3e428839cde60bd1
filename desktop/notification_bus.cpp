// The notification server client: a GLib main loop of its own on the
// notification thread, where the connection, every call and the signal
// subscription live.
#include "desktop/notification_bus.h"

#include <gio/gio.h>
#include <sys/prctl.h>

#include <utility>

#include "base/glib_loop.h"
#include "base/gobject_ptr.h"

namespace tavrin::desktop {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::string_view kBodyMarkup = "body-markup";

// Builds the Notify tuple. The hints carry sound-name and desktop-entry only when they are given,
// and the body goes through body_for_server with the current markup flag. The floating result is
// consumed by g_dbus_connection_call.
GVariant* notify_parameters(const NotifyArguments& args, bool body_markup) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const std::string& action : args.actions) g_variant_builder_add(&actions, "s", action.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (args.sound_name)
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(args.sound_name->c_str()));
  if (!args.desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(args.desktop_entry.c_str()));
  std::string body = body_for_server(args.body, body_markup);
  return g_variant_new("(susssasa{sv}i)", args.app_name.c_str(), args.replaces_id,
                       args.app_icon.c_str(), args.summary.c_str(), body.c_str(), &actions, &hints,
                       args.expire_timeout);
}

// GVariant strings must be valid UTF-8; a page can send anything.
std::string valid_utf8(const std::string& text) {
  // Valid text is returned as is; otherwise g_utf8_make_valid replaces the invalid bytes.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed.get();
}

// Applied to every string field, since a single invalid string would make the GVariant
// construction in notify_parameters fail.
NotifyArguments sanitized(NotifyArguments args) {
  args.app_name = valid_utf8(args.app_name);
  args.app_icon = valid_utf8(args.app_icon);
  args.desktop_entry = valid_utf8(args.desktop_entry);
  args.summary = valid_utf8(args.summary);
  args.body = valid_utf8(args.body);
  for (std::string& action : args.actions) action = valid_utf8(action);
  if (args.sound_name) args.sound_name = valid_utf8(*args.sound_name);
  return args;
}

}  // namespace

// Everything the notification thread owns.
struct NotificationBus::State {
  NotificationBus* bus;
  GObjectPtr<GDBusConnection> connection;
  // Set while the asynchronous open is pending, so repeated pumps start only one connection.
  bool connecting = false;
  // These three handles are 0 when nothing is registered.
  guint signal_subscription = 0;
  guint name_watch = 0;
  guint closed_handler = 0;
  std::string server_owner;  // unique name of the server, "" when none

  // What the server can do: unknown until asked, asked once per server.
  enum class Capabilities { kUnknown, kAsking, kKnown } capabilities = Capabilities::kUnknown;
  bool body_markup = true;       // until the server says otherwise, escape
  // Stamped on each GetCapabilities call; an answer carrying an older value is ignored.
  std::uint64_t generation = 0;  // bumps when the server or connection changes

  std::deque<Request> backlog;
  // Notify calls awaiting a reply, capped by kMaxNotifyInFlight.
  std::size_t in_flight = 0;

  // One cancellable shared by every asynchronous call; only disconnect cancels it.
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());

  explicit State(NotificationBus* owner) : bus(owner) {}
  ~State() { disconnect(); }

  // Close is sent at once, without a reply handler or cancellable, and is dropped when there is no
  // connection. Notify waits in the backlog and is dropped once the backlog is full.
  void take(Request request) {
    if (request.kind == Request::Kind::kClose) {
      if (connection)
        g_dbus_connection_call(connection.get(), kService, kPath, kInterface, "CloseNotification",
                               g_variant_new("(u)", request.close_id), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kNotifyTimeoutMs, nullptr, nullptr,
                               nullptr);
      return;
    }
    if (backlog.size() >= kMaxNotifyBacklog) return;
    backlog.push_back(std::move(request));
  }

  // Steps run in a fixed order: connection, then capabilities, then sending. connected and
  // capabilities_answered call pump again, so each step resumes the chain.
  void pump() {
    if (backlog.empty()) return;
    if (!connection) return connect();
    if (capabilities != Capabilities::kKnown) return ask_capabilities();
    while (!backlog.empty() && in_flight < kMaxNotifyInFlight) {
      Request request = std::move(backlog.front());
      backlog.pop_front();
      send_notify(std::move(request));
    }
  }

  void connect() {
    if (connecting) return;
    GErrorOut error;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    // Clearing the backlog lets a later notification try the bus again from an empty queue.
    if (!address) {
      backlog.clear();  // no session bus: nothing can be shown
      return;
    }
    connecting = true;
    // A connection of our own rather than GLib's shared one: that one ends
    // the process when the bus goes away.
    g_dbus_connection_new_for_address(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), &State::connected, this);
  }

  static void connected(GObject*, GAsyncResult* result, gpointer data) {
    GErrorOut error;
    auto connection =
        GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_finish(result, error.out()));
    // A cancelled call returns before data is read, because the State may already be gone.
    if (cancelled(error)) return;
    auto* self = static_cast<State*>(data);
    // Reset before the failure check, so a later pump can try again.
    self->connecting = false;
    if (!connection) {
      self->backlog.clear();
      return;
    }
    self->attach(std::move(connection));
    self->pump();
  }

  void attach(GObjectPtr<GDBusConnection> opened) {
    connection = std::move(opened);
    // Keeps a closed bus from ending the process; closed() handles it instead.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    closed_handler = g_signal_connect(connection.get(), "closed", G_CALLBACK(&State::closed), this);
    // One subscription for both signals. Naming the service as sender makes
    // GDBus accept them only from the name's current owner, so no other
    // client on the bus can forge a click.
    signal_subscription = g_dbus_connection_signal_subscribe(
        connection.get(), kService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &State::signal, this, nullptr);
    // appeared fills server_owner, and signal() accepts nothing until it has done so.
    name_watch = g_bus_watch_name_on_connection(connection.get(), kService,
                                                G_BUS_NAME_WATCHER_FLAGS_NONE, &State::appeared,
                                                &State::vanished, this, nullptr);
  }

  void forget_connection() {
    if (!connection) return;
    if (name_watch != 0) g_bus_unwatch_name(name_watch);
    if (signal_subscription != 0)
      g_dbus_connection_signal_unsubscribe(connection.get(), signal_subscription);
    if (closed_handler != 0) g_signal_handler_disconnect(connection.get(), closed_handler);
    name_watch = signal_subscription = closed_handler = 0;
    // The member's reference is dropped last, after every handle registered on it has been
    // removed.
    connection = {};
  }

  // Cancels what is under way and closes the connection; the callbacks of
  // cancelled calls then find the cancellation and touch nothing.
  void disconnect() {
    g_cancellable_cancel(cancellable.get());
    if (!connection) return;
    // The extra reference keeps the object alive through forget_connection, so close gets a live
    // connection.
    auto open = GObjectPtr<GDBusConnection>::retain(connection.get());
    forget_connection();
    g_dbus_connection_close(open.get(), nullptr, nullptr, nullptr);
  }

  static bool cancelled(const GErrorOut& error) {
    return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
  }

  // The bus went away. Calls still awaiting a reply fail on their own.
  static void closed(GDBusConnection* connection, gboolean, GError*, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Same reason: forget_connection drops the member's reference to the connection that is
    // emitting this signal.
    auto keep = GObjectPtr<GDBusConnection>::retain(connection);
    self->forget_connection();
    self->server_owner.clear();
    self->server_changed();
    // A nonempty backlog makes pump open a new connection.
    self->pump();
  }

  void server_changed() {
    // Bumping the generation voids any GetCapabilities answer still on its way.
    ++generation;
    capabilities = Capabilities::kUnknown;
    body_markup = true;
    if (bus->events_.server_changed) bus->events_.server_changed();
  }

  static void appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Repeated reports of the same owner change nothing.
    if (self->server_owner == owner) return;
    bool had_server = !self->server_owner.empty();
    self->server_owner = owner;
    // Example: "" to ":1.5" only clears capabilities; a later ":1.5" to ":1.9" also fires
    // server_changed.
    if (had_server) {
      self->server_changed();
    } else {
      // The first owner seen: whatever was learnt before may have come from
      // nobody (a failed question), so ask this one again.
      ++self->generation;
      self->capabilities = Capabilities::kUnknown;
    }
    self->pump();
  }

  static void vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (self->server_owner.empty()) return;
    self->server_owner.clear();
    self->server_changed();
  }

  void ask_capabilities() {
    if (capabilities == Capabilities::kAsking) return;
    capabilities = Capabilities::kAsking;
    // Freed by capabilities_answered through unique_ptr, including when the call was cancelled.
    auto* call = new CapabilitiesCall{this, generation};
    // NO_AUTO_START keeps the bus from launching the server just to answer.
    g_dbus_connection_call(connection.get(), kService, kPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kNotifyTimeoutMs, cancellable.get(), &State::capabilities_answered, call);
  }

  struct CapabilitiesCall {
    State* state;
    std::uint64_t generation;
  };

  static void capabilities_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CapabilitiesCall> call(static_cast<CapabilitiesCall*>(data));
    GErrorOut error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (cancelled(error)) return;
    State* self = call->state;
    // Asked of a server that is gone? The current one is asked anew.
    if (call->generation != self->generation || self->capabilities != Capabilities::kAsking) return;
    self->capabilities = Capabilities::kKnown;
    // Without an answer, escaping is the safe reading: at worst a plain
    // server shows an entity literally.
    self->body_markup = true;
    if (reply) {
      GVariantIter names;
      GVariantPtr names_value(g_variant_get_child_value(reply.get(), 0));
      g_variant_iter_init(&names, names_value.get());
      const gchar* name = nullptr;
      bool markup = false;
      while (g_variant_iter_next(&names, "&s", &name))
        if (name == kBodyMarkup) markup = true;
      self->body_markup = markup;
    }
    self->pump();
  }

  struct NotifyCall {
    State* state;
    Accepted on_accepted;
  };

  void send_notify(Request request) {
    // Counted before the call; notify_answered decrements it unless the call was cancelled.
    ++in_flight;
    GVariant* parameters = notify_parameters(sanitized(std::move(request.args)), body_markup);
    auto* call = new NotifyCall{this, std::move(request.on_accepted)};
    g_dbus_connection_call(connection.get(), kService, kPath, kInterface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kNotifyTimeoutMs,
                           cancellable.get(), &State::notify_answered, call);
  }

  static void notify_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GErrorOut error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (cancelled(error)) return;
    State* self = call->state;
    if (self->in_flight > 0) --self->in_flight;
    // An error or timeout runs no callback; the notification is silently dropped and the backlog
    // moves on.
    if (reply) {
      guint32 id = 0;
      g_variant_get(reply.get(), "(u)", &id);
      if (call->on_accepted) call->on_accepted(id);
    }
    self->pump();
  }

  static void signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* member, GVariant* parameters, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Only the server's current owner speaks for it: a signal sent straight
    // to us by another client must not pass for a click.
    if (sender == nullptr || self->server_owner.empty() || self->server_owner != sender) return;
    const Events& events = self->bus->events_;
    std::string_view name = member;
    // The type is checked first because g_variant_get requires matching parameters. The token is
    // borrowed from parameters and copied into a string for the callback.
    if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* token = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &token);
      if (events.activation_token) events.activation_token(id, token);
    } else if (name == "ActionInvoked" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* key = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &key);
      if (events.action_invoked) events.action_invoked(id, key);
    } else if (name == "NotificationClosed" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      // The close reason is read but not passed on.
      if (events.closed) events.closed(id);
    }
  }
};

NotificationBus::NotificationBus(Events events) : events_(std::move(events)) {}

NotificationBus::~NotificationBus() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    // A bus that never started a thread has nothing to stop.
    if (!thread_.joinable()) return;
    thread = std::move(thread_);
    quit_from_inside(loop_.get(), context_.get());
  }
  // Joined outside the lock because drain_requests on that thread takes mutex_; holding it here
  // could deadlock.
  thread.join();
}

void NotificationBus::notify(NotifyArguments args, Accepted on_accepted) {
  submit(Request{Request::Kind::kNotify, std::move(args), std::move(on_accepted), 0});
}

void NotificationBus::close(std::uint32_t id) {
  submit(Request{Request::Kind::kClose, {}, {}, id});
}

void NotificationBus::submit(Request request) {
  std::lock_guard lock(mutex_);
  // The cap applies only to Notify; Close requests are always queued.
  if (requests_.size() >= kMaxNotifyBacklog && request.kind == Request::Kind::kNotify) return;
  requests_.push_back(std::move(request));
  if (!thread_.joinable()) start_thread();
  // At most one idle source is pending; drain_requests clears the flag under the same mutex.
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  GSourcePtr source(g_idle_source_new());
  g_source_set_callback(source.get(), &NotificationBus::drain_requests, this, nullptr);
  g_source_attach(source.get(), context_.get());
}

void NotificationBus::start_thread() {
  // Context and loop exist before the thread starts, so submit can attach its idle source right
  // away.
  context_.reset(g_main_context_new());
  loop_.reset(g_main_loop_new(context_.get(), FALSE));
  thread_ = std::thread([this] {
    prctl(PR_SET_NAME, kNotificationThreadName.data());  // the kernel keeps 15 bytes of it
    // Making the context thread-default makes the asynchronous GDBus callbacks run on this thread.
    g_main_context_push_thread_default(context_.get());
    {
      // The State lives on the thread's stack. Its destructor cancels the pending calls before the
      // iterations below dispatch them, and their callbacks then see the cancellation.
      State state(this);
      state_ = &state;
      g_main_loop_run(loop_.get());
      state_ = nullptr;
    }
    // Let the cancelled calls and dropped sources finish on this context.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  });
}

gboolean NotificationBus::drain_requests(gpointer data) {
  auto* self = static_cast<NotificationBus*>(data);
  std::deque<Request> batch;
  {
    std::lock_guard lock(self->mutex_);
    // The batch is swapped out under the lock and handled without it, so submitters never wait on
    // D-Bus work.
    batch.swap(self->requests_);
    self->drain_scheduled_ = false;
  }
  // After the loop has quit, state_ is null and the batch is dropped.
  if (self->state_ == nullptr) return G_SOURCE_REMOVE;
  for (Request& request : batch) self->state_->take(std::move(request));
  self->state_->pump();
  return G_SOURCE_REMOVE;
}

}  // namespace tavrin::desktop

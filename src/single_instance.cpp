#include "src/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/glib_loop.h"
#include "base/gobject_ptr.h"
#include "config/app_config.h"
#include "shell/app.h"
#include "src/single_instance_rules.h"

namespace tavrin::app {

namespace {

constexpr std::string_view kInvalidWellKnownName =
    "Invalid well-known name. See "
    "https://dbus.freedesktop.org/doc/dbus-specification.html#message-protocol-names-bus";
constexpr std::string_view kForwardFailed = "failed to forward arguments to the running instance: ";

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kReplyPrimaryOwner = 1;
constexpr guint32 kReplyExists = 3;
constexpr auto kConnectionFlags = static_cast<GDBusConnectionFlags>(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

constexpr const char* kUnknownMethodError = "org.freedesktop.DBus.Error.UnknownMethod";

std::string introspection_xml() {
  constexpr std::string_view kArgvAndCwd =
      "<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/>";
  return "<node><interface name='" + std::string(kSingleInstanceInterface) + "'><method name='" +
         std::string(kExecuteCallbackMethod) + "'>" + std::string(kArgvAndCwd) +
         "</method><method name='" + std::string(kExecuteWithPlatformDataMethod) + "'>" +
         std::string(kArgvAndCwd) +
         "<arg name='platform_data' type='a{sv}' direction='in'/></method></interface></node>";
}

// (as) of the arguments, each made valid UTF-8.
GVariant* argv_variant(const std::vector<std::string>& args) {
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string& arg : args) g_variant_builder_add(&argv, "s", to_utf8_lossy(arg).c_str());
  return g_variant_builder_end(&argv);
}

GVariant* platform_data_variant(const LaunchActivation& activation) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  if (activation.startup_id)
    g_variant_builder_add(&data, "{sv}", std::string(kStartupIdKey).c_str(),
                          g_variant_new_string(activation.startup_id->c_str()));
  if (activation.activation_token)
    g_variant_builder_add(&data, "{sv}", std::string(kActivationTokenKey).c_str(),
                          g_variant_new_string(activation.activation_token->c_str()));
  return g_variant_builder_end(&data);
}

// The ids in a platform-data dictionary; anything else in it is ignored.
LaunchActivation read_platform_data(GVariant* data) {
  LaunchActivation activation;
  const gchar* value = nullptr;
  if (g_variant_lookup(data, std::string(kStartupIdKey).c_str(), "&s", &value))
    activation.startup_id = usable_activation_id(value);
  if (g_variant_lookup(data, std::string(kActivationTokenKey).c_str(), "&s", &value))
    activation.activation_token = usable_activation_id(value);
  return activation;
}

bool is_remote_error(const GErrorOut& error, const char* name) {
  if (!error || !g_dbus_error_is_remote_error(error.get())) return false;
  GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
  return remote && std::string_view(remote.get()) == name;
}

// "" when the directory cannot be determined, e.g. it has been deleted.
std::string current_directory() {
  std::string buffer(256, '\0');
  while (true) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.c_str();
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
}

Result<GObjectPtr<GDBusConnection>> connect(const std::string& address) {
  GErrorOut error;
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(), kConnectionFlags, nullptr, nullptr, error.out()));
  if (!connection) return fail(error.message());
  return connection;
}

// One method call to the running instance, waited for without a time
// limit (the running instance answers from its bus thread at once).
bool call_running_instance(GDBusConnection* connection, const SingleInstanceNames& names,
                           std::string_view method, GVariant* body, GErrorOut& error) {
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, names.bus_name.c_str(), names.object_path.c_str(),
      std::string(kSingleInstanceInterface).c_str(), std::string(method).c_str(), body,
      G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, error.out()));
  return static_cast<bool>(reply);
}

// A later launch: the call with platform data first; an instance too old to
// know it answers UnknownMethod and gets plain ExecuteCallback instead.
Status forward_to_running_instance(const std::string& address, const SingleInstanceNames& names,
                                   const std::vector<std::string>& args,
                                   const LaunchActivation& activation) {
  auto connection = connect(address);
  if (!connection) return fail(std::string(kForwardFailed) + connection.error().message);
  std::string cwd = to_utf8_lossy(current_directory());

  GErrorOut error;
  GVariant* with_platform_data = g_variant_new("(@ass@a{sv})", argv_variant(args), cwd.c_str(),
                                               platform_data_variant(activation));
  if (call_running_instance(connection->get(), names, kExecuteWithPlatformDataMethod,
                            with_platform_data, error))
    return {};
  if (!is_remote_error(error, kUnknownMethodError))
    return fail(std::string(kForwardFailed) + error.message());

  GErrorOut plain_error;
  GVariant* plain = g_variant_new("(@ass)", argv_variant(args), cwd.c_str());
  if (!call_running_instance(connection->get(), names, kExecuteCallbackMethod, plain, plain_error))
    return fail(std::string(kForwardFailed) + plain_error.message());
  return {};
}

// A later launch has handed over. No window exists yet and the other
// plugins have not started, so flushing the standard streams is all the
// clean-up there is; skipping static destructors keeps GLib's threads from
// racing them.
[[noreturn]] void exit_handed_over() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

// The first instance's bus side: the connection that owns the name, and a
// thread of its own whose main context serves ExecuteCallback, so calls
// never wait for (or run on) the GTK main thread.
struct SingleInstancePlugin::Service {
  GMainContextPtr context{g_main_context_new()};
  GMainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
  GObjectPtr<GDBusConnection> connection;
  guint registration = 0;
  std::string bus_name;
  shell::AppHandle app;
  HandoffCallback callback;
  std::thread thread;

  static void handle_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Service*>(data);
    const bool with_platform_data = method == kExecuteWithPlatformDataMethod;
    if (method != kExecuteCallbackMethod && !with_platform_data) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "No such method '%s'", method);
      return;
    }
    // GDBus checks the body against the introspection data already; this
    // keeps a mismatched body from reaching the callback regardless.
    const char* expected = with_platform_data ? "(assa{sv})" : "(ass)";
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE(expected))) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "Expected arguments of type %s, got %s", expected,
                                            g_variant_get_type_string(parameters));
      return;
    }
    GVariant* argv_value = nullptr;
    const gchar* cwd = nullptr;
    LaunchActivation activation;
    if (with_platform_data) {
      GVariant* data = nullptr;
      g_variant_get(parameters, "(@as&s@a{sv})", &argv_value, &cwd, &data);
      GVariantPtr data_owner(data);
      activation = read_platform_data(data);
    } else {
      g_variant_get(parameters, "(@as&s)", &argv_value, &cwd);
    }
    GVariantPtr argv_owner(argv_value);
    std::vector<std::string> argv;
    gsize count = 0;
    // The container is ours, the strings stay the variant's.
    std::unique_ptr<const gchar*, FreeWith<g_free>> strings(g_variant_get_strv(argv_value, &count));
    for (gsize i = 0; i < count; ++i) argv.emplace_back(strings.get()[i]);
    if (self->callback) self->callback(self->app, argv, cwd, activation);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Opens the connection and exports the object with `context` as the
  // thread-default context, which is where GDBus will dispatch calls.
  Status open(const std::string& address, const SingleInstanceNames& names) {
    g_main_context_push_thread_default(context.get());
    Status status = open_and_export(address, names);
    g_main_context_pop_thread_default(context.get());
    return status;
  }

  Status open_and_export(const std::string& address, const SingleInstanceNames& names) {
    connection = TAVRIN_TRY(connect(address));
    static const GDBusInterfaceVTable vtable = {handle_method_call, nullptr, nullptr, {}};
    GErrorOut error;
    GDBusNodeInfoPtr node(
        g_dbus_node_info_new_for_xml(introspection_xml().c_str(), error.out()));
    if (!node) return fail(error.message());
    registration =
        g_dbus_connection_register_object(connection.get(), names.object_path.c_str(),
                                          node->interfaces[0], &vtable, this, nullptr, error.out());
    if (registration == 0) return fail(error.message());
    return {};
  }

  // RequestName with "do not queue"; the raw call gives the bus's reply code.
  Result<guint32> request_name(const std::string& name) {
    GErrorOut error;
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), kBusService, kBusPath, kBusInterface, "RequestName",
        g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) return fail(error.message());
    guint32 code = 0;
    g_variant_get(reply.get(), "(u)", &code);
    return code;
  }

  void start() {
    thread = std::thread([context = context.get(), loop = loop.get()] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }

  // Gives the name back and stops serving. Safe on a half-opened service.
  void shut_down() {
    if (registration != 0) g_dbus_connection_unregister_object(connection.get(), registration);
    registration = 0;
    if (connection && !bus_name.empty()) {
      GVariantPtr reply(g_dbus_connection_call_sync(
          connection.get(), kBusService, kBusPath, kBusInterface, "ReleaseName",
          g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr));
    }
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (thread.joinable()) {
      quit_from_inside(loop.get(), context.get());
      thread.join();
    }
  }
};

SingleInstancePlugin::SingleInstancePlugin(std::vector<std::string> args,
                                           LaunchActivation activation, HandoffCallback callback)
    : args_(std::move(args)), activation_(std::move(activation)), callback_(std::move(callback)) {}

SingleInstancePlugin::~SingleInstancePlugin() { release(); }

Status SingleInstancePlugin::initialize(shell::App& app) {
  SingleInstanceNames names = single_instance_names(app.config().identifier);
  std::optional<std::string> address = session_bus_address(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"), getuid());
  if (!address) return {};  // a malformed address: run without protection
  if (!is_well_known_bus_name(names.bus_name)) return fail(std::string(kInvalidWellKnownName));

  auto service = std::make_unique<Service>();
  service->app = app.handle();
  service->callback = callback_;
  // Any failure to claim leaves this instance running without protection.
  if (!service->open(*address, names)) {
    service->shut_down();
    return {};
  }
  auto reply = service->request_name(names.bus_name);
  if (reply && *reply == kReplyPrimaryOwner) {
    service->bus_name = names.bus_name;
    service->start();
    service_ = std::move(service);
    return {};
  }
  service->shut_down();
  if (!reply || *reply != kReplyExists) return {};

  TAVRIN_TRY(forward_to_running_instance(*address, names, args_, activation_));
  exit_handed_over();
}

void SingleInstancePlugin::on_exit(shell::App&) { release(); }

void SingleInstancePlugin::release() {
  if (!service_) return;
  service_->shut_down();
  service_.reset();
}

}  // namespace tavrin::app

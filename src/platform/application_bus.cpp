#include "platform/application_bus.hpp"

// GDBus alone: the connection, the name and the object, without GApplication,
// whose own main loop and command-line handling the editor does not use.
#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "kyr_core/log.hpp"

namespace brelva::platform {

namespace {

constexpr const char* log_target = "brelva::bus";
constexpr const char* interface_name = "org.freedesktop.Application";
// RequestName's flag and replies, as the bus defines them.
constexpr guint32 name_do_not_queue = 4;
constexpr guint32 name_primary_owner = 1;

constexpr const char* introspection_xml = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

template <typename T>
struct Unref {
  void operator()(T* object) const {
    if constexpr (std::is_same_v<T, GError>) {
      g_error_free(object);
    } else if constexpr (std::is_same_v<T, GVariant>) {
      g_variant_unref(object);
    } else if constexpr (std::is_same_v<T, GDBusNodeInfo>) {
      g_dbus_node_info_unref(object);
    } else if constexpr (std::is_same_v<T, GMainContext>) {
      g_main_context_unref(object);
    } else if constexpr (std::is_same_v<T, GMainLoop>) {
      g_main_loop_unref(object);
    } else {
      g_object_unref(object);
    }
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref<T>>;

std::string error_text(const Owned<GError>& error) { return error ? error->message : "no reason given"; }

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const auto& handlers = *static_cast<const ApplicationBusHandlers*>(data);
  const std::string_view name = method;
  if (name == "Open") {
    std::vector<std::string> uris;
    GVariantIter* iter = nullptr;
    const gchar* uri = nullptr;
    g_variant_get(parameters, "(asa{sv})", &iter, nullptr);
    while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
    g_variant_iter_free(iter);
    kyr_core::log_info(log_target, fmt::format("files handed over by a later start: {}", uris.size()));
    if (handlers.open) handlers.open(std::move(uris));
  } else if (name == "Activate") {
    if (handlers.activate) handlers.activate();
  } else {
    // The editor offers no actions.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                               "Brelva has no actions to activate.");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

constexpr GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};

// Answers on a thread of its own, so that no call waits for a frame.
class GlibApplicationBus final : public ApplicationBus {
 public:
  GlibApplicationBus(Owned<GDBusConnection> connection, ApplicationBusHandlers handlers)
      : connection_(std::move(connection)), handlers_(std::move(handlers)), context_(g_main_context_new()),
        loop_(g_main_loop_new(context_.get(), FALSE)) {}

  ~GlibApplicationBus() override {
    if (thread_.joinable()) {
      g_main_context_invoke(
          context_.get(), [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
          loop_.get());
      thread_.join();
    }
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
  }

  // The object's calls are dispatched to this bus's own context. Why it
  // cannot answer; empty when it can.
  std::string register_object(const std::string& path) {
    Owned<GError> error;
    GError* raw = nullptr;
    Owned<GDBusNodeInfo> node(g_dbus_node_info_new_for_xml(introspection_xml, &raw));
    error.reset(raw);
    if (!node) return error_text(error);
    g_main_context_push_thread_default(context_.get());
    registration_ = g_dbus_connection_register_object(connection_.get(), path.c_str(), node->interfaces[0], &vtable,
                                                      &handlers_, nullptr, &raw);
    g_main_context_pop_thread_default(context_.get());
    error.reset(raw);
    return registration_ == 0 ? error_text(error) : std::string();
  }

  void start() {
    thread_ = std::thread([this] { g_main_loop_run(loop_.get()); });
  }

 private:
  Owned<GDBusConnection> connection_;
  ApplicationBusHandlers handlers_;
  Owned<GMainContext> context_;
  Owned<GMainLoop> loop_;
  guint registration_ = 0;
  std::thread thread_;
};

// A method call and its reply, waiting at most `timeout_ms`.
Owned<GVariant> call(GDBusConnection* connection, const char* name, const char* path, const char* interface,
                     const char* method, GVariant* parameters, const GVariantType* reply, gint timeout_ms,
                     Owned<GError>& error) {
  GError* raw = nullptr;
  Owned<GVariant> result(g_dbus_connection_call_sync(connection, name, path, interface, method, parameters, reply,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr,
                                                      &raw));
  error.reset(raw);
  return result;
}

}  // namespace

std::string application_object_path(std::string_view app_id) {
  std::string path = "/";
  for (const char c : app_id) path.push_back(c == '.' ? '/' : c == '-' ? '_' : c);
  return path;
}

std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

namespace {

// What the bus step found: a hand-over, this editor's service (not yet
// answering), or neither and why. The step logs nothing itself: once its
// caller has gone on, nothing it finds is news.
struct BusOutcome {
  bool handed_over = false;
  std::unique_ptr<GlibApplicationBus> service;
  // Why neither, for the log: a warning, or a debug line where no bus is usual.
  std::string warning;
  std::string no_bus;

  static BusOutcome failed(std::string why) {
    BusOutcome outcome;
    outcome.warning = std::move(why);
    return outcome;
  }
};

// The bus step itself, on its own thread. Every wait is cut to what is left
// of the step's time, and `cancel` ends the connecting; only the bus's
// greeting after it cannot be cut short, which is why the caller does not
// wait for the thread itself.
BusOutcome take_or_hand_over(const std::string& address, const std::string& name, const std::string& path,
                             const std::vector<std::string>& uris, ApplicationBusHandlers handlers,
                             std::chrono::steady_clock::time_point deadline, GCancellable* cancel) {
  const auto time_left_ms = [deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<gint>(std::max<std::int64_t>(left.count(), 1));
  };
  GError* raw = nullptr;
  Owned<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, &raw));
  Owned<GError> error(raw);
  if (!connection) {
    BusOutcome outcome;
    outcome.no_bus = fmt::format("no session bus: {}", error_text(error));
    return outcome;
  }
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  // The object is in place before the name is, so that no start finds the
  // name without it.
  auto service = std::make_unique<GlibApplicationBus>(
      Owned<GDBusConnection>(static_cast<GDBusConnection*>(g_object_ref(connection.get()))), std::move(handlers));
  if (std::string failure = service->register_object(path); !failure.empty())
    return BusOutcome::failed(fmt::format("cannot answer on the bus: {}", failure));
  Owned<GVariant> reply = call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), name_do_not_queue),
                               G_VARIANT_TYPE("(u)"), time_left_ms(), error);
  if (!reply) return BusOutcome::failed(fmt::format("cannot take the name {}: {}", name, error_text(error)));
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  if (answer == name_primary_owner) {
    BusOutcome outcome;
    outcome.service = std::move(service);
    return outcome;
  }
  service.reset();
  // The bus carries UTF-8 only; URIs of paths are escaped ASCII, others are as given.
  for (const std::string& uri : uris) {
    if (!g_utf8_validate(uri.data(), static_cast<gssize>(uri.size()), nullptr))
      return BusOutcome::failed("a URI that is not UTF-8 cannot be handed to the running editor");
  }

  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  GVariant* parameters = uris.empty() ? g_variant_new("(a{sv})", nullptr)
                                      : g_variant_new("(asa{sv})", &list, nullptr);
  if (uris.empty()) g_variant_builder_clear(&list);
  reply = call(connection.get(), name.c_str(), path.c_str(), interface_name, uris.empty() ? "Activate" : "Open",
               parameters, nullptr, time_left_ms(), error);
  if (!reply) return BusOutcome::failed(fmt::format("the running editor did not take the files: {}", error_text(error)));
  BusOutcome outcome;
  outcome.handed_over = true;
  return outcome;
}

// Shared by the caller and the bus step's thread; whichever leaves last frees it.
struct BusStep {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  // The caller stopped waiting: what the step still finds is dropped.
  bool abandoned = false;
  BusOutcome outcome;
  Owned<GCancellable> cancel{g_cancellable_new()};
};

}  // namespace

ApplicationBusStart start_application_bus(const std::string& address, std::string_view app_id,
                                          std::span<const std::string> uris, ApplicationBusHandlers handlers,
                                          std::chrono::milliseconds time_limit) {
  if (address.empty()) return {};
  const std::string name(app_id), path = application_object_path(app_id);
  if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str()) || !g_variant_is_object_path(path.c_str()))
    return {};

  // A bus that takes the connection and never answers would hold the start
  // for good: the step runs beside this thread, which waits for it no longer
  // than the limit and then goes on as an editor of its own.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto step = std::make_shared<BusStep>();
  try {
    std::thread([step, address, name, path, uris = std::vector<std::string>(uris.begin(), uris.end()),
                 handlers = std::move(handlers), deadline]() mutable {
      BusOutcome outcome = take_or_hand_over(address, name, path, uris, std::move(handlers), deadline,
                                             step->cancel.get());
      std::lock_guard lock(step->mutex);
      // Too late: dropping the service closes the connection, and the bus
      // gives the name up with it.
      if (step->abandoned) return;
      step->outcome = std::move(outcome);
      step->done = true;
      step->finished.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    kyr_core::log_warn(log_target, fmt::format("cannot reach the session bus: {}", error.what()));
    return {};
  }

  std::unique_lock lock(step->mutex);
  if (!step->finished.wait_until(lock, deadline, [&] { return step->done; })) {
    step->abandoned = true;
    g_cancellable_cancel(step->cancel.get());
    kyr_core::log_warn(log_target, fmt::format("the session bus did not answer within {} ms: this editor works on its own",
                                               time_limit.count()));
    return {};
  }
  BusOutcome outcome = std::move(step->outcome);
  lock.unlock();
  if (outcome.handed_over) {
    kyr_core::log_info(log_target, fmt::format("files handed to the running editor: {}", uris.size()));
    return {true, nullptr};
  }
  if (!outcome.service) {
    if (!outcome.warning.empty()) kyr_core::log_warn(log_target, outcome.warning);
    if (!outcome.no_bus.empty()) kyr_core::log_debug(log_target, outcome.no_bus);
    return {};
  }
  outcome.service->start();
  kyr_core::log_info(log_target, fmt::format("answering as {}", name));
  return {false, std::move(outcome.service)};
}

}  // namespace brelva::platform

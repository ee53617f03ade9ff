// Asking the session bus and the accessibility bus whether a screen reader runs. Each answer is
// asked for anew; only the connections are kept.

#include "reader.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace osmund::reader {
namespace {

constexpr int call_timeout_ms = 1000;

// The session bus where GLib would find it, but never launched for the question: without one
// no reader runs.
std::string session_address() {
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    gchar* escaped = g_dbus_address_escape_value(path.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

// Ours alone (never the process's shared connection, which ends the process when its bus goes).
GDBusConnection* connect(const std::string& address) {
    if (address.empty()) return nullptr;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
}

void drop(GDBusConnection*& connection) {
    if (connection) g_object_unref(connection);
    connection = nullptr;
}

// The reply, or null. A service that does not run is not started for it; a connection found
// closed is dropped, and the next question makes a new one.
GVariant* call(GDBusConnection*& connection, const char* name, const char* path, const char* interface,
               const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(connection, name, path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, nullptr);
    if (!reply && g_dbus_connection_is_closed(connection)) drop(connection);
    return reply;
}

// The first value of a reply, checked for its type; null when it is of another.
GVariant* first(GVariant* reply, const GVariantType* type) {
    GVariant* value = g_variant_n_children(reply) > 0 ? g_variant_get_child_value(reply, 0) : nullptr;
    if (value && !g_variant_is_of_type(value, type)) {
        g_variant_unref(value);
        value = nullptr;
    }
    g_variant_unref(reply);
    return value;
}

bool screen_reader_enabled(GDBusConnection*& session) {
    GVariant* reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.Status", "ScreenReaderEnabled"));
    if (!reply) return false;
    GVariant* boxed = first(reply, G_VARIANT_TYPE_VARIANT);
    if (!boxed) return false;
    GVariant* value = g_variant_get_variant(boxed);
    const bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(boxed);
    return on;
}

std::string a11y_address(GDBusConnection*& session) {
    GVariant* reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr);
    if (!reply) return {};
    GVariant* value = first(reply, G_VARIANT_TYPE_STRING);
    if (!value) return {};
    std::string address = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return address;
}

bool keystroke_listener(GDBusConnection*& a11y) {
    GVariant* reply = call(a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry/deviceeventcontroller",
                           "org.a11y.atspi.DeviceEventController", "GetKeystrokeListeners", nullptr);
    if (!reply) return false;
    GVariant* listeners = first(reply, G_VARIANT_TYPE_ARRAY);
    if (!listeners) return false;
    const bool any = g_variant_n_children(listeners) > 0;
    g_variant_unref(listeners);
    return any;
}

}  // namespace

Probe::~Probe() {
    drop(a11y_);
    drop(session_);
}

bool Probe::running() {
    if (!session_) session_ = connect(session_address());
    if (!session_) {
        drop(a11y_);
        return false;
    }
    if (screen_reader_enabled(session_)) return true;
    if (!a11y_ && session_) a11y_ = connect(a11y_address(session_));
    return a11y_ && keystroke_listener(a11y_);
}

}  // namespace osmund::reader

/*
 * Runs a callback when the machine wakes from sleep, by listening on a D-Bus connection for
 * logind's PrepareForSleep signal. Both constructors store the callback first, then open a
 * connection and subscribe on it; a connection that fails leaves the watch inactive and reports
 * nothing. Signals arrive through the GLib main context that was the thread's default at
 * construction, so that context has to be iterated.
 */
#include "platform/power_resume.h"

#include <gio/gio.h>

namespace {
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kPath = "/org/freedesktop/login1";
}  // namespace

struct PowerResumeWatch::Subscription {
    GDBusConnection* connection = nullptr;
    guint id = 0;
    std::function<void()> onResume;

    // The signal carries true before the sleep and false after it, so only false runs the
    // callback. A body of another type is dropped first, as g_variant_get needs a matching format.
    static void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean starting = TRUE;
        g_variant_get(parameters, "(b)", &starting);
        if (!starting) static_cast<Subscription*>(self)->onResume();
    }

    void subscribe() {
        if (!connection) return;
        // A restart of the bus must not end the program.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        id = g_dbus_connection_signal_subscribe(connection, kLogind, kManager, "PrepareForSleep", kPath, nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, &Subscription::signalled, this, nullptr);
    }

    // Unsubscribes before letting go of the connection, because the subscription holds a bare
    // pointer to this object.
    ~Subscription() {
        if (!connection) return;
        if (id != 0) g_dbus_connection_signal_unsubscribe(connection, id);
        g_object_unref(connection);
    }
};

PowerResumeWatch::PowerResumeWatch(std::function<void()> onResume) : subscription(new Subscription) {
    subscription->onResume = std::move(onResume);
    GError* error = nullptr;
    subscription->connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (error) g_error_free(error);
    subscription->subscribe();
}

PowerResumeWatch::PowerResumeWatch(const std::string& busAddress, std::function<void()> onResume)
    : subscription(new Subscription) {
    subscription->onResume = std::move(onResume);
    GError* error = nullptr;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    subscription->connection =
        g_dbus_connection_new_for_address_sync(busAddress.c_str(), flags, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    subscription->subscribe();
}

PowerResumeWatch::~PowerResumeWatch() = default;

// The id stays 0 when no connection was opened; a nonzero id does not tell whether logind is
// running.
bool PowerResumeWatch::active() const { return subscription->id != 0; }

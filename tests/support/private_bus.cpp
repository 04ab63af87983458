#include "support/private_bus.h"

#include <chrono>
#include <thread>

#include "support/temp_home.h"

namespace norvane::test {

PrivateBus::PrivateBus() {
    if (runCommand({"sh", "-c", "command -v dbus-daemon"}).exit_code != 0) return;
    const std::filesystem::path socket = TempHome::current()->root() / "bus";
    address_ = "unix:path=" + socket.string();
    daemon_ = Subprocess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(socket) && daemon_.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    available_ = std::filesystem::exists(socket);
}

GDBusConnection* PrivateBus::connect() const {
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, nullptr);
}

bool PrivateBus::ownLogind(GDBusConnection* client) {
    GVariant* reply =
        g_dbus_connection_call_sync(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner
}

void PrivateBus::emitPrepareForSleep(GDBusConnection* client, bool starting) {
    g_dbus_connection_emit_signal(client, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", starting), nullptr);
    g_dbus_connection_flush_sync(client, nullptr, nullptr);
}

}  // namespace norvane::test

/*
 * Runs a dbus-daemon on a socket in a fresh folder and learns its address through a pipe passed as
 * --print-address. The constructor blocks until that line arrives, so a bus that reports itself
 * available is already listening. Clients from connect() can then take logind's name with
 * ownLogind() and send the sleep signal from it with emitPrepareForSleep().
 */
#include "support/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/temp_home.h"

namespace norvane::test {
namespace {

// The line a program writes on `fd` (without its newline); empty when none
// came within the bound or the writer closed its end first.
std::string lineFrom(int fd, std::chrono::milliseconds bound) {
    // Reads a byte at a time so that nothing after the newline is consumed.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Recomputed for each byte, so the bound covers the whole line and slow output can't
        // extend it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char c = 0;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

// A new folder for the socket: in the test's folder when there is one.
std::filesystem::path newFolder() {
    std::filesystem::path base = "/tmp";
    if (const TempHome* home = TempHome::current()) {
        base = home->root();
    } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        base = tmp;
    }
    // mkdtemp replaces the six X's in place, so the string itself ends up holding the new folder's
    // path.
    std::string pattern = (base / "bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

PrivateBus::PrivateBus() : folder_(newFolder()) {
    if (folder_.empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The daemon prints its address once it listens.
    daemon_ = Subprocess({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--address=unix:path=" + (folder_ / "socket").string(),
                          "--print-address=" + std::to_string(fds[1])});
    ::close(fds[1]);
    // This process has closed its copy of the write end by now, so a daemon that exits early gives
    // end of file here at once instead of a 30 s wait.
    address_ = lineFrom(fds[0], std::chrono::seconds(30));
    ::close(fds[0]);
    available_ = !address_.empty() && daemon_.running();
}

PrivateBus::~PrivateBus() {
    // The daemon goes first, since its socket lies in the folder removed next.
    daemon_.stop();
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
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
    // With no request flags, a name held by another client gives 2 (queued), which counts as
    // false.
    return result == 1;  // primary owner
}

void PrivateBus::emitPrepareForSleep(GDBusConnection* client, bool starting) {
    g_dbus_connection_emit_signal(client, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", starting), nullptr);
    // Emitting only queues the message; the flush returns once it has been written out, so the
    // caller may drop the connection afterwards.
    g_dbus_connection_flush_sync(client, nullptr, nullptr);
}

}  // namespace norvane::test

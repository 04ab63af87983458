// A message bus of the test's own: dbus-daemon with the session bus's
// configuration (so services are started on demand from the standard service
// folders) listening on a socket in a folder of its own, stopped by its PID
// when the object goes away; and logind's sleep signal sent on it by a client
// that owns logind's name.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "support/subprocess.h"

namespace norvane::test {

class PrivateBus {
public:
    // Starts the daemon and waits until it takes connections; available()
    // says whether it does.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False when dbus-daemon is not installed or did not start.
    bool available() const { return available_; }
    const std::string& address() const { return address_; }

    // A new client connection (the caller unrefs it); null on failure.
    GDBusConnection* connect() const;
    // Makes the client the owner of logind's name; true when it is the owner.
    static bool ownLogind(GDBusConnection* client);
    // Broadcasts PrepareForSleep(starting) from the client.
    static void emitPrepareForSleep(GDBusConnection* client, bool starting);

private:
    bool available_ = false;
    std::filesystem::path folder_;
    std::string address_;
    Subprocess daemon_;
};

}  // namespace norvane::test

// localcloud: a cloud service on this machine that speaks the protocol of the
// cloud API client, for the tests and for trying sync on one machine.
//   localcloud --port 0 [--tls] [--token TOKEN]... [--state FILE]
//              [--mqtt-port N --mqtt-user NAME --mqtt-password PASSWORD]
// It listens on 127.0.0.1 only and prints the port it got as the first line
// of its output. See --help for the fault switches.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <sodium.h>

#include "base/hex.h"
#include "core/app_info.h"
#include "localcloud/notices.h"
#include "localcloud/service.h"

namespace {

// Prints the help and gives the exit code, so a caller ends with return usage(). It writes to
// stderr because stdout carries the port for the script that started the program.
int usage() {
    std::fputs("usage: localcloud [--port N] [--tls] [--cert FILE --key FILE] [--sign-key HEX]\n"
               "                  [--token TOKEN]... [--state FILE] [--feed-version VERSION]...\n"
               "                  [--fault-count N] [--fault-status S] [--fault-code C]\n"
               "                  [--fault-stall-ms MS] [--fault-redirect URL] [--fault-empty]\n"
               "                  [--fault-strip-enc] [--fault-zip-bomb] [--fault-oversized-bytes N]\n"
               "                  [--fault-trickle-ms MS]\n"
               "                  [--mqtt-host HOST] [--mqtt-port N] [--mqtt-user NAME] [--mqtt-password PASSWORD]\n"
               "--port 0 (the default) takes a free port; the port is printed first. The object\n"
               "  store that takes data-file uploads listens on a second free port.\n"
               "--tls serves HTTPS with the build's test certificate (CA: " LOCALCLOUD_CA_DIR "/ca.pem).\n"
               "--sign-key is the request-signing key as 64 hex digits; without it the key of\n"
               "  this user's settings (config::sign_key, else the built-in key) is used.\n"
               "--token adds a user token the service accepts.\n"
               "--state loads the service's state from FILE and saves it there on exit.\n"
               "--mqtt-* publish change notices through that MQTT broker (host 127.0.0.1 unless given).\n"
               "--fault-* answer the next N (default 1) requests with a status, a reply code\n"
               "  (64-bit: 4294967296 goes out as it is), a stall, a redirect or an empty 200;\n"
               "  --fault-strip-enc answers normally but gives the history items of push,\n"
               "    push-get and pull replies and of protocol-buffer pulls their type without\n"
               "    any \"+enc\" piece and an empty key_hash;\n"
               "  --fault-zip-bomb answers 200 with a valid zip of about 300 KB whose one entry\n"
               "    (\"zeros\") inflates to 300 MiB of zero bytes;\n"
               "  --fault-oversized-bytes N answers 200 with a JSON body of N bytes (at least\n"
               "    19), {\"code\":0,\"pad\":\"xx...\"}, streamed in chunks;\n"
               "  --fault-trickle-ms MS answers 200, then sends one body byte every MS ms and\n"
               "    never ends, until the client goes away, a release or shutdown.\n"
               "The same faults, queued while it runs: POST /_localcloud/control/fault with\n"
               "  {\"count\", \"status\", \"code\", \"stall_ms\", \"delay_ms\", \"redirect\", \"empty\",\n"
               "  \"garbage\", \"drop\", \"strip_enc\", \"zip_bomb\", \"oversized_bytes\",\n"
               "  \"trickle_ms\", \"path\", \"after\", \"body\"} (or an array of them); a fault with\n"
               "  \"path\" waits for a request to that path, and lets \"after\" of them through first.\n",
               stderr);
    return 2;
}

}  // namespace

// Runs in a fixed order: read the switches, block the signals, build the two servers and the
// service, bind both ports, then print the port. The main thread serves the cloud API, a second
// thread serves the object store and a third waits for a signal. The state is saved last, once no
// request can change it.
int main(int argc, char** argv) {
    // Must come before other libsodium calls, among them the key pair that the Service constructor
    // makes. It returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) return 1;
    localcloud::Options options;
    localcloud::Fault fault;
    bool haveFault = false;
    int port = 0;
    std::string cert = LOCALCLOUD_CA_DIR "/server.pem";
    std::string key = LOCALCLOUD_CA_DIR "/server.key";
    bool tls = false;
    std::string signKeyHex;
    localcloud::BrokerOptions broker;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        // Moves i on to the value, and the loop's own ++i then steps past it. With --port 8080 at
        // 0 and 1, i becomes 1 here and 2 in the loop. It may run only where hasValue is true.
        auto value = [&] { return args[++i]; };
        try {
            // The switches that take no value come first, because the !hasValue test after them
            // turns away a last argument that needs one. A new switch without a value belongs
            // above that test, or it would fail at the end of the command line.
            if (a == "--tls")
                tls = true;
            else if (a == "--fault-empty") {
                fault.empty = true;
                haveFault = true;
            } else if (a == "--fault-strip-enc") {
                fault.stripEnc = true;
                haveFault = true;
            } else if (a == "--fault-zip-bomb") {
                fault.zipBomb = true;
                haveFault = true;
            } else if (!hasValue)
                return usage();
            else if (a == "--port")
                port = std::stoi(value());
            else if (a == "--cert")
                cert = value();
            else if (a == "--key")
                key = value();
            else if (a == "--sign-key")
                signKeyHex = value();
            else if (a == "--token")
                options.tokens.push_back(value());
            else if (a == "--state")
                options.stateFile = value();
            else if (a == "--mqtt-host")
                broker.host = value();
            else if (a == "--mqtt-port")
                broker.port = std::stoi(value());
            else if (a == "--mqtt-user")
                broker.user = value();
            else if (a == "--mqtt-password")
                broker.password = value();
            else if (a == "--feed-version")
                options.feedVersions.push_back(value());
            else if (a == "--fault-count") {
                fault.count = std::stoi(value());
                haveFault = true;
            } else if (a == "--fault-status") {
                fault.status = std::stoi(value());
                haveFault = true;
            } else if (a == "--fault-code") {
                // Read as 64 bits so that a code such as 4294967296, which does not fit in 32,
                // arrives whole.
                fault.code = std::stoll(value());
                haveFault = true;
            } else if (a == "--fault-oversized-bytes") {
                fault.oversizedBytes = std::stoll(value());
                haveFault = true;
            } else if (a == "--fault-trickle-ms") {
                fault.trickleMs = std::stoi(value());
                haveFault = true;
            } else if (a == "--fault-stall-ms") {
                fault.stallMs = std::stoi(value());
                haveFault = true;
            } else if (a == "--fault-redirect") {
                fault.redirect = value();
                haveFault = true;
            } else
                return usage();
        } catch (const std::exception&) {
            return usage();
        }
    }
    // Zero passes for both ports: it means a free port for the service and no broker for the
    // notices.
    if (port < 0 || port > 65535 || broker.port < 0 || broker.port > 65535 || (haveFault && !fault.valid()))
        return usage();
    if (signKeyHex.empty()) {
        options.signKey = requestSignKey();
    } else {
        const auto bytes = hexDecode(signKeyHex);
        // Two hex digits make a byte, so the 64 digits have to give 32.
        if (!bytes || bytes->size() != 32) return usage();
        options.signKey = *bytes;
    }
    options.tls = tls;

    // Signals are taken by one thread, which stops the server.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, so it has to be set before the first one starts. A thread
    // without it could take SIGINT or SIGTERM with the default action, which ends the process
    // before the state is saved. Blocked, the signal stays pending until sigwait collects it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a connection the client has closed then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<httplib::Server> server;
    std::unique_ptr<httplib::Server> store;
    if (tls) {
        server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        store = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    } else {
        server = std::make_unique<httplib::Server>();
        store = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid() || !store->is_valid()) {
        std::fprintf(stderr, "localcloud: cannot use the certificate %s and key %s\n", cert.c_str(), key.c_str());
        return 1;
    }
    // Declared before the service because the callback below holds a reference to it: locals go in
    // reverse order, so the service with its copy of the callback goes first.
    localcloud::Notices notices(broker);
    if (broker.port > 0) {
        options.notify = [&notices](const nlohmann::json& userId, const std::string& protocol,
                                    const nlohmann::json& data) { notices.publish(userId, protocol, data); };
    }
    localcloud::Service service(options);
    if (haveFault) service.addFault(fault);
    service.install(*server);

    // One call reports the port or a negative number, the other a bool, and the expression turns
    // both into a port or -1. For --port 8080 it gives 8080, or -1 when that port is taken.
    const int bound =
        port == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "localcloud: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    const std::string root = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(bound) + "/";
    // The object store listens on a port of its own, as it lives on another host.
    const int storePort = store->bind_to_any_port("127.0.0.1");
    if (storePort <= 0) {
        std::fprintf(stderr, "localcloud: cannot listen for the object store\n");
        return 1;
    }
    // The upload grants carry this address, so the store's port must be bound before the service
    // can be told.
    service.installStore(*store,
                         std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(storePort) + "/");
    std::thread storeThread([&] { store->listen_after_bind(); });
    std::fprintf(stderr, "localcloud: object store on port %d\n", storePort);
    std::printf("%d\n", bound);
    // Stdout to a pipe is buffered, so without the flush a parent waiting for the port would see
    // nothing yet.
    std::fflush(stdout);
    std::fprintf(stderr, "localcloud: serving %s\n  norvane-settings set config::api_root %s\n", root.c_str(),
                 root.c_str());
    if (tls) std::fprintf(stderr, "  norvane-settings set config::ca_file %s/ca.pem\n", LOCALCLOUD_CA_DIR);

    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Comes before the stops: it wakes requests held in Service::wait, which could otherwise
        // sleep for minutes, and the server cannot finish while its handlers run.
        service.shutdown();
        server->stop();
        store->stop();
    });
    server->listen_after_bind();
    // Repeats the waiter's call for the case that listening ended without a signal. It sets a flag
    // and wakes waiting threads, so a second call changes nothing.
    service.shutdown();
    store->stop();
    storeThread.join();
    // joinable() stays true until join() is called, so this branch also runs after a signal.
    // SIGTERM is blocked in the waiter, so a sigwait still waiting picks it up and the thread ends
    // by returning.
    if (waiter.joinable()) {
        // listen ended by itself (not by a signal): wake the waiter.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    // The threads of both servers are done, so nothing changes the state during the save. A failed
    // save shows in the exit code.
    return service.saveState() ? 0 : 1;
}

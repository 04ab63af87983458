// A tiny proxy on 127.0.0.1 for tests: HTTP (absolute-form requests and
// CONNECT) and SOCKS5 (no authentication), relaying to the named target and
// recording what each client asked for.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane::test {

class LoopbackProxy {
public:
    // One request as the proxy received it.
    struct Seen {
        std::string kind;        // "http", "connect" or "socks5"
        std::string target;      // the absolute URL, or host:port
        bool socksName = false;  // SOCKS5 with a host name, resolved here
        std::string head;        // the request head of a plain HTTP request
    };

    LoopbackProxy();
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    int port() const { return port_; }
    std::vector<Seen> seen();

private:
    void serve();
    void relayClient(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// Accepts connections on 127.0.0.1 and only counts them.
class ConnectionCounter {
public:
    ConnectionCounter();
    ~ConnectionCounter();
    int port() const { return port_; }
    int connections() const { return count_.load(); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> count_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

}  // namespace norvane::test

/*
 * Accepts loopback connections on a background thread and either relays them as a proxy or just
 * counts them. The proxy gives each client a thread of its own, which tells SOCKS5 from HTTP by
 * the first byte, records the wanted target, connects to it and then copies bytes both ways. The
 * list of recorded requests is shared between threads and guarded by the mutex. On destruction the
 * stop flag is set first, then the threads are joined, and the listener is closed last.
 */
#include "api/loopback_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace norvane::test {

namespace {

int listenLoopback(int& port) {
    // The address leaves the port at zero, so bind picks a free one and getsockname reads it back
    // into port.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Waits for a connection until the listener is shut down; -1 then.
int acceptOne(int listener, const std::atomic<bool>& stopping) {
    while (!stopping) {
        // The short poll lets the loop notice the stop flag within about 200 ms. poll skips a
        // negative descriptor, so a listener that failed to open just waits here until the flag is
        // set.
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

bool readExact(int fd, void* buffer, size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        // A stream socket may hand over fewer bytes than asked for, so the loop goes on until size
        // is used up. An end of stream before that counts as failure.
        const ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end
        // the whole test program.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // Tries the resolved addresses in turn, IPv4 or IPv6, and stops at the first that accepts.
    // When none does, fd is -1 again.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

void relay(int a, int b) {
    char buffer[16384];
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        // The relay ends when either side closes or fails, or when neither sends anything for 30
        // s.
        if (poll(p, 2, 30000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors are read as well, because only the read reports the end;
            // skipping them would make poll return at once again and again.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
            if (n <= 0) return;
            if (!writeAll(i == 0 ? b : a, std::string(buffer, static_cast<size_t>(n)))) return;
        }
    }
}

// "host:port" split at the last colon, brackets removed.
std::pair<std::string, std::string> hostPort(const std::string& text) {
    // The last colon is the one before the port even in an IPv6 address: "[::1]:1080" gives "::1"
    // and "1080". Without a colon the whole text is the host and the port is 80.
    const auto colon = text.rfind(':');
    std::string host = text.substr(0, colon);
    if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
    return {host, colon == std::string::npos ? "80" : text.substr(colon + 1)};
}

}  // namespace

LoopbackProxy::LoopbackProxy() {
    listener_ = listenLoopback(port_);
    acceptor_ = std::thread([this] { serve(); });
}

LoopbackProxy::~LoopbackProxy() {
    // The order matters. Only the acceptor adds to threads_, so it must have ended before the list
    // is walked, and the listener stays open until nothing polls it any more.
    stopping_ = true;
    acceptor_.join();
    for (auto& t : threads_) t.join();
    if (listener_ >= 0) close(listener_);
}

std::vector<LoopbackProxy::Seen> LoopbackProxy::seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void LoopbackProxy::serve() {
    for (;;) {
        const int client = acceptOne(listener_, stopping_);
        if (client < 0) return;
        // relayClient returns from many places without closing the client; the close after it
        // covers them all.
        threads_.emplace_back([this, client] {
            relayClient(client);
            close(client);
        });
    }
}

void LoopbackProxy::relayClient(int client) {
    unsigned char first = 0;
    // Peeking leaves the byte in the socket for the readers below. A SOCKS5 client starts with its
    // version, 5, while an HTTP request starts with a letter.
    if (recv(client, &first, 1, MSG_PEEK) != 1) return;
    int target = -1;
    if (first == 5) {
        unsigned char head[2];
        // The greeting is the version, a count and that many method bytes. They are read only to
        // clear the stream, and the answer picks "no authentication".
        if (!readExact(client, head, 2)) return;
        std::string methods(head[1], '\0');
        if (!readExact(client, methods.data(), methods.size()) || !writeAll(client, std::string("\x05\x00", 2))) return;
        unsigned char request[4];
        // Version, command, reserved byte and address type. Only command 1, connect, is served.
        if (!readExact(client, request, 4) || request[1] != 1) return;
        std::string host;
        if (request[3] == 1) {
            unsigned char ip[4];
            if (!readExact(client, ip, 4)) return;
            char text[INET_ADDRSTRLEN];
            host = inet_ntop(AF_INET, ip, text, sizeof text);
        } else if (request[3] == 3) {
            // A host name comes as one length byte followed by that many characters without a
            // terminating zero.
            unsigned char len = 0;
            if (!readExact(client, &len, 1)) return;
            host.resize(len);
            if (!readExact(client, host.data(), len)) return;
        } else {
            return;
        }
        unsigned char portBytes[2];
        if (!readExact(client, portBytes, 2)) return;
        // The port arrives high byte first: 0x1F and 0x90 give 31 * 256 + 144 = 8080.
        const std::string port = std::to_string(portBytes[0] << 8 | portBytes[1]);
        {
            // Recorded before connecting, so a target that cannot be reached is seen too. The lock
            // covers just this step and is not held during a slow connect.
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back({"socks5", host + ":" + port, request[3] == 3, {}});
        }
        target = connectTo(host, port);
        // The second byte tells the result, 0 for success and 5 for refused. The explicit length
        // of 10 is needed because the answer contains zero bytes.
        const std::string answer = target >= 0 ? std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10)
                                               : std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10);
        if (!writeAll(client, answer) || target < 0) return;
    } else {
        std::string head;
        char c = 0;
        // Reads one byte at a time to stop exactly after the blank line; whatever follows stays in
        // the socket for relay to pass on.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            if (read(client, &c, 1) != 1) return;
            head += c;
        }
        const auto lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const auto sp1 = line.find(' ');
        const auto sp2 = line.rfind(' ');
        if (sp1 == std::string::npos || sp2 <= sp1) return;
        const std::string method = line.substr(0, sp1);
        const std::string uri = line.substr(sp1 + 1, sp2 - sp1 - 1);
        if (method == "CONNECT") {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back({"connect", uri, false, {}});
            }
            const auto [host, port] = hostPort(uri);
            target = connectTo(host, port);
            if (target < 0 || !writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back({"http", uri, false, head});
            }
            const auto scheme = uri.find("://");
            if (scheme == std::string::npos) return;
            const auto pathStart = uri.find('/', scheme + 3);
            const auto [host, port] = hostPort(uri.substr(scheme + 3, pathStart - scheme - 3));
            target = connectTo(host, port);
            const std::string path = pathStart == std::string::npos ? "/" : uri.substr(pathStart);
            if (target < 0 || !writeAll(target, method + " " + path + line.substr(sp2) + head.substr(lineEnd))) {
                if (target >= 0) close(target);
                return;
            }
        }
    }
    relay(client, target);
    close(target);
}

ConnectionCounter::ConnectionCounter() {
    listener_ = listenLoopback(port_);
    acceptor_ = std::thread([this] {
        for (;;) {
            const int fd = acceptOne(listener_, stopping_);
            if (fd < 0) return;
            // The count is atomic because a test reads it while this thread is still accepting.
            ++count_;
            close(fd);
        }
    });
}

ConnectionCounter::~ConnectionCounter() {
    stopping_ = true;
    acceptor_.join();
    if (listener_ >= 0) close(listener_);
}

}  // namespace norvane::test

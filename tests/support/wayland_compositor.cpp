/*
 * Runs a headless weston for a test and tells which sockets are connected to it. The constructor
 * starts it and returns once the kernel lists its socket as listening. clientSockets collects the
 * inodes of the clients' ends from the same kernel listing, while socketsOf reads the inodes a
 * process holds from /proc; both use the same numbers, so the two sets can be compared to see
 * whether a process is a client.
 */
#include "support/wayland_compositor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

// One of the system's Unix sockets as the kernel describes it.
struct UnixSocket {
    ino_t inode = 0;
    int state = 0;     // TCP_LISTEN (10), TCP_ESTABLISHED (1)...
    std::string path;  // its bound name; empty when unbound
    ino_t peer = 0;    // the other end's inode; 0 when unconnected
};

// Every Unix socket of the system, asked of the kernel's socket diagnostics;
// the answer comes within seconds or not at all (false).
bool unixSockets(std::vector<UnixSocket>& out) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    // After five seconds without data recv fails, which ends the loop below as a failure instead
    // of hanging the test.
    const timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    // All state bits are set, so listening and connected sockets both come back. Names and peers
    // are sent only because udiag_show asks for them.
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return false;
    }
    // The answer is a dump spread over several datagrams, each holding one or more messages, and
    // it is complete only at NLMSG_DONE. On failure out may already hold some sockets, so callers
    // must not use it then.
    std::vector<char> buffer(1 << 16);
    bool done = false, failed = false;
    while (!done && !failed) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            failed = true;
            break;
        }
        const size_t received = static_cast<size_t>(got);
        for (size_t at = 0; !done && !failed && at + sizeof(nlmsghdr) <= received;) {
            auto* message = reinterpret_cast<nlmsghdr*>(buffer.data() + at);
            // The length is checked before it is used: it must cover its own header and end within
            // the bytes received.
            if (message->nlmsg_len < sizeof(nlmsghdr) || at + message->nlmsg_len > received) {
                failed = true;
                break;
            }
            // Messages start on 4-byte boundaries: one of 61 bytes at offset 0 puts the next at
            // 64. The padding may carry the offset past the end, which simply ends the loop.
            at += NLMSG_ALIGN(message->nlmsg_len);
            if (message->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                failed = true;
                break;
            }
            // Without this check the subtraction that gives attributesLeft could go below zero.
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
                failed = true;
                break;
            }
            const auto* described = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
            UnixSocket socket;
            socket.inode = described->udiag_ino;
            socket.state = described->udiag_state;
            // Attributes fill what is left of the message after the fixed part; RTA_OK and
            // RTA_NEXT walk them and count this number down.
            int attributesLeft = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *described));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(described + 1));
                 RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
                const auto* data = static_cast<const char*>(RTA_DATA(attribute));
                const size_t size = RTA_PAYLOAD(attribute);
                if (attribute->rta_type == UNIX_DIAG_NAME) {
                    // A path may come with its terminating NUL; an abstract
                    // name starts with one and keeps it.
                    socket.path.assign(data, size);
                    if (!socket.path.empty() && socket.path[0] != '\0')
                        socket.path.resize(std::strlen(socket.path.c_str()));
                } else if (attribute->rta_type == UNIX_DIAG_PEER && size >= sizeof(uint32_t)) {
                    uint32_t peer = 0;
                    std::memcpy(&peer, data, sizeof peer);
                    socket.peer = peer;
                }
            }
            out.push_back(std::move(socket));
        }
    }
    ::close(fd);
    return done;
}

constexpr int kListening = 10;

// Asks the kernel rather than connecting, so weston sees no extra client. A failed query also
// gives false, and the constructor just asks again.
bool listensOn(const fs::path& path) {
    std::vector<UnixSocket> sockets;
    if (!unixSockets(sockets)) return false;
    for (const UnixSocket& socket : sockets)
        if (socket.state == kListening && socket.path == path.string()) return true;
    return false;
}

}  // namespace

WaylandCompositor::WaylandCompositor() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') throw std::runtime_error("no XDG_RUNTIME_DIR for the compositor");
    // The process id keeps test processes running side by side from claiming the same socket name.
    name_ = "wayland-norvane-" + std::to_string(::getpid());
    // It takes its folder from XDG_RUNTIME_DIR, which the test's own home
    // gives it private (0700), as weston wants it.
    server_ =
        Subprocess({"weston", "--backend=headless-backend.so", "--socket=" + name_, "--idle-time=0", "--no-config"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Gives up after 15 seconds, or at once when weston has ended. If this throws, the class's own
    // destructor doesn't run, but server_ is already built and its destructor stops weston.
    while (!listensOn(socketPath())) {
        if (std::chrono::steady_clock::now() > deadline || !server_.running())
            throw std::runtime_error("weston did not listen on " + socketPath().string());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

WaylandCompositor::~WaylandCompositor() { server_.stop(); }

// Reads the variable on each call, so XDG_RUNTIME_DIR must stay as it was when weston started.
fs::path WaylandCompositor::socketPath() const { return fs::path(std::getenv("XDG_RUNTIME_DIR")) / name_; }

std::set<ino_t> WaylandCompositor::clientSockets() const {
    std::set<ino_t> clients;
    std::vector<UnixSocket> sockets;
    if (!unixSockets(sockets)) throw std::runtime_error("the system's Unix sockets could not be read");
    // A socket weston accepts carries the listener's path, and its peer is the client's end. With
    // the listener at inode 70 and an accepted socket 71 whose peer is 90, only 90 is collected.
    for (const UnixSocket& socket : sockets)
        if (socket.state != kListening && socket.peer != 0 && socket.path == socketPath().string())
            clients.insert(socket.peer);
    return clients;
}

std::set<ino_t> socketsOf(pid_t process) {
    std::set<ino_t> sockets;
    std::error_code ec;
    // When the folder can't be opened, as for a process that is gone, the loop has no entries and
    // the set is empty.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        // A descriptor closed during the walk fails to resolve and is skipped, as are files and
        // pipes. For "socket:[90]" the number starts after 8 characters and strtoull stops at the
        // bracket, giving 90.
        if (ec || target.rfind("socket:[", 0) != 0) continue;
        sockets.insert(static_cast<ino_t>(std::strtoull(target.c_str() + 8, nullptr, 10)));
    }
    return sockets;
}

}  // namespace norvane::test

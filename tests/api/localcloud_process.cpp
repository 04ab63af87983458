/*
 * Runs the local service as a child process and talks to it over plain libcurl requests. The
 * constructor spawns it with a pipe as its standard output and reads the port from its first line;
 * root() builds the address from that port, and the control calls go through plainRequest to that
 * address. A port of 0 means the start failed. stop() ends and reaps the child, and the destructor
 * calls it, so the process does not outlive its object.
 */
#include "api/localcloud_process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <curl/curl.h>

extern char** environ;

namespace norvane::test {

namespace fs = std::filesystem;

// Goes two folders up from the running program: a test at build/tests/name gives build. It depends
// on the test programs lying exactly one folder below the build folder.
fs::path buildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
fs::path localCloudCa() { return buildDir() / "tools" / "localcloud-ca" / "ca.pem"; }

namespace {

// libcurl may call this several times for one body, hence the append. Returning fewer bytes than
// were offered would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// Reads the first line the child prints, waiting at most 20 s.
std::string firstLine(int fd) {
    // Reads byte by byte up to the newline. A timeout, the end of the pipe or 64 characters also
    // end the line, and what was gathered so far is returned, possibly nothing.
    std::string line;
    char c = 0;
    while (line.size() < 64) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

}  // namespace

PlainReply plainRequest(const std::string& method, const std::string& url, const std::string& body,
                        const std::string& caFile) {
    PlainReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) return reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty string turns proxies off, including those named in environment variables, so the
    // request goes straight to the service.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // JSON, not a form: the service takes forms of at most 8 KiB.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (method == "POST") {
        // libcurl keeps this pointer without copying the text; the caller's body outlives the
        // transfer. The explicit size makes the length independent of a terminating zero.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    // On a failed transfer status stays at -1, which no caller can mistake for an HTTP status.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return reply;
}

LocalCloud::LocalCloud(const std::vector<std::string>& args) {
    // Port 0 lets the system pick a free port, so several services can run side by side; the child
    // reports which one it got.
    std::vector<std::string> argv{(buildDir() / "tools" / "localcloud").string(), "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const auto& a : args) tls_ = tls_ || a == "--tls";
    // These pointers lead into the strings of argv, so argv must not change from here until the
    // spawn. The list ends with a null pointer, as exec expects.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the pipe would not report its end when the child
    // dies before printing, and firstLine would wait for its timeout.
    close(out[1]);
    if (pid_ > 0) {
        const std::string line = firstLine(out[0]);
        port_ = line.empty() ? 0 : std::atoi(line.c_str());
    }
    close(out[0]);
}

LocalCloud::~LocalCloud() { stop(); }

int LocalCloud::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    // 200 rounds of 50 ms give the child about 10 s to end by itself before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        pollfd none{};
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        poll(&none, 0, 50);  // waiting for the child to end, not for the code under test
    }
    kill(pid_, SIGKILL);
    // Waits for the killed child so that it does not stay behind as a zombie.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

std::string LocalCloud::root() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

bool LocalCloud::control(const std::string& what, const nlohmann::json& body) {
    return plainRequest("POST", root() + "_localcloud/control/" + what, body.dump(), localCloudCa().string()).status ==
           200;
}

nlohmann::json LocalCloud::get(const std::string& what) {
    const auto reply = plainRequest("GET", root() + "_localcloud/control/" + what, {}, localCloudCa().string());
    // With exceptions off, a reply that is not JSON gives a discarded value instead of throwing.
    return nlohmann::json::parse(reply.body, nullptr, false);
}

nlohmann::json LocalCloud::log() { return get("log"); }
nlohmann::json LocalCloud::stats() { return get("stats"); }

}  // namespace norvane::test

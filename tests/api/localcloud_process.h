// Test helpers around build/tools/localcloud: start it on a free loopback port,
// steer it through its control paths, and stop it by its PID.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvane::test {

// The build's folders, found from this test program's place.
std::filesystem::path buildDir();
std::filesystem::path localCloudCa();

// A plain request with libcurl and no signing: the reply status and body.
struct PlainReply {
    long status = -1;
    std::string body;
};
PlainReply plainRequest(const std::string& method, const std::string& url, const std::string& body = {},
                        const std::string& caFile = {});

class LocalCloud {
public:
    // Starts the service with these extra arguments and waits until it prints its port.
    explicit LocalCloud(const std::vector<std::string>& args = {});
    ~LocalCloud();
    LocalCloud(const LocalCloud&) = delete;
    LocalCloud& operator=(const LocalCloud&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>/" (https with --tls).
    std::string root() const;
    // POSTs JSON to /_localcloud/control/<what>; true on 200.
    bool control(const std::string& what, const nlohmann::json& body = nlohmann::json::object());
    bool fault(const nlohmann::json& fault) { return control("fault", fault); }
    // The requests it answered, oldest first.
    nlohmann::json log();
    nlohmann::json stats();
    // The welcome pages' attachments by name: "bytes" sent and, once ended,
    // how ("ended": "sent", or "gone" when the client went away first).
    nlohmann::json attachments() { return get("attachments"); }
    // The accounts it holds, by e-mail.
    nlohmann::json users() { return get("users"); }
    // Sets members of the account that a token belongs to.
    bool setUser(const std::string& token, const nlohmann::json& members) {
        return control("user", {{"token", token}, {"set", members}});
    }
    // Stops it (SIGTERM) and returns its exit code, -1 when it had to be killed.
    int stop();

private:
    nlohmann::json get(const std::string& what);

    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = false;
};

}  // namespace norvane::test

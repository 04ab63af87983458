// The local cloud service: checks each request's signed headers and user
// token, answers the operations it knows from state held in memory, and
// applies the faults queued for the next requests. The paths under
// /_localcloud/control/ steer it (faults, tokens, feed) and report what it saw.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace localcloud {

struct Options {
    std::string signKey;  // 32 bytes
    bool tls = false;
    std::vector<std::string> tokens;
    std::vector<std::string> feedVersions;
    std::string stateFile;
};

// What the next `count` requests get instead of their answer. A delay only
// holds the answer back.
struct Fault {
    int count = 1;
    int status = 0;                // answer with this HTTP status
    std::optional<int> code;       // answer 200 with this reply code
    int stallMs = 0;               // answer nothing for this long
    int delayMs = 0;               // answer normally after this long
    std::string redirect;          // 302 to this URL
    bool empty = false;            // 200 with an empty body
    bool garbage = false;          // 200 with bytes that are neither JSON nor a message
    std::string body;              // the body sent with `status`

    static std::optional<Fault> fromJson(const nlohmann::json& json);
};

class Service {
public:
    explicit Service(Options options);

    void install(httplib::Server& server);
    void addFault(const Fault& fault);
    // Wakes stalled and delayed answers; they end at once.
    void shutdown();
    // Writes the state to the state file, if there is one.
    bool saveState();

private:
    struct Call;

    void handle(const httplib::Request& req, httplib::Response& res);
    void control(const httplib::Request& req, httplib::Response& res);
    // False when the wait was cut short by shutdown.
    bool wait(int ms);
    std::optional<Fault> nextFault();
    std::string checkSignature(const httplib::Request& req) const;
    bool knownToken(const std::string& token);
    void answer(const httplib::Request& req, httplib::Response& res, const std::string& token);
    void answerMessage(const httplib::Request& req, httplib::Response& res);
    void loadState();
    nlohmann::json stateJson();

    Options options;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::deque<Fault> faults;
    std::set<std::string> tokens;
    nlohmann::json feed = nlohmann::json::array();
    int64_t historyLimit = 1000;
    nlohmann::json log = nlohmann::json::array();
    int inFlight = 0;
    int maxInFlight = 0;
};

// The signature the client must send: keyed BLAKE2b-256 of the input and the
// timestamp's 8 little-endian bytes, as 64 lower-case hex digits.
std::string signature(const std::string& key, const std::string& input, int64_t timestamp);

}  // namespace localcloud

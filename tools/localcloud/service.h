// The local cloud service: checks each request's signed headers and user
// token, answers the operations it knows from state held in memory, and
// applies the faults queued for the next requests. The paths under
// /_localcloud/control/ steer it (faults, tokens, feed) and report what it saw.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
    // Publishes a change notice for an account (its "user_id"); unset: none.
    std::function<void(const nlohmann::json& userId, const std::string& protocol, const nlohmann::json& data)> notify;
};

// What the next `count` requests get instead of their answer. A delay only
// holds the answer back; stripEnc alters the answer.
struct Fault {
    int count = 1;
    int status = 0;               // answer with this HTTP status
    std::optional<int64_t> code;  // answer 200 with this reply code
    int stallMs = 0;              // answer nothing for this long
    int delayMs = 0;              // answer normally after this long
    std::string redirect;         // 302 to this URL
    bool empty = false;           // 200 with an empty body
    bool garbage = false;         // 200 with bytes that are neither JSON nor a message
    bool drop = false;            // after the stall (or at shutdown) the connection closes unanswered
    bool stripEnc = false;        // history items in the answer lose their "+enc" and key hash
    bool zipBomb = false;         // 200 with a 300 KB archive whose one entry inflates to 300 MiB
    int64_t oversizedBytes = 0;   // 200 with a JSON body of this many bytes, streamed
    int trickleMs = 0;            // 200, then one body byte this often, never ending
    std::string path;             // only requests to this path take it; others pass it by
    std::string body;             // the body sent with `status`
    int after = 0;                // requests to `path` let through first

    // Counts and times not negative, an oversized body not shorter than its document.
    bool valid() const;
    // Null for a member it does not know or a value out of range.
    static std::optional<Fault> fromJson(const nlohmann::json& json);
};

class Service {
public:
    explicit Service(Options options);

    void install(httplib::Server& server);
    // The object store: form uploads under an upload grant, on a server of its own.
    void installStore(httplib::Server& server, const std::string& root);
    void addFault(const Fault& fault);
    // Wakes stalled and delayed answers; they end at once.
    void shutdown();
    // Writes the state to the state file, if there is one.
    bool saveState();

private:
    struct Call;

    void handle(const httplib::Request& req, httplib::Response& res);
    void control(const httplib::Request& req, httplib::Response& res);
    // False when the wait was cut short by shutdown or a release.
    bool wait(int ms);
    bool stopped();
    // The answers of the faults that stream their body.
    void streamOversized(httplib::Response& res, int64_t bytes);
    void streamTrickle(httplib::Response& res, int everyMs);
    // The welcome window's attachments, at /welcome/attachment/<kind>/<name>/.
    void streamAttachment(const httplib::Request& req, httplib::Response& res);
    std::optional<Fault> nextFault(const std::string& path);
    std::string checkSignature(const httplib::Request& req) const;
    bool knownToken(const std::string& token);
    void answer(const httplib::Request& req, httplib::Response& res, const std::string& token);
    void answerMessage(const httplib::Request& req, httplib::Response& res);
    // The pull by scope: the hashes a scope holds, then the items asked for.
    void answerSyncList(const httplib::Request& req, httplib::Response& res);
    void answerSyncPull(const httplib::Request& req, httplib::Response& res);
    // The password reset of a user who is not signed in: a code "mailed" to
    // the address (readable through the control "mail"), then the new digest.
    void answerResetRequest(const httplib::Request& req, httplib::Response& res);
    void answerResetConfirm(const httplib::Request& req, httplib::Response& res);
    void loadState();
    nlohmann::json stateJson();

    // The JSON operations; callers hold no lock. `user` is the account of
    // the request's token, "" while signed out.
    bool answerAccount(const httplib::Request& req, httplib::Response& res, const std::string& token);
    void answerInit(const httplib::Request& req, httplib::Response& res, const std::string& token);
    // The operations of a signed-in account; false for other paths.
    bool answerUser(const httplib::Request& req, httplib::Response& res, const std::string& token);
    void answerKey(const httplib::Request& req, httplib::Response& res, nlohmann::json& user);
    void answerPush(const httplib::Request& req, httplib::Response& res, nlohmann::json& user);
    void answerPull(const httplib::Request& req, httplib::Response& res, nlohmann::json& user);
    void answerFiles(const httplib::Request& req, httplib::Response& res, nlohmann::json& user);
    void storeUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void answerCredentials(const httplib::Request& req, httplib::Response& res, bool create);
    // The account a known token belongs to; a token given on the command line
    // gets an account of its own on first use. Callers hold `mutex`.
    nlohmann::json& userOf(const std::string& token);
    // The MD5 text inside a sealed "pwd_hash"; "" when it does not open.
    std::string unsealPassword(const std::string& base64) const;

    Options options;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    int64_t releases = 0;  // each "release" control ends the delays then held
    std::deque<Fault> faults;
    std::set<std::string> tokens;
    nlohmann::json feed = nlohmann::json::array();
    int64_t historyLimit = 1000;
    nlohmann::json log = nlohmann::json::array();
    // Accounts by e-mail: "user_id", "pwd_md5", "key" (the key record), "items",
    // "files", "request_timestamps", "grants"; the cloud history limit
    // "history_limit" (else historyLimit) and the values offered for it,
    // "history_rules"; the usage figures tests set ("download_size",
    // "storage_used", "show_new_reward", ...).
    nlohmann::json users = nlohmann::json::object();
    std::map<std::string, std::string> tokenOwner;  // token -> e-mail
    // Pending password resets by the device that asked: "email", "code", "expire".
    std::map<std::string, nlohmann::json> resetCodes;
    nlohmann::json mail = nlohmann::json::object();  // e-mail -> the last code sent: "code", "expire"
    static constexpr int64_t kResetCodeSeconds = 15 * 60;
    int64_t nextUserId = 1001;
    int64_t nextHistoryId = 5001;
    int64_t clock = 1000;
    std::string storeRoot;
    nlohmann::json storeLog = nlohmann::json::array();
    int storeFaultStatus = 0;  // the object store answers the next upload with this status  // the service's change
                               // counter, sent as "request_timestamp"
    std::string boxPublic;     // the service's sealing key pair
    std::string boxSecret;
    int inFlight = 0;
    int maxInFlight = 0;
    int dropping = 0;  // requests held until their connection is closed
    // By name: the "bytes" of an attachment sent so far and, once it has ended,
    // how ("ended": "sent", or "gone" when its client went away first).
    nlohmann::json attachments = nlohmann::json::object();
};

// The signature the client must send: keyed BLAKE2b-256 of the input and the
// timestamp's 8 little-endian bytes, as 64 lower-case hex digits.
std::string signature(const std::string& key, const std::string& input, int64_t timestamp);

}  // namespace localcloud

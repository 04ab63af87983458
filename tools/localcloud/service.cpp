#include "localcloud/service.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sodium.h>

#include "protos/config_api.pb.h"
#include "protos/traffic_api.pb.h"

namespace localcloud {

namespace {

constexpr const char* kControl = "/_localcloud/control/";
constexpr int64_t kFreshnessMs = 5 * 60 * 1000;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void reply(httplib::Response& res, int status, int code, const std::string& msg) {
    json(res, status, {{"code", code}, {"msg", msg}});
}

}  // namespace

std::string signature(const std::string& key, const std::string& input, int64_t timestamp) {
    std::string bytes = input;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(static_cast<uint64_t>(timestamp) >> (8 * i)));
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       reinterpret_cast<const unsigned char*>(key.data()), key.size());
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::optional<Fault> Fault::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    try {
        Fault f;
        f.count = j.value("count", 1);
        f.status = j.value("status", 0);
        if (j.contains("code")) f.code = j.at("code").get<int>();
        f.stallMs = j.value("stall_ms", 0);
        f.delayMs = j.value("delay_ms", 0);
        f.redirect = j.value("redirect", "");
        f.empty = j.value("empty", false);
        f.garbage = j.value("garbage", false);
        f.body = j.value("body", "");
        if (f.count < 1) return std::nullopt;
        return f;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

Service::Service(Options opts) : options(std::move(opts)) {
    tokens.insert(options.tokens.begin(), options.tokens.end());
    for (const auto& version : options.feedVersions)
        feed.push_back({{"version", version}, {"notes", ""}, {"link", "https://norvane.app/download/"}});
    loadState();
}

void Service::install(httplib::Server& server) {
    const std::string control = std::string(kControl) + ".*";
    auto controlHandler = [this](const httplib::Request& req, httplib::Response& res) { this->control(req, res); };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server.Get(control, controlHandler).Post(control, controlHandler);
    server.Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler);
}

void Service::addFault(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex);
    faults.push_back(fault);
}

void Service::shutdown() {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    wake.notify_all();
}

bool Service::wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

std::optional<Fault> Service::nextFault() {
    std::lock_guard<std::mutex> lock(mutex);
    if (faults.empty()) return std::nullopt;
    Fault fault = faults.front();
    if (--faults.front().count == 0) faults.pop_front();
    return fault;
}

std::string Service::checkSignature(const httplib::Request& req) const {
    for (const char* name : {"s", "ts", "sv", "st", "version", "platform"})
        if (!req.has_header(name)) return "missing";
    const std::string kind = req.get_header_value("st");
    int64_t ts = 0;
    try {
        ts = std::stoll(req.get_header_value("ts"));
    } catch (const std::exception&) {
        return "bad";
    }
    std::string input;
    if (kind == "1") {
        input = req.body;
    } else if (kind == "0") {
        input = std::string(options.tls ? "https" : "http") + "://" + req.get_header_value("Host") + req.target;
    } else {
        return "bad";
    }
    if (signature(options.signKey, input, ts) != req.get_header_value("s")) return "bad";
    if (std::llabs(nowMs() - ts) > kFreshnessMs) return "stale";
    return "ok";
}

bool Service::knownToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex);
    return tokens.count(token) > 0;
}

void Service::handle(const httplib::Request& req, httplib::Response& res) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        maxInFlight = std::max(maxInFlight, ++inFlight);
    }
    const std::string verdict = checkSignature(req);
    const std::string token = req.get_param_value("user_token");
    const std::optional<Fault> fault = nextFault();
    if (fault && fault->delayMs == 0) {
        if (fault->stallMs > 0) {
            wait(fault->stallMs);
            reply(res, 200, 0, "late");
        } else if (!fault->redirect.empty()) {
            res.status = 302;
            res.set_header("Location", fault->redirect);
        } else if (fault->status != 0) {
            res.status = fault->status;
            if (fault->body.empty())
                json(res, fault->status, {{"code", fault->status}, {"msg", "fault"}});
            else
                res.set_content(fault->body, "application/json");
        } else if (fault->code) {
            reply(res, 200, *fault->code, "fault");
        } else if (fault->empty) {
            res.status = 200;
        } else if (fault->garbage) {
            res.status = 200;
            res.set_content(std::string("\xff\x01garbage", 9), "application/octet-stream");
        }
    } else {
        if (fault) wait(fault->delayMs);
        if (verdict != "ok")
            reply(res, 403, -1, "signature " + verdict);
        else
            answer(req, res, token);
    }

    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : req.headers) headers[name] = value;
    const auto question = req.target.find('?');
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back({{"method", req.method},
                   {"path", req.path},
                   {"query", question == std::string::npos ? "" : req.target.substr(question + 1)},
                   {"user_token", token},
                   {"headers", headers},
                   {"body", req.body},
                   {"signature", verdict},
                   {"status", res.status},
                   {"fault", fault.has_value()}});
    --inFlight;
}

void Service::answer(const httplib::Request& req, httplib::Response& res, const std::string& token) {
    if (!token.empty() && !knownToken(token)) return reply(res, 401, 401, "token expired");
    if (req.path == "/_localcloud/echo/") {
        return json(res, 200, {{"code", 0}, {"msg", "echo"}, {"method", req.method}, {"body", req.body},
                               {"user_token", token}});
    }
    if (req.path == "/win_update/" && req.method == "GET") {
        std::lock_guard<std::mutex> lock(mutex);
        return json(res, 200, {{"code", 0}, {"msg", ""}, {"versions", feed}});
    }
    if (req.method == "POST") return answerMessage(req, res);
    reply(res, 404, 404, "no such operation");
}

namespace {

// Parses a request message; the user must be signed in with a known token.
template <class Request>
std::optional<Request> signedInMessage(const httplib::Request& req, httplib::Response& res,
                                       const std::function<bool(const std::string&)>& known) {
    Request message;
    if (!message.ParseFromString(req.body)) {
        res.status = 400;
        return std::nullopt;
    }
    if (message.common().user_token().empty() || !known(message.common().user_token())) {
        res.status = 401;
        return std::nullopt;
    }
    return message;
}

void send(httplib::Response& res, const google::protobuf::MessageLite& message) {
    res.status = 200;
    res.set_content(message.SerializeAsString(), "application/x-protobuf");
}

}  // namespace

void Service::answerMessage(const httplib::Request& req, httplib::Response& res) {
    const auto known = [this](const std::string& token) { return knownToken(token); };
    if (req.path == "/config/history/limit/get/") {
        if (!signedInMessage<ConfigGetHistoryLimitRequest>(req, res, known)) return;
        ConfigGetHistoryLimitResponse out;
        out.set_code(0);
        std::lock_guard<std::mutex> lock(mutex);
        out.set_limit(historyLimit);
        for (int rule : {100, 500, 1000, 5000, 10000}) out.add_rule_list(rule);
        return send(res, out);
    }
    if (req.path == "/config/history/limit/set/") {
        const auto in = signedInMessage<ConfigSetHistoryLimitRequest>(req, res, known);
        if (!in) return;
        ConfigSetHistoryLimitResponse out;
        out.set_code(0);
        std::lock_guard<std::mutex> lock(mutex);
        if (in->limit() > 0) historyLimit = in->limit();
        out.set_limit(historyLimit);
        return send(res, out);
    }
    if (req.path == "/traffic/statistic/") {
        if (!signedInMessage<TrafficRequest>(req, res, known)) return;
        TrafficResponse out;
        out.set_code(0);
        std::lock_guard<std::mutex> lock(mutex);
        out.set_upload_limit(1 << 30);
        out.set_download_limit(1 << 30);
        out.set_history_limit(historyLimit);
        return send(res, out);
    }
    if (req.path == "/traffic/reward/new/") {
        if (!signedInMessage<TrafficRewardNewRequest>(req, res, known)) return;
        TrafficRewardNewResponse out;
        out.set_code(0);
        return send(res, out);
    }
    reply(res, 404, 404, "no such operation");
}

void Service::control(const httplib::Request& req, httplib::Response& res) {
    const std::string what = req.path.substr(std::string(kControl).size());
    const auto body = nlohmann::json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
    std::lock_guard<std::mutex> lock(mutex);
    if (what == "log") return json(res, 200, log);
    if (what == "stats") return json(res, 200, {{"max_in_flight", maxInFlight}, {"requests", log.size()}});
    if (req.method != "POST") return reply(res, 404, 404, "no such control");
    if (what == "reset") {
        faults.clear();
        log = nlohmann::json::array();
        maxInFlight = 0;
        return reply(res, 200, 0, "");
    }
    if (what == "fault") {
        std::vector<Fault> added;
        for (const auto& item : body.is_array() ? body : nlohmann::json::array({body})) {
            const auto fault = Fault::fromJson(item);
            if (!fault) return reply(res, 400, 400, "bad fault");
            added.push_back(*fault);
        }
        faults.insert(faults.end(), added.begin(), added.end());
        return reply(res, 200, 0, "");
    }
    if (what == "token" && body.is_object() && body.value("token", "") != "") {
        tokens.insert(body.value("token", ""));
        return reply(res, 200, 0, "");
    }
    if (what == "feed" && body.is_object() && body.contains("versions") && body["versions"].is_array()) {
        feed = body["versions"];
        return reply(res, 200, 0, "");
    }
    reply(res, 400, 400, "bad control");
}

nlohmann::json Service::stateJson() {
    std::lock_guard<std::mutex> lock(mutex);
    return {{"tokens", tokens}, {"history_limit", historyLimit}, {"feed", feed}};
}

void Service::loadState() {
    if (options.stateFile.empty()) return;
    std::ifstream in(options.stateFile);
    if (!in) return;
    const auto state = nlohmann::json::parse(in, nullptr, false);
    if (!state.is_object()) {
        std::fprintf(stderr, "localcloud: %s is not a state file; starting empty\n", options.stateFile.c_str());
        return;
    }
    try {
        for (const auto& token : state.value("tokens", nlohmann::json::array())) tokens.insert(token.get<std::string>());
        historyLimit = state.value("history_limit", historyLimit);
        if (state.contains("feed") && state["feed"].is_array()) feed = state["feed"];
    } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "localcloud: %s: %s\n", options.stateFile.c_str(), e.what());
    }
}

bool Service::saveState() {
    if (options.stateFile.empty()) return true;
    const std::string temporary = options.stateFile + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << stateJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, options.stateFile, error);
    return !error;
}

}  // namespace localcloud

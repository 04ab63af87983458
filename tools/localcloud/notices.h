// The service's change notices on the push channel: each account's changes go
// to the broker under "user_id_" + its id as {"protocol": ..., "data": {...}}.
// Best effort: while the broker cannot be reached a notice is dropped, and the
// change waits with the service for the devices' next pull.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

struct mosquitto;

namespace localcloud {

struct BrokerOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: no broker, nothing is published
    std::string user;
    std::string password;
};

class Notices {
public:
    // Connects in the background and reconnects by itself.
    explicit Notices(const BrokerOptions& options);
    ~Notices();
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    void publish(const nlohmann::json& userId, const std::string& protocol, const nlohmann::json& data);

private:
    mosquitto* handle = nullptr;
};

}  // namespace localcloud

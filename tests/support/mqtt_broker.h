// A mosquitto broker for tests and benchmarks: a free loopback port, a
// password file, no anonymous clients and its log in a file; stopped by its PID.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/subprocess.h"

namespace norvane::test {

class MqttBroker {
public:
    using Users = std::vector<std::pair<std::string, std::string>>;  // name, password

    explicit MqttBroker(Users users);
    ~MqttBroker();
    MqttBroker(const MqttBroker&) = delete;
    MqttBroker& operator=(const MqttBroker&) = delete;

    bool started() { return process.running(); }
    int port() const { return port_; }
    pid_t pid() const { return process.pid(); }

    // SIGTERM, or SIGKILL as a crash would end it; both wait for its end.
    void stop();
    void kill9();
    // Starts it again on the same port, with a log of its own.
    bool restart();

    // The log of the current run.
    std::string log() const;
    int countInLog(const std::string& text) const;
    // Waits until the current log holds `text` at least `times` times.
    bool waitForLog(const std::string& text, int times = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Publishes one message with mosquitto_pub at QoS 1, so that it has been
    // taken by the broker when this returns; an empty payload is sent as a
    // zero-length message. False when mosquitto_pub failed.
    bool publish(const std::string& user, const std::string& password, const std::string& topic,
                 const std::string& payload) const;
    // Publishes each payload (one line each, none empty) as its own message
    // through one mosquitto_pub, in order.
    bool publishLines(const std::string& user, const std::string& password, const std::string& topic,
                      const std::vector<std::string>& payloads) const;
    // Publishes one payload (not empty) `count` times through one
    // mosquitto_pub, waiting `spacing` between two: a stream of copies at a
    // steady rate, as a flood keeps coming.
    bool publishRepeated(const std::string& user, const std::string& password, const std::string& topic,
                         const std::string& payload, int count, std::chrono::milliseconds spacing) const;

private:
    bool launch();

    std::filesystem::path dir;
    std::filesystem::path logFile;
    int run = 0;
    int port_ = 0;
    Subprocess process;
};

}  // namespace norvane::test

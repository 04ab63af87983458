// The built program's end-to-end tests against the service: a real mosquitto
// and build/tools/localcloud publishing its notices through it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/localcloud_process.h"
#include "support/mqtt_broker.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "sync/push_channel.h"

namespace norvane::test {

class ProgramWithService : public ::testing::Test {
protected:
    ProgramWithService()
        : broker({{"pubclient", kBrokerPassword}, {kServiceUser, kServicePassword}}),
          cloud({"--mqtt-port", std::to_string(broker.port()), "--mqtt-user", kServiceUser, "--mqtt-password",
                 kServicePassword}) {}

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(builtProgram()));
        ASSERT_TRUE(broker.started());
        ASSERT_TRUE(cloud.started());
    }

    // The settings that point a device at this service and broker.
    std::vector<std::pair<std::string, std::string>> serviceSettings() const {
        return {{"config::api_root", cloud.root()},
                {"config::mqtt_host", "127.0.0.1"},
                {"config::mqtt_port", std::to_string(broker.port())},
                {"config::mqtt_password", kBrokerPassword}};
    }
    nlohmann::json serviceSettingsJson() const {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, value] : serviceSettings()) out[key] = value;
        return out;
    }

    // The service's item of a file hash in the account of `email`; null when it holds none.
    nlohmann::json serviceItem(const std::string& email, const std::string& hash) {
        for (const auto& item : cloud.users()[email].value("items", nlohmann::json::array()))
            if (item.value("file_hash", "") == hash) return item;
        return nullptr;
    }

    // The program on this process's profile, its output in program.log;
    // returned once it holds its lock or has ended. Unless `greet`, it starts
    // as one that has greeted the user before.
    static Subprocess startProgram(bool greet = false) {
        if (!greet) {
            EXPECT_TRUE(skipWelcomeWindow());
        }
        return startLoggedProgram();
    }

    MqttBroker broker;
    LocalCloud cloud;
};

}  // namespace norvane::test

// The built program, signed in through its settings files: its start-up
// connects the push receiver to the configured broker with the configured
// password, and its exit says goodbye to the broker.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "api/localcloud_process.h"
#include "support/mqtt_broker.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path buildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

int setSetting(const std::string& key, const std::string& value) {
    return norvane::test::runCommand({(buildDir() / "tools" / "norvane-settings").string(), "set", key, value})
        .exit_code;
}

TEST(ProgramPushChannel, StartUpSubscribesAndExitDisconnects) {
    const fs::path program = buildDir() / "src" / "norvane";
    ASSERT_TRUE(fs::exists(program)) << program;
    norvane::test::XDisplay display;
    norvane::test::MqttBroker broker(norvane::test::MqttBroker::Users{{"pubclient", "pr0gram!"}});
    ASSERT_TRUE(broker.started());
    norvane::test::LocalCloud cloud({"--token", "tokP"});
    ASSERT_TRUE(cloud.started());
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"config::api_root", cloud.root()},
             {"config::mqtt_host", "127.0.0.1"},
             {"config::mqtt_port", std::to_string(broker.port())},
             {"config::mqtt_password", "pr0gram!"},
             {"user::token", "tokP"},
             {"user::id", "31"}})
        ASSERT_EQ(setSetting(key, value), 0) << key;

    norvane::test::Subprocess device({program.string()});
    ASSERT_TRUE(broker.waitForLog("Sending SUBACK to ", 1, 90s)) << broker.log();
    const std::string log = broker.log();
    std::smatch connected;
    ASSERT_TRUE(std::regex_search(log, connected, std::regex(R"(as ([0-9a-f]{32}) \(p\d, c1, k30, u'pubclient'\))")))
        << log;
    const std::string deviceId = connected[1];
    EXPECT_NE(log.find("Received SUBSCRIBE from " + deviceId), std::string::npos) << log;
    EXPECT_NE(log.find(": \tuser_id_31 (QoS 0)"), std::string::npos) << log;

    ::kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.wait(30s), 0);
    EXPECT_TRUE(broker.waitForLog("Received DISCONNECT from " + deviceId)) << broker.log();
}

}  // namespace

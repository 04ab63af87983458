// The built program, signed in through its settings files: its start-up
// connects the push receiver to the configured broker with the configured
// password, its exit says goodbye to the broker, and the end of a system
// sleep brings a silent update check and the receiver's restart.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "api/localcloud_process.h"
#include "support/mqtt_broker.h"
#include "support/private_bus.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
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

// Signs the program in through its settings, with this service and broker.
void signIn(norvane::test::LocalCloud& cloud, norvane::test::MqttBroker& broker, const std::string& token,
            const std::string& userId) {
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"config::api_root", cloud.root()},
                                                          {"config::mqtt_host", "127.0.0.1"},
                                                          {"config::mqtt_port", std::to_string(broker.port())},
                                                          {"config::mqtt_password", "pr0gram!"},
                                                          {"user::token", token},
                                                          {"user::id", userId}})
        ASSERT_EQ(setSetting(key, value), 0) << key;
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
}

TEST(ProgramPushChannel, StartUpSubscribesAndExitDisconnects) {
    const fs::path program = buildDir() / "src" / "norvane";
    ASSERT_TRUE(fs::exists(program)) << program;
    norvane::test::XDisplay display;
    norvane::test::MqttBroker broker(norvane::test::MqttBroker::Users{{"pubclient", "pr0gram!"}});
    ASSERT_TRUE(broker.started());
    norvane::test::LocalCloud cloud({"--token", "tokP"});
    ASSERT_TRUE(cloud.started());
    signIn(cloud, broker, "tokP", "31");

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

// logind's word that a sleep ended, on a private bus that the program takes
// for the system's, brings the silent update check; the push receiver runs
// on. The program subscribes to the signal late in its start-up, so the word
// is given again until the check comes.
TEST(ProgramPushChannel, TheEndOfASleepChecksForUpdatesAndKeepsThePushReceiver) {
    const fs::path program = buildDir() / "src" / "norvane";
    ASSERT_TRUE(fs::exists(program)) << program;
    norvane::test::PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "dbus-daemon is not installed";
    norvane::test::XDisplay display;
    norvane::test::MqttBroker broker(norvane::test::MqttBroker::Users{{"pubclient", "pr0gram!"}});
    ASSERT_TRUE(broker.started());
    norvane::test::LocalCloud cloud({"--token", "tokR"});
    ASSERT_TRUE(cloud.started());
    signIn(cloud, broker, "tokR", "32");
    auto requestsTo = [&](const std::string& path) {
        int count = 0;
        for (const auto& entry : cloud.log())
            if (entry["path"] == path) ++count;
        return count;
    };

    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    norvane::test::Subprocess device({program.string()});
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(broker.waitForLog("Sending SUBACK to ", 1, 90s)) << broker.log();
    // Start-up's own checks: the update framework's and the update window's.
    ASSERT_TRUE(norvane::test::waitFor([&] { return requestsTo("/win_update/") == 1; }, 60s));
    ASSERT_TRUE(norvane::test::waitFor([&] { return requestsTo("/check_version/") == 1; }, 60s));

    GDBusConnection* logind = bus.connect();
    ASSERT_NE(logind, nullptr);
    ASSERT_TRUE(norvane::test::PrivateBus::ownLogind(logind));
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    bool checked = false;
    while (!checked && std::chrono::steady_clock::now() < deadline) {
        norvane::test::PrivateBus::emitPrepareForSleep(logind, true);
        norvane::test::PrivateBus::emitPrepareForSleep(logind, false);
        checked = norvane::test::waitFor([&] { return requestsTo("/win_update/") >= 2; }, 2s);
    }
    g_object_unref(logind);
    EXPECT_TRUE(checked) << "no update check after the sleep";
    // Without its process the signal below would go to every process of the user.
    ASSERT_TRUE(device.running());
    // The receiver still holds its one subscription.
    const std::string log = broker.log();
    size_t subscriptions = 0;
    for (size_t at = log.find("Sending SUBACK to "); at != std::string::npos;
         at = log.find("Sending SUBACK to ", at + 1))
        ++subscriptions;
    EXPECT_EQ(subscriptions, 1u) << log;
    EXPECT_EQ(log.find("Received DISCONNECT"), std::string::npos) << log;

    ::kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.wait(30s), 0);
}

}  // namespace

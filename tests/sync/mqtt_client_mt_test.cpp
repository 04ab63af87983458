// The push receiver started and disconnected from several threads at once,
// against a real mosquitto broker on loopback.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/mqtt_broker.h"
#include "sync/mqtt_client.h"
#include "sync/push_channel.h"

using namespace norvane::test;

// Four threads race start, disconnect and isRunning on the one shared client. A single start on
// the quiet client must then still reach a subscription, which shows that the race left nothing
// stuck.
TEST(MqttClientThreads, StartsAndDisconnectsFromManyThreadsEndWithNoLoopLeft) {
    MqttBroker broker(MqttBroker::Users{{"pubclient", "thr3ads!"}});
    ASSERT_TRUE(broker.started());
    SettingsStore& settings = SettingsStore::instance();
    settings.setString(SettingKeys::config_mqtt_host, "127.0.0.1");
    settings.setString(SettingKeys::config_mqtt_port, std::to_string(broker.port()));
    settings.setString(SettingKeys::config_mqtt_password, "thr3ads!");
    settings.setString(SettingKeys::user_token, "tokT");
    settings.setString(SettingKeys::user_id, "9");

    MqttClient& client = MqttClient::instance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&client, t] {
            for (int i = 0; i < 40; ++i) {
                // With t = 0 the disconnects fall on i = 0, 3, 6 and with t = 1 on i = 2, 5, 8, so
                // one thread often starts while another disconnects.
                if ((i + t) % 3 == 0)
                    client.disconnect();
                else
                    client.start();
                client.isRunning();
            }
        });
    for (auto& thread : threads) thread.join();
    // Has to follow the joins: a start from a thread still running could otherwise come after this
    // last disconnect.
    client.disconnect();
    // Every loop has ended and none is waiting to start.
    ASSERT_TRUE(mqttQueueIdle());
    EXPECT_FALSE(client.isRunning());

    const std::string acknowledged = "Sending SUBACK to " + AppInfo::deviceId();
    // The race may have left acknowledgements in the log, so only one beyond this count proves the
    // new subscription.
    const int before = broker.countInLog(acknowledged);
    client.start();
    ASSERT_TRUE(broker.waitForLog(acknowledged, before + 1)) << broker.log();
    EXPECT_TRUE(client.isRunning());
    client.disconnect();
    EXPECT_TRUE(mqttQueueIdle());
}

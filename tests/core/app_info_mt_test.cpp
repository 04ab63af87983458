// Concurrent first calls of the device id agree on one id.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

// Threads race on the shared application state, first to create the device id and then to change
// and read version data. The first test needs a process in which no id has been asked for yet, or
// the threads would merely read a finished one.
TEST(AppInfoRace, ConcurrentFirstDeviceIdCallsMakeOneId) {
    constexpr int kThreads = 8;
    std::vector<std::string> ids(kThreads);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector sized beforehand, so no lock is needed. The
    // index is captured by value because the loop goes on changing i.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { ids[i] = AppInfo::deviceId(); });
    for (auto& t : threads) t.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(SettingsStore::instance().getString(SettingKeys::device_id), ids[0]);
}

TEST(AppInfoRace, VersionUpdatesAndReadersDoNotBlockEachOther) {
    auto& info = AppInfo::instance();
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) info.setNewVersion(i % 3 == 0 ? "abc" : i % 3 == 1 ? "6.0.1" : "5.0");
    });
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            info.hasNewVersion();
            info.newVersion();
            info.setPendingHash(std::to_string(i));
        }
    });
    writer.join();
    reader.join();
    info.setNewVersion("6.0.1");
    EXPECT_TRUE(info.hasNewVersion());
}

/*
 * Lets three threads read the proxy URL without pause while the test thread keeps changing it by
 * reload and by setProxy, and counts the values that are not in the set of URLs ever put in force.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "api/proxy_manager.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

// Transfers copy the proxy while the proxy dialog reloads it: every copy is
// one whole URL that was in force, never a torn one.
TEST(ProxyManagerThreads, ReadersGetWholeUrlsWhileReloading) {
    auto& settings = SettingsStore::instance();
    settings.setString(SettingKeys::setting_network_proxytype, "http");
    settings.setString(SettingKeys::setting_network_proxyhost, "127.0.0.1");
    auto& proxies = ProxyManager::instance();
    const std::set<std::string> allowed = {"", "http://127.0.0.1:3128", "http://127.0.0.1:8080",
                                           "socks5h://127.0.0.1:1080"};
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                // The readers only count what they find wrong; the one assertion runs on the test
                // thread once they are done.
                if (!allowed.count(proxies.getProxy())) ++torn;
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        // Even rounds use 8080 and odd ones 3128, and every third round ends without a proxy.
        // Round 0 gives 8080 then "", round 1 gives 3128 then the socks URL; the pattern repeats
        // after six rounds.
        settings.setString(SettingKeys::setting_network_proxyport, round % 2 ? "3128" : "8080");
        proxies.reload();
        proxies.setProxy(round % 3 ? "socks5h://127.0.0.1:1080" : "");
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

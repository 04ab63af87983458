/*
 * Walks one ProxyManager through a row of settings and checks the URL after each reload. The steps
 * build on each other: an incomplete set of settings keeps the URL of the step before, so their
 * order is part of the test.
 */
#include <gtest/gtest.h>

#include "api/proxy_manager.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

namespace {

// A null value removes the setting, so a step can leave one out even though an earlier step had
// stored it.
void store(const char* type, const char* host, const char* port) {
    auto& s = SettingsStore::instance();
    for (auto [key, value] : {std::pair{SettingKeys::setting_network_proxytype, type},
                              std::pair{SettingKeys::setting_network_proxyhost, host},
                              std::pair{SettingKeys::setting_network_proxyport, port}}) {
        if (value)
            s.setString(key, value);
        else
            s.remove(key);
    }
}

}  // namespace

TEST(ProxyManager, BuildsTheUrlFromTheSettingsOnReload) {
    auto& proxies = ProxyManager::instance();
    // Holds only while nothing in this process has set a proxy before, since the instance is
    // shared.
    EXPECT_EQ(proxies.getProxy(), "");
    struct Case {
        const char* type;
        const char* host;
        const char* port;
        const char* url;
    } steps[] = {
        {"http", "10.0.0.1", "3128", "http://10.0.0.1:3128"},
        {"socks", "proxy.lan", "1080", "socks5h://proxy.lan:1080"},
        {"socks", "::1", "1080", "socks5h://[::1]:1080"},
        // Incomplete: the previous proxy stays.
        {"http", nullptr, "3128", "socks5h://[::1]:1080"},
        {"http", "10.0.0.2", nullptr, "socks5h://[::1]:1080"},
        {"http", "10.0.0.2", "8080", "http://10.0.0.2:8080"},
        // No type: direct at once.
        {nullptr, "10.0.0.2", "8080", ""},
    };
    // In the third step "::1" gets brackets, as its own colons would run into the port. The next
    // two steps lack the host or the port, so they still expect that URL.
    for (const Case& c : steps) {
        store(c.type, c.host, c.port);
        proxies.reload();
        EXPECT_EQ(proxies.getProxy(), c.url) << (c.type ? c.type : "-") << " " << (c.host ? c.host : "-");
    }
}

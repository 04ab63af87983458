// The system proxy: the conversion of a proxy list entry and the cached answer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/system_proxy.h"

namespace {
// Starts from an environment without proxy variables.
class SystemProxy : public ::testing::Test {
protected:
    // The tests set variables and mostly leave them set, so each start clears both spellings of
    // all three. This does not reset the answer systemProxy keeps, so the tests that call it need
    // separate processes.
    void SetUp() override {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
    }
};
}  // namespace

TEST(SystemProxyEntry, BecomesAnAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"proxy.lan:3128", "http://proxy.lan:3128"},
        {"http=proxy.lan:3128", "http://proxy.lan:3128"},
        {"https=secure.lan:443", "https://secure.lan:443"},
        {"socks=sock.lan:1080", "socks5://sock.lan:1080"},
        {"http://proxy.lan:3128", "http://proxy.lan:3128"},
        {"socks5h://sock.lan:1080", "socks5h://sock.lan:1080"},
        {"https==secure.lan:443", "https://secure.lan:443"},
    };
    for (const auto& [entry, address] : cases) EXPECT_EQ(proxyAddressFromEntry(entry), address) << entry;
}

TEST_F(SystemProxy, OnlyTheFirstEntryOfAListCounts) {
    ::setenv("https_proxy", "http=first.lan:1;https=second.lan:2", 1);
    // The entry comes back unconverted, and the first one wins although the second names https.
    EXPECT_EQ(detectSystemProxy("https://api.norvane.app/"), "http=first.lan:1");
    ::unsetenv("https_proxy");
    // Unlike systemProxy, this call looks at the environment anew.
    EXPECT_EQ(detectSystemProxy("https://api.norvane.app/"), "");
}

TEST_F(SystemProxy, WorkedOutOnceForTheApiRoot) {
    ::setenv("https_proxy", "socks=sock.lan:1080", 1);
    EXPECT_EQ(systemProxy(), "socks5://sock.lan:1080");
    ::setenv("https_proxy", "other.lan:8080", 1);
    // The later change goes unnoticed because the first answer is kept.
    EXPECT_EQ(systemProxy(), "socks5://sock.lan:1080");
}

TEST_F(SystemProxy, TheApiRootCanBeExempt) {
    ::setenv("https_proxy", "proxy.lan:3128", 1);
    ::setenv("no_proxy", "norvane.app", 1);
    // The exemption outweighs the proxy that is set.
    EXPECT_EQ(systemProxy(), "");
}

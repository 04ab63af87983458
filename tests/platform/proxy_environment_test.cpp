// The proxy taken from the environment for one URL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/proxy_environment.h"

namespace {

// Both spellings of each variable the cases set. http_proxy is left out because the loop below
// sets it anew for every case.
const char* const kVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

void setOnly(const std::vector<std::pair<const char*, const char*>>& values) {
    // The environment belongs to the whole process, so all six are cleared first: otherwise a
    // value from the caller's session or from the case before would decide this one.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
}

}  // namespace

TEST(EnvironmentProxy, VariablesInTheirOrder) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::string expected;
    };
    // Lower case wins over upper, https_proxy over all_proxy, and an empty value counts as unset,
    // so https_proxy "" with all_proxy "a:2" gives "a:2". The entry "vane.app" ends the text of
    // api.norvane.app but does not start at a dot, so "h:1" stays.
    const Case cases[] = {
        {{}, ""},
        {{{"https_proxy", "http://p:3128"}}, "http://p:3128"},
        {{{"HTTPS_PROXY", "up:1"}}, "up:1"},
        {{{"https_proxy", "low:1"}, {"HTTPS_PROXY", "up:1"}}, "low:1"},
        {{{"all_proxy", "socks5://s:1080"}}, "socks5://s:1080"},
        {{{"ALL_PROXY", "s:1080"}}, "s:1080"},
        {{{"https_proxy", "h:1"}, {"all_proxy", "a:2"}}, "h:1"},
        {{{"https_proxy", ""}, {"all_proxy", "a:2"}}, "a:2"},
        {{{"https_proxy", "h:1"}, {"no_proxy", "api.norvane.app"}}, ""},
        {{{"https_proxy", "h:1"}, {"NO_PROXY", "*"}}, ""},
        {{{"https_proxy", "h:1"}, {"no_proxy", "localhost, .norvane.app"}}, ""},
        {{{"https_proxy", "h:1"}, {"no_proxy", "NORVANE.app"}}, ""},
        {{{"https_proxy", "h:1"}, {"no_proxy", "example.org,vane.app"}}, "h:1"},
        {{{"https_proxy", "h:1"}, {"no_proxy", "api.norvane.app:443"}}, ""},
    };
    for (const Case& c : cases) {
        setOnly(c.env);
        // http_proxy plays no part for the cloud service's https address.
        ::setenv("http_proxy", "http://plain:80", 1);
        // Only the first variable's name labels a failure, and the check for an empty list must
        // come before front().
        EXPECT_EQ(environmentProxyFor("https://api.norvane.app/"), c.expected)
            << (c.env.empty() ? "(none)" : c.env.front().first);
    }
}

TEST(EnvironmentProxy, NoProxyMatchesWholeNamesOnly) {
    struct Case {
        const char* list;
        const char* host;
        bool covered;
    };
    const Case cases[] = {
        {"", "a.example", false},
        {"*", "anything", true},
        {"example.org", "example.org", true},
        {"example.org", "www.example.org", true},
        {"example.org", "badexample.org", false},
        {".example.org", "example.org", true},
        {"*.example.org", "deep.www.example.org", true},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "110.0.0.1", false},
        {"[::1]", "::1", true},
        {"a.org\tb.org", "b.org", true},
        {"example.org", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(noProxyCovers(c.list, c.host), c.covered) << c.list << " / " << c.host;
}

TEST(EnvironmentProxy, HostOfAnAddress) {
    // User info, port, path and IPv6 brackets are dropped and letters lowered; text without a
    // scheme yields an empty host.
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.norvane.app/", "api.norvane.app"},
        {"https://User:pw@Host.Example:8443/x?y", "host.example"},
        {"http://[::1]:8080/", "::1"},
        {"http://127.0.0.1", "127.0.0.1"},
        {"no scheme here", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(urlHost(url), host) << url;
}

// Only http and https addresses reach the browser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop_actions.h"
#include "ui/desktop_hooks.h"

namespace {

// Runs one table of addresses first through isBrowserUrl and then through openInBrowser with a
// recording hook, so the rule and its enforcement are held to the same answers.
struct UrlCase {
    const char* url;
    bool browser;
};

// The scheme matches in any letter case and a host must follow it. A space, a line break or a
// character before the scheme refuses the address.
const UrlCase kUrls[] = {
    {"https://example.com/", true},
    {"http://example.com/path?q=1#top", true},
    {"HTTPS://Example.COM", true},
    {"http://127.0.0.1:8080/", true},
    {"https://user@example.com/", true},
    {"https://", false},
    {"https:///path", false},
    {"file:///etc/passwd", false},
    {"javascript:alert(1)", false},
    {"ftp://example.com/", false},
    {"mailto:someone@example.com", false},
    {"example.com", false},
    {"/relative/path", false},
    {"", false},
    {"https://exa mple.com/", false},
    {"https://example.com/\n", false},
    {"xhttps://example.com/", false},
};

TEST(BrowserUrls, OnlyHttpAndHttpsWithAHost) {
    for (const UrlCase& c : kUrls) EXPECT_EQ(isBrowserUrl(c.url), c.browser) << '"' << c.url << '"';
}

TEST(BrowserUrls, RefusedAddressesNeverReachTheHook) {
    std::vector<std::string> opened;
    DesktopHooks hooks;
    hooks.openUrl = [&](const std::string& url) {
        opened.push_back(url);
        // Reports success, so that openInBrowser can return true for accepted addresses.
        return true;
    };
    setDesktopHooks(hooks);
    std::vector<std::string> expected;
    for (const UrlCase& c : kUrls) {
        EXPECT_EQ(openInBrowser(c.url), c.browser) << '"' << c.url << '"';
        if (c.browser) expected.push_back(c.url);
    }
    EXPECT_EQ(opened, expected);
    // The hook refers to the local `opened`, so it must be gone before the test returns.
    setDesktopHooks({});
}

}  // namespace

// Where the search page's web view may go: our scheme only; web addresses go
// to the browser; everything else is refused.
#include <gtest/gtest.h>

#include "search/navigation_guard.h"

// Runs decideNavigation over a table of addresses and compares each answer with Allow,
// OpenInBrowser or Refuse, with no window or web view involved.
TEST(Navigation, OnlyOurSchemeLoadsAndWebAddressesGoToTheBrowser) {
    using D = NavigationDecision;
    // Near neighbours mark the borders: the scheme matches in either case, about:blank passes but
    // about:srcdoc does not, and a leading space, a broken percent escape or port 65536, one past
    // the largest, turns an accepted form into a refusal.
    const std::pair<const char*, D> cases[] = {
        {"norvane://page/web/index.html", D::Allow},
        {"norvane://page/help/preview.html#top", D::Allow},
        {"NORVANE://page/web/index.html", D::Allow},
        {"about:blank", D::Allow},
        {"https://example.com/docs", D::OpenInBrowser},
        {"HTTP://example.com/", D::OpenInBrowser},
        {"http:example", D::Refuse},
        {"file:///etc/passwd", D::Refuse},
        {"javascript:alert(1)", D::Refuse},
        {"data:text/html,<p>x</p>", D::Refuse},
        {"about:srcdoc", D::Refuse},
        {"ftp://example.com/", D::Refuse},
        {"norvane:page", D::Refuse},
        {"norvane://page/web/x%zz", D::Refuse},
        {"norvane://page:65536/web/index.html", D::Refuse},
        {"https://example.com/%zz", D::Refuse},
        {"https://example.com/\xff", D::Refuse},
        {" https://example.com/", D::Refuse},
        {"", D::Refuse},
    };
    for (const auto& [url, decision] : cases) EXPECT_EQ(decideNavigation(url), decision) << url;
}

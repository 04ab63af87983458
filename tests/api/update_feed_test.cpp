/*
 * Checks which entry of an update feed is offered, and that a feed without a usable entry, or text
 * that is not JSON, gives no offer.
 */
#include <gtest/gtest.h>

#include "api/update_helper.h"

// Version parts compare as numbers, so 6.0.10 beats 6.0.9. The beta entry is passed over, and a
// file link is dropped while its version is still offered.
TEST(UpdateFeed, NewestValidEntryWins) {
    struct Case {
        const char* feed;
        const char* version;  // nullptr: no offer
        const char* link;
    } cases[] = {
        {R"({"versions":[{"version":"6.0.9","link":"https://a/"},{"version":"6.0.10","notes":"n","link":"https://b/"}]})",
         "6.0.10", "https://b/"},
        {R"({"versions":[{"version":"7.0.0-beta"},{"version":"6.1.0","link":"file:///bin/sh"}]})", "6.1.0", ""},
        {R"({"versions":[{"version":7},{"link":"https://x/"}]})", nullptr, ""},
        {R"({"versions":[]})", nullptr, ""},
        {R"({"code":0})", nullptr, ""},
        {"<rss/>", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        const auto offer = UpdateHelper::newestOffer(c.feed);
        ASSERT_EQ(offer.has_value(), c.version != nullptr) << c.feed;
        if (!offer) continue;
        EXPECT_EQ(offer->version, c.version) << c.feed;
        EXPECT_EQ(offer->link, c.link) << c.feed;
    }
}

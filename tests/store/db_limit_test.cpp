// The history limit and the bulk removals that return what they deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "store/clip_test_support.h"
#include "store/dbkeeper.h"
#include "support/foreign_container.h"

namespace {

using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::makeClip;
using norvane::test::scalar;
using norvane::test::stdoutOf;

// Rows go in through dbkeeper::save and are read back with plain SQL, so a removal is checked
// twice: by the list the call returns and by what is still in the table.
class Limit : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // Signed in with the given history limit.
    static void limitTo(int64_t n) {
        // The token matters as much as the count: with no token stored the limit is 35, as the
        // first test shows.
        SettingsStore::instance().setString(SettingKeys::user_token, "token");
        AppInfo::instance().setHistoryCount(n);
    }

    // Contents must differ within a category, because the hash comes from the content and saving
    // the same hash and category again updates the row instead of adding one.
    static void add(const std::string& content, int64_t ts, int64_t favourite = 0,
                    const std::string& category = "history") {
        clipobj clip = makeClip(content, ts);
        clip.favourite = favourite;
        clip.category = category;
        dbkeeper::save(clip);
    }

    static std::vector<std::string> contents(const clipobj_list& list) {
        std::vector<std::string> out;
        for (const clipobj& clip : *list) out.push_back(clip.content);
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::vector<std::string> remaining() { return column("select content from history order by content;"); }
};

TEST_F(Limit, SignedOutLimitIs35AndOnlyTheOldestGoes) {
    for (int i = 0; i < 35; ++i) add("c" + std::to_string(100 + i), 100 + i);
    EXPECT_TRUE(dbkeeper::cleanup("history")->empty());
    EXPECT_EQ(scalar("select count(*) from history;"), 35);

    // The 36th row is one over the limit, so only the oldest, c100 at time 100, has to go.
    add("c135", 135);
    const auto removed = dbkeeper::cleanup("history");
    EXPECT_EQ(contents(removed), std::vector<std::string>{"c100"});
    EXPECT_EQ((*removed)[0].timestamp, 100);
    EXPECT_EQ(scalar("select count(*) from history;"), 35);
}

TEST_F(Limit, BoundaryIsATimeAndFavouritesAndOtherCategoriesStay) {
    limitTo(3);
    add("t10", 10);
    add("t20a", 20);
    add("t20b", 20);
    add("t30", 30);
    add("t40", 40);
    add("old favourite", 1, 99);
    add("unmarked", 2, -50);
    add("other category", 3, 0, "favourite");

    // The third newest unmarked history row is at 20 and only older rows go, so t20a and t20b both
    // stay and four plain rows remain under a limit of 3. A favourite value of 99 protects a row,
    // -50 does not.
    const auto removed = dbkeeper::cleanup("history");
    EXPECT_EQ(contents(removed), (std::vector<std::string>{"t10", "unmarked"}));
    EXPECT_EQ(remaining(), (std::vector<std::string>{"old favourite", "other category", "t20a", "t20b", "t30", "t40"}));
}

TEST_F(Limit, LimitZeroNegativeOrEmptyCategoryRemovesNothing) {
    for (int i = 0; i < 5; ++i) add("c" + std::to_string(i), 10 + i);
    for (int64_t n : {0, -1}) {
        limitTo(n);
        EXPECT_TRUE(dbkeeper::cleanup("history")->empty()) << n;
    }
    // With limit 1, four of the five rows would be due for removal, so the empty result comes from
    // the empty category alone.
    limitTo(1);
    EXPECT_TRUE(dbkeeper::cleanup("")->empty());
    EXPECT_EQ(scalar("select count(*) from history;"), 5);
}

TEST_F(Limit, ClearHistoryLessThanKeepsTheBoundaryAndFavourites) {
    add("before", 99);
    add("before other category", 50, 0, "favourite");
    add("at", 100);
    add("after", 101);
    add("old favourite", 1, 5);
    // The time is exclusive, so 99 goes and 100 stays. Unlike cleanup, this crosses categories: a
    // row filed under favourite goes when its favourite value is 0.
    const auto removed = dbkeeper::clear_history_less_than(100);
    EXPECT_EQ(contents(removed), (std::vector<std::string>{"before", "before other category"}));
    EXPECT_EQ(remaining(), (std::vector<std::string>{"after", "at", "old favourite"}));
}

TEST_F(Limit, DeleteByServerId) {
    clipobj a = makeClip("shared id", 10);
    a.history_id = "h1";
    clipobj b = a;
    b.category = "favourite";
    clipobj none = makeClip("no id", 11);
    dbkeeper::save(a);
    dbkeeper::save(b);
    dbkeeper::save(none);

    const std::string out = stdoutOf([] { EXPECT_TRUE(dbkeeper::del_hid("")->empty()); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(dbkeeper::del_hid("h1")->size(), 2u);
    EXPECT_EQ(remaining(), std::vector<std::string>{"no id"});
}

TEST_F(Limit, RemovedRowsTakeTheirSearchRowsAlong) {
    limitTo(1);
    add("old", 1);
    add("new", 2);
    // The search row is put in by hand under the hash of the clip that is over the limit, so the
    // count reaches 0 only if the removal clears it too.
    clipDatabase().exec(
        [](sqlite::database& d) { d << "insert into search (hash, txt) values (?, 'old');" << md5Hex("old"); });
    dbkeeper::cleanup("history");
    EXPECT_EQ(scalar("select count(*) from search;"), 0);
}

}  // namespace

TEST_F(Limit, NothingIsTrimmedWhileTheSignInOrTheLimitCannotBeRead) {
    // Forty rows are five over the signed-out limit, so taking an unreadable setting for a missing
    // one would show up as five removals.
    for (int i = 0; i < 40; ++i) add("c" + std::to_string(100 + i), 100 + i);
    const std::function<void()> unknowns[] = {
        [] { norvane::test::storeUnderOtherMasterKey(SettingKeys::user_token, "token"); },
        [] {
            // A readable token replaces the one from the first pass, so here only the limit is
            // unreadable.
            SettingsStore::instance().setString(SettingKeys::user_token, "token");
            norvane::test::storeUnderOtherMasterKey(SettingKeys::member_setting_history_count, "limit");
        },
    };
    for (const auto& arrange : unknowns) {
        arrange();
        AppInfo::instance().loadHistoryCount();
        EXPECT_TRUE(dbkeeper::cleanup("history")->empty());
        EXPECT_EQ(scalar("select count(*) from history;"), 40);
    }
    // Once known to be signed out, the limit of 35 applies.
    SettingsStore::instance().remove(SettingKeys::user_token);
    EXPECT_EQ(dbkeeper::cleanup("history")->size(), 5u);
}

// The faster statements of the search page and of the history limit against
// the plain statements they replace, run on one seeded store: the same rows in
// the same order, the same counts, the same rows removed; and the searches'
// kept matches against the statements after every kind of change to the store.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "store/clip_test_support.h"
#include "store/dbkeeper.h"
#include "store/dbkeeper_rows.h"
#include "store/search_wrapper.h"

namespace {

using clip::Searchwrapper;
using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::makeClip;
using norvane::test::scalar;
using norvane::test::stdoutOf;

// The reference statements, as plain joins over every match.
std::string referenceCount(bool favourites_only) {
    return std::string("SELECT COUNT(DISTINCT h.file_hash) FROM history h JOIN search_fts s ON h.file_hash = s.hash "
                       "WHERE s.txt MATCH simple_query(?) ") +
           (favourites_only ? " and h.favourite > 0 " : " ") + "AND h.local_file_ok = 1 ORDER BY s.rank;";
}

std::string referencePage(bool favourites_only) {
    return std::string(
               "SELECT h.content, h.timestamp, h.device_name, h.file_hash, h.type, h.history_id, h.file_id, "
               "h.file_name, h.key_hash, h.file_ready, h.change_timestamp, h.local_file_ok, h.file_size, h.secert, "
               "h.category, h.favourite FROM history h JOIN ( SELECT s.hash, MAX(h_sub.timestamp) as max_ts FROM "
               "search_fts s JOIN history h_sub ON s.hash = h_sub.file_hash WHERE s.txt MATCH simple_query(?) AND "
               "h_sub.local_file_ok = 1 ") +
           (favourites_only ? " and favourite > 0 " : " ") +
           "GROUP BY s.hash ORDER BY max_ts DESC LIMIT 5 OFFSET ? ) AS filtered ON h.file_hash = filtered.hash AND "
           "h.timestamp = filtered.max_ts WHERE h.local_file_ok = 1 ORDER BY h.timestamp DESC;";
}

// Every field of a clip, so that two lists compare in full.
std::string describe(const clipobj& c) {
    return c.content + "|" + std::to_string(c.timestamp) + "|" + c.device_name + "|" + c.file_hash + "|" + c.type +
           "|" + c.history_id + "|" + std::to_string(c.file_id) + "|" + c.file_name + "|" + c.key_hash + "|" +
           std::to_string(c.file_ready) + "|" + std::to_string(c.change_timestamp) + "|" +
           std::to_string(c.local_file_ok) + "|" + std::to_string(c.file_size) + "|" + std::to_string(c.secert) + "|" +
           c.category + "|" + std::to_string(c.favourite);
}

std::vector<std::string> describe(const std::vector<clipobj>& clips) {
    std::vector<std::string> out;
    for (const clipobj& c : clips) out.push_back(describe(c));
    return out;
}

class Equivalence : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // A history of clips over a few words, with many equal timestamps, clips
    // whose data file is missing, favourites marked and unmarked, hashes that
    // also have a row of the legacy category, and index entries whose clip is gone.
    static void seed(unsigned seed_value, int clips) {
        std::mt19937 rng(seed_value);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        const char* words[] = {"alpha", "beta",  "gamma",    "你好",           "世界",     "2024",
                               "2025",  "nihao", "quote\"d", "北京大学计算机", "北京大学", "中国人"};
        clipDatabase().exec([](sqlite::database& d) { d << "begin;"; });
        for (int i = 0; i < clips; ++i) {
            std::string text = "clip " + std::to_string(i);
            for (int w = 0; w < 3; ++w) text += std::string(" ") + words[pick(12)];
            clipobj clip = makeClip(text, 1000 + pick(clips / 3));
            clip.favourite = pick(4) == 0 ? 1 + pick(5) : (pick(6) == 0 ? -3 : 0);
            clip.device_name = "device " + std::to_string(pick(3));
            clip.history_id = pick(2) ? "hid" + std::to_string(i) : "";
            clip.file_size = pick(5000);
            dbkeeper::save(clip);
            dbkeeper::set_local_file_ok(clip.file_hash, pick(8) == 0 ? 0 : 1);
            if (pick(10) == 0) {
                clipobj legacy = clip;
                legacy.category = "favourite";
                legacy.timestamp = pick(2) ? clip.timestamp : 1000 + pick(clips / 3);
                legacy.favourite = pick(2) ? 7 : 0;
                dbkeeper::save(legacy);
                dbkeeper::set_local_file_ok(clip.file_hash, 1);
            }
            if (pick(12) == 0) dbkeeper::set_local_file_ok(clip.file_hash, 0);
            Searchwrapper::index(clip.file_hash, text);
        }
        for (int i = 0; i < 5; ++i) Searchwrapper::index(md5Hex("gone " + std::to_string(i)), "alpha 你好 gone");
        clipDatabase().exec([](sqlite::database& d) { d << "commit;"; });
    }

    static int64_t oldCount(const std::string& text, bool favourites_only) {
        int64_t n = 0;
        clipDatabase().exec([&](sqlite::database& d) { d << referenceCount(favourites_only) << text >> n; });
        return n;
    }

    static std::vector<clipobj> oldPage(const std::string& text, int64_t page, bool favourites_only) {
        std::vector<clipobj> rows;
        clipDatabase().exec([&](sqlite::database& d) {
            d << referencePage(favourites_only) << text << page * 5 >>
                dbrows::clips([&](clipobj&& c) { rows.push_back(std::move(c)); });
        });
        return rows;
    }
};

TEST_F(Equivalence, SearchPagesAndCountsMatchThePlainJoins) {
    seed(20240517, 600);
    ASSERT_GT(scalar("select count(*) from history h1 join history h2 on h1.timestamp = h2.timestamp and "
                     "h1.rowid < h2.rowid where h1.local_file_ok = 1 and h2.local_file_ok = 1;"),
              100)
        << "the seed gives many equal times";

    struct Result {
        std::string what;
        int64_t count = 0, pages = 0;
        std::vector<std::pair<int64_t, std::vector<std::string>>> lines;  // page, clips
    };
    // The new statements on the store as it is now.
    std::vector<Result> results;
    // Long letter words ask the index which of their pinyin divisions can match.
    const char* texts[] = {"alpha",
                           "你好",
                           "nh",
                           "nihao",
                           "2024",
                           "20",
                           "quote\"",
                           "clip 1",
                           "beta gamma",
                           "zzz",
                           "beijingdaxuejisuanji",
                           "beijingdaxue",
                           "bjdxjsj",
                           "zhongguoren",
                           "zhongguo"};
    for (const char* text : texts) {
        for (const bool favourites_only : {false, true}) {
            Result r;
            r.what = std::string(text) + (favourites_only ? " (favourites)" : " (history)");
            r.count = Searchwrapper::count(text, favourites_only);
            r.pages = Searchwrapper::pageCount(text, favourites_only);
            std::vector<int64_t> pageNumbers = {-1, r.pages, r.pages + 1, r.pages + 100};
            for (int64_t p = 0; p < r.pages; ++p) pageNumbers.push_back(p);
            for (const int64_t page : pageNumbers)
                r.lines.emplace_back(page, describe(*Searchwrapper::searchLine(text, page, favourites_only)));
            results.push_back(std::move(r));
        }
    }

    // The plain statements on the store as it was before the indices that
    // serve the new ones (the rows of one hash and time come in index order).
    clipDatabase().exec([](sqlite::database& d) {
        for (const char* index : {"history_timestamp", "history_hash_state", "search_id_hash"})
            d << std::string("drop index ") + index + ";";
    });
    size_t i = 0;
    for (const char* text : texts) {
        for (const bool favourites_only : {false, true}) {
            const Result& r = results[i++];
            const int64_t count = oldCount(text, favourites_only);
            EXPECT_EQ(r.count, count) << r.what;
            EXPECT_EQ(r.pages, count / 5 + (count % 5 != 0 ? 1 : 0)) << r.what;
            size_t listed = 0;
            for (const auto& [page, clips] : r.lines) {
                const std::vector<clipobj> expected = oldPage(text, page, favourites_only);
                if (page >= 0 && page < r.pages) listed += expected.size();
                EXPECT_EQ(clips, describe(expected)) << r.what << ", page " << page;
            }
            EXPECT_GE(listed, static_cast<size_t>(count)) << r.what << ": every match is on a page";
        }
    }
    EXPECT_GT(oldCount("alpha", false), 100);
    EXPECT_GT(oldCount("alpha", true), 20);
}

// searchLine works its pages out from the matches it keeps; the grouped query
// over every match must give the same page for each text, page and filter.
TEST_F(Equivalence, PagesFromKeptMatchesMatchTheGroupedQuery) {
    seed(7031, 600);
    // A word of its own in a few clips older than every seeded one, and in
    // the newest clip.
    for (int i = 0; i < 3; ++i) {
        clipobj old = makeClip("rarely seen " + std::to_string(i), 10 + i / 2);
        old.favourite = i;
        dbkeeper::save(old);
        dbkeeper::set_local_file_ok(old.file_hash, 1);
        Searchwrapper::index(old.file_hash, old.content);
    }
    clipobj recent = makeClip("seldom here", 5000);
    dbkeeper::save(recent);
    dbkeeper::set_local_file_ok(recent.file_hash, 1);
    Searchwrapper::index(recent.file_hash, recent.content);

    struct Case {
        const char* text;
        const char* what;
    };
    const Case cases[] = {
        {"a", "one letter"},
        {"n", "one letter, also pinyin"},
        {"c", "one letter, every clip"},
        {"al", "two letters"},
        {"ni", "two letters, pinyin"},
        {"nh", "pinyin initials"},
        {"你", "one Chinese character"},
        {"你好", "Chinese word"},
        {"2", "digit"},
        {"alpha 你好", "two terms"},
        {"zzz", "no match"},
        {"rarely", "few matches, all older than the rest"},
        {"seldom", "one match, the newest clip"},
        {"quote\"", "quote"},
    };
    auto compare = [&](const char* stage) {
        for (const Case& c : cases) {
            for (const bool favourites_only : {false, true}) {
                const std::string what = std::string(stage) + ": " + c.what + " \"" + c.text + "\"" +
                                         (favourites_only ? ", favourites" : "");
                const int64_t pages = Searchwrapper::pageCount(c.text, favourites_only);
                for (int64_t page = -1; page <= std::max<int64_t>(pages, 6); ++page) {
                    // The first pages, the last ones and every tenth between:
                    // the reference query reads every match for each page.
                    if (page > 7 && page % 10 != 0 && page < pages - 1) continue;
                    EXPECT_EQ(describe(*Searchwrapper::searchLine(c.text, page, favourites_only)),
                              describe(*Searchwrapper::searchLineGrouped(c.text, page, favourites_only)))
                        << what << ", page " << page;
                }
            }
        }
    };
    compare("seeded");
    // Thousands of newer clips that match none of the texts but "n" and "2",
    // three to a time: the other texts' matches lie far back.
    clipDatabase().exec([](sqlite::database& d) {
        d << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2400) INSERT INTO history "
             "(content, timestamp, device_name, file_hash, type, local_file_ok, favourite) SELECT 'newer ' || i, "
             "6000 + i / 3, 'device', printf('%032x', i), 'text_txt', 1, i % 2 FROM n;";
        d << "INSERT INTO search(hash, txt) SELECT file_hash, content FROM history WHERE content LIKE 'newer %';";
    });
    compare("behind newer clips");
    EXPECT_GT(Searchwrapper::pageCount("c", false), 50);
    EXPECT_EQ(Searchwrapper::count("rarely", false), 3);
    EXPECT_EQ(Searchwrapper::searchLine("rarely", 0, true)->size(), 2u) << "favourites 1 and 2";

    // Index entries whose row ids lie far apart, past 16 and 32 bits: the
    // searches put thousands of entries in row id order by their bits.
    clipDatabase().exec([](sqlite::database& d) {
        for (const int64_t id : {int64_t{70000}, int64_t{1} << 20, (int64_t{1} << 33) + 5, int64_t{65537}}) {
            const std::string text = "far apart " + std::to_string(id);
            d << "INSERT INTO history (content, timestamp, device_name, file_hash, type, local_file_ok) VALUES (?, ?, "
                 "'device', ?, 'text_txt', 1);"
              << text << int64_t{7000 + id % 5} << md5Hex(text);
            d << "INSERT INTO search(id, hash, txt) VALUES (?, ?, ?);" << id << md5Hex(text) << text;
        }
    });
    compare("with row ids far apart");
    EXPECT_EQ(Searchwrapper::count("far apart", false), 4);
    EXPECT_EQ(describe(*Searchwrapper::searchLine("far apart", 0, false)),
              describe(*Searchwrapper::searchLineGrouped("far apart", 0, false)));
}

// What the searches keep between calls must never outlive a change: after
// each change below, made through the writing connection, counts and pages
// equal the statements' over the changed store, for texts whose matches were
// kept before the change.
TEST_F(Equivalence, AnswersFollowEveryChangeOfTheStore) {
    seed(4242, 300);
    const char* texts[] = {"alpha", "你好", "nh", "2024", "gamma beta", "fresh"};
    auto compare = [&](const std::string& stage) {
        for (const char* text : texts) {
            for (const bool favourites_only : {false, true}) {
                const std::string what = stage + ": \"" + text + "\"" + (favourites_only ? ", favourites" : "");
                const int64_t count = Searchwrapper::count(text, favourites_only);
                EXPECT_EQ(count, oldCount(text, favourites_only)) << what;
                const int64_t pages = Searchwrapper::pageCount(text, favourites_only);
                for (int64_t page = 0; page <= pages; ++page)
                    EXPECT_EQ(describe(*Searchwrapper::searchLine(text, page, favourites_only)),
                              describe(*Searchwrapper::searchLineGrouped(text, page, favourites_only)))
                        << what << ", page " << page;
            }
        }
    };
    // The row of the oldest clip with a data file that `condition` also picks.
    auto oldest = [](const std::string& condition) {
        return std::to_string(scalar("select rowid from history where local_file_ok = 1 and " + condition +
                                     " order by timestamp, rowid limit 1;"));
    };
    auto run = [](const std::string& sql) { clipDatabase().exec([&](sqlite::database& d) { d << sql; }); };
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"a new clip, the newest, with its index entry",
         [] {
             clipobj clip = makeClip("fresh alpha 你好 2024 gamma beta", 9000);
             dbkeeper::save(clip);
             dbkeeper::set_local_file_ok(clip.file_hash, 1);
             Searchwrapper::index(clip.file_hash, clip.content);
         }},
        {"a clip marked favourite",
         [&] { run("update history set favourite = 9 where rowid = " + oldest("favourite <= 0") + ";"); }},
        {"a favourite unmarked",
         [&] { run("update history set favourite = -9 where rowid = " + oldest("favourite > 0") + ";"); }},
        {"a data file gone", [&] { run("update history set local_file_ok = 0 where rowid = " + oldest("1") + ";"); }},
        {"a data file back",
         [&] {
             run("update history set local_file_ok = 1 where local_file_ok = 0 and rowid = (select min(rowid) from "
                 "history where local_file_ok = 0);");
         }},
        {"an old clip made the newest",
         [&] { run("update history set timestamp = 9500 where rowid = " + oldest("1") + ";"); }},
        {"a clip removed with its index entry", [] { dbkeeper::del_hash(md5Hex("fresh alpha 你好 2024 gamma beta")); }},
        {"a clip without an index entry yet",
         [] {
             clipobj clip = makeClip("fresh late entry", 8000);
             dbkeeper::save(clip);
             dbkeeper::set_local_file_ok(clip.file_hash, 1);
         }},
        {"that clip's index entry made", [] { Searchwrapper::index(md5Hex("fresh late entry"), "fresh late entry"); }},
        {"a legacy row of an indexed hash, newer than its history row",
         [&] {
             clipobj legacy;
             legacy.file_hash =
                 column("select file_hash from history where rowid = " + oldest("category = 'history'") + ";")[0];
             legacy.content = "legacy copy";
             legacy.category = "favourite";
             legacy.timestamp = 9900;
             legacy.favourite = 3;
             dbkeeper::save(legacy);
             dbkeeper::set_local_file_ok(legacy.file_hash, 1);
         }},
        {"every clip removed", [] { dbkeeper::del_all(); }},
    };
    compare("seeded");
    for (const Change& change : changes) {
        change.apply();
        compare(change.what);
    }
    EXPECT_EQ(Searchwrapper::count("alpha", false), 0);
}

// A search made inside a block of the writing connection runs there and sees
// that block's own rows; once they are rolled back, they are gone from the
// answers again.
TEST_F(Equivalence, ASearchInsideAWriteSeesItsUncommittedRows) {
    seed(11, 60);
    EXPECT_EQ(Searchwrapper::count("unsaved", false), 0);
    int64_t inside = -1;
    std::vector<std::string> page;
    clipDatabase().exec([&](sqlite::database& d) {
        d << "begin;";
        clipobj clip = makeClip("unsaved words", 7000);
        dbkeeper::save(clip);
        dbkeeper::set_local_file_ok(clip.file_hash, 1);
        Searchwrapper::index(clip.file_hash, clip.content);
        inside = Searchwrapper::count("unsaved", false);
        page = norvane::test::contents(Searchwrapper::searchLine("unsaved", 0, false));
        d << "rollback;";
    });
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(page, std::vector<std::string>{"unsaved words"});
    EXPECT_EQ(Searchwrapper::count("unsaved", false), 0);
    EXPECT_TRUE(Searchwrapper::searchLine("unsaved", 0, false)->empty());
}

// A time stored as text is compared by the statements' own rules; the
// searches then answer from the statements.
TEST_F(Equivalence, AClipTimeStoredAsTextGivesTheStatementsAnswer) {
    seed(5, 120);
    EXPECT_GT(Searchwrapper::count("alpha", false), 0);
    clipDatabase().exec([](sqlite::database& d) {
        d << "update history set timestamp = 'later' where rowid = (select min(rowid) from history where "
             "local_file_ok = 1);";
    });
    for (const char* text : {"alpha", "clip", "你好"}) {
        for (const bool favourites_only : {false, true}) {
            EXPECT_EQ(Searchwrapper::count(text, favourites_only), oldCount(text, favourites_only)) << text;
            for (int64_t page = 0; page < 3; ++page)
                EXPECT_EQ(describe(*Searchwrapper::searchLine(text, page, favourites_only)),
                          describe(*Searchwrapper::searchLineGrouped(text, page, favourites_only)))
                    << text << ", page " << page;
        }
    }
}

TEST_F(Equivalence, TheHistoryLimitRemovesTheRowsThePlainStatementsRemove) {
    SettingsStore::instance().setString(SettingKeys::user_token, "token");
    // Times with repeats, favourites marked and unmarked, and rows of the
    // legacy category, which neither count nor go.
    auto seedHistory = [] {
        clipDatabase().exec([](sqlite::database& d) {
            d << "delete from history;";
            d << "begin;";
        });
        std::mt19937 rng(7);
        for (int i = 0; i < 120; ++i) {
            clipobj clip = makeClip("limit " + std::to_string(i), 100 + static_cast<int64_t>(rng() % 90));
            const unsigned kind = rng() % 8;
            clip.favourite = kind == 0 ? 5 : (kind == 1 ? -5 : 0);
            if (kind == 2) clip.category = "favourite";
            dbkeeper::save(clip);
        }
        clipDatabase().exec([](sqlite::database& d) { d << "commit;"; });
        return scalar("select count(*) from history where favourite <= 0 and category is 'history';");
    };
    const int64_t candidates = seedHistory();
    ASSERT_GT(candidates, 80);

    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    for (const int64_t limit : {int64_t{1}, int64_t{2}, int64_t{10}, int64_t{33}, candidates - 1, candidates,
                                candidates + 1, int64_t{0}, int64_t{-1}}) {
        seedHistory();
        AppInfo::instance().setHistoryCount(limit);
        // The plain statements, undone afterwards.
        std::vector<std::string> removedBefore, keptBefore;
        clipDatabase().exec([&](sqlite::database& d) {
            d << "savepoint plain;";
            const std::string condition =
                " from history where timestamp < (select min(timestamp) from (select timestamp from history where "
                "favourite <= 0 and category is ? order by timestamp desc limit ?)) and favourite <= 0 and category "
                "is ?";
            int count = 0;
            d << "select count(file_hash) from history where favourite <= 0 and category is ?"
              << "history" >>
                count;
            if (limit < count) {
                d << "select " CLIP_COLUMNS + condition << "history" << limit << "history" >>
                    dbrows::clips([&](clipobj&& c) { removedBefore.push_back(describe(c)); });
                d << "delete" + condition << "history" << limit << "history";
            }
            d << "select content from history;" >> [&](std::string content) { keptBefore.push_back(content); };
            d << "rollback to plain;";
            d << "release plain;";
        });
        const clipobj_list removed = dbkeeper::cleanup("history");
        EXPECT_EQ(sorted(describe(*removed)), sorted(removedBefore)) << "limit " << limit;
        EXPECT_EQ(sorted(norvane::test::column("select content from history;")), sorted(keptBefore))
            << "limit " << limit;
        if (limit > 0 && limit < 40) {
            EXPECT_FALSE(removed->empty()) << "limit " << limit;
        }
    }
}

}  // namespace

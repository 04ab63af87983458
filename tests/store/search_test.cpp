// Full-text queries: Chinese words, pinyin and initials, paging, the filters
// on data files and favourites, the index text, and the index version.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/queues.h"
#include "store/clip_test_support.h"
#include "store/dbkeeper.h"
#include "store/search_wrapper.h"
#include "support/semaphore.h"

namespace {

using clip::Searchwrapper;
using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::contents;
using norvane::test::makeClip;
using norvane::test::scalar;
using norvane::test::stdoutOf;

// Tests here expect exact counts and lists, so each one needs a store that holds just the rows it
// adds.
class Search : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // A stored, indexed clip whose data file is marked present unless `local` is false.
    static clipobj add(const std::string& content, int64_t ts, bool local = true, int64_t favourite = 0) {
        // makeClip takes file_hash from the content, so two clips with the same text share one
        // hash. That hash is what links a clip's row, its data file mark and its index entry.
        clipobj clip = makeClip(content, ts);
        clip.favourite = favourite;
        dbkeeper::save(clip);
        // The mark is set by hash, so the row must be saved first. With `local` false the clip is
        // still indexed and can match a query, but count() and searchLine() leave it out.
        if (local) dbkeeper::set_local_file_ok(clip.file_hash, 1);
        Searchwrapper::index(clip.file_hash, content);
        return clip;
    }
};

TEST_F(Search, FindsChineseWordsByCharactersPinyinAndInitials) {
    add("你好，世界", 100);
    add("say nihao to 2024 friends", 200);
    add("再见 goodbye", 300);
    add("拼音 ni hao spaced", 400);

    struct Case {
        const char* query;
        std::vector<std::string> found;  // newest first
    };
    // "nihao" matches the Latin word, the spaced syllables and the pinyin of 你好. "ni hao" misses
    // the clip where nihao is one word, and "nh" finds the Chinese characters but neither Latin
    // spelling. Lists run by time: 400, 200, 100.
    const Case cases[] = {
        {"你好", {"你好，世界"}},
        {"nihao", {"拼音 ni hao spaced", "say nihao to 2024 friends", "你好，世界"}},
        {"NiHao", {"拼音 ni hao spaced", "say nihao to 2024 friends", "你好，世界"}},
        {"nh", {"你好，世界"}},
        {"ni hao", {"拼音 ni hao spaced", "你好，世界"}},
        {"20", {"say nihao to 2024 friends"}},
        {"zaijian", {"再见 goodbye"}},
        {"good", {"再见 goodbye"}},
        {"世", {"你好，世界"}},
        {"xyz", {}},
    };
    // The longest expected list has three clips, fewer than a page of five, so page 0 and search()
    // must agree and pageCount() is 0 or 1.
    for (const Case& c : cases) {
        EXPECT_EQ(contents(Searchwrapper::searchLine(c.query, 0, false)), c.found) << c.query;
        EXPECT_EQ(contents(Searchwrapper::search(c.query)), c.found) << c.query;
        EXPECT_EQ(Searchwrapper::count(c.query, false), static_cast<int64_t>(c.found.size())) << c.query;
        EXPECT_EQ(Searchwrapper::pageCount(c.query, false), c.found.empty() ? 0 : 1) << c.query;
    }
}

TEST_F(Search, PagesOfFiveNewestFirst) {
    // Times run from 100 to 109, so a higher number in the text means a newer clip. Ten matches
    // fill two pages exactly and must not give an empty third; the eleventh makes it 11 / 5 = 2,
    // remainder 1, so three pages.
    for (int i = 0; i < 10; ++i) add("page word " + std::to_string(i), 100 + i);
    EXPECT_EQ(Searchwrapper::count("word", false), 10);
    EXPECT_EQ(Searchwrapper::pageCount("word", false), 2);

    add("page word 10", 110);
    EXPECT_EQ(Searchwrapper::count("word", false), 11);
    EXPECT_EQ(Searchwrapper::pageCount("word", false), 3);
    EXPECT_EQ(contents(Searchwrapper::searchLine("word", 0, false)),
              (std::vector<std::string>{"page word 10", "page word 9", "page word 8", "page word 7", "page word 6"}));
    EXPECT_EQ(contents(Searchwrapper::searchLine("word", 1, false)),
              (std::vector<std::string>{"page word 5", "page word 4", "page word 3", "page word 2", "page word 1"}));
    EXPECT_EQ(contents(Searchwrapper::searchLine("word", 2, false)), (std::vector<std::string>{"page word 0"}));
    EXPECT_TRUE(Searchwrapper::searchLine("word", 3, false)->empty());
    // A negative page number gives the first page, while one past the end gives an empty list.
    EXPECT_EQ(contents(Searchwrapper::searchLine("word", -1, false)),
              contents(Searchwrapper::searchLine("word", 0, false)));

    // Multiplying either extreme by the page size of five would overflow int64_t. The largest page
    // must come back empty, the smallest must act as page 0, and neither may print anything.
    const std::string out = stdoutOf([] {
        EXPECT_TRUE(Searchwrapper::searchLine("word", std::numeric_limits<int64_t>::max(), false)->empty());
        EXPECT_EQ(Searchwrapper::searchLine("word", std::numeric_limits<int64_t>::min(), false)->size(), 5u);
    });
    EXPECT_EQ(out, "");
}

TEST_F(Search, EmptyTextFindsNothing) {
    add("anything at all", 100);
    const std::string out = stdoutOf([] {
        EXPECT_EQ(Searchwrapper::count("", false), 0);
        EXPECT_EQ(Searchwrapper::pageCount("", true), 0);
        EXPECT_TRUE(Searchwrapper::searchLine("", 0, false)->empty());
    });
    EXPECT_EQ(out, "") << "no statement runs";
    // search() runs its statement even then; FTS5 refuses the empty match and
    // the list stays empty.
    stdoutOf([] {
        EXPECT_TRUE(Searchwrapper::search("")->empty());
        EXPECT_TRUE(Searchwrapper::search("   ")->empty());
    });
}

TEST_F(Search, ListingNeedsTheDataFileAndFavouritesFilter) {
    add("filter here", 100);
    add("filter elsewhere", 200, false);
    add("filter favourite", 300, true, 42);
    // A negative favourite value is an unmarked favourite: the filter takes values above zero, so
    // 42 passes and -42 does not.
    add("filter unmarked", 400, true, -42);

    // search() ignores the data file mark and lists all four clips; count() and searchLine() drop
    // "filter elsewhere" and give three.
    EXPECT_EQ(contents(Searchwrapper::search("filter")),
              (std::vector<std::string>{"filter unmarked", "filter favourite", "filter elsewhere", "filter here"}));
    EXPECT_EQ(Searchwrapper::count("filter", false), 3);
    EXPECT_EQ(contents(Searchwrapper::searchLine("filter", 0, false)),
              (std::vector<std::string>{"filter unmarked", "filter favourite", "filter here"}));
    EXPECT_EQ(Searchwrapper::count("filter", true), 1);
    EXPECT_EQ(Searchwrapper::pageCount("filter", true), 1);
    EXPECT_EQ(contents(Searchwrapper::searchLine("filter", 0, true)), (std::vector<std::string>{"filter favourite"}));
}

TEST_F(Search, OneHashInTwoCategoriesCountsOnceAndListsItsNewestRow) {
    clipobj history = add("two rows", 100);
    // The same text gives the same hash, so the index entry made by add() serves this row too and
    // no second index() call is needed.
    clipobj favourite = makeClip("two rows", 300);
    favourite.category = "favourite";
    favourite.favourite = 5;
    dbkeeper::save(favourite);
    dbkeeper::set_local_file_ok(favourite.file_hash, 1);

    EXPECT_EQ(Searchwrapper::count("two", false), 1);
    const clipobj_list page = Searchwrapper::searchLine("two", 0, false);
    // This has to be an ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ(page->front().category, "favourite");
    EXPECT_EQ(page->front().timestamp, 300);
    EXPECT_EQ(Searchwrapper::search("two")->size(), 1u);
}

TEST_F(Search, SearchKeepsTheHundredBestRanked) {
    // One transaction around the loop spares SQLite a commit for each statement of the 120 adds.
    clipDatabase().exec([](sqlite::database& d) { d << "begin;"; });
    for (int i = 0; i < 120; ++i)
        add((i < 100 ? "many many " : "many other longer words here ") + std::to_string(i), 1000 + i);
    clipDatabase().exec([](sqlite::database& d) { d << "commit;"; });
    // The first hundred say "many" twice in a short text and outrank the newer rest.
    const clipobj_list found = Searchwrapper::search("many");
    ASSERT_EQ(found->size(), 100u);
    // Rank decides which clips are kept, time decides their order. Picking by time would put 1119
    // in front; the newest of the first hundred has 1000 + 99 = 1099.
    EXPECT_TRUE(std::is_sorted(found->begin(), found->end(),
                               [](const clipobj& a, const clipobj& b) { return a.timestamp > b.timestamp; }));
    EXPECT_EQ(found->front().timestamp, 1099);
    // The cap of one hundred belongs to search(): counting still sees all matches, and 120 / 5
    // gives 24 pages.
    EXPECT_EQ(Searchwrapper::count("many", false), 120);
    EXPECT_EQ(Searchwrapper::pageCount("many", false), 24);
}

TEST_F(Search, IndexStoresTheOneLineFormOnce) {
    const std::string hash = md5Hex("index text");
    // Each run of blanks and line breaks becomes one space, the ends are trimmed and & turns into
    // its full-width form.
    Searchwrapper::index(hash, "  a\tb\r\nc\n\nd  &  e ");
    Searchwrapper::index(hash, "second text");
    Searchwrapper::index("", "no hash");
    Searchwrapper::index(md5Hex("no text"), "");
    Searchwrapper::index(md5Hex("blank"), " \t\n ");
    // An empty hash or empty text adds no row, but a blank text adds one with a null txt. In SQL,
    // joining a string with null gives null, so without ifnull that row would lose its hash here.
    EXPECT_EQ(column("select hash || '=' || ifnull(txt, '<null>') from search order by id;"),
              (std::vector<std::string>{hash + "=a b c d ＆ e", md5Hex("blank") + "=<null>"}));
    // The second text for a known hash must not reach the full-text table either.
    EXPECT_EQ(scalar("select count(*) from search_fts where txt match simple_query('second');"), 0);
    EXPECT_EQ(scalar("select count(*) from search_fts where txt match simple_query('d');"), 1);
}

TEST_F(Search, SearchAsyncCompletesInOrderOnTheFakeMainQueue) {
    add("async one", 100);
    add("async two", 200);
    norvane::test::Semaphore done;
    std::vector<std::vector<std::string>> results;
    std::vector<bool> onFakeMain;
    for (const char* text : {"one", "two", "async"}) {
        Searchwrapper::searchAsync(Searchwrapper::queue(), text, [&](clipobj_list list) {
            // Both vectors are filled before the signal, so they are complete once the wait
            // returns.
            results.push_back(contents(list));
            onFakeMain.push_back(dispatch_get_current_queue() == fakeMainQueue());
            if (results.size() == 3) done.signal();
        });
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(results,
              (std::vector<std::vector<std::string>>{{"async one"}, {"async two"}, {"async two", "async one"}}));
    EXPECT_EQ(onFakeMain, (std::vector<bool>{true, true, true}));
    // Each search above fetches the queue anew, so their order depends on getting the same one.
    EXPECT_EQ(Searchwrapper::queue(), Searchwrapper::queue());
}

TEST_F(Search, AChangedPinyinVersionRebuildsTheIndex) {
    add("重建 index", 100);
    EXPECT_TRUE(Searchwrapper::ensureIndexVersion("table one"));
    EXPECT_FALSE(Searchwrapper::ensureIndexVersion("table one"));

    // An index whose entries no longer match the texts, as after a change of readings.
    clipDatabase().exec([](sqlite::database& d) {
        // The FTS5 'delete' command needs the values that were indexed. It removes the entries and
        // leaves the rows of search, from which the index can be rebuilt.
        d << "insert into search_fts(search_fts, rowid, hash, txt) select 'delete', id, hash, txt from search;";
    });
    EXPECT_EQ(Searchwrapper::count("chongjian", false), 0);
    // Only the version text is compared, so an unchanged version leaves even an emptied index
    // alone.
    EXPECT_FALSE(Searchwrapper::ensureIndexVersion("table one"));
    EXPECT_EQ(Searchwrapper::count("chongjian", false), 0);

    EXPECT_TRUE(Searchwrapper::ensureIndexVersion("table two"));
    EXPECT_EQ(Searchwrapper::count("chongjian", false), 1);
    EXPECT_EQ(Searchwrapper::count("cj", false), 1);
    // The new version replaces the old one; a second row would show up here.
    EXPECT_EQ(column("select pinyin from search_version;"), (std::vector<std::string>{"table two"}));
    const std::string out = stdoutOf([] {
        clipDatabase().exec(
            [](sqlite::database& d) { d << "insert into search_fts(search_fts) values('integrity-check');"; });
    });
    EXPECT_EQ(out, "");
}

TEST(SearchVersion, IsTheDigestOfThePinyinTable) {
    // The version has the same form as a clip's file_hash.
    const std::string version = Searchwrapper::pinyinVersion();
    EXPECT_TRUE(isFileHash(version)) << version;
}

}  // namespace

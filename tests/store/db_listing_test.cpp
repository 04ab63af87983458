// Listing, paging and count queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "store/clip_test_support.h"
#include "store/dbkeeper.h"
#include "store/failing_reads.h"

namespace {

using norvane::test::clipDatabase;
using norvane::test::countOf;
using norvane::test::failClipReads;
using norvane::test::FailingReads;
using norvane::test::makeClip;
using norvane::test::stdoutOf;

class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // Returns the clip as it was handed to save, so that a test can go on to use its file_hash.
    static clipobj add(const std::string& content, int64_t ts, const std::string& type = "text_txt",
                       int64_t favourite = 0, const std::string& category = "history") {
        clipobj clip = makeClip(content, ts, type);
        clip.favourite = favourite;
        clip.category = category;
        dbkeeper::save(clip);
        return clip;
    }
    // Keeps the order of the list, so each comparison also checks how the query sorts.
    static std::vector<std::string> contents(const std::vector<clipobj>& list) {
        std::vector<std::string> out;
        for (const clipobj& clip : list) out.push_back(clip.content);
        return out;
    }
};

TEST_F(Listing, PageCountIsCeilingOfRowsOverFive) {
    struct Case {
        int rows;
        int64_t pages;
    };
    int added = 0;
    // The cases build on each other and must stay in ascending order: rows are only topped up, so
    // going from 1 to 5 adds four. Six rows need ceil(6 / 5) = 2 pages.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5, 1}, Case{6, 2}, Case{10, 2}, Case{11, 3}}) {
        for (; added < c.rows; ++added) add("row " + std::to_string(added), 100 + added);
        EXPECT_EQ(dbkeeper::page_count(false), c.pages) << c.rows;
        EXPECT_EQ(dbkeeper::count(), c.rows);
    }
    EXPECT_EQ(dbkeeper::page_count(true), 0);
    // Only a favourite value above zero counts, so 5 makes one favourite and -5 adds none.
    add("fav", 1, "text_txt", 5);
    add("unmarked", 2, "text_txt", -5);
    EXPECT_EQ(dbkeeper::count_favourites(), 1);
    EXPECT_EQ(dbkeeper::page_count(true), 1);
}

TEST_F(Listing, PagesOfFiveNewestFirst) {
    // Every third clip is a favourite: c0, c3, c6 and c9. Times rise with the index, so c11 is the
    // newest.
    for (int i = 0; i < 12; ++i) add("c" + std::to_string(i), 100 + i, "text_txt", i % 3 == 0 ? 1 : 0);
    EXPECT_EQ(contents(*dbkeeper::get_clips(0, false)), (std::vector<std::string>{"c11", "c10", "c9", "c8", "c7"}));
    EXPECT_EQ(contents(*dbkeeper::get_clips(2, false)), (std::vector<std::string>{"c1", "c0"}));
    // Pages count from 0, so the page count is itself the first page past the end: 12 rows fill
    // pages 0 to 2 and page 3 is empty.
    EXPECT_TRUE(dbkeeper::get_clips(dbkeeper::page_count(false), false)->empty());
    EXPECT_EQ(contents(*dbkeeper::get_clips(-1, false)), contents(*dbkeeper::get_clips(0, false)));
    EXPECT_EQ(contents(*dbkeeper::get_clips(0, true)), (std::vector<std::string>{"c9", "c6", "c3", "c0"}));

    // Page numbers at the ends of the range do not overflow the offset.
    const std::string out = stdoutOf([] {
        EXPECT_TRUE(dbkeeper::get_clips(std::numeric_limits<int64_t>::max(), false)->empty());
        // The smallest page number whose offset, five times the page, no longer fits in int64_t;
        // the call above takes the largest possible one.
        EXPECT_TRUE(dbkeeper::get_clips(std::numeric_limits<int64_t>::max() / 5 + 1, true)->empty());
        EXPECT_EQ(dbkeeper::get_clips(std::numeric_limits<int64_t>::min(), false)->size(), 5u);
    });
    EXPECT_EQ(out, "");
}

TEST_F(Listing, SingleValuesByHash) {
    clipobj file = add("file clip", 100, "file_pdf");
    clipDatabase().exec([&](sqlite::database& d) {
        d << "update history set file_name = 'a.pdf' where file_hash = ?;" << file.file_hash;
    });
    EXPECT_EQ(dbkeeper::get_type(file.file_hash), "file_pdf");
    EXPECT_EQ(dbkeeper::get_file_name(file.file_hash), "a.pdf");

    // Starts as a value no lookup returns, so the empty string below is known to come from
    // get_type.
    std::string type = "unset";
    const std::string out = stdoutOf([&] { type = dbkeeper::get_type(md5Hex("nothing")); });
    EXPECT_EQ(type, "");
    EXPECT_EQ(out, "!! db error !! -> no rows to extract: exactly 1 row expected\n");
    EXPECT_EQ(stdoutOf([] { EXPECT_EQ(dbkeeper::get_file_name(""), ""); }),
              "!! db error !! -> no rows to extract: exactly 1 row expected\n");

    // The same content gives the same hash, and the other category makes it a second row. The
    // lookup goes by hash alone and meets both: it reports the surplus row yet still returns a
    // type, and which of the two is left open.
    add("file clip", 100, "file_other", 0, "favourite");
    std::string first;
    const std::string twice = stdoutOf([&] { first = dbkeeper::get_type(file.file_hash); });
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(twice, "!! db error !! -> not all rows extracted\n");
}

TEST_F(Listing, IsLatestAndLatestClip) {
    EXPECT_TRUE(dbkeeper::latest_clip().invalid());
    // With no rows the answer is a quiet false, unlike get_type, which prints an error when it
    // finds none.
    EXPECT_EQ(stdoutOf([] { EXPECT_FALSE(dbkeeper::is_latest(md5Hex("x"))); }), "");

    clipobj older = add("older", 100);
    clipobj newest = makeClip("newest", 200);
    newest.secert = true;
    newest.favourite = 3;
    dbkeeper::save(newest);

    EXPECT_TRUE(dbkeeper::is_latest(newest.file_hash));
    EXPECT_FALSE(dbkeeper::is_latest(older.file_hash));
    // Hashes are compared with case, so the upper-case spelling of the newest hash is not the
    // latest.
    std::string upper = newest.file_hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(dbkeeper::is_latest(upper));
    EXPECT_FALSE(dbkeeper::is_latest(""));

    const clipobj latest = dbkeeper::latest_clip();
    EXPECT_EQ(latest.content, "newest");
    EXPECT_TRUE(latest.secert);
    EXPECT_EQ(latest.favourite, 3);
}

TEST_F(Listing, TextClipsFromATimeOldestFirst) {
    add("before", 99);
    add("at", 100);
    add("after", 150);
    add("image", 120, "image_png+zip+enc");
    add("file", 130, "file_txt");
    add("other category", 140, "text_txt", 0, "favourite");
    // The start time is inclusive, so the clip at 100 is listed. Images, files and the other
    // category drop out although their times lie in the range.
    EXPECT_EQ(contents(dbkeeper::getTextClipsGreaterThan(100)), (std::vector<std::string>{"at", "after"}));
}

TEST_F(Listing, WholeHistoryAndHashSets) {
    add("a", 100);
    add("b", 300, "text_txt", 7);
    // At time 200 this row would stand between b and a if the whole history took in other
    // categories.
    add("a", 200, "text_txt", 0, "favourite");  // the same hash twice
    std::vector<clipobj> all;
    ASSERT_TRUE(dbkeeper::get_all_history(all).present());
    EXPECT_EQ(contents(all), (std::vector<std::string>{"b", "a"}));

    EXPECT_EQ(*dbkeeper::local_hashs_set(false), (std::unordered_set<std::string>{md5Hex("a"), md5Hex("b")}));
    // Only b has a favourite value above zero; being filed under the favourite category does not
    // put a in this set.
    EXPECT_EQ(*dbkeeper::local_hashs_set(true), (std::unordered_set<std::string>{md5Hex("b")}));
}

// The whole history that cannot be read is told from an empty one: no clips
// are handed out, and the connection reports the failure once.
class UnreadableListing : public Listing {
protected:
    void SetUp() override {
        // Has to come before the base SetUp, which opens the database, so that the connection is
        // made with the failing reads in place.
        FailingReads::install();
        Listing::SetUp();
    }
    // Runs even when an ASSERT ends a test early, so armed failures do not reach the next test.
    void TearDown() override { FailingReads::disarm(); }
};

TEST_F(UnreadableListing, WholeHistoryTellsUnreadableFromEmpty) {
    // A list that already holds a clip shows that the call replaces the contents rather than
    // appending to them, even when there is nothing to read.
    std::vector<clipobj> all{makeClip("held by the caller", 1)};
    EXPECT_TRUE(dbkeeper::get_all_history(all).present());
    EXPECT_TRUE(all.empty());

    add("a", 100);
    add("b", 200);
    // Armed only after the saves, which need the same table to work.
    failClipReads({"history"});
    all = {makeClip("held by the caller", 1)};
    ReadResult read;
    const std::string out = stdoutOf([&] { read = dbkeeper::get_all_history(all); });
    EXPECT_TRUE(read.unreadable());
    EXPECT_FALSE(read.reason.empty());
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(countOf(out, "!! db error !! -> "), 1u) << out;

    FailingReads::disarm();
    ASSERT_TRUE(dbkeeper::get_all_history(all).present());
    EXPECT_EQ(contents(all), (std::vector<std::string>{"b", "a"}));
}

TEST_F(Listing, UnsearchedHashes) {
    const auto setLocal = [](const clipobj& clip, int ok) { dbkeeper::set_local_file_ok(clip.file_hash, ok); };
    clipobj text = add("text", 1);
    clipobj twice = add("twice", 2, "file_pdf");
    clipobj twiceOther = twice;
    twiceOther.category = "favourite";
    dbkeeper::save(twiceOther);
    clipobj image = add("image", 3, "image_png");
    clipobj notLocal = add("not local", 4);
    clipobj indexed = add("indexed", 5);
    // Must follow the saves, because save sets this flag itself from the data file on disk, and no
    // such file exists here.
    for (const clipobj& c : {text, twice, image, indexed}) setLocal(c, 1);
    setLocal(notLocal, 0);
    clipDatabase().exec([&](sqlite::database& d) {
        d << "insert into search (hash, txt) values (?, 'indexed');" << indexed.file_hash;
    });

    // The image is left out for its type, one clip for not being local and one for its search row.
    // The clip held in two categories appears once, as the result is per hash.
    auto hashes = dbkeeper::get_all_unsearched_hash();
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::string> expected{text.file_hash, twice.file_hash};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hashes, expected);
}

}  // namespace

// Clip record queries: save, fetch, exists, the deletes and setters, and the
// two capped lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "store/clip_test_support.h"
#include "store/dbkeeper.h"
#include "store/failing_reads.h"
#include "store/favourite_manager.h"

namespace {

using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::countOf;
using norvane::test::failClipReads;
using norvane::test::FailingReads;
using norvane::test::kRowReads;
using norvane::test::makeClip;
using norvane::test::scalar;
using norvane::test::stdoutOf;
using norvane::test::WithFailingReads;

// Save and fetch look at the data files on disk as well as at the table, so several tests create
// or remove files around the calls to steer the local_file_ok flag.
class Queries : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }
};

// Fills the optional fields with recognisable values, so that a column lost between save and fetch
// shows up in expectSameFields.
clipobj fullClip() {
    clipobj clip = makeClip("full", 1700000000, "text_txt+enc");
    clip.device_name = "pc";
    clip.history_id = "h9";
    clip.file_id = 77;
    clip.file_name = "a.txt";
    clip.key_hash = "kh";
    clip.file_ready = 1;
    clip.change_timestamp = 1700000005;
    clip.file_size = 4;
    clip.secert = true;
    clip.favourite = 3;
    return clip;
}

// Leaves out local_file_ok, which follows the file on disk and not what was saved. EXPECT is used
// throughout, so one run reports all differing fields.
void expectSameFields(const clipobj& a, const clipobj& b) {
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.device_name, b.device_name);
    EXPECT_EQ(a.file_hash, b.file_hash);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.history_id, b.history_id);
    EXPECT_EQ(a.file_id, b.file_id);
    EXPECT_EQ(a.file_name, b.file_name);
    EXPECT_EQ(a.key_hash, b.key_hash);
    EXPECT_EQ(a.file_ready, b.file_ready);
    EXPECT_EQ(a.change_timestamp, b.change_timestamp);
    EXPECT_EQ(a.file_size, b.file_size);
    EXPECT_EQ(a.secert, b.secert);
    EXPECT_EQ(a.category, b.category);
    EXPECT_EQ(a.favourite, b.favourite);
}

TEST_F(Queries, SaveInsertsThenUpdatesKeepingChangeMarkAndPrivacy) {
    const clipobj clip = fullClip();
    dbkeeper::save(clip);

    clipobj read;
    // The hash is all that is filled in; fetch finds the row by it and supplies the rest.
    read.file_hash = clip.file_hash;
    EXPECT_TRUE(dbkeeper::fetch(read).present());
    expectSameFields(read, clip);
    EXPECT_FALSE(read.local_file_ok) << "no data file on disk";

    clipobj changed = clip;
    changed.content = "new content";
    changed.timestamp = 1700000100;
    changed.change_timestamp = 42;
    changed.secert = false;
    changed.history_id.clear();
    changed.favourite = -9;
    // Same hash and category, so this save updates the row. The new content, time and favourite
    // value replace the old ones and the emptied server id becomes NULL, while the change mark of
    // 42 and the cleared privacy flag are ignored.
    dbkeeper::save(changed);

    clipobj again;
    again.file_hash = clip.file_hash;
    dbkeeper::fetch(again);
    EXPECT_EQ(again.content, "new content");
    EXPECT_EQ(again.timestamp, 1700000100);
    EXPECT_EQ(again.history_id, "");
    EXPECT_EQ(again.favourite, -9);
    EXPECT_EQ(again.change_timestamp, 1700000005) << "kept by the update";
    EXPECT_TRUE(again.secert) << "kept by the update";
    EXPECT_EQ(scalar("select count(*) from history;"), 1);
    EXPECT_EQ(column("select quote(history_id) from history;"), std::vector<std::string>{"NULL"});
}

TEST_F(Queries, SaveStoresWhetherTheDataFileIsPresent) {
    clipobj clip = makeClip("with file", 100);
    writeFile("x", filesV1Path(clip.file_hash));
    // Set to the opposite of the truth here and again below, to show that save ignores the
    // caller's flag and looks for the file itself.
    clip.local_file_ok = false;
    dbkeeper::save(clip);
    EXPECT_EQ(scalar("select local_file_ok from history;"), 1);

    removePath(filesV1Path(clip.file_hash), false);
    clip.local_file_ok = true;
    dbkeeper::save(clip);
    EXPECT_EQ(scalar("select local_file_ok from history;"), 0);
}

TEST_F(Queries, EmptyTextsAreStoredAsNullAndReadBackEmpty) {
    clipobj clip = makeClip("nulls", 100);
    clip.device_name.clear();
    clip.type.clear();
    clip.history_id.clear();
    clip.file_name.clear();
    clip.key_hash.clear();
    dbkeeper::save(clip);
    // In SQLite, joining a NULL to text makes the whole result NULL, so each column goes through
    // quote(), which turns it into the word NULL. An empty string would show as two quote marks
    // instead.
    EXPECT_EQ(column("select quote(device_name) || quote(type) || quote(history_id) || quote(file_name) || "
                     "quote(key_hash) from history;"),
              std::vector<std::string>{"NULLNULLNULLNULLNULL"});
    const auto list = dbkeeper::gethistories("history", 5);
    ASSERT_EQ(list->size(), 1u);
    for (const std::string* text : {&(*list)[0].device_name, &(*list)[0].type, &(*list)[0].history_id,
                                    &(*list)[0].file_name, &(*list)[0].key_hash})
        EXPECT_EQ(*text, "");
}

TEST_F(Queries, SaveFailuresAndRefusals) {
    clipobj noContent = makeClip("x", 100);
    noContent.content.clear();
    const std::string out = stdoutOf([&] { dbkeeper::save(noContent); });
    EXPECT_EQ(countOf(out, "!! db error !! -> "), 1u) << out;

    // A file hash from outside that is not 32 lower-case hex digits is refused.
    for (const char* hash : {"../../etc", "", "D41D8CD98F00B204E9800998ECF8427E"}) {
        clipobj bad = makeClip("bad", 100);
        bad.file_hash = hash;
        stdoutOf([&] { dbkeeper::save(bad); });
    }
    // Covers all four attempts, the clip without content included: none of them left a row.
    EXPECT_EQ(scalar("select count(*) from history;"), 0);
}

TEST_F(Queries, CategoriesAreSeparateRows) {
    clipobj history = makeClip("same", 100);
    clipobj favourite = history;
    favourite.category = "favourite";
    dbkeeper::save(history);
    dbkeeper::save(favourite);
    EXPECT_EQ(scalar("select count(*) from history;"), 2);

    // Stored under favourite only, so looking it up as a history clip must find nothing even
    // though the hash exists.
    clipobj onlyOther = makeClip("other", 100);
    onlyOther.category = "favourite";
    dbkeeper::save(onlyOther);
    clipobj probe = makeClip("other", 100);
    EXPECT_TRUE(dbkeeper::exists(probe).absent());
    EXPECT_TRUE(dbkeeper::fetch(probe).absent());

    // The three setters work by hash and reach the rows of both categories, even set_secret, which
    // is given the history clip. Category, secert 1, timestamp 555 and local_file_ok 1 joined
    // together read favourite15551 and history15551.
    dbkeeper::set_secret(history, true);
    dbkeeper::set_timestamp(history.file_hash, 555);
    dbkeeper::set_local_file_ok(history.file_hash, 1);
    EXPECT_EQ(column("select category || secert || timestamp || local_file_ok from history where file_hash = '" +
                     history.file_hash + "' order by category;"),
              (std::vector<std::string>{"favourite15551", "history15551"}));

    // del_clip removes just the row of the clip's own category, whereas del_hash below removes the
    // hash from every category.
    dbkeeper::del_clip(favourite);
    EXPECT_EQ(column("select category from history where file_hash = '" + history.file_hash + "';"),
              std::vector<std::string>{"history"});
    dbkeeper::save(favourite);
    dbkeeper::del_hash(history.file_hash);
    EXPECT_EQ(scalar("select count(*) from history where file_hash = '" + history.file_hash + "';"), 0);
}

TEST_F(Queries, FetchKeepsAPendingChangeMarkAndReadsPresenceLive) {
    clipobj stored = makeClip("fetch", 100);
    stored.change_timestamp = 900;
    dbkeeper::save(stored);
    writeFile("x", filesV1Path(stored.file_hash));  // present after the save

    struct Case {
        int64_t own;
        int64_t expected;
    };
    // A clip without a mark of its own, 0, takes the stored 900; a mark of 5 waiting in the clip
    // is kept.
    for (const Case c : {Case{0, 900}, Case{5, 5}}) {
        clipobj clip;
        clip.file_hash = stored.file_hash;
        clip.change_timestamp = c.own;
        EXPECT_TRUE(dbkeeper::fetch(clip).present());
        EXPECT_EQ(clip.change_timestamp, c.expected);
        EXPECT_TRUE(clip.local_file_ok) << "from clip_file_exist, not the stored 0";
        EXPECT_EQ(clip.content, "fetch");
    }

    clipobj missing = makeClip("missing", 7);
    const clipobj before = missing;
    // A missing row leaves the caller's clip untouched, so the result has to be checked before the
    // fields are taken as stored values.
    EXPECT_TRUE(dbkeeper::fetch(missing).absent());
    expectSameFields(missing, before);
}

// What a row read meets when the file cannot be read: the count's read (the
// index of hash and category) or the select's (the table). Either way fetch
// says it could not read, distinctly from no such row, and leaves the clip as
// it was; exists, which reads the count alone, says so where the count fails.
// Once the read works the row is read.
class UnreadableRows : public WithFailingReads<Queries> {};

TEST_F(UnreadableRows, FetchAndExistsTellARowTheyCouldNotReadFromNoSuchRow) {
    // Each case names the tree whose reads fail, and countReads tells whether the count still
    // works then. The rows of earlier cases stay in the table, so every pass uses contents and
    // hashes of its own.
    for (const auto& c : kRowReads) {
        SCOPED_TRACE(c.what);
        clipobj stored = fullClip();
        stored.content = std::string("stored for ") + c.what;
        // makeClip hashed the old content, so the hash must be worked out again after the content
        // changes.
        stored.file_hash = md5Hex(stored.content);
        dbkeeper::save(stored);
        const std::string unstoredHash = md5Hex(std::string("never stored for ") + c.what);

        clipobj probe;
        probe.file_hash = stored.file_hash;
        probe.content = "what the caller held";
        // Not zero, so that the successful fetch at the end can be seen to keep it over the stored
        // 1700000005.
        probe.change_timestamp = 5;
        const clipobj before = probe;
        // Compared with the total afterwards to prove that a read really failed in this pass;
        // otherwise the checks could pass without any failure taking place.
        const int failedBefore = FailingReads::pagesFailed();
        failClipReads({c.tree});
        ReadResult read;
        const std::string out = stdoutOf([&] { read = dbkeeper::fetch(probe); });
        EXPECT_TRUE(read.unreadable()) << out;
        EXPECT_FALSE(read.reason.empty());
        expectSameFields(probe, before);
        EXPECT_EQ(countOf(out, "!! db error !! -> "), 1u) << out;
        EXPECT_GT(FailingReads::pagesFailed(), failedBefore);

        // The count alone: a hash without a row is known to be absent only where it reads.
        int64_t counted = -1;
        stdoutOf([&] {
            dbfetcher::instance().read([&](sqlite::database& d) {
                d << "select count(file_hash) from history where file_hash = ? and category = 'history';"
                  << stored.file_hash >>
                    counted;
            });
        });
        EXPECT_EQ(counted, c.countReads ? 1 : -1);
        clipobj other;
        other.file_hash = unstoredHash;
        // Where the count works it gives 0, and that alone settles that the row is absent,
        // although the table itself cannot be read. Where the count fails, absence cannot be
        // claimed.
        stdoutOf([&] { read = dbkeeper::fetch(other); });
        EXPECT_EQ(read.absent(), c.countReads);
        EXPECT_EQ(read.unreadable(), !c.countReads);
        // When only the table fails, exists still answers present and prints nothing, while fetch
        // on the same hash was unreadable.
        const std::string existsOut = stdoutOf([&] { read = dbkeeper::exists(probe); });
        EXPECT_EQ(read.present(), c.countReads);
        EXPECT_EQ(read.unreadable(), !c.countReads);
        EXPECT_EQ(read.reason.empty(), c.countReads);
        EXPECT_EQ(countOf(existsOut, "!! db error !! -> "), c.countReads ? 0u : 1u) << existsOut;
        stdoutOf([&] { read = dbkeeper::exists(other); });
        EXPECT_EQ(read.absent(), c.countReads);
        EXPECT_EQ(read.unreadable(), !c.countReads);

        // From here on the same calls are repeated without reopening the store, so a failed read
        // must not leave it unusable.
        FailingReads::disarm();
        ASSERT_TRUE(dbkeeper::fetch(probe).present());
        EXPECT_EQ(probe.content, stored.content);
        EXPECT_EQ(probe.history_id, "h9");
        EXPECT_EQ(probe.change_timestamp, 5);
        EXPECT_TRUE(dbkeeper::fetch(other).absent());
        EXPECT_TRUE(dbkeeper::exists(probe).present());
        EXPECT_TRUE(dbkeeper::exists(other).absent());
    }
}

// A clip from the service over a row that cannot be read leaves the row and
// the files as they are.
TEST_F(UnreadableRows, AMergeOverARowItCannotReadChangesNothing) {
    clipobj held = makeClip("held here", 100, "text_txt+enc");
    held.history_id = "h1";
    dbkeeper::save(held);
    writeFile("x", filesV1Path(held.file_hash));
    // Same hash as the held clip, but with a newer time, another server id and a favourite value,
    // so a merge that went ahead would change all three columns.
    clipobj incoming = held;
    incoming.history_id = "h2";
    incoming.timestamp = 200;
    incoming.favourite = 300;
    failClipReads({"history"});
    // Starts as true so that the false below can only come from merge.
    bool newer = true;
    stdoutOf([&] { newer = dbkeeper::merge(incoming); });
    EXPECT_FALSE(newer);
    // Has to come before the check, which reads the very table whose reads were failing.
    FailingReads::disarm();
    EXPECT_EQ(column("select history_id || ' ' || timestamp || ' ' || favourite from history;"),
              std::vector<std::string>{"h1 100 0"});
    EXPECT_FALSE(fileExists(favouritePath(held.file_hash)));

    // The same clip now goes through, which shows that the failed read was what held it back. The
    // row takes all three new values and the favourite file appears with it.
    EXPECT_TRUE(dbkeeper::merge(incoming));
    EXPECT_EQ(column("select history_id || ' ' || timestamp || ' ' || favourite from history;"),
              std::vector<std::string>{"h2 200 300"});
    EXPECT_TRUE(fileExists(favouritePath(held.file_hash)));
}

// A store that could not be opened reads no row: each could not be read,
// none is absent.
TEST(UnopenedStore, FetchAndExistsSayTheRowCouldNotBeRead) {
    // HOME must be set when the test starts, since the result of getenv goes straight into a path.
    // No fixture is used, because its SetUp would open the store before the folder is changed.
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "no" / "such";
    ::setenv("HOME", folder.c_str(), 1);  // the data folder cannot be made
    clipobj probe = makeClip("never read", 1);
    const clipobj before = probe;
    ReadResult read;
    const std::string out = stdoutOf([&] { read = dbkeeper::fetch(probe); });
    // Confirms that opening failed; without this the results below would say nothing about an
    // unopened store.
    ASSERT_FALSE(dbfetcher::instance().open_error().empty());
    EXPECT_TRUE(read.unreadable()) << out;
    EXPECT_FALSE(read.reason.empty());
    expectSameFields(probe, before);
    read = dbkeeper::exists(probe);
    EXPECT_TRUE(read.unreadable());
    EXPECT_FALSE(read.reason.empty());
}

TEST_F(Queries, FlagColumnsReadAsZeroOrOne) {
    dbkeeper::save(makeClip("flags", 100));
    // Written with SQL to get values other than 0 and 1 into the columns; reading turns the 2 and
    // the 7 into 1 and true.
    clipDatabase().exec([](sqlite::database& d) { d << "update history set file_ready = 2, secert = 7;"; });
    const auto list = dbkeeper::gethistories("history", 1);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].file_ready, 1u);
    EXPECT_TRUE((*list)[0].secert);
}

TEST_F(Queries, ListsAreCappedAndFiltered) {
    for (int i = 0; i < 40; ++i) {
        // Of 40 clips 10 are images, 10 are files and 20 are text. That leaves 30 that are not
        // images, just enough for the search list to reach its cap, and only if the upper-case
        // FILE_pdf type is let in.
        const char* type = i % 4 == 0 ? "image_png+zip+enc" : i % 4 == 1 ? "FILE_pdf" : "text_txt";
        dbkeeper::save(makeClip("clip " + std::to_string(i), 1000 + i, type));
    }
    struct Case {
        int limit;
        size_t expected;
    };
    // Thirty is the cap: 29 and 30 pass unchanged, 100 is cut down, and -1 also means the full 30.
    // Zero is taken literally and gives an empty list.
    for (const Case c : {Case{10, 10}, Case{29, 29}, Case{30, 30}, Case{100, 30}, Case{-1, 30}, Case{0, 0}}) {
        EXPECT_EQ(dbkeeper::gethistories("history", c.limit)->size(), c.expected) << c.limit;
        EXPECT_EQ(dbkeeper::get_search_histories("history", c.limit)->size(), c.expected) << c.limit;
    }
    const auto newest = dbkeeper::gethistories("history", 3);
    EXPECT_EQ((*newest)[0].timestamp, 1039);
    EXPECT_EQ((*newest)[2].timestamp, 1037);
    const auto searchable = dbkeeper::get_search_histories("history", 30);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // type begins with image.
    for (const clipobj& clip : *searchable) EXPECT_NE(clip.type.rfind("image", 0), 0u) << clip.type;
    EXPECT_TRUE(dbkeeper::gethistories("favourite", 30)->empty());
}

TEST_F(Queries, DeletingTheLastRowOfAHashClearsItsSearchRow) {
    clipobj clip = makeClip("indexed", 100);
    clipobj copy = clip;
    copy.category = "favourite";
    dbkeeper::save(clip);
    dbkeeper::save(copy);
    clipDatabase().exec(
        [&](sqlite::database& d) { d << "insert into search (hash, txt) values (?, 'indexed');" << clip.file_hash; });
    // The search row belongs to the hash and is shared by both categories, so it stays while the
    // history row remains and goes with the last one.
    dbkeeper::del_clip(copy);
    EXPECT_EQ(scalar("select count(*) from search;"), 1);
    dbkeeper::del_clip(clip);
    EXPECT_EQ(scalar("select count(*) from search;"), 0);
}

}  // namespace

// The full-text work list: what each kind of clip puts into the index, the
// order of the list, work left from an earlier run, the start-up pass, and a
// list whose delete fails or whose batches fail for a while.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/text.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/index_test_support.h"
#include "store/search_wrapper.h"

namespace {

using clip::IndexManager;
using norvane::test::barrier;
using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::countOf;
using norvane::test::drained;
using norvane::test::listed;
using norvane::test::makeClip;
using norvane::test::stdoutOf;
using norvane::test::waitUntil;

// Fixture over two databases: the clip database with the rows and the index, and index.db with the
// work list. A test stores clips, hands hashes to the IndexManager, which works on its own queue,
// then waits with drained() or barrier() before comparing entries() with listed(). Looking without
// such a wait would race with that queue.
class IndexList : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // A stored clip; with `data` its data file is written first, so the row
    // says the file is here.
    static clipobj add(const std::string& content, int64_t ts, const std::string& type = "text_txt",
                       const std::optional<std::string>& data = std::nullopt, const std::string& file_name = "") {
        clipobj clip = makeClip(content, ts, type);
        clip.file_name = file_name;
        if (data) {
            // EXPECT_TRUE and not ASSERT_TRUE, because gtest's fatal assertions return without a
            // value and so do not compile in a function that returns a clip.
            EXPECT_TRUE(clipfile::save(*data, clip));
        }
        dbkeeper::save(clip);
        return clip;
    }
    // hash=text of every index entry, in the order they were made.
    static std::vector<std::string> entries() {
        // In SQLite, joining NULL with || makes the whole result NULL, so ifnull keeps the hash
        // readable when an entry has no text. Ordering by id gives the order of insertion, which
        // several tests rely on.
        return column("select hash || '=' || ifnull(txt, '<null>') from search order by id;");
    }
};

TEST_F(IndexList, EachKindOfClipIsIndexedByItsTextOrFileName) {
    // The data differs from the preview on purpose: the index must hold the data file's text, with
    // the line break and the double space each reduced to one space and the & turned into its
    // full-width form.
    const clipobj text = add("preview only", 100, "text_txt", "line one\nline  two & more");
    const clipobj link = add("https://example.org", 101, "text_link", "https://example.org/long");
    const clipobj file = add("report", 102, "file_pdf", "the file's own bytes", "report 2024.pdf");
    const clipobj nameless = add("nameless", 103, "file_txt", "bytes");
    const clipobj image = add("picture", 104, "image_png", "png bytes");
    const clipobj fileless = add("no data file", 105);
    const clipobj empty = add("empty data", 106, "text_txt", "");
    const clipobj indexed = add("indexed before", 107, "text_txt", "new text");
    // Made before the batch runs, so this entry has the lowest id, and its text must survive: the
    // data file says "new text", but a hash that is already indexed is left as it is.
    clip::Searchwrapper::index(indexed.file_hash, "first text");
    const std::string rowless = md5Hex("no row at all");

    IndexManager::instance().addAll({text.file_hash, link.file_hash, file.file_hash, nameless.file_hash,
                                     image.file_hash, fileless.file_hash, empty.file_hash, indexed.file_hash, rowless});
    ASSERT_TRUE(drained());
    std::vector<std::string> got = entries();
    // The sort starts at the second entry, because only the place of the earlier entry is fixed;
    // the order of the three new ones is left open. Of nine listed hashes, five add nothing, yet
    // drained() requires all nine to leave the list.
    std::sort(got.begin() + 1, got.end());
    std::vector<std::string> want = {indexed.file_hash + "=first text", text.file_hash + "=line one line two ＆ more",
                                     link.file_hash + "=https://example.org/long", file.file_hash + "=report 2024.pdf"};
    std::sort(want.begin() + 1, want.end());
    EXPECT_EQ(got, want);
    // The word stands in the data of three clips (the PDF, the nameless file and the image), so
    // one file read by mistake would already make this count non-zero.
    EXPECT_EQ(clip::Searchwrapper::count("bytes", false), 0) << "file contents stay out of the index";
    EXPECT_EQ(clip::Searchwrapper::count("2024", false), 1);
}

TEST_F(IndexList, AFavouriteTextIsReadFromItsFavouriteCopy) {
    clipobj favourite = makeClip("favourite preview", 100);
    favourite.favourite = 7;
    ASSERT_TRUE(clipfile::save("favourite data", favourite));
    dbkeeper::save(favourite);
    // The copy in "files_v1" is gone; the favourite's own copy still holds the data.
    ASSERT_TRUE(removePath(filesV1Path(favourite.file_hash), false));
    // A second row of the hash under the legacy category does not change which copy is read.
    clipobj legacy = favourite;
    // Both rows share one hash, but this one has favourite 0. A lookup that took its favourite
    // number from this row would look for the copy in "files_v1", which was removed above, and
    // find no text.
    legacy.category = "favourite";
    legacy.favourite = 0;
    dbkeeper::save(legacy);

    // ASSERT_TRUE inside the lambda leaves only the lambda, not the test, so the comparison after
    // it still runs and shows what was indexed.
    stdoutOf([&] {
        IndexManager::instance().add(favourite.file_hash);
        ASSERT_TRUE(drained());
    });
    EXPECT_EQ(entries(), (std::vector<std::string>{favourite.file_hash + "=favourite data"}));
}

TEST_F(IndexList, WorkLeftByAnEarlierRunIsIndexedNewestFirstOnceAChainRuns) {
    const clipobj a = add("left a", 100, "text_txt", "left a");
    const clipobj b = add("left b", 101, "text_txt", "left b");
    const clipobj c = add("new c", 102, "text_txt", "new c");
    {
        // The list as an earlier run left it, NULL row included.
        dbconnection earlier(databasePath("index.db"), "");
        earlier.exec([&](sqlite::database& d) {
            d << "create table if not exists queue(hash TEXT UNIQUE, TS INT default 0);";
            // The NULL row gets the highest TS, so it would head the list if it were kept. Of the
            // others, b with 200 is newer than a with 100, which is the reverse of the order they
            // are bound in.
            d << "insert into queue(hash, TS) values(?, 100), (?, 200), (NULL, 300);" << a.file_hash << b.file_hash;
        });
        earlier.close();
    }

    // Using the manager without listing anything is enough to tidy the list, but must not start
    // the indexing: a and b stay listed until a later call sets a chain going.
    IndexManager::instance();
    barrier();
    EXPECT_EQ(listed(), (std::vector<std::string>{b.file_hash, a.file_hash})) << "NULL rows go; nothing polls";
    {
        sqlite::database list(databasePath("index.db").string());
        int64_t indexed = 0;
        list << "select count(*) from sqlite_master where type = 'index' and name = 'queue_ts';" >> indexed;
        EXPECT_EQ(indexed, 1) << "the list of an earlier run gains its index on TS";
    }
    IndexManager::instance().addAll({});
    // Two waits, because the first only covers the block queued by addAll; a step queued from
    // inside that block would run behind it and be caught by the second.
    barrier();
    barrier();
    EXPECT_EQ(listed(), (std::vector<std::string>{b.file_hash, a.file_hash})) << "an empty addAll starts no chain";
    EXPECT_TRUE(entries().empty());

    IndexManager::instance().add(c.file_hash);
    ASSERT_TRUE(drained());
    // c was listed just now, so its TS is above 200 and it comes out first, then b and a. One new
    // hash is enough to work off the older ones too.
    EXPECT_EQ(column("select hash from search order by id;"),
              (std::vector<std::string>{c.file_hash, b.file_hash, a.file_hash}));
}

TEST_F(IndexList, EmptyHashesAreSkipped) {
    const clipobj a = add("kept", 100, "text_txt", "kept");
    IndexManager::instance().add("");
    IndexManager::instance().addAll({"", a.file_hash, ""});
    // listed() shows a NULL hash as "<null>", so such a row would keep the list from being empty
    // and drained() would return false after its 10 seconds.
    ASSERT_TRUE(drained()) << "no NULL row is left behind: " << ::testing::PrintToString(listed());
    EXPECT_EQ(entries(), (std::vector<std::string>{a.file_hash + "=kept"}));
}

TEST_F(IndexList, StartRebuildsForThePinyinTableAndListsUnindexedClips) {
    const clipobj text = add("start text", 100, "text_txt", "start text");
    const clipobj file = add("start file", 101, "file_txt", "bytes", "start.txt");
    // This clip and the next are stored only to be missing from the result: one is an image, the
    // other has no data file.
    const clipobj image = add("start image", 102, "image_png", "png");
    const clipobj away = add("start away", 103);
    const clipobj done = add("start done", 104, "text_txt", "start done");
    clip::Searchwrapper::index(done.file_hash, "start done");
    // An index built under other readings: its entries do not match the texts.
    ASSERT_TRUE(clip::Searchwrapper::ensureIndexVersion("an older table"));
    clipDatabase().exec([](sqlite::database& d) {
        // The 'delete' command of FTS5 takes the terms out of the full-text index but leaves the
        // rows of search alone. The done clip therefore still looks indexed while no search finds
        // it, and only a rebuild brings it back.
        d << "insert into search_fts(search_fts, rowid, hash, txt) select 'delete', id, hash, txt from search;";
    });

    IndexManager::instance().start();
    ASSERT_TRUE(drained());
    std::vector<std::string> got = column("select hash from search;");
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {text.file_hash, file.file_hash, done.file_hash};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(column("select pinyin from search_version;"),
              (std::vector<std::string>{clip::Searchwrapper::pinyinVersion()}));
    EXPECT_EQ(clip::Searchwrapper::count("start", false), 3) << "the old entries were rebuilt";
    barrier();
    // FTS5 keeps a row in its config table for an option once it has been set, and 4 and 16 are
    // its defaults. Finding both rows shows that the pass put the values back and did not leave
    // its own.
    EXPECT_EQ(column("select k || '=' || v from search_fts_config where k like '%merge' order by k;"),
              (std::vector<std::string>{"automerge=4", "crisismerge=16"}))
        << "the pass ends with the usual merging";
    (void)image;
    (void)away;
}

TEST_F(IndexList, ABatchThatDoesNotCommitLeavesItsHashesListed) {
    const clipobj a = add("cut a", 100, "text_txt", "cut a");
    const clipobj b = add("cut b", 101, "text_txt", "cut b");
    const clipobj c = add("cut c", 102, "file_txt", "bytes", "cut c.txt");
    IndexManager::instance();
    // Every commit of the clip database fails, as when the batch is cut short.
    clipDatabase().exec([](sqlite::database& d) {
        // A commit hook that returns non-zero makes SQLite turn the commit into a rollback. It
        // sits on the clip database's connection only, so the work list in index.db can still be
        // written.
        sqlite3_commit_hook(
            d.connection().get(), [](void*) { return 1; }, nullptr);
    });

    const std::string out = stdoutOf([&] {
        IndexManager::instance().addAll({a.file_hash, b.file_hash, c.file_hash});
        barrier();
        barrier();
        barrier();
    });
    EXPECT_NE(out.find("!! db error !! -> "), std::string::npos) << out;
    std::vector<std::string> left = listed();
    std::sort(left.begin(), left.end());
    std::vector<std::string> all = {a.file_hash, b.file_hash, c.file_hash};
    std::sort(all.begin(), all.end());
    // The index and the list are separate databases with no common transaction, so a hash may
    // leave the list only after its entry is committed. Removing it earlier would lose the clip
    // here.
    EXPECT_EQ(left, all);
    EXPECT_TRUE(entries().empty());

    clipDatabase().exec([](sqlite::database& d) { sqlite3_commit_hook(d.connection().get(), nullptr, nullptr); });
    // Starts a chain without listing anything, since the three hashes are still in the list.
    IndexManager::instance().indexNext();
    ASSERT_TRUE(drained());
    std::vector<std::string> got = column("select hash from search;");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, all);
}

// A run that ended between a batch's commit and its removal from the list
// leaves indexed clips listed; the next start works them off although no
// clip is left unindexed.
TEST_F(IndexList, StartTakesOffWhatAnEarlierRunLeftListed) {
    const clipobj a = add("indexed but listed", 100, "text_txt", "indexed but listed");
    clip::Searchwrapper::index(a.file_hash, "indexed but listed");
    {
        dbconnection earlier(databasePath("index.db"), "");
        earlier.exec([&](sqlite::database& d) {
            d << "create table if not exists queue(hash TEXT UNIQUE, TS INT default 0);";
            d << "insert into queue(hash, TS) values(?, 100);" << a.file_hash;
        });
        earlier.close();
    }
    // The clip already has its entry, so a start that only looked for unindexed clips would find
    // nothing to do. The list itself has to be looked at as well.
    stdoutOf([] { IndexManager::instance().start(); });
    bool done = false;
    stdoutOf([&] { done = drained(); });
    EXPECT_TRUE(done) << "the list kept what an earlier run left";
    EXPECT_EQ(clip::Searchwrapper::count("listed", false), 1);
}

TEST_F(IndexList, AFailedDeleteIsNotTriedAgainAtOnce) {
    const clipobj a = add("stuck", 100, "text_txt", "stuck");
    const clipobj b = add("later", 101, "text_txt", "later");
    // The manager comes first because the trigger below needs the queue table, and nothing else in
    // this test creates it.
    IndexManager::instance();
    {
        sqlite::database db(databasePath("index.db").string());
        db << "create trigger keep before delete on queue begin select raise(abort, 'kept in the list'); end;";
    }

    const std::string out = stdoutOf([&] {
        IndexManager::instance().add(a.file_hash);
        // The entry appears once the batch is committed, which is before the delete is tried. The
        // two waits that follow let the step reach the failing delete while the output is still
        // captured.
        ASSERT_TRUE(waitUntil([&] { return !column("select hash from search;").empty(); }));
        barrier();
        barrier();
    });
    EXPECT_EQ(countOf(out, "!! db error !! -> kept in the list"), 1u) << out;
    // Steps still going would each print the failed delete again.
    EXPECT_EQ(stdoutOf([] {
                  barrier();
                  barrier();
                  barrier();
              }),
              "");
    EXPECT_EQ(listed(), (std::vector<std::string>{a.file_hash}));

    // Once the delete works again, the next chain takes up what was left.
    {
        sqlite::database db(databasePath("index.db").string());
        db << "drop trigger keep;";
    }
    IndexManager::instance().add(b.file_hash);
    ASSERT_TRUE(drained());
    std::vector<std::string> got = column("select hash from search;");
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {a.file_hash, b.file_hash};
    std::sort(want.begin(), want.end());
    // Hash a was indexed before its delete failed and is then worked off a second time, yet it
    // must appear only once.
    EXPECT_EQ(got, want);
}

// A batch that fails for a while (another connection holding the list's
// file, as a restart may meet it, or the index refusing its rows) is tried
// again by itself once the cause is gone: the list never stops with clips left.
TEST_F(IndexList, ABatchThatFailsForAWhileIsTriedAgainLater) {
    // A short delay keeps the test quick, as both halves depend on the retry timer and never call
    // add() or indexNext() again after the cause is gone.
    IndexManager::instance().setRetryDelay(std::chrono::milliseconds(5));
    {
        SCOPED_TRACE("another connection holds the work list");
        const clipobj a = add("held list", 100, "text_txt", "held list text");
        sqlite::database holder(databasePath("index.db").string());
        stdoutOf([&] {
            // The hash is listed; the file is taken before the step that would index it.
            IndexManager::instance().add(a.file_hash);
            // Queued on the manager's own queue to get in behind the listing block and ahead of
            // the step which that block queues. The waits below also make sure this has run before
            // the test thread uses the same connection for the rollback.
            dispatch_async(IndexManager::instance().queue(), [&] { holder << "begin exclusive;"; });
            barrier();
            barrier();
            barrier();
            holder << "rollback;";
        });
        bool done = false;
        stdoutOf([&] { done = drained(); });
        EXPECT_TRUE(done) << "nothing took up the list again";
        EXPECT_EQ(clip::Searchwrapper::count("held", false), 1);
    }
    {
        SCOPED_TRACE("the index refuses its rows");
        const clipobj b = add("refused index", 101, "text_txt", "refused index text");
        clipDatabase().exec([](sqlite::database& d) {
            // raise(rollback) undoes the whole open transaction and not just the one insert, so
            // the batch loses its transaction while it is still writing.
            d << "create trigger refuse before insert on search begin select raise(rollback, 'refused'); end;";
        });
        const std::string out = stdoutOf([&] {
            IndexManager::instance().add(b.file_hash);
            ASSERT_TRUE(waitUntil([] { return !listed().empty(); }));
            barrier();
            barrier();
        });
        EXPECT_NE(out.find("refused"), std::string::npos) << out;
        EXPECT_EQ(listed(), (std::vector<std::string>{b.file_hash}));
        clipDatabase().exec([](sqlite::database& d) { d << "drop trigger refuse;"; });
        bool done = false;
        stdoutOf([&] { done = drained(); });
        EXPECT_TRUE(done) << "nothing took up the list again";
        EXPECT_EQ(clip::Searchwrapper::count("refused", false), 1);
    }
}

}  // namespace

namespace {

// Each hash's rows as one lookup of that hash reads them, and as the lookup
// of a whole batch (the hashes as a JSON array) reads them, in row order.
TEST_F(IndexList, ABatchLookupReadsEachHashsRowsInTheOrderOfItsOwnLookup) {
    struct Row {
        const char* category;
        const char* type;
        const char* file_name;
        int64_t favourite, timestamp;
        bool data;
    };
    // Each inner list is one hash with its rows in order of insertion. Timestamps do not follow
    // that order (104, 105, 99 in the fourth case), so a lookup that sorted by time would give
    // another result.
    const std::vector<std::vector<Row>> cases = {
        {{"history", "text_txt", "", 0, 100, true}},
        {{"favourite", "text_txt", "", 0, 101, true}, {"history", "text_txt", "", 5, 90, true}},
        {{"history", "file_pdf", "a.pdf", 0, 102, true}, {"favourite", "file_txt", "b.txt", 2, 103, false}},
        {{"zz", "text_link", "", 1, 104, false},
         {"history", "text_txt", "", 0, 105, true},
         {"favourite", "image_png", "", 3, 99, true}},
        {{"history", "image_png", "", 0, 106, false}},
    };
    std::vector<std::string> hashes;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The text depends on the case number alone, so all rows of a case get the same hash,
        // which is the one md5Hex(text) adds to the list below.
        const std::string text = "batch lookup " + std::to_string(i);
        for (const Row& row : cases[i]) {
            clipobj clip = makeClip(text, row.timestamp, row.type);
            clip.category = row.category;
            clip.file_name = row.file_name;
            clip.favourite = row.favourite;
            if (row.data) {
                ASSERT_TRUE(clipfile::save(text, clip));
            }
            dbkeeper::save(clip);
        }
        hashes.push_back(md5Hex(text));
    }
    hashes.push_back(md5Hex("no row at all"));

    std::string array = "[";
    // The size is 1 only while the array holds just the bracket, so the first hash gets no comma:
    // ["h0","h1"]. Hex digits need no escaping in JSON.
    for (const std::string& hash : hashes) array += (array.size() > 1 ? ",\"" : "\"") + hash + "\"";
    array += "]";
    std::map<std::string, std::vector<std::string>> single, batch;
    clipDatabase().exec([&](sqlite::database& d) {
        for (const std::string& hash : hashes) {
            // Creates an empty list even when no row matches, and batch gets the same below. The
            // hash without a row is thus a key in both maps and the two can be compared whole.
            single[hash];
            d << "select type, file_name, category, favourite from history where file_hash = ?;" << hash >>
                [&](std::string type, std::string name, std::string category, int64_t favourite) {
                    single[hash].push_back(type + "|" + name + "|" + category + "|" + std::to_string(favourite));
                };
            batch[hash];
        }
        d << "select j.value, h.type, h.file_name, h.category, h.favourite from json_each(?) j "
             "join history h on h.file_hash = j.value;"
          << array >>
            [&](std::string hash, std::string type, std::string name, std::string category, int64_t favourite) {
                batch[hash].push_back(type + "|" + name + "|" + category + "|" + std::to_string(favourite));
            };
    });
    EXPECT_EQ(batch, single);
    // Guards against both lookups being equal because both are empty: the fourth case stored three
    // rows.
    EXPECT_EQ(single[hashes[3]].size(), 3u);
}

// A batch long enough to be read on several threads stores every entry, in
// the order of the list (newest first), with each text as read.
TEST_F(IndexList, AManyClipBatchIsIndexedInListOrder) {
    std::vector<std::string> hashes;
    std::map<std::string, std::string> textOf;
    for (int i = 0; i < 300; ++i) {
        // Two texts in three get a second line with non-ASCII characters, a double space and an &,
        // so clip 1 has two lines and clip 3 is plain "clip 3". Every seventh clip is a file,
        // expected under its name and not its data.
        const std::string data = "clip " + std::to_string(i) + (i % 3 ? "\n第" + std::to_string(i) + "条  & more" : "");
        const clipobj clip = i % 7 == 0 ? add("file " + std::to_string(i), 100 + i, "file_txt", data,
                                              "name " + std::to_string(i) + ".txt")
                                        : add("text " + std::to_string(i), 100 + i, "text_txt", data);
        hashes.push_back(clip.file_hash);
        textOf[clip.file_hash] = i % 7 == 0 ? "name " + std::to_string(i) + ".txt" : normalizeSpaces(data);
    }
    {
        dbconnection earlier(databasePath("index.db"), "");
        earlier.exec([&](sqlite::database& d) {
            d << "create table if not exists queue(hash TEXT UNIQUE, TS INT default 0);";
            // TS rises with i, from 1000 to 1299, so the clip made last is the newest and must be
            // indexed first. That is why the expected entries are built from the back.
            for (size_t i = 0; i < hashes.size(); ++i)
                d << "insert into queue(hash, TS) values(?, ?);" << hashes[i] << static_cast<int64_t>(1000 + i);
        });
        earlier.close();
    }
    IndexManager::instance().indexNext();
    ASSERT_TRUE(drained());
    std::vector<std::string> want;
    for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) want.push_back(*it + "=" + textOf[*it]);
    EXPECT_EQ(entries(), want);
}

}  // namespace

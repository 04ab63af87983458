// Favourite marks and copies, the favourite queries, merging clips from the
// service, the bulk deletes and the reset after a new data key.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/utils.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/favourite_manager.h"
#include "store/interleave_support.h"

namespace {

using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::makeClip;
using norvane::test::scalar;
using norvane::test::stdoutOf;

// Database rows and files on disk are checked separately: row() reads the table again, while
// hasCopy and hasData look for the favourite copy and the data file of the same hash.
class Favourites : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // The returned object is the clip as it was saved. Later calls that change the row do not
    // reach it, so tests read the row again with row().
    static clipobj stored(const std::string& content, int64_t ts, int64_t favourite = 0) {
        clipobj clip = makeClip(content, ts);
        clip.favourite = favourite;
        dbkeeper::save(clip);
        return clip;
    }
    // Only the hash is filled in before the fetch, which supplies the rest. With no such row the
    // result stays invalid(), which the reset test uses to see a deletion.
    static clipobj row(const std::string& content) {
        clipobj clip;
        clip.file_hash = md5Hex(content);
        dbkeeper::fetch(clip);
        return clip;
    }
    static bool hasCopy(const clipobj& clip) { return fileExists(favouritePath(clip.file_hash)); }
    static bool hasData(const clipobj& clip) { return fileExists(filesV1Path(clip.file_hash)); }
};

TEST_F(Favourites, SetFavouriteWritesEveryRowAndKeepsTheCopyInStep) {
    clipobj clip = stored("mark me", 100);
    clipobj other = clip;
    other.category = "favourite";
    dbkeeper::save(other);

    // Marking before the data file exists makes no copy; ensureFavouriteFile makes it later.
    FavouriteManager::setFavourite(clip.file_hash, 1000);
    EXPECT_EQ(column("select favourite from history;"), (std::vector<std::string>{"1000", "1000"}));
    EXPECT_FALSE(hasCopy(clip));
    ASSERT_TRUE(clipfile::save("data", clip));
    // setFavourite changed the table and not this object. ensureFavouriteFile goes by the object's
    // own mark, so it has to be set by hand.
    clip.favourite = 1000;
    FavouriteManager::ensureFavouriteFile(clip);
    EXPECT_TRUE(hasCopy(clip));

    // Zero and a negative value both count as unmarking, and both drop the copy while the data
    // file stays. Marking with 3000 at the start of each round makes the copy again, so the second
    // value also has something to remove.
    for (int64_t unmark : {int64_t{-2000}, int64_t{0}}) {
        FavouriteManager::setFavourite(clip.file_hash, 3000);
        EXPECT_TRUE(hasCopy(clip));
        FavouriteManager::setFavourite(clip.file_hash, unmark);
        EXPECT_FALSE(hasCopy(clip)) << unmark;
        EXPECT_TRUE(hasData(clip)) << unmark;
        EXPECT_EQ(row("mark me").favourite, unmark);
    }
}

TEST_F(Favourites, EnsureFavouriteFileOnlyForValidFavouritesWithoutACopy) {
    clipobj clip = makeClip("ensure", 100);
    clipfile::save("data", clip);
    clip.favourite = 5;

    // The text differs from the clip's data, so an overwritten copy would show.
    writeFile("existing", favouritePath(clip.file_hash));
    FavouriteManager::ensureFavouriteFile(clip);
    EXPECT_EQ(*readFile(favouritePath(clip.file_hash)), "existing") << "an existing copy is left alone";
    removePath(favouritePath(clip.file_hash), false);

    struct Case {
        const char* what;
        std::function<void(clipobj&)> change;
        bool copied;
    };
    // Each case changes at most one field of an otherwise valid favourite, so a missing copy can
    // be put down to that field.
    const Case cases[] = {
        {"valid favourite", [](clipobj&) {}, true},
        {"empty content", [](clipobj& c) { c.content.clear(); }, false},
        {"not a favourite", [](clipobj& c) { c.favourite = 0; }, false},
        {"unmarked", [](clipobj& c) { c.favourite = -5; }, false},
    };
    for (const Case& c : cases) {
        clipobj probe = clip;
        c.change(probe);
        FavouriteManager::ensureFavouriteFile(probe);
        EXPECT_EQ(hasCopy(clip), c.copied) << c.what;
        // Removes the copy so that the next case starts without one; the copy made by the first
        // case would otherwise make the later ones look copied.
        removePath(favouritePath(clip.file_hash), false);
    }
}

// The hash becomes part of a file path, so one containing folder steps would lead elsewhere. Both
// directions are tried: a mark of 0 is the path that removes a copy, and the mark of 1 with
// ensureFavouriteFile is the path that makes one.
TEST_F(Favourites, MalformedHashTouchesNoFile) {
    writeFile("outside", dataFolderPath() / "victim");
    FavouriteManager::setFavourite("../../victim", 0);
    FavouriteManager::setFavourite("../victim", 0);
    clipobj bad = makeClip("x", 1);
    bad.file_hash = "../../victim";
    bad.favourite = 1;
    FavouriteManager::ensureFavouriteFile(bad);
    EXPECT_TRUE(fileExists(dataFolderPath() / "victim"));
    EXPECT_FALSE(fileExists(libraryPath("victim", false)));
}

TEST_F(Favourites, FavouriteListsAndLookups) {
    clipobj a = makeClip("fav a", 300);
    a.favourite = 1;
    a.history_id = "ha";
    clipobj b = makeClip("fav b", 100);
    b.favourite = 2;
    b.history_id = "hb";
    clipobj noId = makeClip("fav no id", 200);
    noId.favourite = 3;
    clipobj unmarked = makeClip("unmarked", 400);
    unmarked.favourite = -4;
    unmarked.history_id = "hu";
    for (const clipobj& c : {a, b, noId, unmarked}) dbkeeper::save(c);

    const auto sync = dbkeeper::getSyncFavourites();
    // Two of the four clips qualify: noId has no server id, and the negative mark of "unmarked" is
    // not a favourite even though it has an id.
    ASSERT_EQ(sync.size(), 2u);
    EXPECT_EQ(sync[0].history_id, "hb");
    EXPECT_EQ(sync[0].favourite, 2);
    EXPECT_EQ(sync[1].history_id, "ha");
    // Only the server id and the mark are filled in for this list; the other fields checked here
    // keep their defaults, so these entries cannot stand in for full clips.
    EXPECT_EQ(sync[0].content, "");
    EXPECT_EQ(sync[0].file_hash, "");
    EXPECT_EQ(sync[0].timestamp, 0);

    // Lookup by server id ignores the mark, so the unmarked clip is found. An empty id must find
    // nothing, even though noId was stored without one.
    EXPECT_EQ(dbkeeper::clip_with_hid("hu").content, "unmarked");
    EXPECT_TRUE(dbkeeper::clip_with_hid("nothing").invalid());
    EXPECT_TRUE(dbkeeper::clip_with_hid("").invalid());

    // This list needs no server id, so noId is included. The order is newest first by timestamp,
    // 300, 200, 100, and not by mark, which would put noId with its 3 at one end.
    const auto favourites = dbkeeper::get_favourites(10);
    ASSERT_EQ(favourites->size(), 3u);
    EXPECT_EQ((*favourites)[0].content, "fav a");
    EXPECT_EQ((*favourites)[2].content, "fav b");
}

// The table holds 205 favourites, five more than the cap, so 1000 must come back as 200. SQLite
// reads a negative LIMIT as no limit at all, so -1 has to be turned into the cap as well.
TEST_F(Favourites, FavouriteLimitIsCappedAt200) {
    clipDatabase().exec([](sqlite::database& d) {
        for (int i = 0; i < 205; ++i)
            d << "insert into history (content, file_hash, timestamp, favourite) values (?, ?, ?, 1);"
              << ("f" + std::to_string(i)) << md5Hex("f" + std::to_string(i)) << i + 1;
    });
    struct Case {
        int limit;
        size_t expected;
    };
    for (const Case c : {Case{0, 0}, Case{199, 199}, Case{200, 200}, Case{1000, 200}, Case{-1, 200}})
        EXPECT_EQ(dbkeeper::get_favourites(c.limit)->size(), c.expected) << c.limit;
}

TEST_F(Favourites, BulkDeletes) {
    struct Row {
        const char* content;
        int64_t favourite;
        uint32_t file_ready;
        bool local;
    };
    const Row rows[] = {
        {"on server only", 0, 1, false},    {"on device only", 0, 0, true}, {"nowhere", 0, 0, false},
        {"favourite nowhere", 5, 0, false}, {"unmarked", -5, 1, true},
    };
    for (const Row& r : rows) {
        clipobj clip = makeClip(r.content, 10);
        clip.favourite = r.favourite;
        clip.file_ready = r.file_ready;
        dbkeeper::save(clip);
        clipDatabase().exec([&](sqlite::database& d) {
            // Sets the flag directly after the save, so the cases need no real data files.
            d << "update history set local_file_ok = ? where file_hash = ?;" << (r.local ? 1 : 0) << clip.file_hash;
        });
    }
    // Drops rows whose data is on neither side. A favourite mark does not spare them: "favourite
    // nowhere" goes along with "nowhere", and one side holding the data is enough to stay.
    dbkeeper::del_fileless();
    EXPECT_EQ(column("select content from history order by content;"),
              (std::vector<std::string>{"on device only", "on server only", "unmarked"}));
    // The three rows left have marks 0, 0 and -5. All of them go, so a negative mark counts as not
    // a favourite here too.
    dbkeeper::del_non_favourites();
    EXPECT_TRUE(column("select content from history;").empty());

    dbkeeper::save(makeClip("again", 1));
    dbkeeper::del_all();
    EXPECT_EQ(scalar("select count(*) from history;"), 0);
}

// With no row of this hash, the clip is stored with its own change mark and privacy flag. For a
// row that already exists, merge leaves both of those as they are stored.
TEST_F(Favourites, MergeInsertsANewClipUnchanged) {
    clipobj incoming = makeClip("from service", 500);
    incoming.change_timestamp = 7;
    incoming.secert = true;
    incoming.favourite = 9;
    incoming.history_id = "h";
    // A new row is a newer one.
    EXPECT_TRUE(dbkeeper::merge(incoming));
    const clipobj r = row("from service");
    EXPECT_EQ(r.change_timestamp, 7);
    EXPECT_TRUE(r.secert);
    EXPECT_EQ(r.favourite, 9);
    EXPECT_EQ(r.history_id, "h");
}

// The favourite value carries its time in the magnitude and its state in the sign, so the larger
// absolute value wins and a tie keeps the stored one. Stored 100 against -200 becomes -200, 100
// against -100 stays 100, and -400 against 300 stays -400. The clip's timestamp is decided
// separately and only moves forward.
TEST_F(Favourites, MergeRulesForAnExistingRow) {
    struct Case {
        const char* what;
        int64_t storedTs, incomingTs, expectTs;
        int64_t storedFav, incomingFav, expectFav;
        bool copyAfter;
        bool newer;  // what merge says: the row's time moved
    };
    const Case cases[] = {
        {"older copy keeps the time", 500, 400, 500, 0, 0, 0, false, false},
        {"newer copy moves the time", 500, 600, 600, 0, 0, 0, false, true},
        {"equal magnitude keeps the mark", 500, 500, 500, 100, -100, 100, true, false},
        {"later unmark wins, copy stays", 500, 500, 500, 100, -200, -200, true, false},
        {"new mark wins and makes the copy", 500, 500, 500, 0, 300, 300, true, false},
        {"older mark loses", 500, 500, 500, -400, 300, -400, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string content = "merge " + std::to_string(n++);
        clipobj s = makeClip(content, c.storedTs);
        s.favourite = c.storedFav;
        s.secert = true;
        s.change_timestamp = 77;
        s.type = "text_txt";
        s.history_id = "old id";
        s.key_hash = "old key";
        s.file_size = 4;
        // The data file must exist before the merge, because a winning mark makes the favourite
        // copy from it.
        ASSERT_TRUE(clipfile::save("data", s));
        dbkeeper::save(s);

        clipobj in = makeClip("other text", c.incomingTs);
        // The hash alone ties the incoming clip to the stored row. Its different content, size and
        // empty type make it visible which side each field came from.
        in.file_hash = s.file_hash;
        in.favourite = c.incomingFav;
        in.type = "";
        in.history_id = "";
        in.key_hash = "";
        in.file_ready = 1;
        in.file_id = 12;
        in.device_name = "phone";
        in.file_name = "n";
        in.file_size = 999;
        EXPECT_EQ(dbkeeper::merge(in), c.newer) << c.what;

        const clipobj r = row(content);
        EXPECT_EQ(r.timestamp, c.expectTs) << c.what;
        EXPECT_EQ(r.favourite, c.expectFav) << c.what;
        // A winning unmark changes the row but leaves the copy on disk, unlike setFavourite, which
        // removes it.
        EXPECT_EQ(hasCopy(s), c.copyAfter) << c.what;
        // Content, size, type, privacy flag and change mark stay as stored. The server fields and
        // the names are taken from the incoming clip even when empty, so "old id" and "old key"
        // are wiped.
        EXPECT_EQ(r.content, content) << c.what;
        EXPECT_EQ(r.file_size, 4) << c.what;
        EXPECT_EQ(r.type, "text_txt") << c.what;
        EXPECT_EQ(r.history_id, "") << c.what;
        EXPECT_EQ(r.key_hash, "") << c.what;
        EXPECT_EQ(r.file_ready, 1u) << c.what;
        EXPECT_EQ(r.file_id, 12) << c.what;
        EXPECT_EQ(r.device_name, "phone") << c.what;
        EXPECT_EQ(r.file_name, "n") << c.what;
        EXPECT_TRUE(r.secert) << c.what;
        EXPECT_EQ(r.change_timestamp, 77) << c.what;
    }
}

// A service item can say anything about the type; a held clip keeps the tags
// that say how it leaves this device.
TEST_F(Favourites, MergeKeepsTheTypeOfAHeldClip) {
    for (const char* incomingType : {"image_png", "image_png+zip", "text_txt", ""}) {
        // Putting the type into the content gives each round its own hash and therefore its own
        // row.
        clipobj s = makeClip(std::string("typed ") + incomingType, 500);
        s.type = "image_png+zip+enc";
        ASSERT_TRUE(clipfile::save("data", s));
        dbkeeper::save(s);
        // The incoming clip is newer, 600 against 500, so the merge has an update to write and the
        // type must still stay.
        clipobj in = makeClip("other", 600);
        in.file_hash = s.file_hash;
        in.type = incomingType;
        dbkeeper::merge(in);
        EXPECT_EQ(row(s.content).type, "image_png+zip+enc") << incomingType;
    }
}

// A mark set by the user while a merge has read the row but not yet written it
// back must survive the merge.
TEST_F(Favourites, MarkSetDuringAMergeIsKept) {
    struct Case {
        const char* what;
        int64_t storedFav, markedFav;
    };
    const Case cases[] = {
        {"marked", 0, 5000},
        {"unmarked", 100, -5000},
    };
    for (const Case& c : cases) {
        const clipobj s = stored(std::string("merge during ") + c.what, 500, c.storedFav);
        // The incoming clip carries the same mark as the stored row, so a merge that wrote back
        // the mark it had read would undo the user's. The new time and server id give the merge
        // something to write, and both changes must end up in the row.
        clipobj in = s;
        in.timestamp = 600;
        in.history_id = "from service";
        {
            // The mark gets onto the store's queue right after merge's read of the row.
            norvane::test::QueueAfterStatement between("clip_file_exist(file_hash, favourite) as clip_exist", [&] {
                // Runs once the store has executed the statement containing the text given above,
                // so that text has to match part of the query merge uses to read the row.
                FavouriteManager::setFavourite(s.file_hash, c.markedFav);
            });
            dbkeeper::merge(in);
            // The mark waits on the store's queue and may still be pending when merge returns, so
            // the queue has to drain before the row is read.
            norvane::test::clipQueueIdle();
            // Tells a mark that was never queued, for instance because the query's text changed,
            // apart from one that the merge overwrote.
            ASSERT_TRUE(between.queued()) << c.what;
        }
        const clipobj r = row(s.content);
        EXPECT_EQ(r.favourite, c.markedFav) << c.what;
        EXPECT_EQ(r.timestamp, 600) << c.what;
        EXPECT_EQ(r.history_id, "from service") << c.what;
    }
}

TEST_F(Favourites, MergeRefusesAMalformedHash) {
    clipobj in = makeClip("bad", 5);
    in.file_hash = "../x";
    in.favourite = 3;
    // Starts as true so that the false checked below can only come from merge.
    bool newer = true;
    stdoutOf([&] { newer = dbkeeper::merge(in); });
    EXPECT_FALSE(newer);
    EXPECT_EQ(scalar("select count(*) from history;"), 0);
}

TEST_F(Favourites, ResetForKey) {
    struct Row {
        const char* content;
        int64_t ts;
        int64_t favourite;
        const char* key;
        bool local;
    };
    std::vector<Row> rows = {
        {"under K", 1000, 0, "K", true},   {"under other", 999, 0, "OLD", true},
        {"no key", 998, 0, "", true},      {"missing file favourite", 997, 5, "K", false},
        {"favourite", 10, 5, "OLD", true},
    };
    // The fillers get timestamps 500 down to 470, all older than the named rows other than
    // "favourite". There are 31 of them so that the limit of 30 falls among them.
    for (int i = 0; i < 31; ++i) rows.push_back({"", 500 - i, 0, "", true});
    std::vector<std::string> names;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Fillers have no text of their own, so the index supplies it and keeps the hashes
        // distinct. names[i] therefore always belongs to rows[i].
        const std::string content = rows[i].content[0] ? rows[i].content : "filler " + std::to_string(i);
        names.push_back(content);
        clipobj clip = makeClip(content, rows[i].ts);
        clip.favourite = rows[i].favourite;
        clip.key_hash = rows[i].key;
        clip.history_id = "h" + std::to_string(i);
        clip.file_ready = 1;
        clip.file_id = 3;
        clip.change_timestamp = 11;
        dbkeeper::save(clip);
        clipDatabase().exec([&](sqlite::database& d) {
            d << "update history set local_file_ok = ? where file_hash = ?;" << (rows[i].local ? 1 : 0)
              << clip.file_hash;
        });
    }

    // An empty key must change nothing: all 36 rows, 5 named and 31 fillers, keep their mark of
    // 11.
    dbkeeper::reset_for_key("");
    EXPECT_EQ(scalar("select count(*) from history where change_timestamp = 11;"), 36);

    // The old mark of 11 lies far below the clock, so a mark at or above this time shows that the
    // reset set it.
    const int64_t before = nowSeconds();
    dbkeeper::reset_for_key("K");
    const clipobj underK = row("under K");
    EXPECT_EQ(underK.history_id, "h0");
    EXPECT_EQ(underK.key_hash, "K");
    // Data held under a different key loses its server id, key and file state. A row with no key
    // at all, checked below, keeps its id.
    const clipobj other = row("under other");
    EXPECT_EQ(other.history_id, "");
    EXPECT_EQ(other.key_hash, "");
    EXPECT_EQ(other.file_ready, 0u);
    EXPECT_EQ(other.file_id, 0);
    EXPECT_EQ(row("no key").history_id, "h2");
    // The row goes because this device has no data file for it; being a favourite under the
    // current key does not save it.
    EXPECT_TRUE(row("missing file favourite").invalid()) << "deleted";
    // Favourites are marked outside the limit of 30: with timestamp 10 this is the oldest row of
    // all.
    EXPECT_GE(row("favourite").change_timestamp, before);
    // 30 newest non-favourites marked: the three named ones and 27 fillers.
    EXPECT_EQ(scalar("select count(*) from history where favourite <= 0 and change_timestamp >= " +
                     std::to_string(before) + ";"),
              30);
    // Fillers start at index 5, so the 27 marked ones are 5 to 31, with timestamps 500 to 474.
    // Index 32, at 473, is the first one past the limit.
    EXPECT_EQ(row(names[5 + 27]).change_timestamp >= before, false) << "the 31st newest keeps its mark";
    EXPECT_EQ(row(names.back()).change_timestamp, 11);
}

}  // namespace

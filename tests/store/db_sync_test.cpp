// Sync work queries: change marks, the next clip to push, the next data file
// to move, and forgetting the server copy.
#include <gtest/gtest.h>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/utils.h"
#include "store/clip_test_support.h"
#include "store/dbkeeper.h"

namespace {

using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::countOf;
using norvane::test::makeClip;
using norvane::test::scalar;
using norvane::test::stdoutOf;

// Each test works on the clip database's history table directly as well as through dbkeeper, so a
// mark can be set or read without the calls under test.
class SyncWork : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // Writes the mark by SQL because mark_changed takes its value from the clock. It matches on
    // the hash alone, so it would set the mark of every category's row of that hash, and the clip
    // object passed in keeps its old value.
    static void setMark(const clipobj& clip, int64_t mark) {
        clipDatabase().exec([&](sqlite::database& d) {
            d << "update history set change_timestamp = ? where file_hash = ?;" << mark << clip.file_hash;
        });
    }
    static int64_t markOf(const clipobj& clip) {
        return scalar("select change_timestamp from history where file_hash = '" + clip.file_hash + "';");
    }
};

// The two rows share one file hash and differ only in category, so an update that filtered on the
// hash alone would mark both. Reading the clock before and after the call gives the range the mark
// must fall in, whichever second it runs in.
TEST_F(SyncWork, MarkChangedUsesTheCurrentTimeAndOnlyTheClipsCategory) {
    clipobj clip = makeClip("marked", 100);
    clipobj other = clip;
    other.category = "favourite";
    dbkeeper::save(clip);
    dbkeeper::save(other);
    const int64_t before = nowSeconds();
    dbkeeper::mark_changed(clip);
    const int64_t after = nowSeconds();
    EXPECT_EQ(column("select category from history where change_timestamp > 0;"), std::vector<std::string>{"history"});
    const int64_t mark = scalar("select change_timestamp from history where category = 'history';");
    EXPECT_GE(mark, before);
    EXPECT_LE(mark, after);
    EXPECT_EQ(clip.change_timestamp, 0) << "the clip object is not changed";
}

// mark_pushed compares the mark carried by the sent object with the one in the row. Sent 1000
// against a stored 1001 leaves the row dirty; sent 1001 against 1001 resets it to 0.
TEST_F(SyncWork, MarkPushedClearsOnlyTheMarkThatWasSent) {
    clipobj clip = makeClip("pushed", 100);
    dbkeeper::save(clip);

    setMark(clip, 1000);
    clipobj sent = clip;
    sent.change_timestamp = 1000;
    setMark(clip, 1001);  // changed again while the push was in flight
    dbkeeper::mark_pushed(sent);
    EXPECT_EQ(markOf(clip), 1001);

    sent.change_timestamp = 1001;
    dbkeeper::mark_pushed(sent);
    EXPECT_EQ(markOf(clip), 0);

    // With the row deleted the call has nothing to compare. It must report that on stdout and
    // return without throwing, and the message is matched to the letter.
    dbkeeper::del_clip(clip);
    const std::string out = stdoutOf([&] { dbkeeper::mark_pushed(sent); });
    EXPECT_EQ(out, "!! db error !! -> no rows to extract: exactly 1 row expected\n");
}

TEST_F(SyncWork, AChangeInTheSecondOfASendKeepsTheClipDirty) {
    clipobj clip = makeClip("changed twice in one second", 100);
    dbkeeper::save(clip);
    // The mark the push took, a moment in the future so that "now" cannot
    // move past it while the test runs.
    const int64_t sentMark = nowSeconds() + 100;
    setMark(clip, sentMark);
    clipobj sent = clip;
    sent.change_timestamp = sentMark;
    // Marks count whole seconds, so writing plain "now" could repeat the sent mark, and
    // mark_pushed would then clear a change that was never sent. The new mark has to be above the
    // stored one even when the clock is behind it, as it is here by 100 seconds.
    dbkeeper::mark_changed(clip);
    EXPECT_GT(markOf(clip), sentMark);
    dbkeeper::mark_pushed(sent);
    EXPECT_GT(markOf(clip), 0) << "the later change is still to be sent";
    dbkeeper::del_clip(clip);
}

// Every row that must be skipped is newer than the expected one, so losing any single filter
// changes the answer. 900 is one byte over the limit of 15728640, 800 is private, 700 is in
// another category and 600 has no mark; 500 is then the newest left, ahead of 400.
TEST_F(SyncWork, UnprocessHistoryPicksTheNewestPushableClip) {
    EXPECT_TRUE(dbkeeper::unprocess_history()->invalid());

    struct Case {
        const char* content;
        int64_t ts;
        int64_t size;
        bool secret;
        std::string category;
        int64_t mark;
    };
    const Case cases[] = {
        {"too large", 900, 15728641, false, "history", 5},         {"private", 800, 10, true, "history", 5},
        {"other category", 700, 10, false, "favourite", 5},        {"clean", 600, 10, false, "history", 0},
        {"exactly the limit", 500, 15728640, false, "history", 5}, {"older", 400, 10, false, "history", 5},
    };
    for (const Case& c : cases) {
        clipobj clip = makeClip(c.content, c.ts);
        clip.file_size = c.size;
        clip.secert = c.secret;
        clip.category = c.category;
        clip.change_timestamp = c.mark;
        dbkeeper::save(clip);
    }
    const auto next = dbkeeper::unprocess_history();
    EXPECT_EQ(next->content, "exactly the limit");
    EXPECT_EQ(next->change_timestamp, 5);

    // Clearing the privacy mark makes a private clip eligible with its old mark.
    dbkeeper::set_secret(makeClip("private", 800), false);
    // The private clip at 800 now beats the one at 500, while the oversized clip at 900 is still
    // passed over.
    EXPECT_EQ(dbkeeper::unprocess_history()->content, "private");
}

// A file has to travel when the clip has a server id and exactly one side holds the data. The
// private mark holds back an upload but not a download, so "private upload" at 650 never appears
// while "private download" at 600 does.
TEST_F(SyncWork, UnprocessFileHistoryFindsWhatMustTravel) {
    EXPECT_TRUE(dbkeeper::unprocess_file_history()->invalid());

    struct Case {
        const char* content;
        int64_t ts;
        const char* history_id;
        uint32_t file_ready;
        bool local;
        bool secret;
        bool offered;
    };
    const Case cases[] = {
        {"no server id", 900, "", 0, true, false, false},      {"on both sides", 800, "h", 1, true, false, false},
        {"on neither side", 700, "h", 0, false, false, false}, {"private upload", 650, "h", 0, true, true, false},
        {"private download", 600, "h", 1, false, true, true},  {"upload", 500, "h", 0, true, false, true},
        {"download", 400, "h", 1, false, false, true},
    };
    for (const Case& c : cases) {
        clipobj clip = makeClip(c.content, c.ts);
        clip.history_id = c.history_id;
        clip.file_ready = c.file_ready;
        clip.secert = c.secret;
        // The object's local_file_ok is not set here; the file on disk is what shows that this
        // device holds the data, so it is written before the row is saved.
        if (c.local) writeFile("x", filesV1Path(clip.file_hash));
        dbkeeper::save(clip);
    }
    // Take each offered clip in turn (newest first) and settle it.
    std::vector<std::string> offered;
    for (clipobj_ptr next = dbkeeper::unprocess_file_history(); !next->invalid();
         next = dbkeeper::unprocess_file_history()) {
        offered.push_back(next->content);
        EXPECT_EQ(next->local_file_ok, next->file_ready == 0) << next->content;
        // Clearing the server id takes the clip out of the query. Without this step the same
        // newest clip would be returned on every pass.
        dbkeeper::clear_remote(next->file_hash);
        if (next->local_file_ok) removePath(filesV1Path(next->file_hash), false);
        // Ends the test if settling a clip ever stops working, since the loop would otherwise not
        // finish.
        ASSERT_LT(offered.size(), 10u);
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"private download", "upload", "download"}));
}

TEST_F(SyncWork, ServerIdFileReadyAndClearRemoteTouchEveryRowOfTheHash) {
    clipobj clip = makeClip("server", 100);
    clipobj copy = clip;
    copy.category = "favourite";
    dbkeeper::save(clip);
    dbkeeper::save(copy);

    dbkeeper::set_history_id("h42", clip.file_hash);
    clipobj uploaded = clip;
    uploaded.file_ready = 1;
    uploaded.key_hash = "k";
    dbkeeper::set_file_ready(uploaded);
    // Gives clear_remote a file id to reset and a change mark it must leave alone.
    clipDatabase().exec([](sqlite::database& d) { d << "update history set file_id = 8, change_timestamp = 3;"; });
    EXPECT_EQ(column("select history_id || file_ready || key_hash || file_id from history;"),
              (std::vector<std::string>{"h421k8", "h421k8"}));

    dbkeeper::clear_remote(clip.file_hash);
    // In SQLite, joining text with NULL yields NULL, so quote() is needed to see the cleared
    // columns. The expected text reads as NULL, 0, NULL, 0 and the untouched mark 3.
    EXPECT_EQ(column("select quote(history_id) || file_ready || quote(key_hash) || file_id || change_timestamp "
                     "from history;"),
              (std::vector<std::string>{"NULL0NULL03", "NULL0NULL03"}));

    // Both rows already hold NULL, so this checks that an empty id is not stored as an empty
    // string.
    dbkeeper::set_history_id("", clip.file_hash);
    EXPECT_EQ(scalar("select count(*) from history where history_id is null;"), 2);
    const std::string out = stdoutOf([] {
        clipobj empty;
        dbkeeper::set_file_ready(empty);
        dbkeeper::clear_remote("");
    });
    EXPECT_EQ(countOf(out, "!! db error"), 0u);
}

}  // namespace

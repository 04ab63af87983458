// The searches' read-only connection: a search runs while a write holds the
// clip database, sees what was committed before it, and is refused writes;
// callers on several threads take turns in the order they came.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "store/clip_test_support.h"
#include "store/dbconnection.h"
#include "store/dbkeeper.h"
#include "store/search_wrapper.h"
#include "support/semaphore.h"

namespace {

using clip::Searchwrapper;
using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::contents;
using norvane::test::makeClip;
using norvane::test::stdoutOf;

class SearchReader : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    static clipobj add(const std::string& content, int64_t ts) {
        clipobj clip = makeClip(content, ts);
        dbkeeper::save(clip);
        dbkeeper::set_local_file_ok(clip.file_hash, 1);
        Searchwrapper::index(clip.file_hash, content);
        return clip;
    }
};

TEST_F(SearchReader, SearchesRunWhileAWriteHoldsTheDatabase) {
    add("reader committed 你好", 100);
    ASSERT_TRUE(clipDatabase().reader_ready());

    norvane::test::Semaphore writing, release;
    std::atomic<bool> searchedDuringWrite{false};
    std::thread writer([&] {
        clipDatabase().exec([&](sqlite::database& d) {
            d << "begin;";
            const clipobj pending = makeClip("reader pending 你好", 200);
            d << "insert into history (content, timestamp, file_hash, local_file_ok) values (?, ?, ?, 1);"
              << pending.content << pending.timestamp << pending.file_hash;
            d << "insert into search (hash, txt) values (?, ?);" << pending.file_hash << pending.content;
            writing.signal();
            // Held until the searches below are done, or a while if they wait for this block.
            release.wait(5);
            d << "commit;";
        });
    });
    ASSERT_TRUE(writing.wait());
    const std::vector<std::string> during = contents(Searchwrapper::searchLine("reader", 0, false));
    const int64_t countDuring = Searchwrapper::count("你好", false);
    const int64_t pagesDuring = dbkeeper::page_count(false);
    searchedDuringWrite = true;
    release.signal();
    writer.join();

    EXPECT_EQ(during, std::vector<std::string>{"reader committed 你好"}) << "the uncommitted row is not seen";
    EXPECT_EQ(countDuring, 1);
    EXPECT_EQ(pagesDuring, 1);
    EXPECT_TRUE(searchedDuringWrite);
    EXPECT_EQ(contents(Searchwrapper::searchLine("reader", 0, false)),
              (std::vector<std::string>{"reader pending 你好", "reader committed 你好"}));
}

TEST_F(SearchReader, InsideAWriteTheWritersOwnStateIsRead) {
    add("own write one", 100);
    int64_t seen = 0;
    clipDatabase().exec([&](sqlite::database& d) {
        d << "begin;";
        const clipobj pending = makeClip("own write two", 200);
        d << "insert into history (content, timestamp, file_hash, local_file_ok) values (?, ?, ?, 1);"
          << pending.content << pending.timestamp << pending.file_hash;
        d << "insert into search (hash, txt) values (?, ?);" << pending.file_hash << pending.content;
        seen = Searchwrapper::count("own", false);
        d << "rollback;";
    });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(Searchwrapper::count("own", false), 1);
}

TEST_F(SearchReader, TheReadOnlyConnectionRefusesWrites) {
    const std::string out =
        stdoutOf([] { clipDatabase().read([](sqlite::database& d) { d << "delete from history;"; }); });
    EXPECT_NE(out.find("!! db error !! -> attempt to write a readonly database"), std::string::npos) << out;
}

// A thread running one block after another, as the page-cache warm-up does,
// lets a caller that came in the meantime in after its current block.
TEST(ReadOnlyConnection, AWaitingCallerRunsAfterTheCurrentBlock) {
    const std::filesystem::path file = std::filesystem::path(std::getenv("HOME")) / "turns.db";
    dbconnection writer(file, "");
    writer.exec([](sqlite::database& d) { d << "create table t (v);"; });
    dbconnection reader(file, "", dbconnection::access::read_only);

    constexpr int kMaxBlocks = 300;
    std::atomic<bool> requested{false}, served{false};
    std::atomic<int> blocksAfterRequest{0};
    norvane::test::Semaphore looping;
    std::thread busy([&] {
        for (int i = 0; i < kMaxBlocks && !served; ++i) {
            reader.exec([&](sqlite::database& d) {
                if (requested) ++blocksAfterRequest;
                if (i == 0) looping.signal();
                int64_t n = 0;
                d << "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000) "
                     "select count(*) from c;" >>
                    n;
            });
        }
    });
    ASSERT_TRUE(looping.wait());
    requested = true;
    int64_t rows = -1;
    reader.exec([&](sqlite::database& d) {
        d << "select count(*) from t;" >> rows;
        // The caller enters again inside its own block.
        reader.exec([&](sqlite::database& inner) { inner << "select count(*) + 1 from t;" >> rows; });
    });
    served = true;
    busy.join();

    EXPECT_EQ(rows, 1);
    // The block begun as the caller came, and a few more while the caller's
    // thread is held up on its way in on a busy machine; never the whole loop,
    // which a caller without its turn would wait for.
    EXPECT_LT(blocksAfterRequest.load(), kMaxBlocks / 3);
}

}  // namespace

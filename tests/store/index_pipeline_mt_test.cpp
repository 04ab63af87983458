// The work list drained in batches whose data files are read while the batch
// before is written: lists of every length around the batch size come out in
// list order, and a pass whose writes start failing between two batches
// leaves each hash either indexed or listed, then resumes to the same index.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "base/data_paths.h"
#include "base/text.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/index_test_support.h"

namespace {

using clip::IndexManager;
using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::drained;
using norvane::test::listed;
using norvane::test::makeClip;
using norvane::test::stdoutOf;
using norvane::test::waitUntil;

class IndexPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // `n` stored text clips (every fifth a file clip) listed oldest to newest
    // after those listed before; returns hash=text of each as the index should
    // hold it, newest first.
    std::vector<std::string> listClips(int n) {
        std::vector<std::string> hashes, want;
        for (int i = 0; i < n; ++i, ++made) {
            const std::string data = "clip " + std::to_string(made) + "\n第" + std::to_string(made) + "条  & more";
            clipobj clip =
                makeClip("preview " + std::to_string(made), 100 + made, made % 5 == 0 ? "file_txt" : "text_txt");
            if (made % 5 == 0) clip.file_name = "name " + std::to_string(made) + ".txt";
            EXPECT_TRUE(clipfile::save(data, clip));
            dbkeeper::save(clip);
            hashes.push_back(clip.file_hash);
            want.insert(want.begin(), clip.file_hash + "=" + (made % 5 == 0 ? clip.file_name : normalizeSpaces(data)));
        }
        dbconnection list(databasePath("index.db"), "");
        list.exec([&](sqlite::database& d) {
            d << "create table if not exists queue(hash TEXT UNIQUE, TS INT default 0);";
            d << "begin;";
            for (const std::string& hash : hashes) d << "insert into queue(hash, TS) values(?, ?);" << hash << ++stamp;
            d << "commit;";
        });
        list.close();
        return want;
    }

    // hash=text of the entries made after `after`, in the order they were made.
    static std::vector<std::string> entriesAfter(int64_t after) {
        return column("select hash || '=' || txt from search where id > " + std::to_string(after) + " order by id;");
    }
    static int64_t lastEntry() {
        const std::vector<std::string> last = column("select ifnull(max(id), 0) from search;");
        return std::stoll(last.at(0));
    }

    int made = 0;
    int64_t stamp = 1000;
};

// One batch, a batch and a bit, several batches: each list is indexed newest
// first whichever batch its hashes fall in and whenever the next batch was read.
TEST_F(IndexPipeline, ListsAroundTheBatchSizeAreIndexedInListOrder) {
    for (const int n : {1, 2, 511, 512, 513, 1100}) {
        SCOPED_TRACE(n);
        const std::vector<std::string> want = listClips(n);
        const int64_t before = lastEntry();
        IndexManager::instance().indexNext();
        ASSERT_TRUE(drained());
        EXPECT_EQ(entriesAfter(before), want);
    }
}

// Commits of the clip database are refused after the first batch: a number
// of times (each failed step tries the batch in one statement, then entry by
// entry), or until released once the list has been looked at, as when the
// program stops between batches. The batch read ahead is dropped with the one
// refused, no hash leaves the list without its entry, and the pass resumes to
// the index an uninterrupted pass makes.
TEST_F(IndexPipeline, APassCutBetweenBatchesResumesToTheSameIndex) {
    IndexManager::instance().setRetryDelay(std::chrono::milliseconds(5));
    static std::atomic<int> refused{0}, refusals{0};
    const int untilReleased = 1 << 30;
    for (const int failedSteps : {1, 2, 3, untilReleased}) {
        SCOPED_TRACE(failedSteps);
        const std::vector<std::string> want = listClips(1300);
        const int64_t before = lastEntry();
        refused = 0;
        refusals = failedSteps == untilReleased ? untilReleased : 2 * failedSteps;
        stdoutOf([&] {
            IndexManager::instance().indexNext();
            // Runs between the first step and the next.
            dispatch_async(IndexManager::instance().queue(), [] {
                clipDatabase().exec([](sqlite::database& d) {
                    sqlite3_commit_hook(
                        d.connection().get(), [](void*) { return refused.fetch_add(1) < refusals ? 1 : 0; }, nullptr);
                });
            });
            if (failedSteps != untilReleased) return;
            // A later batch has been refused and tried again.
            ASSERT_TRUE(waitUntil([] { return refused.load() >= 4; }));
            const std::vector<std::string> indexed = entriesAfter(before);
            ASSERT_FALSE(indexed.empty());
            ASSERT_LT(indexed.size(), want.size());
            EXPECT_EQ(indexed, std::vector<std::string>(want.begin(), want.begin() + static_cast<long>(indexed.size())))
                << "the first batch is the newest part of the list";
            std::set<std::string> left;
            for (const std::string& hash : listed()) left.insert(hash);
            for (size_t i = 0; i < want.size(); ++i) {
                const std::string hash = want[i].substr(0, want[i].find('='));
                EXPECT_EQ(left.count(hash), i < indexed.size() ? 0u : 1u) << "clip " << i << " of the newest";
            }
            refusals = 0;
        });
        bool done = false;
        stdoutOf([&] { done = drained(); });
        clipDatabase().exec([](sqlite::database& d) { sqlite3_commit_hook(d.connection().get(), nullptr, nullptr); });
        ASSERT_TRUE(done);
        EXPECT_EQ(entriesAfter(before), want);
    }
}

}  // namespace

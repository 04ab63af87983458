// The push and file workers started from many threads at once against
// build/tools/localcloud: every clip goes out once, and its file once.
#include <gtest/gtest.h>

#include <thread>

#include "sync/worker_fixture.h"

using norvane::test::WorkerCloud;

namespace {

class ManyStarts : public WorkerCloud {};

// Four threads start each worker forty times.
void startBothFromManyThreads() {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 40; ++i) {
                PushWorker::instance().run();
                FileWorker::instance().run();
            }
        });
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

TEST_F(ManyStarts, EveryClipIsSentOnceAndItsFileOnce) {
    std::vector<clipobj> clips;
    for (int i = 0; i < 6; ++i) clips.push_back(textClip("clip number " + std::to_string(i), 100 + i));

    startBothFromManyThreads();

    // Whatever cycle is still running ends in idle; then nothing is left.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(pushUntilIdle());
        settle();
        ASSERT_TRUE(filesUntilIdle());
        settle();
    }

    std::vector<std::string> expected;
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) expected.push_back(it->file_hash);
    EXPECT_EQ(postedHashes(), expected);
    EXPECT_EQ(requests("/get_upload_token/").size(), clips.size());
    for (const clipobj& clip : clips) {
        const clipobj local = stored(clip.file_hash);
        EXPECT_EQ(local.change_timestamp, 0);
        EXPECT_EQ(local.file_ready, 1u);
    }
}

TEST_F(ManyStarts, AnUpload404NeverLetsTwoTransfersOverlap) {
    std::vector<clipobj> clips;
    for (int i = 0; i < 4; ++i) {
        clipobj clip = textClip("known " + std::to_string(i), 100 + i, false);
        dbkeeper::set_history_id(std::to_string(1300 + i), clip.file_hash);
        clips.push_back(clip);
    }
    ASSERT_TRUE(cloud.fault({{"status", 404}, {"count", 2}}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 40; ++i) FileWorker::instance().run();
        });
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(filesUntilIdle());
    settle();
    // Two clips lost their service id; the other two were each sent once.
    int forgotten = 0;
    for (const clipobj& clip : clips) forgotten += stored(clip.file_hash).history_id.empty() ? 1 : 0;
    EXPECT_EQ(forgotten, 2);
    EXPECT_EQ(requests("/get_upload_token/").size(), 4u);
}

TEST_F(ManyStarts, ClipsRetriedAmidStartsFromManyThreadsAreEachTakenOnce) {
    std::vector<clipobj> clips;
    for (int i = 0; i < 4; ++i) clips.push_back(textClip("retried " + std::to_string(i), 100 + i));
    const int failures = 3;
    ASSERT_TRUE(cloud.fault({{"status", 503}, {"count", failures}, {"path", "/push/"}}));

    startBothFromManyThreads();

    ASSERT_TRUE(idleUntil("push", [&] {
        for (const clipobj& clip : clips)
            if (stored(clip.file_hash).change_timestamp != 0) return false;
        return true;
    }));
    // Each failure cost one more post; none was sent again once taken.
    EXPECT_EQ(requests("/push/", "POST").size(), clips.size() + failures);
    const auto items = account()["items"];
    for (const clipobj& clip : clips) {
        int held = 0;
        for (const auto& item : items) held += item.value("file_hash", "") == clip.file_hash ? 1 : 0;
        EXPECT_EQ(held, 1) << clip.content;
    }
}

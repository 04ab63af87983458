// The history push worker against build/tools/localcloud.
#include <gtest/gtest.h>

#include "core/app_info.h"
#include "support/semaphore.h"
#include "sync/traffic_manager.h"
#include "sync/worker_fixture.h"

using norvane::test::Semaphore;
using norvane::test::WorkerCloud;

namespace {

// Runs the PushWorker singleton against a local service and judges it from two sides: the requests
// the service logged, and the change_timestamp left on the local rows. A clip that still has to be
// sent keeps a nonzero mark, and an accepted send sets it to 0. Tests put clips in the store, set
// a fault or hold the client's queue, start the worker and wait for it to go idle before they
// look. Retry tests also hold the retry clock and move it by hand, so that pauses end exactly when
// told.
class Pushing : public WorkerCloud {
protected:
    // Holds the client's queue until release(), so that a send stays in flight.
    void holdClient() {
        // The block uses the fixture's semaphores through `this`, so a test that calls
        // holdClient() must also reach release() before the fixture goes.
        dispatch_async(ApiClient::instance().queue, [this] {
            entered.signal();
            released.wait(60);
        });
        // Returning only once the block is running makes sure that a send started afterwards
        // queues up behind it.
        ASSERT_TRUE(entered.wait());
    }
    void release() { released.signal(); }

    // The hashes posted after the first `count` posts.
    std::vector<std::string> postedAfter(size_t count) {
        // The log grows through a test, so callers take its length first and read what came later:
        // with 2 posts before and 5 now, postedAfter(2) gives the last 3.
        const std::vector<std::string> all = postedHashes();
        // The count is capped at the log's length, as an iterator beyond the end would be
        // undefined; a larger count gives an empty list.
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())),
                                        all.end());
    }

    // Signalled by the held block once it occupies the client's queue.
    Semaphore entered;
    // Signalled by release() to let the held block end.
    Semaphore released;
};

// A fault the service answers a push with.
struct PushFault {
    const char* name;
    // The loops copy this and add a path or a count before handing it to the service.
    nlohmann::json fault;
};

}  // namespace

// With no clip left to send, the run still hands over to the file worker, and settling first lets
// a second start show up in the count.
TEST_F(Pushing, NothingDirtyStartsTheFileWorkerOnce) {
    textClip("already sent", 100, false);
    ASSERT_TRUE(pushUntilIdle());
    settle();
    EXPECT_EQ(idles("file"), 1);
    EXPECT_TRUE(requests("/push/").empty());
}

TEST_F(Pushing, PrivateAndOversizedClipsStayAndTheOlderOnesGo) {
    const clipobj older = textClip("older", 100);
    const clipobj atLimit = textClip("at the limit", 150);
    // The limit is inclusive: 15 * 1024 * 1024 = 15728640 is still sent, while the clip with one
    // more stays.
    setColumns(atLimit.file_hash, "file_size = 15728640");
    // The private clip (200) and the large one (300) are newer than both sendable ones, so a
    // worker that stopped at them, rather than passing over them, would post nothing.
    const clipobj secret = textClip("private", 200);
    dbkeeper::set_secret(secret, true);
    const clipobj large = textClip("too large", 300);
    setColumns(large.file_hash, "file_size = 15728641");

    ASSERT_TRUE(pushUntilIdle());
    // Newest first: time 150 goes before time 100.
    EXPECT_EQ(postedHashes(), (std::vector<std::string>{atLimit.file_hash, older.file_hash}));
    EXPECT_EQ(stored(older.file_hash).change_timestamp, 0);
    EXPECT_EQ(stored(atLimit.file_hash).change_timestamp, 0);
    EXPECT_GT(stored(secret.file_hash).change_timestamp, 0);
    EXPECT_GT(stored(large.file_hash).change_timestamp, 0);
    EXPECT_TRUE(stored(secret.file_hash).history_id.empty());
}

TEST_F(Pushing, AStartWhileASendIsInFlightDoesNothing) {
    const clipobj clip = textClip("one", 100);
    holdClient();
    PushWorker::instance().run();
    PushWorker::instance().run();
    PushWorker::instance().run();
    // The hold ends only in this callback, after the three starts, so they all meet the same
    // unfinished send.
    ASSERT_TRUE(runUntilIdle("push", [this] { release(); }));
    EXPECT_EQ(postedHashes(), std::vector<std::string>{clip.file_hash});
    EXPECT_EQ(stored(clip.file_hash).change_timestamp, 0);
}

TEST_F(Pushing, AChangeDuringTheSendKeepsTheEntryDirtyAndItIsSentAgain) {
    const clipobj clip = textClip("changing", 100);
    holdClient();
    PushWorker::instance().run();
    // The mark changes while the first send is held, so that send's success must not clear it: it
    // covers only the earlier state.
    setChangeMark(clip.file_hash, 200);
    ASSERT_TRUE(runUntilIdle("push", [this] { release(); }));
    // Sent again, now as an update of the item the first send made.
    EXPECT_EQ(postedHashes(), std::vector<std::string>{clip.file_hash});
    ASSERT_EQ(requests("/push/", "PUT").size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(requests("/push/", "PUT")[0]["body"].get<std::string>())["history"]["file_hash"],
              clip.file_hash);
    EXPECT_EQ(stored(clip.file_hash).change_timestamp, 0);
}

TEST_F(Pushing, AnUpdateOfAnItemTheServiceLostIsPostedAsNew) {
    const clipobj clip = textClip("lost on the service", 100);
    // With a history id the clip goes out as an update (PUT); this id is unknown to the service,
    // which makes the worker fall back to a POST and take the new id.
    dbkeeper::set_history_id("999", clip.file_hash);
    ASSERT_TRUE(pushUntilIdle());
    const auto puts = requests("/push/", "PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(postedHashes(), std::vector<std::string>{clip.file_hash});
    const clipobj local = stored(clip.file_hash);
    EXPECT_EQ(local.change_timestamp, 0);
    EXPECT_FALSE(local.history_id.empty());
    EXPECT_NE(local.history_id, "999");
}

TEST_F(Pushing, OverQuotaUpdatesTheUsageAndLeavesTheEntryForALaterStart) {
    // With 2 of 5 used only 3 remain, and the text alone has 28 characters.
    ASSERT_TRUE(cloud.setUser("tokA", {{"upload_size", 2}, {"upload_limit", 5}}));
    const clipobj clip = textClip("longer than the quota allows", 100);
    ASSERT_TRUE(pushUntilIdle());
    settle();
    EXPECT_EQ(requests("/push/", "POST").size(), 1u);
    EXPECT_GT(stored(clip.file_hash).change_timestamp, 0);
    // The new limits are known here because the refusal's reply carried them to TrafficManager.
    EXPECT_EQ(TrafficManager::instance().current().upload_limit(), 5);
    EXPECT_EQ(TrafficManager::instance().current().upload_size(), 2);

    // Not held against the clip: the next start sends it.
    ASSERT_TRUE(cloud.setUser("tokA", {{"upload_limit", 1 << 20}}));
    ASSERT_TRUE(pushUntilIdle());
    // Two in all: the refused post and the one that went through.
    EXPECT_EQ(requests("/push/", "POST").size(), 2u);
    EXPECT_EQ(stored(clip.file_hash).change_timestamp, 0);
}

TEST_F(Pushing, SignedOutNothingIsSentAndTheWorkerStaysIdle) {
    const clipobj clip = textClip("waits for a sign-in", 100);
    ASSERT_TRUE(SettingsStore::instance().remove(SettingKeys::user_token));
    ASSERT_FALSE(AppInfo::isLoggedIn());
    ASSERT_TRUE(pushUntilIdle());
    settle();
    EXPECT_TRUE(requests("/push/").empty());
    // Signed out, the run ends before the hand-over to the file worker that a signed-in run with
    // nothing to send makes.
    EXPECT_EQ(idles("file"), 0);

    SettingsStore::instance().setString(SettingKeys::user_token, "tokA");
    ASSERT_TRUE(pushUntilIdle());
    EXPECT_EQ(postedHashes(), std::vector<std::string>{clip.file_hash});
}

TEST_F(Pushing, AClipTheServiceRefusesDoesNotHoldUpTheOlderOnes) {
    const clipobj older = textClip("older", 100);
    const clipobj refused = textClip("refused", 200);
    // The fault is used up by one request, and the newer clip is sent first, so it is the one
    // refused.
    ASSERT_TRUE(cloud.fault({{"code", 5}}));
    ASSERT_TRUE(pushUntilIdle());
    EXPECT_EQ(postedHashes(), (std::vector<std::string>{refused.file_hash, older.file_hash}));
    EXPECT_EQ(stored(older.file_hash).change_timestamp, 0);
    EXPECT_GT(stored(refused.file_hash).change_timestamp, 0);

    // Also with a newer clip ahead of it, the refused one waits for its pause.
    const clipobj newer = textClip("newer", 300);
    ASSERT_TRUE(pushUntilIdle());
    // Only the newest clip was added to the log; the refused one was not tried again.
    EXPECT_EQ(postedHashes(), (std::vector<std::string>{refused.file_hash, older.file_hash, newer.file_hash}));
}

TEST_F(Pushing, ARefusedClipIsSentAgainAfterItsPauseAndTheOlderOnesGoMeanwhile) {
    // From here time passes for retries only through advanceRetryClock(), so a slow machine cannot
    // end a pause early.
    holdRetryClock();
    const Backoff pause{std::chrono::milliseconds(100), std::chrono::milliseconds(800)};
    syncWorkerSeams().refused = pause;
    const PushFault cases[] = {
        {"reply code 5", {{"code", 5}}},
        {"status 400", {{"status", 400}}},
        {"status 403", {{"status", 403}}},
    };
    // Rising times keep each case's refused clip newer than its older one: 101 and 102, then 103
    // and 104, then 105 and 106.
    int64_t timestamp = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = postedHashes().size();
        const clipobj older = textClip(std::string("older, ") + c.name, ++timestamp);
        const clipobj refused = textClip(std::string("refused, ") + c.name, ++timestamp);
        nlohmann::json fault = c.fault;
        fault["path"] = "/push/";
        ASSERT_TRUE(cloud.fault(fault));
        ASSERT_TRUE(pushUntilIdle());
        EXPECT_EQ(postedAfter(before), (std::vector<std::string>{refused.file_hash, older.file_hash}));
        EXPECT_EQ(stored(older.file_hash).change_timestamp, 0);
        EXPECT_GT(stored(refused.file_hash).change_timestamp, 0);

        // Starts and wake-ups before its time leave it waiting.
        ASSERT_TRUE(pushUntilIdle());
        // Idling repeatedly without a further post shows that the wake-ups did look and found
        // nothing due.
        ASSERT_TRUE(idlesPass("push", 3));
        EXPECT_EQ(postedAfter(before).size(), 2u);

        advanceRetryClock(pause.first);
        ASSERT_TRUE(idleUntil("push", [&] { return stored(refused.file_hash).change_timestamp == 0; }));
        EXPECT_EQ(postedAfter(before),
                  (std::vector<std::string>{refused.file_hash, older.file_hash, refused.file_hash}));
    }
}

TEST_F(Pushing, ATransientFailureIsSentAgainInTheSameRunOnceTheServiceAnswers) {
    const PushFault cases[] = {
        {"503", {{"status", 503}}},
        {"500", {{"status", 500}}},
        {"429", {{"status", 429}}},
        {"empty 200", {{"empty", true}}},
        {"unreadable 200", {{"garbage", true}}},
        {"dropped connection", {{"drop", true}, {"stall_ms", 10}}},
        // A redirect the client does not follow ends the transfer without a reply.
        {"no reply", {{"redirect", "ftp://127.0.0.1:1/"}}},
    };
    int64_t timestamp = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = postedHashes().size();
        const clipobj clip = textClip(std::string("answered ") + c.name, ++timestamp);
        nlohmann::json fault = c.fault;
        fault["path"] = "/push/";
        // Two failures and then a success make three posts of the same clip.
        fault["count"] = 2;
        ASSERT_TRUE(cloud.fault(fault));
        // The single start: the later tries must come from the run's own wake-ups.
        PushWorker::instance().run();
        ASSERT_TRUE(idleUntil("push", [&] { return stored(clip.file_hash).change_timestamp == 0; }));
        EXPECT_EQ(postedAfter(before), std::vector<std::string>(3, clip.file_hash));
        EXPECT_FALSE(stored(clip.file_hash).history_id.empty());
    }
}

TEST_F(Pushing, AServiceThatKeepsFailingIsAskedAgainOnlyAsThePausesEnd) {
    holdRetryClock();
    const Backoff pause = syncWorkerSeams().transient;
    // The count is far above the tries made here, so the service does not recover during the test.
    ASSERT_TRUE(cloud.fault({{"status", 503}, {"count", 1000}, {"path", "/push/"}}));
    const clipobj clip = textClip("keeps failing", 100);
    auto tries = [&] { return requests("/push/", "POST").size(); };
    // Wake-ups (each ends idle) and starts meanwhile ask nothing.
    auto quietFor = [&](size_t expected) {
        ASSERT_TRUE(idlesPass("push", 3));
        for (int i = 0; i < 5; ++i) PushWorker::instance().run();
        ASSERT_TRUE(idlesPass("push", 3));
        EXPECT_EQ(tries(), expected);
    };

    ASSERT_TRUE(pushUntilIdle());
    EXPECT_EQ(tries(), 1u);
    quietFor(1);
    advanceRetryClock(pause.first);
    ASSERT_TRUE(idleUntil("push", [&] { return tries() == 2; }));
    // The pause has doubled.
    quietFor(2);
    // After the second try the pause is twice the first: one more step p is only half of it, and
    // the next step completes 2p and brings the third try.
    advanceRetryClock(pause.first);
    quietFor(2);
    advanceRetryClock(pause.first);
    ASSERT_TRUE(idleUntil("push", [&] { return tries() == 3; }));
    quietFor(3);
    EXPECT_GT(stored(clip.file_hash).change_timestamp, 0);
}

TEST_F(Pushing, AClipThatGotNoReplyIsTriedAgainAfterItsPauseAndTheOthersGoMeanwhile) {
    holdRetryClock();
    const clipobj older = textClip("older", 100);
    const clipobj unanswered = textClip("unanswered", 200);
    // The redirect is met once, by the newer clip; the older one is still sent in the same run.
    ASSERT_TRUE(cloud.fault({{"redirect", "ftp://127.0.0.1:1/"}}));
    ASSERT_TRUE(pushUntilIdle());
    EXPECT_EQ(postedHashes(), (std::vector<std::string>{unanswered.file_hash, older.file_hash}));
    EXPECT_GT(stored(unanswered.file_hash).change_timestamp, 0);

    advanceRetryClock(syncWorkerSeams().transient.first);
    ASSERT_TRUE(idleUntil("push", [&] { return stored(unanswered.file_hash).change_timestamp == 0; }));
    EXPECT_EQ(postedHashes(), (std::vector<std::string>{unanswered.file_hash, older.file_hash, unanswered.file_hash}));
    EXPECT_EQ(stored(older.file_hash).change_timestamp, 0);
}

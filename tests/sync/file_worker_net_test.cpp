// The clip data file worker against build/tools/localcloud and its object store.
#include <gtest/gtest.h>

#include <optional>

#include "base/base64.h"
#include "base/data_paths.h"
#include "base/file_utils.h"
#include "store/favourite_manager.h"
#include "support/semaphore.h"
#include "sync/worker_fixture.h"

using norvane::test::LocalCloud;
using norvane::test::WorkerCloud;

namespace {

// An 8-byte PNG signature, 5000 filler bytes and "end", 5011 bytes in all. Tests append a suffix
// to get other data, and with it another hash and another clip.
const std::string kImage = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'q') + "end";

// Builds clips in a chosen state on each side, so that a test can set exactly the condition that
// should start or prevent a transfer. Here file_ready only marks the local row; the service holds
// the bytes only after giveService().
class Files : public WorkerCloud {
protected:
    explicit Files(std::vector<std::string> args = {}) : WorkerCloud(std::move(args)) {}

    // A clean image clip known to the service by `history_id`; its data file
    // is here when `present`.
    clipobj imageClip(const std::string& data, int64_t timestamp, const std::string& history_id, bool file_ready,
                      bool present) {
        clipobj clip;
        clip.content = "[image]";
        clip.file_hash = md5Hex(data);
        clip.timestamp = timestamp;
        clip.type = "image_png+enc";
        clip.key_hash = E2EEManager::instance().keyHash();
        clip.file_size = static_cast<int64_t>(data.size());
        if (present) {
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
            // be used in a function that returns a clip.
            EXPECT_TRUE(clipfile::save(data, clip));
        }
        dbkeeper::save(clip);
        if (!history_id.empty()) dbkeeper::set_history_id(history_id, clip.file_hash);
        if (file_ready) {
            clip.file_ready = 1;
            dbkeeper::set_file_ready(clip);
        }
        // Returns the row as read back from the store, so the caller's copy carries the ID and
        // marks set by the separate calls above.
        return stored(clip.file_hash);
    }
    // The bytes come back still encrypted, as the service holds them; a test that wants the
    // content decrypts them. An unknown hash gives an empty string.
    std::string serviceFile(const std::string& hash) {
        const auto files = account()["files"];
        return files.contains(hash) ? base64Decode(files[hash].get<std::string>()) : std::string();
    }
    void giveService(const std::string& hash, const std::string& bytes) {
        const auto encrypted = E2EEManager::instance().encryptFileData(bytes);
        ASSERT_TRUE(cloud.setUser("tokA", {{"files", {{hash, base64Encode(encrypted->data(), encrypted->size())}}}}));
    }
    // Counts the first request of each kind of transfer: the grant for an upload, the file itself
    // for a download.
    size_t transfers() { return requests("/get_upload_token/").size() + requests("/download_file/").size(); }
};

}  // namespace

// The first clip would be due for upload and the second for download, with its file ready on the
// service. The missing ID is all that keeps them from being transferred.
TEST_F(Files, AClipWithoutServiceIdIsNeverTransferred) {
    imageClip(kImage, 100, "", false, true);
    const clipobj wanted = imageClip(kImage + "2", 200, "", true, false);
    giveService(wanted.file_hash, kImage + "2");
    ASSERT_TRUE(filesUntilIdle());
    settle();
    EXPECT_EQ(transfers(), 0u);
}

TEST_F(Files, OnlyAFileOnOneSideIsTransferred) {
    struct Case {
        bool file_ready, present;
        const char* expected;  // the path asked, or "" for none
    } cases[] = {
        {true, true, ""}, {true, false, "/download_file/"}, {false, true, "/get_upload_token/"}, {false, false, ""}};
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each row its own data, hash, timestamp and ID (501 to 504), so no row
        // meets a clip left by an earlier one.
        const std::string data = kImage + std::to_string(++n);
        const std::string hash = md5Hex(data);
        if (c.file_ready) giveService(hash, data);
        const size_t uploads = requests("/get_upload_token/").size();
        const size_t downloads = requests("/download_file/").size();
        imageClip(data, 100 * n, std::to_string(500 + n), c.file_ready, c.present);
        ASSERT_TRUE(filesUntilIdle());
        settle();
        const std::string label = std::to_string(c.file_ready) + "/" + std::to_string(c.present);
        // The request log grows over the whole loop, so each row compares against the counts taken
        // before its clip was made.
        EXPECT_EQ(requests("/get_upload_token/").size() - uploads,
                  std::string(c.expected) == "/get_upload_token/" ? 1u : 0u)
            << label;
        EXPECT_EQ(requests("/download_file/").size() - downloads,
                  std::string(c.expected) == "/download_file/" ? 1u : 0u)
            << label;
        // Afterwards both sides hold the file wherever one did.
        const clipobj after = stored(hash);
        // In the last row neither side has the file, so there is nothing that could have been
        // brought into step.
        if (c.file_ready || c.present) {
            EXPECT_EQ(after.file_ready, 1u) << label;
            EXPECT_TRUE(fileExists(filesV1Path(hash))) << label;
            EXPECT_FALSE(serviceFile(hash).empty()) << label;
        }
    }
}

// The upload meets its 201 at the object store, the download at the service. After the rejected
// download no file is written and the clip keeps its ID "602", unlike after a 404.
TEST_F(Files, AnUploadAnswered201CountsADownloadAnswered201DoesNot) {
    const clipobj up = imageClip(kImage, 200, "601", false, true);
    ASSERT_TRUE(cloud.control("store_fault", {{"status", 201}}));
    ASSERT_TRUE(filesUntilIdle());
    EXPECT_EQ(stored(up.file_hash).file_ready, 1u);
    EXPECT_EQ(requests("/get_upload_token/").size(), 1u);

    const clipobj down = imageClip(kImage + "down", 300, "602", true, false);
    giveService(down.file_hash, kImage + "down");
    ASSERT_TRUE(cloud.fault({{"status", 201}}));
    ASSERT_TRUE(filesUntilIdle());
    EXPECT_EQ(requests("/download_file/").size(), 1u);
    EXPECT_FALSE(fileExists(filesV1Path(down.file_hash)));
    EXPECT_EQ(stored(down.file_hash).history_id, "602");
}

TEST_F(Files, A404MakesEveryRowOfTheHashForgetTheServiceCopy) {
    struct Case {
        bool download;
    } cases[] = {{true}, {false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string data = kImage + "gone" + std::to_string(++n);
        clipobj clip = imageClip(data, 100 * n, std::to_string(700 + n), c.download, !c.download);
        // A second row with the same hash in another category. The ID is then set by hash, so the
        // test can see whether the 404 clears more than the row being transferred.
        clipobj second = clip;
        second.category = "pinned";
        dbkeeper::save(second);
        dbkeeper::set_history_id(clip.history_id, clip.file_hash);
        dbkeeper::set_file_ready(clip);
        // The download needs no fault: the service was never given this file. An upload grant
        // would succeed, so its 404 has to be ordered.
        if (!c.download) {
            ASSERT_TRUE(cloud.fault({{"status", 404}}));
        }
        ASSERT_TRUE(filesUntilIdle()) << c.download;
        int64_t rows = 0, remembered = 0;
        dbfetcher::instance().exec([&](sqlite::database& d) {
            // count(column) skips nulls and the sums count non-zero values, so the total is 0 only
            // when all four marks are gone from both rows. One history_id left on one row would
            // make it 1.
            d << "select count(*), count(history_id) + sum(file_id != 0) + sum(file_ready != 0) + count(key_hash) "
                 "from history where file_hash = ?;"
              << clip.file_hash >>
                [&](int64_t all, int64_t marks) {
                    rows = all;
                    remembered = marks;
                };
        });
        EXPECT_EQ(rows, 2) << c.download;
        EXPECT_EQ(remembered, 0) << c.download;
    }
}

TEST_F(Files, AfterAnUpload404TheNextTransferWaitsForThePause) {
    // Ten minutes outlasts the test, so the pause cannot run out by itself and let the second
    // upload through.
    syncWorkerSeams().delay = std::chrono::minutes(10);
    // The clip with timestamp 200 goes before the one with 100, so the single 404 meets this one
    // and the second is left waiting.
    const clipobj first = imageClip(kImage + "first", 200, "801", false, true);
    const clipobj second = imageClip(kImage + "second", 100, "802", false, true);
    ASSERT_TRUE(cloud.fault({{"status", 404}}));
    FileWorker::instance().run();
    settle();
    ASSERT_TRUE(stored(first.file_hash).history_id.empty());
    // The 404's completion has run; a start within the pause is ignored.
    FileWorker::instance().run();
    settle();
    EXPECT_EQ(requests("/get_upload_token/").size(), 1u);
    EXPECT_EQ(stored(second.file_hash).file_ready, 0u);
    dispatch_timers_shut_down();
}

TEST_F(Files, AFavouriteMissingItsCopyGetsItAndTheWorkerGoesOn) {
    clipobj favourite = imageClip(kImage + "fav", 300, "901", true, true);
    FavouriteManager::setFavourite(favourite.file_hash, 1700000000);
    // Only the favourite's copy is removed. The clip's own data file is still here, so the copy
    // can be made locally, which the empty download list below confirms.
    std::filesystem::remove(favouritePath(favourite.file_hash));
    const clipobj older = imageClip(kImage + "older", 100, "902", false, true);

    ASSERT_TRUE(filesUntilIdle());
    EXPECT_TRUE(fileExists(favouritePath(favourite.file_hash)));
    EXPECT_TRUE(stored(favourite.file_hash).local_file_ok);
    EXPECT_EQ(stored(favourite.file_hash).history_id, "901");
    EXPECT_TRUE(requests("/download_file/").empty());
    // The older clip comes after the favourite in the worker's order, so its upload shows that
    // mending the copy did not end the run.
    EXPECT_EQ(stored(older.file_hash).file_ready, 1u);
}

TEST_F(Files, APrivateClipIsNeverUploaded) {
    // With an ID, a local file and no copy on the service, this clip meets the other conditions
    // for an upload; the private mark is what holds it back.
    const clipobj secret = imageClip(kImage + "secret", 100, "1001", false, true);
    dbkeeper::set_secret(secret, true);
    ASSERT_TRUE(filesUntilIdle());
    settle();
    EXPECT_TRUE(requests("/get_upload_token/").empty());
    EXPECT_TRUE(serviceFile(secret.file_hash).empty());
}

TEST_F(Files, ARefusedTransferDoesNotHoldUpTheOlderOnesAndIsTriedAgainAfterItsPause) {
    // With the retry clock held, the pause passes only when the test advances it, so a slow
    // machine cannot cause an early retry.
    holdRetryClock();
    const Backoff pause{std::chrono::milliseconds(100), std::chrono::milliseconds(800)};
    syncWorkerSeams().refused = pause;
    const clipobj older = imageClip(kImage + "older", 100, "1101", false, true);
    // The newer timestamp puts this clip first, so it takes the 403 and the older one follows it.
    const clipobj refused = imageClip(kImage + "refused", 200, "1102", false, true);
    ASSERT_TRUE(cloud.control("store_fault", {{"status", 403}}));
    ASSERT_TRUE(filesUntilIdle());
    // A second run while the clock stands still must not try the refused clip again: the count
    // stays at 2, one grant for each clip.
    ASSERT_TRUE(filesUntilIdle());
    EXPECT_EQ(stored(older.file_hash).file_ready, 1u);
    EXPECT_EQ(stored(refused.file_hash).file_ready, 0u);
    EXPECT_EQ(requests("/get_upload_token/").size(), 2u);

    // Moves the clock by exactly the first pause, 100 ms. The test calls no run() after it, and
    // the third grant request is the retry.
    advanceRetryClock(pause.first);
    ASSERT_TRUE(idleUntil("file", [&] { return stored(refused.file_hash).file_ready == 1u; }));
    EXPECT_EQ(requests("/get_upload_token/").size(), 3u);
    EXPECT_EQ(*E2EEManager::instance().decryptFileData(serviceFile(refused.file_hash)), kImage + "refused");
}

TEST_F(Files, ATransientFailureIsTransferredInTheSameRunOnceTheServiceAnswers) {
    // The tries are the failing answers plus the one that succeeds: a fault with count 2 gives 3,
    // one without a count gives 2.
    const struct {
        const char* name;
        bool download;
        nlohmann::json fault;  // on the service; null for one on the object store
        int storeStatus;
        size_t tries;
    } cases[] = {
        {"upload grant 503", false, {{"status", 503}, {"count", 2}, {"path", "/get_upload_token/"}}, 0, 3},
        {"upload grant unanswered", false, {{"drop", true}, {"stall_ms", 10}, {"path", "/get_upload_token/"}}, 0, 2},
        {"object store 500", false, nullptr, 500, 2},
        {"object store 429", false, nullptr, 429, 2},
        {"download 503", true, {{"status", 503}, {"count", 2}, {"path", "/download_file/"}}, 0, 3},
        {"download 429", true, {{"status", 429}, {"path", "/download_file/"}}, 0, 2},
        {"download unanswered", true, {{"drop", true}, {"stall_ms", 10}, {"path", "/download_file/"}}, 0, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = kImage + "transient" + std::to_string(++n);
        const std::string hash = md5Hex(data);
        const char* path = c.download ? "/download_file/" : "/get_upload_token/";
        const size_t before = requests(path).size();
        if (c.download) giveService(hash, data);
        imageClip(data, 100 * n, std::to_string(1400 + n), c.download, !c.download);
        if (c.fault.is_null()) {
            ASSERT_TRUE(cloud.control("store_fault", {{"status", c.storeStatus}}));
        } else {
            ASSERT_TRUE(cloud.fault(c.fault));
        }
        FileWorker::instance().run();
        // A download's row is marked file_ready from the start, so only the file's arrival shows
        // that it is done. For an upload the file is here already and the mark is what changes.
        ASSERT_TRUE(idleUntil(
            "file", [&] { return c.download ? fileExists(filesV1Path(hash)) : stored(hash).file_ready == 1u; }));
        // Object store failures are counted by grant requests too, since a repeated upload asks
        // for a new grant: one failure gives 2.
        EXPECT_EQ(requests(path).size() - before, c.tries);
    }
}

// Keeps the service's state in a file, so that a second service process can take up the account
// where the first one left it.
class FilesWithState : public Files {
protected:
    FilesWithState() : Files({"--state", statePath()}) {}
    // Static because the constructor calls it for the base class's arguments, before this object's
    // own part exists. The process ID keeps test programs running side by side from sharing a
    // file.
    static std::string statePath() {
        return (std::filesystem::temp_directory_path() / ("localcloud-state-" + std::to_string(getpid()) + ".json"))
            .string();
    }
    void TearDown() override {
        Files::TearDown();
        std::filesystem::remove(statePath());
    }
};

TEST_F(FilesWithState, AnUploadCutByAServiceRestartIsSentLater) {
    const clipobj image = imageClip(kImage + "restart", 50, "1201", false, true);
    // The service goes away while the upload waits its turn on the client's queue.
    norvane::test::Semaphore entered, released;
    // Occupies the client's queue so that the upload has to line up behind this block. Waiting for
    // `entered` makes sure the block is running before the worker starts, and the 60 s bound frees
    // the queue even if the test fails before the release.
    dispatch_async(ApiClient::instance().queue, [&] {
        entered.signal();
        released.wait(60);
    });
    ASSERT_TRUE(entered.wait());
    FileWorker::instance().run();
    ASSERT_EQ(cloud.stop(), 0);
    // The queue is released only now, with the service already stopped, so the waiting upload
    // finds nobody to answer and the clip stays unmarked.
    ASSERT_TRUE(runUntilIdle("file", [&] { released.signal(); }));
    EXPECT_EQ(stored(image.file_hash).file_ready, 0u);

    // The same state file and token bring back the same account, but under another root address,
    // so the client's setting has to be changed to it.
    LocalCloud restarted({"--token", "tokA", "--state", statePath()});
    ASSERT_TRUE(restarted.started());
    SettingsStore::instance().setString(SettingKeys::config_api_root, restarted.root());
    // Its retry may be under way against the stopped service; one after it reaches the new one.
    FileWorker::instance().run();
    ASSERT_TRUE(idleUntil("file", [&] { return stored(image.file_hash).file_ready == 1u; }));
    // Asks the restarted service directly, because the fixture's helpers speak to the one that was
    // stopped.
    const auto files = restarted.users()["tokA@localcloud"]["files"];
    ASSERT_TRUE(files.contains(image.file_hash));
    EXPECT_EQ(*E2EEManager::instance().decryptFileData(base64Decode(files[image.file_hash].get<std::string>())),
              kImage + "restart");
}

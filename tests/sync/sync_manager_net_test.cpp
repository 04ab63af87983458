// The pull by scope and the favourite change loop of one device against
// build/tools/localcloud.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "api/signed_in_cloud.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/failing_reads.h"
#include "store/favourite_manager.h"
#include "support/semaphore.h"
#include "sync/sync_manager.h"

using clip::sync::kFavouriteChanged;
using clip::sync::SyncManager;
using clip::sync::SyncModel;
using clip::sync::SyncTask;
using norvane::test::failClipReads;
using norvane::test::FailingReads;
using norvane::test::kRowReads;
using norvane::test::Semaphore;
using norvane::test::SignedInCloud;
using norvane::test::WithFailingReads;

namespace {

// Checks SyncManager's two jobs on one device: pulling clips by scope, and sending the favourite
// changes recorded as rows of the sync table. A pull asks for the service's hash list, drops what
// is held locally, fetches the rest in chunks and ends with its completion. The change loop takes
// one row per step on the same queue, newest first, and each step queues the next. Tests therefore
// control timing through that queue: HeldQueue blocks it while calls pile up, and settleQueue
// drains it before results are read. Outcomes are read from the local store, the service's log and
// its account data.
clipobj stored(const std::string& hash) {
    clipobj clip;
    clip.file_hash = hash;
    dbkeeper::fetch(clip);
    return clip;
}

// The lookup goes by file_hash, the one field filled in here.
bool held(const std::string& hash) {
    clipobj clip;
    clip.file_hash = hash;
    return dbkeeper::exists(clip).present();
}

// A clip this device holds with its data file.
clipobj keptClip(const std::string& content, int64_t timestamp, const std::string& historyId, int64_t favourite) {
    clipobj clip;
    clip.content = content;
    // The hash is taken from the plain text, as in sealedItem(), so both sides name the same clip
    // alike and tests can find it by md5Hex(content).
    clip.file_hash = md5Hex(content);
    clip.timestamp = timestamp;
    // An empty id means that the service has never held the clip; some decisions about sending
    // changes depend on it.
    clip.history_id = historyId;
    clip.type = "text_txt+enc";
    clip.favourite = favourite;
    dbkeeper::save(clip);
    clipfile::save(content, clip);
    // Set after the data file is written, since the flag tells that the file is there.
    clip.set_local_file_ok(true);
    return clip;
}

int64_t changeRows() {
    int64_t rows = 0;
    // Counts rows of every type, also those the loop does not handle, so 0 means that the whole
    // table is empty.
    dbfetcher::instance().exec([&](sqlite::database& d) { d << "select count(*) from sync;" >> rows; });
    return rows;
}

// Keeps "sync queu" busy until released, so that calls made meanwhile queue up.
class HeldQueue {
public:
    // The block holds its own reference to the gate and can therefore outlive this object.
    HeldQueue() {
        dispatch_async(SyncManager::instance().queue, [gate = gate] { gate->wait(60); });
    }
    // Leaving the scope opens the queue, also when an assertion returns early from the test.
    ~HeldQueue() { release(); }
    void release() {
        // Signals at most once, so an explicit release() followed by the destructor leaves no
        // extra count on the gate.
        if (!released) gate->signal();
        released = true;
    }

private:
    std::shared_ptr<Semaphore> gate = std::make_shared<Semaphore>();
    bool released = false;
};

// Waits until every block queued on "sync queu" so far has run.
void settleQueue() {
    // An empty block run synchronously on a serial queue returns after everything queued before
    // it. Calling this from that queue would deadlock, and calling it under a HeldQueue would wait
    // for the gate.
    dispatch_sync(SyncManager::instance().queue, [] {});
}

// Lets the change loop run until `done` holds; each step that goes on queues
// the next before it ends, so a block queued after it runs after it.
bool changeLoopUntil(const std::function<bool()>& done) {
    // The number of rounds is bounded, so a loop that stops early gives false here instead of
    // hanging the test.
    for (int round = 0; round < 2000; ++round) {
        settleQueue();
        if (done()) return true;
    }
    return false;
}

class PullByScope : public SignedInCloud {
protected:
    void SetUp() override {
        SignedInCloud::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be looked at here.
        if (HasFatalFailure()) return;
        // Large enough to keep the hundreds of clips used below; the same number goes to the
        // service as the limit of the hash list.
        AppInfo::instance().setHistoryCount(1000);
        auto& center = NotificationCenter::instance();
        center.addObserver(this, NotificationNames::data_history_changed,
                           [this](std::shared_ptr<void>) { ++historyChanged; });
        center.addObserver(this, NotificationNames::encrypt_zero_changed,
                           [this](std::shared_ptr<void>) { ++keyChanged; });
        center.addObserver(this, "test::marker", [this](std::shared_ptr<void>) { marker->signal(); });
    }
    void TearDown() override {
        // The centre outlives each test and the observers capture `this`, so a name added in SetUp
        // must be added to this list too, or a later post would reach a destroyed fixture.
        auto& center = NotificationCenter::instance();
        for (const char* name :
             {NotificationNames::data_history_changed, NotificationNames::encrypt_zero_changed, "test::marker"})
            center.removeObserver(this, name);
    }

    // Runs an accepted pull of the scope to its end.
    bool pull(SyncTask::SyncTaskType scope) {
        // Shared with the completion, which may still run after the wait below has given up.
        auto done = std::make_shared<Semaphore>();
        // False means either that the pull was refused or, from the wait, that it did not end in
        // time.
        if (!SyncManager::instance().sync(scope, [done] { done->signal(); })) return false;
        return done->wait(120);
    }

    // Every notification posted so far has been delivered.
    void settleNotifications() {
        // The marker goes through the same centre after the earlier posts, so its arrival shows
        // that they were delivered; tests call this before reading the counters.
        NotificationCenter::instance().post("test::marker");
        ASSERT_TRUE(marker->wait(30));
    }

    // An item of the service, its content sealed under the current data key.
    nlohmann::json sealedItem(const std::string& content, int64_t timestamp, int64_t favourite = 0) {
        // Needs a loaded data key. The file hash is of the plain text, not of the sealed content,
        // and the id follows from the time: timestamp 10 gives "9010". Items of one account
        // therefore need distinct times.
        auto& keys = E2EEManager::instance();
        return {{"content", keys.encryptText(content)},
                {"key_hash", keys.keyHash()},
                {"file_hash", md5Hex(content)},
                {"timestamp", timestamp},
                {"history_id", std::to_string(9000 + timestamp)},
                {"type", "text_txt+enc"},
                {"favourite", favourite},
                {"device_name", "device A"}};
    }

    // The logged requests to a path, oldest first.
    std::vector<nlohmann::json> requests(const std::string& path) {
        std::vector<nlohmann::json> found;
        // The path must match in full, so requests to "/sync/pull/list/" are not counted under
        // "/sync/pull/".
        for (const auto& entry : cloud.log())
            if (entry["path"] == path) found.push_back(entry);
        return found;
    }

    // Atomic, because the observers need not run on the test's own thread.
    std::atomic<int> historyChanged{0};
    std::atomic<int> keyChanged{0};
    std::shared_ptr<Semaphore> marker = std::make_shared<Semaphore>();
};

// The hashes of items in the order the service lists them (newest first).
std::vector<std::string> newestFirst(const nlohmann::json& items) {
    std::vector<std::pair<int64_t, std::string>> order;
    for (const auto& item : items) order.emplace_back(item["timestamp"].get<int64_t>(), item["file_hash"]);
    // Compares times only; items with equal times could come out in either order, so callers give
    // each item its own.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> hashes;
    for (const auto& [time, hash] : order) hashes.push_back(hash);
    return hashes;
}

}  // namespace

TEST(SyncTaskParts, ChunksKeepOrderAndMissingKeepsRepeats) {
    std::vector<std::string> hashes;
    for (int i = 0; i < 250; ++i) hashes.push_back(std::to_string(i));
    // 250 hashes in chunks of 100 give 100, 100 and 50; an empty list gives no chunk at all, so
    // nothing would be requested for it.
    const auto chunks = SyncTask::chunk(hashes, 100);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 100u);
    EXPECT_EQ(chunks[1].front(), "100");
    EXPECT_EQ(chunks[2].size(), 50u);
    EXPECT_EQ(chunks[2].back(), "249");
    EXPECT_TRUE(SyncTask::chunk({}, 100).empty());

    SyncPullHashListResponse reply;
    for (const char* hash : {"b", "a", "c", "b"}) reply.add_hash_list()->set_file_hash(hash);
    // Only the hash held locally is taken out. Order and repeats of the reply stay: b, a, c, b
    // without a is b, c, b.
    EXPECT_EQ(SyncTask::missingHashes(reply, {"a"}), (std::vector<std::string>{"b", "c", "b"}));
}

TEST_F(PullByScope, FetchesWhatIsMissingInChunksOfAHundredInTheServicesOrder) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 260; ++i) items.push_back(sealedItem("clip number " + std::to_string(i), 1000 + i));
    // Ten of them are here already.
    for (int i = 0; i < 10; ++i) keptClip("clip number " + std::to_string(i * 26), 1000 + i * 26, "", 0);
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", items}}));
    // Empties the request log, so that the counts below cover the pull alone.
    ASSERT_TRUE(cloud.control("reset"));
    // Worked out before the pull, because held() answers differently afterwards.
    std::vector<std::string> missing;
    for (const auto& hash : newestFirst(items))
        if (!held(hash)) missing.push_back(hash);
    ASSERT_EQ(missing.size(), 250u);

    ASSERT_TRUE(pull(SyncTask::NonFavourites));

    const auto lists = requests("/sync/pull/list/");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["message"]["type"], "non_fav");
    // The limit is the history count set in SetUp.
    EXPECT_EQ(lists[0]["message"]["limit"], 1000);
    const auto fetches = requests("/sync/pull/");
    ASSERT_EQ(fetches.size(), 3u);
    EXPECT_EQ(fetches[0]["message"]["hash_list"],
              nlohmann::json(std::vector<std::string>(missing.begin(), missing.begin() + 100)));
    EXPECT_EQ(fetches[1]["message"]["hash_list"],
              nlohmann::json(std::vector<std::string>(missing.begin() + 100, missing.begin() + 200)));
    EXPECT_EQ(fetches[2]["message"]["hash_list"],
              nlohmann::json(std::vector<std::string>(missing.begin() + 200, missing.end())));

    for (int i = 0; i < 260; ++i) {
        const std::string content = "clip number " + std::to_string(i);
        const clipobj local = stored(md5Hex(content));
        ASSERT_EQ(local.content, content);
        EXPECT_TRUE(local.local_file_ok) << content;
        EXPECT_EQ(*clipfile::read(local), content);
        // The multiples of 26 were here before and are not fetched, so the service's fields are
        // checked on the others only.
        if (i % 26 != 0) {
            EXPECT_EQ(local.file_id, 999);
            EXPECT_EQ(local.history_id, std::to_string(9000 + 1000 + i));
            // A pulled clip must not look changed, or the push worker would send it back to the
            // service.
            EXPECT_EQ(local.change_timestamp, 0);
            EXPECT_EQ(local.category, "history");
        }
    }
    settleNotifications();
    // One notification for the whole pull, not one for each of its three chunks.
    EXPECT_EQ(historyChanged, 1);
}

// Pulled content is stored as the incremental pull stores it: as the text
// under the loaded key, and not at all when it cannot be read as such.
TEST_F(PullByScope, StoresItemsAsPlainTextAndPassesOverWhatCannotBeRead) {
    auto& keys = E2EEManager::instance();
    const std::string sealed = "sealed text", plain = "plain text";
    // Four kinds of item: sealed under the loaded key, plain with an empty key hash, marked with a
    // foreign key hash, and marked with the right hash but unreadable. The third is in fact sealed
    // with the loaded key, so it is its key_hash that must keep it out, not a failed decryption.
    const nlohmann::json items = nlohmann::json::array({
        sealedItem(sealed, 100),
        {{"content", plain}, {"key_hash", ""}, {"file_hash", md5Hex(plain)}, {"timestamp", 101}, {"history_id", "2"}},
        {{"content", keys.encryptText("under another key")},
         {"key_hash", std::string(64, 'f')},
         {"file_hash", md5Hex("under another key")},
         {"timestamp", 103},
         {"history_id", "4"},
         {"file_ready", 1}},
        {{"content", "broken"},
         {"key_hash", keys.keyHash()},
         {"file_hash", md5Hex("broken")},
         {"timestamp", 104},
         {"history_id", "5"},
         {"file_ready", 1}},
    });
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", items}}));
    ASSERT_TRUE(pull(SyncTask::All));

    for (const std::string& content : {sealed, plain}) {
        const clipobj local = stored(md5Hex(content));
        EXPECT_EQ(local.content, content);
        EXPECT_TRUE(local.local_file_ok) << content;
        // Checked first, because the next line dereferences the result.
        ASSERT_TRUE(clipfile::read(local));
        EXPECT_EQ(*clipfile::read(local), content);
    }
    // No row may exist at all, not even one without content.
    EXPECT_FALSE(held(md5Hex("under another key")));
    EXPECT_FALSE(held(md5Hex("broken")));
}

TEST_F(PullByScope, ASecondChunkThatFailsKeepsTheFirstAndPostsNothing) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 250; ++i) items.push_back(sealedItem("chunked " + std::to_string(i), 2000 + i));
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", items}}));
    ASSERT_TRUE(cloud.control("reset"));
    // The first fetch is let through and the second gets status 500.
    ASSERT_TRUE(cloud.fault({{"path", "/sync/pull/"}, {"after", 1}, {"status", 500}}));

    ASSERT_TRUE(pull(SyncTask::NonFavourites));

    // Two requests, not three: the pull ends at the failed chunk and does not ask for the last 50.
    EXPECT_EQ(requests("/sync/pull/").size(), 2u);
    const auto order = newestFirst(items);
    // Chunks go newest first, so the 100 newest clips are held and the other 150 are not.
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(held(order[i]), i < 100) << i;
    settleNotifications();
    // The change notification belongs to a pull that went through; the 100 clips stored here do
    // not cause one.
    EXPECT_EQ(historyChanged, 0);
}

TEST_F(PullByScope, TheSameScopeTwiceIsOnePullAndTheRefusedCallIsTold) {
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", nlohmann::json::array({sealedItem("one clip", 10)})}}));
    ASSERT_TRUE(cloud.control("reset"));
    auto& manager = SyncManager::instance();
    auto first = std::make_shared<Semaphore>(), favourites = std::make_shared<Semaphore>();
    auto refusedCapture = std::make_shared<int>(0);
    std::weak_ptr<int> refusedDone = refusedCapture;
    {
        // Keeps the first pull queued, so the second call for its scope is sure to meet it in
        // flight.
        HeldQueue hold;
        EXPECT_TRUE(manager.sync(SyncTask::NonFavourites, [first] { first->signal(); }));
        // The capture is moved into the completion, which is then its only owner; the weak pointer
        // expires as soon as the refused completion is destroyed.
        EXPECT_FALSE(manager.sync(SyncTask::NonFavourites, [capture = std::move(refusedCapture)] { ++*capture; }));
        // Refused: the completion is not kept anywhere, so nobody can wait on it.
        EXPECT_TRUE(refusedDone.expired());
        // Scopes are tracked separately, so a pull of another one is accepted meanwhile.
        EXPECT_TRUE(manager.sync(SyncTask::Favourites, [favourites] { favourites->signal(); }));
        EXPECT_TRUE(manager.inFlight(SyncTask::NonFavourites));
    }
    ASSERT_TRUE(first->wait(60));
    ASSERT_TRUE(favourites->wait(60));
    const auto lists = requests("/sync/pull/list/");
    // Two lists for three calls, in the order in which the pulls were accepted.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]["message"]["type"], "non_fav");
    EXPECT_EQ(lists[1]["message"]["type"], "fav");
    EXPECT_FALSE(manager.inFlight(SyncTask::NonFavourites));
    // Free again once ended.
    EXPECT_TRUE(pull(SyncTask::NonFavourites));
}

TEST_F(PullByScope, IsRefusedWithoutAScopeAKeyOrASignIn) {
    auto& manager = SyncManager::instance();
    EXPECT_FALSE(manager.sync(SyncTask::None, [] {}));
    // Signed in but without a data key, both ways of starting a pull are refused.
    E2EEManager::instance().clearKey();
    EXPECT_FALSE(manager.sync(SyncTask::NonFavourites, [] {}));
    EXPECT_FALSE(FavouriteManager::pullFavourites([] {}));
    SettingsStore::instance().remove(SettingKeys::user_token);
    EXPECT_FALSE(manager.sync(SyncTask::All, [] {}));
    // The refusals come before any request is made.
    EXPECT_TRUE(requests("/sync/pull/list/").empty());
}

TEST_F(PullByScope, AFailedHashListStillEndsWithTheCompletion) {
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", nlohmann::json::array({sealedItem("unfetched", 10)})}}));
    ASSERT_TRUE(cloud.fault({{"path", "/sync/pull/list/"}, {"status", 500}}));
    // pull() returns true only if the completion ran, so this line also proves that a failed list
    // does not leave the caller waiting.
    ASSERT_TRUE(pull(SyncTask::NonFavourites));
    EXPECT_TRUE(requests("/sync/pull/").empty());
    EXPECT_FALSE(held(md5Hex("unfetched")));
}

TEST_F(PullByScope, AKeyChangedAtTheServiceDropsTheKey) {
    // The service now names a key hash other than that of the key loaded here. The pull notices
    // this at the hash list and drops the local key before fetching any item.
    E2EEKeyRecord other = record;
    other.key_hash = std::string(64, 'a');
    ASSERT_TRUE(cloud.setUser(
        "tokA", {{"key", other.toJson()}, {"items", nlohmann::json::array({sealedItem("under the old key", 10)})}}));
    ASSERT_TRUE(pull(SyncTask::NonFavourites));
    EXPECT_FALSE(E2EEManager::instance().isReady());
    EXPECT_TRUE(requests("/sync/pull/").empty());
    settleNotifications();
    // Observers are told once, so that the rest of the program can react to the lost key.
    EXPECT_EQ(keyChanged, 1);
}

// The favourites scope compares with the local favourites only; a clip held
// as a non-favourite is fetched again and the later decision wins.
TEST_F(PullByScope, FavouritesTakeTheMarkOfLargerMagnitude) {
    // The sign tells mark from unmark and the magnitude orders the decisions: -500 against the
    // service's 1000 becomes 1000, while -5000 against 2000 stays -5000.
    const clipobj olderUnmark = keptClip("unmarked before", 100, "1", -500);
    const clipobj laterUnmark = keptClip("unmarked after", 101, "2", -5000);
    // Already a local favourite, so its hash is not missing in this scope and it is not fetched;
    // the mark stays 700 although the service has 800.
    const clipobj alreadyFavourite = keptClip("favourite here", 102, "3", 700);
    const nlohmann::json items =
        nlohmann::json::array({sealedItem("unmarked before", 100, 1000), sealedItem("unmarked after", 101, 2000),
                               sealedItem("favourite here", 102, 800), sealedItem("new favourite", 103, 900),
                               sealedItem("not a favourite", 104, 0)});
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", items}}));
    ASSERT_TRUE(cloud.control("reset"));
    auto done = std::make_shared<Semaphore>();
    ASSERT_TRUE(FavouriteManager::pullFavourites([done] { done->signal(); }));
    ASSERT_TRUE(done->wait(60));

    const auto lists = requests("/sync/pull/list/");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["message"]["type"], "fav");
    const auto fetches = requests("/sync/pull/");
    ASSERT_EQ(fetches.size(), 1u);
    // Newest first by clip time, not by mark: 103, 101, 100. Item 102 is a favourite here already,
    // and 104 is no favourite at the service.
    EXPECT_EQ(fetches[0]["message"]["hash_list"],
              nlohmann::json({md5Hex("new favourite"), md5Hex("unmarked after"), md5Hex("unmarked before")}));

    EXPECT_EQ(stored(olderUnmark.file_hash).favourite, 1000);
    // The file under favouritePath goes with a positive mark: the clip that became a favourite has
    // it, the one that stayed unmarked does not.
    EXPECT_TRUE(fileExists(favouritePath(olderUnmark.file_hash)));
    EXPECT_EQ(stored(laterUnmark.file_hash).favourite, -5000);
    EXPECT_FALSE(fileExists(favouritePath(laterUnmark.file_hash)));
    EXPECT_EQ(stored(alreadyFavourite.file_hash).favourite, 700);
    const clipobj arrived = stored(md5Hex("new favourite"));
    EXPECT_EQ(arrived.favourite, 900);
    EXPECT_TRUE(fileExists(favouritePath(arrived.file_hash)));
    EXPECT_FALSE(held(md5Hex("not a favourite")));
}

class FavouriteChanges : public PullByScope {
protected:
    // The service's mark of an item.
    int64_t serviceMark(const std::string& hash) {
        // Read afresh from the service at each call. The result is 0 for an unmarked item and also
        // for one the service does not hold.
        const nlohmann::json held = account();
        for (const auto& item : held.value("items", nlohmann::json::array()))
            if (item["file_hash"] == hash) return item.value("favourite", int64_t(0));
        return 0;
    }
    // What the pushes said, in order: (file hash, mark).
    std::vector<std::pair<std::string, int64_t>> pushes() {
        std::vector<std::pair<std::string, int64_t>> sent;
        for (const auto& entry : requests("/push/")) {
            // Other methods on this path are left out, so the result counts the posts alone.
            if (entry["method"] != "POST") continue;
            // The log keeps the body as a string, which has to be parsed a second time.
            const auto body = nlohmann::json::parse(entry["body"].get<std::string>());
            sent.emplace_back(body["history"]["file_hash"], body["history"]["favourite"]);
        }
        return sent;
    }
    // A clip this device and the service both hold.
    clipobj sharedClip(const std::string& content, int64_t timestamp) {
        // Setting the user's items replaces the list, so the present ones are read and extended;
        // clips shared earlier, with their marks, stay.
        nlohmann::json items = account().value("items", nlohmann::json::array());
        nlohmann::json files = account().value("files", nlohmann::json::object());
        items.push_back(sealedItem(content, timestamp));
        // The service holds its data too, so no transfer starts.
        files[md5Hex(content)] = "AA==";
        EXPECT_TRUE(cloud.setUser("tokA", {{"items", items}, {"files", files}}));
        // Gives the local clip the id that sealedItem() gave the service's copy, so both sides
        // mean the same item.
        return keptClip(content, timestamp, std::to_string(9000 + timestamp), 0);
    }
};

TEST_F(FavouriteChanges, AChangeGoesToTheServiceAndItsRowGoes) {
    clipobj clip = sharedClip("to be marked", 10);
    ASSERT_TRUE(cloud.control("reset"));
    // One call does it all: it sets the mark in the row and in the clip passed in, puts the file
    // in place, records the change and starts the loop.
    FavouriteManager::favourite(clip);
    EXPECT_GT(clip.favourite, 0);
    EXPECT_EQ(stored(clip.file_hash).favourite, clip.favourite);
    EXPECT_TRUE(fileExists(favouritePath(clip.file_hash)));
    ASSERT_TRUE(changeLoopUntil([] { return changeRows() == 0; }));
    EXPECT_EQ(serviceMark(clip.file_hash), clip.favourite);
    // One change, one post.
    EXPECT_EQ(pushes().size(), 1u);
}

TEST_F(FavouriteChanges, MarkThenUnmarkBeforeTheLoopRunsIsSentOnceWithTheUnmark) {
    clipobj clip = sharedClip("changed twice", 10);
    ASSERT_TRUE(cloud.control("reset"));
    {
        HeldQueue hold;
        FavouriteManager::favourite(clip);
        FavouriteManager::unfavourite(clip);
        // The two changes share one row, as they have the same hash and type; the mark is read
        // from the clip when the row is sent, so the last decision goes out.
        EXPECT_EQ(changeRows(), 1);
    }
    ASSERT_TRUE(changeLoopUntil([] { return changeRows() == 0; }));
    // Lets a surplus send show up before the posts are counted.
    settleQueue();
    const auto sent = pushes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_LT(sent[0].second, 0);
    EXPECT_LT(serviceMark(clip.file_hash), 0);
    EXPECT_FALSE(fileExists(favouritePath(clip.file_hash)));
}

TEST_F(FavouriteChanges, APrivateClipTheServiceNeverHeldGetsNoRow) {
    clipobj clip = keptClip("private clip", 10, "", 0);
    // Marked private both in the store and in this copy, which is the one handed to favourite().
    dbkeeper::set_secret(clip, true);
    clip.secert = true;
    FavouriteManager::favourite(clip);
    // The service has no item to update and must not learn of a private clip, so the change is
    // kept local; the mark and the favourite file are still made.
    EXPECT_EQ(changeRows(), 0);
    EXPECT_GT(stored(clip.file_hash).favourite, 0);
    EXPECT_TRUE(fileExists(favouritePath(clip.file_hash)));
}

TEST_F(FavouriteChanges, RowsWithoutAClipOrHashGoAndOtherRowsStopTheLoop) {
    const clipobj clip = sharedClip("still here", 10);
    ASSERT_TRUE(cloud.control("reset"));
    auto& manager = SyncManager::instance();
    {
        // All three rows have to be there before the first step, or the order in which they are
        // taken would vary.
        HeldQueue hold;
        manager.addModel({clip.file_hash, kFavouriteChanged});
        manager.addModel({md5Hex("deleted clip"), kFavouriteChanged});
        // Added last and so taken first.
        manager.addModel({"", kFavouriteChanged});
        manager.push();
    }
    // The row without a hash goes and stops that step; the next start goes on.
    settleQueue();
    // Of three rows only the one without a hash is gone.
    EXPECT_EQ(changeRows(), 2);
    manager.push();
    ASSERT_TRUE(changeLoopUntil([] { return changeRows() == 0; }));
    // The row of the deleted clip went without a request; the one post is for the clip still held.
    EXPECT_EQ(pushes().size(), 1u);

    // A type the loop does not know: it stops there and leaves the row, which would hold up older
    // rows behind it.
    manager.addModel({clip.file_hash, "other::changed"});
    manager.push();
    settleQueue();
    EXPECT_EQ(changeRows(), 1);
    EXPECT_EQ(manager.getUnProcessModel().type, "other::changed");
}

TEST_F(FavouriteChanges, AQuotaRefusalKeepsTheRowAndTheNextChangeSendsBothNewestFirst) {
    clipobj first = sharedClip("first change", 10);
    clipobj second = sharedClip("second change", 11);
    ASSERT_TRUE(cloud.control("reset"));
    // The fault is met by one request only, so the retry further down goes through.
    ASSERT_TRUE(cloud.fault({{"path", "/push/"},
                             {"status", 402},
                             {"body", R"({"code":402,"msg":"over","traffic":{"upload_size":9,"upload_limit":8}})"}}));
    FavouriteManager::favourite(first);
    // Waits for the post, not for an empty table, because the row is meant to stay.
    ASSERT_TRUE(changeLoopUntil([this] { return pushes().size() == 1; }));
    settleQueue();
    EXPECT_EQ(changeRows(), 1);

    FavouriteManager::favourite(second);
    ASSERT_TRUE(changeLoopUntil([] { return changeRows() == 0; }));
    const auto sent = pushes();
    // Three posts: the refused first change, then the second change, then the first again.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].first, second.file_hash);
    EXPECT_EQ(sent[2].first, first.file_hash);
    EXPECT_EQ(serviceMark(first.file_hash), first.favourite);
}

// A change that cannot be sent in a run (its clip may not leave in clear, or
// the service refuses it or answers with something unusable) is passed over for
// the older ones, and stays for the next run.
TEST_F(FavouriteChanges, AChangeThatCannotBeSentIsPassedOverAndStaysForTheNextRun) {
    struct Case {
        const char* what;
        bool plain;
        // Each case keeps the newer change from being sent in one way, and the older one must
        // still go.
        nlohmann::json fault;  // null: none
    } cases[] = {
        {"may not leave in clear", true, nullptr},
        {"refused", false, {{"path", "/push/"}, {"code", 7}}},
        {"unusable reply", false, {{"path", "/push/"}, {"garbage", true}}},
    };
    auto& manager = SyncManager::instance();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        // Times 10 and 11, then 20 and 21, then 30 and 31 keep the service's ids of the shared
        // clips distinct.
        const clipobj older = sharedClip("older change " + std::to_string(n), 10 * n);
        const clipobj newer = sharedClip("newer change " + std::to_string(n), 10 * n + 1);
        if (c.plain)
            dbfetcher::instance().exec([&](sqlite::database& d) {
                // Without "+enc" in its type the clip counts as plain, and its change may not be
                // sent.
                d << "update history set type = 'text_txt' where file_hash = ?;" << newer.file_hash;
            });
        ASSERT_TRUE(cloud.control("reset"));
        if (!c.fault.is_null()) {
            ASSERT_TRUE(cloud.fault(c.fault));
        }
        {
            // Both rows are recorded before the loop starts, with the newer one last, so it is
            // tried first and stands in the older one's way.
            HeldQueue hold;
            // setFavourite() changes only the clip here; unlike favourite(), it leaves recording
            // the row and starting the loop to the caller.
            FavouriteManager::setFavourite(older.file_hash, 1000 + n);
            manager.addModel({older.file_hash, kFavouriteChanged});
            FavouriteManager::setFavourite(newer.file_hash, 2000 + n);
            manager.addModel({newer.file_hash, kFavouriteChanged});
            manager.push();
        }
        // The plain clip is held back before any request, leaving one post; in the other cases the
        // failed post is logged too.
        const size_t tried = c.plain ? 1u : 2u;
        ASSERT_TRUE(changeLoopUntil([&] { return pushes().size() == tried && changeRows() == 1; }));
        settleQueue();
        EXPECT_EQ(pushes().back().first, older.file_hash);
        EXPECT_EQ(serviceMark(older.file_hash), 1000 + n);
        // The row left over is that of the change that failed.
        EXPECT_EQ(manager.getUnProcessModel().hash, newer.file_hash);

        // The next run tries it again; the service now takes what it refused.
        manager.push();
        settleQueue();
        if (c.plain) {
            EXPECT_EQ(pushes().size(), tried);
            EXPECT_EQ(changeRows(), 1);
            // This clip can never go out, so its row is taken away by hand; left in place, it
            // would spoil the next case's count of one remaining row.
            manager.removeModel({newer.file_hash, kFavouriteChanged});
        } else {
            ASSERT_TRUE(changeLoopUntil([] { return changeRows() == 0; }));
            EXPECT_EQ(serviceMark(newer.file_hash), 2000 + n);
        }
    }
}

// A change made while the previous one is on its way keeps its row, and is sent next.
TEST_F(FavouriteChanges, AChangeDuringTheSendIsNotLost) {
    clipobj clip = sharedClip("changed in flight", 10);
    ASSERT_TRUE(cloud.control("reset"));
    // The reply is held until the release below; the long delay only keeps it from coming earlier
    // by itself.
    ASSERT_TRUE(cloud.fault({{"path", "/push/"}, {"delay_ms", 60000}}));
    const int64_t marked = nowSeconds();
    FavouriteManager::setFavourite(clip.file_hash, marked);
    clip.favourite = marked;
    FavouriteManager::recordChange(clip);
    // The first send is held at the service.
    bool arrived = false;
    // Asks the service for its state until it has the request in hand; the number of tries is
    // bounded, so a send that never starts fails the test.
    for (int i = 0; i < 20000 && !arrived; ++i) arrived = cloud.stats().value("in_flight", 0) > 0;
    ASSERT_TRUE(arrived);
    // Ten more in magnitude than the mark on its way, so this later decision wins at the service
    // too.
    FavouriteManager::setFavourite(clip.file_hash, -(marked + 10));
    clip.favourite = -(marked + 10);
    // Recorded under the same hash and type as the change being sent. When the first send
    // succeeds, the loop must notice that the clip has changed since and keep the row.
    FavouriteManager::recordChange(clip);
    ASSERT_TRUE(cloud.control("release"));

    ASSERT_TRUE(changeLoopUntil([] { return changeRows() == 0; }));
    settleQueue();
    const auto sent = pushes();
    // The first post carried the mark; the second carries the unmark made meanwhile.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].second, -(marked + 10));
    EXPECT_EQ(serviceMark(clip.file_hash), -(marked + 10));
}

TEST_F(FavouriteChanges, AFavouritesPullStartsTheChangeLoop) {
    clipobj clip = sharedClip("waiting change", 10);
    ASSERT_TRUE(cloud.control("reset"));
    // A change left over from an earlier run.
    FavouriteManager::setFavourite(clip.file_hash, 1234);
    // Recorded without push(), so the row waits until something else starts the loop; here that is
    // the favourites pull.
    SyncManager::instance().addModel({clip.file_hash, kFavouriteChanged});
    auto done = std::make_shared<Semaphore>();
    ASSERT_TRUE(FavouriteManager::pullFavourites([done] { done->signal(); }));
    ASSERT_TRUE(done->wait(60));
    // The pull's completion does not wait for the change loop, so the row may still be there at
    // this point.
    ASSERT_TRUE(changeLoopUntil([] { return changeRows() == 0; }));
    EXPECT_EQ(serviceMark(clip.file_hash), 1234);
}

// The store's reads can fail on purpose from the start.
class UnreadableChanges : public WithFailingReads<FavouriteChanges> {};

// A change whose clip cannot be read, at the count or at the select, is not
// taken for a change whose clip is gone: its row stays and nothing is sent.
// Once the clip reads, the next run sends it once and its row goes.
TEST_F(UnreadableChanges, AChangeWhoseClipCannotBeReadStaysUntilItReads) {
    auto& manager = SyncManager::instance();
    int n = 0;
    for (const auto& c : kRowReads) {
        SCOPED_TRACE(c.what);
        ++n;
        const clipobj clip = sharedClip(std::string("unread change after ") + c.what, 10 * n);
        ASSERT_TRUE(cloud.control("reset"));
        FavouriteManager::setFavourite(clip.file_hash, 1000 + n);
        manager.addModel({clip.file_hash, kFavouriteChanged});
        // The count of failed reads runs on through all cases, so each compares with its own
        // starting value.
        const int failedBefore = FailingReads::pagesFailed();
        failClipReads({c.tree});
        manager.push();
        // Waits until a read has really failed; looking at the row earlier would prove nothing, as
        // the loop might not have reached it.
        ASSERT_TRUE(changeLoopUntil([&] { return FailingReads::pagesFailed() > failedBefore; }));
        // Each step queues the next before it ends: two more rounds see the run's end.
        settleQueue();
        settleQueue();
        EXPECT_EQ(changeRows(), 1);
        EXPECT_EQ(manager.getUnProcessModel().hash, clip.file_hash);
        // An unreadable clip is not a deleted one: dropping the row here would lose the user's
        // change for good.
        EXPECT_TRUE(pushes().empty());

        // Reads work again from here, but the stopped loop needs a new push() to go on.
        FailingReads::disarm();
        manager.push();
        ASSERT_TRUE(changeLoopUntil([] { return changeRows() == 0; }));
        settleQueue();
        const auto sent = pushes();
        // The log was emptied at the start of the case, so this counts one send for the failed run
        // and the good one together.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, clip.file_hash);
        EXPECT_EQ(sent[0].second, 1000 + n);
        EXPECT_EQ(serviceMark(clip.file_hash), 1000 + n);
    }
}

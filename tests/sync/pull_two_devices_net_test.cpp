// The pull by scope and the favourite changes between two devices of one
// account, each a norvane-syncagent process with its own HOME, against
// build/tools/localcloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/localcloud_process.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using norvane::test::LocalCloud;
using norvane::test::SyncAgent;

namespace {

const std::string kEmail = "bo@example.org";
const std::string kPassword = "pull by scope";
const std::string kPin = "604213";

// The fixture's member initialisers call this, so a TempHome has to be current before a test
// object is constructed.
fs::path root() { return norvane::test::TempHome::current()->root(); }

// Starts one service and two agents, signs both into one account under one key, and leaves each
// test to drive them with commands. A test checks a device through its replies to `row`, `rows`,
// `changes` and `notes`, and the service through its account data and request log. SetUp turns off
// file_as_sensitive on both devices.
class PullBetweenDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        for (SyncAgent* device : {a.get(), b.get()}) {
            ASSERT_TRUE(device->ready()) << device->hello().dump();
            device->must("set", {{"config::api_root", cloud.root()}, {"setting::privacy::file_as_sensitive", false}});
            // Transfers one after another without the pause of a running program.
            device->must("pace", {{"delay_ms", 0}});
        }
        // A goes first: it registers the account and creates the key, and B then signs in without
        // `register` and gives the PIN without `new`.
        token = a->must("signin", {{"email", kEmail}, {"password", kPassword}, {"register", true}}).value("token", "");
        keyHash = a->must("key", {{"pin", kPin}, {"new", true}}).value("key_hash", "");
        // A missing key_hash reads as an empty string, and two empty strings would pass the
        // comparison with B's hash below, so the length is checked first.
        ASSERT_EQ(keyHash.size(), 64u);
        b->must("signin", {{"email", kEmail}, {"password", kPassword}});
        ASSERT_EQ(b->must("key", {{"pin", kPin}}).value("key_hash", ""), keyHash);
        // A keeps all it captures; a pull asks for at most the history limit.
        for (SyncAgent* device : {a.get(), b.get()}) device->must("limit", {{"count", 1000}});
    }

    // Asks the service anew on each call, so a result kept in a variable does not show later
    // changes.
    json account() { return cloud.users()[kEmail]; }

    // A captures the texts and syncs them; their file hashes.
    std::vector<std::string> storeOnA(const std::vector<std::string>& texts) {
        std::vector<std::string> hashes;
        // The hashes keep the order of the texts, which lets a test pair hashes[i] with the text
        // it stored at i.
        for (const auto& text : texts) hashes.push_back(a->must("store", {{"text", text}}).value("file_hash", ""));
        a->must("sync");
        return hashes;
    }

    // 249 texts and one file.
    std::vector<std::string> storeManyOnA() {
        std::vector<std::string> texts;
        for (int i = 0; i < 249; ++i) texts.push_back("text " + std::to_string(i) + " copied on A");
        std::vector<std::string> hashes;
        for (const auto& text : texts) hashes.push_back(a->must("store", {{"text", text}}).value("file_hash", ""));
        // The file is stored last, so its hash is at index 249, after the texts at 0 to 248.
        const fs::path file = root() / "report.bin";
        std::string bytes;
        // A fixed pattern, so the file has the same bytes in every run. The cast keeps the low
        // eight bits: i = 20 gives 260 ^ 1 = 261, stored as 5.
        for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<char>((i * 13) ^ (i >> 4)));
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before A is told to store the file.
        std::ofstream(file, std::ios::binary) << bytes;
        hashes.push_back(a->must("store", {{"file", file.string()}}).value("file_hash", ""));
        a->must("sync");
        return hashes;
    }

    // The hashes the service lists for a scope, in its order: newest first,
    // of equal times the one it took last.
    std::vector<std::string> serviceOrder() {
        const json items = account()["items"];
        std::vector<std::pair<int64_t, std::string>> order;
        // Walking backwards puts the item taken last first. With x and y at time 5 and then z at
        // time 7, this collects z, y, x.
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            order.emplace_back((*it)["timestamp"].get<int64_t>(), (*it)["file_hash"]);
        // The sort must be stable: it compares times only, and a plain sort could undo the
        // reversed order of items with equal times.
        std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        std::vector<std::string> hashes;
        for (const auto& entry : order) hashes.push_back(entry.second);
        return hashes;
    }

    // Matches the whole path, so asking for "/sync/pull/" does not count the "/sync/pull/list/"
    // requests. Tests that count requests reset the service first, to leave out those made while A
    // was storing.
    std::vector<json> requests(const std::string& path) {
        std::vector<json> found;
        for (const auto& entry : cloud.log())
            if (entry["path"] == path) found.push_back(entry);
        return found;
    }

    // Returns null for a hash the account does not hold. Reading ["favourite"] from that gives
    // null, which equals no number, so the comparison in the test fails instead of throwing.
    json serviceItem(const std::string& hash) {
        for (const auto& item : account().value("items", json::array()))
            if (item.value("file_hash", "") == hash) return item;
        return nullptr;
    }

    // The device started again on the same HOME.
    void restart(std::unique_ptr<SyncAgent>& device, const std::string& name) {
        // The old process has to end before its successor starts on the same HOME: make_unique
        // constructs the new agent before the assignment destroys the old one.
        ASSERT_EQ(device->stop(), 0);
        device = std::make_unique<SyncAgent>(root() / name);
        ASSERT_TRUE(device->ready());
        device->must("pace", {{"delay_ms", 0}});
    }

    // Declared before the agents, so it is destroyed after them and the service outlives both
    // devices.
    LocalCloud cloud;
    std::unique_ptr<SyncAgent> a = std::make_unique<SyncAgent>(root() / "device-a");
    std::unique_ptr<SyncAgent> b = std::make_unique<SyncAgent>(root() / "device-b");
    std::string token;
    std::string keyHash;
};

}  // namespace

TEST_F(PullBetweenDevices, BFetchesWhatALeftInChunksOfAHundredDecryptedWithTheirData) {
    const std::vector<std::string> hashes = storeManyOnA();
    ASSERT_EQ(account()["items"].size(), 250u);
    // Taken before the pull, as the expected content of each chunk is cut from this list.
    const std::vector<std::string> order = serviceOrder();
    ASSERT_TRUE(cloud.control("reset"));

    EXPECT_EQ(b->must("pull", {{"scope", "non_fav"}})["accepted"], json::array({true}));

    const auto lists = requests("/sync/pull/list/");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["message"]["type"], "non_fav");
    EXPECT_EQ(lists[0]["message"]["limit"], 1000);
    const auto fetches = requests("/sync/pull/");
    // 250 hashes in chunks of 100 make requests of 100, 100 and 50.
    ASSERT_EQ(fetches.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto first = order.begin() + static_cast<long>(i * 100);
        // The last chunk is short: for i = 2 the range starts at 200 and min(250, 300) ends it at
        // 250, where 300 would run past the end of the list.
        const auto last = order.begin() + static_cast<long>(std::min<size_t>(order.size(), (i + 1) * 100));
        EXPECT_EQ(fetches[i]["message"]["hash_list"], json(std::vector<std::string>(first, last))) << "chunk " << i;
    }
    // The file clip's data comes down with the file worker.
    b->must("sync");
    for (size_t i = 0; i < hashes.size(); ++i) {
        const json row = b->row(hashes[i]);
        ASSERT_TRUE(row.is_object()) << i;
        // Index 249 is the file clip, whose content is not one of the numbered texts; its key and
        // data are still checked below.
        if (i < 249) {
            EXPECT_EQ(row["content"], "text " + std::to_string(i) + " copied on A");
        }
        EXPECT_EQ(row["key_hash"], keyHash);
        EXPECT_TRUE(row["data_present"].get<bool>()) << row.dump();
    }
    EXPECT_EQ(b->must("read", {{"file_hash", hashes[0]}})["size"], std::string("text 0 copied on A").size());
    // Three chunks were stored, but the history is announced as changed once for the whole pull.
    EXPECT_EQ(b->must("notes")["history_changed"], 1);
}

TEST_F(PullBetweenDevices, ASecondChunkThatFailsKeepsTheFirstAndPostsNothing) {
    storeManyOnA();
    const std::vector<std::string> order = serviceOrder();
    ASSERT_TRUE(cloud.control("reset"));
    // `after` 1 lets the first chunk through and fails the second. The list request has another
    // path and is not affected.
    ASSERT_TRUE(cloud.fault({{"path", "/sync/pull/"}, {"after", 1}, {"status", 500}}));

    EXPECT_EQ(b->must("pull", {{"scope", "non_fav"}})["accepted"], json::array({true}));

    // Two requests, not three: the pull stops at the failed chunk and does not ask for the last 50
    // hashes.
    EXPECT_EQ(requests("/sync/pull/").size(), 2u);
    const json rows = b->must("rows")["rows"];
    std::vector<std::string> held;
    for (const auto& row : rows) held.push_back(row["file_hash"]);
    std::sort(held.begin(), held.end());
    // Chunks follow the service's order, so the first one holds the 100 newest clips. Both sides
    // are sorted because only the set of hashes matters here.
    std::vector<std::string> first(order.begin(), order.begin() + 100);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(held, first);
    EXPECT_EQ(b->must("notes")["history_changed"], 0);
}

TEST_F(PullBetweenDevices, TheSameScopeTwiceIsOnePull) {
    storeOnA({"one clip", "another clip"});
    ASSERT_TRUE(cloud.control("reset"));
    // Both pulls are asked for in one command, so the second meets the first still running and is
    // refused; the single list request confirms it.
    EXPECT_EQ(b->must("pull", {{"scope", "non_fav"}, {"times", 2}})["accepted"], json::array({true, false}));
    EXPECT_EQ(requests("/sync/pull/list/").size(), 1u);
    // Once it has ended the scope can be pulled again.
    EXPECT_EQ(b->must("pull", {{"scope", "non_fav"}})["accepted"], json::array({true}));
}

TEST_F(PullBetweenDevices, FavouritesTravelAndTheLargerUnmarkWins) {
    const auto hashes = storeOnA({"marked on A", "unmarked later on B"});
    const std::string marked = hashes[0], contested = hashes[1];
    // B gets both rows before anything is marked, so the later favourites pull has to update rows
    // that B already holds.
    EXPECT_EQ(b->must("pull", {{"scope", "non_fav"}})["accepted"], json::array({true}));

    const int64_t markedAt = a->must("favourite", {{"file_hash", marked}})["favourite"];
    const int64_t contestedAt = a->must("favourite", {{"file_hash", contested}})["favourite"];
    ASSERT_GT(markedAt, 0);
    EXPECT_TRUE(a->must("changes", {{"settle", true}})["rows"].empty());
    EXPECT_EQ(serviceItem(marked)["favourite"], markedAt);

    // B unmarks later than A marked; the service refuses B's change for now.
    ASSERT_TRUE(cloud.fault({{"path", "/push/"}, {"status", 500}}));
    // A mark is a positive time and an unmark a negative one, and the larger magnitude wins. If A
    // marked at 1000, B's value is -1100, which must outlast the 1000 that the pull brings.
    const int64_t unmarkedAt = -(contestedAt + 100);
    b->must("favourite", {{"file_hash", contested}, {"value", unmarkedAt}});
    // The refused push leaves its change row in place. The fault is not reset in this test, so it
    // has to be used up before the push that follows the pull.
    EXPECT_EQ(b->must("changes", {{"settle", true}})["rows"].size(), 1u);

    EXPECT_EQ(b->must("pull", {{"scope", "fav"}, {"favourites", true}})["accepted"], json::array({true}));
    const json markedRow = b->row(marked);
    EXPECT_EQ(markedRow["favourite"], markedAt);
    EXPECT_TRUE(markedRow["data_present"].get<bool>());
    EXPECT_TRUE(fs::exists(markedRow["data_path"].get<std::string>()));
    EXPECT_NE(markedRow["data_path"].get<std::string>().find("favourite"), std::string::npos);
    const json contestedRow = b->row(contested);
    EXPECT_EQ(contestedRow["favourite"], unmarkedAt);
    // The unmarked clip's data must stay out of the favourite folder, although the service still
    // lists it as a favourite during this pull.
    EXPECT_EQ(contestedRow["data_path"].get<std::string>().find("favourite"), std::string::npos);
    // The pull's end started B's change loop, and the service takes the later unmark.
    EXPECT_TRUE(b->must("changes", {{"settle", true}})["rows"].empty());
    EXPECT_EQ(serviceItem(contested)["favourite"], unmarkedAt);
}

TEST_F(PullBetweenDevices, ChangeRowsSurviveARestart) {
    const std::string hash = storeOnA({"marked while the service refuses"})[0];
    ASSERT_TRUE(cloud.fault({{"path", "/push/"}, {"status", 500}, {"count", 3}}));
    const int64_t at = a->must("favourite", {{"file_hash", hash}})["favourite"];
    EXPECT_EQ(a->must("changes", {{"settle", true}})["rows"],
              json::array({{{"hash", hash}, {"type", "favourite::changed"}}}));

    restart(a, "device-a");
    // Read without `settle`, to see what the restarted process found in its store.
    EXPECT_EQ(a->must("changes")["rows"].size(), 1u);
    // Lifts whatever is left of the fault, so the push started by the next pull can succeed.
    ASSERT_TRUE(cloud.control("reset"));
    // The next favourites pull sends what was left.
    EXPECT_EQ(a->must("pull", {{"scope", "fav"}, {"favourites", true}})["accepted"], json::array({true}));
    EXPECT_TRUE(a->must("changes", {{"settle", true}})["rows"].empty());
    EXPECT_EQ(serviceItem(hash)["favourite"], at);
}

TEST_F(PullBetweenDevices, AKeyChangedAtTheServiceDropsBsKey) {
    storeOnA({"under the first key"});
    json key = account()["key"];
    // Only the two hashes change and the rest of the key record is kept. The made-up value has the
    // 64 characters of a real key hash but differs from the one B holds.
    key["key_hash"] = std::string(64, 'b');
    key["cipher_hash"] = std::string(64, 'c');
    ASSERT_TRUE(cloud.setUser(token, {{"key", key}}));

    // This pull is still accepted, since B learns of the other key only from the service's answer.
    EXPECT_EQ(b->must("pull", {{"scope", "non_fav"}})["accepted"], json::array({true}));
    const json notes = b->must("notes");
    EXPECT_EQ(notes["zero_changed"], 1);
    EXPECT_FALSE(notes["key_ready"].get<bool>());
    // Without the key no further pull starts.
    EXPECT_EQ(b->must("pull", {{"scope", "non_fav"}})["accepted"], json::array({false}));
}

// The push receiver against a real mosquitto broker and build/tools/localcloud:
// notices from the other device, forged notices, broker restarts and sign-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>

#include <atomic>
#include <functional>

#include "api/pull_ops.h"
#include "api/push_ops.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "store/clipfile.h"
#include "support/program_lock.h"
#include "sync/mqtt_client.h"
#include "sync/push_channel.h"

using namespace norvane::test;

// Every call of the library's set-up in this process is counted on its way
// to the library.
namespace {
std::atomic<int> libraryInits{0};
}

extern "C" int mosquitto_lib_init() {
    ++libraryInits;
    using Init = int (*)();
    static const auto next = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "mosquitto_lib_init"));
    return next ? next() : 0;
}

namespace {

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string notice(const std::string& protocol, const nlohmann::json& data) {
    return nlohmann::json{{"protocol", protocol}, {"data", data}}.dump();
}

class MqttReceiver : public PushChannel {
public:
    struct Cost {
        int fetches = 0;
        int pulls = 0;
        double seconds = 0;
    };

protected:
    Cost repeat(const std::string& payload, int count);
};

TEST_F(MqttReceiver, AnotherDevicesTextArrivesDecryptedWithItsData) {
    DeliveredNotices delivered;
    const std::string text = "from the other device: 你好";
    const std::string id = pushFromA(text, now());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(delivered.waitIncoming(md5Hex(text)));
    const clipobj row = storedRow(md5Hex(text));
    EXPECT_EQ(row.content, text);
    EXPECT_EQ(row.history_id, id);
    EXPECT_TRUE(row.local_file_ok);
    EXPECT_EQ(*clipfile::read(row), text);
    // The text came from the service over HTTPS, asked for by id and hash.
    bool fetched = false;
    for (const auto& entry : cloud.log())
        if (entry["method"] == "GET" && entry["path"] == "/push/" &&
            entry["query"].get<std::string>().find("&history_id=" + id + "&file_hash=" + md5Hex(text)) !=
                std::string::npos)
            fetched = true;
    EXPECT_TRUE(fetched);
}

// A notice says only that something changed: deletions and clears run the
// pull, updates fetch the item, and what the service does not hold changes nothing.
TEST_F(MqttReceiver, ForgedNoticesChangeNothingTheServiceDoesNotConfirm) {
    const clipobj kept = storeAndPush("kept here and on the service", now() - 100);
    const clipobj waiting = storeAndPush("its data file was never uploaded", now() - 90);
    ASSERT_FALSE(kept.history_id.empty());
    ASSERT_EQ(waiting.file_ready, 0u);
    // A file that a "../" hash in a delete could reach from the data folder.
    const std::filesystem::path canary = (filesV1Path("") / "../../canary").lexically_normal();
    std::ofstream(canary) << "still here";
    const std::string otherHash = md5Hex("no such clip anywhere");

    struct Forged {
        const char* what;
        std::string payload;
        std::string topic = kUserTopic;
    };
    const std::vector<Forged> forged = {
        {"a delete of a clip the service still holds",
         notice("history_delete", {{"device_token", kDeviceA}, {"file_hash", kept.file_hash}, {"key_hash", ""}})},
        {"a delete with a ../ hash",
         notice("history_delete", {{"device_token", kDeviceA}, {"file_hash", "../../canary"}, {"key_hash", ""}})},
        {"a clear in the future",
         notice("history_clear", {{"device_token", kDeviceA}, {"timestamp", now() + 10 * 365 * 86400}})},
        {"an update with an id the service does not know", notice("history_push_put", {{"device_token", kDeviceA},
                                                                                       {"file_hash", kept.file_hash},
                                                                                       {"key_hash", ""},
                                                                                       {"history_id", "999999"},
                                                                                       {"file_id", 77},
                                                                                       {"timestamp", 5}})},
        {"an upload the service did not see", notice("history_upload_file", {{"device_token", kDeviceA},
                                                                             {"file_hash", waiting.file_hash},
                                                                             {"key_hash", ""},
                                                                             {"history_id", waiting.history_id},
                                                                             {"file_id", 78}})},
        {"a history id carrying another query member",
         notice("history_push_put", {{"device_token", kDeviceA},
                                     {"file_hash", otherHash},
                                     {"key_hash", ""},
                                     {"history_id", kept.history_id + "&file_hash=" + kept.file_hash}})},
        {"an update with a ../ hash", notice("history_push_put", {{"device_token", kDeviceA},
                                                                  {"file_hash", "../../canary"},
                                                                  {"key_hash", ""},
                                                                  {"history_id", kept.history_id}})},
        {"this device's own token",
         notice("history_delete",
                {{"device_token", AppInfo::deviceId()}, {"file_hash", kept.file_hash}, {"key_hash", ""}})},
        {"another user's topic", notice("history_clear", {{"device_token", kDeviceA}, {"timestamp", now() + 1000}}),
         "user_id_8"},
        {"an empty payload", ""},
        {"a 1 MB payload",
         notice("history_delete",
                {{"device_token", kDeviceA}, {"file_hash", kept.file_hash}, {"key_hash", std::string(1 << 20, 'k')}})},
        {"invalid JSON", "{\"protocol\": \"history_clear\", \"data\": {\"device_token\": \"x\", \"timestamp\": 9"},
        {"a list at the top", "[1, 2, 3]"},
        {"data that is not an object", notice("history_clear", nlohmann::json::array({kDeviceA}))},
        {"a timestamp given as text",
         notice("history_clear", {{"device_token", kDeviceA}, {"timestamp", std::to_string(now() + 1000)}})},
    };
    for (const Forged& f : forged) ASSERT_TRUE(forge(f.payload, f.topic)) << f.what;
    // Notices are handled in order: once a genuine one has arrived, the forged ones have been dealt with.
    DeliveredNotices delivered;
    const std::string later = "sent after the forged notices";
    ASSERT_FALSE(pushFromA(later, now()).empty());
    ASSERT_TRUE(delivered.waitIncoming(md5Hex(later)));

    // Both rows still agree with the service (this device's file worker may
    // have uploaded their data meanwhile, which the service then confirms).
    const nlohmann::json service = account();
    for (const clipobj& before : {kept, waiting}) {
        const clipobj after = storedRow(before.file_hash);
        ASSERT_FALSE(after.invalid()) << before.content;
        nlohmann::json held;
        for (const auto& item : service["items"])
            if (item["file_hash"] == before.file_hash) held = item;
        ASSERT_TRUE(held.is_object()) << before.content;
        EXPECT_EQ(after.history_id, before.history_id) << before.content;
        EXPECT_EQ(after.file_id, held.value("file_id", int64_t(0))) << before.content;
        EXPECT_EQ(after.file_ready, held.value("file_ready", 0u)) << before.content;
        EXPECT_EQ(after.timestamp, before.timestamp) << before.content;
        EXPECT_TRUE(after.file_exist()) << before.content;
    }
    EXPECT_TRUE(std::filesystem::exists(canary));
    EXPECT_TRUE(storedRow(otherHash).invalid());
}

TEST_F(MqttReceiver, DeleteAndClearFromAnotherDeviceApplyWhatThePullConfirms) {
    const clipobj deleted = storeAndPush("deleted on the other device", now() - 100);
    const clipobj cleared = storeAndPush("cleared on the other device", now() - 90);
    DeliveredNotices delivered;

    auto remove = std::make_shared<clip::request::push_delete>();
    remove->device_token = kDeviceA;
    remove->clip.history_id = deleted.history_id;
    // The other device's own reply parse must not touch this device's store.
    remove->clip.file_hash.clear();
    const auto removed = ApiClient::instance().perform(remove);
    ASSERT_TRUE(removed && removed->code == 0);
    ASSERT_TRUE(delivered.waitHistoryChanged(1));
    EXPECT_TRUE(storedRow(deleted.file_hash).invalid());
    EXPECT_FALSE(storedRow(cleared.file_hash).invalid());

    auto clear = std::make_shared<clip::request::clear_history>();
    clear->device_token = kDeviceA;
    const auto clearedReply = ApiClient::instance().perform(clear);
    ASSERT_TRUE(clearedReply && clearedReply->code == 0);
    ASSERT_TRUE(delivered.waitHistoryChanged(2));
    EXPECT_TRUE(storedRow(cleared.file_hash).invalid());

    int pulls = 0;
    for (const auto& entry : cloud.log())
        if (entry["path"] == "/pull/" && entry["status"] == 200) ++pulls;
    EXPECT_GE(pulls, 2);
}

TEST_F(MqttReceiver, AStoredClipTakesTheServicesTimeAndItsDataIsAnnounced) {
    const clipobj mine = storeAndPush("pushed here, moved to the top over there", now() - 50);
    DeliveredNotices delivered;
    // The other device puts the same item with a newer time.
    auto put = std::make_shared<clip::request::push_put>();
    put->device_token = kDeviceA;
    put->clip = mine;
    put->clip.timestamp = mine.timestamp + 1000;
    const auto reply = ApiClient::instance().perform(put);
    ASSERT_TRUE(reply && reply->code == 0);
    ASSERT_TRUE(delivered.waitIncoming(mine.file_hash));
    const clipobj after = storedRow(mine.file_hash);
    EXPECT_EQ(after.timestamp, mine.timestamp + 1000);
    EXPECT_EQ(after.history_id, mine.history_id);
    EXPECT_EQ(after.content, mine.content);
}

TEST_F(MqttReceiver, ABrokerRestartGivesOneResubscription) {
    broker.restart();
    ASSERT_TRUE(waitSubscribed()) << broker.log();
    DeliveredNotices delivered;
    const std::string text = "after the restart";
    ASSERT_FALSE(pushFromA(text, now()).empty());
    ASSERT_TRUE(delivered.waitIncoming(md5Hex(text)));
    EXPECT_EQ(broker.countInLog("Received SUBSCRIBE from " + AppInfo::deviceId()), 1) << broker.log();
    EXPECT_EQ(broker.countInLog("as " + AppInfo::deviceId()), 1) << broker.log();
    EXPECT_TRUE(MqttClient::instance().isRunning());
}

// A listener on the broker's port that takes connections and drops them
// after reading the client's first bytes (its CONNECT, with its client id).
class DeadBroker {
public:
    explicit DeadBroker(int port) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        listening = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0;
    }
    ~DeadBroker() { close(fd); }

    // Waits for a connection attempt of `clientId` and drops it; the
    // service's publisher tries this port too and is dropped on the way.
    bool dropAttemptOf(const std::string& clientId, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (takeOne(static_cast<int>(left.count())).find(clientId) != std::string::npos) return true;
        }
    }
    // Whether an attempt of `clientId` waits to be taken now.
    bool attemptWaitingFrom(const std::string& clientId) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return false;
            if (takeOne(0).find(clientId) != std::string::npos) return true;
        }
    }

    const int fd;
    bool listening = false;

private:
    // The first bytes of the next connection, which is then closed.
    std::string takeOne(int waitMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return {};
        const int peer = accept(fd, nullptr, nullptr);
        if (peer < 0) return {};
        std::string bytes;
        // A client sends its CONNECT as soon as it is connected.
        pollfd in{peer, POLLIN, 0};
        if (poll(&in, 1, 10000) > 0) {
            char buffer[1024];
            const ssize_t n = read(peer, buffer, sizeof buffer);
            if (n > 0) bytes.assign(buffer, static_cast<size_t>(n));
        }
        close(peer);
        return bytes;
    }
};

TEST_F(MqttReceiver, WithoutABrokerOneLoopRetriesAndSignOutEndsIt) {
    broker.kill9();
    DeadBroker dead(broker.port());
    ASSERT_TRUE(dead.listening);
    // Two attempts of the library's loop, the second well after the first disconnection.
    const std::string id = AppInfo::deviceId();
    ASSERT_TRUE(dead.dropAttemptOf(id));
    // A start while the loop retries (a power resume, the settings window's
    // service check) adds no second connection loop.
    MqttClient::instance().start();
    ASSERT_TRUE(dead.dropAttemptOf(id));
    EXPECT_FALSE(MqttClient::instance().isRunning());

    ASSERT_TRUE(AppInfo::logout());
    ASSERT_TRUE(mqttQueueIdle());
    EXPECT_FALSE(MqttClient::instance().isRunning());
    EXPECT_FALSE(dead.attemptWaitingFrom(id));
}

TEST_F(MqttReceiver, BrokerKilledWhileTheOtherDevicePushesLosesNothing) {
    broker.kill9();
    const std::string text = "pushed while the broker was down";
    ASSERT_FALSE(pushFromA(text, now()).empty());
    ASSERT_TRUE(broker.restart());
    ASSERT_TRUE(waitSubscribed()) << broker.log();
    // The notice was lost with the broker; the service holds the clip.
    const auto reply = pull();
    ASSERT_TRUE(reply && reply->code == 0);
    const clipobj row = storedRow(md5Hex(text));
    EXPECT_EQ(row.content, text);
    EXPECT_TRUE(row.local_file_ok);
}

TEST_F(MqttReceiver, TheLibraryIsSetUpOncePerProcess) {
    MqttClient& client = MqttClient::instance();
    client.disconnect();
    ASSERT_TRUE(mqttQueueIdle());
    client.create();
    client.start();
    ASSERT_TRUE(waitSubscribed(2)) << broker.log();
    EXPECT_EQ(libraryInits.load(), 1);
}

// Requests this device sent to a path since the log held `from` entries.
int requestsTo(const nlohmann::json& log, size_t from, const std::string& method, const std::string& path) {
    int n = 0;
    for (size_t i = from; i < log.size(); ++i)
        if (log[i]["method"] == method && log[i]["path"] == path) ++n;
    return n;
}

// Anyone with the broker password can send notices: a thousand forged ones
// in a second cost at most the fetch budget and one pull a second, and change
// nothing the service does not confirm. The budget and the pull spacing run on
// the real clock, so the bound is taken over the time the test saw pass.
TEST_F(MqttReceiver, AFloodOfForgedNoticesCostsAtMostTheBudgetAndOnePullASecond) {
    const clipobj kept = storeAndPush("kept through the flood", now() - 100);
    ASSERT_FALSE(kept.history_id.empty());
    const size_t before = cloud.log().size();
    std::vector<std::string> flood;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = std::to_string(900000 + i);
        const std::string hash = md5Hex("forged " + std::to_string(i));
        if (i % 10 == 8)
            flood.push_back(notice("history_delete",
                                   {{"device_token", kDeviceA}, {"file_hash", kept.file_hash}, {"key_hash", ""}}));
        else if (i % 10 == 9)
            flood.push_back(notice("history_clear", {{"device_token", kDeviceA}, {"timestamp", now() + 1000}}));
        else
            flood.push_back(notice(i % 2 ? "history_upload_file" : "history_push_put", {{"device_token", kDeviceA},
                                                                                        {"file_hash", hash},
                                                                                        {"key_hash", ""},
                                                                                        {"history_id", id},
                                                                                        {"timestamp", now() + 1000}}));
    }
    DeliveredNotices delivered;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(broker.publishLines("pubclient", kBrokerPassword, kUserTopic, flood));
    // Notices are handled in order: once a genuine clip sent after the flood
    // has arrived (fetched, or brought in by a pull when the budget is spent),
    // every forged notice has been dealt with.
    const std::string later = "sent after the flood";
    ASSERT_FALSE(pushFromA(later, now()).empty());
    ASSERT_TRUE(delivered.waitIncoming(md5Hex(later), 120));
    const nlohmann::json log = cloud.log();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const int fetches = requestsTo(log, before, "GET", "/push/");
    const int pulls = requestsTo(log, before, "GET", "/pull/");
    EXPECT_LE(fetches, MqttClient::kFetchBurst + static_cast<int>(MqttClient::kFetchesPerSecond * seconds))
        << seconds << " s";
    EXPECT_GE(pulls, 1);
    EXPECT_LE(pulls, 1 + static_cast<int>(seconds / std::chrono::duration<double>(MqttClient::kPullSpacing).count()))
        << seconds << " s";
    const clipobj after = storedRow(kept.file_hash);
    EXPECT_EQ(after.history_id, kept.history_id);
    EXPECT_EQ(after.timestamp, kept.timestamp);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(storedRow(md5Hex("forged " + std::to_string(i))).invalid());
}

// With the budget spent (its clock stands still here), clips announced after
// that are brought in by the pull: they end as fetched ones do, and the pull
// announces the newest of them, one clipboard change per pull.
TEST_F(MqttReceiver, ClipsAnnouncedOverTheBudgetComeWithThePullAndTheNewestIsAnnounced) {
    const auto frozen = std::chrono::steady_clock::now();
    MqttClient::instance().setBudgetClock([frozen] { return frozen; });
    ASSERT_EQ(MqttClient::instance().fetchesAvailable(), MqttClient::kFetchBurst);
    // Three clips the service holds, of which no notice has been sent yet.
    auto& keys = E2EEManager::instance();
    nlohmann::json items = nlohmann::json::array();
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        texts.push_back("brought in by the pull " + std::to_string(i));
        items.push_back({{"content", keys.encryptText(texts[i])},
                         {"key_hash", keys.keyHash()},
                         {"file_hash", md5Hex(texts[i])},
                         {"timestamp", now() + i},
                         {"history_id", std::to_string(5100 + i)},
                         {"file_ready", 1},
                         {"type", "text_txt+enc"}});
    }
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", items}}));

    const size_t before = cloud.log().size();
    std::vector<std::string> notices;
    for (int i = 0; i < MqttClient::kFetchBurst; ++i)
        notices.push_back(notice("history_push_put", {{"device_token", kDeviceA},
                                                      {"file_hash", md5Hex("spent " + std::to_string(i))},
                                                      {"key_hash", ""},
                                                      {"history_id", std::to_string(700 + i)}}));
    for (const auto& item : items)
        notices.push_back(notice("history_push_put", {{"device_token", kDeviceA},
                                                      {"file_hash", item["file_hash"]},
                                                      {"key_hash", item["key_hash"]},
                                                      {"history_id", item["history_id"]},
                                                      {"timestamp", item["timestamp"]}}));
    DeliveredNotices delivered;
    ASSERT_TRUE(broker.publishLines("pubclient", kBrokerPassword, kUserTopic, notices));
    ASSERT_TRUE(delivered.waitIncoming(md5Hex(texts[2])));
    for (const std::string& text : texts) {
        const clipobj row = storedRow(md5Hex(text));
        EXPECT_EQ(row.content, text);
        EXPECT_TRUE(row.local_file_ok) << text;
        EXPECT_EQ(*clipfile::read(row), text);
    }
    const nlohmann::json log = cloud.log();
    // The budget paid for the forged notices and for nothing after them.
    EXPECT_EQ(requestsTo(log, before, "GET", "/push/"), MqttClient::kFetchBurst);
    // At most one announcement per pull: the three notices ask for two pulls at
    // most (one sent at the first, one owed behind it).
    int announced = 0;
    for (const std::string& text : texts) announced += delivered.waitIncoming(md5Hex(text), 0) ? 1 : 0;
    EXPECT_LE(announced, requestsTo(log, before, "GET", "/pull/"));
    EXPECT_LE(announced, 2);
}

// A genuine notice sent again later must not put an old clip forward.
TEST_F(MqttReceiver, AReplayedNoticeAnnouncesNothing) {
    const std::string text = "announced once";
    DeliveredNotices first;
    const std::string id = pushFromA(text, now() - 30);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(first.waitIncoming(md5Hex(text)));
    const clipobj before = storedRow(md5Hex(text));

    DeliveredNotices replayed;
    ASSERT_TRUE(forge(notice("history_push_put", {{"device_token", kDeviceA},
                                                  {"file_hash", md5Hex(text)},
                                                  {"key_hash", E2EEManager::instance().keyHash()},
                                                  {"history_id", id},
                                                  {"timestamp", before.timestamp}})));
    // Notices and their fetches are handled in order: once a later clip has
    // been announced, the replay has been dealt with.
    const std::string later = "announced after the replay";
    ASSERT_FALSE(pushFromA(later, now()).empty());
    ASSERT_TRUE(replayed.waitIncoming(md5Hex(later)));
    EXPECT_FALSE(replayed.waitIncoming(md5Hex(text), 0));
    EXPECT_EQ(storedRow(md5Hex(text)).timestamp, before.timestamp);
}

// Without the data key nothing a notice announces could be read: nothing is
// asked of the service and the pull's time stamp stays, so that the quick
// sync after the key has been loaded brings every clip.
TEST_F(MqttReceiver, WithoutTheDataKeyNoticesAskNothingAndLoseNothing) {
    ASSERT_TRUE(pull());
    const int64_t stamp = SettingsStore::instance().getInt64(SettingKeys::request_timestamp);
    auto& keys = E2EEManager::instance();
    const std::string text = "held by the service while the key was away";
    const nlohmann::json item = {{"content", keys.encryptText(text)},
                                 {"key_hash", keys.keyHash()},
                                 {"file_hash", md5Hex(text)},
                                 {"timestamp", now()},
                                 {"history_id", 4242},
                                 {"type", "text_txt+enc"}};
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", nlohmann::json::array({item})}}));
    keys.clearKey();

    const size_t before = cloud.log().size();
    const std::vector<std::string> notices = {
        notice("history_push_put", {{"device_token", kDeviceA},
                                    {"file_hash", md5Hex(text)},
                                    {"key_hash", item["key_hash"]},
                                    {"history_id", "4242"}}),
        notice("history_delete", {{"device_token", kDeviceA}, {"file_hash", md5Hex(text)}, {"key_hash", ""}}),
        notice("history_clear", {{"device_token", kDeviceA}, {"timestamp", now()}}),
    };
    for (const std::string& payload : notices) ASSERT_TRUE(forge(payload));
    ASSERT_TRUE(broker.waitForLog("Sending PUBLISH to " + AppInfo::deviceId(), int(notices.size())));
    // The receiver's loop ends; whatever it had not read yet is dropped with it.
    MqttClient::instance().disconnect();
    ASSERT_TRUE(mqttQueueIdle());
    // Requests it had queued have been sent by now.
    dispatch_sync(ApiClient::instance().queue, [] {});
    EXPECT_EQ(cloud.log().size(), before);
    EXPECT_EQ(SettingsStore::instance().getInt64(SettingKeys::request_timestamp), stamp);

    ASSERT_TRUE(keys.unlockKey("1234", record));
    const auto reply = pull();
    ASSERT_TRUE(reply && reply->code == 0);
    EXPECT_EQ(storedRow(md5Hex(text)).content, text);
}

// The notice the service publishes for one of its items, as anyone who saw
// it on the broker can send it again.
std::string genuineNotice(const std::string& protocol, const nlohmann::json& item) {
    nlohmann::json data = {{"device_token", kDeviceA}, {"key_hash", ""}};
    for (const char* name : {"file_hash", "key_hash", "history_id", "file_id", "timestamp"})
        if (item.contains(name)) data[name] = item[name];
    return notice(protocol, data);
}

// The service's item of a file hash; null when it holds none.
nlohmann::json serviceItem(const nlohmann::json& account, const std::string& fileHash) {
    for (const auto& item : account["items"])
        if (item["file_hash"] == fileHash) return item;
    return nullptr;
}

// Sends `count` copies of one notice, a millisecond apart at least, so that
// copies keep coming while the fetches they ask for run; then has the other
// device push a clip: once that has been announced, every copy has been dealt
// with. What the copies cost: the fetches and pulls this device asked for,
// and the time that passed, on the real clock that the budget and the pull
// spacing run on.
MqttReceiver::Cost MqttReceiver::repeat(const std::string& payload, int count) {
    Cost cost;
    const size_t before = cloud.log().size();
    DeliveredNotices delivered;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        broker.publishRepeated("pubclient", kBrokerPassword, kUserTopic, payload, count, std::chrono::milliseconds(1)));
    const std::string later = "sent after the copies";
    EXPECT_FALSE(pushFromA(later, now()).empty());
    EXPECT_TRUE(delivered.waitIncoming(md5Hex(later), 120));
    const nlohmann::json log = cloud.log();
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.fetches = requestsTo(log, before, "GET", "/push/");
    cost.pulls = requestsTo(log, before, "GET", "/pull/");
    return cost;
}

void expectWithinTheBudget(const MqttReceiver::Cost& cost) {
    EXPECT_LE(cost.fetches, MqttClient::kFetchBurst + static_cast<int>(MqttClient::kFetchesPerSecond * cost.seconds))
        << cost.seconds << " s";
    EXPECT_LE(cost.pulls,
              1 + static_cast<int>(cost.seconds / std::chrono::duration<double>(MqttClient::kPullSpacing).count()))
        << cost.seconds << " s";
}

// A fetch asked for while one of the same item runs, and a fetch of an item
// that a fetch stored, come out of the budget as any other: one item announced
// two thousand times costs no more than as many different items would.
TEST_F(MqttReceiver, OneForgedItemAnnouncedAgainAndAgainCostsAtMostTheBudget) {
    const std::string hash = md5Hex("forged again and again");
    const Cost cost = repeat(notice("history_push_put", {{"device_token", kDeviceA},
                                                         {"file_hash", hash},
                                                         {"key_hash", ""},
                                                         {"history_id", "900001"},
                                                         {"timestamp", now() + 1000}}),
                             2000);
    expectWithinTheBudget(cost);
    EXPECT_GE(cost.fetches, 1);
    EXPECT_TRUE(storedRow(hash).invalid());
}

// A notice the service sent, replayed: each fetch it asks for comes out of
// the budget, and none of them puts the clip forward again.
TEST_F(MqttReceiver, AGenuineNoticeReplayedAgainAndAgainCostsAtMostTheBudgetAndAnnouncesNothing) {
    const std::string text = "announced once, replayed two thousand times";
    DeliveredNotices first;
    ASSERT_FALSE(pushFromA(text, now() - 30).empty());
    ASSERT_TRUE(first.waitIncoming(md5Hex(text)));
    const clipobj before = storedRow(md5Hex(text));
    const nlohmann::json item = serviceItem(account(), md5Hex(text));
    ASSERT_TRUE(item.is_object());

    DeliveredNotices replayed;
    const Cost cost = repeat(genuineNotice("history_push_put", item), 2000);
    expectWithinTheBudget(cost);
    EXPECT_FALSE(replayed.waitIncoming(md5Hex(text), 0));
    const clipobj after = storedRow(md5Hex(text));
    EXPECT_EQ(after.timestamp, before.timestamp);
    EXPECT_EQ(after.history_id, before.history_id);
}

// With the budget spent (its clock moves only as the test says), a clip comes
// with the pull that its notice asks for and is announced then, once. A
// notice that asks for another pull, a replay of the same notice or the other
// device putting the clip again unchanged, does not put it forward again.
TEST_F(MqttReceiver, OverTheSpentBudgetAPulledClipIsAnnouncedOnceAndOnlyWhenThePullMadeItNewer) {
    const auto frozen = std::chrono::steady_clock::now();
    auto passed = std::make_shared<std::atomic<int64_t>>(0);  // milliseconds
    MqttClient::instance().setBudgetClock(
        [frozen, passed] { return frozen + std::chrono::milliseconds(passed->load()); });
    std::vector<std::string> spend;
    for (int i = 0; i < MqttClient::kFetchBurst; ++i)
        spend.push_back(notice("history_push_put", {{"device_token", kDeviceA},
                                                    {"file_hash", md5Hex("spent " + std::to_string(i))},
                                                    {"key_hash", ""},
                                                    {"history_id", std::to_string(700 + i)}}));
    ASSERT_TRUE(broker.publishLines("pubclient", kBrokerPassword, kUserTopic, spend));

    const std::string text = "brought in by the pull, announced once";
    DeliveredNotices first;
    ASSERT_FALSE(pushFromA(text, now() - 30).empty());
    ASSERT_TRUE(first.waitIncoming(md5Hex(text)));
    const clipobj row = storedRow(md5Hex(text));
    const nlohmann::json item = serviceItem(account(), md5Hex(text));
    ASSERT_TRUE(item.is_object());

    struct Step {
        const char* what;
        std::function<bool()> send;
    };
    const std::vector<Step> steps = {
        {"a replay of its notice", [&] { return forge(genuineNotice("history_push_put", item)); }},
        {"the other device putting it again unchanged",
         [&] {
             auto put = std::make_shared<clip::request::push_put>();
             put->device_token = kDeviceA;
             put->clip = row;
             const auto reply = ApiClient::instance().perform(put);
             return reply && reply->code == 0;
         }},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        DeliveredNotices after;
        ASSERT_TRUE(step.send()) << step.what;
        // The pull that the notice asks for has been answered, and whatever
        // it announced has been posted...
        ASSERT_TRUE(after.waitHistoryChanged(1)) << step.what;
        // ...before a clip fetched with the one fetch that the budget earns now.
        *passed += 1000 / MqttClient::kFetchesPerSecond;
        const std::string later = "announced after step " + std::to_string(i);
        ASSERT_FALSE(pushFromA(later, now()).empty()) << step.what;
        ASSERT_TRUE(after.waitIncoming(md5Hex(later))) << step.what;
        EXPECT_FALSE(after.waitIncoming(md5Hex(text), 0)) << step.what;
        EXPECT_EQ(storedRow(md5Hex(text)).timestamp, row.timestamp) << step.what;
    }
}

}  // namespace

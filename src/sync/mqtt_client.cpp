#include "sync/mqtt_client.h"

#include <algorithm>
#include <cstdint>

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "api/json_read.h"
#include "api/pull_ops.h"
#include "api/push_ops.h"
#include "base/digests.h"
#include "base/test_holds.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/queues.h"
#include "keys/e2ee_manager.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "sync/push_worker.h"

namespace {

constexpr const char* kUserName = "pubclient";
constexpr int kKeepAliveSeconds = 30;
constexpr unsigned kReconnectSeconds = 5;
// A notice is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxNoticeBytes = 64 * 1024;

// The library keeps process-wide state; it is set up once, before the first handle.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string topic() { return "user_id_" + AppInfo::userId(); }

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A string member; nullptr when it is missing or not a string.
const std::string* textMember(const nlohmann::json& object, const char* name) {
    const nlohmann::json* value = member(object, name);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A number member that must be present; booleans are not numbers.
bool hasNumber(const nlohmann::json& object, const char* name) {
    const nlohmann::json* value = member(object, name);
    return value && value->is_number();
}

// An optional number member: absent, null, [] and {} do not count; any other
// kind but a number makes the notice malformed.
bool optionalNumberOk(const nlohmann::json& object, const char* name) {
    return !clip::response::presentMember(object, name) || hasNumber(object, name);
}

NoticeAction noticeAction(const nlohmann::json& root, const std::string& ownDeviceId) {
    NoticeAction none;
    const nlohmann::json data = member(root, "data") ? *member(root, "data") : nlohmann::json();
    const std::string* device = textMember(data, "device_token");
    if (!device || *device == ownDeviceId) return none;
    const std::string* protocol = textMember(root, "protocol");
    if (!protocol) return none;

    NoticeAction pull;
    pull.kind = NoticeAction::Kind::pull;
    if (*protocol == "history_clear") return hasNumber(data, "timestamp") ? pull : none;
    const bool update = *protocol == "history_push_put" || *protocol == "history_upload_file";
    if (*protocol != "history_delete" && !update) return none;
    const std::string* fileHash = textMember(data, "file_hash");
    if (!fileHash || !textMember(data, "key_hash") || !isFileHash(*fileHash)) return none;
    if (!update) return pull;
    if (!optionalNumberOk(data, "file_id") || !optionalNumberOk(data, "timestamp")) return none;
    const nlohmann::json* id = member(data, "history_id");
    NoticeAction fetch;
    fetch.kind = NoticeAction::Kind::fetch;
    fetch.historyId = id ? clip::response::idText(*id) : std::string();
    fetch.fileHash = *fileHash;
    fetch.upload = *protocol == "history_upload_file";
    return fetch.historyId.empty() ? none : fetch;
}

void onConnectCallback(mosquitto*, void* self, int rc) { static_cast<MqttClient*>(self)->onConnect(rc); }
void onDisconnectCallback(mosquitto*, void* self, int rc) { static_cast<MqttClient*>(self)->onDisconnect(rc); }
void onMessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<MqttClient*>(self)->onMessage(message);
}

}  // namespace

NoticeAction readNotice(const std::string& payload, const std::string& ownDeviceId) {
    if (payload.empty() || payload.size() > kMaxNoticeBytes) return {};
    const nlohmann::json root = nlohmann::json::parse(payload, nullptr, false);
    if (root.is_discarded()) return {};
    try {
        return noticeAction(root, ownDeviceId);
    } catch (const std::exception&) {
        return {};
    }
}

MqttClient& MqttClient::instance() {
    static dispatch_once_t once;
    static MqttClient* client = nullptr;
    dispatch_once(&once, [] { client = new MqttClient(); });
    return *client;
}

MqttClient::MqttClient() : queue(dispatch_queue_create("mqtt", DISPATCH_QUEUE_SERIAL)) {
    NotificationCenter& centre = NotificationCenter::instance();
    centre.addObserver(this, NotificationNames::user_logouted, [this](std::shared_ptr<void>) { disconnect(); });
    centre.addObserver(this, NotificationNames::user_logined, [this](std::shared_ptr<void>) { start(); });
    create();
}

void MqttClient::create() {
    initLibrary();
    {
        // A handle that a connection loop still uses stays.
        std::lock_guard<std::mutex> lock(mutex);
        if (looping) return;
    }
    if (handle) mosquitto_destroy(handle);
    handle = mosquitto_new(AppInfo::deviceId().c_str(), true, this);
    if (!handle) return;
    mosquitto_threaded_set(handle, true);
    mosquitto_connect_callback_set(handle, onConnectCallback);
    mosquitto_disconnect_callback_set(handle, onDisconnectCallback);
    mosquitto_message_callback_set(handle, onMessageCallback);
    mosquitto_reconnect_delay_set(handle, kReconnectSeconds, kReconnectSeconds, false);
    mosquitto_username_pw_set(handle, kUserName, mqttBrokerPassword().c_str());
}

void MqttClient::start() {
    if (!AppInfo::isLoggedIn() || !handle) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = false;
        // A loop that runs already reconnects by itself.
        if (looping) return;
        looping = true;
        running = true;
    }
    dispatch_async(queue, [this] { runLoop(); });
}

void MqttClient::runLoop() {
    auto stopped = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return stopRequested;
    };
    if (AppInfo::isLoggedIn() && !stopped()) {
        // The broker's settings are read at each start, so a changed setting
        // takes effect at the next one.
        mosquitto_username_pw_set(handle, kUserName, mqttBrokerPassword().c_str());
        mosquitto_connect(handle, mqttBrokerHost().c_str(), mqttBrokerPort(), kKeepAliveSeconds);
        // A disconnect() that came while connecting must still end the loop.
        if (stopped()) mosquitto_disconnect(handle);
        mosquitto_loop_forever(handle, -1, 1);
    }
    const bool signedIn = AppInfo::isLoggedIn();
    bool again = false;
    uint64_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        looping = false;
        running = false;
        seen = disconnects;
        // Without a disconnect() the loop ends only on an error it does not
        // retry; a start after a disconnect() found this loop still ending.
        // Either way a signed-in user gets a new start.
        again = !stopRequested && signedIn;
    }
    if (again) restartLater(seen);
}

void MqttClient::restartLater(uint64_t seen) {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(kReconnectSeconds * NSEC_PER_SEC)),
                   fakeMainQueue(), [this, seen] {
                       {
                           // A disconnect() since then stands.
                           std::lock_guard<std::mutex> lock(mutex);
                           if (disconnects != seen) return;
                       }
                       start();
                   });
}

void MqttClient::disconnect() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
        ++disconnects;
    }
    if (handle) mosquitto_disconnect(handle);
}

bool MqttClient::isRunning() {
    std::lock_guard<std::mutex> lock(mutex);
    return running;
}

void MqttClient::onConnect(int rc) {
    // A refused connection is not one; the loop tries again.
    if (rc != 0) return;
    bool stop = !AppInfo::isLoggedIn();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = stop || stopRequested;
        if (!stop) running = true;
    }
    if (stop) {
        mosquitto_disconnect(handle);
        return;
    }
    mosquitto_subscribe(handle, nullptr, topic().c_str(), 0);
}

void MqttClient::onDisconnect(int) {
    // No restart from here: the library's loop reconnects, or has been told to end.
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
}

void MqttClient::onMessage(const mosquitto_message* message) {
    if (!message || !AppInfo::isLoggedIn()) return;
    // Without the data key nothing announced could be read; the pull that
    // follows the key's loading brings it.
    if (!E2EEManager::instance().isReady()) return;
    if (!message->topic || topic() != message->topic) return;
    if (!message->payload || message->payloadlen <= 0) return;
    const NoticeAction action =
        readNotice(std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen)),
                   AppInfo::deviceId());
    if (action.kind == NoticeAction::Kind::pull)
        requestPull();
    else if (action.kind == NoticeAction::Kind::fetch)
        fetchItem(action);
}

namespace {

std::string fetchKey(const std::string& historyId, const std::string& fileHash) { return historyId + " " + fileHash; }

int64_t nanos(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// The clip is stored here under this service id with its data file: a
// notice that its data reached the service brings nothing to fetch. A row that
// could not be read is not known to be held: the item is asked for.
bool heldHere(const std::string& historyId, const std::string& fileHash) {
    clipobj row;
    row.file_hash = fileHash;
    return dbkeeper::fetch(row).present() && row.history_id == historyId && row.file_exist();
}

constexpr size_t kFetchedLatelyKept = 64;

// The items a pull's reply carried whose rows it made newer (`madeNewer`,
// file hashes), as fetch keys.
std::set<std::string> pulledItems(const nlohmann::json& reply, const std::set<std::string>& madeNewer) {
    std::set<std::string> keys;
    const nlohmann::json* items = clip::response::presentMember(reply, "histories");
    if (!items || !items->is_array()) return keys;
    for (const auto& item : *items) {
        const std::string* hash = textMember(item, "file_hash");
        const nlohmann::json* id = member(item, "history_id");
        if (hash && id && madeNewer.count(*hash)) keys.insert(fetchKey(clip::response::idText(*id), *hash));
    }
    return keys;
}

}  // namespace

void MqttClient::requestPull() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        pullOwed = true;
    }
    armPull();
}

void MqttClient::armPull() {
    int64_t wait = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The pull in flight arms the owed one when it ends.
        if (!pullOwed || pullArmed || pullInFlight) return;
        pullArmed = true;
        wait = std::max<int64_t>(0, nanos(lastPull + kPullSpacing - std::chrono::steady_clock::now()));
    }
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, wait), fakeMainQueue(), [this] { sendOwedPull(); });
}

void MqttClient::sendOwedPull() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        pullArmed = false;
        if (!pullOwed || pullInFlight) return;
        pullOwed = false;
        pullInFlight = true;
        lastPull = std::chrono::steady_clock::now();
    }
    ApiClient::instance().send(std::make_shared<clip::request::pull>(),
                               [this](std::shared_ptr<clip::response::base> reply, int code) { onPull(reply, code); });
}

void MqttClient::onPull(const std::shared_ptr<clip::response::base>& reply, int code) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        pullInFlight = false;
    }
    // The reply's parse has applied what the service holds.
    if (code == 0 && reply && reply->status == 200 && reply->code == 0) {
        NotificationCenter::instance().post(NotificationNames::data_history_changed);
        const auto applied = std::dynamic_pointer_cast<clip::response::pull>(reply);
        announcePulled(applied ? pulledItems(applied->json, applied->madeNewer) : std::set<std::string>());
    }
    armPull();
}

void MqttClient::fetchItem(const NoticeAction& action) {
    const std::string key = fetchKey(action.historyId, action.fileHash);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (fetching.count(key)) {
            fetchAgain[key] = fetchAgain[key] || !action.upload;
            return;
        }
    }
    // A fetch of an item that is not being fetched starts only on this
    // thread, so none has started meanwhile.
    if (action.upload && heldHere(action.historyId, action.fileHash)) return;
    bool paid = false;
    bool prepaid = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        prepaid = action.upload && takePrepaidLocked(key);
        paid = prepaid || budget.take();
        if (paid) {
            fetching.insert(key);
            announced.erase(
                std::remove_if(announced.begin(), announced.end(), [&](const Announced& a) { return a.key == key; }),
                announced.end());
        }
    }
    if (paid) return sendFetch(action.historyId, action.fileHash, !prepaid);
    noteAnnounced(action.historyId, action.fileHash);
    requestPull();
}

bool MqttClient::takePrepaidLocked(const std::string& key) {
    const auto lately = std::find(fetchedLately.begin(), fetchedLately.end(), key);
    if (lately == fetchedLately.end()) return false;
    fetchedLately.erase(lately);
    return true;
}

void MqttClient::sendFetch(const std::string& historyId, const std::string& fileHash, bool tokenPaid) {
    auto request = std::make_shared<clip::request::push_get>();
    request->history_id = historyId;
    request->file_hash = fileHash;
    ApiClient::instance().send(
        request, [this, historyId, fileHash, tokenPaid](std::shared_ptr<clip::response::base> reply, int code) {
            const bool stored = onPushGet(reply, code, fileHash);
            onFetchEnded(historyId, fileHash, stored && tokenPaid);
        });
}

void MqttClient::onFetchEnded(const std::string& historyId, const std::string& fileHash, bool prepaysUpload) {
    const std::string key = fetchKey(historyId, fileHash);
    for (;;) {
        bool update = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A fetch paid from the budget that stored the clip pays for the
            // fetch of its upload notice too, once.
            if (prepaysUpload && std::find(fetchedLately.begin(), fetchedLately.end(), key) == fetchedLately.end()) {
                fetchedLately.push_back(key);
                if (fetchedLately.size() > kFetchedLatelyKept) fetchedLately.pop_front();
            }
            prepaysUpload = false;
            const auto again = fetchAgain.find(key);
            if (again == fetchAgain.end()) {
                fetching.erase(key);
                return;
            }
            update = again->second;
            fetchAgain.erase(again);
        }
        // The item changed again while it was fetched, or its data reached
        // the service and is not here yet: one more fetch, paid as any other.
        if (!update && heldHere(historyId, fileHash)) continue;
        bool paid = false;
        bool prepaid = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            prepaid = !update && takePrepaidLocked(key);
            paid = prepaid || budget.take();
            if (!paid) {
                // The pull answers the notices that came meanwhile as well.
                fetching.erase(key);
                fetchAgain.erase(key);
            }
        }
        if (paid) return sendFetch(historyId, fileHash, !prepaid);
        noteAnnounced(historyId, fileHash);
        return requestPull();
    }
}

void MqttClient::noteAnnounced(const std::string& historyId, const std::string& fileHash) {
    Announced entry;
    entry.key = fetchKey(historyId, fileHash);
    entry.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    // A pull that ended just before its notice came has brought it in, and
    // made it newer here, unless a notice has had it announced since.
    entry.pulled = pulledNotAnnounced.count(entry.key) > 0;
    for (const Announced& a : announced)
        if (a.key == entry.key) return;
    announced.push_back(std::move(entry));
    if (announced.size() > kAnnouncedKept) announced.pop_front();
}

void MqttClient::announcePulled(std::set<std::string> newer) {
    std::deque<Announced> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.swap(announced);
    }
    const auto now = std::chrono::steady_clock::now();
    std::deque<Announced> kept;
    std::vector<clipobj> arrived;
    for (Announced& a : waiting) {
        if (!a.pulled && !newer.count(a.key)) {
            if (now - a.at < kAnnouncedFor) kept.push_back(std::move(a));
            continue;
        }
        // Its notice is answered here, whatever becomes of the clip.
        newer.erase(a.key);
        const size_t space = a.key.find(' ');
        clipobj row;
        row.file_hash = a.key.substr(space + 1);
        // Data that is not here yet is the file worker's to download.
        if (dbkeeper::fetch(row).present() && row.history_id == a.key.substr(0, space) && row.file_exist())
            arrived.push_back(row);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Announced& a : announced) kept.push_back(std::move(a));
        announced.swap(kept);
        while (announced.size() > kAnnouncedKept) announced.pop_front();
        pulledNotAnnounced.swap(newer);
    }
    if (arrived.empty()) return;
    // One clipboard change per pull: the newest clip is announced, the others
    // only marked as present.
    const auto newest = std::max_element(arrived.begin(), arrived.end(),
                                         [](const clipobj& x, const clipobj& y) { return x.timestamp < y.timestamp; });
    for (auto it = arrived.begin(); it != arrived.end(); ++it)
        if (it != newest) it->set_local_file_ok(true);
    newest->incoming_ok();
    PushWorker::instance().run();
}

void MqttClient::setBudgetClock(FetchBudget::Now now) { budget.setClock(std::move(now)); }

int MqttClient::fetchesAvailable() { return budget.available(); }

namespace {

// The service's item for a clip stored here: its id and file state. The clip
// is announced only when the service's time for it is newer than the row's: a
// notice that is replayed, or repeats what this device knows, leaves the
// clipboard alone.
bool updateStored(const clipobj& item) {
    clipobj clip;
    clip.file_hash = item.file_hash;
    bool newer = false;
    // Read, changed and written as one unit, so that a change made meanwhile is kept.
    dbfetcher::instance().exec_unit([&](sqlite::database&) {
        if (!dbkeeper::fetch(clip).present()) return;
        newer = item.timestamp > clip.timestamp;
        clip.file_ready = item.file_ready;
        clip.history_id = item.history_id;
        clip.file_id = item.file_id;
        if (item.timestamp != 0) clip.timestamp = item.timestamp;
        dbkeeper::save(clip);
    });
    if (clip.invalid()) return false;
    if (!clip.file_exist())
        clip.set_local_file_ok(false);  // the file worker fetches the data
    else if (newer)
        clip.incoming_ok();
    else
        clip.set_local_file_ok(true);
    return true;
}

// An item not stored here; only text that is readable under the loaded key is kept.
bool storeFetched(clipobj item) {
    if (item.key_hash.empty()) {
        if (item.sealed()) return false;
    } else {
        auto& keys = E2EEManager::instance();
        if (item.key_hash != keys.keyHash()) return false;
        item.content = keys.decryptText(item.content);
    }
    if (item.content.empty()) return false;
    // The data file is written before the row, so that a kill between the two
    // leaves a file that the clip's next arrival takes up, never a row
    // without its data. Content that is not the whole data (its MD5 is not the
    // file hash) is stored as a row alone, for the file worker to download.
    // The row keeps the file size the service gave.
    clipobj written = item;
    const bool hasData = md5Hex(item.content) == item.file_hash && clipfile::save(item.content, written);
    testHold("NORVANE_TEST_HOLD_PUSHED_CLIP");
    dbkeeper::save(item);
    if (hasData) item.incoming_ok();
    dbkeeper::set_history_id(item.history_id, item.file_hash);
    return true;
}

}  // namespace

bool MqttClient::onPushGet(const std::shared_ptr<clip::response::base>& reply, int code, const std::string& askedHash) {
    if (code != 0 || !reply) return false;
    const auto fetched = std::dynamic_pointer_cast<clip::response::push_get>(reply);
    if (!fetched || fetched->status != 200 || fetched->code != 0) return false;
    const clipobj& item = fetched->clip;
    // The service must speak of the item that was asked for.
    if (item.file_hash != askedHash || item.history_id.empty()) return false;
    clipobj stored;
    stored.file_hash = item.file_hash;
    const ReadResult held = dbkeeper::exists(stored);
    // A row that could not be read is neither updated nor stored over: the
    // item is not taken.
    const bool done = held.present() ? updateStored(item) : held.absent() && storeFetched(item);
    PushWorker::instance().run();
    return done;
}

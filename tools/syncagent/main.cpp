// norvane-syncagent: one headless device of a sync test. It uses the settings
// and data folder of its $HOME (so its own device id) and the program's own
// sign-in, key, store and sync code, without a window or a clipboard.
//
// It reads one command per line on standard input and answers each with one
// JSON line on standard output; kUsage below lists the commands, and
// "--help" prints that list.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <wx/image.h>
#include <wx/log.h>
#include <nlohmann/json.hpp>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/key_ops.h"
#include "base/base64.h"
#include "base/image_utils.h"
#include "base/utils.h"
#include "capture/clipboard_manager.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/favourite_manager.h"
#include "store/simple_tokenizer.h"
#include "sync/file_worker.h"
#include "sync/mqtt_client.h"
#include "sync/push_worker.h"
#include "sync/sync_manager.h"
#include "sync/sync_skips.h"
#include "sync/traffic_manager.h"

namespace {

using json = nlohmann::json;

// Drives the program's sync code from text commands, taken one at a time. main splits a line into
// a word and a JSON argument, Agent::handle picks the method, and a Failure thrown below it
// becomes an "ok": false reply, so a bad command does not end the run. The work itself goes on in
// workers and queues: IdleWatch counts the workers' idle reports, while pull and changes hold or
// drain queues to find a point at which to reply. A push has to come before a wait, which uses up
// the mark the push left.
struct Failure {
    std::string what;
};

// What --help prints.
constexpr const char* kUsage = R"(usage: norvane-syncagent [--help]

The agent reads one command per line on standard input, a word optionally followed
by a JSON object, and answers each with one JSON line on standard output:
{"ok":true,...} or {"ok":false,"error":"..."}. At start it prints
{"ok":true,"ready":true,"device_id":...,"pid":...} once the clip store is
open (or ok false with the store's error).

  set {"<setting key>": value, ...}   text, bool (int32 1/0), integer (int32)
                                     or null (removes the setting)
  signin {"token": T, "user_id": U}   signed in with a token the service knows
                                     (user id "1" when none is given), or
  signin {"email": E, "password": P, "register": false}
                                     through the service's public key and
                                     sign-in (or registration); reply
                                     {"token", "user_id"}
  key {"pin": P, "new": true}        makes a data key under the PIN, uploads
                                     its record and commits it; without "new"
                                     fetches the account's record and unlocks
                                     it with the PIN; reply {"key_hash", "cipher_hash"}
  store {"text": T} | {"image": PNG file} | {"file": path}
                                     stores a clip as a capture does (which
                                     also starts the push worker); reply {"file_hash"}
  insert {clip row members}          writes a row as given (content, timestamp,
                                     file_hash, type, history_id, file_ready,
                                     key_hash, change_timestamp, file_size,
                                     favourite, file_name, device_name, secret)
  mark {"file_hash": H}              marks the history row changed, as a
                                     paste-back or a favourite change does
  push                               starts the push worker; returns at once
  wait {"timeout_ms": N}             waits until the push worker started by the
                                     last push has gone idle, then runs the
                                     file worker and waits until it is idle
  sync                               push, then wait
  rows                               {"rows": [...], "traffic": {...}}: every row
                                     of the history table with its data file's
                                     path and presence, and the usage cache
  read {"file_hash": H}              {"base64", "size"}: the plain data of a clip
  limit {"count": N}                 the history limit, as the limit dialog sets it
  pace {"delay_ms": N}               the workers' pause between transfers (1 s unless set)
  pull {"scope": S, "times": N, "favourites": B}
                                     N pulls of the scope ("all", "non_fav",
                                     "fav") asked for at once, while the sync
                                     queue is held, through FavouriteManager
                                     when B; waits for the accepted ones to
                                     end: {"accepted": [bool per call]}
  favourite {"file_hash": H, "value": V}
                                     marks the clip now (unfavourite: unmarks
                                     it), or writes the mark V, and records
                                     the change: {"favourite"}
  unfavourite {"file_hash": H}
  changes {"settle": B}              the favourite change rows, newest first:
                                     {"rows": [{"hash", "type"}]}; with B
                                     after the change loop has stopped
  notes                              the notifications delivered so far:
                                     {"zero_changed", "history_changed",
                                     "key_ready"}
  listen                             starts the push channel (the broker of the
                                     "config::mqtt_*" settings); returns at once
  quit                               drains the store's queues and exits 0
)";

json failure(const std::string& what) { return {{"ok", false}, {"error", what}}; }

// Sends the request and casts the reply to the type the caller expects. Null stands for no reply
// as well as for a reply of another type, so callers test it before they read the code.
template <class Reply>
std::shared_ptr<Reply> perform(const std::shared_ptr<clip::request::base>& request) {
    return std::dynamic_pointer_cast<Reply>(ApiClient::instance().perform(request));
}

// Throws instead of falling back to a default, so a missing member and a number such as 5 both
// fail the command. An argument that is an array or a plain value ends here too, because find
// gives end() for it.
std::string textMember(const json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) throw Failure{std::string("\"") + name + "\" must be a text"};
    return it->get<std::string>();
}

// The idle reports of the two workers, counted. A worker reports once when
// a cycle ends with nothing left to do; a start while a cycle runs reports
// nothing, and that cycle's end reports.
class IdleWatch {
public:
    // The values double as indexes into counts.
    enum Worker { push, file };

    // The hook is process-wide and keeps a bare pointer to this watch, so the watch must outlive
    // the workers' reports. The agent in main does, as the process ends through _Exit without
    // destroying it. A second watch would take the hook away from the first.
    IdleWatch() {
        syncWorkerSeams().idle = [this](const char* worker) {
            std::lock_guard<std::mutex> guard(lock);
            // A name other than "push" is counted as the file worker.
            ++counts[std::string(worker) == "push" ? push : file];
            changed.notify_all();
        };
    }

    // Starts the worker; the returned count is the one whose next report ends
    // the work this start asked for. A report that came during the start may
    // have ended another cycle just before it, so the start is repeated until
    // none comes during it, or until it keeps reporting at once (nothing to do).
    template <class Start>
    uint64_t start(Worker worker, Start run) {
        // With the count at 3 before the start and still 3 after it, 3 is returned and waitAfter
        // waits for the fourth report. If the count went to 4 meanwhile, that report may belong to
        // an older cycle, so the worker is started again with 4 as the base.
        uint64_t before = count(worker);
        for (int round = 0; round < 5; ++round) {
            run();
            const uint64_t after = count(worker);
            if (after == before) return after;
            before = after;
        }
        // All five starts met a report, so the last one is taken as the answer to the last start.
        // Going from 3 to 8, this returns 7, and waitAfter is satisfied at once.
        return before - 1;
    }

    // False when the deadline passed first.
    bool waitAfter(Worker worker, uint64_t mark, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> guard(lock);
        // The count is compared under the lock that the hook takes, so a report that came before
        // this call is seen and not waited for again.
        return changed.wait_until(guard, deadline, [&] { return counts[worker] > mark; });
    }

private:
    // Takes the lock itself, so it must not be called with the lock held; the mutex is not
    // recursive.
    uint64_t count(Worker worker) {
        std::lock_guard<std::mutex> guard(lock);
        return counts[worker];
    }

    std::mutex lock;
    std::condition_variable changed;
    uint64_t counts[2] = {0, 0};
};

// Whether the push channel was started.
bool listening = false;

// One instance serves the whole run, since push leaves state for a later wait. Its methods run one
// after another on the command thread; what callbacks from elsewhere touch is guarded on its own,
// by the lock in IdleWatch, the one in pull and the atomics in Notified.
class Agent {
public:
    Agent() : capture(std::make_shared<ClipboardManager::State>()) {}

    // Returns the reply or throws. An optional member of the wrong JSON type makes args.value
    // throw, which main answers with an "exception:" text; an unknown word is answered here
    // without a throw.
    json handle(const std::string& verb, const json& args) {
        if (verb == "set") return set(args);
        if (verb == "signin") return signin(args);
        if (verb == "key") return key(args);
        if (verb == "store") return store(args);
        if (verb == "insert") return insert(args);
        if (verb == "mark") return mark(args);
        if (verb == "push") return push();
        if (verb == "wait") return wait(args);
        if (verb == "sync") {
            // The reply can be dropped because push has no failure reply of its own; the
            // arguments, such as "timeout_ms", belong to the wait.
            push();
            return wait(args);
        }
        if (verb == "rows") return rows();
        if (verb == "read") return read(args);
        if (verb == "limit") return limit(args);
        if (verb == "pace") {
            // The new pause holds until the next pace command; one without "delay_ms" puts it back
            // to 1000 ms.
            syncWorkerSeams().delay = std::chrono::milliseconds(args.value("delay_ms", 1000));
            return {{"ok", true}};
        }
        if (verb == "pull") return pull(args);
        if (verb == "favourite" || verb == "unfavourite") return favourite(args, verb == "favourite");
        if (verb == "changes") return changes(args);
        if (verb == "notes") return notes();
        if (verb == "listen") {
            // main looks at this flag at the end to decide whether there is a channel to
            // disconnect.
            listening = true;
            MqttClient::instance().create();
            MqttClient::instance().start();
            return {{"ok", true}};
        }
        return failure("unknown command " + verb);
    }

private:
    // Applies the members one by one, in the sorted order of their names and not as typed. The
    // first refusal ends the command, and the members before it stay stored.
    json set(const json& args) {
        if (!args.is_object()) throw Failure{"set takes an object"};
        SettingsStore& settings = SettingsStore::instance();
        for (const auto& [name, value] : args.items()) {
            bool stored = false;
            if (value.is_null())
                stored = settings.remove(name);
            else if (value.is_string())
                stored = settings.setString(name, value.get<std::string>());
            else if (value.is_boolean())
                stored = settings.setBool(name, value.get<bool>());
            else if (value.is_number_integer())
                stored = settings.setInt(name, value.get<int32_t>());
            else
                throw Failure{"unsupported value for " + name};
            if (!stored) throw Failure{"the settings store refused " + name};
        }
        return {{"ok", true}};
    }

    // With a token nothing is sent: the token and the user id are stored as given. Without one,
    // the public key is fetched first, then the sign-in or registration is sent, and its reply
    // supplies both values.
    json signin(const json& args) {
        SettingsStore& settings = SettingsStore::instance();
        std::string token;
        std::string userId;
        if (args.contains("token")) {
            token = textMember(args, "token");
            userId = args.contains("user_id") ? textMember(args, "user_id") : "1";
        } else {
            if (!perform<clip::response::sync_pbk>(std::make_shared<clip::request::sync_pbk>()))
                throw Failure{"no public key from the service"};
            // A registration request is a kind of login request, so both are filled in the same
            // way and answered with the same reply type. A registration therefore leaves the agent
            // signed in as well.
            std::shared_ptr<clip::request::login> request = args.value("register", false)
                                                                ? std::make_shared<clip::request::registor>()
                                                                : std::make_shared<clip::request::login>();
            request->username = textMember(args, "email");
            request->password = textMember(args, "password");
            request->device_name = "syncagent";
            const auto reply = perform<clip::response::login>(request);
            if (!reply) throw Failure{"no reply to the sign-in"};
            if (reply->code != 0) throw Failure{"sign-in refused: " + std::to_string(reply->code) + " " + reply->msg};
            token = reply->token;
            userId = reply->user_id;
            settings.setString(SettingKeys::user_email, request->username);
        }
        // The id goes first and a refusal stops the second write, so a new token is not stored
        // beside the id of an earlier user.
        if (!settings.setString(SettingKeys::user_id, userId) || !settings.setString(SettingKeys::user_token, token))
            throw Failure{"the sign-in could not be stored"};
        return {{"ok", true}, {"token", token}, {"user_id", userId}};
    }

    // Both branches must end with a data key that is ready, and the hashes are read only after
    // that test. The PIN goes to the key manager alone; the requests built here are not given it.
    json key(const json& args) {
        const std::string pin = textMember(args, "pin");
        E2EEManager& keys = E2EEManager::instance();
        if (args.value("new", false)) {
            const E2EEKeyRecord record = keys.createKey(pin);
            auto request = std::make_shared<clip::request::zero_push>();
            request->set_key_dict(record);
            const auto reply = perform<clip::response::zero_push>(request);
            if (!reply) throw Failure{"no reply to the key upload"};
            if (reply->code != 0) throw Failure{"key upload refused: " + std::to_string(reply->code)};
            // The key is committed only once the service has accepted its record. Done earlier, a
            // refused upload would leave this device with a committed key that the account does
            // not have.
            keys.commitKey();
        } else {
            const auto reply = perform<clip::response::zero_get>(std::make_shared<clip::request::zero_get>());
            if (!reply) throw Failure{"no reply to the key fetch"};
            if (reply->code != 0) throw Failure{"key fetch refused: " + std::to_string(reply->code)};
            if (!keys.unlockKey(pin, reply->cipher)) throw Failure{"the PIN does not open the account's key"};
        }
        if (!keys.isReady()) throw Failure{"the data key is not ready"};
        return {{"ok", true}, {"key_hash", keys.keyHash()}, {"cipher_hash", keys.cipherHash()}};
    }

    // Builds the same structure that a clipboard read yields and hands it to the capture code.
    // When several members are given, text wins over image and image over file.
    json store(const json& args) {
        ClipboardRead read;
        if (args.contains("text")) {
            read.kind = ClipboardRead::Kind::Text;
            read.text = textMember(args, "text");
        } else if (args.contains("image")) {
            const std::string path = textMember(args, "image");
            wxImage image;
            // JSON text is UTF-8, so the path is converted explicitly instead of by the locale.
            // Loading needs the PNG handler that main registers at start.
            if (!image.LoadFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG) || !image.IsOk())
                throw Failure{"not a PNG image: " + path};
            read.kind = ClipboardRead::Kind::Image;
            // The PNG is encoded again from the decoded pixels, so its bytes, and a hash taken
            // from them, may differ from those of the file named in the command.
            read.imagePng = imageBytes(image, wxBITMAP_TYPE_PNG);
            read.imageThumbnail = thumbnailBase64(image);
        } else if (args.contains("file")) {
            read.kind = ClipboardRead::Kind::Files;
            read.files.emplace_back(textMember(args, "file"));
        } else {
            throw Failure{"store takes \"text\", \"image\" or \"file\""};
        }
        capture->store(read);
        // The hash is kept by the capture state, so it has to be read after the store call.
        return {{"ok", true}, {"file_hash", capture->getLastHash()}};
    }

    // Writes a row without going through the capture code. Only "file_hash" is required; a missing
    // "timestamp" becomes the current time and the other members keep the defaults of clipobj.
    json insert(const json& args) {
        if (!args.is_object()) throw Failure{"insert takes an object"};
        clipobj clip;
        clip.content = args.value("content", clip.content);
        clip.timestamp = args.value("timestamp", nowSeconds());
        clip.device_name = args.value("device_name", clip.device_name);
        clip.file_hash = textMember(args, "file_hash");
        clip.type = args.value("type", clip.type);
        clip.history_id = args.value("history_id", clip.history_id);
        clip.file_ready = args.value("file_ready", clip.file_ready);
        clip.file_name = args.value("file_name", clip.file_name);
        clip.key_hash = args.value("key_hash", clip.key_hash);
        clip.change_timestamp = args.value("change_timestamp", clip.change_timestamp);
        clip.file_size = args.value("file_size", clip.file_size);
        clip.favourite = args.value("favourite", clip.favourite);
        // Takes true or false as well as a number, where anything but 0 means true.
        if (const auto secret = args.find("secret"); secret != args.end())
            clip.secert = secret->is_boolean() ? secret->get<bool>() : secret->get<int64_t>() != 0;
        // Checked before the save, so a malformed hash does not reach the table.
        if (!isFileHash(clip.file_hash)) throw Failure{"not a file hash"};
        dbkeeper::save(clip);
        // The row is looked up again after the save, so the reply rests on what the store holds. A
        // lookup that fails is told apart from a row that is not there.
        const ReadResult row = dbkeeper::exists(clip);
        if (row.unreadable()) throw Failure{"the row could not be read: " + row.reason};
        if (row.absent()) throw Failure{"the row was not stored"};
        return {{"ok", true}};
    }

    json mark(const json& args) {
        clipobj clip;
        clip.file_hash = textMember(args, "file_hash");
        // Without this lookup a mistyped hash would be answered with ok although there is no row
        // to mark.
        const ReadResult row = dbkeeper::exists(clip);
        if (row.unreadable()) throw Failure{"the row could not be read: " + row.reason};
        if (row.absent()) throw Failure{"no such row"};
        dbkeeper::mark_changed(clip);
        return {{"ok", true}};
    }

    // A second push before the wait replaces the mark, so the wait then follows the later one.
    // IdleWatch may call run up to five times for one push.
    json push() {
        pushMark = idle.start(IdleWatch::push, [] { PushWorker::instance().run(); });
        pushStarted = true;
        return {{"ok", true}};
    }

    json wait(const json& args) {
        if (!pushStarted) throw Failure{"wait follows a push"};
        // One deadline covers both workers: with 60000 ms and a push that goes idle after 50 s,
        // the file worker has 10 s left.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(args.value("timeout_ms", 60000));
        if (!idle.waitAfter(IdleWatch::push, pushMark, deadline))
            throw Failure{"the push worker did not go idle in time"};
        // The mark is used up here. After a timeout in the push phase above, wait can simply be
        // sent again; after one in the file phase below, a new push has to come first.
        pushStarted = false;
        // Started only now, so the file worker meets the rows as the finished push cycle left
        // them.
        const uint64_t fileMark = idle.start(IdleWatch::file, [] { FileWorker::instance().run(); });
        if (!idle.waitAfter(IdleWatch::file, fileMark, deadline))
            throw Failure{"the file worker did not go idle in time"};
        return {{"ok", true}};
    }

    json rows() {
        json list = json::array();
        // The lambda fills list by reference and the reply uses it right afterwards, so this
        // depends on exec returning only once the query has run.
        dbfetcher::instance().exec([&](sqlite::database& d) {
            // Columns reach the lambda's parameters by position, so a change to this list needs
            // the same change in the parameters below. The two optional parameters take the
            // columns that may be NULL.
            d << "select file_hash, category, type, content, timestamp, history_id, file_id, file_ready, key_hash, "
                 "change_timestamp, local_file_ok, file_size, secert, favourite, file_name, device_name "
                 "from history order by timestamp desc;" >>
                [&](std::string file_hash, std::string category, std::string type, std::string content,
                    int64_t timestamp, std::optional<std::string> history_id, int64_t file_id, int64_t file_ready,
                    std::optional<std::string> key_hash, int64_t change_timestamp, int64_t local_file_ok,
                    int64_t file_size, int64_t secert, int64_t favourite, std::string file_name,
                    std::string device_name) {
                    // A partial clip, filled only to ask for its data file's path and presence;
                    // the reply is built from the columns themselves.
                    clipobj clip;
                    clip.file_hash = file_hash;
                    clip.category = category;
                    clip.content = content;
                    clip.timestamp = timestamp;
                    clip.favourite = favourite;
                    const auto path = clip.file_path();
                    // A NULL history id or key hash is passed on as JSON null, which keeps it
                    // apart from an empty text. The file system is asked about the data file only
                    // when the clip has a path.
                    list.push_back({{"file_hash", file_hash},
                                    {"category", category},
                                    {"type", type},
                                    {"content", content},
                                    {"timestamp", timestamp},
                                    {"history_id", history_id ? json(*history_id) : json()},
                                    {"file_id", file_id},
                                    {"file_ready", file_ready},
                                    {"key_hash", key_hash ? json(*key_hash) : json()},
                                    {"change_timestamp", change_timestamp},
                                    {"local_file_ok", local_file_ok},
                                    {"file_size", file_size},
                                    {"secret", secert},
                                    {"favourite", favourite},
                                    {"file_name", file_name},
                                    {"device_name", device_name},
                                    {"data_path", path.string()},
                                    {"data_present", !path.empty() && clip.file_path_exist()}});
                };
        });
        const TrafficResponse traffic = TrafficManager::instance().current();
        return {{"ok", true},
                {"rows", list},
                {"traffic",
                 {{"code", traffic.code()},
                  {"upload_size", traffic.upload_size()},
                  {"upload_limit", traffic.upload_limit()}}}};
    }

    // Fills the clip from its row; a row that is gone or could not be read fails the command.
    static void storedRow(clipobj& clip) {
        const ReadResult row = dbkeeper::fetch(clip);
        if (row.absent()) throw Failure{"no such row"};
        if (row.unreadable()) throw Failure{"the row could not be read: " + row.reason};
    }

    json read(const json& args) {
        clipobj clip;
        clip.file_hash = textMember(args, "file_hash");
        storedRow(clip);
        const auto bytes = clipfile::read(clip);
        // An empty data file is treated like a missing one. The "size" in the reply counts the
        // plain bytes, not the base64 text: 3 bytes give 4 characters and a size of 3.
        if (!bytes || bytes->empty()) throw Failure{"the data file is missing or cannot be read"};
        return {{"ok", true}, {"base64", base64Encode(bytes->data(), bytes->size())}, {"size", bytes->size()}};
    }

    json limit(const json& args) {
        const auto it = args.find("count");
        if (it == args.end() || !it->is_number_integer()) throw Failure{"\"count\" must be a number"};
        AppInfo::instance().setHistoryCount(it->get<int64_t>());
        // The count is read back from AppInfo and not echoed, so the reply shows the limit now in
        // effect.
        return {{"ok", true}, {"history_count", AppInfo::instance().historyCount()}};
    }

    json pull(const json& args) {
        using clip::sync::SyncManager;
        using clip::sync::SyncTask;
        const std::string scope = textMember(args, "scope");
        // An unknown scope becomes None and is passed on to sync, not refused here. With
        // "favourites" the scope must still be given as a text, but the pull does not use it.
        const SyncTask::SyncTaskType type = scope == "all"       ? SyncTask::All
                                            : scope == "non_fav" ? SyncTask::NonFavourites
                                            : scope == "fav"     ? SyncTask::Favourites
                                                                 : SyncTask::None;
        const int times = args.value("times", 1);
        const bool viaFavourites = args.value("favourites", false);
        struct Ends {
            std::mutex lock;
            std::condition_variable ended;
            int count = 0;
        };
        // Shared with the callbacks because a timeout below leaves this method while pulls may
        // still be running; a late completion then still has a lock and a counter to use.
        auto ends = std::make_shared<Ends>();
        auto done = [ends] {
            std::lock_guard<std::mutex> guard(ends->lock);
            ++ends->count;
            ends->ended.notify_all();
        };
        // Held, so that every call meets the pulls asked for before it still queued.
        auto gate = std::make_shared<std::promise<void>>();
        // The block holds only the future. If a call below throws before the gate is opened, the
        // promise is destroyed, which also ends the wait, so the queue is not left standing still.
        dispatch_async(SyncManager::instance().queue, [opened = gate->get_future().share()] { opened.wait(); });
        json accepted = json::array();
        int expected = 0;
        for (int i = 0; i < times; ++i) {
            const bool taken =
                viaFavourites ? FavouriteManager::pullFavourites(done) : SyncManager::instance().sync(type, done);
            accepted.push_back(taken);
            // Adds 1 for an accepted call. With the answers true, false, true, the wait below ends
            // at 2, so it relies on done running once for each accepted call and not at all for a
            // refused one.
            expected += taken;
        }
        // Must come before the wait: the accepted pulls are queued behind the held block, and none
        // could end while it stands.
        gate->set_value();
        std::unique_lock<std::mutex> guard(ends->lock);
        if (!ends->ended.wait_for(guard, std::chrono::milliseconds(args.value("timeout_ms", 120000)),
                                  [&] { return ends->count == expected; }))
            throw Failure{"a pull did not end in time"};
        return {{"ok", true}, {"accepted", accepted}};
    }

    // Serves both commands, and mark tells them apart. The row is loaded first, because the
    // functions below are given the whole clip.
    json favourite(const json& args, bool mark) {
        clipobj clip;
        clip.file_hash = textMember(args, "file_hash");
        storedRow(clip);
        // An integer "value" takes precedence over the command word, so unfavourite with a value
        // writes that value too.
        if (const auto value = args.find("value"); value != args.end() && value->is_number_integer()) {
            FavouriteManager::setFavourite(clip.file_hash, value->get<int64_t>());
            // setFavourite is given only the hash, so the clip in hand still has the old mark. It
            // is updated here before recordChange is given the clip.
            clip.favourite = value->get<int64_t>();
            FavouriteManager::recordChange(clip);
        } else if (mark) {
            FavouriteManager::favourite(clip);
        } else {
            FavouriteManager::unfavourite(clip);
        }
        return {{"ok", true}, {"favourite", clip.favourite}};
    }

    // Rows with the same time are ordered by rowid, which keeps the newest first and makes two
    // readings comparable in changes. A NULL hash is returned as an empty text.
    static json changeRows() {
        json rows = json::array();
        dbfetcher::instance().exec([&](sqlite::database& d) {
            d << "select ifnull(hash, ''), type from sync order by ts desc, rowid desc;" >>
                [&](std::string hash, std::string type) {
                    rows.push_back({{"hash", hash}, {"type", type}});
                };
        });
        return rows;
    }

    json changes(const json& args) {
        json rows = changeRows();
        if (args.value("settle", false)) {
            // A pull's completion starts the loop on the "fake main queue"
            // right after it has told the pull command: once that queue has
            // run what it holds, the loop's first step is queued. Each step
            // that goes on queues the next before it ends; the loop has
            // stopped once a step leaves the rows as they were.
            dispatch_sync(fakeMainQueue(), [] {});
            // The bound keeps a loop that never settles from blocking the agent for good; after
            // it, the rows last read are returned.
            for (int round = 0; round < 10000; ++round) {
                // The empty block returns once the steps queued before it have run, so each round
                // looks at the rows after at least those steps.
                dispatch_sync(clip::sync::SyncManager::instance().queue, [] {});
                json now = changeRows();
                // For example, 3 rows that become 2 mean the loop is still going; 2 rows that stay
                // 2 in the next round end it. An empty table ends it at once.
                const bool stopped = now.empty() || now == rows;
                rows = std::move(now);
                if (stopped) break;
            }
        }
        return {{"ok", true}, {"rows", rows}};
    }

    json notes() {
        // Deliveries run in the order posted: once the marker is in, the rest are.
        auto marker = std::make_shared<std::promise<void>>();
        auto delivered = marker->get_future();
        // The observer shares ownership of the promise, so a delivery that comes after the wait
        // below has given up still finds it alive.
        NotificationCenter::instance().addObserver(this, "syncagent::marker",
                                                   [marker](std::shared_ptr<void>) { marker->set_value(); });
        NotificationCenter::instance().post("syncagent::marker");
        const bool in = delivered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Removed before the outcome is looked at, on a timeout too. A leftover observer would be
        // called by the next notes command as well and set its promise a second time, which
        // throws.
        NotificationCenter::instance().removeObserver(this, "syncagent::marker");
        if (!in) throw Failure{"notifications are not delivered"};
        return {{"ok", true},
                {"zero_changed", notified->zeroChanged.load()},
                {"history_changed", notified->historyChanged.load()},
                {"key_ready", E2EEManager::instance().isReady()}};
    }

    // Atomic because a delivery may run on another thread while notes reads the counters.
    struct Notified {
        std::atomic<int> zeroChanged{0};
        std::atomic<int> historyChanged{0};
    };
    // Observers are added while the agent is being constructed, before the ready line, so
    // notifications caused by a command are counted from the first one on. Each callback holds the
    // counters by shared pointer; the bare pointer only names the observer.
    std::shared_ptr<Notified> notified = [] {
        auto counts = std::make_shared<Notified>();
        auto& center = NotificationCenter::instance();
        center.addObserver(counts.get(), NotificationNames::encrypt_zero_changed,
                           [counts](std::shared_ptr<void>) { ++counts->zeroChanged; });
        center.addObserver(counts.get(), NotificationNames::data_history_changed,
                           [counts](std::shared_ptr<void>) { ++counts->historyChanged; });
        return counts;
    }();
    std::shared_ptr<ClipboardManager::State> capture;
    IdleWatch idle;
    // The count to pass to waitAfter; it has a meaning only while pushStarted is true.
    uint64_t pushMark = 0;
    bool pushStarted = false;
};

// Replies go to the standard output the agent was started with; the
// program's own diagnostics, which it writes to standard output, go to
// standard error instead so that they never come between replies.
FILE* replies = stdout;

// Bytes that are not valid UTF-8, as a clip's text may hold, are replaced, since dump would
// otherwise throw. Line breaks inside texts are escaped, so a reply stays on one line.
void answer(const json& reply) {
    const std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), replies);
    // A pipe is buffered in full, so without this a caller waiting for the answer would not see
    // it.
    std::fflush(replies);
}

// Duplicates the original standard output for the replies, then points descriptor 1 at standard
// error. When the duplicate cannot be made, it returns before redirecting anything, and replies
// keep using stdout.
void separateReplies() {
    const int fd = ::dup(STDOUT_FILENO);
    if (fd < 0) return;
    FILE* out = ::fdopen(fd, "w");
    if (!out) return;
    // Text still buffered belongs to the old destination and has to leave before the descriptor
    // changes.
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    replies = out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        // Handled before the streams are separated, so the help text reaches the real standard
        // output. Any other argument prints the same text to standard error and exits with 2.
        const std::string option = argv[1];
        const bool help = argc == 2 && (option == "--help" || option == "-h");
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    // No toolkit start-up: only its image codecs are used, which need no display.
    separateReplies();
    // An image that does not load is reported by the reply to store, not by the toolkit's own log.
    wxLog::EnableLogging(false);
    wxInitAllImageHandlers();
    registerSimpleExtension();

    // A store that did not open ends the run with one "ok": false line in place of the ready line,
    // and with exit code 1.
    const std::string openError = dbfetcher::instance().open_error();
    if (!openError.empty()) {
        answer(failure("the clip store cannot be opened: " + openError));
        return 1;
    }
    // Construction installs the idle hook and the observers, so it comes before the ready line
    // that invites the first command.
    Agent agent;
    answer({{"ok", true}, {"ready", true}, {"device_id", AppInfo::deviceId()}, {"pid", ::getpid()}});

    std::string line;
    // The end of the input leaves the loop just as quit does, with the same drain and final reply.
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        // An empty line, or one that starts with a space, gets no reply, so a caller must not wait
        // for one.
        if (verb.empty()) continue;
        if (verb == "quit") break;
        json args = json::object();
        if (space != std::string::npos) {
            // Parsed without exceptions: bad text gives a discarded value. A word followed by a
            // lone space counts as bad too, because the empty rest is not JSON.
            args = json::parse(line.substr(space + 1), nullptr, false);
            if (args.is_discarded()) {
                answer(failure("the argument is not JSON"));
                continue;
            }
        }
        // Failure is not a std::exception, so it needs a handler of its own; both handlers keep
        // the loop running.
        try {
            answer(agent.handle(verb, args));
        } catch (const Failure& f) {
            answer(failure(f.what));
        } catch (const std::exception& e) {
            answer(failure(std::string("exception: ") + e.what()));
        }
    }
    if (listening) MqttClient::instance().disconnect();
    // Store work that is still queued would be lost at the _Exit below, which waits for no thread.
    drainQueuesAtExit({"clipbaord queue", "clipdb", "search index"}, std::chrono::seconds(5));
    // Sent after the drain, so a caller that reads this line knows the agent is done waiting for
    // its queues.
    answer({{"ok", true}, {"quit", true}});
    // _Exit does not flush C streams. answer has already flushed the replies, so only the
    // diagnostics are left.
    std::fflush(stdout);
    std::fflush(stderr);
    // The workers' threads may still hold requests; the process ends without
    // running the destructors of the process-wide services.
    std::_Exit(0);
}

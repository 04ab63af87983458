// Any bytes as a reply that changes the clip store: the incremental pull, the
// replies to posting, updating and deleting one item, the favourite list, and
// a scope pull's hash list and clips. The first byte picks the reply; the
// store, the data key and the sign-in live in a temporary HOME. Whatever the
// reply, only items named by a well-formed file hash are stored, and a reply
// under another service key stores nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>

#include "api/api_client.h"
#include "api/file_ops.h"
#include "api/pull_ops.h"
#include "api/push_ops.h"
#include "base/digests.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "fuzz_home.h"
#include "keys/e2ee_manager.h"
#include "protos/sync_api.pb.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"
#include "sync/sync_manager.h"

namespace {

const std::string kToken = "tokF";
std::string heldHash;  // a clip stored at start, which item replies name

bool lowerHex32(const std::string& text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::unordered_set<std::string> storedHashes() {
    std::unordered_set<std::string> all;
    for (const bool favourites : {false, true})
        if (const auto set = dbkeeper::local_hashs_set(favourites)) all.insert(set->begin(), set->end());
    return all;
}

// The reading as the client runs it: a std::exception ends the reading on the
// queue; anything else is a fault.
template <class Call>
void guarded(Call call) {
    try {
        call();
    } catch (const std::exception&) {
    } catch (...) {
        std::abort();
    }
}

void receive(const std::shared_ptr<clip::response::base>& reply, const std::string& body) {
    guarded([&] { reply->receive(200, body); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    norvane::fuzz::makeHome();
    registerSimpleExtension();
    SettingsStore& settings = SettingsStore::instance();
    // Nothing may leave the machine: a transfer would go to a closed local port.
    settings.setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    settings.setString(SettingKeys::user_token, kToken);
    settings.setString(SettingKeys::user_id, "7");
    auto& keys = E2EEManager::instance();
    keys.createKey("1234");
    keys.commitKey();
    if (!keys.isReady()) std::abort();
    clipobj clip;
    clip.content = "held";
    clip.file_hash = md5Hex(clip.content);
    clip.timestamp = 1700000000;
    clip.history_id = "41";
    dbkeeper::save(clip);
    clipfile::save(clip.content, clip);
    heldHash = clip.file_hash;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    SettingsStore::instance().setString(SettingKeys::user_token, kToken);
    const std::unordered_set<std::string> before = storedHashes();

    switch (data[0] % 7) {
        case 0: {
            auto reply = std::make_shared<clip::response::pull>();
            receive(reply, body);
            // A key record that differs stores none of the reply's items (the
            // key reset may drop rows whose data never arrived, so only
            // additions count).
            if (reply->code == clip::response::pull::kKeyMismatch)
                for (const std::string& hash : storedHashes())
                    if (!before.count(hash)) std::abort();
            break;
        }
        case 1: receive(std::make_shared<clip::response::push_post>(), body); break;
        case 2: {
            auto reply = std::make_shared<clip::response::push_put>();
            reply->clip.file_hash = heldHash;
            receive(reply, body);
            break;
        }
        case 3: {
            auto reply = std::make_shared<clip::response::push_delete>();
            reply->clip.file_hash = heldHash;
            receive(reply, body);
            break;
        }
        case 4: receive(std::make_shared<clip::response::favourite_get>(), body); break;
        case 5: {
            const auto reply = ApiClient::readReply<SyncPullHashListResponse>(body);
            if (!reply) break;
            // Signed out, so that the missing clips are not fetched.
            SettingsStore::instance().remove(SettingKeys::user_token);
            clip::sync::SyncTask task;
            task.type = clip::sync::SyncTask::All;
            guarded([&] { task.handleHashList(*reply); });
            SettingsStore::instance().setString(SettingKeys::user_token, kToken);
            break;
        }
        default: {
            const auto reply = ApiClient::readReply<SyncPullResponse>(body);
            if (!reply) break;
            for (const ClipSyncObj& item : reply->list()) guarded([&] { clip::sync::SyncTask::storeItem(item); });
            break;
        }
    }
    for (const std::string& hash : storedHashes())
        if (!lowerHex32(hash)) std::abort();
    return 0;
}

// The reading of a scope pull's replies: the hash list against the local
// store, and the missing clips fetched in chunks and stored. Apart from the
// pull's queue and its completion, so that it links without the toolkit.
#include <algorithm>
#include <stdexcept>

#include "api/api_client.h"
#include "api/pull_ops.h"
#include "base/base64.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/index_manager.h"
#include "sync/e2ee_key_record.h"
#include "sync/e2ee_manager.h"
#include "sync/file_worker.h"
#include "sync/sync_manager.h"

namespace clip::sync {

namespace {

constexpr size_t kChunkSize = 100;

// Stores the items as storeItem() stores each, in one transaction of the clip
// database; their index work is listed once that has committed. False when
// it did not commit, and then none of it stays.
bool storeInOneTransaction(const google::protobuf::RepeatedPtrField<ClipSyncObj>& items) {
    bool committed = false;
    std::vector<std::string> indexed;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        sqlite3* handle = d.connection().get();
        d << "BEGIN IMMEDIATE;";
        try {
            clip::IndexManager::Gathering gathering;
            for (const ClipSyncObj& item : items) {
                SyncTask::storeItem(item);
                // Some errors make SQLite roll the whole transaction back.
                if (sqlite3_get_autocommit(handle)) throw std::runtime_error("the chunk's transaction ended early");
            }
            d << "COMMIT;";
            committed = true;
            indexed = std::move(gathering.hashes);
        } catch (...) {
            if (!sqlite3_get_autocommit(handle)) {
                try {
                    d << "ROLLBACK;";
                } catch (const std::exception&) {
                }
            }
            throw;
        }
    });
    if (committed) clip::IndexManager::instance().addAll(indexed);
    return committed;
}

// A chunk that cannot be stored in one transaction is stored item by item,
// so that a failing item costs no other item its place.
void storeChunk(const google::protobuf::RepeatedPtrField<ClipSyncObj>& items) {
    if (items.empty() || storeInOneTransaction(items)) return;
    for (const ClipSyncObj& item : items) SyncTask::storeItem(item);
}

}  // namespace

bool SyncTask::handleHashList(const SyncPullHashListResponse& reply) {
    auto& keys = E2EEManager::instance();
    if (reply.has_cipher()) keys.applyServerKey(E2EEKeyRecord::fromCipher(reply.cipher()));
    if (reply.has_public_key())
        SettingsStore::instance().write(SettingKeys::encrypt_public_key, base64DecodeOrEmpty(reply.public_key()));
    if (reply.hash_list_size() == 0) return false;

    const auto local = dbkeeper::local_hashs_set(type == Favourites);
    const std::vector<std::string> missing =
        missingHashes(reply, local ? *local : std::unordered_set<std::string>());
    for (const auto& hashes : chunk(missing, kChunkSize)) {
        if (!keys.isReady() || !AppInfo::isLoggedIn()) break;
        SyncPullRequest fetch;
        fetch.set_allocated_common(ApiClient::makeCommonParams());
        for (const auto& hash : hashes) fetch.add_hash_list(hash);
        int status = -1;
        const auto clips = ApiClient::instance().post<SyncPullRequest, SyncPullResponse>(fetch, &status);
        if (!clips || status != 200) return false;
        if (clips->code() != 0) continue;
        storeChunk(clips->list());
        FileWorker::instance().run();
    }
    return !missing.empty();
}

std::vector<std::string> SyncTask::missingHashes(const SyncPullHashListResponse& reply,
                                                 const std::unordered_set<std::string>& local) {
    std::vector<std::string> missing;
    for (const SyncHashObj& item : reply.hash_list())
        if (!local.count(item.file_hash())) missing.push_back(item.file_hash());
    return missing;
}

std::vector<std::vector<std::string>> SyncTask::chunk(const std::vector<std::string>& hashes, size_t n) {
    std::vector<std::vector<std::string>> chunks;
    if (n == 0) return chunks;
    for (size_t i = 0; i < hashes.size(); i += n)
        chunks.emplace_back(hashes.begin() + i, hashes.begin() + std::min(hashes.size(), i + n));
    return chunks;
}

bool SyncTask::storeItem(const ClipSyncObj& item) {
    return clip::response::store_history_item(clipobj::fromSyncObj(item)) == clip::response::ItemTaken::stored;
}

}  // namespace clip::sync

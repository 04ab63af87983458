// The reading of a scope pull's replies: the hash list against the local
// store, and the missing clips fetched in chunks and stored. Apart from the
// pull's queue and its completion, so that it links without the toolkit.
#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "api/api_client.h"
#include "api/pull_ops.h"
#include "base/base64.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_key_record.h"
#include "keys/e2ee_manager.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/index_manager.h"
#include "sync/file_worker.h"
#include "sync/sync_manager.h"

namespace clip::sync {

namespace {

constexpr size_t kChunkSize = 100;

using Readable = std::vector<clipobj>;

// Whether the key a readable item was read under is still the loaded one:
// a key changed meanwhile has emptied the store, and the item is not put back.
bool readUnderLoadedKey(const clipobj& item, const std::string& loaded) {
    return item.key_hash.empty() || item.key_hash == loaded;
}

// Stores the items as storeItem() stores each, in one transaction of the clip
// database; their index work is listed once that has committed. False when
// it did not commit, and then none of it stays.
bool storeInOneTransaction(const Readable& items) {
    const std::string loaded = E2EEManager::instance().keyHash();
    bool committed = false;
    std::vector<std::string> indexed;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        sqlite3* handle = d.connection().get();
        d << "BEGIN IMMEDIATE;";
        try {
            clip::IndexManager::Gathering gathering;
            for (const clipobj& item : items) {
                if (!readUnderLoadedKey(item, loaded)) continue;
                response::store_readable_item(item);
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

// The items storeItem() would store, read (decrypted) once, with the data
// file of each that is not here yet written ahead of its row, as capture
// does, so that the clip database's queue finds the file in place.
Readable readChunk(const google::protobuf::RepeatedPtrField<ClipSyncObj>& items) {
    Readable readable;
    readable.reserve(static_cast<size_t>(items.size()));
    for (const ClipSyncObj& item : items) {
        clipobj clip = clipobj::fromSyncObj(item);
        if (response::readable_history_item(clip) != response::ItemTaken::stored) continue;
        if (md5Hex(clip.content) == clip.file_hash) {
            // The favourite's own copy, if any, is left to the row's store,
            // which knows the row's mark.
            clipobj plain = clip;
            plain.favourite = 0;
            if (!plain.file_exist()) clipfile::save(plain.content, plain);
        }
        readable.push_back(std::move(clip));
    }
    return readable;
}

// A chunk that cannot be stored in one transaction is stored item by item,
// so that a failing item costs no other item its place.
void storeChunk(const Readable& items) {
    if (items.empty() || storeInOneTransaction(items)) return;
    const std::string loaded = E2EEManager::instance().keyHash();
    for (const clipobj& item : items)
        if (readUnderLoadedKey(item, loaded)) response::store_readable_item(item);
}

// Stores read chunks one at a time on a thread of its own, each followed
// by a run of the file worker, so that the pull's queue fetches the next
// chunk meanwhile. Handing over a chunk waits for the one before; an error
// that storing passed on is passed on there or by finish().
class ChunkStorer {
public:
    ChunkStorer() = default;
    ChunkStorer(const ChunkStorer&) = delete;
    ChunkStorer& operator=(const ChunkStorer&) = delete;
    ~ChunkStorer() {
        if (storing.valid()) storing.wait();
    }

    // The chunk is taken over even when the one before passed on an error,
    // which is then passed on here.
    void store(Readable items) {
        std::exception_ptr failure;
        try {
            finish();
        } catch (...) {
            failure = std::current_exception();
        }
        auto work = [items = std::make_shared<Readable>(std::move(items))] {
            storeChunk(*items);
            FileWorker::instance().run();
        };
        // Without a thread to spare the chunk is stored here and now.
        try {
            storing = std::async(std::launch::async, work);
        } catch (const std::system_error&) {
            work();
        }
        if (failure) std::rethrow_exception(failure);
    }

    // Waits until the chunk in hand has been stored.
    void finish() {
        if (storing.valid()) storing.get();
    }

private:
    std::future<void> storing;
};

}  // namespace

bool SyncTask::handleHashList(const SyncPullHashListResponse& reply) {
    auto& keys = E2EEManager::instance();
    if (reply.has_cipher()) keys.applyServerKey(E2EEKeyRecord::fromCipher(reply.cipher()));
    if (reply.has_public_key())
        SettingsStore::instance().write(SettingKeys::encrypt_public_key, base64DecodeOrEmpty(reply.public_key()));
    if (reply.hash_list_size() == 0) return false;

    const auto local = dbkeeper::local_hashs_set(type == Favourites);
    const std::vector<std::string> missing = missingHashes(reply, local ? *local : std::unordered_set<std::string>());
    // Each chunk is stored while the next is fetched; chunks are stored one
    // after another in the order of the list, and the pull ends only once
    // the chunk being stored has been stored.
    ChunkStorer storer;
    for (const auto& hashes : chunk(missing, kChunkSize)) {
        if (!keys.isReady() || !AppInfo::isLoggedIn()) break;
        SyncPullRequest fetch;
        fetch.set_allocated_common(ApiClient::makeCommonParams());
        for (const auto& hash : hashes) fetch.add_hash_list(hash);
        int status = -1;
        const auto clips = ApiClient::instance().post<SyncPullRequest, SyncPullResponse>(fetch, &status);
        if (!clips || status != 200) return false;
        if (clips->code() != 0) continue;
        storer.store(readChunk(clips->list()));
    }
    storer.finish();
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

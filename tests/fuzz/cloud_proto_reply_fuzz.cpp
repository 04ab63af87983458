// Any bytes as the body of a 200 reply to one of the protocol-buffer posts:
// the usage statistic, a scope's hash list and the clips of a scope pull. The
// first byte picks the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/api_client.h"
#include "keys/e2ee_key_record.h"
#include "protos/sync_api.pb.h"
#include "protos/traffic_api.pb.h"
#include "store/clipobj.h"
#include "sync/sync_manager.h"

namespace {

// What the client accepts reads back the same after it is written out again.
template <class Reply>
std::shared_ptr<Reply> readAndCheck(const std::string& body) {
    std::shared_ptr<Reply> reply;
    try {
        reply = ApiClient::readReply<Reply>(body);
    } catch (...) {
        std::abort();
    }
    if (!reply) return nullptr;
    if (body.empty() || !reply->IsInitialized()) std::abort();
    std::string once;
    if (!reply->SerializeToString(&once)) std::abort();
    const auto again = ApiClient::readReply<Reply>(once);
    std::string twice;
    if (!again || !again->SerializeToString(&twice) || twice != once) std::abort();
    return reply;
}

void checkHashList(const SyncPullHashListResponse& reply, const std::string& body) {
    using clip::sync::SyncTask;
    // Every other listed hash is taken as held here.
    std::unordered_set<std::string> local;
    for (int i = 0; i < reply.hash_list_size(); i += 2) local.insert(reply.hash_list(i).file_hash());
    const std::vector<std::string> missing = SyncTask::missingHashes(reply, local);
    size_t at = 0;
    for (const SyncHashObj& item : reply.hash_list()) {
        if (local.count(item.file_hash())) continue;
        if (at >= missing.size() || missing[at] != item.file_hash()) std::abort();
        ++at;
    }
    if (at != missing.size()) std::abort();

    const size_t n = body.empty() ? 1 : 1 + static_cast<uint8_t>(body[0]) % 7;
    std::vector<std::string> joined;
    for (const auto& group : SyncTask::chunk(missing, n)) {
        if (group.empty() || group.size() > n) std::abort();
        joined.insert(joined.end(), group.begin(), group.end());
    }
    if (joined != missing) std::abort();
    if (reply.has_cipher()) (void)E2EEKeyRecord::fromCipher(reply.cipher());
}

void checkClips(const SyncPullResponse& reply) {
    for (const ClipSyncObj& item : reply.list()) {
        const clipobj clip = clipobj::fromSyncObj(item);
        if (clip.file_hash != item.file_hash() || clip.content != item.content()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: readAndCheck<TrafficResponse>(body); break;
        case 1:
            if (const auto reply = readAndCheck<SyncPullHashListResponse>(body)) checkHashList(*reply, body);
            break;
        default:
            if (const auto reply = readAndCheck<SyncPullResponse>(body)) checkClips(*reply);
            break;
    }
    return 0;
}

// Any bytes as the body of a 200 reply to one of the client's protocol-buffer
// posts (the scope's hash list, the pulled clips, the usage report), and the
// records made from what parsed: the key record and the clip records.
//
// Input: one byte choosing the reply type, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <google/protobuf/stubs/logging.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/data_paths.h"
#include "fuzz_home.h"
#include "keys/e2ee_key_record.h"
#include "protos/sync_api.pb.h"
#include "protos/traffic_api.pb.h"
#include "store/clipobj.h"

namespace fs = std::filesystem;

namespace {

// What parsed serialises to bytes that parse to the same message.
template <class Reply>
void requireStable(const Reply& reply) {
    const std::string once = reply.SerializeAsString();
    Reply again;
    if (!again.ParseFromString(once) || again.SerializeAsString() != once) std::abort();
}

void readKeyRecord(const Cipher& message) {
    const E2EEKeyRecord record = E2EEKeyRecord::fromCipher(message);
    if (record.cipher != message.cipher() || record.cipher_hash != message.cipher_hash() ||
        record.cipher_timestamp != message.cipher_timestamp() || record.key_hash != message.key_hash() ||
        record.key_timestamp != message.key_timestamp() || record.platform != message.platform() ||
        record.version != message.version())
        std::abort();
    // The record is kept as JSON and read back from it.
    const nlohmann::json stored = record.toJson();
    if (record.incomplete()) {
        if (!stored.is_null()) std::abort();
        return;
    }
    E2EEKeyRecord back;
    back.fromJson(stored);
    if (back.cipher != record.cipher || back.cipher_hash != record.cipher_hash ||
        back.cipher_timestamp != record.cipher_timestamp || back.key_hash != record.key_hash ||
        back.key_timestamp != record.key_timestamp || back.version != record.version)
        std::abort();
}

// The folder without a trailing separator.
fs::path folderOf(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

void readClip(const ClipSyncObj& item) {
    const clipobj clip = clipobj::fromSyncObj(item);
    if (clip.content != item.content() || clip.timestamp != item.timestamp() ||
        clip.device_name != item.device_name() || clip.file_hash != item.file_hash() || clip.type != item.type() ||
        clip.history_id != item.online_id() || clip.file_name != item.file_name() || clip.key_hash != item.key_hash() ||
        clip.file_size != item.file_size() || clip.favourite != item.favourite() || clip.file_id != 999 || clip.secert)
        std::abort();

    // A data file is named only by a proper hash, directly in its folder.
    const fs::path path = clip.file_path();
    if (!path.empty()) {
        if (!isFileHash(clip.file_hash) || path.filename() != clip.file_hash) std::abort();
        const fs::path folder = folderOf(clip.favourite > 0 ? favouritePath("") : filesV1Path(""));
        if (folderOf(path.parent_path()) != folder) std::abort();
    }
    // A file name from the service names at most one plain component.
    const std::string name = plainFileName(clip.file_name);
    if (name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    google::protobuf::SetLogHandler(nullptr);
    norvane::fuzz::makeHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            SyncPullHashListResponse reply;
            if (!reply.ParseFromString(body)) return 0;
            requireStable(reply);
            if (reply.has_cipher()) readKeyRecord(reply.cipher());
            if (reply.has_public_key()) base64DecodeOrEmpty(reply.public_key());
            break;
        }
        case 1: {
            SyncPullResponse reply;
            if (!reply.ParseFromString(body)) return 0;
            requireStable(reply);
            for (const ClipSyncObj& item : reply.list()) readClip(item);
            break;
        }
        default: {
            TrafficResponse reply;
            if (!reply.ParseFromString(body)) return 0;
            requireStable(reply);
            break;
        }
    }
    return 0;
}

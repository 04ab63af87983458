/*
 * Turns a clip record from sync into a local clip, field by field, with its online id as
 * history_id.
 */
#include "store/clipobj.h"

#include "protos/sync.pb.h"

clipobj clipobj::fromSyncObj(const ClipSyncObj& item) {
    clipobj clip;
    clip.content = item.content();
    clip.timestamp = item.timestamp();
    clip.device_name = item.device_name();
    clip.file_hash = item.file_hash();
    clip.type = item.type();
    clip.history_id = item.online_id();
    // Not taken from the item: each clip built here gets the same value.
    clip.file_id = 999;
    clip.file_name = item.file_name();
    clip.key_hash = item.key_hash();
    clip.file_ready = static_cast<uint32_t>(item.file_ready());
    clip.file_size = item.file_size();
    clip.favourite = item.favourite();
    return clip;
}

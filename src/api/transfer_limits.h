// The bounds on what the cloud service may send: the size of a reply, of a
// data file and of what a downloaded archive unpacks to.
#pragma once

#include <cstdint>

#include "base/e2ee_crypto.h"
#include "core/app_info.h"

namespace transfer_limits {

// zlib's compressBound: deflate output never exceeds this, since a block that
// would grow is stored (5 bytes a 64 KiB block, plus the stream's ends).
constexpr uint64_t deflatedBound(uint64_t plain) { return plain + (plain >> 12) + (plain >> 14) + (plain >> 25) + 13; }

// The rest of a one-entry archive: local header, data descriptor, central
// record, zip64 and end records (under 300 bytes together), with room for a
// name, extra fields and comment of up to 2 KiB each.
inline constexpr uint64_t kZipFramingBytes = 8 * 1024;

// A data file as the service holds it: the largest clip (nothing larger is
// pushed), deflated into an archive, then in the end-to-end container with
// its header and 17 bytes a 4096-byte chunk: 78,377 bytes above the clip limit.
inline constexpr uint64_t kMaxDataFileBytes =
    encryptedBufferSize(deflatedBound(AppInfo::maxClipSize()) + kZipFramingBytes);

// A JSON or protocol-buffer reply. The largest rightful ones are the pull of
// a whole history (10,000 items at the largest history limit, each a sealed
// preview of at most 256 characters or a 40-pixel thumbnail: about 3 KB),
// a pull of 100 items and the hash list of the history limit (10,000 entries
// of about 50 bytes): about 30 MB at most. Twice that still fits in memory.
inline constexpr uint64_t kMaxReplyBytes = 64ull << 20;

}  // namespace transfer_limits

// Any bytes as the "clip::hash" format of an image on the clipboard.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture/private_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    bool fileHash = size == 32;
    for (const char c : bytes) fileHash = fileHash && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));

    // Exactly the 32 lower-case hex digits of a file hash name a clip, as they are.
    const std::optional<std::string> hash = ownClipHash(bytes);
    if (hash.has_value() != fileHash) std::abort();
    if (hash && *hash != bytes) std::abort();
    return 0;
}

/*
 * Takes bytes as a clip's name only when isFileHash accepts them.
 */
#include "capture/private_hash.h"

#include "store/outside_names.h"

std::optional<std::string> ownClipHash(const std::string& bytes) {
    if (bytes.empty() || !isFileHash(bytes)) return std::nullopt;
    return bytes;
}

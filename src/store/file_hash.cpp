/*
 * Tests only the hash's form, not whether such a file exists.
 */
#include "store/file_hash.h"

bool isFileHash(const std::string& hash) {
    if (hash.size() != 32) return false;
    for (const char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

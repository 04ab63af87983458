/*
 * Compares characters only, without asking the file system whether a name exists.
 */
#include "store/outside_names.h"

bool isFileHash(const std::string& hash) {
    if (hash.size() != 32) return false;
    for (const char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string plainFileName(const std::string& name) {
    std::string text = name.substr(0, name.find('\0'));
    const size_t cut = text.find_last_of("/\\");
    if (cut != std::string::npos) text.erase(0, cut + 1);
    // Tested after the cut, so that "a/.." gives an empty name too.
    if (text == "." || text == "..") return {};
    return text;
}

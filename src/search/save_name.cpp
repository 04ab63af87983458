/*
 * Splits a file name at its last dot and joins the halves again, putting a retry number before the
 * extension.
 */
#include "search/save_name.h"

#include "store/outside_names.h"

std::pair<std::string, std::string> splitSaveName(const std::string& fileName) {
    // "a.tar.gz" gives "a.tar" and "gz"; "README" gives an empty name and is saved as ".README".
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return {std::string(), fileName};
    return {fileName.substr(0, dot), fileName.substr(dot + 1)};
}

std::optional<std::pair<std::string, std::string>> fileClipSaveName(const std::string& fileName) {
    const std::string plain = plainFileName(fileName);
    if (plain.empty()) return std::nullopt;
    return splitSaveName(plain);
}

std::string saveFileName(const std::string& name, const std::string& extension, std::optional<unsigned long> n) {
    if (!n) return name + "." + extension;
    return name + "(" + std::to_string(*n) + ")." + extension;
}

// For the targets that read stored values (in the temporary home of
// fuzz_home.h): a setting's value file written with any bytes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/digests.h"
#include "base/local_container.h"
#include "fuzz_home.h"
#include "platform/registry_tree.h"

namespace fuzzfixture {

// Where the settings store keeps the value of `key`.
inline std::filesystem::path settingFile(const std::string& key) {
    return RegistryKey("Software\\Norvane\\clipboard").folder() / md5Hex(key);
}

// Writes `bytes` as the whole file (creating the settings folder if needed).
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::abort();
}

// Stores `plain` under `key` as the settings store would, without its flush.
inline void putSetting(const std::string& key, const std::string& plain) {
    writeFile(settingFile(key), *localEncrypt(plain));
}

}  // namespace fuzzfixture

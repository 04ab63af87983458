// A temporary home for the targets that read stored values: the settings and
// data folders live in a folder made at start-up and removed at exit, and a
// setting's value file can be written with any bytes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/digests.h"
#include "base/local_container.h"
#include "platform/registry_tree.h"

namespace fuzzfixture {

inline std::filesystem::path& homeFolder() {
    static std::filesystem::path folder;
    return folder;
}

// Points HOME and the XDG folders at a new temporary folder; call once from
// LLVMFuzzerInitialize, before anything reads them.
inline void useTemporaryHome() {
    char pattern[] = "/tmp/norvane-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    homeFolder() = pattern;
    ::setenv("HOME", pattern, 1);
    ::setenv("XDG_CONFIG_HOME", (homeFolder() / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (homeFolder() / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (homeFolder() / ".cache").c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(homeFolder(), ignored);
    });
}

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

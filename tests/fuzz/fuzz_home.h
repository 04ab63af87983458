// A private HOME and XDG folder set for one fuzz process, made before any of
// the program's singletons is touched and removed when the process exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace norvane::fuzz {

inline std::filesystem::path& homeRoot() {
    static std::filesystem::path root;
    return root;
}

inline void makeHome() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/norvane-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    const std::filesystem::path root = pattern;
    homeRoot() = root;
    const std::pair<const char*, const char*> vars[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    for (const auto& [name, sub] : vars) {
        const std::filesystem::path dir = root / sub;
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        ::setenv(name, dir.c_str(), 1);
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(homeRoot(), ignored);
    });
}

}  // namespace norvane::fuzz

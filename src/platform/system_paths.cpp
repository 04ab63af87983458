#include "platform/system_paths.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <unistd.h>
#include <vector>

#include "base/data_paths.h"

namespace fs = std::filesystem;

namespace {

fs::path configHome() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
    const fs::path home = profilePath();
    return home.empty() ? fs::path() : home / ".config";
}

// The value of one `XDG_<key>_DIR="..."` line, or nothing when the line is not
// that entry or its value is neither "$HOME/..." nor absolute.
std::optional<fs::path> entryValue(const std::string& line, const std::string& name) {
    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos || line.compare(pos, name.size(), name) != 0) return std::nullopt;
    pos = line.find_first_not_of(" \t", pos + name.size());
    if (pos == std::string::npos || line[pos] != '=') return std::nullopt;
    pos = line.find_first_not_of(" \t", pos + 1);
    if (pos == std::string::npos || line[pos] != '"') return std::nullopt;
    std::string value;
    bool closed = false;
    for (++pos; pos < line.size(); ++pos) {
        if (line[pos] == '\\' && pos + 1 < line.size()) {
            value += line[++pos];
        } else if (line[pos] == '"') {
            closed = true;
            break;
        } else {
            value += line[pos];
        }
    }
    if (!closed) return std::nullopt;
    if (value == "$HOME" || value.starts_with("$HOME/")) {
        const fs::path home = profilePath();
        if (home.empty()) return std::nullopt;
        const std::string rest = value.substr(5);
        return rest.find_first_not_of('/') == std::string::npos ? home : home / rest.substr(1);
    }
    if (value.starts_with("/")) return fs::path(value);
    return std::nullopt;
}

}  // namespace

fs::path xdgUserDir(const std::string& key) {
    const fs::path config = configHome();
    if (config.empty()) return {};
    std::ifstream in(config / "user-dirs.dirs");
    const std::string name = "XDG_" + key + "_DIR";
    fs::path found;
    for (std::string line; std::getline(in, line);)
        if (auto value = entryValue(line, name)) found = *value;
    return found;
}

fs::path documentsPath() {
    if (fs::path configured = xdgUserDir("DOCUMENTS"); !configured.empty()) return configured;
    const fs::path home = profilePath();
    return home.empty() ? fs::path() : home / "Documents";
}

fs::path exePath() {
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return fs::path(std::string(buffer.data(), static_cast<size_t>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

fs::path exeFolder() {
    const fs::path exe = exePath();
    if (exe.empty()) return {};
    return exe.parent_path() / "";
}

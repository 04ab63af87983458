#include "platform/system_paths.h"

#include <unistd.h>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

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

namespace {

fs::path& helperFolderOverride() {
    static fs::path folder;
    return folder;
}

bool executable(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

void setHelperProgramFolder(const fs::path& folder) { helperFolderOverride() = folder; }

fs::path helperProgramPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    for (const fs::path& folder : {helperFolderOverride(), exeFolder()}) {
        if (folder.empty()) continue;
        const fs::path file = folder / name;
        if (executable(file)) return file;
    }
    return {};
}

#include "platform/system_paths.h"

#include <unistd.h>
#include <string>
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

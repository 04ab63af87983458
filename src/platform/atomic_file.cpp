/*
 * Writes files through a synced temporary and a rename, and creates folder paths one part at a
 * time.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool replaceFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
    if (path.filename().empty()) return false;
    // Placed in the target's own folder, because a rename cannot cross file systems; mkostemp
    // turns the X's into a unique suffix.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Closing comes first in the expression, so it also happens after a failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool makeFolders(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        // A part that exists is passed over: for a/b/c with a present, only b and c are made.
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) break;
    }
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);
}

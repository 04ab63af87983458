/*
 * Wraps file-system work so that errors end up in return values. Most functions use the error_code
 * forms of std::filesystem, while reading, writing and the non-replacing rename call the system
 * directly. Open files sit in a Descriptor, which closes them on every return.
 */
#include "base/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Closes a descriptor once.
struct Descriptor {
    // Negative when there is nothing to close, after a failed open or after release.
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int out = fd;
        fd = -1;
        return out;
    }
};

}  // namespace

bool fileExists(const fs::path& path) {
    std::error_code ec;
    // The check follows symbolic links, so a link whose target is gone counts as missing.
    return fs::exists(path, ec) && !ec;
}

bool removePath(const fs::path& path, bool recursive) {
    if (!fileExists(path)) return true;
    std::error_code ec;
    if (recursive) {
        const auto removed = fs::remove_all(path, ec);
        // remove_all reports -1 on error. A count of 0 means the path vanished after the check
        // above, which gives false.
        return !ec && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
    }
    const bool removed = fs::remove(path, ec);
    return !ec && removed;
}

void removeFilesContaining(const fs::path& folder, const std::string& text) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return;
    fs::directory_iterator it(folder, ec);
    // increment(ec) stands in for ++, which would throw on a read error.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const bool regular = it->is_regular_file(ec);
        if (ec) return;
        if (!regular) continue;
        if (it->path().filename().string().find(text) == std::string::npos) continue;
        fs::remove(it->path(), ec);
        if (ec) return;
    }
}

std::shared_ptr<std::string> readFile(const fs::path& path) {
    auto result = std::make_shared<std::string>();
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    // Asking the open descriptor, not the path, ties type and size to the very file being read,
    // even if the path is replaced meanwhile.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return result;
    try {
        result->resize(static_cast<size_t>(info.st_size));
    } catch (const std::exception&) {
        return result;
    }
    size_t done = 0;
    while (done < result->size()) {
        const ssize_t n = ::read(file.fd, result->data() + done, result->size() - done);
        // A signal arrived before any byte was read, so the same part is asked for again.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means the file shrank after fstat; the part read so far is dropped. A file
        // that grew is read up to its earlier size.
        if (n <= 0) {
            result->clear();
            break;
        }
        done += static_cast<size_t>(n);
    }
    return result;
}

bool writeFile(const std::string& bytes, const fs::path& path) {
    // The old contents are gone once this succeeds, so a later false can leave the file empty or
    // partly written.
    Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.fd < 0) return false;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // close can report a delayed write error, so its result counts. release keeps the destructor
    // from closing the same number again, which another thread might hold by then.
    return ::close(file.release()) == 0;
}

int64_t fileSize(const fs::path& path) {
    if (!fileExists(path)) return 0;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

void linkOrCopyFile(const fs::path& source, const fs::path& destination) {
    if (!fileExists(source)) return;
    // A hard link cannot be made over an existing name. If the removal fails, the link and the
    // copy fail too and the old file stays.
    if (fileExists(destination)) removePath(destination, false);
    std::error_code ec;
    fs::create_hard_link(source, destination, ec);
    if (ec) fs::copy_file(source, destination, fs::copy_options::none, ec);
}

void copyFileQuietly(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    // With `none` an existing destination is an error, which ends in `ec`.
    fs::copy_file(source, destination, fs::copy_options::none, ec);
}

bool renamePath(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::rename(source, destination, ec);
    if (!ec) return true;
    // Only a move across file systems is worth a copy; a folder in that case gives false.
    if (ec != std::errc::cross_device_link || !fs::is_regular_file(source, ec)) return false;
    if (!fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec) || ec) return false;
    // Reached only after a complete copy. If the source cannot be deleted, both files remain and
    // the result is false.
    return fs::remove(source, ec) && !ec;
}

bool renameWithoutReplacing(const fs::path& source, const fs::path& destination) {
    // The kernel tests the destination and renames in one step, so nothing can appear there in
    // between.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two mean that the flag or the call is not supported. Other errors, such as EEXIST, are
    // the final answer.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: the check and the rename are apart.
    std::error_code ec;
    // symlink_status looks at the link itself, so even a dangling link at the destination counts
    // as something there.
    if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found || ec) return false;
    return ::rename(source.c_str(), destination.c_str()) == 0;
}

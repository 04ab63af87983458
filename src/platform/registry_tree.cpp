/*
 * Stores settings as plain files, with folders as keys and one file for each value. The
 * constructor turns a key path into a folder below the root, or leaves the folder empty when a
 * part is not usable. Every operation checks for that empty folder, directly or through valuePath,
 * before it touches the disk. No contents are cached, so each call sees the files as they are at
 * that moment.
 */
#include "platform/registry_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

#include "base/user_folders.h"
#include "platform/atomic_file.h"

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kValueMode = 0600;

bool usableKeyPart(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

// Refusing a leading dot also rules out "." and "..", which would name folders.
bool usableValueName(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Also runs when no file descriptor is left (EMFILE); the undefined-behaviour
// sanitizer's type check of this virtual call needs one to probe memory, so it
// is left out here.
__attribute__((no_sanitize("vptr"))) std::string failure(const char* what, int error) {
    return std::string(what) + ": " + std::generic_category().message(error);
}

// Absent only when nothing at all is at the path; a dangling link, a folder,
// a pipe or a failed open or read is a value that cannot be read.
ReadResult readWhole(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe; the file type
    // check below then turns the pipe away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        // lstat does not follow links, so a dangling link is still found here and reported as a
        // failure, not as missing. The error of the open was saved first because lstat overwrites
        // errno.
        if (error == ENOENT && ::lstat(path.c_str(), &link) != 0 && errno == ENOENT) return ReadResult::missing();
        return ReadResult::failed(failure("cannot open", error));
    }
    ReadResult out;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        out = ReadResult::failed(failure("cannot examine", errno));
    } else if (!S_ISREG(info.st_mode)) {
        out = ReadResult::failed("not a regular file");
    } else {
        std::string bytes;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                out = ReadResult::failed(failure("cannot read", errno));
                break;
            }
            if (n == 0) {
                // Bytes are handed over only at the end of the file; a read that fails midway
                // yields the error and no partial value.
                out = ReadResult::found(std::move(bytes));
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

std::filesystem::path registryRoot() {
    // Read once, so that a later change of the environment cannot move the settings.
    static const std::filesystem::path root = xdgConfigHome() / "Norvane" / "registry";
    return root;
}

RegistryKey::RegistryKey(const std::string& path) {
    std::filesystem::path folder = registryRoot();
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('\\', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Leaving here keeps folder_ empty, since it is assigned only after the last part has
        // passed. "Software\Norvane" gives two folders below the root; an empty path or a trailing
        // "\" gives an empty part and so no key.
        if (!usableKeyPart(part)) return;
        folder /= part;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    folder_ = std::move(folder);
}

std::filesystem::path RegistryKey::valuePath(const std::string& name) const {
    if (folder_.empty() || !usableValueName(name)) return {};
    return folder_ / name;
}

bool RegistryKey::exists() const {
    std::error_code ec;
    return !folder_.empty() && std::filesystem::is_directory(folder_, ec);
}

bool RegistryKey::create() { return !folder_.empty() && makeFolders(folder_, kFolderMode); }

bool RegistryKey::hasValue(const std::string& name) const {
    const auto path = valuePath(name);
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as a value here, in line
    // with readValue.
    return !path.empty() && std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

ReadResult RegistryKey::readValue(const std::string& name) const {
    const auto path = valuePath(name);
    if (path.empty()) return ReadResult::failed("no usable key path or value name");
    return readWhole(path);
}

std::optional<std::string> RegistryKey::queryValue(const std::string& name) const {
    ReadResult value = readValue(name);
    if (!value.present()) return std::nullopt;
    return std::move(value.bytes);
}

bool RegistryKey::setValue(const std::string& name, const std::string& bytes) {
    const auto path = valuePath(name);
    // The key's folder has to stand before the file can be written, and each step runs only if the
    // one before it succeeded.
    return !path.empty() && (exists() || create()) && replaceFile(path, bytes, kValueMode);
}

bool RegistryKey::deleteValue(const std::string& name) {
    const auto path = valuePath(name);
    if (path.empty()) return false;
    // Deleting a value that is already absent succeeds. A sub-key of the same name is a folder,
    // which unlink refuses, so that gives false.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RegistryKey::deleteSelf() {
    if (folder_.empty()) return false;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    // A key that never existed also gives true: remove_all reports no error for a missing path.
    return !ec && !std::filesystem::exists(std::filesystem::symlink_status(folder_, ec));
}

/*
 * Decrypts a stored clip and writes it out as a new file. The folder, hash, source and name are
 * checked and the data decrypted before anything is created, so a clip refused there leaves the
 * folder untouched. The exclusive create both tests and claims a name in one step, and a failed
 * write or close removes the file again.
 */
#include "search/save_clip.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "base/file_utils.h"
#include "base/image_utils.h"
#include "base/local_container.h"
#include "search/save_name.h"

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Creates the file only when nothing exists under the name yet; a link
// planted there is not followed. -1 with errno set otherwise.
int createNew(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from what was taken. An
        // interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
        // spinning.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

fs::path saveClipData(const clipobj& clip, const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) return {};
    // The hash becomes the file name of text and image clips, so its form is checked first.
    if (!isFileHash(clip.file_hash)) return {};
    const fs::path source = clip.file_path();
    if (source.empty() || !fileExists(source)) return {};
    const auto sealed = readFile(source);
    const std::optional<std::string> data = localOpen(*sealed);
    if (!data) return {};

    std::string name;
    std::string extension;
    if (startsWith(clip.type, "text")) {
        name = clip.file_hash;
        extension = "txt";
    } else if (startsWith(clip.type, "image")) {
        name = clip.file_hash;
        extension = data->empty() ? "png" : imageTypeOf(*data);
    } else if (startsWith(clip.type, "file")) {
        const auto parts = fileClipSaveName(clip.file_name);
        if (!parts) return {};
        std::tie(name, extension) = *parts;
    } else {
        extension = "unknow";
    }

    fs::path target = folder / saveFileName(name, extension, std::nullopt);
    int fd = createNew(target);
    // Only a taken name leads to another try: "a.txt", then "a(0).txt", then "a(1).txt". Any other
    // error, such as a folder without write permission, ends the loop.
    for (unsigned long n = 0; fd < 0 && errno == EEXIST; ++n) {
        target = folder / saveFileName(name, extension, n);
        fd = createNew(target);
    }
    if (fd < 0) return {};
    const bool written = writeAll(fd, *data);
    // Closed even after a failed write, so the descriptor is not leaked; close can itself report a
    // late write error.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(target.c_str());
        return {};
    }
    return target;
}

#include "plugins/package.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "base/file_utils.h"

namespace clip::plugin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuffix = ".vplugin";

// An entry to unpack: its name with "/" between folders, and what it is.
struct Entry {
    zip_uint64_t index;
    std::string name;
    bool folder;
    zip_uint64_t size;
};

// The entry's name as a relative path inside the target; false when it is
// empty, absolute or has a ".." component. (A NUL ends the name as the
// archive library reads it.)
bool relativeName(const char* raw, std::string& name, bool& folder) {
    name = raw;
    if (name.empty() || name.size() > kMaxEntryNameBytes) return false;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.front() == '/') return false;
    folder = name.back() == '/';
    size_t start = 0;
    int components = 0;
    while (start < name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        if (++components > kMaxEntryComponents) return false;
        start = end + 1;
    }
    return true;
}

bool isLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Every entry of the archive, or false when the package is refused.
bool listEntries(zip_t* archive, std::vector<Entry>& entries) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || count > kMaxPackageEntries) return false;
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            std::fprintf(stderr, "plugin package: entry %lld cannot be read\n", static_cast<long long>(i));
            return false;
        }
        const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (name == nullptr) return false;
        Entry entry{index, {}, false, stat.size};
        if (!relativeName(name, entry.name, entry.folder) || isLink(archive, index)) {
            std::fprintf(stderr, "plugin package: entry \"%s\" refused\n", name);
            return false;
        }
        // Checked before adding, so that no declared size wraps the total round.
        const auto limit = static_cast<zip_uint64_t>(kMaxUnpackedBytes);
        if (stat.size > limit - total) {
            std::fprintf(stderr, "plugin package: more than %lld bytes unpacked\n",
                         static_cast<long long>(kMaxUnpackedBytes));
            return false;
        }
        total += stat.size;
        entries.push_back(std::move(entry));
    }
    return true;
}

// Writes one file entry whole, reading it to its end so that the archive
// library checks its CRC; false when it could not be read or written whole,
// holds more than it declares, or would take the package past the cap
// (`written` counts every byte written so far). A file whose folder does not
// exist is passed over (true).
bool writeFile(zip_t* archive, const Entry& entry, const fs::path& target, zip_uint64_t& written) {
    const fs::path path = target / entry.name;
    if (!is_real_directory(path.parent_path())) {
        std::fprintf(stderr, "plugin package: no folder for \"%s\"\n", entry.name.c_str());
        return true;
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive, entry.index, 0), zip_fclose);
    if (!in) return false;
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        std::fprintf(stderr, "plugin package: cannot write \"%s\"\n", entry.name.c_str());
        return true;
    }
    const auto cap = static_cast<zip_uint64_t>(kMaxUnpackedBytes);
    bool whole = true;
    char buffer[16384];
    zip_uint64_t copied = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(in.get(), buffer, sizeof buffer);
        if (got == 0) break;
        const auto n = static_cast<zip_uint64_t>(got);
        if (got < 0 || n > entry.size - copied || n > cap - written) {
            whole = false;
            break;
        }
        for (zip_int64_t done = 0; whole && done < got;) {
            const ssize_t wrote = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (wrote <= 0)
                whole = false;
            else
                done += wrote;
        }
        if (!whole) break;
        copied += n;
        written += n;
    }
    if (copied != entry.size) whole = false;
    if (::close(out) != 0) whole = false;
    if (!whole) std::fprintf(stderr, "plugin package: \"%s\" is not whole\n", entry.name.c_str());
    return whole;
}

// ---- the end of a zip archive

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kMaxComment = 0xffff;

uint64_t little(std::string_view bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)])) << (8 * i);
    return value;
}

// Central directory entries in [offset, end), counted until the bytes left
// hold no entry header, one is not an entry, or past `stop_after`. The
// library reads them so, past the count the end record declares.
uint64_t centralEntries(std::string_view bytes, uint64_t offset, uint64_t end, uint64_t stop_after) {
    uint64_t counted = 0;
    while (counted <= stop_after && offset < end && end - offset >= kCentralSize &&
           little(bytes, offset, 4) == kCentralSignature) {
        ++counted;
        offset += kCentralSize + little(bytes, offset + 28, 2) + little(bytes, offset + 30, 2) +
                  little(bytes, offset + 32, 2);
    }
    return counted;
}

// The entries the end record at `at` could make the library read; nullopt when
// the library cannot take it.
std::optional<uint64_t> entriesOfEndRecord(std::string_view bytes, size_t at, uint64_t stop_after) {
    if (at + kEndSize + little(bytes, at + 20, 2) != bytes.size()) return std::nullopt;
    if (at >= kZip64LocatorSize && little(bytes, at - kZip64LocatorSize, 4) == kZip64LocatorSignature) {
        const size_t locator = at - kZip64LocatorSize;
        const uint64_t record = little(bytes, locator + 8, 8);
        if (record > locator || locator - record < kZip64EndSize) return std::nullopt;
        if (little(bytes, record, 4) != kZip64EndSignature) return std::nullopt;
        // The library reads no more than the zip64 record declares.
        return std::max(little(bytes, record + 24, 8), little(bytes, record + 32, 8));
    }
    const uint64_t declared = std::max(little(bytes, at + 8, 2), little(bytes, at + 10, 2));
    if (declared > stop_after) return declared;
    const uint64_t size = little(bytes, at + 12, 4);
    const uint64_t offset = little(bytes, at + 16, 4);
    if (offset + size > at) return std::nullopt;
    return std::max(declared, centralEntries(bytes, offset, offset + size, stop_after));
}

}  // namespace

std::optional<uint64_t> zip_entry_count(std::string_view archive, uint64_t stop_after) {
    if (archive.size() < kEndSize) return std::nullopt;
    std::optional<uint64_t> most;
    const size_t last = archive.size() - kEndSize;
    const size_t first = last > kMaxComment ? last - kMaxComment : 0;
    for (size_t at = last + 1; at-- > first;) {
        if (little(archive, at, 4) != kEndSignature) continue;
        const std::optional<uint64_t> count = entriesOfEndRecord(archive, at, stop_after);
        if (!count) continue;
        most = std::max(most.value_or(0), *count);
        if (*most > stop_after) break;
    }
    return most;
}

bool unzipBytes(const std::string& bytes, const fs::path& target) {
    // The archive library takes no bytes for an empty archive; here they are
    // a file that could not be read, or no package at all.
    if (bytes.empty()) return true;
    // Opening reads the whole central directory: too many entries are refused first.
    const std::optional<uint64_t> counted = zip_entry_count(bytes, static_cast<uint64_t>(kMaxPackageEntries));
    if (!counted) {
        std::fprintf(stderr, "plugin package: not a zip archive, or a cut one\n");
        return true;
    }
    if (*counted > static_cast<uint64_t>(kMaxPackageEntries)) {
        std::fprintf(stderr, "plugin package: more than %lld entries\n", static_cast<long long>(kMaxPackageEntries));
        return true;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return true;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        std::fprintf(stderr, "can't open zip archive: %s\n", zip_error_strerror(&error));
        zip_source_free(source);
        zip_error_fini(&error);
        return true;
    }
    zip_error_fini(&error);
    std::vector<Entry> entries;
    bool failed = !listEntries(archive, entries);
    zip_uint64_t written = 0;
    std::error_code made;
    for (size_t i = 0; !failed && i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (entry.folder) {
            fs::create_directories(target / entry.name, made);
            if (made) std::fprintf(stderr, "plugin package: cannot make \"%s\"\n", entry.name.c_str());
        } else {
            failed = !writeFile(archive, entry, target, written);
        }
    }
    zip_discard(archive);
    return failed;
}

bool has_plugin_suffix(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t n = std::char_traits<char>::length(kSuffix);
    return name.size() >= n && name.compare(name.size() - n, n, kSuffix) == 0;
}

bool is_real_directory(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory && !error;
}

bool unzip(const fs::path& package, const fs::path& target) {
    std::error_code error;
    if (!fs::is_regular_file(package, error)) return true;
    const uintmax_t size = fs::file_size(package, error);
    if (error || size > static_cast<uintmax_t>(kMaxPackageBytes)) {
        std::fprintf(stderr, "plugin package: the file is larger than %lld bytes\n",
                     static_cast<long long>(kMaxPackageBytes));
        return true;
    }
    const std::shared_ptr<std::string> bytes = readFile(package);
    if (!bytes) return true;
    return unzipBytes(*bytes, target);
}

fs::path find_plugin_folder(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        if (has_plugin_suffix(path) && is_real_directory(path)) return path;
    }
    return {};
}

}  // namespace clip::plugin

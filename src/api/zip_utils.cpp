/*
 * Packs and unpacks zip archives with libzip, in memory and on disk. Both unpackers test an
 * entry's name, link mark and declared size before they use its data, and readEntry hands bytes
 * over only after the whole entry has been read and its end reached. The in-memory one stops at
 * the first file entry it can open, while the on-disk one goes through the archive and charges
 * each entry against a shared limit. Reading archives close themselves; writing ones are closed by
 * hand, because closing is what produces the archive and it can fail.
 */
#include "api/zip_utils.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include <zip.h>

#include "base/digests.h"

namespace {

struct ArchiveCloser {
    // Discarding closes without writing anything back, which suits the archives opened read-only
    // here.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Links are marked by the Unix mode in the entry's external attributes.
bool isLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Attributes that cannot be read count as a link, so the callers refuse the entry.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
    if (system != ZIP_OPSYS_UNIX) return false;
    // The Unix mode sits in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, octal 120777, which is a
    // link.
    return S_ISLNK(attributes >> 16);
}

// Reads an entry whole in blocks of 100 bytes; nothing when its declared size
// is over the limit, or its data ends before that size, goes on past it, fails
// its checksum or cannot be read.
std::optional<std::string> readEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size, uint64_t limit) {
    if (size > limit) {
        std::fprintf(stderr, "zip entry refused: %llu bytes declared\n", static_cast<unsigned long long>(size));
        return std::nullopt;
    }
    Entry file(zip_fopen_index(archive, index, 0));
    if (!file) return std::nullopt;
    std::string bytes;
    char block[100];
    while (bytes.size() < size) {
        // Asks for no more than is still due: an entry of 250 bytes is read in requests of 100,
        // 100 and 50 when each is filled. A shorter read just takes another turn.
        const zip_int64_t got = zip_fread(file.get(), block, std::min<zip_uint64_t>(sizeof block, size - bytes.size()));
        if (got < 0) {
            std::fprintf(stderr, "zip entry could not be read: %s\n", zip_file_strerror(file.get()));
            return std::nullopt;
        }
        // Zero means the data ended before the declared size; without this return the loop would
        // not end.
        if (got == 0) return std::nullopt;
        bytes.append(block, static_cast<size_t>(got));
    }
    // The data must end here; reaching its end also checks its checksum.
    const zip_int64_t more = zip_fread(file.get(), block, 1);
    if (more != 0) {
        std::fprintf(stderr, "zip entry %s\n", more > 0 ? "longer than declared" : zip_file_strerror(file.get()));
        return std::nullopt;
    }
    // An entry of size 0 arrives here with an empty string, which callers can tell from the
    // nullopt of a failure.
    return bytes;
}

}  // namespace

bool safeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        // Without a further slash, find gives npos and min cuts it to the length, so the last part
        // is tested too. "a/../b" is refused at its second part; "a..b" passes, since only whole
        // parts are compared.
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string pathBaseName(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::shared_ptr<std::string> zipBuffer(const std::string& bytes) {
    auto out = std::make_shared<std::string>();
    if (bytes.empty()) return out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer) return out;
    // A successful open hands the source to the archive, and closing the archive drops that
    // reference. This extra one keeps the buffer alive so the finished archive can be read from
    // it; SourceFree releases it on each return.
    zip_source_keep(buffer);
    struct SourceFree {
        zip_source_t* source;
        ~SourceFree() { zip_source_free(source); }
    } keep{buffer};
    zip_t* archive = zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    if (!archive) return out;
    // libzip refers to the caller's bytes without copying them and compresses them in zip_close,
    // so they must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!data || zip_file_add(archive, md5Hex(bytes).c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
        // The archive takes over the data source only when the add succeeds; after a failure it
        // still has to be freed here.
        if (data) zip_source_free(data);
        zip_discard(archive);
        return out;
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it must be discarded as well.
        zip_discard(archive);
        return out;
    }
    zip_stat_t stat;
    if (zip_source_stat(buffer, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) || zip_source_open(buffer) != 0)
        return out;
    std::string archived(stat.size, '\0');
    const zip_int64_t got = zip_source_read(buffer, archived.data(), stat.size);
    zip_source_close(buffer);
    if (got != static_cast<zip_int64_t>(stat.size)) return out;
    *out = std::move(archived);
    return out;
}

std::shared_ptr<std::string> unzipBuffer(const std::string& bytes, uint64_t limit) {
    auto out = std::make_shared<std::string>();
    if (bytes.empty()) return out;
    zip_error_t error;
    zip_error_init(&error);
    // The archive reads straight from `bytes`, which has to outlive it; the archive is closed
    // before this function returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) return out;
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, nullptr));
    if (!archive) {
        // Ownership passes to the archive only on a successful open.
        zip_source_free(source);
        return out;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
        const std::string name = stat.name;
        // A name ending in a slash is a folder entry and has no data to return.
        if (!name.empty() && name.back() == '/') continue;
        // A refused entry ends the unpacking: the archive is not trusted.
        if (!safeEntryName(name) || isLink(archive.get(), i)) return out;
        if (!(stat.valid & ZIP_STAT_SIZE)) continue;
        // One the library cannot open (an unknown method, a password) is passed over.
        if (!Entry(zip_fopen_index(archive.get(), i, 0))) continue;
        const auto entry = readEntry(archive.get(), i, stat.size, limit);
        if (entry) *out = *entry;
        // Returns even when the read failed: a damaged or oversized entry gives "", and later
        // entries are not tried.
        return out;
    }
    return out;
}

bool zipFile(const std::filesystem::path& source, const std::filesystem::path& archivePath) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec)) return false;
    std::filesystem::remove(archivePath, ec);
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    // A length of -1 takes the file to its end. The file is read during zip_close, so it must
    // still be there at that point.
    zip_source_t* file = zip_source_file(archive, source.c_str(), 0, -1);
    if (!file || zip_file_add(archive, pathBaseName(source.string()).c_str(), file, ZIP_FL_ENC_UTF_8) < 0) {
        if (file) zip_source_free(file);
        zip_discard(archive);
        return false;
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

bool unzipFile(const std::filesystem::path& archivePath, const std::filesystem::path& target, uint64_t limit) {
    std::error_code ec;
    if (!std::filesystem::exists(archivePath, ec)) return false;
    int error = 0;
    Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error));
    if (!archive) return false;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
        const std::string name = stat.name;
        if (!name.empty() && name.back() == '/') continue;
        // An entry without a known size is refused here, while unzipBuffer passes over it.
        if (!safeEntryName(name) || isLink(archive.get(), i) || !(stat.valid & ZIP_STAT_SIZE)) {
            std::fprintf(stderr, "zip entry refused: %s\n", name.c_str());
            return false;
        }
        const auto bytes = readEntry(archive.get(), i, stat.size, limit);
        if (!bytes) return false;
        // The limit becomes what is left for later entries: with 1000 bytes, an entry of 600
        // leaves 400, and a following one of 500 ends the unpacking, with the first file already
        // written. readEntry returns at most `limit` bytes, so this cannot wrap below zero.
        limit -= bytes->size();
        std::ofstream out(target / name, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "zip entry could not be written: %s\n", name.c_str());
            continue;
        }
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }
    return true;
}

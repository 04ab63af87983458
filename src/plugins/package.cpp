#include "plugins/package.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "base/file_utils.h"
#include "base/printable.h"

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

// The name as the unpacking writes it: "\" between folders made "/".
std::string writtenName(std::string_view raw) {
    std::string name(raw);
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// The file a written name leads to, relative to the target: its folders and
// file name without "." and empty components, joined by "/".
std::string pathOf(std::string_view name) {
    std::string path;
    for (size_t start = 0; start < name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view component = name.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (!path.empty()) path += '/';
        path += component;
    }
    return path;
}

// The entry's name as a relative path inside the target; false when it is
// empty, absolute or has a ".." component. (A NUL ends the name as the
// archive library reads it.)
bool relativeName(const char* raw, std::string& name, bool& folder) {
    name = writtenName(raw);
    if (name.empty() || name.size() > kMaxEntryNameBytes) return false;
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

// Every entry of the archive, or false when the package is refused: also
// when an entry is written under a name other than its central header's
// (`central`, in the library's order of indices), "\" made "/" in both, as
// when the library takes an Info-ZIP Unicode Path field over the header's
// name; and when two entries have one written name, or two files lead to one
// file. Other folders that lead to one folder make it once.
bool listEntries(zip_t* archive, const std::vector<std::string>& central, std::vector<Entry>& entries) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || count > kMaxPackageEntries || static_cast<uint64_t>(count) != central.size()) return false;
    std::set<std::string> names, files;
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
            std::fprintf(stderr, "plugin package: entry \"%s\" refused\n", withoutControls(name).c_str());
            return false;
        }
        if (entry.name != writtenName(central[index])) {
            std::fprintf(stderr, "plugin package: entry \"%s\" would be written as \"%s\"\n",
                         withoutControls(central[index]).c_str(), withoutControls(entry.name).c_str());
            return false;
        }
        if (!names.insert(entry.name).second || (!entry.folder && !files.insert(pathOf(entry.name)).second)) {
            std::fprintf(stderr, "plugin package: two entries write \"%s\"\n", withoutControls(entry.name).c_str());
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

// How many folders the folder entries' names lead through, parents included,
// each counted once ("." and empty components lead nowhere); counting stops
// past `limit`.
int64_t foldersLedThrough(const std::vector<Entry>& entries, int64_t limit) {
    // Each folder is known by its parent's number and its own name.
    std::map<std::pair<size_t, std::string_view>, size_t> folders;
    for (const Entry& entry : entries) {
        if (!entry.folder) continue;
        const std::string_view name = entry.name;
        size_t parent = 0;  // the target
        for (size_t start = 0; start < name.size();) {
            size_t end = name.find('/', start);
            if (end == std::string_view::npos) end = name.size();
            const std::string_view component = name.substr(start, end - start);
            start = end + 1;
            if (component.empty() || component == ".") continue;
            const auto made = folders.emplace(std::make_pair(parent, component), folders.size() + 1);
            if (static_cast<int64_t>(folders.size()) > limit) return static_cast<int64_t>(folders.size());
            parent = made.first->second;
        }
    }
    return static_cast<int64_t>(folders.size());
}

// Says on standard error which entries of one kind were passed over: the
// first few by name, then how many more, once.
class PassedOver {
public:
    // Named: "<what> "<name>""; the rest: "<what> <count> more <noun>".
    PassedOver(const char* what, const char* noun) : what_(what), noun_(noun) {}
    ~PassedOver() {
        if (count_ > kPassedOverNamed)
            std::fprintf(stderr, "plugin package: %s %lld more %s\n", what_,
                         static_cast<long long>(count_ - kPassedOverNamed), noun_);
    }
    PassedOver(const PassedOver&) = delete;
    PassedOver& operator=(const PassedOver&) = delete;

    void add(const std::string& name) {
        if (++count_ <= kPassedOverNamed)
            std::fprintf(stderr, "plugin package: %s \"%s\"\n", what_, withoutControls(name).c_str());
    }

private:
    const char* what_;
    const char* noun_;
    int64_t count_ = 0;
};

// The kinds of entries passed over while a package is unpacked.
struct PassedOverEntries {
    PassedOver noFolder{"no folder for", "files"};
    PassedOver notWritten{"cannot write", "files"};
    PassedOver notMade{"cannot make", "folders"};
};

// Writes one file entry whole, reading it to its end so that the archive
// library checks its CRC; false when it could not be read or written whole,
// holds more than it declares, or would take the package past the cap
// (`written` counts every byte written so far). A file whose folder does not
// exist, or that cannot be opened for writing, is passed over (true).
bool writeFile(zip_t* archive, const Entry& entry, const fs::path& target, zip_uint64_t& written,
               PassedOverEntries& passed) {
    const fs::path path = target / entry.name;
    if (!is_real_directory(path.parent_path())) {
        passed.noFolder.add(entry.name);
        return true;
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive, entry.index, 0), zip_fclose);
    if (!in) return false;
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        passed.notWritten.add(entry.name);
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
    if (!whole) std::fprintf(stderr, "plugin package: \"%s\" is not whole\n", withoutControls(entry.name).c_str());
    return whole;
}

// ---- the end of a zip archive and its central directory

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

uint64_t little(std::string_view bytes, uint64_t at, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + static_cast<uint64_t>(i)])) << (8 * i);
    return value;
}

// Where the signature starts in `bytes` from `from` on.
std::vector<size_t> occurrences(std::string_view bytes, size_t from, uint32_t signature) {
    char text[4];
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((signature >> (8 * i)) & 0xff);
    const std::string_view wanted(text, 4);
    std::vector<size_t> found;
    for (size_t at = bytes.find(wanted, from); at != std::string_view::npos; at = bytes.find(wanted, at + 1))
        found.push_back(at);
    return found;
}

// Where an entry's local header is, how many packed bytes follow it, its size
// unpacked, and where its central header is.
struct LocalPlace {
    uint64_t offset;
    uint64_t packed;
    uint64_t size;
    uint64_t central;
};

// The place of the central directory entry at `at` (whole in `bytes`), its
// values taken from its zip64 field where the entry says so, as the archive
// library takes them; false when a value it needs is not there or the entry
// starts on another disk.
bool localPlaceOf(std::string_view bytes, uint64_t at, LocalPlace& place) {
    constexpr uint64_t kWide = 0xffffffff;
    uint64_t size = little(bytes, at + 24, 4);
    uint64_t packed = little(bytes, at + 20, 4);
    uint64_t offset = little(bytes, at + 42, 4);
    uint64_t disk = little(bytes, at + 34, 2);
    if (size == kWide || packed == kWide || offset == kWide || disk == 0xffff) {
        uint64_t field = at + kCentralSize + little(bytes, at + 28, 2);
        const uint64_t fieldsEnd = field + little(bytes, at + 30, 2);
        bool found = false;
        while (!found && fieldsEnd - field >= 4) {
            const uint64_t length = little(bytes, field + 2, 2);
            if (length > fieldsEnd - field - 4) return false;
            if (little(bytes, field, 2) == 1) {
                found = true;
                uint64_t value = field + 4;
                const uint64_t valuesEnd = value + length;
                const auto take = [&](uint64_t& target, uint64_t wide, int width) {
                    if (target != wide) return true;
                    if (valuesEnd - value < static_cast<uint64_t>(width)) return false;
                    target = little(bytes, value, width);
                    value += static_cast<uint64_t>(width);
                    return true;
                };
                if (!take(size, kWide, 8) || !take(packed, kWide, 8) || !take(offset, kWide, 8) ||
                    !take(disk, 0xffff, 4))
                    return false;
            }
            field += 4 + length;
        }
        if (!found) return false;
    }
    if (disk != 0) return false;
    place = {offset, packed, size, at};
    return true;
}

// The general-purpose flags: the CRC and sizes follow the data; the name is UTF-8.
constexpr uint64_t kDataDescriptorFlag = 0x0008;
constexpr uint64_t kUtf8Flag = 0x0800;
constexpr uint64_t kZip64Field = 1;

// Whether extra fields parse as the archive library parses them: each field's
// header and data within them, then at most three bytes of zero padding (which
// aligning tools leave).
bool extraFieldsParse(std::string_view fields) {
    size_t at = 0;
    while (fields.size() - at >= 4) {
        const uint64_t length = little(fields, at + 2, 2);
        if (length > fields.size() - at - 4) return false;
        at += 4 + length;
    }
    return fields.find_first_not_of('\0', at) == std::string_view::npos;
}

// A local header's packed size and size from its zip64 field, where the header
// gives 0xffffffff for either, as the archive library reads them: the first
// zip64 field holds the size (read or passed over), then the packed size when
// it is wanted, and nothing more. False when it does not.
bool localZip64Sizes(std::string_view fields, uint64_t& packed, uint64_t& size) {
    constexpr uint64_t kWide = 0xffffffff;
    if (packed != kWide && size != kWide) return true;
    for (size_t at = 0; fields.size() - at >= 4; at += 4 + little(fields, at + 2, 2)) {
        if (little(fields, at, 2) != kZip64Field) continue;
        const uint64_t length = little(fields, at + 2, 2);
        if (length != (packed == kWide ? 16u : 8u)) return false;
        if (size == kWide) size = little(fields, at + 4, 8);
        if (packed == kWide) packed = little(fields, at + 12, 8);
        return true;
    }
    return false;
}

// Why the local header at `place` (whole in `bytes`, with its name and extra
// fields) does not agree with its central header, which is whole too; empty
// when it does. The general-purpose flags are not compared; the CRC and sizes
// of a local header that announces a data descriptor may each be 0.
std::string localDisagreement(std::string_view bytes, const LocalPlace& place) {
    const uint64_t local = place.offset;
    const uint64_t central = place.central;
    const uint64_t flags = little(bytes, local + 6, 2);
    const std::string_view name = bytes.substr(local + kLocalSize, little(bytes, local + 26, 2));
    const std::string_view fields = bytes.substr(local + kLocalSize + name.size(), little(bytes, local + 28, 2));
    uint64_t packed = little(bytes, local + 18, 4);
    uint64_t size = little(bytes, local + 22, 4);
    if (!extraFieldsParse(fields) || !localZip64Sizes(fields, packed, size))
        return "an entry's local extra fields do not parse";
    if ((flags & kUtf8Flag) != 0 && !isUtf8(name)) return "an entry's local name is flagged UTF-8 but is not UTF-8";

    const std::string differ = "an entry's local and central headers differ in its ";
    if (name != bytes.substr(central + kCentralSize, little(bytes, central + 28, 2))) return differ + "name";
    if (little(bytes, local + 8, 2) != little(bytes, central + 10, 2)) return differ + "method";
    if (little(bytes, local + 4, 2) > little(bytes, central + 6, 2)) return differ + "version needed";
    // The time with its date.
    if (little(bytes, local + 10, 4) != little(bytes, central + 12, 4)) return differ + "time";
    const uint64_t crc = little(bytes, local + 14, 4);
    const uint64_t centralCrc = little(bytes, central + 16, 4);
    if (crc == centralCrc && packed == place.packed && size == place.size) return {};
    const auto zeroOrAlike = [](uint64_t value, uint64_t central) { return value == 0 || value == central; };
    if ((flags & kDataDescriptorFlag) != 0 && zeroOrAlike(crc, centralCrc) && zeroOrAlike(packed, place.packed) &&
        zeroOrAlike(size, place.size))
        return {};
    return differ + "CRC or sizes";
}

zip_layout refuse(std::string why) { return {false, 0, std::move(why)}; }

}  // namespace

zip_layout read_zip_layout(std::string_view bytes, uint64_t max_entries) {
    const std::string notZip = "not a zip archive, or a cut one";
    const std::string tooMany = "more than " + std::to_string(max_entries) + " entries";
    const std::string otherDisks = "its end speaks of more than one disk";
    const std::string uneven = "its central directory does not hold the entries its end declares";
    const std::string longName = "an entry's name is longer than " + std::to_string(kMaxEntryNameBytes) + " bytes";
    const std::string manyExtras =
        "an entry's header holds more than " + std::to_string(kMaxEntryExtraBytes) + " bytes of extra fields";

    // One end: every signature in the part of the archive the library searches counts.
    const size_t from = bytes.size() > kZipEndSearchBytes ? bytes.size() - kZipEndSearchBytes : 0;
    const std::vector<size_t> locators = occurrences(bytes, from, kZip64LocatorSignature);
    const std::vector<size_t> ends = occurrences(bytes, from, kEndSignature);
    if (locators.size() > 1) return refuse("more than one zip64 locator at its end");
    if (ends.size() > 1) return refuse("more than one end record");
    if (ends.empty()) return refuse(notZip);
    const uint64_t end = ends.front();
    if (bytes.size() - end < kEndSize || end + kEndSize + little(bytes, end + 20, 2) != bytes.size())
        return refuse(notZip);

    uint64_t declared = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    // Where the central directory must end: at the end record or the zip64 record.
    uint64_t directoryEnd = end;
    if (!locators.empty()) {
        const uint64_t locator = locators.front();
        if (locator + kZip64LocatorSize != end) return refuse("a zip64 locator apart from its end record");
        if (little(bytes, locator + 4, 4) != 0 || little(bytes, locator + 16, 4) > 1) return refuse(otherDisks);
        const uint64_t record = little(bytes, locator + 8, 8);
        if (record > locator || locator - record < kZip64EndSize || little(bytes, record, 4) != kZip64EndSignature)
            return refuse("no zip64 end record where its locator points");
        if (little(bytes, record + 4, 8) != locator - record - 12)
            return refuse("its zip64 end record does not end where its locator begins");
        declared = little(bytes, record + 32, 8);
        if (little(bytes, record + 16, 4) != 0 || little(bytes, record + 20, 4) != 0 ||
            little(bytes, record + 24, 8) != declared)
            return refuse(otherDisks);
        size = little(bytes, record + 40, 8);
        offset = little(bytes, record + 48, 8);
        directoryEnd = record;
    } else {
        declared = little(bytes, end + 10, 2);
        if (little(bytes, end + 4, 2) != 0 || little(bytes, end + 6, 2) != 0 || little(bytes, end + 8, 2) != declared)
            return refuse(otherDisks);
        size = little(bytes, end + 12, 4);
        offset = little(bytes, end + 16, 4);
    }
    if (declared > max_entries) return refuse(tooMany);
    if (offset > directoryEnd || directoryEnd - offset != size)
        return refuse("its central directory does not end where its end record begins");

    // The central directory, entry by entry, filling it exactly.
    std::vector<LocalPlace> places;
    std::vector<std::string_view> names;
    for (uint64_t at = offset; at < directoryEnd;) {
        if (directoryEnd - at < kCentralSize || little(bytes, at, 4) != kCentralSignature) return refuse(uneven);
        const uint64_t length =
            kCentralSize + little(bytes, at + 28, 2) + little(bytes, at + 30, 2) + little(bytes, at + 32, 2);
        if (length > directoryEnd - at) return refuse(uneven);
        if (places.size() >= max_entries) return refuse(tooMany);
        if (little(bytes, at + 28, 2) > kMaxEntryNameBytes) return refuse(longName);
        if (little(bytes, at + 30, 2) > kMaxEntryExtraBytes) return refuse(manyExtras);
        LocalPlace place{};
        if (!localPlaceOf(bytes, at, place)) return refuse("an entry's zip64 field is missing or names another disk");
        places.push_back(place);
        names.push_back(bytes.substr(at + kCentralSize, little(bytes, at + 28, 2)));
        at += length;
    }
    if (places.size() != declared) return refuse(uneven);
    std::vector<std::string> ordered(names.begin(), names.end());
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end())
        return refuse("a name appears twice in its central directory");

    // The entries' local headers and data, one after another before the
    // central directory: the library reads each once.
    std::sort(places.begin(), places.end(),
              [](const LocalPlace& a, const LocalPlace& b) { return a.offset < b.offset; });
    uint64_t free = 0;
    for (const LocalPlace& place : places) {
        if (place.offset < free) return refuse("its entries overlap");
        if (place.offset > offset || offset - place.offset < kLocalSize ||
            little(bytes, place.offset, 4) != kLocalSignature)
            return refuse("an entry's local header is missing");
        if (little(bytes, place.offset + 26, 2) > kMaxEntryNameBytes) return refuse(longName);
        if (little(bytes, place.offset + 28, 2) > kMaxEntryExtraBytes) return refuse(manyExtras);
        const uint64_t header = kLocalSize + little(bytes, place.offset + 26, 2) + little(bytes, place.offset + 28, 2);
        const uint64_t room = offset - place.offset;
        if (header > room || place.packed > room - header) return refuse("an entry runs into the central directory");
        if (std::string why = localDisagreement(bytes, place); !why.empty()) return refuse(std::move(why));
        free = place.offset + header + place.packed;
    }
    return {true, declared, {}, std::move(ordered)};
}

namespace {

// The package's bytes as the archive library reads them, counting every byte
// it reads.
struct CountedBytes {
    std::string_view bytes;
    uint64_t position = 0;
    uint64_t read = 0;
    zip_error_t error;
};

zip_int64_t serveBytes(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<CountedBytes*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN: source->position = 0; return 0;
        case ZIP_SOURCE_READ: {
            const uint64_t left = source->bytes.size() - std::min<uint64_t>(source->position, source->bytes.size());
            const uint64_t n = std::min<uint64_t>(length, left);
            if (n > 0) std::memcpy(data, source->bytes.data() + source->position, n);
            source->position += n;
            source->read += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) return -1;
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = source->bytes.size();
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to =
                zip_source_seek_compute_offset(source->position, source->bytes.size(), data, length, &source->error);
            if (to < 0) return -1;
            source->position = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(source->position);
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default: zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

}  // namespace

bool unzipBytes(const std::string& bytes, const fs::path& target, uint64_t* read) {
    if (read) *read = 0;
    // The archive library takes no bytes for an empty archive; here they are
    // a file that could not be read, or no package at all.
    if (bytes.empty()) return true;
    // Opening reads every end record the library finds and the central
    // directory each names: only one plain archive reaches it, its local
    // headers agreeing with its central directory.
    const zip_layout layout = read_zip_layout(bytes, static_cast<uint64_t>(kMaxPackageEntries));
    if (!layout.whole) {
        std::fprintf(stderr, "plugin package: %s\n", layout.refused.c_str());
        return true;
    }
    CountedBytes counted{bytes, 0, 0, {}};
    zip_error_init(&counted.error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(serveBytes, &counted, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        zip_error_fini(&counted.error);
        return true;
    }
    // Its consistency checks were made above (the library's own would refuse
    // the packages of archivers that announce a data descriptor and still
    // give the size in the local header).
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        std::fprintf(stderr, "can't open zip archive: %s\n", zip_error_strerror(&error));
        zip_source_free(source);
        zip_error_fini(&error);
        zip_error_fini(&counted.error);
        if (read) *read = counted.read;
        return true;
    }
    zip_error_fini(&error);
    std::vector<Entry> entries;
    bool failed = !listEntries(archive, layout.names, entries);
    // Every folder is counted before the first one is made.
    if (!failed && foldersLedThrough(entries, kMaxPackageFolders) > kMaxPackageFolders) {
        std::fprintf(stderr, "plugin package: more than %lld folders\n", static_cast<long long>(kMaxPackageFolders));
        failed = true;
    }
    zip_uint64_t written = 0;
    std::error_code made;
    {
        PassedOverEntries passed;
        for (size_t i = 0; !failed && i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            if (entry.folder) {
                fs::create_directories(target / entry.name, made);
                if (made) passed.notMade.add(entry.name);
            } else {
                failed = !writeFile(archive, entry, target, written, passed);
            }
        }
    }
    zip_discard(archive);
    zip_error_fini(&counted.error);
    if (read) *read = counted.read;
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

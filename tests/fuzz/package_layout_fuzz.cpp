// Any bytes as a plugin package, read as the program reads one: a package
// that the check of its end and central directory refuses is not read by the
// archive library at all; one it accepts opens with the entries counted there
// (when the library opens it), has no central or local header with a name or
// extra fields longer than the check allows (walked here on their own), and
// unpacking it makes the library read no more than a few times the package's
// size, as a counting source over the bytes measures it. The local headers,
// walked here too, agree with the central directory when the check accepts a
// package (same name, method and time, a version needed no higher, the same
// CRC and sizes or, with a data descriptor announced, each 0 or the same; no
// name twice; a local name flagged UTF-8 is UTF-8; local extra fields that
// parse), and disagree when it refuses one for that; entries with zip64 sizes
// are left to the unit tests. Every file an unpacking writes is one a name in
// the central directory leads to ("\" taken for "/"), whatever Unicode Path
// fields the entries carry.
#include <zip.h>

#include <unicode/ustring.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_home.h"
#include "plugins/package.h"

namespace fs = std::filesystem;

namespace {

// Each byte of an accepted package is read by the library a few times: the
// end, the central directory, and each entry as it is unpacked.
constexpr uint64_t kReadsPerByte = 8;

// The entries the library lists for the bytes, or -1 when it does not open them.
zip_int64_t listedByLibrary(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) std::abort();
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        return -1;
    }
    const zip_int64_t listed = zip_get_num_entries(archive, 0);
    zip_discard(archive);
    return listed;
}

uint64_t little(const std::string& bytes, uint64_t at, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + static_cast<uint64_t>(i)])) << (8 * i);
    return value;
}

// Whether the local header at `local` agrees with the central header at
// `central` (both whole in `bytes`); nullopt when either gives a zip64 size.
std::optional<bool> agrees(const std::string& bytes, uint64_t central, uint64_t local) {
    const auto centralField = [&](uint64_t at, int width) { return little(bytes, central + at, width); };
    const auto localField = [&](uint64_t at, int width) { return little(bytes, local + at, width); };
    for (uint64_t at : {20, 24})
        if (centralField(at, 4) == 0xffffffff || localField(at - 2, 4) == 0xffffffff) return std::nullopt;
    const std::string name = bytes.substr(local + 30, localField(26, 2));
    const std::string extra = bytes.substr(local + 30 + name.size(), localField(28, 2));
    // The extra fields, one header and its data after another; what is left
    // over is fewer than four zero bytes.
    size_t rest = 0;
    while (rest + 4 <= extra.size() && rest + 4 + little(extra, rest + 2, 2) <= extra.size())
        rest += 4 + little(extra, rest + 2, 2);
    if (extra.size() - rest >= 4 || extra.find_first_not_of('\0', rest) != std::string::npos) return false;
    if (localField(6, 2) & 0x0800) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t units = 0;
        u_strFromUTF8(nullptr, 0, &units, name.data(), static_cast<int32_t>(name.size()), &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    }
    if (name != bytes.substr(central + 46, centralField(28, 2))) return false;
    if (localField(8, 2) != centralField(10, 2) || localField(10, 4) != centralField(12, 4)) return false;
    if (localField(4, 2) > centralField(6, 2)) return false;
    // CRC, packed size, size: each the same, or 0 after a data descriptor's flag.
    for (uint64_t at : {16, 20, 24}) {
        const uint64_t mine = localField(at - 2, 4);
        if (mine != centralField(at, 4) && (mine != 0 || !(localField(6, 2) & 0x0008))) return false;
    }
    return true;
}

// The longest name and the most bytes of extra fields in any central or local
// header of an archive, found from its last end record (through the zip64
// record its locator names, if any) and each central entry's local header
// offset (from its zip64 field where it says so), and whether every local
// header agrees with its central one with no name twice (nullopt when an
// entry gives zip64 sizes). False where the walk leaves the bytes.
struct Headers {
    uint64_t longestName = 0;
    uint64_t mostExtra = 0;
    std::optional<bool> agree = true;
};
bool walkHeaders(const std::string& bytes, Headers& found) {
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || bytes.size() - end < 22) return false;
    uint64_t offset = little(bytes, end + 16, 4);
    uint64_t size = little(bytes, end + 12, 4);
    if (end >= 20 && little(bytes, end - 20, 4) == 0x07064b50) {
        const uint64_t record = little(bytes, end - 20 + 8, 8);
        if (record > bytes.size() || bytes.size() - record < 56) return false;
        size = little(bytes, record + 40, 8);
        offset = little(bytes, record + 48, 8);
    }
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::set<std::string> names;
    for (uint64_t at = offset; at < offset + size;) {
        if (offset + size - at < 46) return false;
        const uint64_t name = little(bytes, at + 28, 2);
        const uint64_t extra = little(bytes, at + 30, 2);
        if (at + 46 + name > bytes.size()) return false;
        if (!names.insert(bytes.substr(at + 46, name)).second) found.agree = false;
        found.longestName = std::max(found.longestName, name);
        found.mostExtra = std::max(found.mostExtra, extra);
        uint64_t header = little(bytes, at + 42, 4);
        if (header == 0xffffffff) {
            // The zip64 field holds the sizes the entry marks, then the offset.
            uint64_t field = at + 46 + name;
            const uint64_t fieldsEnd = field + extra;
            if (fieldsEnd > bytes.size()) return false;
            bool taken = false;
            while (!taken && fieldsEnd - field >= 4) {
                const uint64_t length = little(bytes, field + 2, 2);
                if (length > fieldsEnd - field - 4) return false;
                if (little(bytes, field, 2) == 1) {
                    const uint64_t skip = (little(bytes, at + 24, 4) == 0xffffffff ? 8 : 0) +
                                          (little(bytes, at + 20, 4) == 0xffffffff ? 8 : 0);
                    if (length < skip + 8) return false;
                    header = little(bytes, field + 4 + skip, 8);
                    taken = true;
                }
                field += 4 + length;
            }
            if (!taken) return false;
        }
        if (header > bytes.size() || bytes.size() - header < 30) return false;
        found.longestName = std::max(found.longestName, little(bytes, header + 26, 2));
        found.mostExtra = std::max(found.mostExtra, little(bytes, header + 28, 2));
        if (header + 30 + little(bytes, header + 26, 2) + little(bytes, header + 28, 2) > bytes.size()) return false;
        if (little(bytes, header, 4) != 0x04034b50) {
            found.agree = false;
        } else if (found.agree == true) {
            const std::optional<bool> entry = agrees(bytes, at, header);
            if (entry != true) found.agree = entry;
        }
        at += 46 + name + extra + little(bytes, at + 32, 2);
    }
    return true;
}

// Whether the check refused the package for a local header that disagrees
// with its central one, or a name twice.
bool refusedAsInconsistent(const std::string& refused) {
    return refused.rfind("an entry's local ", 0) == 0 || refused == "a name appears twice in its central directory";
}

// The files the central directory's names lead to, relative to the archive's
// folder: "\" taken for "/", "." and empty components left out.
std::set<std::string> namedFiles(const std::vector<std::string>& names) {
    std::set<std::string> files;
    for (std::string name : names) {
        std::replace(name.begin(), name.end(), '\\', '/');
        std::string path;
        for (size_t start = 0; start < name.size();) {
            size_t end = name.find('/', start);
            if (end == std::string::npos) end = name.size();
            const std::string component = name.substr(start, end - start);
            start = end + 1;
            if (component.empty() || component == ".") continue;
            path += (path.empty() ? "" : "/") + component;
        }
        files.insert(path);
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path root = [] {
        norvane::fuzz::makeHome();
        return norvane::fuzz::homeRoot() / "unpack";
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const clip::plugin::zip_layout layout =
        clip::plugin::read_zip_layout(bytes, static_cast<uint64_t>(clip::plugin::kMaxPackageEntries));
    if (layout.whole != layout.refused.empty()) std::abort();
    Headers headers;
    const bool walked = walkHeaders(bytes, headers);
    if (layout.whole) {
        const zip_int64_t listed = listedByLibrary(bytes);
        if (listed >= 0 && static_cast<uint64_t>(listed) != layout.entries) std::abort();
        if (walked && (headers.longestName > clip::plugin::kMaxEntryNameBytes ||
                       headers.mostExtra > clip::plugin::kMaxEntryExtraBytes || headers.agree == false))
            std::abort();
    } else if (walked && refusedAsInconsistent(layout.refused) && headers.agree == true) {
        std::abort();
    }

    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root);
    uint64_t read = 0;
    const bool failed = clip::plugin::unzipBytes(bytes, root, &read);
    if (!layout.whole && read != 0) std::abort();
    if (read > kReadsPerByte * size) std::abort();
    if (!failed) {
        const std::set<std::string> named = namedFiles(layout.names);
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file() && named.count(it->path().lexically_relative(root).string()) == 0)
                std::abort();  // a file no central name leads to
    }
    return 0;
}

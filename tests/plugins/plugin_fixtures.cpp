/*
 * Makes plugin packages and folders for tests, and lets tests watch the programs and folder
 * removals that plugins cause. Ordinary archives come from libzip through a file in the test's
 * home, while rawZip writes the zip records byte by byte so that their fields may contradict each
 * other. Other functions take a finished archive as a string and rewrite its headers or its end.
 * Those that rework the end expect a bare 22-byte end record in the last bytes, so they cannot be
 * chained after one that adds a comment. The process checks read /proc and so need Linux.
 */
#include "plugins/plugin_fixtures.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <cstdio>

#include "platform/system_paths.h"
#include "plugins/unpack_helper.h"
#include "support/program_lock.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace norvane::test {

namespace {

// The plugins' helper program is built beside the program, in the build
// tree's src/; the test programs live in its tests/.
const bool kHelperFolderSet = [] {
    // Called while kHelperFolderSet is initialised, so no test has to call it. A test program at
    // build/tests/t gives build/src.
    setHelperProgramFolder(exePath().parent_path().parent_path() / "src");
    // A package unpacks in well under a second; a busy machine may take longer
    // than the program's deadline to start the helper.
    clip::plugin::set_unpack_seam({std::chrono::minutes(2), {}, {}});
    return true;
}();

}  // namespace

// Needs a current TempHome, whose root receives made.zip. Each call replaces that file, and the
// archive is returned as bytes.
std::string makeZip(const std::vector<ZipEntry>& entries) {
    const fs::path file = TempHome::current()->root() / "made.zip";
    fs::remove(file);
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    std::vector<std::string> kept;
    // libzip does not copy a source buffer and reads it only in zip_close, so the strings must
    // stay where they are until then. Without the reserve, a growing vector would move them, and
    // short strings keep their bytes inside the object itself.
    kept.reserve(entries.size());
    for (const ZipEntry& entry : entries) {
        const char last = entry.name.empty() ? 0 : entry.name.back();
        zip_int64_t index;
        // A name ending in a slash or backslash becomes a folder entry and its data is ignored. A
        // link is exempt, because its data is the target and has to be stored.
        if ((last == '/' || last == '\\') && !entry.link) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            kept.push_back(entry.data);
            zip_source_t* source = zip_source_buffer(archive, kept.back().data(), kept.back().size(), 0);
            // With the overwrite flag a repeated file name replaces the earlier entry, so an
            // archive with duplicate names has to come from rawZip.
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        }
        EXPECT_GE(index, 0) << entry.name;
        // Unix modes sit in the upper 16 bits of the external attributes: S_IFLNK | 0777 is
        // 0xa1ff, stored as 0xa1ff0000.
        if (entry.link)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    // The archive is written here, so the file can be read back only after this call and `kept`
    // must still be alive.
    EXPECT_EQ(zip_close(archive), 0);
    return readText(file);
}

// Overwrites bytes 100 to 399 of one entry's packed data and leaves its headers and recorded CRC
// alone. `nth` counts from zero over local header signatures. Pick an entry with at least 400
// bytes of packed data, since the bound checked below is the end of the archive, not of the entry.
void damageEntryData(std::string& zip, int nth) {
    const std::string magic("PK\x03\x04", 4);
    size_t header = zip.find(magic);
    for (int i = 0; i < nth && header != std::string::npos; ++i) header = zip.find(magic, header + 4);
    ASSERT_NE(header, std::string::npos);
    const auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    // The data follows the fixed 30 bytes, the name and the extra field.
    const size_t start = header + 30 + u16(header + 26) + u16(header + 28);
    ASSERT_LT(start + 400, zip.size());
    for (size_t i = start + 100; i < start + 400; ++i) zip[i] = static_cast<char>(0xff);
}

// The CRC-32 that zip uses, worked out bit by bit without a table. It starts from all ones and is
// inverted at the end, so empty input gives 0.
uint32_t crc32Of(const std::string& bytes) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, which applies
        // the polynomial only when a 1 is shifted out. For example 0xffffffff becomes 0x7fffffff ^
        // 0xedb88320 = 0x92477cdf.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {

// Zip numbers are stored low byte first. Bits above the sixteenth are dropped, which put32 relies
// on for neither half but callers passing sizes must keep in mind.
void put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}
void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}
void put64(std::string& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}
// Reads from the highest byte down, so 50 4b 03 04 gives 0x04034b50. There is no bounds check:
// four bytes must exist at `at`, even where the caller masks the result to two.
uint32_t get32(const std::string& in, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
    return value;
}

}  // namespace

// Each entry's local header and data go straight to `out`, while its central record collects in
// `directory`, which is appended after the last entry. Nothing is compressed or checked: the data
// is written as given, whatever the method says, and repeated names are kept.
std::string rawZip(const std::vector<RawEntry>& entries) {
    std::string out, directory;
    for (const RawEntry& entry : entries) {
        // Taken before the local header is written, because the central record must point at that
        // header's first byte.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        // ~0ull asks for the real length. Another value is declared as the unpacked size, while
        // the packed size stays the length of the data.
        const uint64_t size = entry.size == ~0ull ? entry.data.size() : entry.size;
        // A negative value asks for the CRC of the data as given. For compressed data the zip
        // format wants the CRC of the plain bytes, so the caller passes the one that deflate()
        // returns.
        const uint32_t crc = entry.crc < 0 ? crc32Of(entry.data) : static_cast<uint32_t>(entry.crc);
        std::string extra;
        // The zip64 field holds the unpacked size, then the packed one, 16 bytes in all. Readers
        // look there only when the 32-bit fields are 0xffffffff, which is why `small` and `packed`
        // are filled that way below.
        if (entry.zip64) {
            put16(extra, 1);
            put16(extra, 16);
            put64(extra, size);
            put64(extra, entry.data.size());
        }
        const std::string localExtra = extra + entry.localExtra;
        const std::string centralExtra = extra + entry.centralExtra;
        // An empty localName means both headers agree. The central record uses entry.name in
        // either case.
        const std::string& localName = entry.localName.empty() ? entry.name : entry.localName;
        const uint32_t small = entry.zip64 ? 0xffffffffu : static_cast<uint32_t>(size);
        const uint32_t packed = entry.zip64 ? 0xffffffffu : static_cast<uint32_t>(entry.data.size());
        const uint32_t version = entry.zip64 ? 45 : 20;
        put32(out, 0x04034b50);
        put16(out, version);
        put16(out, 0);
        put16(out, entry.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, packed);
        put32(out, small);
        put16(out, static_cast<uint32_t>(localName.size()));
        put16(out, static_cast<uint32_t>(localExtra.size()));
        out += localName + localExtra + entry.data;

        put32(directory, 0x02014b50);
        // The 3 in the high byte names Unix as the host system, so that the upper half of the
        // external attributes is read as a file mode.
        put16(directory, 3u << 8 | version);
        put16(directory, version);
        put16(directory, 0);
        put16(directory, entry.method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, packed);
        put32(directory, small);
        put16(directory, static_cast<uint32_t>(entry.name.size()));
        put16(directory, static_cast<uint32_t>(centralExtra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // Only a trailing slash makes an entry a folder; the rest are marked as regular files, so
        // links cannot be made here.
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        put32(directory, (folder ? (S_IFDIR | 0755u) : (S_IFREG | 0644u)) << 16);
        put32(directory, offset);
        directory += entry.name + centralExtra;
    }
    const uint32_t start = static_cast<uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // put16 keeps 16 bits, so 65,536 entries would be recorded as 0.
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, start);
    put16(out, 0);
    return out;
}

// Changes one local header and leaves the central record as it was, so that the two disagree. The
// header is found through the central directory rather than by searching for signatures, so entry
// data that resembles a header does not mislead it. The value of a LocalField is its byte offset
// in the local header.
void setLocalField(std::string& zip, int nth, LocalField field, uint32_t value) {
    ASSERT_GE(zip.size(), 22u);
    const size_t end = zip.size() - 22;
    ASSERT_EQ(get32(zip, end), 0x06054b50u);
    const auto u16 = [&](size_t at) { return get32(zip, at) & 0xffff; };
    size_t central = get32(zip, end + 16);
    // A central record is 46 fixed bytes plus its name, extra fields and comment. One with a
    // one-byte name and nothing else takes 47.
    for (int i = 0; i < nth; ++i) central += 46 + u16(central + 28) + u16(central + 30) + u16(central + 32);
    ASSERT_EQ(get32(zip, central), 0x02014b50u);
    const size_t at = get32(zip, central + 42) + static_cast<size_t>(field);
    // The version, flags and method are two bytes long, the time with its date and the rest four.
    const int width = field == LocalField::version || field == LocalField::flags || field == LocalField::method ? 2 : 4;
    for (int i = 0; i < width; ++i) zip[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Each field costs four bytes for id and length besides its content, so the result has count * (4
// + length) bytes. Used as one header's extra fields, it must stay within 65,535.
std::string extraFields(int count, uint16_t id, uint16_t length) {
    std::string fields;
    for (int i = 0; i < count; ++i) {
        put16(fields, id);
        put16(fields, length);
        fields.append(length, 'e');
    }
    return fields;
}

// The length 5 covers the version byte and the CRC. Readers take the path only when that CRC
// matches the name in the header, so headerName must hold the same bytes as the header; a
// different one makes a stale field.
std::string unicodePathField(const std::string& headerName, const std::string& path) {
    std::string field;
    put16(field, 0x7075);
    put16(field, static_cast<uint32_t>(5 + path.size()));
    field += '\x01';
    put32(field, crc32Of(headerName));
    return field + path;
}

// Puts a zip64 record, its locator and a new end record in place of the old end. The entries and
// central directory do not move, so their offsets stay valid. ~0ull for `declared` keeps the real
// entry count.
std::string asZip64(const std::string& zip, uint64_t declared) {
    EXPECT_GE(zip.size(), 22u);
    const size_t end = zip.size() - 22;
    EXPECT_EQ(get32(zip, end), 0x06054b50u);
    const uint32_t entries = get32(zip, end + 8) & 0xffff;
    const uint32_t size = get32(zip, end + 12);
    const uint32_t offset = get32(zip, end + 16);
    std::string out = zip.substr(0, end);
    const uint64_t record = out.size();
    put32(out, 0x06064b50);
    // The size leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44 of the
    // record's 56 bytes.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, declared == ~0ull ? entries : declared);
    put64(out, declared == ~0ull ? entries : declared);
    put64(out, size);
    put64(out, offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Filled with ones, the count, size and offset send a reader to the zip64 record for the real
    // values.
    put16(out, 0xffff);
    put16(out, 0xffff);
    put32(out, 0xffffffffu);
    put32(out, 0xffffffffu);
    put16(out, 0);
    return out;
}

// The last two bytes of a bare end record are its comment length, so the archive must not have a
// comment yet, and the new one may hold at most 65,535 bytes.
std::string withComment(const std::string& zip, const std::string& comment) {
    std::string out = zip;
    const size_t length = out.size() - 2;
    out[length] = static_cast<char>(comment.size() & 0xff);
    out[length + 1] = static_cast<char>(comment.size() >> 8);
    return out + comment;
}

namespace {

// The archive up to its end record, and that record's fields.
struct Ended {
    std::string body;
    uint32_t entries = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
};

// Splits off the bare end record and reads its count, size and offset, so callers can write
// changed ends behind the same body.
Ended endOf(const std::string& zip) {
    EXPECT_GE(zip.size(), 22u);
    const size_t end = zip.size() - 22;
    EXPECT_EQ(get32(zip, end), 0x06054b50u);
    return {zip.substr(0, end), get32(zip, end + 8) & 0xffff, get32(zip, end + 12), get32(zip, end + 16)};
}

// The fields are written without regard to the real archive. `comment` is only the declared
// length; the caller supplies the bytes that it covers.
void putEnd(std::string& out, uint32_t entries, uint32_t size, uint32_t offset, uint32_t comment) {
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, entries);
    put16(out, entries);
    put32(out, size);
    put32(out, offset);
    put16(out, comment);
}

}  // namespace

// Each record declares the records after it as its comment, so each one reaches exactly to the end
// of the archive and could pass for the real one. With a count of 3 the lengths are 44, 22 and 0.
// The 16-bit length field allows a count of up to 2,979.
std::string withOverlappingEnds(const std::string& zip, int count) {
    const Ended ended = endOf(zip);
    std::string out = ended.body;
    for (int i = 0; i < count; ++i)
        putEnd(out, ended.entries, ended.size, ended.offset, static_cast<uint32_t>(22 * (count - 1 - i)));
    return out;
}

// One zip64 record with the declared count is shared by all the locators. Each locator is directly
// followed by an end record filled with ones, because readers look for a locator in the 20 bytes
// before an end record. The last end record holds the real values and has no locator before it.
std::string withZip64Locators(const std::string& zip, int count, uint64_t declared) {
    const Ended ended = endOf(zip);
    std::string out = ended.body;
    const uint64_t record = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, declared);
    put64(out, declared);
    put64(out, ended.size);
    put64(out, ended.offset);
    for (int i = 0; i < count; ++i) {
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
        putEnd(out, 0xffff, 0xffffffffu, 0xffffffffu, 0);
    }
    putEnd(out, ended.entries, ended.size, ended.offset, 0);
    return out;
}

// The records declaring `declared` entries come first and the truthful one last. With a count of
// 2,978 there are 2,979 records of 22 bytes, or 65,538 bytes, which still fit in the 65,557 that
// an end record with the longest comment can span.
std::string withPlainEnds(const std::string& zip, int count, uint16_t declared) {
    const Ended ended = endOf(zip);
    std::string out = ended.body;
    for (int i = 0; i < count; ++i) putEnd(out, declared, ended.size, ended.offset, 0);
    putEnd(out, ended.entries, ended.size, ended.offset, 0);
    return out;
}

// Only the declared size shrinks. The directory's bytes stay, which leaves `cut` bytes between its
// declared end and the end record. As a central record has at least 46 bytes, a cut of 30 ends
// inside the last one.
std::string withCentralDirectoryCut(const std::string& zip, uint32_t cut) {
    const Ended ended = endOf(zip);
    EXPECT_LT(cut, ended.size);
    std::string out = ended.body;
    putEnd(out, ended.entries, ended.size - cut, ended.offset, 0);
    return out;
}

std::vector<PackageCase> costlyEnds(const std::string& plugin, const std::string& wide) {
    return {
        {"500 end records whose comments run to the end, over 4,096 entries", withOverlappingEnds(wide, 500),
         "more than one end record"},
        {"10 zip64 locators pointing at a record of 1.46 million entries", withZip64Locators(plugin, 10, 1'460'000),
         "more than one zip64 locator at its end"},
        {"2,978 end records declaring 65,535 entries each", withPlainEnds(plugin, 2978, 0xffff),
         "more than one end record"},
        {"a central directory whose size ends inside an entry", withCentralDirectoryCut(wide, 30),
         "its central directory does not end where its end record begins"},
    };
}

// The first entry of `plugin` must be its folder, with a trailing slash, since the added names are
// built by appending to it.
std::vector<PackageCase> costlyHeaders(const std::vector<RawEntry>& plugin) {
    const std::string manyExtras = "an entry's header holds more than 256 bytes of extra fields";
    const std::string longName = "an entry's name is longer than 1024 bytes";
    const std::string& folder = plugin.front().name;
    // The package with one more entry.
    const auto plus = [&plugin](RawEntry entry) {
        // Copied, so that each case adds its entry to the same unchanged plugin.
        std::vector<RawEntry> entries = plugin;
        entries.push_back(std::move(entry));
        return rawZip(entries);
    };
    // A folder in the plugin's folder whose name has `total` bytes, in
    // components short enough for the file system.
    const auto longFolder = [&folder](size_t total) {
        // From a two-byte folder and a total of 1,024, five components of 200 letters and a slash
        // reach 1,007 bytes, and one of 16 fills the rest. When a single byte is left, a
        // one-letter component overshoots by one, and the resize and final slash restore the exact
        // length.
        std::string name = folder;
        while (name.size() < total) {
            const size_t component = std::min<size_t>(200, total - name.size() - 1);
            name += std::string(component == 0 ? 1 : component, 'n') + "/";
        }
        name.resize(total);
        name.back() = '/';
        return name;
    };
    const auto file = [&folder](const std::string& name, std::string central, std::string local) {
        // -1 and ~0ull ask rawZip for the real CRC and size, so the extra fields are the only
        // unusual thing about the entry.
        return RawEntry{folder + name, "x", 0, -1, ~0ull, false, std::move(central), std::move(local)};
    };
    // The four bytes of id and length count too: 253 + 4 is one over the limit of 256, and 252 + 4
    // meets it. Likewise 65 one-byte fields take 65 * 5 = 325 bytes.
    const std::string bytes257 = extraFields(1, 0xcafe, 253);
    const std::string bytes256 = extraFields(1, 0xcafe, 252);
    // 16,383 empty fields take 65,532 bytes, the most that fit in a header's 16-bit length.
    std::vector<RawEntry> empties = plugin;
    // Empty fields, which the library merges one by one.
    for (RawEntry& entry : empties) entry.centralExtra = entry.localExtra = extraFields(16383, 0xcafe, 0);
    RawEntry longLocal = file("short", "", "");
    longLocal.localName = longFolder(1025);
    RawEntry longCentral = longLocal;
    // Swapping the names moves the long one to the central header and leaves the short one in the
    // local header.
    std::swap(longCentral.name, longCentral.localName);
    // Exactly at both limits, so its case below expects no message.
    RawEntry within{longFolder(1024)};
    within.centralExtra = within.localExtra = bytes256;
    return {
        {"16,383 empty extra fields in both headers of every entry", rawZip(empties), manyExtras},
        {"257 bytes of extra fields in a central header", plus(file("c", bytes257, "")), manyExtras},
        {"257 bytes of extra fields in a local header", plus(file("l", "", bytes257)), manyExtras},
        {"65 one-byte extra fields in a local header", plus(file("o", "", extraFields(65, 0xcafe, 1))), manyExtras},
        {"a 1,025-byte name in both headers", plus({longFolder(1025)}), longName},
        {"a 1,025-byte name in the local header only", plus(longLocal), longName},
        {"a 1,025-byte name in the central header only", plus(longCentral), longName},
        {"256 bytes of extra fields in both headers of a 1,024-byte name", plus(within), ""},
    };
}

// Lets libzip pack a one-entry archive and cuts the packed bytes out of it, so it needs a TempHome
// and replaces made.zip as makeZip does.
Deflated deflate(const std::string& plain) {
    const std::string zip = makeZip({{"x", plain}});
    // The only entry: its data follows the fixed 30 bytes, the name and the extra field.
    const auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    const size_t start = 30 + u16(26) + u16(28);
    // The local header holds the packed size at 18 and the CRC of the plain text at 14.
    return {zip.substr(start, get32(zip, 18)), get32(zip, 14)};
}

// An empty value leaves its global out altogether, which gives an info file lacking that field.
// Long brackets keep quotes and backslashes as they are, but a value must not contain "]]".
std::string infoLua(const std::string& bundleId, const std::string& name, const std::string& version,
                    const std::string& author, const std::string& desc) {
    std::string text;
    const auto add = [&text](const char* global, const std::string& value) {
        if (!value.empty()) text += std::string(global) + " = [[" + value + "]]\n";
    };
    add("plugin_name", name);
    add("plugin_desc", desc);
    add("plugin_version", version);
    add("plugin_author", author);
    add("plugin_bundle_id", bundleId);
    return text;
}

std::string pluginPackage(const std::string& folder, const std::string& info, const std::string& main) {
    std::vector<ZipEntry> entries;
    // Adds an entry for each parent first: a folder "a/b" gives "a/" here and "a/b/" below. Pass
    // the folder without a trailing slash.
    for (size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1))
        entries.push_back({folder.substr(0, slash + 1), ""});
    entries.push_back({folder + "/", ""});
    entries.push_back({folder + "/info.lua", info});
    entries.push_back({folder + "/main.lua", main});
    return makeZip(entries);
}

// Empty text means the file is not written, and one already there stays. pluginPackage differs: it
// packs both files even when they are empty.
void writePluginFolder(const fs::path& folder, const std::string& info, const std::string& main) {
    fs::create_directories(folder);
    if (!info.empty()) writeText(folder / "info.lua", info);
    if (!main.empty()) writeText(folder / "main.lua", main);
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened reads as an empty string.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The folder must exist before a program starts, because the loop in lua() runs only while it is
// there.
StartedPrograms::StartedPrograms(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

StartedPrograms::~StartedPrograms() {
    for (int pid : pids())
        if (!processEnded(pid)) ::kill(pid, SIGKILL);
}

// Gives Lua code that starts a background shell and appends its process id to `started`. That
// shell names its tick file by its own id, which is how rounds() finds it. `first` runs before the
// loop and stands inside single quotes within long brackets, so it must contain neither a single
// quote nor "]]".
std::string StartedPrograms::lua(const std::string& first) const {
    const std::string rounds =
        // Ends by itself once the test's folder is gone, or after five minutes.
        "n=0; while [ -d " + folder_.string() + " ] && [ $n -lt 3000 ]; do echo tick; n=$((n+1)); echo $n > " +
        (folder_ / "ticks.").string() + "$$; sleep 0.1; done";
    const std::string loop = first.empty() ? rounds : first + "; " + rounds;
    return "os.execute([[sh -c '" + loop + "' & echo $! >> " + (folder_ / "started").string() + "]])\n";
}

std::vector<int> StartedPrograms::pids() const {
    std::ifstream in(folder_ / "started");
    std::vector<int> found;
    for (int pid = 0; in >> pid;) found.push_back(pid);
    return found;
}

// Gives -1 when the file is missing or is caught empty between truncation and writing.
long StartedPrograms::rounds(int pid) const {
    std::ifstream in(folder_ / ("ticks." + std::to_string(pid)));
    long counted = -1;
    return in >> counted ? counted : -1;
}

// Waits for two further rounds, since one could already have been under way at the first reading:
// after a 7 it wants a 9. Each wait lasts up to 30 seconds.
bool StartedPrograms::goesOn(int pid) const {
    long before = -1;
    // The file is rewritten every round: read again when caught empty.
    waitFor([&] { return (before = rounds(pid)) >= 0; }, std::chrono::seconds(30));
    return before >= 0 && waitFor([&] { return rounds(pid) >= before + 2; }, std::chrono::seconds(30));
}

// The seam records each removal and then blocks the thread that makes it. It captures shared_
// instead of this object, and since that happens in the initialiser of previous_, shared_ must be
// declared before previous_.
HeldRemovals::HeldRemovals()
    : previous_(clip::plugin::state::set_removal_seam([shared = shared_](const fs::path& was, const fs::path& is) {
          std::unique_lock<std::mutex> lock(shared->mutex);
          shared->dropped.push_back({was, is});
          // Wakes reached() before blocking. The wait below gives up the mutex, so other removals
          // can be recorded and letGo() can get in.
          shared->changed.notify_all();
          // Bounded, so that a test that fails cannot hang.
          shared->changed.wait_for(lock, std::chrono::minutes(5), [&] { return shared->released; });
      })) {}

HeldRemovals::~HeldRemovals() {
    // Held threads are released before the earlier seam is put back, so none is left waiting for
    // the time limit.
    letGo();
    clip::plugin::state::set_removal_seam(std::move(previous_));
}

// Returns what was recorded after two minutes even if that is fewer than `count`, so the caller
// should check the size.
std::vector<HeldRemovals::Dropped> HeldRemovals::reached(size_t count) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait_for(lock, std::chrono::minutes(2), [&] { return shared_->dropped.size() >= count; });
    return shared_->dropped;
}

void HeldRemovals::letGo() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Never reset, so later removals are still recorded but pass without waiting.
    shared_->released = true;
    shared_->changed.notify_all();
}

namespace {

// The fields of /proc/<pid>/stat after the command's name; empty when it cannot be read.
std::string statAfterName(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {};
    // The command's name may itself hold spaces and brackets, so the last one closes it: "12 (a)
    // b) S 1 12" leaves " S 1 12".
    const size_t close = line.rfind(')');
    return close == std::string::npos ? std::string() : line.substr(close + 1);
}

}  // namespace

// A zombie keeps its /proc entry until its parent collects it, so it counts as ended, as does a
// process whose entry cannot be read.
bool processEnded(int pid) {
    const std::string fields = statAfterName(pid);
    char state = 0;
    if (std::sscanf(fields.c_str(), " %c", &state) != 1) return true;
    return state == 'Z' || state == 'X';
}

int processGroupOf(int pid) {
    const std::string fields = statAfterName(pid);
    char state = 0;
    int parent = 0, group = -1;
    // The state, the parent and the group are the first three fields after the name. All must be
    // read, otherwise the answer is -1.
    if (std::sscanf(fields.c_str(), " %c %d %d", &state, &parent, &group) != 3) return -1;
    return group;
}

}  // namespace norvane::test

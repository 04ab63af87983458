// Plugin packages: what is unpacked into the work folder, what is refused
// (and then nothing is written anywhere), and where the plugin folder is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "plugins/package.h"
#include "plugins/plugin_fixtures.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

using norvane::test::makeZip;
using norvane::test::ZipEntry;

namespace {

std::string read(const fs::path& file) { return norvane::test::readText(file); }

// Everything below `folder`, as relative paths.
std::vector<std::string> contents(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.push_back(fs::relative(entry.path(), folder).string());
    std::sort(found.begin(), found.end());
    return found;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        root = norvane::test::TempHome::current()->root() / "unpack";
        work = root / "work";
        fs::remove_all(root);
        fs::create_directories(work);
    }
    // Unpacks the bytes into the work folder; true when it failed. Nothing
    // may appear beside the work folder either way.
    bool unpack(const std::string& bytes) {
        const bool failed = clip::plugin::unzipBytes(bytes, work);
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.path() != work) beside.push_back(entry.path().string());
        EXPECT_TRUE(beside.empty()) << beside.front();
        return failed;
    }
    // Checks the package as the program does and unpacks it into the emptied
    // work folder: one refused for `reason` says so in one line, and neither
    // the archive library reads nor the unpacking writes any of it; one
    // accepted (a reason of "") unpacks with nothing said. How many bytes the
    // library read.
    uint64_t checkAndUnpack(const std::string& bytes, const std::string& reason) {
        const clip::plugin::zip_layout layout =
            clip::plugin::read_zip_layout(bytes, static_cast<uint64_t>(clip::plugin::kMaxPackageEntries));
        EXPECT_EQ(layout.whole, reason.empty()) << layout.refused;
        EXPECT_EQ(layout.refused, reason);
        fs::remove_all(work);
        fs::create_directories(work);
        testing::internal::CaptureStderr();
        uint64_t read = 0;
        const bool failed = clip::plugin::unzipBytes(bytes, work, &read);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed, !reason.empty()) << said;
        if (reason.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said, "plugin package: " + reason + "\n");
            EXPECT_EQ(read, 0u);
            EXPECT_TRUE(contents(work).empty());
        }
        return read;
    }
    fs::path root, work;
};

}  // namespace

TEST_F(Package, AWholePackageIsWrittenByteForByte) {
    const std::string main = "function main(text) return text:upper() end\n";
    ASSERT_FALSE(unpack(makeZip({{"p/"},
                                 {"p/a.vplugin/"},
                                 {"p/a.vplugin/info.lua", "name = 'a'\n"},
                                 {"p/a.vplugin/main.lua", main},
                                 {"p/a.vplugin/empty.txt", ""}})));
    EXPECT_EQ(contents(work), (std::vector<std::string>{"p", "p/a.vplugin", "p/a.vplugin/empty.txt",
                                                        "p/a.vplugin/info.lua", "p/a.vplugin/main.lua"}));
    EXPECT_EQ(read(work / "p/a.vplugin/main.lua"), main);
    EXPECT_EQ(fs::status(work / "p/a.vplugin/main.lua").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(clip::plugin::find_plugin_folder(work), work / "p/a.vplugin");
}

TEST_F(Package, BackslashesSeparateFoldersToo) {
    ASSERT_FALSE(unpack(makeZip({{"q\\"}, {"q\\b.vplugin\\"}, {"q\\b.vplugin\\main.lua", "x"}})));
    EXPECT_EQ(contents(work), (std::vector<std::string>{"q", "q/b.vplugin", "q/b.vplugin/main.lua"}));
}

// Only folder entries make folders: a file listed before its folder, or
// without one, is passed over.
TEST_F(Package, FilesWithoutAnEarlierFolderEntryAreNotWritten) {
    ASSERT_FALSE(unpack(makeZip({{"y.vplugin/info.lua", "i"}, {"y.vplugin/main.lua", "m"}})));
    EXPECT_TRUE(contents(work).empty());
    ASSERT_FALSE(unpack(makeZip({{"z.vplugin/main.lua", "m"}, {"z.vplugin/"}})));
    EXPECT_EQ(contents(work), (std::vector<std::string>{"z.vplugin"}));
    EXPECT_TRUE(clip::plugin::find_plugin_folder(root / "none").empty());
}

TEST_F(Package, PackagesThatReachOutsideAreRefusedWhole) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
    };
    const Case cases[] = {
        {"parent", {{"ok/"}, {"../x", "escaped"}}},
        {"absolute", {{"/abs/"}, {"/abs/x", "escaped"}}},
        {"climbing", {{"a/"}, {"a/../../x", "escaped"}}},
        {"backslash parent", {{"..\\x", "escaped"}}},
        {"parent folder", {{"../"}}},
        {"link", {{"p/"}, {"p/link", "/etc/passwd", true}}},
        {"empty name", {{"", "nameless"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(unpack(makeZip(c.entries)));
        EXPECT_TRUE(contents(work).empty());
        EXPECT_FALSE(fs::exists(root / "x"));
        EXPECT_FALSE(fs::exists(root.parent_path() / "x"));
    }
}

TEST_F(Package, TooMuchIsRefusedBeforeAnythingIsWritten) {
    // Megabytes of zeros pack into a small archive.
    const std::string zeros(static_cast<size_t>(clip::plugin::kMaxUnpackedBytes) / 2 + 1, '\0');
    EXPECT_TRUE(unpack(makeZip({{"b/"}, {"b/one", zeros}, {"b/two", zeros}})));
    EXPECT_TRUE(contents(work).empty());

    std::vector<ZipEntry> many;
    for (int64_t i = 0; i <= clip::plugin::kMaxPackageEntries; ++i) many.push_back({"f" + std::to_string(i) + "/"});
    EXPECT_TRUE(unpack(makeZip(many)));
    EXPECT_TRUE(contents(work).empty());
}

// The entries are counted from the archive's end before the archive library
// opens it, which would read every one of them first: too many are refused
// with the reason, whatever end record says so, and a cut archive or one with
// bytes after its end never reaches the library.
TEST_F(Package, TooManyEntriesAreRefusedBeforeTheArchiveIsOpened) {
    const auto limit = static_cast<uint64_t>(clip::plugin::kMaxPackageEntries);
    const auto folders = [](uint64_t count) {
        std::vector<ZipEntry> entries;
        for (uint64_t i = 0; i < count; ++i) entries.push_back({"f" + std::to_string(i) + "/"});
        return makeZip(entries);
    };
    // Entries the end record leaves out: 65,537 in the central directory, of
    // which the end record's 16-bit count says 1.
    std::vector<norvane::test::RawEntry> many;
    for (int i = 0; i < 65537; ++i) many.push_back({"m" + std::to_string(i) + "/"});
    const std::string plugin = makeZip({{"p.vplugin/"}, {"p.vplugin/info.lua", "i"}, {"p.vplugin/main.lua", "m"}});
    // An end record in the comment whose own comment reaches the end, as the library could take it.
    std::string fakeEnd("PK\x05\x06\0\0\0\0\x88\x13\x88\x13\0\0\0\0\0\0\0\0\0\0", 22);
    const std::string fakeEndComment = "seen " + fakeEnd;

    const std::string notFound = "not a zip archive, or a cut one";
    const std::string tooMany = "more than 4096 entries";
    const std::string secondEnd = "more than one end record";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<uint64_t> entries;  // nullopt: refused
        const std::string* reason;        // null: unpacked
    };
    const std::vector<Case> cases = {
        {"4,096 entries", folders(limit), limit, nullptr},
        {"4,097 entries", folders(limit + 1), std::nullopt, &tooMany},
        {"a zip64 end", norvane::test::asZip64(plugin), 3, nullptr},
        {"a zip64 end declaring 5,000 entries", norvane::test::asZip64(plugin, 5000), std::nullopt, &tooMany},
        {"a zip64 end declaring 2^62 entries", norvane::test::asZip64(plugin, 1ull << 62), std::nullopt, &tooMany},
        {"a central directory longer than its count", norvane::test::rawZip(many), std::nullopt, &tooMany},
        {"a comment", norvane::test::withComment(plugin, "a comment"), 3, nullptr},
        // Refused as a second end, whatever it declares.
        {"an end record in the comment declaring 5,000 entries", norvane::test::withComment(plugin, fakeEndComment),
         std::nullopt, &secondEnd},
        {"cut by one byte", plugin.substr(0, plugin.size() - 1), std::nullopt, &notFound},
        {"cut in the middle", plugin.substr(0, plugin.size() / 2), std::nullopt, &notFound},
        {"bytes after the end", plugin + "tail", std::nullopt, &notFound},
        {"no bytes of a zip archive", std::string(100, 'x'), std::nullopt, &notFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const clip::plugin::zip_layout layout = clip::plugin::read_zip_layout(c.bytes, limit);
        EXPECT_EQ(layout.whole, c.entries.has_value()) << layout.refused;
        EXPECT_EQ(layout.entries, c.entries.value_or(0));
        EXPECT_EQ(layout.refused, c.entries ? "" : *c.reason);
        fs::remove_all(work);
        fs::create_directories(work);
        testing::internal::CaptureStderr();
        const bool failed = unpack(c.bytes);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed, c.reason != nullptr) << said;
        if (c.reason) {
            EXPECT_EQ(said, "plugin package: " + *c.reason + "\n");
            EXPECT_TRUE(contents(work).empty());
        } else {
            EXPECT_FALSE(contents(work).empty());
        }
    }
}

// Packages written byte by byte whose ends or entry headers would make the
// archive library read or allocate far more than the package holds, or keep it
// busy merging extra fields: each is refused from its bytes, with one line
// saying why, and the library reads none of it. Valid archives written the
// same way, one just within the header limits, are read, and the library
// reads them a few times over at most.
TEST_F(Package, OnlyAnArchiveWithOneEndAndModestHeadersReachesTheArchiveLibrary) {
    using norvane::test::RawEntry;
    std::vector<ZipEntry> folders;
    for (int i = 0; i < 4096; ++i) folders.push_back({"f" + std::to_string(i) + "/"});
    const std::string wide = makeZip(folders);
    const std::vector<RawEntry> pluginEntries = {
        {"p.vplugin/"}, {"p.vplugin/info.lua", "plugin_bundle_id = 'p.id'\n"}, {"p.vplugin/main.lua", "x = 1\n"}};
    const std::string plugin = norvane::test::rawZip(pluginEntries);
    // Two central directory entries naming one local header.
    std::vector<RawEntry> twice = pluginEntries;
    twice.push_back({"p.vplugin/again", "x = 1\n"});
    std::string shared = norvane::test::rawZip(twice);
    {
        // The last central entry's local header offset (its last 4 fixed bytes)
        // made that of the one before.
        const size_t last = shared.rfind(std::string("PK\x01\x02", 4));
        const size_t before = shared.rfind(std::string("PK\x01\x02", 4), last - 1);
        shared.replace(last + 42, 4, shared.substr(before + 42, 4));
    }

    // The end record's two counts (of three entries) made four.
    std::string overcounted = plugin;
    overcounted[plugin.size() - 22 + 8] = overcounted[plugin.size() - 22 + 10] = 4;

    // A reason of "": unpacked.
    std::vector<norvane::test::PackageCase> cases = {{"one end record", plugin, ""}};
    for (auto& c : norvane::test::costlyEnds(plugin, wide)) cases.push_back(std::move(c));
    for (auto& c : norvane::test::costlyHeaders(pluginEntries)) cases.push_back(std::move(c));
    cases.push_back({"one zip64 locator apart from the end",
                     norvane::test::withComment(plugin, std::string("PK\x06\x07", 4)),
                     "a zip64 locator apart from its end record"});
    cases.push_back({"an end record declaring more entries than its central directory holds", overcounted,
                     "its central directory does not hold the entries its end declares"});
    cases.push_back({"two entries naming one local header", shared, "its entries overlap"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t read = checkAndUnpack(c.bytes, c.reason);
        if (c.reason.empty()) {
            const std::vector<std::string> unpacked = contents(work);
            EXPECT_EQ(
                std::vector<std::string>(unpacked.begin(), unpacked.begin() + std::min<size_t>(3, unpacked.size())),
                (std::vector<std::string>{"p.vplugin", "p.vplugin/info.lua", "p.vplugin/main.lua"}));
            EXPECT_EQ(norvane::test::readText(work / "p.vplugin/main.lua"), "x = 1\n");
            EXPECT_GT(read, 0u);
            EXPECT_LE(read, 4 * c.bytes.size());
        }
    }
}

// The local header of every entry agrees with its central one, as the
// archive library's own consistency check would have it, and the package is
// refused from its bytes otherwise: name, method and time alike, the version
// needed no higher, the CRC and sizes alike unless the local header announces
// a data descriptor, and then each is 0 or alike (archivers built on
// libarchive give the size alone); the general-purpose flags may differ. A name
// appears once in the central directory, a local name flagged UTF-8 is UTF-8,
// and the local extra fields parse. The archive library reads none of a
// refused package; it unpacks the rest.
TEST_F(Package, LocalHeadersThatDisagreeWithTheCentralDirectoryAreRefusedBeforeTheArchiveLibrary) {
    using norvane::test::LocalField;
    using norvane::test::RawEntry;
    const std::string main = "x = 1\n";
    const std::vector<RawEntry> entries = {
        {"p.vplugin/"}, {"p.vplugin/info.lua", "plugin_bundle_id = 'p.id'\n"}, {"p.vplugin/main.lua", main}};
    // main.lua's local header with these fields set; its CRC and size as the central header has them.
    const uint32_t crc = norvane::test::crc32Of(main);
    const auto size = static_cast<uint32_t>(main.size());
    constexpr uint32_t kDescriptor = 0x0008;
    using Fields = std::vector<std::pair<LocalField, uint32_t>>;
    const auto local = [&entries](const Fields& fields, std::vector<RawEntry> with = {}) {
        if (with.empty()) with = entries;
        std::string zip = norvane::test::rawZip(with);
        for (const auto& [field, value] : fields) norvane::test::setLocalField(zip, 2, field, value);
        return zip;
    };
    // The entries with main.lua's local name or extra fields, or one more entry.
    const auto localName = [&entries](const std::string& name) {
        std::vector<RawEntry> with = entries;
        with[2].name = with[2].localName = name;
        return with;
    };
    const auto localExtra = [&entries](const std::string& extra) {
        std::vector<RawEntry> with = entries;
        with[2].localExtra = extra;
        return with;
    };
    const auto plus = [&entries](const RawEntry& entry) {
        std::vector<RawEntry> with = entries;
        with.push_back(entry);
        return norvane::test::rawZip(with);
    };
    std::vector<RawEntry> zip64 = entries;
    zip64[2].zip64 = true;
    std::vector<RawEntry> renamed = entries;
    renamed[2].localName = "p.vplugin/main.lux";

    const std::string differ = "an entry's local and central headers differ in its ";
    const std::string extras = "an entry's local extra fields do not parse";
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;  // "": unpacked
    };
    const std::vector<Case> cases = {
        {"headers alike", local({}), ""},
        {"a lower local version needed", local({{LocalField::version, 10}}), ""},
        {"other general-purpose flags", local({{LocalField::flags, 0x0002}}), ""},
        {"a data descriptor, local CRC and sizes 0",
         local({{LocalField::flags, kDescriptor}, {LocalField::crc, 0}, {LocalField::packed, 0}, {LocalField::size, 0}}),
         ""},
        {"a data descriptor, local CRC and packed size 0, the size given (libarchive)",
         local({{LocalField::flags, kDescriptor}, {LocalField::crc, 0}, {LocalField::packed, 0}}), ""},
        {"a data descriptor, every local value given", local({{LocalField::flags, kDescriptor}}), ""},
        {"zip64 sizes in both headers", norvane::test::rawZip(zip64), ""},
        {"a local name flagged UTF-8 that is UTF-8",
         local({{LocalField::flags, 0x0800}}, localName("p.vplugin/\xe5\x90\x8d.lua")), ""},
        {"local extra fields padded with three zero bytes",
         norvane::test::rawZip(localExtra(norvane::test::extraFields(1, 0xcafe, 4) + std::string(3, '\0'))), ""},

        {"another local name", norvane::test::rawZip(renamed), differ + "name"},
        {"another local method", local({{LocalField::method, 8}}), differ + "method"},
        {"a higher local version needed", local({{LocalField::version, 45}}), differ + "version needed"},
        {"another local time", local({{LocalField::time, 0x5a210021}}), differ + "time"},
        {"another local CRC", local({{LocalField::crc, crc ^ 1}}), differ + "CRC or sizes"},
        {"another local packed size", local({{LocalField::packed, size + 1}}), differ + "CRC or sizes"},
        {"another local size", local({{LocalField::size, size - 1}}), differ + "CRC or sizes"},
        {"local CRC and sizes 0 without a data descriptor",
         local({{LocalField::crc, 0}, {LocalField::packed, 0}, {LocalField::size, 0}}), differ + "CRC or sizes"},
        {"a data descriptor and another local CRC",
         local({{LocalField::flags, kDescriptor}, {LocalField::crc, crc ^ 1}}), differ + "CRC or sizes"},
        {"a data descriptor and another local packed size",
         local({{LocalField::flags, kDescriptor}, {LocalField::crc, 0}, {LocalField::packed, size + 1}}),
         differ + "CRC or sizes"},
        {"a data descriptor and another local size",
         local({{LocalField::flags, kDescriptor}, {LocalField::crc, 0}, {LocalField::packed, 0},
                {LocalField::size, size + 1}}),
         differ + "CRC or sizes"},
        {"a data descriptor and zip64 local sizes that differ",
         [&] {
             std::vector<RawEntry> with = zip64;
             with[2].zip64 = false;
             // The local sizes in a zip64 field of its own: 1 and 0.
             with[2].localExtra = std::string("\x01\x00\x10\x00\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
             return local({{LocalField::flags, kDescriptor}, {LocalField::packed, 0xffffffff},
                           {LocalField::size, 0xffffffff}},
                          with);
         }(),
         differ + "CRC or sizes"},
        {"a file named twice", plus({"p.vplugin/main.lua", "x = 2\n"}), "a name appears twice in its central directory"},
        {"a folder named twice", plus({"p.vplugin/"}), "a name appears twice in its central directory"},
        {"a local name flagged UTF-8 that is not UTF-8",
         local({{LocalField::flags, 0x0800}}, localName("p.vplugin/\xff.lua")),
         "an entry's local name is flagged UTF-8 but is not UTF-8"},
        {"a local name flagged UTF-8 with a cut sequence",
         local({{LocalField::flags, 0x0800}}, localName("p.vplugin/\xe5\x90.lua")),
         "an entry's local name is flagged UTF-8 but is not UTF-8"},
        {"a local extra field longer than the extra fields",
         norvane::test::rawZip(localExtra(std::string("\xfe\xca\x08\x00xxxx", 8))), extras},
        {"bytes after the local extra fields that are not zero",
         norvane::test::rawZip(localExtra(norvane::test::extraFields(1, 0xcafe, 4) + "z")), extras},
        {"a local zip64 size without a zip64 field", local({{LocalField::size, 0xffffffff}}), extras},
        {"a local zip64 field too short for its sizes",
         [&] {
             std::vector<RawEntry> with = localExtra(std::string("\x01\x00\x08\x00\x06\0\0\0\0\0\0\0", 12));
             return local({{LocalField::packed, 0xffffffff}, {LocalField::size, 0xffffffff}}, with);
         }(),
         extras},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        checkAndUnpack(c.bytes, c.reason);
        if (c.reason.empty()) {
            EXPECT_EQ(contents(work).size(), 3u);
        }
    }
}

// Names are compared as the unpacking writes them: the name the archive
// library reports, which an Info-ZIP Unicode Path field (0x7075) replaces
// when it carries the CRC-32 of the header's name, with "\" made "/". An
// entry written under another name than its central header's, and two
// entries that write one file or have one name, refuse the package before
// anything is written, with one line naming the entry.
TEST_F(Package, NamesAreComparedAsTheUnpackingWritesThem) {
    using norvane::test::RawEntry;
    using norvane::test::unicodePathField;
    const std::vector<RawEntry> plugin = {
        {"p.vplugin/"}, {"p.vplugin/info.lua", "plugin_bundle_id = 'p.id'\n"}, {"p.vplugin/main.lua", "x = 1\n"}};
    // The plugin's entries, then `more`.
    const auto with = [&plugin](std::vector<RawEntry> more) {
        std::vector<RawEntry> entries = plugin;
        for (RawEntry& entry : more) entries.push_back(std::move(entry));
        return norvane::test::rawZip(entries);
    };
    // An entry whose headers both carry a Unicode Path field naming `path`.
    const auto renamed = [](const std::string& name, const std::string& path, const std::string& data,
                            const std::string& crcOf = "") {
        RawEntry entry{name, data};
        entry.centralExtra = entry.localExtra = unicodePathField(crcOf.empty() ? name : crcOf, path);
        return entry;
    };
    const std::string han = "p.vplugin/\xe5\x90\x8d.lua";
    struct Case {
        const char* what;
        std::string bytes;
        std::string said;  // "": unpacked
        std::vector<std::string> unpacked;
    };
    const std::vector<Case> cases = {
        {"a Unicode Path field naming another file",
         with({renamed("p.vplugin/readme.txt", "p.vplugin/other.lua", "other")}),
         "plugin package: entry \"p.vplugin/readme.txt\" would be written as \"p.vplugin/other.lua\"\n"},
        {"a Unicode Path field naming a file listed before",
         with({renamed("p.vplugin/notes.txt", "p.vplugin/main.lua", "replaced")}),
         "plugin package: entry \"p.vplugin/notes.txt\" would be written as \"p.vplugin/main.lua\"\n"},
        {"two Unicode Path fields naming one file",
         with({renamed("p.vplugin/a.lua", "p.vplugin/c.lua", "a"), renamed("p.vplugin/b.lua", "p.vplugin/c.lua", "b")}),
         "plugin package: entry \"p.vplugin/a.lua\" would be written as \"p.vplugin/c.lua\"\n"},
        {"x/y and x\\y", with({{"p.vplugin/x/"}, {"p.vplugin/x/y", "1"}, {"p.vplugin\\x\\y", "2"}}),
         "plugin package: two entries write \"p.vplugin/x/y\"\n"},
        {"x/y and x/./y", with({{"p.vplugin/x/"}, {"p.vplugin/x/y", "1"}, {"p.vplugin/x/./y", "2"}}),
         "plugin package: two entries write \"p.vplugin/x/./y\"\n"},
        {"x//y and x/y", with({{"p.vplugin/x/"}, {"p.vplugin/x//y", "1"}, {"p.vplugin/x/y", "2"}}),
         "plugin package: two entries write \"p.vplugin/x/y\"\n"},
        {"folders x/ and x\\", with({{"p.vplugin/x/"}, {"p.vplugin\\x\\"}}),
         "plugin package: two entries write \"p.vplugin/x/\"\n"},

        {"a Unicode Path field naming the header's own name",
         with({renamed(han, han, "h")}),
         "",
         {"p.vplugin", "p.vplugin/info.lua", "p.vplugin/main.lua", han}},
        {"a Unicode Path field naming the header's name with slashes for its backslashes",
         with({renamed("p.vplugin\\sub.lua", "p.vplugin/sub.lua", "s")}),
         "",
         {"p.vplugin", "p.vplugin/info.lua", "p.vplugin/main.lua", "p.vplugin/sub.lua"}},
        {"a Unicode Path field for another header name, which the library leaves aside",
         with({renamed("p.vplugin/kept.lua", "p.vplugin/other.lua", "k", "p.vplugin/else.lua")}),
         "",
         {"p.vplugin", "p.vplugin/info.lua", "p.vplugin/kept.lua", "p.vplugin/main.lua"}},
        {"folders x/ and ./x/",
         with({{"p.vplugin/x/"}, {"p.vplugin/./x/"}}),
         "",
         {"p.vplugin", "p.vplugin/info.lua", "p.vplugin/main.lua", "p.vplugin/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const clip::plugin::zip_layout layout =
            clip::plugin::read_zip_layout(c.bytes, static_cast<uint64_t>(clip::plugin::kMaxPackageEntries));
        EXPECT_TRUE(layout.whole) << layout.refused;
        fs::remove_all(work);
        fs::create_directories(work);
        testing::internal::CaptureStderr();
        const bool failed = unpack(c.bytes);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(failed, !c.said.empty());
        EXPECT_EQ(contents(work), c.unpacked);
    }
    EXPECT_EQ(read(work / "p.vplugin/main.lua"), "x = 1\n");
}

// Declared sizes are not trusted: what is written counts, and sizes that wrap
// the total round or hide more bytes than they state are refused; whatever
// happens, no more than the cap is written.
TEST_F(Package, SizesThatLieAreRefusedAndNoMoreThanTheCapIsWritten) {
    const auto cap = static_cast<uint64_t>(clip::plugin::kMaxUnpackedBytes);
    const norvane::test::Deflated bomb = norvane::test::deflate(std::string(cap + cap / 4, '\0'));
    const std::string main = "function main(t) return t end\n";
    using norvane::test::RawEntry;
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
    };
    const std::vector<Case> cases = {
        {"a zip64 size that wraps the total round",
         {{"w.vplugin/"},
          {"w.vplugin/main.lua", main},
          {"w.vplugin/before", std::string(200, 'm')},
          {"w.vplugin/big", bomb.data, 8, bomb.crc, ~0ull - 100, true}}},
        {"more bytes than the size states", {{"w.vplugin/"}, {"w.vplugin/big", bomb.data, 8, bomb.crc, 1000}}},
        {"a CRC that does not match", {{"w.vplugin/"}, {"w.vplugin/main.lua", main, 0, 0x12345678}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        EXPECT_TRUE(unpack(norvane::test::rawZip(c.entries)));
        uint64_t written = 0;
        for (const auto& entry : fs::recursive_directory_iterator(work))
            if (entry.is_regular_file()) written += entry.file_size();
        EXPECT_LE(written, cap);
    }
    // The same writer's honest archive unpacks.
    fs::remove_all(work);
    fs::create_directories(work);
    EXPECT_FALSE(unpack(norvane::test::rawZip({{"w.vplugin/"}, {"w.vplugin/main.lua", main}})));
    EXPECT_EQ(read(work / "w.vplugin/main.lua"), main);
}

TEST_F(Package, NamesTooLongOrTooDeepAreRefused) {
    std::string deep, deeper;
    for (int i = 0; i < 32; ++i) deep += "d/";
    deeper = deep + "d/";
    std::vector<ZipEntry> folders;
    for (size_t at = deep.find('/'); at != std::string::npos; at = deep.find('/', at + 1))
        folders.push_back({deep.substr(0, at + 1)});
    EXPECT_FALSE(unpack(makeZip(folders)));
    folders.push_back({deeper});
    EXPECT_TRUE(unpack(makeZip(folders)));
    const std::string longName(clip::plugin::kMaxEntryNameBytes - 1, 'n');
    EXPECT_FALSE(unpack(makeZip({{longName + "/"}})));
    EXPECT_TRUE(unpack(makeZip({{longName + "n/"}, {longName + "n/x", "x"}})));
}

TEST_F(Package, APackageFileTooLargeIsNotRead) {
    const fs::path large = root / "large.vpx";
    std::ofstream(large, std::ios::binary) << makeZip({{"l.vplugin/"}});
    fs::resize_file(large, static_cast<uintmax_t>(clip::plugin::kMaxPackageBytes) + 1);
    EXPECT_TRUE(clip::plugin::unzip(large, work));
    EXPECT_TRUE(contents(work).empty());
}

// An entry whose packed bytes are damaged cannot be read whole: the unpacking fails.
TEST_F(Package, AnEntryThatCannotBeReadWholeFailsTheUnpacking) {
    std::string data;
    for (int i = 0; i < 20000; ++i) data += std::to_string(i * 7919 % 10007) + ",";
    std::string bytes = makeZip({{"d/"}, {"d/main.lua", data}});
    norvane::test::damageEntryData(bytes, 1);
    EXPECT_TRUE(unpack(bytes));
}

TEST_F(Package, WhatIsNotAPackageFails) {
    EXPECT_TRUE(unpack("not a zip archive"));
    EXPECT_TRUE(unpack(""));
    const fs::path unreadable = root / "unreadable.vpx";
    std::ofstream(unreadable, std::ios::binary) << makeZip({{"u.vplugin/"}});
    fs::permissions(unreadable, fs::perms::none);
    if (::access(unreadable.c_str(), R_OK) != 0) {  // not when run with root's rights
        EXPECT_TRUE(clip::plugin::unzip(unreadable, work));
    }
    fs::permissions(unreadable, fs::perms::owner_all);
    fs::remove(unreadable);
    EXPECT_TRUE(clip::plugin::unzip(root / "missing.vpx", work));
    EXPECT_TRUE(clip::plugin::unzip(root, work));
    EXPECT_TRUE(contents(work).empty());
}

TEST_F(Package, ThePluginFolderIsTheFirstRealDirectoryNamedSo) {
    struct Case {
        const char* what;
        std::vector<std::string> folders;
        std::string found;
    };
    const Case cases[] = {
        {"nested two deep", {"pkg/x/y.vplugin"}, "pkg/x/y.vplugin"},
        {"a folder before its contents", {"outer.vplugin/inner.vplugin"}, "outer.vplugin"},
        {"the suffix is case-sensitive", {"c.VPLUGIN", "d"}, ""},
        {"the suffix alone counts", {".vplugin"}, ".vplugin"},
        {"none", {"a/b"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        for (const std::string& folder : c.folders) fs::create_directories(work / folder);
        const fs::path found = clip::plugin::find_plugin_folder(work);
        EXPECT_EQ(found, c.found.empty() ? fs::path() : work / c.found);
    }
    // A link or a file with the name does not count.
    fs::remove_all(work);
    fs::create_directories(work / "real");
    fs::create_directories(root / "elsewhere.vplugin");
    fs::create_directory_symlink(root / "elsewhere.vplugin", work / "link.vplugin");
    std::ofstream(work / "file.vplugin") << "x";
    EXPECT_TRUE(clip::plugin::find_plugin_folder(work).empty());
    fs::remove_all(root / "elsewhere.vplugin");
}

// The folders that folder entries lead through, parents included and each
// counted once, are counted before the first one is made: past 4,096 the
// package is refused with one line and no folder is made.
TEST_F(Package, FoldersPastTheCapAreRefusedBeforeAnyIsMade) {
    using norvane::test::RawEntry;
    const auto limit = static_cast<size_t>(clip::plugin::kMaxPackageFolders);
    // `entries` folder entries, each `depth` folders deep, sharing the first `shared` of them.
    const auto deep = [](size_t entries, size_t depth, size_t shared) {
        std::vector<RawEntry> made;
        for (size_t e = 0; e < entries; ++e) {
            std::string name;
            for (size_t d = 0; d < depth; ++d) name += (d < shared ? "s" : "e" + std::to_string(e)) + "/";
            made.push_back({name});
        }
        return norvane::test::rawZip(made);
    };
    // 2,046 entries two folders deep, and other spellings of one of them.
    std::vector<RawEntry> spellings;
    for (size_t e = 0; e < limit / 2 - 2; ++e) spellings.push_back({"a" + std::to_string(e) + "/b/"});
    for (const char* name : {"a0/./b/", "a0//b/", "./a0/b/", "a0/b/./"}) spellings.push_back({name});
    struct Case {
        const char* what;
        std::string bytes;
        size_t folders;  // 0: refused
    };
    const std::vector<Case> cases = {
        {"128 entries 32 folders deep", deep(128, 32, 0), limit},
        {"129 entries 32 folders deep", deep(129, 32, 0), 0},
        {"4,096 entries 32 folders deep", deep(4096, 32, 0), 0},
        {"4,065 entries 32 deep through 31 shared folders", deep(limit - 31, 32, 31), limit},
        {"4,066 entries 32 deep through 31 shared folders", deep(limit - 30, 32, 31), 0},
        {"4,092 folders and other spellings of one of them", norvane::test::rawZip(spellings), limit - 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        testing::internal::CaptureStderr();
        const bool failed = unpack(c.bytes);
        const std::string said = testing::internal::GetCapturedStderr();
        size_t folders = 0;
        for (const auto& entry : fs::recursive_directory_iterator(work)) folders += entry.is_directory() ? 1 : 0;
        if (c.folders == 0) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(said, "plugin package: more than 4096 folders\n");
            EXPECT_EQ(folders, 0u);
        } else {
            EXPECT_FALSE(failed) << said;
            EXPECT_EQ(said, "");
            EXPECT_EQ(folders, c.folders);
        }
    }
}

// Entry names are printed without control characters, and of each kind of
// entry passed over only the first few by name, then one line with how many
// more.
TEST_F(Package, NamesArePrintedWithoutControlsAndPassedOverEntriesOnceWithACount) {
    using norvane::test::RawEntry;
    const std::string escape = "\x1b[2J\x1b]0;title\x07";
    const std::string forged = "\nplugin x: installed\r";
    const std::string reordered = "\xe2\x80\xae"
                                  "gpj.exe\xc2\x85";
    std::vector<RawEntry> many;
    for (int i = 0; i < 4096; ++i) many.push_back({"none" + escape + "/" + std::to_string(i), "x"});
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"no folder for files",
         {{"a" + escape + "/f" + forged, "x"}, {"b" + reordered + "/f", "x"}},
         "plugin package: no folder for \"a[2J]0;title/fplugin x: installed\"\n"
         "plugin package: no folder for \"bgpj.exe/f\"\n"},
        {"4,096 files without their folder", many,
         "plugin package: no folder for \"none[2J]0;title/0\"\n"
         "plugin package: no folder for \"none[2J]0;title/1\"\n"
         "plugin package: no folder for \"none[2J]0;title/2\"\n"
         "plugin package: no folder for 4093 more files\n"},
        // A file where a folder is, and a folder under a file.
        {"cannot write, cannot make",
         {{"d" + escape + "/"},
          {"d" + escape, "x"},
          {"f" + forged, "x"},
          {"f" + forged + "/sub/"},
          {"d" + escape + "/1/"},
          {"d" + escape + "/1", "x"},
          {"d" + escape + "/2/"},
          {"d" + escape + "/2", "x"},
          {"d" + escape + "/3/"},
          {"d" + escape + "/3", "x"},
          {"d" + escape + "/4/"},
          {"d" + escape + "/4", "x"}},
         "plugin package: cannot write \"d[2J]0;title\"\n"
         "plugin package: cannot make \"fplugin x: installed/sub/\"\n"
         "plugin package: cannot write \"d[2J]0;title/1\"\n"
         "plugin package: cannot write \"d[2J]0;title/2\"\n"
         "plugin package: cannot write 2 more files\n"},
        {"a refused name",
         {{"ok/"}, {"../" + escape + forged, "x"}},
         "plugin package: entry \"../[2J]0;titleplugin x: installed\" refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        testing::internal::CaptureStderr();
        unpack(norvane::test::rawZip(c.entries));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    }
}

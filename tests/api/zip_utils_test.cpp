// Packing and unpacking of data files and packages.
#include <gtest/gtest.h>

#include <fstream>

#include "api/zip_archive_fixture.h"
#include "api/zip_utils.h"
#include "support/temp_home.h"

using norvane::test::archiveOf;
using norvane::test::Member;

// Checks packing and unpacking both in memory, with zipBuffer and unzipBuffer, and on disk, with
// zipFile and unzipFile. Most archives come from archiveOf; declaring and withFirstMethod then
// overwrite header fields of the first entry, so that the headers contradict the stored data. For
// buffers a refusal shows as an empty string, for files as a false result, and the file tests also
// look at the disk to see what was written. Size limits are tried both as an explicit byte
// argument and at their default.
TEST(ZipBuffer, RoundTripsAndTakesTheFirstFileEntry) {
    const std::string data(1234, 'x');
    EXPECT_EQ(*unzipBuffer(*zipBuffer(data)), data);
    EXPECT_EQ(*zipBuffer(""), "");
    EXPECT_EQ(*unzipBuffer(""), "");
    EXPECT_EQ(*unzipBuffer("not an archive"), "");
    // The folder entry is passed over, and the result is the first file's bytes alone, not joined
    // with those of "b".
    EXPECT_EQ(*unzipBuffer(archiveOf({{"folder/", ""}, {"folder/a", "first"}, {"b", "second"}})), "first");
}

// Covers an absolute path, ".." at the start and further in, backslashes as separators, and a link
// whose stored bytes are its target. "a/../../up" enters one folder and climbs two, so it ends one
// level above the target.
TEST(ZipBuffer, RefusesEntriesThatLeaveTheTarget) {
    struct Case {
        Member member;
    } cases[] = {
        {{"/etc/passwd", "abs"}},        {{"../up", "dots"}}, {{"a/../../up", "dots"}}, {{"a\\..\\up", "backslash"}},
        {{"link", "/etc/passwd", true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(*unzipBuffer(archiveOf({c.member})), "") << c.member.name;
        // A refused entry ends the unpacking: what follows is not read either.
        EXPECT_EQ(*unzipBuffer(archiveOf({c.member, {"ok", "fine"}})), "") << c.member.name;
    }
}

TEST(ZipFile, UnpacksSafeEntriesAndRefusesTheRest) {
    const auto root = norvane::test::TempHome::current()->root() / "zip-files";
    // One level below root, so that "../escaped" would land in root itself, where the test can
    // look for it.
    const auto target = root / "out";
    std::filesystem::create_directories(target / "sub");
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed to unzipFile.
        std::ofstream(root / name, std::ios::binary) << bytes;
        return root / name;
    };
    EXPECT_TRUE(unzipFile(write("good.zip", archiveOf({{"sub/a.txt", "A"}, {"b.txt", "B"}})), target));
    std::ifstream a(target / "sub" / "a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), "A");
    EXPECT_TRUE(std::filesystem::exists(target / "b.txt"));

    EXPECT_FALSE(unzipFile(write("evil.zip", archiveOf({{"../escaped", "E"}})), target));
    EXPECT_FALSE(std::filesystem::exists(root / "escaped"));
    EXPECT_FALSE(unzipFile(write("link.zip", archiveOf({{"l", "/etc/passwd", true}})), target));
    EXPECT_FALSE(std::filesystem::exists(target / "l"));
    EXPECT_FALSE(unzipFile(root / "absent.zip", target));

    const auto packed = root / "packed.zip";
    EXPECT_TRUE(zipFile(write("plain.txt", "P"), packed));
    // Removed after packing, so that the file found below can only come from the unpacking. It
    // appearing directly in root also shows that the entry carries the bare file name, not the
    // full path.
    std::filesystem::remove(root / "plain.txt");
    EXPECT_TRUE(unzipFile(packed, root));
    EXPECT_TRUE(std::filesystem::exists(root / "plain.txt"));
    EXPECT_FALSE(zipFile(root / "nothing", packed));
}

namespace {

// The archive with the size its first entry declares set in both headers.
std::string declaring(std::string archive, uint32_t declared) {
    const auto patch = [&](const char* signature, size_t offset) {
        // The length 4 limits the search to the signature itself, and the first match is the
        // header of the first entry.
        const size_t at = archive.find(signature, 0, 4);
        ASSERT_NE(at, std::string::npos);
        // Zip headers store numbers with the low byte first: 300, which is 0x012c, becomes 2c 01
        // 00 00.
        for (int i = 0; i < 4; ++i) archive[at + offset + i] = static_cast<char>(declared >> (8 * i));
    };
    // The uncompressed size lies at offset 22 of a local file header and at 24 of a central
    // directory record. The compressed size just before it keeps its true value.
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    return archive;
}

// An archive whose one stored entry declares more bytes than it holds.
std::string cutShortArchive(const std::string& bytes) {
    // For the 302 bytes used below, the headers claim 802.
    return declaring(archiveOf({{"short", bytes}}), static_cast<uint32_t>(bytes.size() + 500));
}

// The archive with its first entry's compression method set in both headers.
std::string withFirstMethod(std::string archive, uint16_t method) {
    // The method is a two-byte field, at offset 8 of the local header and 10 of the central
    // record.
    for (const auto& [signature, offset] : {std::pair<const char*, size_t>{"PK\x03\x04", 8}, {"PK\x01\x02", 10}}) {
        const size_t at = archive.find(signature, 0, 4);
        // EXPECT with an explicit return, because ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos) return archive;
        archive[at + offset] = static_cast<char>(method & 0xff);
        archive[at + offset + 1] = static_cast<char>(method >> 8);
    }
    return archive;
}

}  // namespace

// Unlike a refused entry, one that cannot be opened does not end the unpacking: the next file is
// returned, or nothing if there is none.
TEST(ZipBuffer, AnEntryThatCannotBeOpenedIsPassedOver) {
    // A method the library does not know: the entry cannot be opened.
    const std::string archive = withFirstMethod(archiveOf({{"odd", "unknown method"}, {"next", "next file"}}), 17);
    EXPECT_EQ(*unzipBuffer(archive), "next file");
    EXPECT_EQ(*unzipBuffer(withFirstMethod(archiveOf({{"odd", "unknown method"}}), 17)), "");
}

TEST(ZipBuffer, AnEntryCutShortEndsTheUnpacking) {
    // The bytes that are present are not handed out as a partial result.
    EXPECT_EQ(*unzipBuffer(cutShortArchive("PK" + std::string(300, 's'))), "");
}

TEST(ZipBuffer, RefusesEntriesOverTheLimitOrUnlikeTheirHeaders) {
    std::string altered = archiveOf({{"altered", std::string(300, 'a')}});
    // Changes the first data byte after the checksum was computed, so the sizes still agree and
    // the checksum does not. The name "altered" has no run of four a's, so the search lands in the
    // data.
    altered[altered.find("aaaa")] = 'b';
    struct Case {
        const char* what;
        std::string archive;
    } cases[] = {
        // About 15 KB deflated; refused before anything is inflated.
        {"declared over the limit", *zipBuffer(std::string(transfer_limits::kMaxDataFileBytes + 1, '\0'))},
        {"longer than declared", declaring(archiveOf({{"long", std::string(500, 'l')}}), 300)},
        {"checksum not matching", altered},
    };
    for (const Case& c : cases) EXPECT_EQ(*unzipBuffer(c.archive), "") << c.what;

    // The limit is inclusive: five bytes pass at 5 and are refused at 4.
    const std::string five = archiveOf({{"five", "12345"}});
    EXPECT_EQ(*unzipBuffer(five, 4), "");
    EXPECT_EQ(*unzipBuffer(five, 5), "12345");
}

TEST(ZipFile, StopsAtTheLimitOfAllEntriesTogether) {
    const auto root = norvane::test::TempHome::current()->root() / "zip-limit";
    const auto target = root / "out";
    std::filesystem::create_directories(target);
    const auto archive = root / "two.zip";
    std::ofstream(archive, std::ios::binary)
        << archiveOf({{"a", std::string(3000, 'a')}, {"b", std::string(3000, 'b')}});
    // "a" uses 3000 of the 5000 bytes, which leaves 2000, too few for "b". What was already
    // written stays in the target. At 6000 both fit exactly.
    EXPECT_FALSE(unzipFile(archive, target, 5000));
    EXPECT_TRUE(std::filesystem::exists(target / "a"));
    EXPECT_FALSE(std::filesystem::exists(target / "b"));
    EXPECT_TRUE(unzipFile(archive, target, 6000));
    EXPECT_EQ(std::filesystem::file_size(target / "b"), 3000u);

    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        << *zipBuffer(std::string(transfer_limits::kMaxDataFileBytes + 1, '\0'));
    // Emptied so that the last check sees only what the next call writes.
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    EXPECT_FALSE(unzipFile(archive, target));
    EXPECT_TRUE(std::filesystem::is_empty(target));
}

TEST(ZipNames, BaseNameAndSafeNames) {
    EXPECT_EQ(pathBaseName("a/b\\c.txt"), "c.txt");
    EXPECT_EQ(pathBaseName("plain"), "plain");
    EXPECT_TRUE(safeEntryName("a/b.txt"));
    // Two dots inside a longer name are harmless; it is a path part that is just "." or ".." that
    // gets a name refused.
    EXPECT_TRUE(safeEntryName("a..b"));
    EXPECT_FALSE(safeEntryName(""));
    EXPECT_FALSE(safeEntryName("./a"));
}

// File helpers: their results on the real file system, errors included.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/file_utils.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder under HOME named after the test, so that files of one test do not turn
// up in the listings of another.
class Files : public ::testing::Test {
protected:
    // Evaluated while the test object is built, when the current test is already known. HOME must
    // be set, since a path cannot be made from a null pointer.
    fs::path dir = fs::path(std::getenv("HOME")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    void SetUp() override { fs::create_directories(dir); }
    // Creates missing parents, so "tree/sub/b" works in one call. The temporary stream closes at
    // the end of its statement, so the bytes are in the file before the path is returned.
    fs::path put(const std::string& name, const std::string& bytes) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Dereferences without a check, relying on readFile to return an object even for a missing
    // file, as ReadAndWrite verifies.
    std::string contents(const fs::path& p) { return *readFile(p); }
    // Lists folders as well as files, at every depth; the set makes comparisons independent of
    // directory order.
    std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            out.insert(fs::relative(e.path(), folder).string());
        return out;
    }
};

TEST_F(Files, ExistsAndSize) {
    const fs::path f = put("a.bin", std::string(1234, 'x'));
    EXPECT_TRUE(fileExists(f));
    EXPECT_TRUE(fileExists(dir));
    EXPECT_FALSE(fileExists(dir / "missing"));
    // A missing path and a folder both report 0 below, so a size of 0 does not show that an empty
    // file exists.
    EXPECT_EQ(fileSize(f), 1234);
    EXPECT_EQ(fileSize(dir / "missing"), 0);
    EXPECT_EQ(fileSize(dir), 0);
}

TEST_F(Files, RemovePath) {
    // A path that is already absent counts as removed, with or without recursion.
    EXPECT_TRUE(removePath(dir / "missing", false));
    EXPECT_TRUE(removePath(dir / "missing", true));

    put("tree/a", "1");
    put("tree/sub/b", "2");
    EXPECT_FALSE(removePath(dir / "tree", false)) << "non-empty folder without recursion";
    // The refused removal must not have deleted part of the tree first.
    EXPECT_EQ(names(dir / "tree"), (std::set<std::string>{"a", "sub", "sub/b"}));
    EXPECT_TRUE(removePath(dir / "tree", true));
    EXPECT_FALSE(fileExists(dir / "tree"));

    const fs::path f = put("single", "x");
    EXPECT_TRUE(removePath(f, false));
    EXPECT_FALSE(fileExists(f));
    fs::create_directory(dir / "empty");
    EXPECT_TRUE(removePath(dir / "empty", false));
}

// Only files directly in the folder are removed, wherever the text stands in their name. A
// subfolder stays even if its own name matches, and so does a matching file inside it.
TEST_F(Files, RemoveFilesContaining) {
    const std::string hash = "0123456789abcdef0123456789abcdef";
    put("x/" + hash, "");
    put("x/" + hash + ".zip", "");
    put("x/prefix_" + hash, "");
    put("x/other", "");
    put("x/" + hash + "_dir/inner", "");
    put("x/sub/" + hash, "");
    removeFilesContaining(dir / "x", hash);
    EXPECT_EQ(names(dir / "x"),
              (std::set<std::string>{"other", hash + "_dir", hash + "_dir/inner", "sub", "sub/" + hash}));

    // Every name contains the empty text, so this clears the one direct file left, "other", and
    // still spares the subfolders.
    removeFilesContaining(dir / "x", "");
    EXPECT_EQ(names(dir / "x"), (std::set<std::string>{hash + "_dir", hash + "_dir/inner", "sub", "sub/" + hash}));
    removeFilesContaining(dir / "missing", "");
    removeFilesContaining(dir / "x" / "sub" / hash, "");  // a file, not a folder
    EXPECT_TRUE(fileExists(dir / "x" / "sub" / hash));
}

TEST_F(Files, ReadAndWrite) {
    // The explicit length keeps the zero byte and what follows it, so any handling as a C string
    // would shorten the result.
    const std::string bytes("bin\0ary\xff", 8);
    EXPECT_TRUE(writeFile(bytes, dir / "w"));
    EXPECT_EQ(contents(dir / "w"), bytes);
    EXPECT_TRUE(writeFile("", dir / "w"));
    EXPECT_TRUE(fileExists(dir / "w"));
    EXPECT_EQ(fileSize(dir / "w"), 0);

    // A missing file, a folder and an empty file all read as a non-null empty string; a caller who
    // must tell them apart has to check separately.
    for (const fs::path& p : {dir / "missing", dir, dir / "w"}) {
        const auto read = readFile(p);
        ASSERT_TRUE(read) << p;
        EXPECT_EQ(*read, "") << p;
    }
    const std::string big(3 << 20, 'q');
    EXPECT_TRUE(writeFile(big, dir / "big"));
    EXPECT_EQ(contents(dir / "big"), big);
}

TEST_F(Files, FailedWritesReturnFalse) {
    // writeFile does not create parent folders.
    EXPECT_FALSE(writeFile("x", dir / "no-such" / "file"));
    EXPECT_FALSE(fileExists(dir / "no-such"));
    EXPECT_FALSE(writeFile("x", dir)) << "a folder";
    if (fileExists("/dev/full")) {
        // /dev/full rejects writes with "no space left", but a single buffered byte may meet that
        // error only on flushing or closing, so success cannot be reported before then.
        EXPECT_FALSE(writeFile("x", "/dev/full")) << "a full disk is a failure";
    }
}

TEST_F(Files, LinkOrCopy) {
    const fs::path src = put("src", "source");
    const fs::path dst = put("dst", "old");
    linkOrCopyFile(src, dst);
    EXPECT_EQ(contents(dst), "source");
    // True only if both paths lead to the same device and inode; a copy with equal contents would
    // fail here.
    EXPECT_TRUE(fs::equivalent(src, dst)) << "a hard link on one file system";

    const fs::path kept = put("kept", "keep me");
    // With no source to link or copy, the existing destination must survive, so it cannot be
    // removed up front.
    linkOrCopyFile(dir / "missing", kept);
    EXPECT_EQ(contents(kept), "keep me");

    // A destination on another file system (when /dev/shm is one) gets a copy.
    const fs::path shm = "/dev/shm";
    struct stat a {
    }, b{};
    // Hard links cannot cross file systems, so differing device numbers force the copying branch.
    // The block is skipped where /dev/shm is absent, not writable or on the same device.
    if (::stat(shm.c_str(), &a) == 0 && ::stat(dir.c_str(), &b) == 0 && a.st_dev != b.st_dev &&
        ::access(shm.c_str(), W_OK) == 0) {
        // This file lies outside the test's own folder, so the process id keeps parallel runs
        // apart and the file is removed below.
        const fs::path other = shm / ("norvane-link-" + std::to_string(::getpid()));
        linkOrCopyFile(src, other);
        EXPECT_EQ(contents(other), "source");
        EXPECT_FALSE(fs::equivalent(src, other));
        fs::remove(other);
    }
}

// Unlike linkOrCopyFile, an existing destination wins here. The function returns no result, so a
// missing source shows only in that no file appears.
TEST_F(Files, CopyQuietlyNeverOverwrites) {
    const fs::path src = put("src", "new");
    const fs::path dst = put("dst", "old");
    copyFileQuietly(src, dst);
    EXPECT_EQ(contents(dst), "old");
    copyFileQuietly(src, dir / "fresh");
    EXPECT_EQ(contents(dir / "fresh"), "new");
    copyFileQuietly(dir / "missing", dir / "never");
    EXPECT_FALSE(fileExists(dir / "never"));
}

TEST_F(Files, RenamePath) {
    const fs::path src = put("src", "moved");
    const fs::path dst = put("dst", "replaced");
    // An existing destination file is replaced without any prior removal.
    EXPECT_TRUE(renamePath(src, dst));
    EXPECT_FALSE(fileExists(src));
    EXPECT_EQ(contents(dst), "moved");

    put("folder/inner", "i");
    EXPECT_TRUE(renamePath(dir / "folder", dir / "folder2"));
    EXPECT_EQ(contents(dir / "folder2" / "inner"), "i");

    EXPECT_FALSE(renamePath(dir / "missing", dir / "any"));
    EXPECT_FALSE(renamePath(dst, dir / "no-such" / "x"));
    // The failed rename into a missing folder must leave its source in place.
    EXPECT_TRUE(fileExists(dst));
}

}  // namespace

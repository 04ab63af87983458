// The data-folder tree: what each path function creates, with which mode, and
// which names it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "base/data_paths.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// Each case starts with an empty HOME. The home folder is read once per
// process, so it stays the same folder and is emptied between cases.
class DataPaths : public ::testing::Test {
protected:
    fs::path home;
    // Also called inside the loops of single tests, so that a folder made for one case cannot hide
    // that the next call failed to make its own.
    void freshHome() {
        home = norvane::test::TempHome::current()->root() / "h";
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
    }
    void SetUp() override { freshHome(); }
    // Every entry under HOME, relative, with its permission bits.
    std::set<std::pair<std::string, unsigned>> tree() const {
        // Pairing each path with its mode lets one comparison catch a missing entry, an extra
        // entry and a wrong mode.
        std::set<std::pair<std::string, unsigned>> out;
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            struct stat info {};
            ::lstat(entry.path().c_str(), &info);
            // The mask drops the file-type bits but keeps setuid, setgid and sticky, so a private
            // folder compares equal to plain 0700.
            out.insert({fs::relative(entry.path(), home).string(), info.st_mode & 07777});
        }
        return out;
    }
};

// Builds what tree() returns when HOME holds only folders open to their owner alone. Since tree()
// lists every level, callers must name the parents too: "Ustrava/Library" needs "Ustrava" beside
// it.
std::set<std::pair<std::string, unsigned>> folders(std::initializer_list<std::string> names) {
    std::set<std::pair<std::string, unsigned>> out;
    for (const auto& n : names) out.insert({n, 0700});
    return out;
}

TEST_F(DataPaths, EachMemberCreatesItsFolderAndNothingElse) {
    struct Case {
        const char* folder;
        // The common signature lets one loop call them all; pluginsPath takes no name and tmpPath
        // takes an extra flag, so those two are wrapped in lambdas.
        std::function<fs::path(const std::string&)> call;
    };
    const Case cases[] = {
        {"files", filesPath},
        {"files_v1", filesV1Path},
        {"zips", zipsPath},
        {"encs", encsPath},
        {"previews", previewsPath},
        {"previews_v1", previewsV1Path},
        {"database", databasePath},
        {"favourite", favouritePath},
        {"plugins", [](const std::string&) { return pluginsPath(); }},
        {"tmp", [](const std::string& n) { return tmpPath(n, false); }},
    };
    for (const auto& c : cases) {
        freshHome();
        const fs::path sub = home / "Ustrava" / "Library" / c.folder;
        EXPECT_EQ(c.call(""), sub) << c.folder;
        // The plugins wrapper ignores its argument, so that case repeats the empty name; any other
        // expectation would ask for a path it cannot return.
        const std::string name = c.folder == std::string("plugins") ? "" : "0123456789abcdef0123456789abcdef";
        EXPECT_EQ(c.call(name), name.empty() ? sub : sub / name) << c.folder;
        // After both calls only three folders exist: the name is joined to the returned path, but
        // nothing is created for it.
        EXPECT_EQ(tree(), folders({"Ustrava", "Ustrava/Library", std::string("Ustrava/Library/") + c.folder}))
            << c.folder;
    }
}

TEST_F(DataPaths, PathsToReadAreTheSamePathsAndMakeNoFolder) {
    struct Case {
        std::function<fs::path(const std::string&)> toRead, toWrite;
    };
    const Case cases[] = {
        {filesV1PathToRead, filesV1Path},
        {favouritePathToRead, favouritePath},
    };
    // The last two names are refused, so for them both functions must agree on the empty path.
    const std::string names[] = {"", "0123456789abcdef0123456789abcdef", "..", "a/b"};
    for (const auto& c : cases) {
        for (const auto& name : names) {
            freshHome();
            const fs::path read = c.toRead(name);
            // Has to run before toWrite is called below, because that call creates folders and
            // would hide one made by the reading function.
            EXPECT_TRUE(tree().empty()) << name;
            EXPECT_EQ(read, c.toWrite(name)) << name;
        }
    }
}

// One HOME serves the whole test, so each tree() check also sees the folders left by the calls
// before it.
TEST_F(DataPaths, TopLevelAndLibraryPaths) {
    EXPECT_EQ(dataPath("clip.db"), home / "Ustrava" / "clip.db");
    EXPECT_EQ(dataPath(""), home / "Ustrava");
    EXPECT_EQ(dataFolderPath(), home / "Ustrava");
    EXPECT_EQ(tree(), folders({"Ustrava"}));

    // With false the named folder is not made, yet its parent Library is, as the next check shows.
    EXPECT_EQ(libraryPath("encrypt", false), home / "Ustrava" / "Library" / "encrypt");
    EXPECT_EQ(tree(), folders({"Ustrava", "Ustrava/Library"}));
    EXPECT_EQ(libraryPath("", true), home / "Ustrava" / "Library");
    EXPECT_EQ(libraryPath("zip", true), home / "Ustrava" / "Library" / "zip");
    EXPECT_EQ(tree(), folders({"Ustrava", "Ustrava/Library", "Ustrava/Library/zip"}));
}

// The flag governs only the named subfolder: tmp itself appears even with false, while "unpack"
// appears only after the call with true.
TEST_F(DataPaths, TmpCreatesTheNamedFolderOnRequest) {
    EXPECT_EQ(tmpPath("", true), home / "Ustrava" / "Library" / "tmp");
    EXPECT_EQ(tmpPath("unpack", false), home / "Ustrava" / "Library" / "tmp" / "unpack");
    EXPECT_EQ(tree(), folders({"Ustrava", "Ustrava/Library", "Ustrava/Library/tmp"}));
    EXPECT_EQ(tmpPath("unpack", true), home / "Ustrava" / "Library" / "tmp" / "unpack");
    EXPECT_EQ(tree(), folders({"Ustrava", "Ustrava/Library", "Ustrava/Library/tmp", "Ustrava/Library/tmp/unpack"}));
}

TEST_F(DataPaths, NamesThatLeaveTheirFolderAreRefused) {
    // The last entry needs its explicit length of 3, since building it from the literal alone
    // would stop at the zero byte and leave the valid name "a".
    const std::string bad[] = {".", "..", "a/b", "../x", "/etc", "x/", std::string("a\0b", 3)};
    for (const auto& name : bad) {
        EXPECT_EQ(previewsPath(name), fs::path()) << name;
        EXPECT_EQ(previewsV1Path(name), fs::path()) << name;
        EXPECT_EQ(tmpPath(name, true), fs::path()) << name;
        EXPECT_EQ(filesV1Path(name), fs::path()) << name;
        EXPECT_EQ(favouritePath(name), fs::path()) << name;
        EXPECT_EQ(encsPath(name), fs::path()) << name;
        EXPECT_EQ(libraryPath(name, true), fs::path()) << name;
        EXPECT_EQ(dataPath(name), fs::path()) << name;
    }
    EXPECT_FALSE(fs::exists(home / "Ustrava" / "Library")) << "nothing made for a refused name";
    // This is where "../x" would lead from the Ustrava folder if dataPath joined it unchecked.
    EXPECT_FALSE(fs::exists(home / "x"));
    // Odd but plain names are fine.
    EXPECT_EQ(previewsPath("..a"), home / "Ustrava/Library/previews/..a");
    // A backslash is an ordinary character in a Linux file name, not a separator, so it stays in
    // the last component.
    EXPECT_EQ(previewsPath("a\\b"), home / "Ustrava/Library/previews/a\\b");
}

// The bytes of a valid name must come back unchanged as the last component. The byte 0xFF cannot
// occur in UTF-8, so the second name is refused with an empty path like the other bad names.
TEST_F(DataPaths, PreviewNamesAreUtf8) {
    const std::string name = "\xE6\x96\x87\xE4\xBB\xB6.txt";  // 文件.txt
    const fs::path p = previewsPath(name);
    EXPECT_EQ(p.filename().string(), name);
    EXPECT_EQ(p.parent_path(), previewsPath(""));
    EXPECT_EQ(previewsV1Path("bad\xFF"), fs::path()) << "not UTF-8";
}

// A dot counts only in the last path component and not as its first character: "dir.d/file" and
// ".bashrc" both give nothing. Letter case is kept, so "archive.tar.GZ" gives "GZ" and not "gz".
TEST(ExtensionOf, TakesTheTextAfterTheLastDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/archive.tar.GZ", "GZ"},
        {"photo.JPG", "JPG"},
        {"noext", ""},
        {".bashrc", ""},
        {"name.", ""},
        {".", ""},
        {"..", ""},
        {"dir.d/file", ""},
        {"a.b.c", "c"},
        {"", ""},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(extensionOf(path), ext) << path;
}

}  // namespace

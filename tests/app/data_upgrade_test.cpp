// Data of earlier versions: the data folder moved out of the Documents folder
// and the one-time re-writing of plain data files, on a temporary profile.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/data_upgrade.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "base/local_container.h"
#include "base/user_folders.h"
#include "core/settings_store.h"
#include "store/clipobj.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/failing_reads.h"
#include "store/simple_tokenizer.h"

namespace fs = std::filesystem;

namespace {

// Lays out old data on disk, runs the folder move or upgradeData on it, and compares what is left.
// The move tests compare whole trees through treeOf and replace single steps of FolderMoveSteps to
// imitate separate volumes and failing copies. The upgrade tests save clips to the database, put
// plain files named by the clips' hashes into the files folder, and read the new files back
// decrypted. Several tests make one step fail and check that the old data is still in place; two
// of them then run the work again and expect it to finish.
void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string bytesOf(const fs::path& path) {
    // A file that cannot be opened gives an empty string, the same as an empty file, so the result
    // alone does not prove that the file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `root` with its content, by relative path.
std::set<std::pair<std::string, std::string>> treeOf(const fs::path& root) {
    std::set<std::pair<std::string, std::string>> tree;
    // Folders are listed too, with a marker in place of content, so that a lost empty folder such
    // as Library/tmp makes two trees differ.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        tree.insert({fs::relative(entry.path(), root).string(),
                     entry.is_regular_file() ? bytesOf(entry.path()) : std::string("<folder>")});
    return tree;
}

// An old data folder as earlier versions left it in the Documents folder.
void makeOldDataFolder() {
    const fs::path old = oldDataFolderPath();
    writeBytes(old / "clip.db", "database bytes");
    writeBytes(old / "Library" / "files" / "0123456789abcdef0123456789abcdef", "plain data");
    writeBytes(old / "Library" / "favourite" / "0123456789abcdef0123456789abcdef", "copy");
    writeBytes(old / "Library" / "plugins" / "a.vplugin" / "info.lua", "return {}");
    fs::create_directories(old / "Library" / "tmp");
}

FolderMoveSteps renameImpossible() {
    FolderMoveSteps steps = defaultFolderMoveSteps();
    // Keeps the real step, since the member it comes from is overwritten next and the replacement
    // still has to call it.
    const auto rename = steps.renameFolder;
    // Across volumes only the final rename beside the data folder works.
    steps.renameFolder = [rename](const fs::path& from, const fs::path& to) {
        // The folder being renamed is known by its name. The first attempt starts from "Ustrava",
        // fails, and so forces the copying; the staging folder "Ustrava.moving" is really renamed.
        return from.filename() == "Ustrava.moving" && rename(from, to);
    };
    return steps;
}

}  // namespace

TEST(DataFolderMove, NeededOnlyWhenJustTheOldFolderExists) {
    struct Case {
        bool old, current, needed;
    };
    // Only the second row needs a move. When both folders exist the current one is in use already,
    // and moving the old one over it would replace newer data.
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, false}, {true, true, false}};
    for (const Case& c : cases) {
        // Both are removed for each row, because the row before may have left either of them
        // behind.
        fs::remove_all(oldDataFolderPath());
        fs::remove_all(currentDataFolderPath());
        if (c.old) fs::create_directories(oldDataFolderPath());
        if (c.current) fs::create_directories(currentDataFolderPath());
        EXPECT_EQ(needsDataFolderMove(), c.needed) << c.old << c.current;
    }
}

TEST(DataFolderMove, PlacesAreTheDocumentsAndTheProfileFolder) {
    EXPECT_EQ(oldDataFolderPath(), documentsPath() / "Ustrava");
    EXPECT_EQ(currentDataFolderPath(), profilePath() / "Ustrava");
    EXPECT_EQ(dataFolderPath(), currentDataFolderPath());
}

TEST(DataFolderMove, TheWholeTreeArrivesByRename) {
    makeOldDataFolder();
    // Taken before the move, as the old tree is gone afterwards.
    const auto before = treeOf(oldDataFolderPath());
    moveDataFolder();
    EXPECT_FALSE(fs::exists(oldDataFolderPath()));
    EXPECT_EQ(treeOf(currentDataFolderPath()), before);
    EXPECT_FALSE(needsDataFolderMove());
}

TEST(DataFolderMove, AcrossVolumesTheTreeIsCopiedThenTheOldOneRemoved) {
    makeOldDataFolder();
    const fs::path old = oldDataFolderPath(), current = currentDataFolderPath();
    // The staging folder lies beside the data folder, so the last step is a rename within one
    // parent folder even when the old data came from elsewhere.
    const fs::path staging = current.string() + ".moving";
    const auto before = treeOf(old);
    EXPECT_TRUE(moveFolderTree(old, current, staging, renameImpossible()));
    EXPECT_EQ(treeOf(current), before);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(staging));
}

TEST(DataFolderMove, AFailureMidwayLeavesOneWholeTreeAndTheNextStartFinishes) {
    makeOldDataFolder();
    const fs::path old = oldDataFolderPath(), current = currentDataFolderPath();
    const fs::path staging = current.string() + ".moving";
    const auto before = treeOf(old);

    FolderMoveSteps failing = renameImpossible();
    int copies = 0;
    const auto copy = failing.copyFile;
    // Lets two copies through and refuses the third without doing it. The counter is raised before
    // the comparison, so the refused attempt is counted as well.
    failing.copyFile = [&](const fs::path& from, const fs::path& to) { return ++copies < 3 && copy(from, to); };
    EXPECT_FALSE(moveFolderTree(old, current, staging, failing));
    // The old tree holds four files, so a count of 3 shows that the copying stopped at the first
    // failure and did not go on to the fourth.
    EXPECT_EQ(copies, 3);
    // No half tree took the data folder's place; the old one is untouched.
    EXPECT_FALSE(fs::exists(current));
    EXPECT_EQ(treeOf(old), before);
    EXPECT_TRUE(needsDataFolderMove());

    // A copy cut off by a crash is found at the next start and started again.
    writeBytes(staging / "clip.db", "half");
    // The old tree has no such file. It would show up in the comparison below if the leftover
    // staging folder were filled up rather than started afresh.
    writeBytes(staging / "stray", "x");
    EXPECT_TRUE(moveFolderTree(old, current, staging, renameImpossible()));
    EXPECT_EQ(treeOf(current), before);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(staging));
}

TEST(UpgradeFlag, KeyOfAVersion) {
    EXPECT_EQ(upgradeFlagKey("3.1.0"), "update::merged::3.1.0");
    // An empty version is written as "0" in the key.
    EXPECT_EQ(upgradeFlagKey(""), "update::merged::0");
    EXPECT_EQ(upgradeFlagKey("6.0.0"), "update::merged::6.0.0");
}

// Fixture for the upgradeData tests. A clip's hash names its files: oldFile is the plain file of
// an earlier version, newData the decrypted content of the current one. addClip makes only the
// database row that ties such files to a clip; the tests write the files themselves, so each can
// choose which of them exist.
class DataUpgrade : public ::testing::Test {
protected:
    void SetUp() override { registerSimpleExtension(); }

    static clipobj addClip(const std::string& data, int64_t timestamp, int64_t favourite = 0,
                           const std::string& category = "history") {
        clipobj clip;
        clip.content = data;
        clip.timestamp = timestamp;
        // The hash comes from the text, so two clips with the same text share one data file.
        clip.file_hash = md5Hex(data);
        clip.type = "text_txt";
        clip.favourite = favourite;
        clip.category = category;
        dbkeeper::save(clip);
        return clip;
    }

    // With true, libraryPath creates the folder, so calling this after an upgrade can bring the
    // files folder back. Checks that the folder is gone pass false instead.
    static fs::path oldFile(const clipobj& clip) { return libraryPath("files", true) / clip.file_hash; }
    static std::string newData(const clipobj& clip) { return *localDecryptFile(filesV1Path(clip.file_hash)); }
    static bool flagSet() { return SettingsStore::instance().getBool("update::merged::3.1.0", false); }
};

TEST_F(DataUpgrade, PlainFilesAreRewrittenAndTheOldFoldersRemoved) {
    const clipobj shared = addClip("shared text", 100);
    addClip("shared text", 90, 0, "other");  // the same file hash twice
    const clipobj empty = addClip("empty file", 110);
    const clipobj current = addClip("already current", 120);
    writeBytes(oldFile(shared), "shared text");
    // Empty on purpose, although the clip has text: an empty old file is valid data and must be
    // told apart from one that cannot be read.
    writeBytes(oldFile(empty), "");
    // This clip has only a current file and no old one, and must come through unchanged.
    localEncryptToFile("already current", filesV1Path(current.file_hash));
    // No clip has this hash, so the file is not re-written and goes together with the folder.
    writeBytes(libraryPath("files", true) / "unknown", "left over");
    writeBytes(libraryPath("encrypt", true) / "e", "x");
    writeBytes(libraryPath("zip", true) / "z", "x");

    upgradeData("3.1.0");

    EXPECT_EQ(newData(shared), "shared text");
    // Checked on its own, so that the empty content below stands for an empty file and not for an
    // absent one.
    EXPECT_TRUE(fs::exists(filesV1Path(empty.file_hash)));
    EXPECT_EQ(newData(empty), "");
    EXPECT_EQ(newData(current), "already current");
    for (const char* folder : {"files", "encrypt", "zip"})
        EXPECT_FALSE(fs::exists(libraryPath(folder, false))) << folder;
    // No half-written file is left beside the data files.
    for (const auto& entry : fs::directory_iterator(filesV1Path("")))
        EXPECT_EQ(entry.path().filename().string().size(), 32u) << entry.path();
    EXPECT_TRUE(flagSet());
}

TEST_F(DataUpgrade, FavouritesGetTheirCopies) {
    const clipobj withOldFile = addClip("favourite with old file", 100, 50);
    const clipobj withNewFile = addClip("favourite with new file only", 110, 60);
    // A negative value does not count as a favourite: this clip gets its new file but no copy.
    const clipobj plain = addClip("not a favourite", 120, -70);
    writeBytes(oldFile(withOldFile), "favourite with old file");
    localEncryptToFile("favourite with new file only", filesV1Path(withNewFile.file_hash));
    writeBytes(oldFile(plain), "not a favourite");

    upgradeData("3.1.0");

    // The copies are encrypted like the data files. The first clip's content comes from its old
    // plain file, the second's from its new file, as it has no old one.
    EXPECT_EQ(*localDecryptFile(favouritePath(withOldFile.file_hash)), "favourite with old file");
    EXPECT_EQ(*localDecryptFile(favouritePath(withNewFile.file_hash)), "favourite with new file only");
    EXPECT_FALSE(fs::exists(favouritePath(plain.file_hash)));
    EXPECT_EQ(newData(plain), "not a favourite");
}

TEST_F(DataUpgrade, AnOldFileThatCannotBeReadIsKept) {
    const clipobj unreadable = addClip("unreadable", 100);
    const clipobj fine = addClip("fine", 110);
    // Something at the old file's place that reads as nothing but is not empty.
    writeBytes(oldFile(unreadable) / "part", "data");
    writeBytes(oldFile(fine), "fine");

    upgradeData("3.1.0");

    EXPECT_EQ(bytesOf(oldFile(unreadable) / "part"), "data");
    EXPECT_FALSE(fs::exists(filesV1Path(unreadable.file_hash)));
    EXPECT_EQ(newData(fine), "fine");
    EXPECT_FALSE(fs::exists(oldFile(fine)));
    // Old files are removed one by one as they are re-written, and the folder stays as long as it
    // holds one that was not.
    EXPECT_TRUE(fs::exists(libraryPath("files", false)));
    // A single unreadable file does not hold back the flag, so later starts do not try it again.
    EXPECT_TRUE(flagSet());
}

TEST_F(DataUpgrade, AnOldFileWithoutReadPermissionIsKept) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const clipobj clip = addClip("locked", 100);
    writeBytes(oldFile(clip), "locked");
    fs::permissions(oldFile(clip), fs::perms::none);
    upgradeData("3.1.0");
    // Reading is allowed again only so that the test itself can compare the content.
    fs::permissions(oldFile(clip), fs::perms::owner_read);
    EXPECT_EQ(bytesOf(oldFile(clip)), "locked");
    EXPECT_FALSE(fs::exists(filesV1Path(clip.file_hash)));
}

TEST_F(DataUpgrade, AnOldFileIsKeptWhenItsNewFileCannotBeWritten) {
    const clipobj blocked = addClip("blocked", 100);
    writeBytes(oldFile(blocked), "blocked");
    // A folder in the way of the new file.
    writeBytes(filesV1Path(blocked.file_hash) / "x", "x");

    upgradeData("3.1.0");

    EXPECT_EQ(bytesOf(oldFile(blocked)), "blocked");
    EXPECT_TRUE(fs::exists(libraryPath("files", false)));
    // The folder put in the way must be the only entry: a temporary file left by the failed write
    // would have another name.
    for (const auto& entry : fs::directory_iterator(filesV1Path("")))
        EXPECT_EQ(entry.path().filename(), blocked.file_hash);
}

// A row whose hash is not one this program gives its files: its old file is not
// re-written, so it stays, and so does the folder holding it.
TEST_F(DataUpgrade, AnOldFileUnderANameThatIsNotAHashIsKept) {
    // Such a row comes only from an older program's database: today's saving refuses it.
    const std::string odd = "Not-A-Hash.png";
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "insert into history (content, timestamp, file_hash, type) values ('odd name', 100, ?, 'image_png');"
          << odd;
    });
    const clipobj fine = addClip("fine", 110);
    writeBytes(libraryPath("files", true) / odd, "odd data");
    writeBytes(oldFile(fine), "fine");

    upgradeData("3.1.0");

    // The odd file stays under its own name, and its row does not stop the other clip from being
    // upgraded.
    EXPECT_EQ(bytesOf(libraryPath("files", false) / odd), "odd data");
    EXPECT_EQ(newData(fine), "fine");
    EXPECT_TRUE(flagSet());
}

TEST_F(DataUpgrade, RunsOnceAndOnlyForItsVersion) {
    const clipobj clip = addClip("text", 100);
    writeBytes(oldFile(clip), "text");
    // Neither another version nor an empty one touches the old files, and 6.0.0 gets no flag of
    // its own.
    upgradeData("6.0.0");
    upgradeData("");
    EXPECT_TRUE(fs::exists(oldFile(clip)));
    EXPECT_FALSE(SettingsStore::instance().getBool("update::merged::6.0.0", false));

    upgradeData("3.1.0");
    EXPECT_FALSE(fs::exists(oldFile(clip)));
    // Old-style data put back after the flag is set. That the next call leaves it alone shows that
    // the flag decides, not the state of the folders.
    writeBytes(oldFile(clip), "text again");
    writeBytes(libraryPath("zip", true) / "z", "x");
    upgradeData("3.1.0");
    EXPECT_EQ(bytesOf(oldFile(clip)), "text again");
    EXPECT_TRUE(fs::exists(libraryPath("zip", false) / "z"));
}

TEST_F(DataUpgrade, AnEmptyHistoryStillSetsTheFlag) {
    upgradeData("3.1.0");
    // A history without clips counts as done, in contrast to one that cannot be read, which leaves
    // the flag unset.
    EXPECT_TRUE(flagSet());
    EXPECT_FALSE(fs::exists(libraryPath("files", false)));
}

// A history that cannot be read does not say which files belong to clips: the
// upgrade leaves every folder and file as it is and its flag unset, so that the
// next start runs it again; once the history reads, it upgrades as ever.
class UnreadableHistory : public DataUpgrade {
protected:
    void SetUp() override {
        // Installing does not yet make reads fail. That begins with failClipReads in the test,
        // once the clips are saved.
        norvane::test::FailingReads::install();
        DataUpgrade::SetUp();
    }
    // Also covers a test that ends early, so that failing reads do not carry over into the next
    // one.
    void TearDown() override { norvane::test::FailingReads::disarm(); }
};

TEST_F(UnreadableHistory, TheUpgradeWaitsForTheNextStart) {
    const clipobj plain = addClip("plain", 100);
    const clipobj favourite = addClip("favourite", 110, 50);
    writeBytes(oldFile(plain), "plain");
    writeBytes(oldFile(favourite), "favourite");
    writeBytes(libraryPath("encrypt", true) / "e", "encrypt work");
    writeBytes(libraryPath("zip", true) / "z", "zip work");
    const fs::path library = libraryPath("", false);
    // Taken after all files are written and before the failing upgrade, so that any file it adds,
    // changes or removes shows up as a difference.
    const auto before = treeOf(library);

    norvane::test::failClipReads({"history"});
    ::testing::internal::CaptureStdout();
    upgradeData("3.1.0");
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The message proves that the read did fail; without it, an unchanged tree could also mean
    // that the upgrade found nothing to do.
    EXPECT_NE(out.find("!! db error !! -> "), std::string::npos) << out;
    EXPECT_EQ(treeOf(library), before);
    EXPECT_FALSE(flagSet());

    norvane::test::FailingReads::disarm();
    // The same version again, as at a next start: with the flag still unset, the upgrade runs in
    // full.
    upgradeData("3.1.0");
    EXPECT_EQ(newData(plain), "plain");
    EXPECT_EQ(*localDecryptFile(favouritePath(favourite.file_hash)), "favourite");
    for (const char* folder : {"files", "encrypt", "zip"})
        EXPECT_FALSE(fs::exists(libraryPath(folder, false))) << folder;
    EXPECT_TRUE(flagSet());
}

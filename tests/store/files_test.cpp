// Clip data files: writing and reading them, favourite copies, export,
// orphan removal, the temporary folders, and names that must stay inside.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/identifiers.h"
#include "base/local_container.h"
#include "base/user_folders.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/failing_reads.h"

namespace {

namespace fs = std::filesystem;
using norvane::test::clipDatabase;
using norvane::test::countOf;
using norvane::test::failClipReads;
using norvane::test::FailingReads;
using norvane::test::makeClip;
using norvane::test::stdoutOf;
using norvane::test::WithFailingReads;

class ClipFiles : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // Every file and folder under the profile, relative to it.
    static std::vector<std::string> everything() {
        std::vector<std::string> out;
        const fs::path home = profilePath();
        for (const auto& entry : fs::recursive_directory_iterator(home.parent_path()))
            out.push_back(fs::relative(entry.path(), home.parent_path()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ClipFiles, SaveWritesAContainerAndCopiesFavourites) {
    struct Case {
        const char* what;
        std::string data;
        int64_t favourite;
    };
    const Case cases[] = {
        {"text", "some text", 0},
        {"empty data", "", 0},
        {"favourite", std::string(5000, 'f'), 17},
        {"unmarked", "was a favourite", -17},
    };
    for (const Case& c : cases) {
        clipobj clip = makeClip(std::string("files ") + c.what, 100);
        clip.favourite = c.favourite;
        clip.file_size = 12345;
        ASSERT_TRUE(clipfile::save(c.data, clip)) << c.what;
        EXPECT_EQ(clip.file_size, static_cast<int64_t>(c.data.size())) << c.what;
        const fs::path file = filesV1Path(clip.file_hash);
        EXPECT_EQ(*localDecryptFile(file), c.data) << c.what;
        EXPECT_NE(*readFile(file), c.data) << c.what << ": stored encrypted";
        EXPECT_EQ(fileExists(favouritePath(clip.file_hash)), c.favourite > 0) << c.what;
        EXPECT_EQ(*clipfile::read(clip), c.data) << c.what;
    }
    EXPECT_TRUE(norvane::test::namesStartingWith(filesV1Path(""), ".part-").empty()) << "no temporary left";
}

TEST_F(ClipFiles, FavouriteNamesStandAlone) {
    clipobj clip = makeClip("linked", 100);
    clip.favourite = 1;
    ASSERT_TRUE(clipfile::save("shared data", clip));
    removePath(filesV1Path(clip.file_hash), false);
    EXPECT_EQ(*clipfile::read(clip), "shared data");

    clipobj other = makeClip("linked other", 100);
    other.favourite = 1;
    ASSERT_TRUE(clipfile::save("other data", other));
    removePath(favouritePath(other.file_hash), false);
    EXPECT_EQ(*localDecryptFile(filesV1Path(other.file_hash)), "other data");
}

TEST_F(ClipFiles, ReadRestoresAMissingFavouriteCopy) {
    clipobj clip = makeClip("restore", 100);
    ASSERT_TRUE(clipfile::save("data", clip));
    clip.favourite = 3;
    EXPECT_EQ(*clipfile::read(clip), "data");
    EXPECT_TRUE(fileExists(favouritePath(clip.file_hash)));

    clipobj nothing = makeClip("nothing stored", 100);
    nothing.favourite = 3;
    EXPECT_EQ(*clipfile::read(nothing), "");
    EXPECT_FALSE(fileExists(favouritePath(nothing.file_hash)));
    EXPECT_FALSE(fileExists(filesV1Path(nothing.file_hash)));
}

TEST_F(ClipFiles, ReadingMakesNoFolder) {
    // A store whose data folders are gone (never made, or removed by hand).
    ASSERT_TRUE(removePath(libraryPath("files_v1", false), true));
    ASSERT_TRUE(removePath(libraryPath("favourite", false), true));
    const std::vector<std::string> before = everything();
    for (const int64_t favourite : {0, 3}) {
        clipobj clip = makeClip("no data file", 100);
        clip.favourite = favourite;
        EXPECT_EQ(*clipfile::read(clip), "") << favourite;
    }
    EXPECT_EQ(everything(), before);
    // A write still makes what it needs, and a favourite's copy is still restored.
    clipobj clip = makeClip("written", 100);
    ASSERT_TRUE(clipfile::save("data", clip));
    ASSERT_TRUE(removePath(libraryPath("favourite", false), true));
    clip.favourite = 3;
    EXPECT_EQ(*clipfile::read(clip), "data");
    EXPECT_TRUE(fileExists(favouritePath(clip.file_hash)));
}

TEST_F(ClipFiles, ReplacingADataFileLeavesOtherNamesOfTheOldFileAlone) {
    clipobj clip = makeClip("replace", 100);
    ASSERT_TRUE(clipfile::save("old data", clip));
    const fs::path link = dataFolderPath() / "another name";
    fs::create_hard_link(filesV1Path(clip.file_hash), link);

    ASSERT_TRUE(clipfile::save("new data", clip));
    EXPECT_EQ(*clipfile::read(clip), "new data");
    EXPECT_EQ(*localDecryptFile(link), "old data") << "the file was replaced, not rewritten in place";

    // The same holds for a favourite copy made as a hard link.
    clip.favourite = 2;
    ASSERT_TRUE(clipfile::save("favourite v1", clip));
    ASSERT_TRUE(clipfile::save("favourite v2", clip));
    EXPECT_EQ(*localDecryptFile(favouritePath(clip.file_hash)), "favourite v2");
    EXPECT_EQ(*localDecryptFile(link), "old data");
}

TEST_F(ClipFiles, FailedWriteReportsFalseAndChangesNothing) {
    clipobj clip = makeClip("cannot write", 100);
    clip.favourite = 1;
    clip.file_size = 99;
    // "files_v1" is a plain file, so nothing can be written below it.
    const fs::path folder = filesV1Path("");
    fs::remove_all(folder);
    writeFile("in the way", folder);
    EXPECT_FALSE(clipfile::save("data", clip));
    EXPECT_EQ(clip.file_size, 99);
    EXPECT_FALSE(fileExists(favouritePath(clip.file_hash)));
    EXPECT_EQ(*readFile(folder), "in the way");
    fs::remove(folder);
}

TEST_F(ClipFiles, ExportWritesFileClipsOnly) {
    clipobj file = makeClip("exported", 100, "file_txt+zip+enc");
    file.file_name = "报告.txt";
    ASSERT_TRUE(clipfile::save("plain bytes", file));
    const fs::path exported = clipfile::export_file(file);
    EXPECT_EQ(exported, previewsPath("报告.txt"));
    EXPECT_EQ(*readFile(exported), "plain bytes");

    // Exporting again replaces the file; a favourite exports from its copy.
    file.favourite = 4;
    ASSERT_TRUE(clipfile::save("second bytes", file));
    EXPECT_EQ(*readFile(clipfile::export_file(file)), "second bytes");

    for (const char* type : {"text_txt", "image_png+zip+enc", "fil", ""}) {
        clipobj other = file;
        other.type = type;
        EXPECT_TRUE(clipfile::export_file(other).empty()) << type;
    }
}

// A failed export gives no path, so that nothing is pasted: not an empty file,
// nor the file an earlier export of the same name left there.
TEST_F(ClipFiles, ExportThatCannotReadOrWriteGivesNoPath) {
    struct Case {
        const char* what;
        int64_t favourite;
        std::function<void(const clipobj&)> spoil;  // run after the data file was saved
        rlim_t fileSizeLimit;
    };
    const Case cases[] = {
        {"data file missing", 0, [](const clipobj& c) { removePath(filesV1Path(c.file_hash), false); }, RLIM_INFINITY},
        {"data file damaged", 0, [](const clipobj& c) { writeFile("not a container", filesV1Path(c.file_hash)); },
         RLIM_INFINITY},
        {"favourite copy missing", 1, [](const clipobj& c) { removePath(favouritePath(c.file_hash), false); },
         RLIM_INFINITY},
        {"write fails", 0, [](const clipobj&) {}, 4},
    };
    const fs::path target = previewsPath("report.txt");
    for (const Case& c : cases) {
        clipobj earlier = makeClip(std::string("earlier ") + c.what, 100, "file_txt+zip+enc");
        earlier.file_name = "report.txt";
        ASSERT_TRUE(clipfile::save("earlier bytes", earlier));
        ASSERT_EQ(clipfile::export_file(earlier), target);

        clipobj clip = makeClip(c.what, 100, "file_txt+zip+enc");
        clip.file_name = "report.txt";
        clip.favourite = c.favourite;
        ASSERT_TRUE(clipfile::save("the clip's bytes", clip));
        c.spoil(clip);

        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = std::min(c.fileSizeLimit, saved.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        const fs::path exported = clipfile::export_file(clip);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_TRUE(exported.empty()) << c.what;
        EXPECT_EQ(*readFile(target), "earlier bytes") << c.what;
        EXPECT_TRUE(norvane::test::namesStartingWith(previewsPath(""), ".part-").empty()) << c.what;
    }
}

TEST_F(ClipFiles, RemoveOrphansDeletesOnlyFilesOfRowsThatAreGone) {
    clipobj gone = makeClip("gone", 100);
    gone.favourite = 1;
    gone.key_hash = "key";
    gone.file_name = "kept-export.txt";
    clipobj kept = makeClip("kept", 100);
    kept.favourite = 1;
    for (clipobj* clip : {&gone, &kept}) {
        ASSERT_TRUE(clipfile::save("data", *clip));
        writeFile("z", zipsPath(clip->file_hash));
        writeFile("p", filesPath(clip->file_hash));
        writeFile("t", previewsV1Path("thumb_" + clip->file_hash + ".png"));
    }
    writeFile("e", encsPath(gone.enc_name()));
    writeFile("x", previewsPath("kept-export.txt"));
    writeFile("u", previewsV1Path("unrelated.png"));
    dbkeeper::save(kept);

    clipfile::remove_orphans({gone, kept});
    for (const fs::path& p :
         {filesV1Path(gone.file_hash), favouritePath(gone.file_hash), zipsPath(gone.file_hash),
          filesPath(gone.file_hash), previewsV1Path("thumb_" + gone.file_hash + ".png"), encsPath(gone.enc_name())})
        EXPECT_FALSE(fileExists(p)) << p;
    for (const fs::path& p : {filesV1Path(kept.file_hash), favouritePath(kept.file_hash), zipsPath(kept.file_hash),
                              filesPath(kept.file_hash), previewsV1Path("thumb_" + kept.file_hash + ".png"),
                              previewsPath("kept-export.txt"), previewsV1Path("unrelated.png")})
        EXPECT_TRUE(fileExists(p)) << p;
}

// The clip database's reads can fail on purpose.
class UnreadableRowFiles : public WithFailingReads<ClipFiles> {};

// A clip whose row cannot be counted keeps every file, whether its row is
// held or already gone; once the count reads, a gone row's files go.
TEST_F(UnreadableRowFiles, RemoveOrphansKeepsTheFilesOfARowItCannotRead) {
    const struct {
        const char* what;
        bool held;
    } cases[] = {{"a held row", true}, {"a deleted row", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clipobj clip = makeClip(std::string("files of ") + c.what, 100);
        clip.favourite = 1;
        clip.key_hash = "key";
        ASSERT_TRUE(clipfile::save("data", clip));
        writeFile("z", zipsPath(clip.file_hash));
        writeFile("p", filesPath(clip.file_hash));
        writeFile("t", previewsV1Path("thumb_" + clip.file_hash + ".png"));
        writeFile("e", encsPath(clip.enc_name()));
        const std::vector<fs::path> files = {filesV1Path(clip.file_hash),
                                             favouritePath(clip.file_hash),
                                             zipsPath(clip.file_hash),
                                             filesPath(clip.file_hash),
                                             previewsV1Path("thumb_" + clip.file_hash + ".png"),
                                             encsPath(clip.enc_name())};
        dbkeeper::save(clip);
        if (!c.held) dbkeeper::del_clip(clip);

        failClipReads({"history_file_hash_category"});
        const std::string out = stdoutOf([&] { clipfile::remove_orphans({clip}); });
        EXPECT_EQ(countOf(out, "!! db error !! -> "), 1u) << out;
        for (const fs::path& p : files) EXPECT_TRUE(fileExists(p)) << p;

        FailingReads::disarm();
        clipfile::remove_orphans({clip});
        for (const fs::path& p : files) EXPECT_EQ(fileExists(p), c.held) << p;
    }
}

// Every file, folder and link below `folder`, relative to it, with a file's
// bytes or a link's target.
// Writes a file, making its folders first.
void put(const std::string& bytes, const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(writeFile(bytes, path)) << path;
}

std::map<std::string, std::string> treeOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[name] = "/";
        else
            tree[name] = norvane::test::fileBytes(it->path());
    }
    return tree;
}

// What a start finds in "tmp": folders that earlier runs and the plugin
// registry dropped (one cut short), one this run's registry is removing, a
// moved legacy database, a work folder, a file and a link under a dropped
// folder's name, a link out of the data folder and one that leads nowhere.
// The folders dropped earlier stay where they are, for the caller to remove,
// so that what cannot be removed keeps its depth; this run's stays alone; the
// rest moves into one new dropped folder.
TEST_F(ClipFiles, ClearTempMovesTmpIntoOneDroppedFolderBesideTheFoldersDroppedEarlierAndRemovesEncsAndZips) {
    const fs::path outside = profilePath() / "outside";
    put("kept", outside / "precious");
    const fs::path tmp = tmpPath("", false);
    // Named as another run names the folders it drops.
    const auto earlierName = [] { return "dropped-" + randomUuidString(); };
    const std::string earlier = earlierName(), plugin = earlierName(), file = earlierName(), link = earlierName();
    const std::string ours = droppedFolderName();
    for (int i = 0; i < 64; ++i) fs::create_directories(tmp / earlier / "p.vplugin" / std::to_string(i) / "deeper");
    put("half removed", tmp / plugin / "main.lua");
    put("being removed", tmp / ours / "main.lua");
    put("legacy", tmp / "1700000000.db");
    put("t", tmp / "b");
    put("f", tmp / file);
    fs::create_directories(tmp / "work" / "deeper");
    put("unpacked", tmp / "work" / "deeper" / "info.lua");
    fs::create_directory_symlink(outside, tmp / "link");
    fs::create_directory_symlink(outside, tmp / link);
    fs::create_symlink(profilePath() / "nowhere", tmp / "dangling");
    put("e", encsPath("a"));
    put("z", zipsPath("c"));
    put("keep", filesV1Path(md5Hex("keep")));
    const auto before = treeOf(tmp);

    std::vector<fs::path> dropped = clipfile::clear_temp();
    for (const char* folder : {"encs", "zips"}) EXPECT_FALSE(fileExists(libraryPath(folder, false))) << folder;
    ASSERT_EQ(dropped.size(), 3u);
    const fs::path made = dropped.back();
    dropped.pop_back();
    std::sort(dropped.begin(), dropped.end());
    std::vector<fs::path> earlierOnes = {tmp / earlier, tmp / plugin};
    std::sort(earlierOnes.begin(), earlierOnes.end());
    EXPECT_EQ(dropped, earlierOnes);
    ASSERT_EQ(made.parent_path(), tmp);
    const std::string name = made.filename().string();
    EXPECT_EQ(name.size(), std::string("dropped-").size() + 36) << name;
    EXPECT_EQ(name.rfind("dropped-", 0), 0u) << name;
    std::vector<std::string> inTmp = {earlier, plugin, name, ours};
    std::sort(inTmp.begin(), inTmp.end());
    EXPECT_EQ(norvane::test::namesStartingWith(tmp, ""), inTmp);
    // Each where it was, whole; the rest moved whole.
    auto moved = before;
    for (const std::string& stays : {earlier, plugin, ours}) {
        std::map<std::string, std::string> kept;
        for (auto it = moved.begin(); it != moved.end();) {
            if (fs::path(it->first).begin()->string() == stays) {
                if (it->first != stays) kept[fs::path(it->first).lexically_relative(stays).string()] = it->second;
                it = moved.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ(treeOf(tmp / stays), kept) << stays;
    }
    EXPECT_EQ(treeOf(made), moved);

    // The removals the start leaves to the background; what one cannot remove stays where it is.
    for (const fs::path& folder : dropped) EXPECT_TRUE(removePath(folder, true));
    EXPECT_TRUE(removePath(made, true));
    EXPECT_TRUE(removePath(tmp / ours, true));
    EXPECT_TRUE(norvane::test::namesStartingWith(tmp, "").empty());
    EXPECT_EQ(norvane::test::fileBytes(outside / "precious"), "kept");
    EXPECT_TRUE(fileExists(filesV1Path(md5Hex("keep"))));
    // Nothing to move: no folder is made.
    EXPECT_TRUE(clipfile::clear_temp().empty());
    EXPECT_TRUE(norvane::test::namesStartingWith(tmp, "").empty());
    // Only folders dropped earlier: they are all there is to remove.
    put("x", tmp / earlier / "x");
    EXPECT_EQ(clipfile::clear_temp(), std::vector<fs::path>{tmp / earlier});
    EXPECT_EQ(norvane::test::namesStartingWith(tmp, ""), std::vector<std::string>{earlier});
}

TEST_F(ClipFiles, ClearTempMovesNothingWhereTmpIsMissingOrALink) {
    const fs::path outside = profilePath() / "outside";
    const fs::path tmp = libraryPath("tmp", false);
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"missing", [&] { removePath(tmp, true); }},
        {"empty", [&] { fs::create_directories(tmp); }},
        {"a link to a folder outside", [&] { fs::create_directory_symlink(outside, tmp); }},
        {"a link that leads nowhere", [&] { fs::create_directory_symlink(outside / "nowhere", tmp); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removePath(tmp, true);
        removePath(outside, true);
        put("kept", outside / "precious");
        fs::create_directories(outside / "folder");
        c.make();
        const auto before = treeOf(outside);

        EXPECT_TRUE(clipfile::clear_temp().empty());
        EXPECT_EQ(treeOf(outside), before);
        std::error_code error;
        EXPECT_NE(fs::symlink_status(tmp, error).type(), fs::file_type::symlink);
    }
}

// An entry that cannot be moved stays where it is, whole, for the next
// start; nothing is removed or replaced in its place, not even an empty
// folder or a file, and the other entries go as usual.
TEST_F(ClipFiles, ClearTempLeavesAnEntryItCannotMoveInPlace) {
    const fs::path tmp = tmpPath("", false);
    const struct {
        const char* what;
        const char* entry;
        // Makes the move of `entry` to `to` fail.
        std::function<void(const fs::path& to)> block;
    } cases[] = {
        {"a folder whose name is taken by a folder that is not empty", "work",
         [](const fs::path& to) { put("squatter", to / "inside"); }},
        {"a file whose name is taken by a folder", "file.db",
         [](const fs::path& to) { fs::create_directories(to / "inside"); }},
        {"a folder whose name is taken by an empty folder", "work",
         [](const fs::path& to) { fs::create_directory(to); }},
        {"a file whose name is taken by a file", "file.db", [](const fs::path& to) { put("squatter", to); }},
        {"every entry, the dropped folder gone", "", [](const fs::path& to) { removePath(to.parent_path(), true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removePath(tmp, true);
        fs::create_directories(tmp / "work" / "deeper");
        put("unpacked", tmp / "work" / "deeper" / "info.lua");
        put("legacy", tmp / "file.db");
        put("other", tmp / "other");
        const auto before = treeOf(tmp);
        clipfile::set_temp_move_seam([&](const fs::path& entry, const fs::path& to) {
            if (c.entry[0] == '\0' || entry.filename() == c.entry) c.block(to);
        });
        testing::internal::CaptureStderr();
        const std::vector<fs::path> found = clipfile::clear_temp();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(found.size(), 1u);
        const fs::path dropped = found.front();
        clipfile::set_temp_move_seam({});

        // What stayed is as it was; what moved is whole in the dropped folder.
        std::map<std::string, std::string> stayed, moved;
        for (const auto& [name, bytes] : before) {
            const std::string top = fs::path(name).begin()->string();
            const bool stays = c.entry[0] == '\0' || top == c.entry;
            (stays ? stayed : moved)[name] = bytes;
            if (stays && name == top) {
                EXPECT_NE(said.find((tmp / top).string() + " cannot be moved aside"), std::string::npos) << said;
            }
        }
        auto left = treeOf(tmp);
        const std::string droppedName = dropped.filename().string();
        for (auto it = left.begin(); it != left.end();)
            it = fs::path(it->first).begin()->string() == droppedName ? left.erase(it) : std::next(it);
        EXPECT_EQ(left, stayed);
        const auto inDropped = treeOf(dropped);
        for (const auto& [name, bytes] : moved) {
            const auto found = inDropped.find(name);
            ASSERT_NE(found, inDropped.end()) << name;
            EXPECT_EQ(found->second, bytes) << name;
        }

        // The next start moves what stayed, and its removal leaves nothing.
        removePath(dropped, true);
        const std::vector<fs::path> next = clipfile::clear_temp();
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(treeOf(next.front()), stayed);
        removePath(next.front(), true);
        EXPECT_TRUE(norvane::test::namesStartingWith(tmp, "").empty());
    }
}

// A write killed before its rename leaves its temporary file; only names
// that a write gives its temporary files go, in the two folders written so.
TEST_F(ClipFiles, ClearTempRemovesTheTemporariesOfWritesCutShort) {
    const std::string hex = md5Hex("a temporary");
    const struct {
        fs::path path;
        bool removed;
    } cases[] = {
        {filesV1Path(".part-" + hex), true},
        {previewsPath(".part-" + md5Hex("an export")), true},
        {filesV1Path(hex), false},
        {filesV1Path(".part-" + hex.substr(1)), false},
        {filesV1Path(".part-" + hex + "0"), false},
        {filesV1Path(".part-D41D8CD98F00B204E9800998ECF8427E"), false},
        {filesV1Path(".part-" + hex + ".txt"), false},
        {filesV1Path("part-" + hex), false},
        {previewsPath("notes.txt"), false},
        {favouritePath(".part-" + hex), false},
    };
    for (const auto& c : cases) writeFile(c.path == cases[0].path ? "" : "kept", c.path);
    // A folder under such a name is no leftover of a write.
    fs::create_directories(filesV1Path(".part-" + md5Hex("a folder")));

    clipfile::clear_temp();
    for (const auto& c : cases) EXPECT_EQ(fileExists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_directory(filesV1Path(".part-" + md5Hex("a folder"))));
}

TEST_F(ClipFiles, OutsideHashesAndNamesTouchNothingOutsideTheDataFolder) {
    // Bait around the data folder that a "../" name could reach.
    const fs::path home = profilePath();
    writeFile("bait", home / "bait");
    writeFile("bait", dataFolderPath() / "bait");
    writeFile("bait", libraryPath("bait", false));
    writeFile("preview", previewsV1Path("some preview"));
    fs::create_directories(filesPath(""));
    const auto before = everything();

    const char* hashes[] = {"../bait", "../../bait", "../../../bait", "..",
                            ".",       "",           "/tmp/bait",     "D41D8CD98F00B204E9800998ECF8427E"};
    for (const char* hash : hashes) {
        clipobj clip = makeClip("outside", 100, "file_txt");
        clip.file_hash = hash;
        clip.favourite = 1;
        clip.key_hash = "k";
        clip.file_name = "../../bait";
        EXPECT_FALSE(clipfile::save("payload", clip)) << hash;
        EXPECT_EQ(*clipfile::read(clip), "") << hash;
        EXPECT_TRUE(clipfile::export_file(clip).empty()) << hash;
        clipfile::remove_orphans({clip});
        stdoutOf([&] { clip.remove(); });
    }
    EXPECT_EQ(everything(), before);

    // A file name from outside is reduced to its last component inside "previews".
    clipobj file = makeClip("named", 100, "file_txt");
    file.file_name = "../../../bait";
    ASSERT_TRUE(clipfile::save("exported", file));
    EXPECT_EQ(clipfile::export_file(file), previewsPath("bait"));
    EXPECT_EQ(*readFile(home / "bait"), "bait");
    EXPECT_EQ(*readFile(dataFolderPath() / "bait"), "bait");
    for (const char* name : {"..", "dir/", ""}) {
        file.file_name = name;
        EXPECT_TRUE(clipfile::export_file(file).empty()) << name;
    }
}

TEST_F(ClipFiles, RemoveDeletesEverythingOfTheClipAndItsRow) {
    clipobj clip = makeClip("remove me", 100, "file_txt");
    clip.favourite = 1;
    clip.key_hash = "k";
    clip.file_name = "out.txt";
    ASSERT_TRUE(clipfile::save("data", clip));
    dbkeeper::save(clip);
    clipfile::export_file(clip);
    writeFile("z", zipsPath(clip.file_hash));
    writeFile("p", filesPath(clip.file_hash));
    writeFile("e", encsPath(clip.enc_name()));
    writeFile("t", previewsV1Path(clip.file_hash + "_thumb"));
    writeFile("u", previewsV1Path("unrelated"));

    clip.remove();
    for (const fs::path& p : {filesV1Path(clip.file_hash), favouritePath(clip.file_hash), zipsPath(clip.file_hash),
                              filesPath(clip.file_hash), encsPath(clip.enc_name()), previewsPath("out.txt"),
                              previewsV1Path(clip.file_hash + "_thumb")})
        EXPECT_FALSE(fileExists(p)) << p;
    EXPECT_TRUE(fileExists(previewsV1Path("unrelated")));
    EXPECT_TRUE(dbkeeper::exists(clip).absent());
}

}  // namespace

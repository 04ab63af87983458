// Saving a clip's data into the download folder: the names chosen, names taken
// before, file names from outside kept inside the folder, and nothing written
// for data that does not decrypt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "search/save_clip.h"
#include "search/web_test_support.h"
#include "store/dbkeeper.h"

namespace fs = std::filesystem;
using norvane::test::clipDatabase;
using norvane::test::fileBytes;
using norvane::test::stdoutOf;
using norvane::test::storeClip;
using norvane::test::writeBytes;

namespace {

// Gives each test a download folder under HOME, which must be set. Tests compare the folder's
// whole content, so they count on finding it empty at the start.
class SaveClip : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
        folder = fs::path(std::getenv("HOME")) / "Downloads";
        fs::create_directories(folder);
    }
    // Sorted because a directory iterator promises no order. An opening bracket sorts before a
    // dot, so "h(0).txt" comes ahead of "h.txt".
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path folder;
};

}  // namespace

TEST_F(SaveClip, TextTakesTheHashAndThenNumberedNames) {
    const clipobj clip = storeClip("saved text", "text_txt", 100);
    const std::string h = clip.file_hash;
    // The same clip saved three times takes the plain name first, then numbers from zero, set
    // before the extension.
    EXPECT_EQ(saveClipData(clip, folder), folder / (h + ".txt"));
    EXPECT_EQ(saveClipData(clip, folder), folder / (h + "(0).txt"));
    EXPECT_EQ(saveClipData(clip, folder), folder / (h + "(1).txt"));
    EXPECT_EQ(names(), (std::vector<std::string>{h + "(0).txt", h + "(1).txt", h + ".txt"}));
    for (const auto& name : names()) EXPECT_EQ(fileBytes(folder / name), "saved text") << name;
}

TEST_F(SaveClip, NamesByTypeStayInsideTheFolder) {
    struct Case {
        std::string data, type, fileName, expected;
    };
    const std::string jpegData = std::string("\xFF\xD8\xFF", 3) + "jpeg";
    // Expected names keep only the part after the last slash or backslash. A name without an
    // extension comes out behind a dot, as "README" does. Pictures without a name take the hash of
    // their data and an extension that follows the leading bytes, not the stored type: both are
    // stored as image_png, yet end in .jpg and .gif.
    const std::vector<Case> cases = {
        {"report body", "file_pdf", "report.final.pdf", "report.final.pdf"},
        {"readme body", "file_unknow", "README", ".README"},
        {"escaping body", "file_unknow", "../x", ".x"},
        {"nested body", "file_txt", "../../etc/notes.txt", "notes.txt"},
        {"windows body", "file_txt", "..\\..\\win.ini", "win.ini"},
        {jpegData, "image_png", "", md5Hex(jpegData) + ".jpg"},
        {"GIF89a", "image_png", "", md5Hex(std::string("GIF89a")) + ".gif"},
        {"other body", "link", "", ".unknow"},
    };
    for (const Case& c : cases) {
        const clipobj clip = storeClip(c.data, c.type, 200, "content", c.fileName);
        const fs::path written = saveClipData(clip, folder);
        EXPECT_EQ(written, folder / c.expected) << c.fileName;
        EXPECT_EQ(fileBytes(folder / c.expected), c.data) << c.fileName;
    }
    // Nothing was written outside the folder.
    EXPECT_FALSE(fs::exists(folder.parent_path() / "x"));
    // One file for each case: no two shared a name, and no extra file was left behind.
    EXPECT_EQ(names().size(), cases.size());
}

TEST_F(SaveClip, RefusesWhatCannotBeSavedSafely) {
    const clipobj text = storeClip("will be damaged", "text_txt", 300);
    writeBytes(text.file_path(), "not a container");
    const clipobj dots = storeClip("dots", "file_unknow", 301, "content", "..");
    clipobj missing = storeClip("missing data", "text_txt", 302);
    fs::remove(missing.file_path());
    clipobj badHash = text;
    // Three characters replace three, so the altered hash keeps its length and a length check
    // alone would not catch it.
    badHash.file_hash = "../" + text.file_hash.substr(3);

    EXPECT_TRUE(saveClipData(text, folder).empty());
    EXPECT_TRUE(saveClipData(dots, folder).empty());
    EXPECT_TRUE(saveClipData(missing, folder).empty());
    EXPECT_TRUE(saveClipData(badHash, folder).empty());
    // A missing target folder is refused as well, not created on demand.
    EXPECT_TRUE(saveClipData(storeClip("no folder", "text_txt", 303), folder / "absent").empty());
    // A refused save must leave nothing behind, not even an empty file.
    EXPECT_TRUE(names().empty());
}

TEST_F(SaveClip, ATakenNameIsNeverReplacedOrFollowed) {
    const clipobj clip = storeClip("fresh data", "file_txt", 400, "content", "notes.txt");
    const fs::path outside = folder.parent_path() / "outside.txt";
    writeBytes(outside, "keep");
    // The wanted name is a link to a file outside. Opening it for writing would follow the link
    // and overwrite "keep", so the link has to count as a taken name.
    fs::create_symlink(outside, folder / "notes.txt");
    writeBytes(folder / "notes(0).txt", "older");
    // The plain name and number 0 are both taken, which leaves number 1.
    EXPECT_EQ(saveClipData(clip, folder), folder / "notes(1).txt");
    EXPECT_EQ(fileBytes(outside), "keep");
    EXPECT_EQ(fileBytes(folder / "notes(0).txt"), "older");
    EXPECT_EQ(fileBytes(folder / "notes(1).txt"), "fresh data");
}

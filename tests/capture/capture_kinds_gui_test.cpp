// Capture of images and file lists, and the clipboard write-back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "base/base64.h"
#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/image_utils.h"
#include "core/app_info.h"

#include <wx/mstream.h>
#include "capture/capture_test_support.h"

using namespace norvane::test;

namespace {

// Runs images and file lists through the clipboard in both directions: copied in, they are checked
// as a database row and a data file; stored clips are then written back and checked on the
// clipboard. Write-back tests wait with allChangesHandled before they look, since the clipboard's
// change notices arrive later. The manager's two counters tell a captured change from one skipped
// as its own, so a test notes them before the step it measures. Where order matters, rows first
// get old timestamps by hand, so that a move to the top shows.
std::string pngBytes(int width, int height) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 200, 30, 30);
    return imageBytes(image, wxBITMAP_TYPE_PNG);
}

// The path goes in unescaped, so this suits only names that need no percent-encoding. The closing
// CRLF lets entries be joined into a list with +.
std::string uriOf(const std::filesystem::path& path) { return "file://" + path.string() + "\r\n"; }

class CaptureKinds : public ClipboardTest {
protected:
    clipobj newest() { return dbkeeper::latest_clip(); }
};

TEST_F(CaptureKinds, PngImageIsStoredAsPrivateImage) {
    copy(pngBytes(64, 32), "image/png");
    ASSERT_EQ(rows(), 1);
    const clipobj clip = newest();
    EXPECT_EQ(clip.type, "image_png+zip+enc");
    EXPECT_TRUE(clip.secert);
    EXPECT_FALSE(clip.content.empty());
    // The row's content is a base64 JPEG thumbnail, 40 pixels wide for this 64-pixel image, while
    // the data file holds the bytes whose MD5 is the clip's hash.
    wxImage thumbnail;
    const std::string jpeg = base64DecodeOrEmpty(clip.content);
    // The stream reads the string's own buffer without copying it, so the string has to outlive
    // the stream.
    wxMemoryInputStream stream(jpeg.data(), jpeg.size());
    ASSERT_TRUE(thumbnail.LoadFile(stream, wxBITMAP_TYPE_JPEG));
    EXPECT_EQ(thumbnail.GetWidth(), 40);
    const std::string data = *clipfile::read(clip);
    EXPECT_EQ(md5Hex(data), clip.file_hash);
    EXPECT_EQ(manager->lastHash(), clip.file_hash);
}

// Without PNG, another image type the toolkit decodes is read, and stored as PNG.
TEST_F(CaptureKinds, ImageOfAnotherTypeIsStoredAsPng) {
    wxImage image(12, 6);
    image.SetRGB(wxRect(0, 0, 12, 6), 10, 120, 10);
    copy(imageBytes(image, wxBITMAP_TYPE_BMP), "image/bmp");
    ASSERT_EQ(rows(), 1);
    const clipobj clip = newest();
    EXPECT_EQ(clip.type, "image_png+zip+enc");
    wxImage stored;
    const std::string data = *clipfile::read(clip);
    wxMemoryInputStream stream(data.data(), data.size());
    ASSERT_TRUE(stored.LoadFile(stream, wxBITMAP_TYPE_PNG));
    // The image was encoded anew, so its size in pixels is compared and not the bytes copied.
    EXPECT_EQ(stored.GetWidth(), 12);
    EXPECT_EQ(stored.GetHeight(), 6);
}

TEST_F(CaptureKinds, FileListStoresTheFirstRegularFile) {
    const auto first = folder / "report.PDF";
    writeBytes(first, "%PDF body");
    writeBytes(folder / "second.txt", "second");
    copy(uriOf(first) + uriOf(folder / "second.txt"), "text/uri-list");
    ASSERT_EQ(rows(), 1);
    const clipobj clip = newest();
    // The hash and the size of 9 come from the file's bytes, but the content is just its name. The
    // type keeps the extension's capitals.
    EXPECT_EQ(clip.file_hash, md5Hex("%PDF body"));
    EXPECT_EQ(clip.type, "file_PDF+zip+enc");
    EXPECT_EQ(clip.file_name, "report.PDF");
    EXPECT_EQ(clip.content, "report.PDF");
    EXPECT_EQ(clip.file_size, 9);
    EXPECT_TRUE(clip.secert);
}

// A backslash is an ordinary character of a file name here, not a separator.
TEST_F(CaptureKinds, FileNameKeepsItsBackslash) {
    writeBytes(folder / "Q1\\report.txt", "quarter");
    // Written by hand because uriOf does not escape: %5C has to decode to the backslash of the
    // file created above.
    copy("file://" + folder.string() + "/Q1%5Creport.txt\r\n", "text/uri-list");
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(newest().file_name, "Q1\\report.txt");
    EXPECT_EQ(newest().type, "file_txt+zip+enc");
}

TEST_F(CaptureKinds, FileWithoutExtensionIsUnknown) {
    // The only dot starts the name, so it marks no extension.
    const auto file = folder / ".hidden";
    writeBytes(file, "dot file");
    copy(uriOf(file), "text/uri-list");
    EXPECT_EQ(newest().type, "file_unknow+zip+enc");
}

// `make` creates what the case needs under the given folder and returns the path to offer. It is a
// function because the test's folder is known only once the test runs.
struct NotAFile {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> make;
};

// GoogleTest calls this to show a parameter by its name instead of dumping its bytes.
void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.name; }

class CaptureNotAFile : public ClipboardTest, public ::testing::WithParamInterface<NotAFile> {};

// Nothing is stored, nothing hangs, and both hash records are cleared.
TEST_P(CaptureNotAFile, StoresNothing) {
    // Fills both hash records first; otherwise the checks below that they are empty would prove
    // nothing.
    copy("before");
    ASSERT_TRUE(captured(md5Hex("before")));
    copy(uriOf(GetParam().make(folder)), "text/uri-list");
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(manager->lastHash().empty());
    EXPECT_TRUE(AppInfo::instance().lastClipHash().hash.empty());
}

// Opening a FIFO without a writer blocks, and /dev/zero never reaches an end, so a capture that
// simply read the path would never return.
const NotAFile kNotFiles[] = {
    {"Folder",
     [](const std::filesystem::path& base) {
         std::filesystem::create_directories(base / "folder");
         return base / "folder";
     }},
    {"Fifo",
     [](const std::filesystem::path& base) {
         ::mkfifo((base / "pipe").c_str(), 0600);
         return base / "pipe";
     }},
    {"EndlessDevice", [](const std::filesystem::path&) { return std::filesystem::path("/dev/zero"); }},
    {"Missing", [](const std::filesystem::path& base) { return base / "gone.txt"; }},
};

INSTANTIATE_TEST_SUITE_P(Paths, CaptureNotAFile, ::testing::ValuesIn(kNotFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike a path that is no regular file, a file one byte over the limit keeps the record of the
// last clip.
TEST_F(CaptureKinds, FileAboveTheLimitLeavesHashRecords) {
    copy("before");
    ASSERT_TRUE(captured(md5Hex("before")));
    const auto big = folder / "big.bin";
    writeBytes(big, std::string(ClipboardManager::kMaxClipSize + 1, 'x'));
    copy(uriOf(big), "text/uri-list");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(manager->lastHash(), md5Hex("before"));
}

// The limit is inclusive: exactly kMaxClipSize bytes are still stored.
TEST_F(CaptureKinds, FileAtTheLimitIsStored) {
    const auto file = folder / "limit.bin";
    const std::string bytes(ClipboardManager::kMaxClipSize, 'y');
    writeBytes(file, bytes);
    copy(uriOf(file), "text/uri-list");
    EXPECT_EQ(newest().file_hash, md5Hex(bytes));
}

TEST_F(CaptureKinds, WebLinksInAUriListAreNoFileList) {
    copy("https://example.org/\r\n", "text/uri-list");
    // The link is not stored as text either.
    EXPECT_EQ(rows(), 0);
}

TEST_F(CaptureKinds, WritingBackAnOldTextMovesItUpWithoutANewRow) {
    copy("old one");
    copy("new one");
    // With 1000 against 2000 the old text is clearly second, so finding it first later shows that
    // the write-back moved it.
    dbkeeper::set_timestamp(md5Hex("old one"), 1000);
    dbkeeper::set_timestamp(md5Hex("new one"), 2000);
    clipobj old;
    // The hash alone is enough to look the clip up; fetch fills in the rest.
    old.file_hash = md5Hex("old one");
    ASSERT_TRUE(dbkeeper::fetch(old).present());
    const uint64_t runs = manager->capturesRun();
    const uint64_t skipped = manager->ownChangesSkipped();
    manager->setClipboard(old);
    ASSERT_TRUE(allChangesHandled());
    EXPECT_GT(manager->ownChangesSkipped(), skipped);
    EXPECT_EQ(paste("UTF8_STRING"), "old one");
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(hashesNewestFirst().front(), old.file_hash);
    EXPECT_NE(field("change_timestamp", old.file_hash), "0");
    // No capture ran, so the row's new place comes from the write-back itself and not from reading
    // the clipboard again.
    EXPECT_EQ(manager->capturesRun(), runs);
}

TEST_F(CaptureKinds, WritingBackTheNewestChangesNoRow) {
    copy("only one");
    clipobj clip = newest();
    const std::string before = field("timestamp", clip.file_hash);
    dbkeeper::mark_pushed(clip);
    manager->setClipboard(clip);
    ASSERT_TRUE(allChangesHandled());
    // The clip is already at the top, so writing it back leaves its time as it was.
    EXPECT_EQ(field("timestamp", clip.file_hash), before);
}

TEST_F(CaptureKinds, TextWithoutDataFileLeavesClipboardAlone) {
    clipobj clip = makeClip("no file", 100, "text_txt+enc");
    dbkeeper::save(clip);
    manager->setClipboard(clip);
    ASSERT_TRUE(allChangesHandled());
    // Both counters at zero show that the clipboard did not change at all: there was no write to
    // skip and no outside change to capture.
    EXPECT_EQ(manager->ownChangesSkipped(), 0u);
    EXPECT_EQ(manager->capturesRun(), 0u);
}

TEST_F(CaptureKinds, ImageWrittenBackCarriesItsHashAndIsNotStoredAgain) {
    copy(pngBytes(30, 30), "image/png");
    clipobj image = newest();
    copy("later text");
    // Times are in seconds: both rows are moved into the past so that the
    // written-back image cannot share its new time with the text.
    dbkeeper::set_timestamp(newest().file_hash, 2000);
    dbkeeper::set_timestamp(image.file_hash, 1000);
    manager->setClipboard(image);
    ASSERT_TRUE(allChangesHandled());
    // The hash travels beside the picture in a private format, by which a later capture can
    // recognise the clip.
    EXPECT_EQ(paste("clip::hash"), image.file_hash);
    EXPECT_EQ(hashesNewestFirst().front(), image.file_hash);

    // The write's own changes are not captured; a capture that reads the
    // image all the same (at the next start) finds its hash.
    const uint64_t runs = manager->capturesRun();
    // Asks for a read outright, since the listener skipped the write. The image is recognised: no
    // third row appears, and the last hash ends up empty instead of naming the image.
    manager->catchClipboard();
    ASSERT_TRUE(waitUntil([&] { return manager->capturesRun() > runs; }));
    EXPECT_EQ(rows(), 2);
    EXPECT_TRUE(manager->lastHash().empty());
}

TEST_F(CaptureKinds, MalformedPrivateHashIsIgnored) {
    wxImage picture(16, 16);
    picture.SetRGB(wxRect(0, 0, 16, 16), 10, 200, 10);
    // The test writes through the toolkit and not through the manager, so the change counts as an
    // outside copy and is captured.
    ASSERT_TRUE(wxTheClipboard->Open());
    // The composite takes over the objects added to it, and the clipboard takes over the
    // composite, so nothing is deleted here.
    auto* composite = new wxDataObjectComposite();
    composite->Add(new wxBitmapDataObject(wxBitmap(picture)), false);
    auto* hash = new wxCustomDataObject(wxDataFormat("clip::hash"));
    const std::string bad = "../../not-a-hash";
    hash->SetData(bad.size(), bad.data());
    composite->Add(hash, true);
    // Noted before SetData, or a capture that finished quickly would be missed and the wait below
    // would run out.
    const uint64_t runs = manager->capturesRun();
    ASSERT_TRUE(wxTheClipboard->SetData(composite));
    wxTheClipboard->Close();
    ASSERT_TRUE(waitUntil([&] { return manager->capturesRun() > runs; }));
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(newest().type, "image_png+zip+enc");
}

TEST_F(CaptureKinds, FileClipIsWrittenBackAsAPathInPreviews) {
    const auto file = folder / "notes.txt";
    writeBytes(file, "file body");
    copy(uriOf(file), "text/uri-list");
    clipobj clip = newest();
    manager->setClipboard(clip);
    ASSERT_TRUE(allChangesHandled());
    const std::string list = paste("text/uri-list");
    // The clip is offered as an exported copy under its own name, not as the path it was copied
    // from. That path is not captured as another file, so one row remains.
    EXPECT_NE(list.find("Library/previews/notes.txt"), std::string::npos) << list;
    EXPECT_EQ(rows(), 1);
}

// A file clip whose data is gone puts nothing on the clipboard: neither an
// empty file nor the one its earlier export left in "previews".
TEST_F(CaptureKinds, FileClipWithoutDataLeavesClipboardAlone) {
    const auto file = folder / "gone.txt";
    writeBytes(file, "file body");
    copy(uriOf(file), "text/uri-list");
    const clipobj clip = newest();
    // This first write-back leaves the export in "previews" that the second one must not fall back
    // on.
    manager->setClipboard(clip);
    ASSERT_TRUE(allChangesHandled());
    // Puts known content on the clipboard, so that the refused write can be seen to leave it in
    // place.
    copy("later text");

    removePath(filesV1Path(clip.file_hash), false);
    const uint64_t skipped = manager->ownChangesSkipped();
    manager->setClipboard(clip);
    ASSERT_TRUE(allChangesHandled());
    EXPECT_EQ(manager->ownChangesSkipped(), skipped);
    EXPECT_EQ(paste("UTF8_STRING"), "later text");
}

TEST_F(CaptureKinds, SetTextStoresNothing) {
    // Empty text is not written at all, so there is no change of its own to skip.
    manager->setText("");
    ASSERT_TRUE(allChangesHandled());
    EXPECT_EQ(manager->ownChangesSkipped(), 0u);
    manager->setText("composed");
    ASSERT_TRUE(allChangesHandled());
    EXPECT_EQ(paste("UTF8_STRING"), "composed");
    EXPECT_EQ(rows(), 0);
}

// A write that puts nothing on the clipboard (here: no text) must not make
// the listener skip the next outside copy.
TEST_F(CaptureKinds, RefusedWriteDoesNotSkipTheNextCopy) {
    EXPECT_FALSE(manager->writeData({SelectionContent::Kind::Text, "", {}, {}}));
    copy("after the refused write");
    // Had the refused write left a skip pending, it would have used up this copy and the count
    // would be 0.
    EXPECT_EQ(rows(), 1);
}

}  // namespace

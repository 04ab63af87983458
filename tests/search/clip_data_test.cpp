// The clip-data host: content types by clip type, thumbnails made once,
// TIFF served as JPEG, streaming of large data, and what the host refuses.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/imagtiff.h>
#include <wx/mstream.h>

#include <dirent.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "base/data_paths.h"
#include "search/data_web_view_handler.h"
#include "search/page_requests.h"
#include "search/web_test_support.h"

namespace fs = std::filesystem;
using norvane::test::clipDatabase;
using norvane::test::pageRequest;
using norvane::test::run;
using norvane::test::stdoutOf;
using norvane::test::storeClip;
using norvane::test::webRequest;

namespace {

// Needs the image handler for the type to be registered, which SetUpTestSuite does. It uses
// EXPECT_TRUE because the fatal ASSERT form cannot be used in a function that returns a value.
std::string encoded(int width, int height, wxBitmapType type) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 30, 140, 220);
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, type));
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// The format is detected from the bytes, so a test that wants to know the format has to check the
// content type or the leading bytes itself.
wxImage decoded(const std::string& bytes) {
    wxMemoryInputStream in(bytes.data(), bytes.size());
    return wxImage(in, wxBITMAP_TYPE_ANY);
}

// Byte offset of this process's open descriptor on `path`; -1 when none is open.
long long openOffset(const fs::path& path) {
    // Relies on Linux: /proc/self/fd has one symbolic link per open descriptor, and fdinfo has a
    // file of the same name with the descriptor's state.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // The error_code overload keeps a link that cannot be read from throwing; such an entry
        // fails the comparison and is passed over.
        std::error_code ec;
        // The links hold absolute paths, so the wanted path is made absolute before comparing.
        if (fs::read_symlink(entry.path(), ec) != fs::absolute(path)) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        long long value = -1;
        // The file consists of pairs such as "pos: 4096". Reading stops at a pair whose value is
        // not a number, and the search goes on with the next descriptor.
        while (info >> key >> value)
            if (key == "pos:") return value;
    }
    return -1;
}

class ClipData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // wxImage takes ownership of the handlers, which is why they are never deleted here;
        // CleanUpHandlers frees them after the last test of the suite.
        wxImage::AddHandler(new wxPNGHandler);
        wxImage::AddHandler(new wxJPEGHandler);
        wxImage::AddHandler(new wxTIFFHandler);
    }
    static void TearDownTestSuite() { wxImage::CleanUpHandlers(); }
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // The path is given with its leading slash and may include a query. Without headers the
    // request has no Origin, a case the host accepts.
    std::shared_ptr<norvane::test::RecordingReply> get(const std::string& path,
                                                       std::vector<std::pair<std::string, std::string>> headers = {}) {
        return run(handler, webRequest(webAddress(kDataHost, path), std::move(headers)));
    }
    // A new fixture object is made for each test, so nothing held in the handler carries over from
    // one test to another.
    DataWebViewHandler handler;
};

}  // namespace

TEST_F(ClipData, ContentTypeFollowsTheClipType) {
    using Finish = WebReply::Finish;
    const std::string png = encoded(4, 3, wxBITMAP_TYPE_PNG);
    const std::string jpeg = encoded(4, 3, wxBITMAP_TYPE_JPEG);
    struct Case {
        std::string data, type, contentType;
        Finish finish;
    };
    // For image types the leading bytes decide: a JPEG stored as image_png is announced as
    // image/jpg, and unrecognised data falls back to image/png. For file types the name after
    // file_ decides, and it is case-sensitive, so file_PDF becomes application/octet-stream. So
    // does file_html, which keeps a page from treating stored markup as a document.
    const Case cases[] = {
        {"plain text", "text_txt+enc", "text/plain; charset=utf-8", Finish::Data},
        {png, "image_png+zip+enc", "image/png", Finish::Data},
        {jpeg, "image_png", "image/jpg", Finish::Data},
        {"GIF89a....", "image_png", "image/gif", Finish::Data},
        {"RIFF....WEBP", "image_png", "image/png", Finish::Data},
        {"%PDF-1.4", "file_pdf+zip+enc", "application/pdf", Finish::Data},
        {"mp4 bytes", "file_mp4", "video/mp4", Finish::Data},
        {"webm bytes", "file_webm", "video/webm", Finish::Data},
        {"jpeg file", "file_jpeg", "image/jpeg", Finish::Data},
        {"tiff file", "file_tiff", "image/tiff", Finish::Data},
        {"PDF caps", "file_PDF", "application/octet-stream", Finish::Data},
        {"unknown file", "file_unknow", "application/octet-stream", Finish::Data},
        {"<script>", "file_html", "application/octet-stream", Finish::Data},
        {"odd", "imag_png", "", Finish::Error},
    };
    int64_t ts = 1000;
    for (const Case& c : cases) {
        const clipobj clip = storeClip(c.data, c.type, ++ts);
        auto reply = get("/" + clip.file_hash);
        // The status is 200 even for the unknown type imag_png; that reply differs by its Error
        // finish and its empty content type.
        EXPECT_EQ(reply->status(), 200) << c.type;
        EXPECT_EQ(reply->contentType(), c.contentType) << c.type;
        EXPECT_EQ(reply->finish(), c.finish) << c.type;
        if (c.finish == Finish::Data) {
            EXPECT_EQ(reply->body(), c.data) << c.type;
        }
        // Checked outside the branch above, so the error reply must have both headers too.
        EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), "norvane://page");
    }
}

TEST_F(ClipData, RefusedAddressesAndOrigins) {
    const clipobj clip = storeClip("served", "text_txt", 1000);
    // The file really exists in the data directory, so the 404 for the climbing paths shows that
    // the path was refused and not that there was nothing to find.
    const fs::path victim = dataPath("victim");
    std::ofstream(victim) << "secret";
    struct Case {
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const Case cases[] = {
        {"/" + clip.file_hash, {}, 200},
        {"/any/path/" + clip.file_hash + "?size=big", {{"Origin", "norvane://page"}}, 200},
        {"/" + clip.file_hash, {{"Origin", "norvane://api"}}, 403},
        {"/" + clip.file_hash, {{"Origin", "https://example.com"}}, 403},
        {"/" + clip.file_hash, {{"Origin", "null"}}, 403},
        {"/", {}, 403},
        {"/" + clip.file_hash + "/", {}, 403},
        {"/" + std::string(32, '0'), {}, 404},
        {"/" + md5Hex("stored nowhere"), {}, 404},
        {"/" + clip.file_hash.substr(0, 31) + "A", {}, 404},
        {"/..%2F..%2Fvictim", {}, 404},
        {"/files_v1/../../victim", {}, 404},
        {"/" + clip.file_hash + "?size=thumbnail", {}, 404},
    };
    for (const Case& c : cases) {
        auto reply = get(c.path, c.headers);
        EXPECT_EQ(reply->status(), c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(reply->body(), "served") << c.path;
        } else {
            EXPECT_EQ(reply->finish(), WebReply::Finish::Error) << c.path;
        }
    }
}

TEST_F(ClipData, ADataFileWhoseRowIsGoneIsNotServed) {
    const clipobj clip = storeClip("orphan", "text_txt", 1000);
    dbkeeper::del_hash(clip.file_hash);
    // Makes sure the data file outlived its row. Without this check the 404 could just mean that
    // the file was gone, and the test would not show that the row decides.
    ASSERT_TRUE(fs::exists(filesV1Path(clip.file_hash)));
    EXPECT_EQ(get("/" + clip.file_hash)->status(), 404);
}

TEST_F(ClipData, ThumbnailIsMadeOnceAndCached) {
    const clipobj clip = storeClip(encoded(800, 400, wxBITMAP_TYPE_PNG), "image_png+zip+enc", 1000);
    const fs::path cache = previewsV1Path("thumbnail_260_" + clip.file_hash);
    auto reply = get("/" + clip.file_hash + "?size=thumbnail");
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(reply->contentType(), "image/jpeg");
    const std::string jpeg = reply->body();
    EXPECT_EQ(static_cast<unsigned char>(jpeg.at(0)), 0xFF);
    const wxImage thumbnail = decoded(jpeg);
    // The height is fixed at 260 and the width follows the proportions: 800 * 260 / 400 = 520.
    EXPECT_EQ(thumbnail.GetHeight(), 260);
    EXPECT_EQ(thumbnail.GetWidth(), 520);
    ASSERT_TRUE(fs::exists(cache));
    // The cache file is larger than the JPEG that was served, so its contents are not the plain
    // picture and cannot be compared with the body directly.
    EXPECT_EQ(fs::file_size(cache) > jpeg.size(), true);

    // The data file changed under the same name: the cached thumbnail stays.
    clipobj changed = clip;
    ASSERT_TRUE(clipfile::save(encoded(100, 100, wxBITMAP_TYPE_PNG), changed));
    // Together with the equal body, the unchanged write time shows that the cached file was used
    // and not made again with the same result.
    const auto before = fs::last_write_time(cache);
    // When size appears twice the last one counts, so this asks for the thumbnail. The next
    // request ends in full and gets the PNG data, and the one after it shows that a stray x
    // without "=" changes nothing.
    EXPECT_EQ(get("/" + clip.file_hash + "?size=small&size=thumbnail")->body(), jpeg);
    EXPECT_EQ(fs::last_write_time(cache), before);
    EXPECT_EQ(get("/" + clip.file_hash + "?size=thumbnail&size=full")->contentType(), "image/png");
    EXPECT_EQ(get("/" + clip.file_hash + "?size=thumbnail&x")->body(), jpeg);

    // Small pictures are enlarged to the same height.
    const clipobj small = storeClip(encoded(30, 20, wxBITMAP_TYPE_PNG), "image_png", 1001);
    const wxImage grown = decoded(get("/" + small.file_hash + "?size=thumbnail")->body());
    EXPECT_EQ(grown.GetHeight(), 260);
    // The scale is 260 / 20 = 13, so the width becomes 30 * 13 = 390.
    EXPECT_EQ(grown.GetWidth(), 390);
    // Data that is no picture has no thumbnail.
    const clipobj text = storeClip("no picture", "image_png", 1002);
    EXPECT_EQ(get("/" + text.file_hash + "?size=thumbnail")->status(), 404);
    // The empty prefix matches any name, so the temporary directory must be empty after successful
    // and failed thumbnails alike.
    EXPECT_TRUE(norvane::test::namesStartingWith(tmpPath("", false), "").empty());
}

TEST_F(ClipData, TiffIsServedAsItsCachedJpegCopy) {
    // The clip type says PNG while the bytes are TIFF, so the conversion depends on the content.
    const clipobj clip = storeClip(encoded(50, 40, wxBITMAP_TYPE_TIFF), "image_png+zip+enc", 1000);
    auto reply = get("/" + clip.file_hash);
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(reply->contentType(), "image/jpeg");
    const wxImage copy = decoded(reply->body());
    EXPECT_EQ(copy.GetWidth(), 50);
    EXPECT_EQ(copy.GetHeight(), 40);
    EXPECT_TRUE(fs::exists(previewsV1Path("tiff_" + clip.file_hash)));

    // A TIFF whose copy cannot be made answers an empty JPEG body.
    const clipobj broken = storeClip("II*\x01 not really a tiff", "image_png", 1001);
    auto empty = get("/" + broken.file_hash);
    EXPECT_EQ(empty->status(), 200);
    EXPECT_EQ(empty->contentType(), "image/jpeg");
    EXPECT_EQ(empty->body(), "");
}

TEST_F(ClipData, ALargeImageStreamsChunkByChunk) {
    std::string big(20 * 1024 * 1024, '\0');
    // The multiplication spreads the bytes irregularly, so a chunk that is lost, repeated or out
    // of order shows up in the final comparison. Uniform data would hide that.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    big[0] = static_cast<char>(0x89);
    const clipobj clip = storeClip(big, "image_png", 1000);
    auto reply = get("/" + clip.file_hash);
    ASSERT_EQ(reply->finish(), WebReply::Finish::Data);
    ASSERT_TRUE(reply->data);
    // The length is known up front, before the stream has been read.
    EXPECT_EQ(reply->data->GetLength(), static_cast<wxFileOffset>(big.size()));
    char buffer[4096];
    reply->data->Read(buffer, sizeof buffer);
    ASSERT_EQ(reply->data->LastRead(), sizeof buffer);
    // Only the chunks that were asked for have been read from the file.
    const long long offset = openOffset(clip.file_path());
    // A closed file would give -1, so this also shows that the stream still holds the data file
    // open between reads.
    EXPECT_GT(offset, 0);
    // The limit is 26 + 5 * 1041 = 5231 bytes of file for the 4096 bytes asked for, against more
    // than 20 million in the whole clip. A larger read buffer in this test needs a larger limit.
    EXPECT_LE(offset, 26 + 5 * 1041);
    std::string rest(buffer, sizeof buffer);
    rest.reserve(big.size());
    while (true) {
        reply->data->Read(buffer, sizeof buffer);
        if (reply->data->LastRead() == 0) break;
        rest.append(buffer, reply->data->LastRead());
    }
    // Compared as a bool so that a failure does not print two strings of 20 MiB.
    EXPECT_TRUE(rest == big);
}

TEST(ClipDataQuery, ParseQuery) {
    // Pieces are split at "&", then at their first "=", and decoded after that: a=1=2 keeps the
    // value 1=2, and the %26 in d%26e becomes part of the value instead of a separator. An empty
    // key or value is kept, and a repeated key takes its last value.
    const std::pair<std::string, std::map<std::string, std::string>> cases[] = {
        {"", {}},
        {"size=thumbnail", {{"size", "thumbnail"}}},
        {"size=a&size=b", {{"size", "b"}}},
        {"size=thumbnail&", {{"size", "thumbnail"}}},
        {"a=1=2&b%20c=d%26e", {{"a", "1=2"}, {"b c", "d&e"}}},
        {"x=&=y", {{"x", ""}, {"", "y"}}},
        // A piece without "=" and an empty piece are passed over; the others count.
        {"size", {}},
        {"size=thumbnail&x", {{"size", "thumbnail"}}},
        {"x&size=thumbnail", {{"size", "thumbnail"}}},
        {"&&x=&", {{"x", ""}}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(parseQuery(query), expected) << query;
}

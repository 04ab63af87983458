// Image helpers on real toolkit images: scaling, encoded bytes, thumbnails.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/mstream.h>

#include "base/base64.h"
#include "base/image_utils.h"

namespace {

class Images : public ::testing::Test {
protected:
    // wxImage keeps its handlers in one global list and owns them once added, so they are made
    // once for the suite and freed by CleanUpHandlers. The TIFF check in BytesRoundTripAsPng
    // relies on no handler for that type being added here.
    static void SetUpTestSuite() {
        wxImage::AddHandler(new wxPNGHandler);
        wxImage::AddHandler(new wxJPEGHandler);
    }
    static void TearDownTestSuite() { wxImage::CleanUpHandlers(); }

    static wxImage decode(const std::string& bytes, wxBitmapType type) {
        // The stream reads the string's memory in place; that is enough, because the image is
        // decoded in full before this function returns.
        wxMemoryInputStream in(bytes.data(), bytes.size());
        return wxImage(in, type);
    }
};

TEST_F(Images, ScaleToBox) {
    struct Case {
        int w, h;
        float box;
        int outW, outH;
    };
    // The longer side becomes the box and the other follows, rounded down but at least 1.
    // 1920x1080 in 40 gives 1080 * 40 / 1920 = 22.5, so 22; 2x400 gives 0.2, raised to 1. Images
    // smaller than the box are enlarged.
    const Case cases[] = {
        {1920, 1080, 40, 40, 22}, {2, 400, 40, 1, 40},    {400, 2, 40, 40, 1},  {10, 10, 40, 40, 40},
        {1, 1, 40, 40, 40},       {300, 200, 16, 16, 10}, {5000, 1, 40, 40, 1},
    };
    for (const auto& c : cases) {
        wxImage source(c.w, c.h);
        const wxImage scaled = scaleToBox(source, c.box);
        ASSERT_TRUE(scaled.IsOk()) << c.w << "x" << c.h;
        EXPECT_EQ(scaled.GetWidth(), c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(scaled.GetHeight(), c.outH) << c.w << "x" << c.h;
        EXPECT_EQ(source.GetWidth(), c.w) << "source untouched";
    }
}

TEST_F(Images, EmptyImagesGiveEmptyResults) {
    const wxImage empty;
    EXPECT_FALSE(scaleToBox(empty, 40).IsOk());
    EXPECT_EQ(imageBytes(empty, wxBITMAP_TYPE_PNG), "");
    EXPECT_EQ(thumbnailBase64(empty), "");
}

TEST_F(Images, BytesRoundTripAsPng) {
    wxImage image(7, 3);
    image.SetRGB(2, 1, 10, 200, 30);
    const std::string png = imageBytes(image, wxBITMAP_TYPE_PNG);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(imageTypeOf(png), "png");
    const wxImage back = decode(png, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(back.IsOk());
    EXPECT_EQ(back.GetWidth(), 7);
    // PNG loses nothing, so the pixel set above must come back exactly.
    EXPECT_EQ(back.GetGreen(2, 1), 200);
    EXPECT_EQ(imageBytes(image, wxBITMAP_TYPE_TIFF), "") << "no handler for the type";
}

TEST_F(Images, ThumbnailIsABase64Jpeg) {
    wxImage image(1920, 1080);
    const std::string jpeg = base64Decode(thumbnailBase64(image));
    // JPEG is lossy, so only the type and the size are compared, not the pixels.
    EXPECT_EQ(imageTypeOf(jpeg), "jpg");
    const wxImage thumb = decode(jpeg, wxBITMAP_TYPE_JPEG);
    ASSERT_TRUE(thumb.IsOk());
    EXPECT_EQ(thumb.GetWidth(), 40);
    EXPECT_EQ(thumb.GetHeight(), 22);
}

TEST(ImageType, FromTheFirstByte) {
    // These literals end at their first zero byte, so "MM\0*" arrives as just "MM". An
    // unrecognised start such as "BM" counts as png, while empty input has its own answer, spelled
    // "unknow".
    const std::pair<std::string, const char*> cases[] = {
        {"GIF89a", "gif"},  {"II*\0", "tiff"}, {"MM\0*", "tiff"}, {"\xff\xd8\xff", "jpg"},
        {"\x89PNG", "png"}, {"BM", "png"},     {"", "unknow"},
    };
    for (const auto& [bytes, type] : cases) EXPECT_EQ(imageTypeOf(bytes), type);
}

}  // namespace

// The web and help pages are sealed in the program and open to their source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/embedded_resources.h"

namespace fs = std::filesystem;

namespace {
// Compares resources built into the program with their files in the source tree: the pages must be
// stored sealed and open to exactly the bytes of their files, while a picture is stored as it is.
// The expected bytes are read in binary mode from the resources folder under NORVANE_SOURCE_DIR,
// which must be set, since a null from getenv cannot form a path.
std::string sourceOf(const std::string& name) {
    std::ifstream in(fs::path(std::getenv("NORVANE_SOURCE_DIR")) / "resources" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(EmbeddedPages, SealedAndReadBackThroughTheLocalContainer) {
    for (const char* name : {"web/index.html", "help/preview.html"}) {
        const auto page = findEmbeddedResource(name);
        ASSERT_TRUE(page) << name;
        EXPECT_TRUE(page->sealed);
        EXPECT_EQ(page->bytes.find("<html"), std::string_view::npos) << "stored in the clear: " << name;
        EXPECT_FALSE(plainResource(name));
        const std::string source = sourceOf(name);
        // A file that cannot be opened reads as an empty string, and openResource gives an empty
        // string for an unknown name, so without this check two failures would compare equal.
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(openResource(name), source);
    }
}

TEST(EmbeddedPages, PicturesArePlainAndUnknownNamesAreEmpty) {
    const auto picture = findEmbeddedResource("image/64-mac-task.png");
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->sealed);
    EXPECT_EQ(picture->bytes, sourceOf("image/64-mac-task.png"));
    EXPECT_EQ(openResource("image/64-mac-task.png"), sourceOf("image/64-mac-task.png"));
    EXPECT_EQ(openResource("web/missing.html"), "");
    EXPECT_FALSE(findEmbeddedResource("key/dsa_pub.pem"));
}

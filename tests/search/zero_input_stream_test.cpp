// Streaming sealed data files: lengths, byte-at-a-time reads, the end of the
// stream, damaged files, and the image format from the first byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/data_paths.h"
#include "base/local_container.h"
#include "search/zero_input_stream.h"

namespace fs = std::filesystem;

namespace {

// The multiplier 131 is odd, so all 256 byte values, zero included, occur before the pattern
// repeats; it starts 7, 138, 13. A reader that stops at a zero byte or mishandles values above 127
// fails the comparison.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes;
}

// Reuses the name it is given, so the damage cases get a freshly sealed file each time. The check
// is an EXPECT because ASSERT cannot be used in a function that returns a value.
fs::path sealedFile(const std::string& name, const std::string& plain) {
    const fs::path path = tmpPath(name, false);
    EXPECT_TRUE(localEncryptToFile(plain, path));
    return path;
}

void corruptByte(const fs::path& path, std::streamoff at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(at);
    char c = 0;
    file.get(c);
    // A file stream must be repositioned between reading and writing. XOR with a non-zero value
    // changes the byte whatever it held.
    file.seekp(at);
    file.put(static_cast<char>(c ^ 0x5A));
}

// Reads one byte at a time; `eofBeforeEnd` is set when the stream claimed its
// end while bytes were still to come.
std::string readByBytes(wxZeroInputStream& stream, size_t expected, bool& eofBeforeEnd) {
    std::string out;
    eofBeforeEnd = false;
    char c;
    while (true) {
        // Eof is asked before the read, as a caller that stops on it would lose the remaining
        // bytes if it came early. The loop itself ends only on an empty read.
        if (out.size() < expected && stream.Eof()) eofBeforeEnd = true;
        stream.Read(&c, 1);
        if (stream.LastRead() == 0) break;
        out.push_back(c);
    }
    return out;
}

}  // namespace

TEST(ZeroInputStream, LengthsAndWholeContentThroughOneByteReads) {
    // The sizes sit on and beside the 1024-byte chunk limits; 5000 leaves a partial fifth chunk of
    // 904 bytes.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{2048}, size_t{5000}}) {
        const std::string plain = pattern(size);
        const fs::path path = sealedFile("s" + std::to_string(size), plain);
        wxZeroInputStream stream(path);
        EXPECT_TRUE(stream.IsOk()) << size;
        EXPECT_EQ(stream.GetLength(), static_cast<wxFileOffset>(size)) << size;
        EXPECT_FALSE(stream.IsSeekable());
        bool early = false;
        EXPECT_EQ(readByBytes(stream, size, early), plain) << size;
        EXPECT_FALSE(early) << size;
        EXPECT_TRUE(stream.Eof()) << size;
        EXPECT_NE(stream.GetLastError(), wxSTREAM_READ_ERROR) << size;
        EXPECT_EQ(stream.TellI(), static_cast<wxFileOffset>(size)) << size;
    }
    // Empty content still takes one chunk: 26 bytes of prefix and 17 of chunk overhead make 43. A
    // full chunk gives 26 + 1024 + 17 = 1067, so no empty chunk follows it.
    EXPECT_EQ(fs::file_size(tmpPath("s0", false)), 43u);
    EXPECT_EQ(fs::file_size(tmpPath("s1024", false)), 1067u);
}

TEST(ZeroInputStream, ADamagedOrCutFileEndsWithAReadError) {
    const std::string plain = pattern(3000);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        size_t delivered;
    };
    // The 3000 bytes split into 1024, 1024 and 952, and a full chunk takes 1041 bytes on disk.
    // Offset 26 + 1041 + 100 = 1167 therefore hits the second chunk, and only the first 1024 bytes
    // come out. Cutting at 26 + 2 * 1041 = 2108 leaves two whole chunks, neither marked as the
    // last, so 2048 bytes come out before the error.
    const Case cases[] = {
        {"second chunk altered", [](const fs::path& p) { corruptByte(p, 26 + 1041 + 100); }, 1024},
        {"header altered", [](const fs::path& p) { corruptByte(p, 3); }, 0},
        {"selector changed", [](const fs::path& p) { corruptByte(p, 24); }, 0},
        {"final chunk cut off", [](const fs::path& p) { fs::resize_file(p, 26 + 2 * 1041); }, 2048},
        {"cut inside a chunk", [](const fs::path& p) { fs::resize_file(p, 26 + 1041 + 500); }, 1024},
        {"prefix only", [](const fs::path& p) { fs::resize_file(p, 26); }, 0},
    };
    for (const Case& c : cases) {
        const fs::path path = sealedFile("damaged", plain);
        c.damage(path);
        wxZeroInputStream stream(path);
        std::string out(4000, '\0');
        stream.Read(out.data(), out.size());
        EXPECT_EQ(stream.LastRead(), c.delivered) << c.name;
        EXPECT_EQ(out.substr(0, c.delivered), plain.substr(0, c.delivered)) << c.name;
        EXPECT_EQ(stream.GetLastError(), wxSTREAM_READ_ERROR) << c.name;
        // Eof would make a cut file look complete; the error must be the only sign of the end, and
        // the next read must give nothing more.
        EXPECT_FALSE(stream.Eof()) << c.name;
        stream.Read(out.data(), out.size());
        EXPECT_EQ(stream.LastRead(), 0u) << c.name;
    }
}

// An empty sealed file also has length 0; IsOk and the read error tell the two apart.
TEST(ZeroInputStream, AMissingFileIsNotOkAndReadsNothing) {
    wxZeroInputStream stream(tmpPath("absent", false));
    EXPECT_FALSE(stream.IsOk());
    EXPECT_EQ(stream.GetLength(), 0);
    char c;
    stream.Read(&c, 1);
    EXPECT_EQ(stream.LastRead(), 0u);
    EXPECT_EQ(stream.GetLastError(), wxSTREAM_READ_ERROR);
}

TEST(ZeroInputStream, ImageFormatFromTheFirstByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"GIF89a", "gif"},  {"II*\0", "tiff"},   {"MM\0*", "tiff"}, {"\xFF\xD8\xFF", "jpg"},
        {"\x89PNG", "png"}, {"RIFFWEBP", "png"}, {"", "png"},
    };
    // A string made from a literal stops at its first NUL, so the TIFF entries hold only "II*" and
    // "MM". Unrecognised and empty content falls back to png, as does an absent file.
    for (const auto& [bytes, format] : cases) EXPECT_EQ(imageFileFormat(sealedFile("image", bytes)), format) << format;
    EXPECT_EQ(imageFileFormat(tmpPath("absent", false)), "png");
}

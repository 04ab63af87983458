// Capture of clipboard changes made by an outside program (xclip).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "base/digests.h"
#include "base/image_utils.h"

#include "capture/capture_test_support.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/clipboard_keeper.h"

using namespace norvane::test;

namespace {

class Capture : public ClipboardTest {
protected:
    // The test owner takes the clipboard the way `way` says (see
    // refusing_owner.cpp); returns once it owns it.
    void ownerTakes(const std::string& way, const std::string& given = {}) {
        const unsigned long before = ClipboardKeeper::clipboardOwner();
        std::vector<std::string> command{
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "refusing_owner").string(), way};
        if (!given.empty()) command.push_back(given);
        asked = folder / ("asked" + std::to_string(++ownersStarted));
        ::setenv("REFUSING_OWNER_ASKED", asked.c_str(), 1);
        refusing = std::make_unique<Subprocess>(command, false);
        ASSERT_TRUE(waitUntil([&] {
            const unsigned long owner = ClipboardKeeper::clipboardOwner();
            return owner != 0 && owner != before;
        }));
    }
    // The same; returns once that change's capture has run and the capture
    // queue is idle.
    void takenByRefusingOwner(const std::string& way = "refuses", const std::string& given = {}) {
        const uint64_t capturesBefore = manager->capturesRun();
        ownerTakes(way, given);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitUntil([&] { return manager->capturesRun() > capturesBefore; }));
        ASSERT_TRUE(captureQueueIdle());
    }
    // The test owner has been asked for its content.
    bool ownerAsked() {
        return waitUntil([&] { return std::filesystem::exists(asked); });
    }

    std::unique_ptr<Subprocess> refusing;
    std::filesystem::path asked;
    int ownersStarted = 0;
};

TEST_F(Capture, TextBecomesOneEncryptedRow) {
    copy("hello");
    ASSERT_TRUE(captured("5d41402abc4b2a76b9719d911017c592"));
    EXPECT_EQ(rows(), 1);
    const std::string hash = "5d41402abc4b2a76b9719d911017c592";
    EXPECT_EQ(field("type", hash), "text_txt+enc");
    EXPECT_EQ(field("content", hash), "hello");
    EXPECT_EQ(field("file_size", hash), "5");
    EXPECT_EQ(field("secert", hash), "0");
    EXPECT_NE(field("change_timestamp", hash), "0");
    clipobj clip;
    clip.file_hash = hash;
    ASSERT_TRUE(dbkeeper::fetch(clip).present());
    EXPECT_EQ(*clipfile::read(clip), "hello");
    EXPECT_EQ(AppInfo::instance().lastClipHash().hash, hash);
}

TEST_F(Capture, CopyingAgainMovesTheRowUp) {
    const std::string a = md5Hex("text A"), b = md5Hex("text B");
    copy("text A");
    ASSERT_TRUE(captured(a));
    dbkeeper::set_timestamp(a, 1000);
    copy("text B");
    ASSERT_TRUE(captured(b));
    dbkeeper::set_timestamp(b, 2000);
    copy("text A");
    ASSERT_TRUE(waitUntil([&] { return manager->lastHash() == a; }));
    ASSERT_TRUE(waitUntil([&] { return hashesNewestFirst().front() == a; }));
    EXPECT_EQ(hashesNewestFirst(), (std::vector<std::string>{a, b}));
}

TEST_F(Capture, SameTextTwiceIsOneRow) {
    copy("twice");
    ASSERT_TRUE(captured(md5Hex("twice")));
    copy("twice");
    EXPECT_EQ(rows(), 1);
}

struct TextCase {
    const char* name;
    std::string text;
    std::string type;  // "" = not stored
    bool secret;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class CaptureText : public ClipboardTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CaptureText, TypedSizedAndFiltered) {
    const TextCase& c = GetParam();
    const std::string hash = md5Hex(c.text);
    copy(c.text);
    if (c.type.empty()) {
        EXPECT_EQ(field("file_hash", hash), "<none>");
        return;
    }
    EXPECT_EQ(field("type", hash), c.type);
    EXPECT_EQ(field("secert", hash), c.secret ? "1" : "0");
    EXPECT_EQ(field("file_size", hash), std::to_string(c.text.size()));
}

const int64_t kMax = ClipboardManager::kMaxClipSize;

const TextCase kTexts[] = {
    {"Url", "https://example.org/a", "text_url_http+enc", false},
    {"UrlInCapitals", "HTTP://EXAMPLE.ORG", "text_url_http+enc", false},
    {"UrlBehindBlank", " http://example.org", "text_txt+enc", false},
    {"Bytes4096", "https://" + std::string(4088, 'x'), "text_url_http+enc", false},
    {"Bytes4097", "https://" + std::string(4089, 'x'), "text_large+enc", false},
    {"SizeLimitMinusOne", std::string(kMax - 1, 'a'), "text_large+enc", false},
    {"SizeLimit", std::string(kMax, 'b'), "text_large+enc", false},
    {"SizeLimitPlusOne", std::string(kMax + 1, 'c'), "", false},
    {"ChinesePassword", "我的密码", "text_txt+enc", true},
    {"LowerCasePassword", "my password", "text_txt+enc", true},
    {"CapitalisedPassword", "Password", "text_txt+enc", false},
};

INSTANTIATE_TEST_SUITE_P(Texts, CaptureText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capture, TooLargeTextLeavesHashRecords) {
    copy("small");
    ASSERT_TRUE(captured(md5Hex("small")));
    copy(std::string(kMax + 1, 'z'));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(manager->lastHash(), md5Hex("small"));
    EXPECT_EQ(AppInfo::instance().lastClipHash().hash, md5Hex("small"));
}

TEST_F(Capture, LongTextKeepsAPreview) {
    std::string text(300, 'q');
    copy(text);
    ASSERT_TRUE(captured(md5Hex(text)));
    EXPECT_EQ(field("content", md5Hex(text)), std::string(25, 'q') + "  ...  " + std::string(6, 'q'));
}

TEST_F(Capture, OwnerQuittingStoresNothingAndClearsHashRecords) {
    copy("owned");
    ASSERT_TRUE(captured(md5Hex("owned")));
    ownerQuits();
    EXPECT_TRUE(manager->lastHash().empty());
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(AppInfo::instance().lastClipHash().hash.empty());
}

// Empty text is read, and counts as an empty clipboard.
TEST_F(Capture, EmptyTextClearsHashRecords) {
    copy("small");
    ASSERT_TRUE(captured(md5Hex("small")));
    copy("");
    ASSERT_TRUE(captureQueueIdle());
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(manager->lastHash().empty());
    EXPECT_TRUE(AppInfo::instance().lastClipHash().hash.empty());
}

// An owner that offers text but refuses to hand it over leaves the content
// unknown, which is not an empty clipboard: nothing is stored, and the
// records of the clip captured last stay.
TEST_F(Capture, UnreadableTextLeavesHashRecords) {
    copy("small");
    ASSERT_TRUE(captured(md5Hex("small")));
    takenByRefusingOwner();
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(manager->lastHash(), md5Hex("small"));
    EXPECT_EQ(AppInfo::instance().lastClipHash().hash, md5Hex("small"));
}

// A transfer that fails the first time and works the second is a copy like
// any other: its text is stored.
TEST_F(Capture, TextRefusedOnceIsReadTheSecondTime) {
    copy("small");
    ASSERT_TRUE(captured(md5Hex("small")));
    takenByRefusingOwner("refuses-once", "handed over late");
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(manager->lastHash(), md5Hex("handed over late"));
}

std::string pngBytes(int width, int height) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 30, 30, 200);
    return imageBytes(image, wxBITMAP_TYPE_PNG);
}

// Owners that take the clipboard and then stop: one that never answers a
// conversion, and one that announces a transfer in steps and never sends one.
class CaptureBesideAStalledOwner : public Capture, public ::testing::WithParamInterface<const char*> {};

// Its read is given up, as an unreadable clipboard: nothing stored, the
// records of the clip captured last kept.
TEST_P(CaptureBesideAStalledOwner, ItsReadIsGivenUpAndTheLastClipKept) {
    copy("before");
    ASSERT_TRUE(captured(md5Hex("before")));
    takenByRefusingOwner(GetParam());
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(manager->lastHash(), md5Hex("before"));
    EXPECT_EQ(AppInfo::instance().lastClipHash().hash, md5Hex("before"));
}

// A text copied 2 s after the owner took the clipboard and an image copied
// 10 s after are each stored as their own clip, while its read waits.
TEST_P(CaptureBesideAStalledOwner, CopiesWhileItsReadWaitsAreEachStored) {
    const auto taken = std::chrono::steady_clock::now();
    ownerTakes(GetParam());
    ASSERT_TRUE(ownerAsked()) << "the owner was never asked for its content";
    // The copies are made at these moments of the story; each copy waits for its own capture.
    std::this_thread::sleep_until(taken + std::chrono::seconds(2));
    copy("copied two seconds later");
    ASSERT_TRUE(captured(md5Hex("copied two seconds later")));
    std::this_thread::sleep_until(taken + std::chrono::seconds(10));
    const std::string image = pngBytes(24, 12);
    copy(image, "image/png");
    ASSERT_TRUE(waitUntil(
        [&] { return rows() == 2 && AppInfo::instance().lastClipHash().hash != md5Hex("copied two seconds later"); }));
    ASSERT_TRUE(captureQueueIdle());
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(field("type", md5Hex("copied two seconds later")), "text_txt+enc");
    EXPECT_EQ(field("type", hashesNewestFirst().front()), "image_png+zip+enc");
}

INSTANTIATE_TEST_SUITE_P(Owners, CaptureBesideAStalledOwner, ::testing::Values("silent", "incr-stalls"),
                         [](const auto& info) {
                             return std::string(info.param) == "silent" ? "NeverAnswers" : "AnnouncesStepsNeverSent";
                         });

struct SlowOwnerCase {
    const char* name;
    const char* way;
    std::string text;
};

void PrintTo(const SlowOwnerCase& c, std::ostream* os) { *os << c.name; }

class CaptureFromASlowOwner : public Capture, public ::testing::WithParamInterface<SlowOwnerCase> {};

// An owner that is slow but answers is read whole, not cut.
TEST_P(CaptureFromASlowOwner, ItsTextIsStoredWhole) {
    const SlowOwnerCase& c = GetParam();
    takenByRefusingOwner(c.way, c.text);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(manager->lastHash(), md5Hex(c.text));
    EXPECT_EQ(field("file_size", md5Hex(c.text)), std::to_string(c.text.size()));
}

INSTANTIATE_TEST_SUITE_P(Owners, CaptureFromASlowOwner,
                         ::testing::Values(SlowOwnerCase{"AnswersASecondLate", "late", "answered a second late"},
                                           SlowOwnerCase{"SendsAStepASecondForEightSeconds", "incr-slow",
                                                         std::string(4000, 's') + std::string(4000, 't')}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text refused beside an image: the image is read instead.
TEST_F(Capture, TextRefusedBesideAnImageStoresTheImage) {
    copy("before");
    ASSERT_TRUE(captured(md5Hex("before")));
    const std::string image = pngBytes(20, 10);
    const auto file = folder / "offered.png";
    writeBytes(file, image);
    takenByRefusingOwner("image-only", file.string());
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(field("type", hashesNewestFirst().front()), "image_png+zip+enc");
    EXPECT_EQ(manager->lastHash(), hashesNewestFirst().front());
}

struct RefusedCase {
    const char* name;
    const char* way;
    bool fileList;  // the owner is given a file list to hand over as text
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class CaptureRefused : public Capture, public ::testing::WithParamInterface<RefusedCase> {};

// An owner that refuses what it offers leaves the records as they are. A
// refused file list is not stored as the text of its paths either, which
// its owner hands over.
TEST_P(CaptureRefused, StoresNothingAndKeepsTheLastClip) {
    copy("before");
    ASSERT_TRUE(captured(md5Hex("before")));
    const auto file = folder / "listed.txt";
    writeBytes(file, "listed");
    takenByRefusingOwner(GetParam().way, GetParam().fileList ? "file://" + file.string() + "\r\n" : "");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(manager->lastHash(), md5Hex("before"));
    EXPECT_EQ(AppInfo::instance().lastClipHash().hash, md5Hex("before"));
}

INSTANTIATE_TEST_SUITE_P(Owners, CaptureRefused,
                         ::testing::Values(RefusedCase{"FileList", "files-refused", true},
                                           RefusedCase{"TextAndImage", "refuses-image", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A PNG image written row by row: `fill` gives each row's bytes (without
// the filter byte). Images of huge dimensions take a few kilobytes.
std::string pngOfRows(uint32_t width, uint32_t height, int bitDepth, int colourType, int level,
                      const std::function<void(std::string&)>& fill) {
    const auto bigEndian = [](std::string& out, uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
    };
    const auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        bigEndian(out, static_cast<uint32_t>(data.size()));
        const std::string typed = type + data;
        out += typed;
        bigEndian(out, static_cast<uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
    };
    std::string header;
    bigEndian(header, width);
    bigEndian(header, height);
    header += {static_cast<char>(bitDepth), static_cast<char>(colourType), 0, 0, 0};
    const int channels = colourType == 2 ? 3 : 1;
    const size_t rowBytes = (static_cast<size_t>(width) * channels * bitDepth + 7) / 8;

    z_stream stream{};
    deflateInit(&stream, level);
    std::string compressed, row;
    char buffer[65536];
    const auto pump = [&](int flush) {
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            compressed.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in != 0));
    };
    for (uint32_t y = 0; y < height; ++y) {
        row.assign(rowBytes + 1, '\0');
        std::string data(rowBytes, '\0');
        fill(data);
        row.replace(1, rowBytes, data);
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = static_cast<uInt>(row.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&stream);

    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", "");
    return png;
}

// This process's memory as /proc says: the resident size, and its peak since
// the last reset, in kB.
long memoryKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct BoundedReadCase {
    const char* name;
    const char* way;  // of the test owner
    std::function<std::string(const std::filesystem::path& folder)> given;
    std::string stored;  // the text stored; "" for nothing
    long peakKb;         // the most the process's memory may rise while it is read
};

void PrintTo(const BoundedReadCase& c, std::ostream* os) { *os << c.name; }

class CaptureBounded : public Capture, public ::testing::WithParamInterface<BoundedReadCase> {};

// An owner that sends without end, says or sends more than any clip kept, or
// hands over an image that would fill the memory once decoded: the read is
// given up early, nothing of it is stored, the records of the clip captured
// last stay, and a copy made after it is stored. Text in a form that cannot
// be decoded is read in the next form offered.
TEST_P(CaptureBounded, ReadsTakeInNoMoreThanTheLargestClipKept) {
    const BoundedReadCase& c = GetParam();
    copy("before");
    ASSERT_TRUE(captured(md5Hex("before")));
    const std::string given = c.given(folder);
    ASSERT_TRUE(captureQueueIdle());
    resetPeakMemory();
    const long level = memoryKb("VmRSS:");
    takenByRefusingOwner(c.way, given);
    const long peak = memoryKb("VmHWM:");
    std::printf("%s: resident %ld kB before the read, peak %ld kB (+%ld kB), after %ld kB\n", c.name, level, peak,
                peak - level, memoryKb("VmRSS:"));
    EXPECT_LT(peak - level, c.peakKb);
    if (c.stored.empty()) {
        EXPECT_EQ(rows(), 1);
        EXPECT_EQ(manager->lastHash(), md5Hex("before"));
        EXPECT_EQ(AppInfo::instance().lastClipHash().hash, md5Hex("before"));
    } else {
        EXPECT_EQ(rows(), 2);
        EXPECT_EQ(manager->lastHash(), md5Hex(c.stored));
        EXPECT_EQ(field("file_size", md5Hex(c.stored)), std::to_string(c.stored.size()));
    }
    refusing.reset();
    copy("copied after");
    EXPECT_TRUE(captured(md5Hex("copied after")));
}

// A PNG file of 20,000 x 20,000 pixels in one bit each: 50 kB that decode
// to more than a gigabyte.
std::string hugeImageFile(const std::filesystem::path& folder) {
    const auto file = folder / "huge.png";
    writeBytes(file, pngOfRows(20000, 20000, 1, 0, 9, [](std::string&) {}));
    return file.string();
}

const BoundedReadCase kBoundedReads[] = {
    {"StepsWithoutEnd", "incr-endless", [](const auto&) { return std::string(); }, "", 64 * 1024},
    {"StepsAnnouncedAboveTheLimit", "incr-huge", [](const auto&) { return std::string(); }, "", 64 * 1024},
    {"OnePropertyAboveTheLimit", "one-property", [](const auto&) { return std::to_string(16000000); }, "", 12 * 1024},
    {"ImageOfHugeDimensions", "image-only", hugeImageFile, "", 64 * 1024},
    {"Utf8ThatIsNotUtf8BesideString", "text-as-is", [](const auto&) { return std::string("caf\xe9 au lait"); },
     "café au lait", 64 * 1024},
};

INSTANTIATE_TEST_SUITE_P(Owners, CaptureBounded, ::testing::ValuesIn(kBoundedReads),
                         [](const auto& info) { return std::string(info.param.name); });

// Images keep no size limit: a photo's 20 MB PNG is stored.
TEST_F(Capture, ALargeRealImageIsStillStored) {
    std::mt19937 random(7);
    const std::string image = pngOfRows(2700, 2700, 8, 2, 0, [&](std::string& row) {
        for (char& byte : row) byte = static_cast<char>(random());
    });
    ASSERT_GT(image.size(), 20u << 20);
    const auto file = folder / "photo.png";
    writeBytes(file, image);
    takenByRefusingOwner("image-only", file.string());
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(field("type", hashesNewestFirst().front()), "image_png+zip+enc");
}

// Two windows taking the clipboard in turn 10,000 times in about 10 s, as two
// clipboard tools fighting over it, then two copies 1 s apart: the program
// keeps up with the burst and both copies are stored.
TEST_F(Capture, ABurstOfOwnerChangesLosesNoCopyMadeAfterIt) {
    copy("before");
    ASSERT_TRUE(captured(md5Hex("before")));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const uint64_t capturesBefore = manager->capturesRun();
    Subprocess burst(
        {(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "clipboard_burst").string(), "10000", "10"},
        false);
    ASSERT_TRUE(waitUntil([&] { return !burst.running(); }, std::chrono::minutes(3)));
    getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    std::printf("the burst cost the program %.2f s of processor time (user %.2f s, system %.2f s); %llu captures\n",
                seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime),
                seconds(after.ru_utime) - seconds(before.ru_utime), seconds(after.ru_stime) - seconds(before.ru_stime),
                static_cast<unsigned long long>(manager->capturesRun() - capturesBefore));

    const auto first = std::chrono::steady_clock::now();
    copy("the first copy after the burst");
    // The program's loop runs meanwhile, as it would between two copies.
    waitUntil([&] { return std::chrono::steady_clock::now() >= first + std::chrono::seconds(1); },
              std::chrono::seconds(2));
    copy("the second copy after the burst");
    EXPECT_TRUE(waitUntil([&] {
        return field("file_hash", md5Hex("the first copy after the burst")) != "<none>" &&
               field("file_hash", md5Hex("the second copy after the burst")) != "<none>";
    }));
    EXPECT_NE(field("file_hash", md5Hex("the first copy after the burst")), "<none>");
    EXPECT_NE(field("file_hash", md5Hex("the second copy after the burst")), "<none>");
}

class StartUp : public ClipboardTest {
protected:
    StartUp() { listenFromStart = false; }
};

TEST_F(StartUp, ReadOnceTakesTheCurrentContent) {
    copy("already there");
    ASSERT_TRUE(waitUntil([] { return paste("UTF8_STRING") == "already there"; }));
    manager = ClipboardManager::instance();
    manager->catchClipboard();
    EXPECT_TRUE(captured(md5Hex("already there")));
}

TEST_F(StartUp, NewestStoredClipIsNotStoredAgain) {
    clipobj clip = makeClip("kept", 5000, "text_txt+enc");
    dbkeeper::save(clip);
    copy("kept");
    ASSERT_TRUE(waitUntil([] { return paste("UTF8_STRING") == "kept"; }));
    manager = ClipboardManager::instance();
    manager->catchClipboard();
    ASSERT_TRUE(waitUntil([&] { return manager->capturesRun() == 1; }));
    EXPECT_EQ(field("timestamp", clip.file_hash), "5000");
}

}  // namespace

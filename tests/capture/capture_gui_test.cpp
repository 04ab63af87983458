// Capture of clipboard changes made by an outside program (xclip).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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
    ASSERT_TRUE(waitUntil([&] { return rows() == 2 && AppInfo::instance().lastClipHash().hash != md5Hex("copied two seconds later"); }));
    ASSERT_TRUE(captureQueueIdle());
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(field("type", md5Hex("copied two seconds later")), "text_txt+enc");
    EXPECT_EQ(field("type", hashesNewestFirst().front()), "image_png+zip+enc");
}

INSTANTIATE_TEST_SUITE_P(Owners, CaptureBesideAStalledOwner, ::testing::Values("silent", "incr-stalls"),
                         [](const auto& info) { return std::string(info.param) == "silent" ? "NeverAnswers" : "AnnouncesStepsNeverSent"; });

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

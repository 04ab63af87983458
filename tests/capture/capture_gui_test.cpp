// Capture of clipboard changes made by an outside program (xclip).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "capture/capture_test_support.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/clipboard_keeper.h"

using namespace norvane::test;

namespace {

class Capture : public ClipboardTest {
protected:
    // The refusing owner takes the clipboard (handing `later` over from its
    // second request for text, when given); returns once that change's
    // capture has run and the capture queue is idle.
    void takenByRefusingOwner(const std::string& later = {}) {
        const unsigned long before = ClipboardKeeper::clipboardOwner();
        const uint64_t capturesBefore = manager->capturesRun();
        std::vector<std::string> command{
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "refusing_owner").string()};
        if (!later.empty()) command.push_back(later);
        refusing = std::make_unique<Subprocess>(command, false);
        ASSERT_TRUE(waitUntil([&] {
            const unsigned long owner = ClipboardKeeper::clipboardOwner();
            return owner != 0 && owner != before;
        }));
        ASSERT_TRUE(waitUntil([&] { return manager->capturesRun() > capturesBefore; }));
        ASSERT_TRUE(captureQueueIdle());
    }

    std::unique_ptr<Subprocess> refusing;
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
    takenByRefusingOwner("handed over late");
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(manager->lastHash(), md5Hex("handed over late"));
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

// Clips whose data arrived from the user's other devices: put on the clipboard
// only when the user asked for it and the clip is the newest, and announced by
// a desktop notification whose title names the clip.
#include <gtest/gtest.h>

#include "base/utils.h"
#include "capture/capture_test_support.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/notices.h"

using namespace norvane::test;

namespace {

class IncomingClip : public ClipboardTest {
protected:
    void SetUp() override {
        ClipboardTest::SetUp();
        copy("captured here");
    }

    static void autoSet(bool on) {
        SettingsStore::instance().setBool(SettingKeys::setting_generl_auto_set_clipboard, on);
    }
    // A text clip whose data has arrived, stored with the given time.
    static clipobj stored(const std::string& text, int64_t timestamp) {
        clipobj clip = makeClip(text, timestamp, "text_txt+enc");
        EXPECT_TRUE(clipfile::save(text, clip));
        dbkeeper::save(clip);
        return clip;
    }
    // Every arrival posted before the call has been handled, its step on the
    // GUI thread included.
    static void settle() {
        noticesDelivered();
        bool reached = false;
        wxTheApp->CallAfter([&] { reached = true; });
        ASSERT_TRUE(waitUntil([&] { return reached; }));
    }
};

TEST_F(IncomingClip, NewestArrivalIsPutOnTheClipboardWithoutANewRow) {
    autoSet(true);
    const clipobj clip = stored("from the phone", nowSeconds() + 100);
    clip.incoming_ok();
    settle();
    EXPECT_EQ(paste("UTF8_STRING"), "from the phone");
    ASSERT_TRUE(allChangesHandled());
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(hashesNewestFirst().front(), clip.file_hash);
}

// An arrival put on the clipboard as the newest stays where it is, even when
// a newer one is stored while it is being written; that one follows it. Also
// while the program owns the clipboard (it pasted before), where the toolkit
// gives the clipboard up and takes it again for the write: neither change is
// captured, so the arrival is not stamped above the newer row.
class IncomingOvertaken : public IncomingClip, public ::testing::WithParamInterface<bool> {};

TEST_P(IncomingOvertaken, TheArrivalKeepsItsPlace) {
    autoSet(true);
    if (GetParam()) {
        manager->setText("pasted before");
        ASSERT_TRUE(allChangesHandled());
    }
    const int64_t first = nowSeconds() + 100;
    const clipobj earlier = stored("arrived first", first);
    clipobj later;
    ClipboardManager::setWrittenSeam([&] {
        if (later.invalid()) later = stored("arrived next", first + 100);
    });
    earlier.incoming_ok();
    settle();
    ClipboardManager::setWrittenSeam(nullptr);
    ASSERT_FALSE(later.invalid());
    ASSERT_TRUE(allChangesHandled());
    EXPECT_EQ(paste("UTF8_STRING"), "arrived first");
    EXPECT_EQ(field("timestamp", earlier.file_hash), std::to_string(first));
    EXPECT_EQ(field("change_timestamp", earlier.file_hash), "0");
    EXPECT_EQ(rows(), 3);

    later.incoming_ok();
    settle();
    EXPECT_EQ(paste("UTF8_STRING"), "arrived next");
    EXPECT_EQ(hashesNewestFirst().front(), later.file_hash);
    EXPECT_EQ(field("timestamp", earlier.file_hash), std::to_string(first));
}

INSTANTIATE_TEST_SUITE_P(Owners, IncomingOvertaken, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WhileTheProgramOwnsTheClipboard" : "WhileAnotherProgramOwnsIt";
});

TEST_F(IncomingClip, ClipboardStaysWhenSwitchedOffOrNotTheNewest) {
    autoSet(true);
    stored("older arrival", 10).incoming_ok();
    settle();
    ASSERT_TRUE(allChangesHandled());
    EXPECT_EQ(manager->ownChangesSkipped(), 0u);
    EXPECT_EQ(paste("UTF8_STRING"), "captured here");

    autoSet(false);
    stored("newest arrival", nowSeconds() + 100).incoming_ok();
    settle();
    ASSERT_TRUE(allChangesHandled());
    EXPECT_EQ(manager->ownChangesSkipped(), 0u);
    EXPECT_EQ(paste("UTF8_STRING"), "captured here");
}

TEST(ClipToastTitle, NamesTheClipByItsKind) {
    clipDatabase();
    clipobj text = makeClip("a note", 1, "text_txt+enc");
    ASSERT_TRUE(clipfile::save("short text", text));
    clipobj missing = makeClip("no data file", 2, "text_txt+enc");
    clipobj image = makeClip("thumbnail", 3, "image_png+zip+enc");
    clipobj file = makeClip("report", 4, "file_pdf+zip+enc");
    file.file_name = "report.pdf";
    clipobj tiny = makeClip("x", 5, "txt");
    clipobj other = makeClip("y", 6, "blob_raw");

    const struct {
        const clipobj& clip;
        std::string title;
    } cases[] = {
        {text, "short text"}, {missing, ""}, {image, "[图片]"}, {file, "report.pdf"}, {tiny, ""}, {other, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clipToastTitle(c.clip), c.title) << c.clip.type;
}

}  // namespace

// Capture while start-up still opens the clip store: what is copied meanwhile
// is read at once, and stored in order once the store is open, or dropped
// without a trace when it cannot be opened.
#include <gtest/gtest.h>

#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "capture/capture_test_support.h"
#include "store/store_gate.h"

using namespace norvane::test;

namespace {

class CaptureWhileStoreOpens : public ClipboardTest {
protected:
    void SetUp() override {
        listenFromStart = false;
        ClipboardTest::SetUp();
        storeGate::begin();
        listener = ClipboardManager::instance();
    }
    void TearDown() override {
        if (storeGate::state() == storeGate::State::preparing) storeGate::finish(true);
        manager = listener;
        ClipboardTest::TearDown();
    }

    // Copies, and returns once the listener has read the change and holds it.
    void copyAndWait(const std::string& text) {
        const size_t before = listener->capturesWaiting();
        copy(text);
        ASSERT_TRUE(waitUntil([&] { return listener->capturesWaiting() == before + 1; }));
    }

    // Lets the store's state settle and waits for the held reads to finish.
    void settle(bool usable, uint64_t captures) {
        storeGate::finish(usable);
        ASSERT_TRUE(waitUntil([&] { return listener->capturesRun() == captures; }));
        manager = listener;
        ASSERT_TRUE(captureQueueIdle());
        EXPECT_EQ(listener->capturesWaiting(), 0u);
    }

    ClipboardManager* listener = nullptr;
};

TEST_F(CaptureWhileStoreOpens, CopiesAreStoredInTheirOrderOnceTheStoreIsOpen) {
    copyAndWait("copied first");
    copyAndWait("copied second");
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(listener->capturesRun(), 0u);

    settle(true, 2);
    EXPECT_EQ(rows(), 2);
    for (const char* text : {"copied first", "copied second"}) {
        clipobj clip;
        clip.file_hash = md5Hex(text);
        ASSERT_TRUE(dbkeeper::fetch(clip).present()) << text;
        EXPECT_EQ(*clipfile::read(clip), text);
    }
    // The later copy was stored last.
    EXPECT_EQ(AppInfo::instance().lastClipHash().hash, md5Hex("copied second"));

    // From now on a copy is stored as it comes.
    copy("copied later");
    EXPECT_TRUE(captured(md5Hex("copied later")));
    EXPECT_EQ(rows(), 3);
}

TEST_F(CaptureWhileStoreOpens, AStoreThatCannotBeOpenedGetsNothing) {
    copyAndWait("never stored");
    settle(false, 1);
    copy("nor this");
    EXPECT_EQ(rows(), 0);
    for (const char* text : {"never stored", "nor this"}) EXPECT_FALSE(fileExists(filesV1Path(md5Hex(text)))) << text;
    EXPECT_EQ(AppInfo::instance().lastClipHash().hash, "");
}

}  // namespace

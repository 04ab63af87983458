// Sign-out: what stays, what goes, and the one notification.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/data_paths.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"
#include "support/foreign_container.h"
#include "support/semaphore.h"

namespace fs = std::filesystem;

namespace {

// Runs AppInfo::logout on a filled profile and checks what is left of it. SetUp saves three clips,
// puts a file into each folder listed here and into plugins, and remembers a last clip; signIn
// adds the account settings. The tests in which the sign-out succeeds share expectAccountDataGone,
// while the last one makes a sign-in value unreadable and expects everything to stay. Sign-out
// notifications are counted by an observer, and the count is read only after a later sentinel post
// has arrived.
const char* const kFolders[] = {"files", "files_v1", "zips", "encs", "tmp", "favourite", "previews", "previews_v1"};

class Logout : public ::testing::Test {
protected:
    void SetUp() override {
        registerSimpleExtension();
        auto& nc = NotificationCenter::instance();
        // The fixture's address identifies the observer, and TearDown removes both observers by
        // it.
        nc.addObserver(this, NotificationNames::user_logouted, [this](std::shared_ptr<void>) { ++logouts; });
        nc.addObserver(this, "test::sentinel", [this](std::shared_ptr<void>) { sentinel.signal(); });

        for (int i = 0; i < 3; ++i) {
            clipobj clip;
            clip.content = "clip " + std::to_string(i);
            clip.timestamp = 100 + i;
            clip.file_hash = md5Hex(clip.content);
            // One of the three is a favourite, so a count of 0 later shows that favourites go as
            // well.
            clip.favourite = i == 0 ? 100 : 0;
            dbkeeper::save(clip);
        }
        for (const char* folder : kFolders) std::ofstream(libraryPath(folder, true) / "inside") << "x";
        // Not among kFolders: this file has to outlive the sign-out.
        std::ofstream(libraryPath("plugins", true) / "kept") << "x";
        // The hash and time of the newest clip, the last one saved above.
        AppInfo::instance().setLastClipHash(md5Hex("clip 2"), 102);
    }

    // The handlers capture this, so they must be removed before the fixture is destroyed.
    void TearDown() override {
        NotificationCenter::instance().removeObserver(this, NotificationNames::user_logouted);
        NotificationCenter::instance().removeObserver(this, "test::sentinel");
    }

    static void signIn() {
        auto& store = SettingsStore::instance();
        store.setString(SettingKeys::user_token, "token");
        store.setString(SettingKeys::user_id, "42");
        store.setString(SettingKeys::user_email, "me@example.org");
    }

    // The number of sign-out notifications once every earlier post is delivered.
    int deliveredLogouts() {
        // Relies on posts being delivered in order: once the sentinel arrives, a sign-out posted
        // before it has been counted. A count of 0 then means that none was posted, not that one
        // is still on its way.
        NotificationCenter::instance().post("test::sentinel");
        EXPECT_TRUE(sentinel.wait());
        return logouts.load();
    }

    void expectAccountDataGone() {
        auto& store = SettingsStore::instance();
        EXPECT_EQ(store.getString(SettingKeys::user_token), "");
        EXPECT_EQ(store.getString(SettingKeys::user_id), "");
        EXPECT_EQ(store.getString(SettingKeys::history_last_clip_hash), "");
        EXPECT_EQ(dbkeeper::count(), 0);
        for (const char* folder : kFolders) EXPECT_FALSE(fs::exists(libraryPath(folder, false))) << folder;
        EXPECT_TRUE(fs::exists(libraryPath("plugins", false) / "kept"));
        // The rows are deleted, but the database file stays.
        EXPECT_TRUE(fs::exists(dataPath("clip.db")));
        EXPECT_EQ(deliveredLogouts(), 1);
    }

    std::atomic<int> logouts{0};
    norvane::test::Semaphore sentinel;
};

}  // namespace

TEST_F(Logout, RemovesTheAccountDataAndKeepsTheEmail) {
    signIn();
    auto& store = SettingsStore::instance();
    // Ties the literal key names below to the one the key manager derives from user id 42.
    ASSERT_EQ(E2EEManager::settingsKey(), "user_42_key");
    store.write("user_42_key", "stored key pair");
    store.write("user_7_key", "another user's pair");
    ASSERT_EQ(dbkeeper::count(), 3);

    EXPECT_TRUE(AppInfo::logout());

    EXPECT_FALSE(AppInfo::isLoggedIn());
    EXPECT_EQ(store.read("user_42_key"), "");
    EXPECT_EQ(store.read("user_7_key"), "another user's pair");
    EXPECT_FALSE(E2EEManager::instance().isReady());
    EXPECT_EQ(store.getString(SettingKeys::user_email), "me@example.org");
    expectAccountDataGone();
}

TEST_F(Logout, WhileSignedOutEverythingButTheKeyStepStillRuns) {
    auto& store = SettingsStore::instance();
    // Only the id is stored and no token, so nobody counts as signed in although a key pair for
    // that id exists.
    store.setString(SettingKeys::user_id, "42");
    store.write("user_42_key", "stored key pair");

    EXPECT_TRUE(AppInfo::logout());

    // The key manager acts only for a signed-in user.
    EXPECT_EQ(store.read("user_42_key"), "stored key pair");
    expectAccountDataGone();
}

TEST_F(Logout, NothingChangesWhileTheSignInCannotBeRead) {
    auto& store = SettingsStore::instance();
    for (const char* unreadable : {SettingKeys::user_token, SettingKeys::user_id}) {
        SCOPED_TRACE(unreadable);
        // Writes all account settings anew, which also replaces the value that the round before
        // made unreadable. It has to come before this round's unreadable value is stored, or it
        // would overwrite that one.
        signIn();
        store.write("user_42_key", "stored key pair");
        norvane::test::storeUnderOtherMasterKey(unreadable, "as another build stored it");

        EXPECT_FALSE(AppInfo::logout());

        EXPECT_EQ(store.read("user_42_key"), "stored key pair");
        // The value is neither cleared nor replaced, so it is still there for a program that can
        // read it.
        EXPECT_TRUE(store.readValue(unreadable).unreadable());
        EXPECT_NE(store.getString(SettingKeys::history_last_clip_hash), "");
        EXPECT_EQ(dbkeeper::count(), 3);
        for (const char* folder : kFolders) EXPECT_TRUE(fs::exists(libraryPath(folder, false))) << folder;
        EXPECT_EQ(deliveredLogouts(), 0);
    }
}

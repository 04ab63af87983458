// Taking over the earlier generation's plain settings from
// "Software\torvemish\vorra-lind", then deleting "Software\torvemish".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/legacy_settings.h"
#include "base/digests.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/registry_tree.h"

namespace fs = std::filesystem;
using namespace SettingKeys;

namespace {

// Fills the old registry key, runs migrateLegacySettings, and checks what the current store holds
// and whether the old tree is gone. A table covers the combinations of values, each starting from
// an emptied store. Further tests cover an absent legacy key and failures midway, where the values
// stored so far stay, the legacy key is kept and a second call finishes the work. Registry keys
// are folders on disk here and their values files, which lets the tests block a single value by
// putting something else at its path.
const char* const kLegacy = "Software\\torvemish\\vorra-lind";

SettingsStore& store() { return SettingsStore::instance(); }

void fillLegacy(const std::map<std::string, std::string>& values) {
    RegistryKey key(kLegacy);
    // Values are added to whatever the key already holds. The table needs no clearing here, as
    // each successful migration deletes the key.
    ASSERT_TRUE(key.create());
    for (const auto& [name, text] : values) ASSERT_TRUE(key.setValue(name, text));
}

// What a flag holds: nullopt when nothing is stored.
std::optional<bool> flag(const char* key) {
    // Tells a flag that was never stored from a stored 0, so the tests can see that a default was
    // left unwritten.
    const int32_t v = store().getInt(key);
    if (v == SettingsStore::kMissingInt) return std::nullopt;
    return v == 1;
}

struct Expected {
    std::map<std::string, std::string> texts;  // key -> text, "" = not stored
    std::map<std::string, std::optional<bool>> flags;
};

const char* const kTextKeys[] = {device_id, user_token, user_email, user_id};
const char* const kFlagKeys[] = {setting_generl_auto_set_clipboard, setting_generl_show_cleanup_in_menu,
                                 setting_privacy_monitor_sensitive_data, setting_privacy_image_as_sensitive,
                                 setting_privacy_file_as_sensitive};

}  // namespace

// The cases fix two rules. E-mail and id are taken over only if a user_token value exists, though
// it may be empty. The first two flags are stored as true on exactly "1" and the three privacy
// flags as false on exactly "0"; any other text, such as "01" or "0 ", stores nothing.
TEST(LegacyMigration, Table) {
    const struct {
        const char* what;
        std::map<std::string, std::string> legacy;
        std::map<std::string, std::string> texts;
        std::map<std::string, std::optional<bool>> flags;
    } cases[] = {
        {"everything",
         {{"deviceToken", "dev-1"},
          {"user_token", "tok"},
          {"user_email", "a@b.c"},
          {"user_id", "42"},
          {"auto_set_clipboard", "1"},
          {"menu_cleanup", "1"},
          {"shortkey_first", "Alt"},
          {"shortkey_middle", "Shift"},
          {"shortkey_last", "V"},
          {"check_secert", "0"},
          {"image_as_secert", "0"},
          {"file_as_secert", "0"}},
         {{device_id, "dev-1"}, {user_token, "tok"}, {user_email, "a@b.c"}, {user_id, "42"}},
         {{setting_generl_auto_set_clipboard, true},
          {setting_generl_show_cleanup_in_menu, true},
          {setting_privacy_monitor_sensitive_data, false},
          {setting_privacy_image_as_sensitive, false},
          {setting_privacy_file_as_sensitive, false}}},
        {"e-mail and id without a token", {{"user_email", "a@b.c"}, {"user_id", "42"}}, {}, {}},
        {"flags other than exactly the one character",
         {{"auto_set_clipboard", "01"},
          {"menu_cleanup", "true"},
          {"check_secert", "1"},
          {"image_as_secert", "0 "},
          {"file_as_secert", ""}},
         {},
         {}},
        {"flags that only confirm the defaults", {{"auto_set_clipboard", "0"}, {"check_secert", "1"}}, {}, {}},
        {"empty token still brings e-mail and id",
         {{"user_token", ""}, {"user_email", "e"}, {"user_id", "7"}},
         {{user_email, "e"}, {user_id, "7"}},
         {}},
        {"unicode text", {{"user_token", "令牌"}}, {{user_token, "令牌"}}, {}},
    };
    const fs::path storeFolder = RegistryKey("Software\\Norvane\\clipboard").folder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the settings store, or values taken over in the case before would show up where
        // this one expects none.
        fs::remove_all(storeFolder);
        fillLegacy(c.legacy);
        // A second key beside the legacy one, to show that the whole parent tree is deleted and
        // not just vorra-lind.
        RegistryKey("Software\\torvemish\\other").setValue("v", "x");

        migrateLegacySettings();

        for (const char* key : kTextKeys) {
            // A key that the case does not list is expected to be empty, so unwanted writes are
            // caught too. The flags below follow the same rule with nullopt.
            const auto it = c.texts.find(key);
            EXPECT_EQ(store().getString(key), it == c.texts.end() ? "" : it->second) << key;
        }
        for (const char* key : kFlagKeys) {
            const auto it = c.flags.find(key);
            EXPECT_EQ(flag(key), it == c.flags.end() ? std::nullopt : it->second) << key;
        }
        EXPECT_FALSE(RegistryKey("Software\\torvemish").exists());
        // The deletion must stop below "Software", which also holds the current store's own key.
        EXPECT_TRUE(RegistryKey("Software").exists());
    }
}

TEST(LegacyMigration, EmptyLegacyTextLeavesTheStoredValue) {
    store().setString(user_token, "current");
    // The legacy value exists but is empty, and must not wipe the token already in the store.
    fillLegacy({{"user_token", ""}});
    migrateLegacySettings();
    EXPECT_EQ(store().getString(user_token), "current");
}

TEST(LegacyMigration, WithoutTheLegacyKeyNothingChangesAndNothingIsDeleted) {
    RegistryKey sibling("Software\\torvemish\\other");
    ASSERT_TRUE(sibling.setValue("deviceToken", "x"));
    migrateLegacySettings();
    // The parent tree is deleted only as the end of a migration. With no vorra-lind key there is
    // none, so the sibling stays.
    EXPECT_TRUE(sibling.hasValue("deviceToken"));
    EXPECT_EQ(store().getString(device_id), "");
}

TEST(LegacyMigration, UnreadableValueStopsAndTheNextStartResumes) {
    fillLegacy({{"deviceToken", "dev-1"}, {"user_email", "a@b.c"}, {"auto_set_clipboard", "1"}});
    const fs::path token = RegistryKey(kLegacy).folder() / "user_token";
    // The token is read after deviceToken and before the e-mail and the flags. That order is why
    // dev-1 is stored below while the others are not.
    ASSERT_EQ(::mkfifo(token.c_str(), 0600), 0);  // present but no readable value

    migrateLegacySettings();
    EXPECT_EQ(store().getString(device_id), "dev-1") << "what was stored before the error stays";
    EXPECT_EQ(store().getString(user_email), "");
    EXPECT_EQ(flag(setting_generl_auto_set_clipboard), std::nullopt);
    EXPECT_TRUE(RegistryKey(kLegacy).exists());

    // The pipe has to go first, so that setValue can put a regular value in its place.
    fs::remove(token);
    RegistryKey(kLegacy).setValue("user_token", "tok");
    migrateLegacySettings();
    EXPECT_EQ(store().getString(user_token), "tok");
    EXPECT_EQ(store().getString(user_email), "a@b.c");
    EXPECT_EQ(flag(setting_generl_auto_set_clipboard), true);
    EXPECT_FALSE(RegistryKey("Software\\torvemish").exists());
}

TEST(LegacyMigration, ASettingThatCannotBeStoredKeepsTheLegacyKey) {
    fillLegacy({{"deviceToken", "dev-1"}, {"user_token", "tok"}, {"user_email", "a@b.c"}, {"auto_set_clipboard", "1"}});
    // A folder that is not empty where the e-mail's value belongs.
    const fs::path blocked = RegistryKey("Software\\Norvane\\clipboard").folder() / md5Hex(user_email);
    // The store names a value's file by the MD5 of its key, so a folder of that name blocks the
    // e-mail alone and leaves the other settings writable.
    fs::create_directories(blocked / "inside");

    migrateLegacySettings();
    EXPECT_EQ(store().getString(user_token), "tok") << "what was stored before the failure stays";
    // Flags come after the e-mail, so the failure ends the run before any of them is stored.
    EXPECT_EQ(flag(setting_generl_auto_set_clipboard), std::nullopt);
    // The source value must survive the failure, since the next run takes the e-mail from it.
    EXPECT_TRUE(RegistryKey(kLegacy).hasValue("user_email"));

    fs::remove_all(blocked);
    migrateLegacySettings();
    EXPECT_EQ(store().getString(user_email), "a@b.c");
    EXPECT_EQ(flag(setting_generl_auto_set_clipboard), true);
    EXPECT_FALSE(RegistryKey("Software\\torvemish").exists());
}

// Two processes sharing one HOME: this test program and the settings command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/subprocess.h"

namespace fs = std::filesystem;
using norvane::test::runCommand;

namespace {

// Built beside the test programs: <build>/tools/norvane-settings.
std::string tool() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "norvane-settings").string();
}

norvane::test::CommandResult settings(std::vector<std::string> args) {
    args.insert(args.begin(), tool());
    return runCommand(args);
}

}  // namespace

TEST(SharedHome, DeviceIdMadeHereIsSeenByAnotherProcess) {
    ASSERT_TRUE(fs::exists(tool())) << tool();
    const std::string id = AppInfo::deviceId();
    const auto other = settings({"device-id"});
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_EQ(other.out, id + "\n");
    EXPECT_EQ(settings({"get", "device::id"}).out, id + "\n");
}

TEST(SharedHome, DeviceIdMadeByAnotherProcessIsKeptHere) {
    ASSERT_TRUE(fs::exists(tool())) << tool();
    const auto other = settings({"device-id"});
    ASSERT_EQ(other.exit_code, 0);
    ASSERT_EQ(other.out.size(), 33u);
    EXPECT_EQ(AppInfo::deviceId() + "\n", other.out);
    EXPECT_EQ(settings({"device-id"}).out, other.out);
}

TEST(SharedHome, SettingsCommandReadsAndWritesTheStore) {
    ASSERT_TRUE(fs::exists(tool())) << tool();
    auto& store = SettingsStore::instance();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;
    };
    store.setString(SettingKeys::user_email, "me@example.org");
    store.setInt64(SettingKeys::request_timestamp, 1700000000123);
    const Case cases[] = {
        {{"get", "user::email"}, 0, "me@example.org\n"},
        {{"get", "request::timestamp", "int64"}, 0, "1700000000123\n"},
        {{"get", "user::token"}, 1, ""},
        {{"get", "user::token", "bool"}, 1, ""},
        {{"set", "config::api_root", "http://127.0.0.1:9/"}, 0, ""},
        {{"set", "setting::hotkey::pastekey", "1", "int"}, 0, ""},
        {{"set", "setting::generl::auto_set_clipboard", "true", "bool"}, 0, ""},
        {{"set", "encrypt::public_key", "00ff10", "hex"}, 0, ""},
        {{"get", "encrypt::public_key", "hex"}, 0, "00ff10\n"},
        {{"set", "user::email", ""}, 2, ""},
        {{"set", "setting::hotkey::pastekey", "x", "int"}, 2, ""},
        {{"remove", "request::timestamp"}, 0, ""},
        {{"frobnicate"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const auto r = settings(c.args);
        EXPECT_EQ(r.exit_code, c.exit);
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(apiRootUrl(), "http://127.0.0.1:9/");
    EXPECT_EQ(store.getInt(SettingKeys::setting_hotkey_pastekey), 1);
    EXPECT_TRUE(store.getBool(SettingKeys::setting_generl_auto_set_clipboard, false));
    EXPECT_EQ(store.read(SettingKeys::encrypt_public_key), std::string("\x00\xff\x10", 3));
    EXPECT_EQ(store.getString(SettingKeys::user_email), "me@example.org");
    EXPECT_EQ(store.getInt64(SettingKeys::request_timestamp), SettingsStore::kMissingInt64);

    const auto config = settings({"config"});
    EXPECT_EQ(config.exit_code, 0);
    EXPECT_NE(config.out.find("config::api_root = http://127.0.0.1:9/\n"), std::string::npos) << config.out;
    EXPECT_NE(config.out.find("config::sign_key: built in\n"), std::string::npos) << config.out;
}

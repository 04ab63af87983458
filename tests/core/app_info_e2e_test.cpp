// Two processes sharing one HOME: this test program and the settings command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "base/digests.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/registry_tree.h"
#include "support/foreign_container.h"
#include "support/subprocess.h"

namespace fs = std::filesystem;
using norvane::test::runCommand;

namespace {

// Built beside the test programs: <build>/tools/norvane-settings.
std::string tool() {
    // The first parent_path() drops the program name and the second its folder, so /b/tests/x
    // leads to /b/tools/norvane-settings. Moving the test programs one level deeper would break
    // this.
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "norvane-settings").string();
}

// Binary mode and the stream iterators keep each byte, NULs and line ends included. A file that
// cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Callers pass just the arguments; the program path goes in front because runCommand takes the
// whole command line as one list.
norvane::test::CommandResult settings(std::vector<std::string> args) {
    args.insert(args.begin(), tool());
    return runCommand(args);
}

}  // namespace

TEST(SharedHome, DeviceIdMadeHereIsSeenByAnotherProcess) {
    ASSERT_TRUE(fs::exists(tool())) << tool();
    // The id must be made here before the command runs, so that the command can only find it in
    // the store. The command adds a newline to what it prints.
    const std::string id = AppInfo::deviceId();
    const auto other = settings({"device-id"});
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_EQ(other.out, id + "\n");
    EXPECT_EQ(settings({"get", "device::id"}).out, id + "\n");
}

TEST(SharedHome, DeviceIdMadeByAnotherProcessIsKeptHere) {
    ASSERT_TRUE(fs::exists(tool())) << tool();
    // The command has to come first: AppInfo::deviceId() keeps its id for the life of this
    // process, so an earlier call here would decide the result. The size 33 is 32 hex digits and a
    // newline.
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
    // These two values are written by this process and read back by the command; the checks after
    // the loop go the other way.
    store.setString(SettingKeys::user_email, "me@example.org");
    store.setInt64(SettingKeys::request_timestamp, 1700000000123);
    // The rows run in order and build on each other: the hex get reads what the set before it
    // wrote, and the remove comes after the timestamp was read. Exit code 0 means done, 1 that the
    // key has no value, and 2 that the call was refused.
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
    // The length 3 is needed because the first byte is NUL, and a plain literal would end there.
    EXPECT_EQ(store.read(SettingKeys::encrypt_public_key), std::string("\x00\xff\x10", 3));
    // The set with an empty value was refused with 2, so the address stored at the start must
    // still be there.
    EXPECT_EQ(store.getString(SettingKeys::user_email), "me@example.org");
    EXPECT_EQ(store.getInt64(SettingKeys::request_timestamp), SettingsStore::kMissingInt64);

    const auto config = settings({"config"});
    EXPECT_EQ(config.exit_code, 0);
    EXPECT_NE(config.out.find("config::api_root = http://127.0.0.1:9/\n"), std::string::npos) << config.out;
    // No row above stores a signing key, so the listing names the built-in one as the source and
    // does not print its value.
    EXPECT_NE(config.out.find("config::sign_key: built in\n"), std::string::npos) << config.out;
}

TEST(SharedHome, SettingsCommandFailsWhenTheStoreCannotReadOrChange) {
    ASSERT_TRUE(fs::exists(tool())) << tool();
    auto& store = SettingsStore::instance();
    // The store keeps a value in this folder in a file named by the MD5 hex of its key, which lets
    // the test put obstacles at exact places.
    const fs::path folder = RegistryKey("Software\\Norvane\\clipboard").folder();
    // A folder that is not empty where a value belongs can be neither replaced nor removed.
    fs::create_directories(folder / md5Hex("config::api_root") / "inside");
    std::ofstream(folder / md5Hex(SettingKeys::user_email), std::ios::binary)
        << norvane::test::sealWithOtherMasterKey("me@example.org");
    // This value is readable and serves as the control: get must give 0 for it and 1 for the
    // missing token, so 3 stands for a failing store and not for a missing value.
    store.setString(SettingKeys::user_id, "42");
    norvane::test::storeUnderOtherMasterKey(SettingKeys::device_id, "0123456789abcdef0123456789abcdef");
    // The bytes are taken before any command runs. The device-id call must fail with 3 and leave
    // exactly these bytes behind.
    const std::string storedId = slurp(folder / md5Hex(SettingKeys::device_id));
    const struct {
        std::vector<std::string> args;
        int exit;
    } cases[] = {
        {{"set", "config::api_root", "http://127.0.0.1:9/"}, 3},
        {{"set", "config::api_root", "1", "int"}, 3},
        {{"set", "config::api_root", "1", "int64"}, 3},
        {{"set", "config::api_root", "true", "bool"}, 3},
        {{"set", "config::api_root", "00", "hex"}, 3},
        {{"remove", "config::api_root"}, 3},
        {{"get", "user::email"}, 3},
        {{"get", "user::email", "bool"}, 3},
        {{"get", "user::id"}, 0},
        {{"get", "user::token"}, 1},
        {{"device-id"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(settings(c.args).exit_code, c.exit);
    }
    // The state must be unreadable rather than absent, otherwise a caller could take the value for
    // one that was never set.
    EXPECT_EQ(store.readValue(SettingKeys::user_email).state, ReadResult::State::unreadable) << "left as it was";
    EXPECT_EQ(slurp(folder / md5Hex(SettingKeys::device_id)), storedId) << "an unreadable id is never replaced";
}

// Each command says what it accepts: --help lists the calls on standard
// output; a call it does not take exits with 2 and prints nothing there.
TEST(ToolUsage, TheSettingsCommandAndTheSyncAgentListWhatTheyAccept) {
    const fs::path tools = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools";
    const std::string agent = (tools / "syncagent" / "norvane-syncagent").string();
    ASSERT_TRUE(fs::exists(tool())) << tool();
    ASSERT_TRUE(fs::exists(agent)) << agent;

    const auto help = settings({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: norvane-settings get KEY [TYPE]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("of a bool true or false"), std::string::npos) << help.out;
    // The calls are no arguments at all, a bool that is neither true nor false, and --help with an
    // extra word. The last shows that --help is accepted only by itself.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{}, {"set", "user::email", "yes", "bool"}, {"--help", "more"}}) {
        SCOPED_TRACE(testing::PrintToString(refused));
        const auto result = settings(refused);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(result.out.empty()) << result.out;
    }

    const auto agentHelp = runCommand({agent, "--help"});
    EXPECT_EQ(agentHelp.exit_code, 0);
    // A result of 0 from rfind at position 0 means that the output starts with the usage line.
    EXPECT_EQ(agentHelp.out.rfind("usage: norvane-syncagent", 0), 0u) << agentHelp.out;
    for (const char* command : {"signin {", "store {", "favourite {", "listen", "quit"})
        EXPECT_NE(agentHelp.out.find(command), std::string::npos) << command;
    // The pattern asks for a digit after "pid":, so help text may name the field without being
    // taken for a running agent's message.
    EXPECT_FALSE(std::regex_search(agentHelp.out, std::regex("\"pid\":[0-9]"))) << "the agent started instead";
    const auto unknown = runCommand({agent, "--frobnicate"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_TRUE(unknown.out.empty()) << unknown.out;
}

// Application state: sign-in, history limit, device id, versions, the last
// clip hash and the deployment values read from the settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/digests.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/registry_tree.h"
#include "support/foreign_container.h"

namespace fs = std::filesystem;
using norvane::test::storeUnderOtherMasterKey;

namespace {

SettingsStore& store() { return SettingsStore::instance(); }

// A stored, non-empty token is all that counts as being signed in; no user id or address is
// needed.
void signIn() { store().setString(SettingKeys::user_token, "token"); }

// The size is checked as well because find_first_not_of also returns npos for an empty string.
bool isLowerHex32(const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST(AppInfo, SignedOutMeansDefaultHistoryLimitWhateverIsStored) {
    // The limit 1000 is stored before the first instance() call, yet 35 must come out, because
    // without a token the stored limit is not used. The address can still be read while signed
    // out.
    store().setInt64(SettingKeys::member_setting_history_count, 1000);
    store().setString(SettingKeys::user_email, "a@b.c");
    EXPECT_FALSE(AppInfo::isLoggedIn());
    EXPECT_EQ(AppInfo::storedHistoryCount(), 35);
    EXPECT_EQ(AppInfo::instance().historyCount(), 35);
    EXPECT_EQ(AppInfo::userEmail(), "a@b.c");
    EXPECT_EQ(AppInfo::userToken(), "");
}

TEST(AppInfo, SignedInHistoryLimitIsHeldAndStored) {
    signIn();
    store().setString(SettingKeys::user_id, "42");
    // Token and limit must be in the store before instance() is first called, as the limit is
    // loaded then and held from there on.
    store().setInt64(SettingKeys::member_setting_history_count, 1000);
    auto& info = AppInfo::instance();
    EXPECT_TRUE(AppInfo::isLoggedIn());
    EXPECT_EQ(AppInfo::userId(), "42");
    EXPECT_EQ(info.historyCount(), 1000);

    info.setHistoryCount(5);
    EXPECT_EQ(info.historyCount(), 5);
    EXPECT_EQ(store().getInt64(SettingKeys::member_setting_history_count), 5);
    EXPECT_EQ(AppInfo::storedHistoryCount(), 5) << "what the next start loads";

    // Signed in but without a stored limit, the default 35 applies again.
    store().remove(SettingKeys::member_setting_history_count);
    EXPECT_EQ(AppInfo::storedHistoryCount(), 35);
}

TEST(AppInfo, SigningInLaterKeepsTheLimitLoadedWhileSignedOut) {
    store().setInt64(SettingKeys::member_setting_history_count, 1000);
    // This first instance() call loads the limit while no token exists and so holds 35. Signing in
    // does not reload it; only loadHistoryCount() brings in the stored 1000. The test therefore
    // depends on a process where instance() was not called before.
    auto& info = AppInfo::instance();
    signIn();
    EXPECT_EQ(info.historyCount(), 35);
    info.loadHistoryCount();
    EXPECT_EQ(info.historyCount(), 1000);
}

TEST(AppInfo, DeviceIdIsMadeOnceAndFixedForTheProcess) {
    const std::string id = AppInfo::deviceId();
    EXPECT_TRUE(isLowerHex32(id)) << id;
    EXPECT_EQ(store().getString(SettingKeys::device_id), id);
    // The store changes but the process keeps its first id, so the id stays the same for as long
    // as the program runs.
    store().setString(SettingKeys::device_id, "changed-later");
    EXPECT_EQ(AppInfo::deviceId(), id);
}

TEST(AppInfo, DeviceIdKeepsAStoredId) {
    // The id has to be stored before the first deviceId() call, which takes an existing value
    // instead of making one.
    store().setString(SettingKeys::device_id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(AppInfo::deviceId(), "0123456789abcdef0123456789abcdef");
}

TEST(AppInfo, AnUnreadableDeviceIdIsNeverReplaced) {
    const fs::path file = RegistryKey("Software\\Norvane\\clipboard").folder() / md5Hex(SettingKeys::device_id);
    // Anything but a regular file gives nullopt without being opened, since opening a pipe that
    // has no writer would block the test.
    const auto bytesOf = [](const fs::path& p) -> std::optional<std::string> {
        if (!fs::is_regular_file(p)) return std::nullopt;
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const struct {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"sealed by a build with another master key",
         [] { storeUnderOtherMasterKey(SettingKeys::device_id, "0123456789abcdef0123456789abcdef"); }},
        {"container cut short", [&] { std::ofstream(file, std::ios::binary) << "cut"; }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // mkfifo fails if the path exists, and the other cases should not write into a leftover
        // pipe, so the place is cleared first.
        fs::remove(file);
        c.arrange();
        const auto before = bytesOf(file);
        // For the pipe bytesOf() gives nullopt before and after, so the file type is what shows
        // that it was not replaced. symlink_status looks at the entry itself.
        const auto type = fs::symlink_status(file).type();

        // The empty result must not be remembered as this process's id, because the call after the
        // loop has to return the id stored there.
        EXPECT_EQ(AppInfo::deviceId(), "");
        EXPECT_TRUE(AppInfo::storedDeviceId().unreadable());
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        EXPECT_EQ(bytesOf(file), before);
    }
    // Once it reads again, the stored id is the one.
    fs::remove(file);
    store().setString(SettingKeys::device_id, "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(AppInfo::deviceId(), "fedcba9876543210fedcba9876543210");
}

TEST(AppInfo, HistoryLimitIsNoLimitWhileTheSignInOrTheLimitCannotBeRead) {
    // An unreadable value must not shrink the limit to 35. It matters only where it is needed:
    // with no token an unreadable limit still gives 35, while an unreadable token gives no limit
    // whatever is stored beside it.
    const int64_t none = AppInfo::kNoHistoryLimit;
    enum Value { absent, stored, unreadable };
    const struct {
        Value token;
        Value limit;
        AppInfo::SignIn state;
        int64_t count;
    } cases[] = {
        {absent, stored, AppInfo::SignIn::signedOut, 35},      {absent, unreadable, AppInfo::SignIn::signedOut, 35},
        {stored, absent, AppInfo::SignIn::signedIn, 35},       {stored, stored, AppInfo::SignIn::signedIn, 1000},
        {stored, unreadable, AppInfo::SignIn::signedIn, none}, {unreadable, absent, AppInfo::SignIn::unknown, none},
        {unreadable, stored, AppInfo::SignIn::unknown, none},
    };
    // The key is removed first, so absent needs no further step and nothing from the previous row
    // remains. For unreadable, the text is sealed under another master key.
    auto put = [](const char* key, Value v, const std::string& text, std::function<void()> storeIt) {
        store().remove(key);
        if (v == stored) storeIt();
        if (v == unreadable) storeUnderOtherMasterKey(key, text);
    };
    auto& info = AppInfo::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "token " << c.token << ", limit " << c.limit);
        put(SettingKeys::user_token, c.token, "token", [] { signIn(); });
        // The eight bytes have the size of an int64, so the value is unreadable because of its key
        // and not because of its length.
        put(SettingKeys::member_setting_history_count, c.limit, std::string(8, '\1'),
            [] { store().setInt64(SettingKeys::member_setting_history_count, 1000); });
        // The held limit does not follow the store, so it is reloaded for each row before
        // historyCount() is compared.
        info.loadHistoryCount();
        EXPECT_EQ(AppInfo::signInState(), c.state);
        EXPECT_EQ(AppInfo::isLoggedIn(), c.state == AppInfo::SignIn::signedIn);
        EXPECT_EQ(AppInfo::storedHistoryCount(), c.count);
        EXPECT_EQ(info.historyCount(), c.count);
    }
}

TEST(AppInfo, NewVersionTable) {
    struct Step {
        const char* offered;
        bool flag;
        const char* newest;
        const char* stored;
    };
    const Step steps[] = {
        {"6.0.1", true, "6.0.1", "6.0.1"},
        {"6.0.0", false, "6.0.0", "6.0.0"},
        {"6.0.10", true, "6.0.10", "6.0.10"},
        {"", true, "6.0.10", "6.0.10"},  // ignored
        {"5.9.9", false, "5.9.9", "5.9.9"},
        {"6.0.0.0", false, "6.0.0.0", "6.0.0.0"},
        {"7", true, "7", "7"},
        {"abc", false, "7", "7"},  // not comparable: not newer, not kept
        {"6.x.1", false, "7", "7"},
        {"6.1.0b", true, "6.1.0b", "6.1.0b"},  // a part is read up to its first non-digit
    };
    auto& info = AppInfo::instance();
    EXPECT_FALSE(info.hasNewVersion());
    EXPECT_EQ(info.newVersion(), "6.0.0");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.offered);
        info.setNewVersion(s.offered);
        EXPECT_EQ(info.hasNewVersion(), s.flag);  // also shows the lock was released
        EXPECT_EQ(info.newVersion(), s.newest);
        EXPECT_EQ(store().getString(SettingKeys::update_newversion), s.stored);
    }
}

TEST(AppInfo, StoredNewerVersionIsLoadedAtStart) {
    // The version must be stored before the first instance() call, which reads it and sets the
    // flag.
    store().setString(SettingKeys::update_newversion, "6.0.1");
    EXPECT_TRUE(AppInfo::instance().hasNewVersion());
    EXPECT_EQ(AppInfo::instance().newVersion(), "6.0.1");
}

TEST(AppInfo, StoredUnreadableVersionDoesNotThrow) {
    store().setString(SettingKeys::update_newversion, "abc");
    // The pointer lets the first instance() call happen inside EXPECT_NO_THROW and still be used
    // afterwards.
    AppInfo* info = nullptr;
    EXPECT_NO_THROW(info = &AppInfo::instance());
    EXPECT_FALSE(info->hasNewVersion());
    EXPECT_EQ(info->newVersion(), "6.0.0");
    EXPECT_NO_THROW(info->refreshUpdateFlag("abc"));
    EXPECT_FALSE(info->hasNewVersion());
}

TEST(AppInfo, LastClipHashRoundTrip) {
    auto& info = AppInfo::instance();
    EXPECT_EQ(info.lastClipHash().hash, "");
    EXPECT_EQ(info.lastClipHash().ts, 0);

    info.setLastClipHash("0123456789abcdef0123456789abcdef", 1700000000);
    // The stored form is compact JSON with hash before ts. Comparing the exact text pins the
    // format, so a change in key order or spacing fails here.
    EXPECT_EQ(store().getString(SettingKeys::history_last_clip_hash),
              R"({"hash":"0123456789abcdef0123456789abcdef","ts":1700000000})");
    const LastClipHash last = info.lastClipHash();
    EXPECT_EQ(last.hash, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(last.ts, 1700000000);

    info.clearLastClipHash();
    EXPECT_EQ(store().getString(SettingKeys::history_last_clip_hash), "");
    EXPECT_EQ(info.lastClipHash().hash, "");
}

TEST(AppInfo, LastClipHashFromStoredText) {
    // The record is taken whole or not at all: a bad ts also drops the hash. Fractions are cut, so
    // 12.7 gives 12. The int64 limits are accepted, but 9223372036854775808 is one too large, and
    // 9.3e18 lies above the limit of about 9.22e18.
    const struct {
        const char* stored;
        const char* hash;
        int64_t ts;
    } cases[] = {
        {R"({"ts":3,"hash":"h"})", "h", 3},
        {R"({"hash":"h","ts":12.7})", "h", 12},
        {R"({"hash":"h","ts":-4})", "h", -4},
        {R"({"hash":"h","ts":9223372036854775807})", "h", INT64_MAX},
        {R"({"hash":"h","ts":-9223372036854775808})", "h", INT64_MIN},
        {R"({"hash":"h","ts":9223372036854775808})", "", 0},
        {R"({"hash":"h","ts":18446744073709551615})", "", 0},
        {R"({"hash":"h","ts":1e300})", "", 0},
        {R"({"hash":"h","ts":-1e300})", "", 0},
        {R"({"hash":"h","ts":9.3e18})", "", 0},
        {R"({"hash":"h","ts":-9.3e18})", "", 0},
        {R"(["h",3])", "", 0},
        {R"({"hash":5,"ts":3})", "", 0},
        {R"({"hash":"h"})", "", 0},
        {R"({"hash":"h","ts":"3"})", "", 0},
        {R"({"hash":"h","ts":null})", "", 0},
        {"not json", "", 0},
        {R"({"hash":"h",)", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // lastClipHash() reads the store on each call, so one instance can serve all rows.
        store().setString(SettingKeys::history_last_clip_hash, c.stored);
        LastClipHash last;
        EXPECT_NO_THROW(last = AppInfo::instance().lastClipHash());
        EXPECT_EQ(last.hash, c.hash);
        EXPECT_EQ(last.ts, c.ts);
    }
}

TEST(AppInfo, NonAsciiHashIsStoredAsItIs) {
    AppInfo::instance().setLastClipHash("摘要", 1);
    EXPECT_EQ(store().getString(SettingKeys::history_last_clip_hash), R"({"hash":"摘要","ts":1})");
}

TEST(AppInfo, Constants) {
    // 15728640 is 15 * 1024 * 1024, that is 15 MiB.
    EXPECT_EQ(AppInfo::maxClipSize(), 15728640);
    const auto choices = historyCountChoices();
    EXPECT_EQ(choices,
              (std::vector<std::string>{"1", "5", "10", "35", "100", "200", "500", "1000", "2000", "5000", "10000"}));
    AppInfo::instance().setPendingHash("abc");
    EXPECT_EQ(AppInfo::instance().pendingHash(), "abc");
}

TEST(DeploymentSettings, BuiltInValues) {
    // These checks need a store without any of the config settings, as a stored one would take the
    // place of the built-in value.
    const std::string root = apiRootUrl();
    EXPECT_EQ(root.rfind("https://", 0), 0u) << root;
    EXPECT_EQ(root.back(), '/');
    EXPECT_FALSE(mqttBrokerHost().empty());
    EXPECT_EQ(mqttBrokerPort(), 1883);
    EXPECT_EQ(mqttBrokerPassword().size(), 8u);
    EXPECT_EQ(requestSignKey().size(), 32u);
    EXPECT_TRUE(caBundlePath().empty());
}

TEST(DeploymentSettings, SettingsOverrideTheBuiltInValues) {
    // The built-in values are read before anything is overridden, so that the later checks can
    // tell a return to them from some other value.
    const std::string builtinKey = requestSignKey();
    const std::string builtinHost = mqttBrokerHost();
    store().setString(SettingKeys::config_api_root, "http://127.0.0.1:8080");
    store().setString(SettingKeys::config_mqtt_host, "127.0.0.1");
    store().setString(SettingKeys::config_mqtt_password, "pw");
    store().setString(SettingKeys::config_ca_file, "/tmp/ca.pem");
    // The stored root had no final slash and gets one. The root with /v1/ below already ends in a
    // slash and must not get a second.
    EXPECT_EQ(apiRootUrl(), "http://127.0.0.1:8080/");
    EXPECT_EQ(mqttBrokerHost(), "127.0.0.1");
    EXPECT_EQ(mqttBrokerPassword(), "pw");
    EXPECT_EQ(caBundlePath(), "/tmp/ca.pem");
    store().setString(SettingKeys::config_api_root, "http://127.0.0.1:8080/v1/");
    EXPECT_EQ(apiRootUrl(), "http://127.0.0.1:8080/v1/");
    store().remove(SettingKeys::config_mqtt_host);
    EXPECT_EQ(mqttBrokerHost(), builtinHost);

    // The whole text has to be a number from 1 to 65535, otherwise the built-in 1883 is used.
    // "18x" and " 1884" would pass a parser that skips spaces or stops at the first letter, and
    // 99999999999 does not fit an int.
    const struct {
        const char* text;
        int port;
    } ports[] = {{"1884", 1884}, {"65535", 65535}, {"0", 1883},     {"65536", 1883},
                 {"-1", 1883},   {"18x", 1883},    {" 1884", 1883}, {"99999999999", 1883}};
    for (const auto& p : ports) {
        store().setString(SettingKeys::config_mqtt_port, p.text);
        EXPECT_EQ(mqttBrokerPort(), p.port) << p.text;
    }

    // The key is stored as 64 hex digits, two for each of its 32 bytes, so "AA" becomes the byte
    // 0xaa. Upper case is accepted.
    const std::string hex(64, 'A');
    store().setString(SettingKeys::config_sign_key, hex);
    EXPECT_EQ(requestSignKey(), std::string(32, '\xaa'));
    // 62 and 66 digits would make 31 and 33 bytes. The third text has the right length, but its
    // last character is not a hex digit.
    for (const std::string& bad : {std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g"}) {
        store().setString(SettingKeys::config_sign_key, bad);
        EXPECT_EQ(requestSignKey(), builtinKey) << bad;
    }
}

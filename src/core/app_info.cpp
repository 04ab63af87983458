/*
 * Reads account, device, history and version state from the settings store and supplies the
 * service endpoints, with built-in values where a setting is empty or unusable. A token read has
 * three outcomes, and the history limit depends on them, so a failed read is not taken for a
 * sign-out. The constructor loads the held limit and any stored version offer; later changes to
 * either go to memory and to the settings. One mutex covers the version fields and the pending
 * hash, the held limit is atomic, and the device id has its own lock.
 */
#include "core/app_info.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/hex.h"
#include "base/identifiers.h"
#include "base/utils.h"
#include "core/notification_center.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

namespace {

// The deployment's built-in values; settings under "config::" override them.
namespace builtin {
constexpr const char* kApiRoot = "https://api.norvane.app/";
constexpr const char* kMqttHost = "mqtt.norvane.app";
constexpr int kMqttPort = 1883;
constexpr const char* kMqttPassword = "nv7Qe2xK";
constexpr const char* kSignKeyHex = "4e6f7276616e6520726571756573742d7369676e696e67206b65792076312e30";
}  // namespace builtin

SettingsStore& settings() { return SettingsStore::instance(); }

// A version the comparison can read: with a part 1 appended it must come out newer.
bool comparableVersion(const std::string& version) {
    const std::string longer = version + ".1";
    return newerVersion(longer, version) == longer;
}

// The bytes of exactly 64 hex digits, or "" for anything else.
std::string keyFromHex(const std::string& hex) {
    // 64 digits make the 32 key bytes, so any other length is refused before decoding; a failed
    // decode also ends as "".
    if (hex.size() != 64) return {};
    return hexDecode(hex).value_or("");
}

}  // namespace

AppInfo::AppInfo() {
    loadHistoryCount();
    const std::string stored = settings().getString(SettingKeys::update_newversion);
    // The update flag itself is not stored, so it is worked out again from the stored version
    // against the running one.
    if (!stored.empty() && comparableVersion(stored)) {
        std::lock_guard<std::mutex> lock(mutex);
        newestVersion = stored;
        refreshUpdateFlagLocked(stored);
    }
}

AppInfo& AppInfo::instance() {
    // Held by a pointer that is never deleted, so code still running at exit can go on using the
    // object.
    static AppInfo* const info = new AppInfo;
    return *info;
}

bool AppInfo::isLoggedIn() { return signInState() == SignIn::signedIn; }

AppInfo::SignIn AppInfo::signInState() {
    const ReadResult token = settings().readValue(SettingKeys::user_token);
    // Must come before the empty test, or a failed read could pass for signed out and bring the
    // history limit down to 35.
    if (token.unreadable()) return SignIn::unknown;
    return token.bytes.empty() ? SignIn::signedOut : SignIn::signedIn;
}

std::string AppInfo::userToken() { return settings().getString(SettingKeys::user_token); }
std::string AppInfo::userId() { return settings().getString(SettingKeys::user_id); }
std::string AppInfo::userEmail() { return settings().getString(SettingKeys::user_email); }

ReadResult AppInfo::storedDeviceId() { return settings().readValue(SettingKeys::device_id); }

std::string AppInfo::deviceId() {
    static std::mutex made;
    static std::string id;
    // Held across the read and the store, so that two first callers cannot make two different ids.
    std::lock_guard<std::mutex> lock(made);
    if (!id.empty()) return id;
    ReadResult stored = storedDeviceId();
    // Leaves `id` empty, so a later call reads the setting again; making an id here would
    // overwrite the stored one.
    if (stored.unreadable()) return {};
    if (!stored.bytes.empty()) {
        id = std::move(stored.bytes);
    } else {
        id = randomId();
        settings().setString(SettingKeys::device_id, id);
    }
    return id;
}

int64_t AppInfo::storedHistoryCount() {
    switch (signInState()) {
        case SignIn::signedOut: return kDefaultHistoryCount;
        case SignIn::unknown: return kNoHistoryLimit;
        case SignIn::signedIn: break;
    }
    const ReadResult stored = settings().readValue(SettingKeys::member_setting_history_count);
    if (stored.unreadable()) return kNoHistoryLimit;
    const int64_t count = SettingsStore::int64From(stored.bytes);
    // A limit that was never stored comes back as kMissingInt64 and becomes 35.
    return count == SettingsStore::kMissingInt64 ? kDefaultHistoryCount : count;
}

int64_t AppInfo::historyCount() const {
    // The sign-in is checked on every call, so the limit is 35 right after a sign-out even while
    // heldHistoryCount still has the member's number.
    switch (signInState()) {
        case SignIn::signedOut: return kDefaultHistoryCount;
        case SignIn::unknown: return kNoHistoryLimit;
        case SignIn::signedIn: break;
    }
    return heldHistoryCount.load();
}

void AppInfo::setHistoryCount(int64_t count) {
    heldHistoryCount.store(count);
    settings().setInt64(SettingKeys::member_setting_history_count, count);
}

void AppInfo::loadHistoryCount() { heldHistoryCount.store(storedHistoryCount()); }

bool AppInfo::hasNewVersion() {
    std::lock_guard<std::mutex> lock(mutex);
    return updateAvailable;
}

std::string AppInfo::newVersion() {
    std::lock_guard<std::mutex> lock(mutex);
    return newestVersion;
}

void AppInfo::setNewVersion(const std::string& version) {
    if (version.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Only the flag is cleared here: newestVersion and the stored setting keep the last version
    // that could be compared.
    if (!comparableVersion(version)) {
        updateAvailable = false;
        return;
    }
    newestVersion = version;
    settings().setString(SettingKeys::update_newversion, version);
    refreshUpdateFlagLocked(version);
}

void AppInfo::refreshUpdateFlag(const std::string& candidate) {
    std::lock_guard<std::mutex> lock(mutex);
    refreshUpdateFlagLocked(candidate);
}

// std::mutex is not recursive, so code that already holds it calls this and not
// refreshUpdateFlag(), which would lock it again.
void AppInfo::refreshUpdateFlagLocked(const std::string& candidate) {
    updateAvailable = comparableVersion(candidate) && newerVersion(currentVersion, candidate) == candidate;
}

LastClipHash AppInfo::lastClipHash() {
    const std::string stored = settings().getString(SettingKeys::history_last_clip_hash);
    if (stored.empty()) return {};
    // With exceptions off, malformed text parses to a discarded value, which the is_object() test
    // turns away.
    const auto json = nlohmann::json::parse(stored, nullptr, false);
    if (!json.is_object()) return {};
    const auto hash = json.find("hash");
    const auto ts = json.find("ts");
    if (hash == json.end() || !hash->is_string() || ts == json.end()) return {};
    // A time that no 64-bit integer holds is no record (a fraction is cut off).
    if (ts->is_number_unsigned() && ts->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return {};
    // Converting an out-of-range double to an integer is undefined, so the range is tested first.
    // The upper bound is exclusive because 2^63 is one more than INT64_MAX; 1.9 passes and becomes
    // 1.
    if (ts->is_number_float() && !(ts->get<double>() >= -0x1p63 && ts->get<double>() < 0x1p63)) return {};
    // A `ts` of another type, such as a string, makes get() throw and also counts as no record.
    try {
        return {hash->get<std::string>(), ts->get<int64_t>()};
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

void AppInfo::setLastClipHash(const std::string& hash, int64_t ts) {
    nlohmann::ordered_json json;
    json["hash"] = hash;
    json["ts"] = ts;
    // With the default handler dump() throws on invalid UTF-8; `replace` writes a replacement
    // character instead.
    settings().setString(SettingKeys::history_last_clip_hash,
                         json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void AppInfo::clearLastClipHash() { settings().remove(SettingKeys::history_last_clip_hash); }

void AppInfo::setPendingHash(const std::string& hash) {
    std::lock_guard<std::mutex> lock(mutex);
    pendingHash_ = hash;
}

std::string AppInfo::pendingHash() {
    std::lock_guard<std::mutex> lock(mutex);
    return pendingHash_;
}

std::string apiRootUrl() {
    std::string root = settings().getString(SettingKeys::config_api_root);
    if (root.empty()) return builtin::kApiRoot;
    if (root.back() != '/') root += '/';
    return root;
}

std::string mqttBrokerHost() {
    const std::string host = settings().getString(SettingKeys::config_mqtt_host);
    return host.empty() ? builtin::kMqttHost : host;
}

int mqttBrokerPort() {
    const std::string text = settings().getString(SettingKeys::config_mqtt_port);
    // Five digits at most keep the sum below 100000, so it cannot overflow; "70000" gets through
    // the loop but fails the range test and yields the built-in port.
    if (text.empty() || text.size() > 5) return builtin::kMqttPort;
    int port = 0;
    for (char c : text) {
        // One non-digit, even a sign or a space, rejects the whole text. The cast matters because
        // isdigit() is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(c))) return builtin::kMqttPort;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535 ? port : builtin::kMqttPort;
}

std::string mqttBrokerPassword() {
    const std::string password = settings().getString(SettingKeys::config_mqtt_password);
    return password.empty() ? builtin::kMqttPassword : password;
}

std::string requestSignKey() {
    const std::string key = keyFromHex(settings().getString(SettingKeys::config_sign_key));
    // A configured key that is missing or malformed decodes to "" and gives way to the built-in
    // one.
    return key.empty() ? keyFromHex(builtin::kSignKeyHex) : key;
}

std::filesystem::path caBundlePath() { return settings().getString(SettingKeys::config_ca_file); }

std::vector<std::string> historyCountChoices() {
    // The default limit, 35, is among these, so a change to kDefaultHistoryCount needs a matching
    // entry here.
    static constexpr const char* kChoices[] = {"1",   "5",    "10",   "35",   "100",  "200",
                                               "500", "1000", "2000", "5000", "10000"};
    return {std::begin(kChoices), std::end(kChoices)};
}

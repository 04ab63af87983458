// norvane-settings: reads and writes Norvane's settings from the command line,
// e.g. to point an install at a local cloud service:
//   norvane-settings set config::api_root http://127.0.0.1:8080/
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/hex.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

namespace {

// Runs one command against the settings store and turns the outcome into an exit code. main
// matches the command word together with the number of arguments, then calls get, set or config,
// or handles remove, device-id and help itself. The type given on the command line decides how the
// bytes under a key are encoded or decoded, so a key has to be read with the type it was written
// with. Values go to standard output and error texts to standard error, so a script can take the
// output as it is and tell a missing setting from a failed read by the code.
constexpr int kMissing = 1;
constexpr int kUsage = 2;
constexpr int kFailed = 3;

constexpr const char* kUsageText =
    "usage: norvane-settings get KEY [TYPE]\n"
    "       norvane-settings set KEY VALUE [TYPE]\n"
    "       norvane-settings remove KEY\n"
    "       norvane-settings device-id\n"
    "       norvane-settings config\n"
    "       norvane-settings --help\n"
    "TYPE is text (default), int, int64, bool or hex (raw bytes as hex digits).\n"
    "VALUE of an int or int64 is a decimal number, of a bool true or false, of hex\n"
    "an even number of hex digits (at least two).\n"
    "KEY is a key text such as config::api_root or setting::generl::auto_set_clipboard.\n"
    "get exits with 1 when the setting is missing, 3 when it cannot be read;\n"
    "set and remove exit with 3 when the store refuses the change; a call it does\n"
    "not accept exits with 2.\n";

int usage() {
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// Accepts the text when strtoll consumes all of it and the number lies in min..max, both ends
// included. "12a" stops at the a and fails; " 12" and "+12" pass as 12, because strtoll skips
// leading white space and takes a sign. out is written even when the result is false.
bool parseInt(const std::string& text, long long min, long long max, long long& out) {
    if (text.empty()) return false;
    // strtoll never clears errno, so it has to be zero beforehand. The range check alone would
    // miss an int64 overflow: 9223372036854775808 comes back as INT64_MAX, which is within range,
    // and only ERANGE gives it away.
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out >= min && out <= max;
}

int failed(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return kFailed;
}

int get(const std::string& key, const std::string& type) {
    auto& store = SettingsStore::instance();
    // Checked before the store is read, so a misspelt type exits with 2 whether or not the key
    // exists.
    if (type != "text" && type != "hex" && type != "int" && type != "bool" && type != "int64") return usage();
    const ReadResult stored = store.readValue(key);
    // Has to come before the tests for a missing value, or a failed read would be reported as a
    // missing setting.
    if (stored.unreadable()) return failed(key + " cannot be read: " + stored.reason);
    if (type == "text" || type == "hex") {
        const std::string& value = stored.bytes;
        if (value.empty()) return kMissing;
        std::printf("%s\n", (type == "hex" ? hexEncode(value) : value).c_str());
    } else if (type == "int" || type == "bool") {
        const int32_t value = SettingsStore::int32From(stored.bytes);
        if (value == SettingsStore::kMissingInt) return kMissing;
        // A bool is read as an int32 and only 1 prints true; a stored 2 prints false.
        if (type == "int")
            std::printf("%d\n", value);
        else
            std::printf("%s\n", value == 1 ? "true" : "false");
    } else {
        const int64_t value = SettingsStore::int64From(stored.bytes);
        if (value == SettingsStore::kMissingInt64) return kMissing;
        std::printf("%lld\n", static_cast<long long>(value));
    }
    return 0;
}

// Each branch checks the value before it writes, so a value that is refused leaves the stored one
// untouched.
int set(const std::string& key, const std::string& value, const std::string& type) {
    auto& store = SettingsStore::instance();
    long long number = 0;
    bool written = false;
    if (type == "text") {
        if (value.empty()) {
            std::fputs("an empty text leaves the stored value; use remove\n", stderr);
            return kUsage;
        }
        written = store.setString(key, value);
    } else if (type == "int") {
        // The range check makes the cast below lossless: 2147483648 is refused instead of turning
        // negative.
        if (!parseInt(value, INT32_MIN, INT32_MAX, number)) return usage();
        written = store.setInt(key, static_cast<int32_t>(number));
    } else if (type == "int64") {
        if (!parseInt(value, INT64_MIN, INT64_MAX, number)) return usage();
        written = store.setInt64(key, number);
    } else if (type == "bool") {
        if (value != "true" && value != "false") return usage();
        written = store.setBool(key, value == "true");
    } else if (type == "hex") {
        // Empty bytes are refused along with bad digits, since get would report them as missing.
        const auto bytes = hexDecode(value);
        if (!bytes || bytes->empty()) return usage();
        written = store.write(key, *bytes);
    } else {
        return usage();
    }
    return written ? 0 : failed(key + " could not be stored");
}

// The deployment values in effect; secrets are only said to be set or built in.
int config() {
    auto& store = SettingsStore::instance();
    auto origin = [&](const char* key) { return store.read(key).empty() ? "built in" : "set"; };
    std::printf("%s = %s\n", SettingKeys::config_api_root, apiRootUrl().c_str());
    std::printf("%s = %s\n", SettingKeys::config_mqtt_host, mqttBrokerHost().c_str());
    std::printf("%s = %d\n", SettingKeys::config_mqtt_port, mqttBrokerPort());
    std::printf("%s: %s\n", SettingKeys::config_mqtt_password, origin(SettingKeys::config_mqtt_password));
    std::printf("%s: %s\n", SettingKeys::config_sign_key, origin(SettingKeys::config_sign_key));
    const auto ca = caBundlePath();
    std::printf("%s = %s\n", SettingKeys::config_ca_file, ca.empty() ? "(system CAs)" : ca.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string& command = args[0];
    if ((command == "--help" || command == "-h") && args.size() == 1) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (command == "get" && (args.size() == 2 || args.size() == 3))
        return get(args[1], args.size() == 3 ? args[2] : "text");
    if (command == "set" && (args.size() == 3 || args.size() == 4))
        return set(args[1], args[2], args.size() == 4 ? args[3] : "text");
    if (command == "remove" && args.size() == 2)
        return SettingsStore::instance().remove(args[1]) ? 0 : failed(args[1] + " could not be removed");
    if (command == "device-id" && args.size() == 1) {
        const ReadResult stored = AppInfo::storedDeviceId();
        if (stored.unreadable()) return failed(std::string("device::id cannot be read: ") + stored.reason);
        const std::string id = AppInfo::deviceId();
        // The id is read back and compared before it is printed, so the caller never gets one that
        // the store did not keep.
        if (id.empty() || AppInfo::storedDeviceId().bytes != id) return failed("device::id could not be stored");
        std::printf("%s\n", id.c_str());
        return 0;
    }
    if (command == "config" && args.size() == 1) return config();
    // Also reached by a known command with the wrong number of arguments.
    return usage();
}

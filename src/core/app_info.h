// The application state: sign-in, this device's id, the local history limit,
// the program's and the newest offered version, the hash of the clip captured
// last. Sign-in state is read through from the settings on every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/read_result.h"

// The clip captured last: its file hash and capture time (Unix seconds).
struct LastClipHash {
    std::string hash;
    int64_t ts = 0;
};

class AppInfo {
public:
    static constexpr const char* kVersion = NORVANE_VERSION;  // "6.0.0"
    static constexpr int64_t kDefaultHistoryCount = 35;
    // The history limit while the sign-in or the stored limit cannot be read:
    // nothing is trimmed on an unknown.
    static constexpr int64_t kNoHistoryLimit = INT64_MAX;

    // Created on first use; never destroyed.
    static AppInfo& instance();

    // Whether "user::token" is empty, not empty, or cannot be read.
    enum class SignIn { signedOut, signedIn, unknown };
    static SignIn signInState();
    // "user::token" is not empty (an unreadable token reads as signed out).
    static bool isLoggedIn();
    static std::string userToken();
    static std::string userId();
    static std::string userEmail();
    // Made once (stored under "device::id" when missing) and fixed for the
    // life of the process. Empty while a stored id cannot be read: such an id
    // is never replaced.
    static std::string deviceId();
    // "device::id" as stored, without making one.
    static ReadResult storedDeviceId();
    // 35 while signed out or when none is stored; kNoHistoryLimit when the
    // sign-in or the stored limit cannot be read.
    static int64_t storedHistoryCount();
    // Clips larger than this (15 MiB) stay on this device.
    static constexpr int32_t maxClipSize() { return 0xF00000; }
    // Signs the user out and removes what this device holds of the account:
    // the end-to-end key, the sign-in settings ("user::email" stays), the clip
    // history and the data folders; then posts "notification::user::logouted".
    // False, and nothing changes, while "user::token" or "user::id" cannot be
    // read.
    static bool logout();

    // The held limit while signed in, 35 while signed out, kNoHistoryLimit
    // while the sign-in cannot be read.
    int64_t historyCount() const;
    void setHistoryCount(int64_t count);
    void loadHistoryCount();

    bool hasNewVersion();
    std::string newVersion();
    // Records a version offered by the update check. Ignored when empty; a
    // version that cannot be compared counts as not newer and is not kept.
    void setNewVersion(const std::string& version);
    void refreshUpdateFlag(const std::string& candidate);

    // An empty hash and 0 when nothing (or no such JSON) is stored.
    LastClipHash lastClipHash();
    void setLastClipHash(const std::string& hash, int64_t ts);
    void clearLastClipHash();

    // The file hash last announced by a push message.
    void setPendingHash(const std::string& hash);
    std::string pendingHash();

private:
    AppInfo();
    // Callers hold `mutex`.
    void refreshUpdateFlagLocked(const std::string& candidate);

    std::string pendingHash_;
    // Guards pendingHash_, newestVersion and updateAvailable.
    std::mutex mutex;
    const std::string currentVersion = kVersion;
    std::string newestVersion = kVersion;
    std::atomic<int64_t> heldHistoryCount{kDefaultHistoryCount};
    bool updateAvailable = false;
};

// The cloud service's API root, ending with "/" ("config::api_root", else built in).
std::string apiRootUrl();
// The push channel's broker ("config::mqtt_host", "config::mqtt_port",
// "config::mqtt_password", else built in).
std::string mqttBrokerHost();
int mqttBrokerPort();
std::string mqttBrokerPassword();
// The 32 bytes of the request-signing key ("config::sign_key" as 64 hex
// digits, else built in).
std::string requestSignKey();
// A CA bundle file ("config::ca_file"); empty means the system's CAs.
std::filesystem::path caBundlePath();

// The history limits offered to the user, smallest first.
std::vector<std::string> historyCountChoices();

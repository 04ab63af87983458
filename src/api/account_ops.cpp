/*
 * Pairs each account request with the reply class that reads its answer: make_response() creates
 * the reply, whose parse() lets the base class read the text first and then picks out its own
 * fields. The calls are tied together by the service key in the settings. The reply to sync_pbk
 * writes it, and login and registor do not validate until it is there, so the key has to be
 * fetched before a sign-in or a registration.
 */
#include "api/account_ops.h"

#include "api/json_read.h"
#include "base/base64.h"
#include "base/digests.h"
#include "base/utils.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "platform/system_info.h"

namespace clip {

namespace response {

// The fields come from two levels, some from "data" and the rest from the top of the document. A
// reply without "data" fails, though token_expire may already be set by then. The public key is
// only kept as text here; unlike sync_pbk, this does not store it.
bool init::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    readInt32(json, "token_expire", token_expire);
    const nlohmann::json* data = presentMember(json, "data");
    if (!data) return false;
    readText(*data, "homepage", homepage);
    readText(*data, "developer", developer);
    readText(*data, "e2ee", e2ee);
    readText(*data, "datasafe_url", datasafe_url);
    readText(json, "public_key", public_key);
    readText(json, "feedback", feedback);
    readText(json, "help_member", help_member);
    readText(json, "help_home_url", help_home_url);
    return true;
}

bool sync_pbk::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    std::string key;
    if (!readText(json, "public_key", key)) return false;
    const std::string bytes = base64DecodeOrEmpty(key);
    // A key that does not decode leaves the stored one in place, and the parse still succeeds.
    if (!bytes.empty()) SettingsStore::instance().write(SettingKeys::encrypt_public_key, bytes);
    return true;
}

bool login::parse(const std::string& text) {
    // Without a token and a user id a signed-in state cannot be made, whatever
    // the code says, also when the reading stops after the code was read.
    const auto fail = [this] {
        // Only a 0 is replaced, so an error code sent by the service reaches the caller unchanged.
        if (code == 0) code = -100000;
        return false;
    };
    int64_t id = 0;
    try {
        if (!base::parse(text)) return false;
        readText(json, "token", token);
        user_id.clear();
        const bool hasId = readInt64(json, "user_id", id);
        // The text is never empty after this, even without an id in the reply, which is why hasId
        // is tested below.
        user_id = std::to_string(id);
        if (token.empty() || !hasId) return fail();
    } catch (...) {
        fail();
        // The caller still sees the exception, but the code no longer reads as success.
        throw;
    }
    return true;
}

}  // namespace response

namespace request {

std::string sealedPasswordHash(const std::string& password) {
    const std::string key = SettingsStore::instance().read(SettingKeys::encrypt_public_key);
    if (key.empty()) return {};
    std::string digest = md5Hex(password);
    const std::string sealed = E2EEManager::seal(digest, key);
    // Wiped before the result is looked at, so the digest is cleared whether or not sealing
    // worked.
    wipeSecret(digest);
    return sealed.empty() ? std::string() : base64Encode(sealed.data(), sealed.size());
}

init::init() : device_name(deviceName()) {}
std::string init::path() { return base_url() + "init/"; }
std::string init::url() { return base::url() + pair("device_name", device_name); }
std::shared_ptr<response::base> init::make_response() { return std::make_shared<response::init>(); }

// The body is not empty, so perform() signs this text and not the URL.
void sync_pbk::build_body() { body = compactJson(nullptr); }
std::string sync_pbk::path() { return base_url() + "public_key/"; }
std::shared_ptr<response::base> sync_pbk::make_response() { return std::make_shared<response::sync_pbk>(); }

login::login() : device_name(deviceName()) { method = HttpMethod::post; }
login::~login() { wipeSecret(password); }

void login::build_body() {
    // Without a key the body stays empty, rather than keeping the text of an earlier build or an
    // empty pwd_hash.
    body.clear();
    if (SettingsStore::instance().read(SettingKeys::encrypt_public_key).empty()) return;
    body = compactJson({{"pwd_hash", sealedPasswordHash(password)}, {"username", username}});
}

std::string login::path() { return base_url() + "login_v2/"; }
std::string login::url() { return base::url() + pair("device_name", device_name); }

bool login::validate() {
    return !username.empty() && !password.empty() &&
           !SettingsStore::instance().read(SettingKeys::encrypt_public_key).empty();
}

std::shared_ptr<response::base> login::make_response() { return std::make_shared<response::login>(); }

// Body, URL parameters and validation are inherited from login, so a change there changes
// registration too.
std::string registor::path() { return base_url() + "register_v2/"; }
std::shared_ptr<response::base> registor::make_response() { return std::make_shared<response::registor>(); }

std::string forget_pwd::path() { return base_url() + "forget_pwd/"; }
std::string forget_pwd::url() { return base::url() + pair("user_email", user_email); }
bool forget_pwd::validate() { return !user_email.empty(); }
std::shared_ptr<response::base> forget_pwd::make_response() { return std::make_shared<response::forget_pwd>(); }

}  // namespace request
}  // namespace clip

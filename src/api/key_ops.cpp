/*
 * Turns key records and passwords into compact JSON bodies and reads a fetched record back out of
 * a reply. Fetch, first upload and PIN change share the path "key/" and differ by verb (GET, PUT,
 * POST); the replacement proved by the account password posts to "revert_key/". The fields have to
 * be filled before validate() and build_body() run, since both work from them.
 */
#include "api/key_ops.h"

#include "api/account_ops.h"
#include "api/json_read.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"

namespace clip {

namespace response {

bool zero_get::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    const auto member = json.find("cipher");
    // A reply without "cipher" still parses as true and leaves the record at its default.
    if (member != json.end()) cipher.fromJson(*member);
    return true;
}

}  // namespace response

namespace request {

std::string zero_get::path() { return base_url() + "key/"; }
std::shared_ptr<response::base> zero_get::make_response() { return std::make_shared<response::zero_get>(); }

zero_push::zero_push() { method = HttpMethod::put; }
void zero_push::build_body() { body = compactJson({{"key_dict", key_dict.toJson()}}); }
std::string zero_push::path() { return base_url() + "key/"; }
bool zero_push::validate() { return AppInfo::isLoggedIn() && !key_dict.incomplete(); }
std::shared_ptr<response::base> zero_push::make_response() { return std::make_shared<response::zero_push>(); }

zero_modify::zero_modify() { method = HttpMethod::post; }

zero_modify::~zero_modify() {
    wipeSecret(pwd);
    wipeSecret(last_pwd);
}

void zero_modify::build_body() {
    // The new PIN is used only here, to wrap the key; the body carries the old PIN's hash and
    // neither PIN itself.
    const E2EEKeyRecord record = E2EEManager::instance().rewrapKey(pwd);
    // A named document, so that its copy of the hash can be wiped once the body text exists.
    nlohmann::json doc = {{"key_dict", record.toJson()}, {"last_pwd_hash", E2EEManager::pinHash(last_pwd)}};
    body = compactJson(doc);
    // The body itself is wiped by the client once sent.
    wipeSecret(doc["last_pwd_hash"].get_ref<std::string&>());
}

std::string zero_modify::path() { return base_url() + "key/"; }
bool zero_modify::validate() { return !pwd.empty() && !last_pwd.empty(); }
std::shared_ptr<response::base> zero_modify::make_response() { return std::make_shared<response::zero_modify>(); }

zero_revert::zero_revert() { method = HttpMethod::post; }
zero_revert::~zero_revert() { wipeSecret(pwd); }

void zero_revert::build_body() {
    nlohmann::json members = {{"key_dict", key_dict.toJson()}};
    // With no public key stored, the body holds "key_dict" alone.
    if (!SettingsStore::instance().read(SettingKeys::encrypt_public_key).empty())
        members["pwd_hash_cipher"] = sealedPasswordHash(pwd);
    body = compactJson(members);
}

std::string zero_revert::path() { return base_url() + "revert_key/"; }
bool zero_revert::validate() { return AppInfo::isLoggedIn() && !key_dict.incomplete() && !pwd.empty(); }
std::shared_ptr<response::base> zero_revert::make_response() { return std::make_shared<response::zero_revert>(); }

}  // namespace request
}  // namespace clip

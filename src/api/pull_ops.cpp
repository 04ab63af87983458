#include "api/pull_ops.h"

#include <cstdint>

#include "api/json_read.h"
#include "api/push_ops.h"
#include "base/digests.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "platform/system_info.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"

namespace clip {

namespace response {

namespace {

void removeOrphans(const clipobj_list& removed) {
    if (removed) clipfile::remove_orphans(*removed);
}

void applyHistoryLimit() { removeOrphans(dbkeeper::cleanup("history")); }

// The elements of an array, or the values of an object.
template <class Visit>
void forEachElement(const nlohmann::json& list, Visit visit) {
    if (!list.is_array() && !list.is_object())
        throw nlohmann::json::type_error::create(302, std::string("list is ") + list.type_name(), &list);
    for (const auto& element : list) visit(element);
}

}  // namespace

ItemTaken store_history_item(const nlohmann::json& value) { return store_history_item(history_from_json(value)); }

ItemTaken store_history_item(clipobj item) {
    const ItemTaken taken = readable_history_item(item);
    if (taken == ItemTaken::stored) store_readable_item(std::move(item));
    return taken;
}

ItemTaken readable_history_item(clipobj& item) {
    // The hash names the data file: anything but 32 lower-case hex digits is refused.
    if (!isFileHash(item.file_hash)) return ItemTaken::refused;
    // Content under a data key is stored only as the text it decrypts to:
    // under another key, or without a loaded key, the item is passed over.
    if (!item.key_hash.empty()) {
        auto& keys = E2EEManager::instance();
        const std::string loaded = keys.isReady() ? keys.keyHash() : std::string();
        if (loaded.empty()) return ItemTaken::awaitsKey;
        if (item.key_hash != loaded) return ItemTaken::refused;
        const std::string plain = keys.decryptText(item.content);
        if (plain.empty()) return keys.keyHash().empty() ? ItemTaken::awaitsKey : ItemTaken::refused;
        item.content = plain;
    }
    return ItemTaken::stored;
}

ItemStored store_readable_item(clipobj item) {
    bool rowUnreadable = false;
    const bool newer = dbkeeper::merge(item, &rowUnreadable);
    if (rowUnreadable) return ItemStored::unreadable;
    // The favourite copy follows the mark the row kept, not the one sent; the
    // one sent when the row is gone. A row that could not be read gets
    // nothing written for it: neither its data file nor a favourite copy.
    clipobj row;
    row.file_hash = item.file_hash;
    row.category = item.category;
    const ReadResult kept = dbkeeper::fetch(row);
    if (kept.unreadable()) return ItemStored::unreadable;
    if (kept.present()) item.favourite = row.favourite;
    if (md5Hex(item.content) == item.file_hash) {
        if (!item.file_exist()) clipfile::save(item.content, item);
        item.set_local_file_ok(true);
    }
    return newer ? ItemStored::madeNewer : ItemStored::kept;
}

bool pull::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    E2EEKeyRecord record;
    record.version = "1.0";
    record.platform = platformName();
    if (const auto it = json.find("cipher"); it != json.end()) record.fromJson(*it);
    if (!E2EEManager::instance().applyServerKey(record)) {
        code = kKeyMismatch;
        return false;
    }
    // An item passed over for now (no data key, or a row that could not be
    // read) keeps the time stamp back.
    bool passedOver = false;
    if (const auto* histories = presentMember(json, "histories")) {
        forEachElement(*histories, [this, &passedOver](const nlohmann::json& element) {
            clipobj item = history_from_json(element);
            const ItemTaken taken = readable_history_item(item);
            if (taken == ItemTaken::stored) {
                const ItemStored stored = store_readable_item(item);
                if (stored == ItemStored::madeNewer) madeNewer.insert(item.file_hash);
                passedOver = passedOver || stored == ItemStored::unreadable;
                applyHistoryLimit();
            }
            passedOver = passedOver || taken == ItemTaken::awaitsKey;
        });
    }
    if (const auto* actions = presentMember(json, "actions")) {
        forEachElement(*actions, [](const nlohmann::json& element) {
            const auto* action = presentMember(element, "action");
            const auto* id = presentMember(element, "history_id");
            if (!action || !id || action->get<std::string>() != "del") return;
            const std::string historyId = idText(*id);
            if (historyId.empty()) return;
            removeOrphans(dbkeeper::del_hid(historyId));
        });
    }
    int64_t clearBefore = 0;
    if (readInt64(json, "clear_all_ts", clearBefore)) removeOrphans(dbkeeper::clear_history_less_than(clearBefore));
    applyHistoryLimit();
    dbkeeper::del_fileless();
    int64_t stamp = 0;
    if (!passedOver && readInt64(json, "request_timestamp", stamp) && stamp != 0)
        SettingsStore::instance().setInt64(SettingKeys::request_timestamp, stamp);
    return true;
}

}  // namespace response

namespace request {

std::string pull::path() { return base_url() + "pull/"; }

std::string pull::url() {
    int64_t stamp = SettingsStore::instance().getInt64(SettingKeys::request_timestamp);
    if (stamp == INT64_MAX) stamp = 0;
    return base::url() + pair("last_request_timestamp", std::to_string(stamp));
}

bool pull::validate() {
    return !SettingsStore::instance().read(SettingKeys::encrypt_public_key).empty() &&
           E2EEManager::instance().isReady();
}
std::shared_ptr<response::base> pull::make_response() { return std::make_shared<response::pull>(); }

}  // namespace request
}  // namespace clip

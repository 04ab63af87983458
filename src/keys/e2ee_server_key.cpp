// Applying the service's key record: kept apart from the rest of the key
// manager because dropping a stale key reaches the clip store.
#include "keys/e2ee_manager.h"

#include <cstring>

#include "core/notification_center.h"
#include "core/notification_names.h"
#include "store/dbkeeper.h"

namespace {

std::string hashText(const char* field) { return std::string(field, strnlen(field, 65)); }

}  // namespace

bool E2EEManager::applyServerKey(const E2EEKeyRecord& record) {
    if (record.incomplete()) return true;
    std::string heldKeyHash;
    {
        std::lock_guard lock(mutex);
        if (!key || !cipher) return true;
        heldKeyHash = hashText(key->key_hash);
        if (record.key_hash == heldKeyHash && record.cipher_hash == hashText(cipher->cipher_hash)) return true;
        clearLocked();
    }
    // Outside the lock: the store works on its own queue.
    if (record.key_hash != heldKeyHash) dbkeeper::reset_for_key(record.key_hash);
    NotificationCenter::instance().post(NotificationNames::encrypt_zero_changed);
    return false;
}

/*
 * Creates the one shared manager, initialising the crypto library as it does so, and hashes text
 * for callers.
 */
#include "sync/e2ee_manager.h"

#include <cstdlib>

#include "base/digests.h"
#include "base/e2ee_crypto.h"
#include "compat/dispatch/dispatch.h"

E2EEManager& E2EEManager::instance() {
    static dispatch_once_t once;
    static E2EEManager* shared = nullptr;
    dispatch_once(&once, [] { shared = new E2EEManager(); });
    return *shared;
}

E2EEManager::E2EEManager() { sodiumInit(); }

std::string E2EEManager::digest(std::string text) {
    if (text.empty()) return {};
    unsigned char* out = nullptr;
    size_t length = 0;
    blake2bHash(text.data(), text.size(), &out, &length);
    // Without a buffer the caller gets "", as for empty text; otherwise the bytes are copied
    // before it is freed.
    if (!out) return {};
    std::string result(reinterpret_cast<const char*>(out), length);
    std::free(out);
    return result;
}

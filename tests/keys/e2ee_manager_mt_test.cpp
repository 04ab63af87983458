// The key manager under concurrent use: encryption on several threads while
// another thread drops, creates, commits and unlocks keys.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"

namespace {

// Four workers seal and open their own text and file data in a loop while the main thread cycles
// through clearing, creating, rewrapping and unlocking keys on the same manager. Workers only
// count; the main thread sets `stop`, joins them and then checks the counters. An empty result is
// allowed, a different plaintext is a mismatch.
TEST(E2EEManagerConcurrency, EncryptWhileKeysChange) {
    E2EEManager& manager = E2EEManager::instance();
    SettingsStore::instance().setString(SettingKeys::user_token, "token");
    SettingsStore::instance().setString(SettingKeys::user_id, "5");
    manager.createKey("2468");
    manager.commitKey();
    // Wraps the committed key under the same PIN, so case 3 can bring that key back after others
    // replaced it.
    const E2EEKeyRecord shared = manager.rewrapKey("2468");

    std::atomic<bool> stop{false};
    std::atomic<int> roundTrips{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            const std::string text = "clip of worker " + std::to_string(t);
            // Longer than one 4096-byte chunk, with a letter per worker so that mixed-up data
            // would show.
            const std::string file(5000, static_cast<char>('a' + t));
            while (!stop) {
                // A key may be dropped between the two calls: then either
                // side comes back empty, but never a wrong plaintext.
                const std::string sealed = manager.encryptText(text);
                const std::string opened = manager.decryptText(sealed);
                if (!opened.empty() && opened != text) ++mismatches;
                const auto sealedFile = manager.encryptFileData(file);
                const auto openedFile = manager.decryptFileData(*sealedFile);
                if (!openedFile->empty() && *openedFile != file) ++mismatches;
                if (!opened.empty()) ++roundTrips;
                manager.keyHash();
                manager.cipherHash();
                manager.isReady();
            }
        });
    }
    // Runs at least 200 rounds, then goes on until 50 round trips succeeded; the upper bound ends
    // the loop if they do not.
    for (int round = 0; round < 200 || (roundTrips < 50 && round < 200000); ++round) {
        switch (round % 4) {
            case 0: manager.clearKey(); break;
            case 1:
                manager.createKey("1357");
                manager.commitKey();
                break;
            case 2:
                manager.rewrapKey("9753");
                manager.commitKey();
                break;
            case 3:
                manager.unlockKey("2468", shared);
                // The record equals the pair just unlocked, so this takes the path that keeps the
                // key.
                manager.applyServerKey(shared);
                break;
        }
        std::this_thread::yield();
    }
    stop = true;
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(roundTrips, 0);
}

}  // namespace

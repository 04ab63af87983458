#include "app/startup_store.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/data_upgrade.h"
#include "app/startup_timing.h"
#include "base/file_utils.h"
#include "base/test_holds.h"
#include "core/queues.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/index_manager.h"
#include "store/store_gate.h"

namespace {

std::mutex& errorLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::string& openError() {
    static auto* error = new std::string;
    return *error;
}

// Tests hold the opening back while NORVANE_TEST_HOLD_STORE_OPEN names a
// file that exists, to act while the store is not open.
void holdForTests() {
    if (const std::string file = testHoldFile("NORVANE_TEST_HOLD_STORE_OPEN"); !file.empty()) holdWhileExists(file);
}

// Tests hold the integrity check back, on the store's queue, while
// NORVANE_TEST_HOLD_STORE_CHECK names a file that exists.
void holdCheckForTests() {
    const std::string file = testHoldFile("NORVANE_TEST_HOLD_STORE_CHECK");
    if (!file.empty()) dbfetcher::set_before_check([file] { holdWhileExists(file); });
}

// Removes the dropped folders the start found or made in the temporary
// folder, one after another, on the "blocking work" queue: neither the store
// gate nor the end waits for it, and what an end cuts short or cannot be
// removed the next start removes again where it is. Tests hold the removal
// back while NORVANE_TEST_HOLD_TEMP_REMOVAL names a file that exists.
void removeInBackground(const std::vector<std::filesystem::path>& dropped) {
    if (dropped.empty()) return;
    runBlocking([dropped, hold = testHoldFile("NORVANE_TEST_HOLD_TEMP_REMOVAL")] {
        if (!hold.empty()) holdWhileExists(hold);
        for (const std::filesystem::path& folder : dropped)
            if (!removePath(folder, true)) std::fprintf(stderr, "tmp: %s could not be removed whole\n", folder.c_str());
        markStartup("temporaries-removed");
    });
}

}  // namespace

void openStoreInBackground() {
    storeGate::begin();
    // The searches read as soon as the store is open and migrated; the writes
    // wait on its queue until the integrity check has passed (or the file
    // that failed it has been moved aside), and capture until the steps below
    // have run.
    dbfetcher::check_later_when_made();
    holdCheckForTests();
    std::thread([] {
        markStartup("store-opening");
        holdForTests();
        dbfetcher& store = dbfetcher::instance();
        markStartup("store-readable");
        store.wait_for_check(std::chrono::hours(24));
        markStartup("store-checked");
        const std::string error = store.open_error();
        std::vector<std::filesystem::path> dropped;
        if (error.empty()) {
            upgradeData("3.1.0");
            dropped = clipfile::clear_temp();
            clip::IndexManager::instance().start();
        }
        {
            std::lock_guard<std::mutex> guard(errorLock());
            openError() = error;
        }
        markStartup("store-open");
        storeGate::finish(error.empty());
        removeInBackground(dropped);
    }).detach();
}

std::string storeOpenError() {
    std::lock_guard<std::mutex> guard(errorLock());
    return openError();
}

bool waitForStoreSteps(std::chrono::milliseconds bound) {
    return storeGate::waitFor(bound) != storeGate::State::preparing;
}

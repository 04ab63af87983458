#include "app/startup_store.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/data_upgrade.h"
#include "app/startup_timing.h"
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
// file that exists (two minutes at most), to act while the store is not open.
void holdForTests() {
    const char* hold = std::getenv("NORVANE_TEST_HOLD_STORE_OPEN");
    if (!hold || !*hold) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    while (std::filesystem::exists(hold, ec) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Tests hold the integrity check back, on the store's queue, while
// NORVANE_TEST_HOLD_STORE_CHECK names a file that exists (two minutes at most).
void holdCheckForTests() {
    const char* hold = std::getenv("NORVANE_TEST_HOLD_STORE_CHECK");
    if (!hold || !*hold) return;
    const std::string file = hold;
    dbfetcher::set_before_check([file] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::error_code ec;
        while (std::filesystem::exists(file, ec) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
        if (error.empty()) {
            upgradeData("3.1.0");
            clipfile::clear_temp();
            clip::IndexManager::instance().start();
        }
        {
            std::lock_guard<std::mutex> guard(errorLock());
            openError() = error;
        }
        markStartup("store-open");
        storeGate::finish(error.empty());
    }).detach();
}

std::string storeOpenError() {
    std::lock_guard<std::mutex> guard(errorLock());
    return openError();
}

bool waitForStoreSteps(std::chrono::milliseconds bound) {
    return storeGate::waitFor(bound) != storeGate::State::preparing;
}

// The real program while its clip store is still opening: the tray icon and
// the listener are up, and a copy made then is stored once the store is open.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/digests.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::waitFor;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ends the program and reads the stored clip of `text` from its store.
void endAndExpectStored(norvane::test::Subprocess& program, const std::string& text) {
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(30s), 0);
    registerSimpleExtension();
    clipobj clip;
    clip.file_hash = md5Hex(text);
    ASSERT_TRUE(dbkeeper::fetch(clip).present());
    EXPECT_EQ(clip.content, text);
}

TEST(StoreOpening, ACopyMadeBeforeTheStoreIsOpenIsStoredOnceItIs) {
    norvane::test::XDisplay display;
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    const fs::path root = norvane::test::TempHome::current()->root();
    const fs::path hold = root / "hold-store", log = root / "program.log";
    std::ofstream(hold) << "held";
    const fs::path clipDb = fs::path(std::getenv("HOME")) / "Ustrava" / "clip.db";

    const std::string command = "NORVANE_STARTUP_TIMING=1 NORVANE_TEST_HOLD_STORE_OPEN='" + hold.string() + "' exec '" +
                                norvane::test::builtProgram().string() + "' >'" + log.string() + "' 2>&1";
    norvane::test::Subprocess program({"sh", "-c", command});
    // The tray icon comes after the listener, and comes while the store is held.
    ASSERT_TRUE(waitFor([&] { return readText(log).find("startup tray-icon") != std::string::npos; })) << readText(log);
    const std::string text = "copied while the store opens";
    ASSERT_EQ(
        norvane::test::runCommand({"sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, text).exit_code,
        0);
    EXPECT_FALSE(fs::exists(clipDb)) << "the store was opened while held";
    EXPECT_FALSE(norvane::test::programCaptured(text));

    fs::remove(hold);
    EXPECT_TRUE(waitFor([&] { return norvane::test::programCaptured(text); }, 60s)) << readText(log);
    endAndExpectStored(program, text);
}

// The test holds the integrity check on the store's queue: a copy made
// meanwhile waits, and is stored once the check has passed.
TEST(StoreOpening, ACopyMadeWhileTheCheckRunsIsStoredOnceItPasses) {
    norvane::test::XDisplay display;
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    const fs::path root = norvane::test::TempHome::current()->root();
    const fs::path hold = root / "hold-check", log = root / "program.log";
    std::ofstream(hold) << "held";
    const std::string command = "NORVANE_STARTUP_TIMING=1 NORVANE_TEST_HOLD_STORE_CHECK='" + hold.string() +
                                "' exec '" + norvane::test::builtProgram().string() + "' >'" + log.string() + "' 2>&1";
    norvane::test::Subprocess program({"sh", "-c", command});
    ASSERT_TRUE(waitFor([&] {
        const std::string text = readText(log);
        return text.find("startup tray-icon") != std::string::npos &&
               text.find("startup store-readable") != std::string::npos;
    })) << readText(log);
    const std::string text = "copied while the check runs";
    ASSERT_EQ(
        norvane::test::runCommand({"sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, text).exit_code,
        0);
    EXPECT_EQ(readText(log).find("startup store-checked"), std::string::npos) << readText(log);
    EXPECT_FALSE(norvane::test::programCaptured(text));

    fs::remove(hold);
    EXPECT_TRUE(waitFor([&] { return norvane::test::programCaptured(text); }, 60s)) << readText(log);
    EXPECT_NE(readText(log).find("startup store-checked"), std::string::npos) << readText(log);
    endAndExpectStored(program, text);
}

}  // namespace

// The real program while its clip store is still opening: the tray icon and
// the listener are up, and a copy made then is stored once the store is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "base/data_paths.h"
#include "base/digests.h"
#include "base/identifiers.h"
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

// The real program on the test's own display and profile, offline and with
// no welcome window; its output, start-up marks on, goes to program.log.
class StoreOpening : public ::testing::Test {
protected:
    void SetUp() override {
        display = std::make_unique<norvane::test::XDisplay>();
        SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
        ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    }

    // Starts the program; with `holdVariable`, the step it names waits
    // while `hold` exists.
    norvane::test::Subprocess start(const std::string& holdVariable = "", const fs::path& hold = {}) {
        const std::string held = holdVariable.empty() ? "" : holdVariable + "='" + hold.string() + "' ";
        return norvane::test::Subprocess({"sh", "-c",
                                          "NORVANE_STARTUP_TIMING=1 " + held + "exec '" +
                                              norvane::test::builtProgram().string() + "' >>'" + log.string() +
                                              "' 2>&1"});
    }

    static void copy(const std::string& text) {
        ASSERT_EQ(norvane::test::runCommand({"sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, text)
                      .exit_code,
                  0);
    }

    std::unique_ptr<norvane::test::XDisplay> display;
    const fs::path root = norvane::test::TempHome::current()->root();
    const fs::path log = root / "program.log";
};

TEST_F(StoreOpening, ACopyMadeBeforeTheStoreIsOpenIsStoredOnceItIs) {
    const fs::path hold = root / "hold-store";
    std::ofstream(hold) << "held";
    const fs::path clipDb = fs::path(std::getenv("HOME")) / "Ustrava" / "clip.db";

    norvane::test::Subprocess program = start("NORVANE_TEST_HOLD_STORE_OPEN", hold);
    // The tray icon comes after the listener, and comes while the store is held.
    ASSERT_TRUE(waitFor([&] { return readText(log).find("startup tray-icon") != std::string::npos; })) << readText(log);
    const std::string text = "copied while the store opens";
    copy(text);
    EXPECT_FALSE(fs::exists(clipDb)) << "the store was opened while held";
    EXPECT_FALSE(norvane::test::programCaptured(text));

    fs::remove(hold);
    EXPECT_TRUE(waitFor([&] { return norvane::test::programCaptured(text); }, 60s)) << readText(log);
    endAndExpectStored(program, text);
}

// The test holds the integrity check on the store's queue: a copy made
// meanwhile waits, and is stored once the check has passed.
TEST_F(StoreOpening, ACopyMadeWhileTheCheckRunsIsStoredOnceItPasses) {
    const fs::path hold = root / "hold-check";
    std::ofstream(hold) << "held";
    norvane::test::Subprocess program = start("NORVANE_TEST_HOLD_STORE_CHECK", hold);
    ASSERT_TRUE(waitFor([&] {
        const std::string text = readText(log);
        return text.find("startup tray-icon") != std::string::npos &&
               text.find("startup store-readable") != std::string::npos;
    })) << readText(log);
    const std::string text = "copied while the check runs";
    copy(text);
    EXPECT_EQ(readText(log).find("startup store-checked"), std::string::npos) << readText(log);
    EXPECT_FALSE(norvane::test::programCaptured(text));

    fs::remove(hold);
    EXPECT_TRUE(waitFor([&] { return norvane::test::programCaptured(text); }, 60s)) << readText(log);
    EXPECT_NE(readText(log).find("startup store-checked"), std::string::npos) << readText(log);
    endAndExpectStored(program, text);
}

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry below `folder` whose name starts with `prefix`.
size_t countBelow(const fs::path& folder, const std::string& prefix) {
    size_t n = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A large removal an end cut short: a plugin the registry dropped, with
// 65,536 folders, left in "tmp". The next start removes it in the background
// where it is, and the rest of "tmp" after moving it into a folder of its own:
// a copy made meanwhile is stored, an end is not held up, and a later start
// finishes what an end cut short.
TEST_F(StoreOpening, ALargeLeftoverInTmpHoldsUpNeitherTheStartNorTheEnd) {
    const fs::path hold = root / "hold-removal";
    const fs::path tmp = tmpPath("", false);
    constexpr size_t kFolders = 65536;
    // Named as an earlier run names the folders it drops.
    const std::string dropped = "dropped-" + randomUuidString();
    const fs::path plugin = tmp / dropped / "p.vplugin";
    fs::create_directories(plugin);
    for (size_t i = 0; i < kFolders; ++i) fs::create_directory(plugin / ("leftover-" + std::to_string(i)));
    fs::create_directories(tmp / "leftover-work" / "leftover-unpacked");
    std::ofstream(tmp / "leftover-file") << "x";
    const size_t leftover = kFolders + 3;
    ASSERT_EQ(countBelow(tmp, "leftover-"), leftover);

    // With the removal held: the store opens, a copy made 2 s after the start
    // is stored, and an end 4 s after the start does not wait for the removal.
    std::ofstream(hold) << "held";
    auto started = std::chrono::steady_clock::now();
    norvane::test::Subprocess first = start("NORVANE_TEST_HOLD_TEMP_REMOVAL", hold);
    // The listener comes before the tray icon.
    ASSERT_TRUE(waitFor([&] { return readText(log).find("startup tray-icon") != std::string::npos; }, 120s))
        << readText(log);
    std::this_thread::sleep_until(started + 2s);
    const std::string text = "copied beside a large leftover";
    copy(text);
    EXPECT_TRUE(waitFor([&] { return norvane::test::programCaptured(text); }, 60s)) << readText(log);
    std::printf("stored %.1f s after the start\n", secondsSince(started));
    // The store opened to the program before the removal began.
    EXPECT_EQ(countBelow(tmp, "leftover-"), leftover);
    std::this_thread::sleep_until(started + 4s);
    const auto ending = std::chrono::steady_clock::now();
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(120s), 0);
    const double ended = secondsSince(ending);
    std::printf("ended %.1f s after SIGTERM with the removal held\n", ended);
    EXPECT_LT(ended, 15.0) << readText(log);
    // The dropped plugin where it was, the rest moved aside whole into one
    // folder, none of it removed yet.
    std::vector<std::string> inTmp = namesIn(tmp);
    ASSERT_EQ(inTmp.size(), 2u);
    const std::string aside = inTmp[0] == dropped ? inTmp[1] : inTmp[0];
    EXPECT_NE(aside, dropped);
    EXPECT_EQ(aside.rfind("dropped-", 0), 0u) << aside;
    EXPECT_EQ(countBelow(tmp / dropped, "leftover-"), kFolders);
    EXPECT_EQ(countBelow(tmp / aside, "leftover-"), 3u);
    {
        auto store = norvane::test::lookAtStore();
        ASSERT_TRUE(store);
        std::string content;
        store->exec([&](sqlite::database& d) {
            d << "select content from history where file_hash = ?;" << md5Hex(text) >> content;
        });
        EXPECT_EQ(content, text);
    }

    // Without the hold, an end 4 s after the start while the removal runs.
    fs::remove(hold);
    started = std::chrono::steady_clock::now();
    norvane::test::Subprocess second = start();
    ASSERT_TRUE(waitFor([&] { return norvane::test::holdsProgramLock(second.pid()) || !second.running(); }, 120s));
    std::this_thread::sleep_until(started + 4s);
    const size_t atEnd = countBelow(tmp, "leftover-");
    const auto endingAgain = std::chrono::steady_clock::now();
    ::kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.wait(120s), 0);
    const double endedAgain = secondsSince(endingAgain);
    std::printf("ended %.1f s after SIGTERM with %zu of %zu leftover entries still there\n", endedAgain, atEnd,
                leftover);
    EXPECT_LT(endedAgain, 15.0) << readText(log);

    // Started again and left running: nothing of the leftover remains.
    started = std::chrono::steady_clock::now();
    norvane::test::Subprocess third = start();
    EXPECT_TRUE(waitFor(
        [&] {
            std::error_code error;
            return fs::is_empty(tmp, error) || error == std::errc::no_such_file_or_directory;
        },
        420s))
        << countBelow(tmp, "leftover-") << " left";
    std::printf("the rest removed %.1f s after the start\n", secondsSince(started));
    EXPECT_EQ(countBelow(dataFolderPath(), "leftover-"), 0u);
    EXPECT_TRUE(third.running());
    ::kill(third.pid(), SIGTERM);
    EXPECT_EQ(third.wait(120s), 0);
}

// A leftover that cannot be removed whole (a read-only folder inside a plugin
// an earlier run dropped, for a user who is not root) keeps its place at each
// of three starts: each tries to remove it in the background where it is, and
// removes a work folder beside it, which it moved into a dropped folder of its
// own. Root removes read-only folders, so a test run as root runs the
// program as the user nobody, who then owns the profile.
TEST_F(StoreOpening, ALeftoverThatCannotBeRemovedKeepsItsPlaceAtEveryStart) {
    const fs::path tmp = tmpPath("", false);
    // Named as an earlier run names the folders it drops.
    const std::string dropped = "dropped-" + randomUuidString();
    const fs::path plugin = tmp / dropped / "p.vplugin";
    fs::create_directories(plugin / "locked");
    std::ofstream(plugin / "locked" / "kept") << "x";
    std::ofstream(plugin / "main.lua") << "x";
    fs::create_directories(tmp / "work" / "unpacked");
    fs::permissions(plugin / "locked", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    std::string as;
    if (::geteuid() == 0) {
        ASSERT_EQ(norvane::test::runCommand({"chown", "-R", "65534:65534", root.string()}).exit_code, 0);
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
    }
    const std::string removed = "tmp: " + (tmp / dropped).string() + " could not be removed whole";
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        norvane::test::Subprocess program({"sh", "-c",
                                           "NORVANE_STARTUP_TIMING=1 exec " + as + "'" +
                                               norvane::test::builtProgram().string() + "' >>'" + log.string() +
                                               "' 2>&1"});
        // The removal has run as often as the program started.
        const auto count = [&](const std::string& text) {
            const std::string said = readText(log);
            size_t n = 0;
            for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return count("startup temporaries-removed") == static_cast<size_t>(start); }, 120s))
            << readText(log);
        ::kill(program.pid(), SIGTERM);
        EXPECT_EQ(program.wait(60s), 0);
        EXPECT_EQ(count(removed), static_cast<size_t>(start)) << readText(log);
        // The leftover where it was, alone.
        EXPECT_EQ(namesIn(tmp), std::vector<std::string>{dropped});
        EXPECT_EQ(namesIn(tmp / dropped), std::vector<std::string>{"p.vplugin"});
        EXPECT_EQ(readText(plugin / "locked" / "kept"), "x");
    }
    fs::permissions(plugin / "locked", fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace

// The clip store after the program is killed (SIGKILL) while it captures a
// stream of copies, while its start-up pass fills the full-text index, and
// while it stores a clip taken from the push channel: the next start opens the
// store as it is, nothing committed before the kill is lost, and no row is
// left without its data. The kill moments come from a fixed seed;
// NORVANE_CRASH_ROUNDS sets the number of rounds of the first two tests (5 by
// default).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "base/data_paths.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "store/clipfile.h"
#include "store/clipobj.h"
#include "store/dbconnection.h"
#include "store/simple_tokenizer.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"
#include "support/x_display.h"
#include "sync/program_with_service.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::holdsProgramLock;
using norvane::test::lookAtStore;
using norvane::test::movedAside;
using norvane::test::programLockFile;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

fs::path testFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path program() { return norvane::test::builtProgram(); }
fs::path seeder() { return testFolder() / "store_seeder"; }
int rounds() {
    const char* value = std::getenv("NORVANE_CRASH_ROUNDS");
    const int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : 5;
}

// Start-up's request to the cloud service goes to a closed loopback port, and
// no welcome window takes the focus.
void keepOffline() {
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
}

// Starts the program and waits until it holds the single-instance lock.
Subprocess startProgram() {
    EXPECT_TRUE(norvane::test::skipWelcomeWindow());
    Subprocess started({program().string()});
    EXPECT_TRUE(waitFor([&] { return holdsProgramLock(started.pid()) || !started.running(); }));
    EXPECT_TRUE(started.running());
    return started;
}

void killProgram(Subprocess& running) {
    ::kill(running.pid(), SIGKILL);
    running.wait(30s);
}

// The number of a clip text "<prefix> NNNN", or nullopt for any other text.
std::optional<int> numberOf(const std::string& prefix, const std::string& text) {
    int n = 0;
    char tail = 0;
    if (text.size() != prefix.size() + 5 || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (std::sscanf(text.c_str() + prefix.size(), " %4d%c", &n, &tail) != 1) return std::nullopt;
    return n;
}

std::string numbered(const char* prefix, int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %04d", prefix, n);
    return text;
}

// -- copying ------------------------------------------------------------------

class KilledWhileCopying : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program())) << program();
        display = std::make_unique<norvane::test::XDisplay>();
        keepOffline();
    }

    // xclip takes the selection and stays as its owner in the background, on
    // output other than the pipe that is read here.
    static void copy(const std::string& text) {
        const auto result =
            norvane::test::runCommand({"sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, text);
        ASSERT_EQ(result.exit_code, 0) << "xclip";
    }

    // The program records the newest clip once its row is stored.
    static bool captured(const std::string& text) {
        return SettingsStore::instance().getString(SettingKeys::history_last_clip_hash).find(md5Hex(text)) !=
               std::string::npos;
    }

    static bool hasDataFile(const std::string& text) { return fs::exists(filesV1Path(md5Hex(text))); }

    // Copies the text and waits for its capture. A copy made before the
    // program listens to the clipboard is not seen, so it is made again.
    static bool copyAndWait(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            copy(text);
            if (waitFor([&] { return captured(text); }, 2s)) return true;
        }
        return false;
    }

    // The numbers of the stored clips, each checked against its data file.
    std::set<int> storedClips() {
        std::set<int> numbers;
        auto store = lookAtStore();
        if (!store) return numbers;
        std::vector<clipobj> rows;
        bool read = false;
        store->exec([&](sqlite::database& d) {
            d << "select file_hash, type, content, favourite from history where category = 'history';" >>
                [&](std::string hash, std::string type, std::string content, int64_t favourite) {
                    clipobj clip;
                    clip.file_hash = std::move(hash);
                    clip.type = std::move(type);
                    clip.content = std::move(content);
                    clip.favourite = favourite;
                    rows.push_back(std::move(clip));
                };
            read = true;
        });
        EXPECT_TRUE(read) << "the stored clips cannot be read";
        for (const clipobj& clip : rows) {
            const auto data = clipfile::read(clip);
            const auto n = numberOf("clip", *data);
            EXPECT_TRUE(n) << "clip " << clip.file_hash << " (\"" << clip.content << "\") has no readable data file";
            if (!n) continue;
            EXPECT_EQ(md5Hex(*data), clip.file_hash);
            numbers.insert(*n);
        }
        return numbers;
    }

    std::unique_ptr<norvane::test::XDisplay> display;
};

TEST_F(KilledWhileCopying, KeepsEveryClipStoredBeforeTheKill) {
    std::mt19937 random(20261215);
    const int n = rounds();
    int next = 1;  // the number of the next clip to copy
    int lostBeyondInFlight = 0;
    std::set<int> inFlightBefore;  // the clips in flight at earlier kills
    const auto began = std::chrono::steady_clock::now();
    for (int round = 1; round <= n; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Subprocess running = startProgram();
        const int settled = std::uniform_int_distribution<int>(1, 5)(random);
        for (int i = 0; i < settled; ++i, ++next)
            ASSERT_TRUE(copyAndWait(numbered("clip", next))) << numbered("clip", next) << " was never captured";
        ASSERT_EQ(movedAside(), std::vector<std::string>());

        // The clip in flight: killed at once, once its data file is written,
        // or once it is stored.
        const std::string inFlight = numbered("clip", next);
        const int moment = std::uniform_int_distribution<int>(0, 2)(random);
        copy(inFlight);
        if (moment == 1) {
            EXPECT_TRUE(waitFor([&] { return hasDataFile(inFlight); }));
        } else if (moment == 2) {
            EXPECT_TRUE(waitFor([&] { return captured(inFlight); }));
        }
        killProgram(running);

        const std::set<int> stored = storedClips();
        ASSERT_FALSE(stored.empty());
        const int newest = *stored.rbegin(), oldest = *stored.begin();
        EXPECT_TRUE(newest == next || newest == next - 1) << "newest stored " << newest << ", in flight " << next;
        if (moment == 2) {
            EXPECT_EQ(newest, next);
        }
        // Older clips may have been dropped by the history limit, never one
        // between two kept ones; the clips in flight at the kills may be missing.
        int lost = 0;
        for (int m = oldest; m < next; ++m) {
            if (stored.count(m) || inFlightBefore.count(m)) continue;
            ADD_FAILURE() << numbered("clip", m) << " is missing";
            ++lost;
        }
        const int confirmed = next - 1 - static_cast<int>(inFlightBefore.size());
        const int keptAtLeast = std::min<int>(confirmed, static_cast<int>(AppInfo::kDefaultHistoryCount));
        // The limit counts every stored clip, those in flight at earlier kills too.
        const int kept = static_cast<int>(stored.size());
        EXPECT_GE(kept, keptAtLeast);
        lostBeyondInFlight += lost + std::max(0, keptAtLeast - kept);
        inFlightBefore.insert(next);
        ++next;
    }
    // The start after the last kill.
    Subprocess running = startProgram();
    EXPECT_TRUE(copyAndWait(numbered("clip", next)));
    EXPECT_EQ(movedAside(), std::vector<std::string>());
    ::kill(running.pid(), SIGTERM);
    EXPECT_EQ(running.wait(30s), 0);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("copying: %d rounds, %d clips copied, %d lost beyond the one in flight, %zu moved aside, %.1f s\n", n,
                next, lostBeyondInFlight, movedAside().size(), seconds);
}

// -- indexing -----------------------------------------------------------------

constexpr int kSeeded = 3000;

class KilledWhileIndexing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program())) << program();
        ASSERT_TRUE(fs::exists(seeder())) << seeder();
        display = std::make_unique<norvane::test::XDisplay>();
        keepOffline();
        registerSimpleExtension();
    }

    // Writes the clips again and empties their index entries.
    static void seed() {
        const auto result = norvane::test::runCommand({seeder().string(), std::to_string(kSeeded)}, "", 300s);
        ASSERT_EQ(result.exit_code, 0) << result.out;
    }

    // Hashes in the work list; nullopt when it cannot be read (yet).
    static std::optional<int64_t> listed() {
        sqlite3* db = nullptr;
        std::optional<int64_t> count;
        if (sqlite3_open_v2(databasePath("index.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "select count(*) from queue;", -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return count;
    }

    // Stored text clips without an index entry; nullopt when unreadable.
    static std::optional<int64_t> unindexed() {
        std::optional<int64_t> count;
        auto store = lookAtStore();
        if (!store) return count;
        store->exec([&](sqlite::database& d) {
            int64_t n = 0;
            d << "select count(*) from history where type like 'text%' and file_hash not in (select hash from "
                 "search);" >>
                n;
            count = n;
        });
        return count;
    }

    // Whether a search for the clip's text finds it.
    static bool found(int number) {
        auto store = lookAtStore();
        if (!store) return false;
        const std::string text = numbered("note", number);
        int64_t n = 0;
        store->exec([&](sqlite::database& d) {
            d << "select count(*) from search where hash = ? and id in (select rowid from search_fts where txt "
                 "match simple_query(?));"
              << md5Hex(text) << text >>
                n;
        });
        return n == 1;
    }

    std::unique_ptr<norvane::test::XDisplay> display;
};

TEST_F(KilledWhileIndexing, FinishesTheWorkListAfterARestart) {
    std::mt19937 random(20261216);
    const int n = rounds();
    const auto began = std::chrono::steady_clock::now();
    for (int round = 1; round <= n; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        seed();
        ASSERT_EQ(unindexed(), kSeeded);

        // Killed before the pass has listed anything, or once the list is
        // down to a number of hashes.
        Subprocess running = startProgram();
        const int left = std::uniform_int_distribution<int>(-1, kSeeded - 1)(random);
        if (left >= 0) {
            EXPECT_TRUE(waitFor(
                [&] {
                    const auto now = listed();
                    return (now && *now > 0 && *now <= left) || unindexed() == 0;
                },
                120s));
        }
        killProgram(running);
        EXPECT_EQ(movedAside(), std::vector<std::string>());

        Subprocess restarted = startProgram();
        EXPECT_TRUE(waitFor([&] { return listed() == 0 && unindexed() == 0; }, 300s))
            << "listed " << listed().value_or(-1) << ", unindexed " << unindexed().value_or(-1);
        for (int i = 0; i < 5; ++i) {
            const int number = std::uniform_int_distribution<int>(1, kSeeded)(random);
            EXPECT_TRUE(found(number)) << numbered("note", number);
        }
        EXPECT_EQ(movedAside(), std::vector<std::string>());
        ::kill(restarted.pid(), SIGTERM);
        EXPECT_EQ(restarted.wait(60s), 0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("indexing: %d rounds of %d clips, %zu moved aside, %.1f s\n", n, kSeeded, movedAside().size(), seconds);
}

// -- a clip from the push channel ---------------------------------------------

constexpr const char* kPushedHold = "NORVANE_TEST_HOLD_PUSHED_CLIP";

// The program signed in beside a sync agent of the same account, with a real
// mosquitto and build/tools/localcloud between them. The agent pushes a text
// whose data file it never uploads, so that only the push channel's fetch
// brings the text to the program.
class KilledWhileTakingAPushedClip : public norvane::test::ProgramWithService {
protected:
    void SetUp() override {
        ProgramWithService::SetUp();
        if (HasFatalFailure()) return;
        display = std::make_unique<norvane::test::XDisplay>();
    }

    // The program's row of the text after a kill: absent, or present and
    // "whole" when its data file reads back as the text.
    struct Kept {
        bool row = false;
        bool whole = false;
        bool dataFile = false;
    };
    static Kept kept(const std::string& text) {
        Kept found;
        found.dataFile = fs::exists(filesV1Path(md5Hex(text)));
        auto store = lookAtStore();
        if (!store) return found;
        clipobj clip;
        store->exec([&](sqlite::database& d) {
            d << "select file_hash, type, content, favourite from history where file_hash = ? and category = "
                 "'history';"
              << md5Hex(text) >>
                [&](std::string hash, std::string type, std::string content, int64_t favourite) {
                    found.row = true;
                    clip.file_hash = std::move(hash);
                    clip.type = std::move(type);
                    clip.content = std::move(content);
                    clip.favourite = favourite;
                };
        });
        found.whole = found.row && *clipfile::read(clip) == text;
        return found;
    }

    // Looks at the row once a second until `done` holds of it or `limit` has
    // passed; returns the last look.
    template <typename Done>
    static Kept keptOnceItHolds(const std::string& text, Done done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        Kept found = kept(text);
        while (!done(found) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1s);
            found = kept(text);
        }
        return found;
    }

    static std::string described(const Kept& k) {
        return std::string(k.row ? (k.whole ? "a whole row" : "a row without its data") : "no row") + ", " +
               (k.dataFile ? "a data file" : "no data file");
    }

    std::unique_ptr<norvane::test::XDisplay> display;
};

// Killed between the two writes of a fetched clip, its data file and its row,
// then started again: the row is whole or absent, never without its data, and
// the clip's next notice brings it whole.
TEST_F(KilledWhileTakingAPushedClip, LeavesTheRowWholeOrAbsentAfterTheNextStart) {
    const fs::path root = norvane::test::TempHome::current()->root();
    const std::string email = "pushed@example.org";
    norvane::test::SyncAgent other(root / "other-device");
    ASSERT_TRUE(other.ready()) << other.hello().dump();
    other.must("set", serviceSettingsJson());
    const nlohmann::json account =
        other.must("signin", {{"email", email}, {"password", "pass word"}, {"register", true}});
    other.must("key", {{"pin", "246800"}, {"new", true}});
    ASSERT_TRUE(
        norvane::test::signInLikeAgent(other, std::getenv("XDG_CONFIG_HOME"), account, email, serviceSettings()));

    const fs::path hold = root / "hold-pushed-clip";
    std::ofstream(hold) << "held";
    ::setenv(kPushedHold, hold.c_str(), 1);
    Subprocess held = startProgram();
    ::unsetenv(kPushedHold);
    ASSERT_TRUE(held.running());
    ASSERT_TRUE(broker.waitForLog("Sending SUBACK to ", 1, 90s)) << broker.log();

    // A row on the other device without a data file, pushed: its data file
    // never reaches the service.
    const std::string text = "pushed while the program is killed " + std::to_string(::getpid());
    other.must("insert", {{"file_hash", md5Hex(text)}, {"type", "text_txt+enc"}, {"content", text}});
    other.must("mark", {{"file_hash", md5Hex(text)}});
    other.must("push");
    other.must("wait");
    const fs::path log = fs::path(std::getenv("HOME")) / "program.log";
    const auto heldAtTheMoment = [&] {
        std::ifstream in(log);
        const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return printed.find(std::string("held: ") + kPushedHold) != std::string::npos;
    };
    ASSERT_TRUE(waitFor(heldAtTheMoment, 90s)) << "the program never took the pushed clip";
    killProgram(held);
    fs::remove(hold);
    std::printf("at the kill: %s\n", described(kept(text)).c_str());

    Subprocess restarted = startProgram();
    ASSERT_TRUE(restarted.running());
    ASSERT_TRUE(broker.waitForLog("Sending SUBACK to ", 2, 90s)) << broker.log();
    // A row without its data may be mended by the running program: it is given time.
    const auto wholeOrAbsent = [](const Kept& k) { return !k.row || k.whole; };
    Kept after = keptOnceItHolds(text, wholeOrAbsent, 90s);
    std::printf("after the start: %s\n", described(after).c_str());
    EXPECT_TRUE(wholeOrAbsent(after)) << "after the start: " << described(after);

    // The clip's next notice brings it whole.
    other.must("mark", {{"file_hash", md5Hex(text)}});
    other.must("push");
    other.must("wait");
    after = keptOnceItHolds(
        text, [](const Kept& k) { return k.whole; }, 90s);
    EXPECT_TRUE(after.whole) << "after the next notice: " << described(after);
    ::kill(restarted.pid(), SIGTERM);
    EXPECT_EQ(restarted.wait(30s), 0);
    after = kept(text);
    EXPECT_TRUE(after.whole) << "after the end: " << described(after);
    EXPECT_EQ(movedAside(), std::vector<std::string>());
}

}  // namespace

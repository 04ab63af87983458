// Start-up figures of the built program: the time from its start to the moment
// the notification-area icon is set and to the moment its clip store is open,
// and its memory 5 s after the start, each run on a fresh private X display
// (Xvfb + openbox) in a temporary profile, once empty and once for each size
// of a history of indexed text clips. Web-view processes it starts are
// reported apart. With --idle S the processor time the program and its child
// processes use in the S seconds after that is counted (clock ticks). On each
// filled profile the parts of the start-up are then timed one by one in a
// process of their own.
// The filled profiles are generated once into a folder (build/bench-profiles
// unless --profiles names another) and reused by later runs: 1,000,000 clips
// take a while to make and some GB of disk.
//   build/bench/startup_bench [--runs N] [--clips N[,N...]] [--idle S] [--program PATH] [--profiles DIR]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/data_paths.h"
#include "base/digests.h"
#include "compat/sqlite/sqlite.h"
#include "core/app_info.h"
#include "core/embedded_resources.h"
#include "core/queues.h"
#include "in_child.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/index_manager.h"
#include "store/pinyin_table.h"
#include "store/search_wrapper.h"
#include "store/simple_tokenizer.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kSettle = 5s;

int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

double msSince(int64_t startNs) { return static_cast<double>(monotonicNs() - startNs) / 1e6; }

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// "Key:   1234 kB" lines of a /proc file, by key.
std::map<std::string, long> kibFields(const fs::path& file) {
    std::map<std::string, long> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.find(" kB") == std::string::npos) continue;
        out[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
    }
    return out;
}

// Resident memory per mapped file (and "[anon]" for the rest), largest first.
std::vector<std::pair<std::string, long>> residentByMapping(pid_t pid) {
    std::map<std::string, long> sums;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string current = "[anon]";
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            // "start-end perms offset dev inode [path]"
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, path;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields >> std::ws, path);
            current = path.empty() || path[0] == '[' ? "[anon]" : fs::path(path).filename().string();
        } else if (line.rfind("Rss:", 0) == 0) {
            sums[current] += std::atol(line.c_str() + 4);
        }
    }
    std::vector<std::pair<std::string, long>> out(sums.begin(), sums.end());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

struct Process {
    pid_t pid;
    std::string name;
    long rssKiB;
};

// Every process below `root`, however deep.
std::vector<Process> descendants(pid_t root) {
    std::map<pid_t, pid_t> parentOf;
    std::map<pid_t, std::string> nameOf;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        parentOf[pid] = parent;
        nameOf[pid] = line.substr(open + 1, close - open - 1);
    }
    std::vector<Process> out;
    for (const auto& [pid, parent] : parentOf) {
        pid_t up = parent;
        while (up > 1 && up != root && parentOf.count(up)) up = parentOf[up];
        if (up != root) continue;
        const auto status = kibFields("/proc/" + std::to_string(pid) + "/status");
        out.push_back({pid, nameOf[pid], status.count("VmRSS") ? status.at("VmRSS") : 0});
    }
    return out;
}

struct Run {
    std::optional<double> trayMs;      // absent when the mark never came
    double trayCpuMs = 0;              // processor time the program had used by then
    std::optional<double> storeMs;     // the store open (older builds have no such mark)
    std::optional<double> readableMs;  // the store open and migrated: the searches read from here
    std::optional<double> checkedMs;   // its integrity check has passed
    std::optional<double> capturedMs;  // a copy made 1 s after the start is stored
    std::optional<long> idleTicks;     // with --idle: utime + stime of it and its children
    std::map<std::string, long> status;
    std::map<std::string, long> rollup;
    std::vector<std::pair<std::string, long>> mappings;
    std::vector<Process> children;
};

// utime + stime of the process, in clock ticks; -1 when it cannot be read.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // utime and stime are fields 14 and 15; the state (field 3) comes first here.
    for (int i = 3; i < 14 && fields >> field;) ++i;
    long utime = 0, stime = 0;
    if (!(fields >> utime >> stime)) return -1;
    return utime + stime;
}

// The ticks of the process and of every process below it, by pid.
std::map<pid_t, long> treeTicks(pid_t root) {
    std::map<pid_t, long> out{{root, cpuTicks(root)}};
    for (const Process& p : descendants(root)) out[p.pid] = cpuTicks(p.pid);
    return out;
}

// One start of the program on a display of its own: its start-up marks and its
// memory kSettle after the start, then, with idleSeconds, the processor time
// used over that many seconds; then an orderly stop.
Run startOnce(const fs::path& program, const fs::path& log, int idleSeconds) {
    norvane::test::XDisplay display;
    Run run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int64_t spawnedAt = monotonicNs();
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::printf("cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        return run;
    }

    const int64_t settleAt = spawnedAt + std::chrono::nanoseconds(kSettle).count();
    // A million clips take a while to check on a busy machine.
    const int64_t giveUpAt = spawnedAt + std::chrono::nanoseconds(300s).count();
    const auto readMarks = [&] {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            long long markNs = 0;
            double sinceStart = 0, cpu = 0;
            char label[64] = {0};
            if (std::sscanf(line.c_str(), "startup %63s %lld %lf %lf", label, &markNs, &sinceStart, &cpu) != 4)
                continue;
            const double ms = static_cast<double>(markNs - spawnedAt) / 1e6;
            const std::string mark = label;
            if (mark == "tray-icon") {
                run.trayMs = ms;
                run.trayCpuMs = cpu;
            }
            if (mark == "store-open") run.storeMs = ms;
            if (mark == "store-readable") run.readableMs = ms;
            if (mark == "store-checked") run.checkedMs = ms;
        }
    };
    // A copy made 1 s after the start: stored once the store takes writes.
    const int64_t copyAt = spawnedAt + 1000000000;
    const std::string copied = "copied one second after the start " + std::to_string(pid);
    bool copiedYet = false;
    const auto copyWhenDue = [&] {
        if (copiedYet || monotonicNs() < copyAt) return;
        copiedYet = true;
        norvane::test::runCommand({"sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"}, copied);
    };
    int64_t lastLook = 0;  // looked every 10 ms at most, each look a child process
    const auto seeCapture = [&] {
        if (!copiedYet || run.capturedMs || monotonicNs() - lastLook < 10000000) return;
        lastLook = monotonicNs();
        if (inChild([&] { return norvane::test::programCaptured(copied) ? 0 : 1; }) == 0)
            run.capturedMs = msSince(spawnedAt);
    };
    for (;;) {
        readMarks();
        copyWhenDue();
        seeCapture();
        const bool settled = run.trayMs && (run.storeMs || monotonicNs() > settleAt) && copiedYet;
        if (settled || monotonicNs() > giveUpAt || ::waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(2ms);
    }
    while (monotonicNs() < settleAt) {
        readMarks();
        seeCapture();
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(5ms, std::chrono::nanoseconds(settleAt - monotonicNs())));
    }

    const fs::path proc = "/proc/" + std::to_string(pid);
    run.status = kibFields(proc / "status");
    run.rollup = kibFields(proc / "smaps_rollup");
    run.mappings = residentByMapping(pid);
    run.children = descendants(pid);
    // A large store may still be opening after kSettle (builds that open it
    // beside the rest of start-up say when they begin).
    bool opening = false;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            opening = opening || line.rfind("startup store-opening ", 0) == 0;
    }
    while (opening && !(run.storeMs && run.capturedMs) && monotonicNs() < giveUpAt &&
           ::waitpid(pid, nullptr, WNOHANG) == 0) {
        readMarks();
        seeCapture();
        if (!(run.storeMs && run.capturedMs)) std::this_thread::sleep_for(5ms);
    }
    if (idleSeconds > 0) {
        const std::map<pid_t, long> before = treeTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        long used = 0;
        for (const auto& [child, ticks] : treeTicks(pid))
            used += ticks - (before.count(child) ? std::max(before.at(child), 0L) : 0L);
        run.idleTicks = used;
    }

    ::kill(pid, SIGTERM);
    for (int i = 0; i < 3000 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return run;
}

// The first three fields of /proc/loadavg: timings depend on them.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void report(const char* title, const std::vector<Run>& runs) {
    std::printf("\n%s\n", title);
    std::printf("  %-4s %14s %9s %9s %9s %9s %9s   %s\n", "run", "tray ms (cpu)", "VmRSS", "RssAnon", "RssFile", "Pss",
                "Private", "web-view and other child processes (VmRSS)");
    std::vector<double> trays, cpus, rss, stores, idles;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        auto at = [](const std::map<std::string, long>& m, const char* key) { return m.count(key) ? m.at(key) : 0L; };
        std::string children;
        for (const Process& p : r.children)
            children += p.name + " " + std::to_string(p.pid) + " " + std::to_string(p.rssKiB / 1024) + " MiB; ";
        const std::string tray = r.trayMs ? std::to_string(static_cast<int>(*r.trayMs)) + " (" +
                                                std::to_string(static_cast<int>(r.trayCpuMs)) + ")"
                                          : std::string("none");
        std::printf("  %-4zu %14s %7.1f M %7.1f M %7.1f M %7.1f M %7.1f M   %s\n", i + 1, tray.c_str(),
                    mib(at(r.status, "VmRSS")), mib(at(r.status, "RssAnon")), mib(at(r.status, "RssFile")),
                    mib(at(r.rollup, "Pss")), mib(at(r.rollup, "Private_Clean") + at(r.rollup, "Private_Dirty")),
                    children.empty() ? "none" : children.c_str());
        if (r.trayMs) trays.push_back(*r.trayMs);
        if (r.trayMs) cpus.push_back(r.trayCpuMs);
        if (r.storeMs) stores.push_back(*r.storeMs);
        if (r.idleTicks) idles.push_back(static_cast<double>(*r.idleTicks));
        rss.push_back(mib(at(r.status, "VmRSS")));
        if (r.storeMs || r.idleTicks)
            std::printf("       store open %s ms; idle processor time %s ticks\n",
                        r.storeMs ? std::to_string(static_cast<int>(*r.storeMs)).c_str() : "-",
                        r.idleTicks ? std::to_string(*r.idleTicks).c_str() : "-");
    }
    std::vector<double> readables, checks, captures;
    for (const Run& r : runs) {
        if (r.readableMs) readables.push_back(*r.readableMs);
        if (r.checkedMs) checks.push_back(*r.checkedMs);
        if (r.capturedMs) captures.push_back(*r.capturedMs);
        std::printf("       store readable %s ms, checked %s ms; the copy made at 1 s stored at %s ms\n",
                    r.readableMs ? std::to_string(static_cast<int>(*r.readableMs)).c_str() : "-",
                    r.checkedMs ? std::to_string(static_cast<int>(*r.checkedMs)).c_str() : "-",
                    r.capturedMs ? std::to_string(static_cast<int>(*r.capturedMs)).c_str() : "never");
    }
    if (!readables.empty())
        std::printf("  median: start to store readable (open and migrated; the searches read from here) %.0f ms\n",
                    median(readables));
    if (!checks.empty()) std::printf("  median: start to integrity check passed %.0f ms\n", median(checks));
    if (!captures.empty())
        std::printf("  median: start to the copy made at 1 s stored %.0f ms (%zu of %zu stored)\n", median(captures),
                    captures.size(), runs.size());
    if (!stores.empty()) std::printf("  median: start to store open %.0f ms\n", median(stores));
    if (!idles.empty()) std::printf("  median: idle processor time %.0f ticks\n", median(idles));
    std::printf("  median: start to tray icon %.0f ms (fastest %.0f ms; processor time %.0f ms), VmRSS %.1f MiB "
                "(MiB = 1024 KiB); load average now %s\n",
                median(trays), trays.empty() ? 0 : *std::min_element(trays.begin(), trays.end()), median(cpus),
                median(rss), loadAverage().c_str());
    if (runs.empty()) return;
    std::printf("  largest resident mappings of the last run (KiB):");
    const auto& maps = runs.back().mappings;
    for (size_t i = 0; i < maps.size() && i < 12; ++i)
        std::printf("%s %s %ld", i % 4 == 0 ? "\n   " : ",", maps[i].first.c_str(), maps[i].second);
    std::printf("\n");
}

// Deterministic clip texts of 80 to 320 bytes: Chinese phrases, English
// words and numbers.
class Texts {
public:
    std::string next() {
        static constexpr std::string_view kHanzi =
            "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种"
            "面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本";
        static constexpr const char* kWords[] = {"meeting",  "invoice", "deploy", "server",  "config", "release",
                                                 "build",    "commit",  "merge",  "branch",  "window", "clipboard",
                                                 "password", "account", "email",  "address", "order",  "report"};
        std::string text = std::to_string(counter++) + " ";
        const size_t target = 80 + pick(241);
        while (text.size() < target) {
            if (pick(2) == 0) {
                for (size_t n = 2 + pick(8); n > 0; --n) text += kHanzi.substr(3 * pick(kHanzi.size() / 3), 3);
            } else {
                text += kWords[pick(std::size(kWords))];
            }
            text += pick(3) == 0 ? "，" : " ";
        }
        return text;
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

    std::mt19937_64 rng{20240611};
    long counter = 0;
};

// Waits until the index work list is empty; with `total`, a progress line
// counts what is left.
void waitForIndexing(int total = 0) {
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
    sqlite::database list(databasePath("index.db").string());
    const int64_t start = monotonicNs();
    int64_t shownAt = 0;
    for (int64_t left = 1; left != 0;) {
        list << "select count(*) from queue;" >> left;
        if (total > 0 && (monotonicNs() - shownAt > 1000000000 || left == 0)) {
            shownAt = monotonicNs();
            std::printf("\r  indexing the profile: %lld of %d clips left (%.0f s)", static_cast<long long>(left), total,
                        msSince(start) / 1000);
            std::fflush(stdout);
        }
        if (left != 0) std::this_thread::sleep_for(total > 0 ? 200ms : 20ms);
    }
    if (total > 0) std::printf("\n");
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
}

// Fills the profile as capture and indexing leave it: a data file, a row and
// an index entry per clip. Runs in a child process, so that none of the
// store's connections stays open beside the program's. The rows are written
// a thousand to a transaction; a progress line counts them.
int seed(int clips) {
    registerSimpleExtension();
    if (!dbfetcher::instance().open_error().empty()) return 1;
    Texts texts;
    const int64_t start = monotonicNs();
    constexpr int kBatch = 1000;
    for (int at = 0; at < clips; at += kBatch) {
        dbfetcher::instance().exec_unit([&](sqlite::database&) {
            for (int i = at; i < clips && i < at + kBatch; ++i) {
                const std::string text = texts.next();
                clipobj clip;
                clip.content = text;
                clip.timestamp = 1700000000 + i;
                clip.file_hash = md5Hex(text);
                clip.type = "text_txt";
                clipfile::save(text, clip);
                dbkeeper::save(clip);
            }
        });
        const int done = std::min(clips, at + kBatch);
        if (done % 10000 == 0 || done == clips) {
            std::printf("\r  generating the profile: %d of %d clips stored (%.0f s)", done, clips,
                        msSince(start) / 1000);
            std::fflush(stdout);
        }
    }
    std::printf("\n");
    const int64_t indexStart = monotonicNs();
    clip::IndexManager::instance().start();
    waitForIndexing(clips);
    const double indexS = msSince(indexStart) / 1000;
    dbfetcher::instance().exec([](sqlite::database& d) { d << "pragma wal_checkpoint(TRUNCATE);"; });
    std::printf("seeded %d text clips with their index in %.1f s; the start-up indexing pass took %.1f s = %.0f "
                "clips/s (load average now %s)\n",
                clips, msSince(start) / 1000, indexS, clips / indexS, loadAverage().c_str());
    return 0;
}

// The start-up steps that grow with the history, timed one by one on the
// program's own files (warm in the page cache after the runs).
int timeParts(int clips) {
    registerSimpleExtension();
    const fs::path path = dataPath("clip.db");
    {
        int64_t start = monotonicNs();
        sqlite::sqlcipher_config config;
        config.key = blake2bDigest(AppInfo::deviceId());
        sqlite::sqlcipher_database d(path.string(), config);
        int64_t tables = 0;
        d << "select count(*) from sqlite_master;" >> tables;
        std::printf("  key derivation (keyed open and first read) %8.1f ms\n", msSince(start));
        start = monotonicNs();
        std::string result;
        d << "pragma integrity_check;" >> result;
        std::printf("  integrity check                            %8.1f ms (%s)\n", msSince(start), result.c_str());
        if (clips <= 100000) {
            start = monotonicNs();
            d << "VACUUM";
            std::printf("  VACUUM                                     %8.1f ms\n", msSince(start));
        }
    }
    // As start-up opens it: the check runs behind the open and the searches read meanwhile.
    dbfetcher::check_later_when_made();
    int64_t start = monotonicNs();
    dbfetcher& store = dbfetcher::instance();
    if (!store.open_error().empty()) return 1;
    std::printf("  clip store open and migrated (readable)    %8.1f ms\n", msSince(start));
    const int64_t opened = monotonicNs();
    store.read([](sqlite::database& d) { d << "select 1;"; });
    std::printf("  its read-only connection open (a first trivial read)  %8.1f ms after that\n", msSince(opened));
    int64_t lap = monotonicNs();
    const int64_t listed = dbkeeper::page_count(false);
    const size_t newest = dbkeeper::get_clips(0, false)->size();
    std::printf("  the window's first page (the newest %zu clips and the page count, %lld pages) %8.1f ms after that\n",
                newest, static_cast<long long>(listed), msSince(lap));
    lap = monotonicNs();
    const int64_t words = clip::Searchwrapper::count("deploy server", false);
    std::printf("  a first search of two words (\"deploy server\", %lld matches, count) %8.1f ms after that\n",
                static_cast<long long>(words), msSince(lap));
    const int64_t found = clip::Searchwrapper::count("meeting", false);
    const size_t page = clip::Searchwrapper::searchLine("meeting", 0, false)->size();
    std::printf("  first search (count and first page of \"meeting\", %lld matches, %zu shown) answered %8.1f ms "
                "after that, the check %s\n",
                static_cast<long long>(found), page, msSince(opened),
                store.wait_for_check(0ms) == dbfetcher::check_outcome::pending ? "still running" : "already done");
    store.wait_for_check(std::chrono::hours(1));
    std::printf("  integrity check done                       %8.1f ms after the open began\n", msSince(start));
    start = monotonicNs();
    clip::IndexManager::instance().start();
    std::printf("  index start, on the GUI thread             %8.1f ms\n", msSince(start));
    start = monotonicNs();
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
    std::printf("  index start, then on its queue             %8.1f ms\n", msSince(start));
    start = monotonicNs();
    const auto table = plainResource("contrib/pinyin.txt");
    if (!table) return 1;
    const PinyinTable pinyin(*table);
    std::printf("  pinyin table (%zu bytes)               %8.1f ms (on the index queue, at the first Chinese "
                "text indexed or searched)\n",
                table->size(), msSince(start));
    return 0;
}

std::vector<Run> startRuns(const fs::path& program, int runs, int idleSeconds) {
    std::vector<Run> out;
    const fs::path log = norvane::test::TempHome::current()->root() / "program.log";
    for (int i = 0; i < runs; ++i) out.push_back(startOnce(program, log, idleSeconds));
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string lines = text.str();
    // The program's own output of the last run, but for the timing marks.
    std::string other;
    std::istringstream all(lines);
    for (std::string line; std::getline(all, line);)
        if (line.rfind("startup ", 0) != 0) other += "    | " + line + "\n";
    if (!other.empty()) std::printf("  program output of the last run:\n%s", other.c_str());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 3;
    int idleSeconds = 0;
    std::vector<int> sizes{10000, 100000};
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    fs::path program = built / "src" / "norvane";
    fs::path profiles = built / "bench-profiles";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (option == "--idle") {
            idleSeconds = std::atoi(argv[i + 1]);
        } else if (option == "--clips") {
            sizes.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string size; std::getline(list, size, ',');)
                if (std::atoi(size.c_str()) > 0) sizes.push_back(std::atoi(size.c_str()));
        } else if (option == "--program") {
            program = argv[i + 1];
        } else if (option == "--profiles") {
            profiles = argv[i + 1];
        }
    }
    ::setenv("NORVANE_STARTUP_TIMING", "1", 1);
    std::printf("startup_bench: %s, %u hardware threads (load average %s), %d runs per profile, memory read %lld s "
                "after the start\n",
                program.c_str(), std::thread::hardware_concurrency(), loadAverage().c_str(), runs,
                static_cast<long long>(std::chrono::seconds(kSettle).count()));

    {
        norvane::test::TempHome home;
        inChild([] { return norvane::test::skipWelcomeWindow() ? 0 : 1; });
        report("Empty profile (the first run creates it)", startRuns(program, runs, idleSeconds));
    }
    for (const int clips : sizes) {
        // Generated once into the profiles folder and reused by later runs.
        const fs::path kept = profiles / ("clips-" + std::to_string(clips));
        const bool made = fs::exists(kept / "seeded");
        norvane::test::TempHome home(kept);
        if (made) {
            std::printf("\nreusing the profile of %d clips in %s\n", clips, kept.c_str());
        } else {
            std::printf("\ngenerating a profile of %d clips in %s (once; later runs reuse it)\n", clips, kept.c_str());
            if (inChild([clips] { return seed(clips) == 0 && norvane::test::skipWelcomeWindow() ? 0 : 1; }) != 0) {
                std::printf("seeding failed\n");
                return 1;
            }
            std::ofstream(kept / "seeded") << clips << "\n";
        }
        const std::string title = std::to_string(clips) + " clips";
        report(title.c_str(), startRuns(program, runs, idleSeconds));
        std::printf("  parts, each timed alone on this profile:\n");
        inChild([clips] { return timeParts(clips); });
    }
    std::printf("\ntargets: VmRSS <= 80 MiB empty, <= 90 MiB with 10,000 clips, <= 120 MiB with 1,000,000; start to "
                "tray icon <= 300 ms empty and with 1,000,000 clips, <= 500 ms with 10,000, <= 900 ms with 100,000; "
                "first search answered (store readable + first search) <= 500 ms with 100,000 clips, <= 1.5 s with "
                "1,000,000; no idle processor time over 30 s\n");
    return 0;
}

// Resident memory of the built program beside Debian's copyq, both started on
// one private X display (Xvfb + openbox) in one temporary profile: VmRSS of
// each program plus all its child processes 5 s after the start (welcome
// window marked as seen, no window shown), with its window shown, and after
// the window has been hidden long enough for the search page's web view to
// end (NORVANE_VIEW_END_AFTER stands in for the 601 s). Once on an empty
// profile and once with a history of clips in each program. Also lists the
// GL driver files (LLVM, Mesa, DRI) mapped in any process of the program.
// copyq is installed with apt-get when missing. Last, on the profile with
// clips, the program alone: from the search hotkey to the page drawn with its
// rows when the web engine has to start its page process (the first show, then
// each show after the page process has ended).
//   build/bench/resident_memory_bench [--runs N] [--clips N] [--program PATH] [--end-after SECONDS]
//                                     [--cold-shows N] [--plugins N]
// --plugins N installs N plugins (a trivial `main`) in each profile before the
// program starts; each runs in a helper process of its own, counted as a child.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/data_paths.h"
#include "base/digests.h"
#include "compat/sqlite/sqlite.h"
#include "core/queues.h"
#include "corpus.h"
#include "in_child.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/index_manager.h"
#include "store/simple_tokenizer.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::CommandResult;
using norvane::test::runCommand;
using norvane::test::Subprocess;

namespace {

constexpr auto kSettle = 5s;
constexpr uint64_t kCorpusSeed = 20240517;
// The search page's light palette: the background and a row's panel.
constexpr norvane::test::Colour kPageBackground{0xf6, 0xf7, 0xfb};
constexpr norvane::test::Colour kRowPanel{0xff, 0xff, 0xff};

struct Process {
    pid_t pid;
    std::string name;
    long rssKiB;
};

long vmRssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// `root` and every process below it, however deep.
std::vector<Process> tree(pid_t root) {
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
        parentOf[std::stoi(name)] = parent;
        nameOf[std::stoi(name)] = line.substr(open + 1, close - open - 1);
    }
    std::vector<Process> out;
    for (const auto& [pid, parent] : parentOf) {
        pid_t up = pid;
        while (up > 1 && up != root && parentOf.count(up)) up = parentOf[up];
        if (up == root) out.push_back({pid, nameOf[pid], vmRssKiB(pid)});
    }
    return out;
}

long total(const std::vector<Process>& processes) {
    long sum = 0;
    for (const Process& p : processes) sum += p.rssKiB;
    return sum;
}

std::string describe(const std::vector<Process>& processes) {
    std::string text;
    for (const Process& p : processes)
        text += (text.empty() ? "" : ", ") + p.name + " " + std::to_string(p.rssKiB / 1024);
    return text;
}

// Mapped files of the processes whose path names a GL driver part.
std::vector<std::string> glDriverFiles(const std::vector<Process>& processes) {
    std::vector<std::string> found;
    for (const Process& p : processes) {
        std::ifstream maps("/proc/" + std::to_string(p.pid) + "/maps");
        for (std::string line; std::getline(maps, line);) {
            const size_t slash = line.find('/');
            if (slash == std::string::npos) continue;
            const std::string path = line.substr(slash);
            const std::string file = fs::path(path).filename().string();
            if (path.find("libLLVM") == std::string::npos && path.find("/dri/") == std::string::npos &&
                path.find("mesa") == std::string::npos && path.find("gallium") == std::string::npos)
                continue;
            const std::string entry = p.name + ": " + file;
            if (std::find(found.begin(), found.end(), entry) == found.end()) found.push_back(entry);
        }
    }
    return found;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

std::vector<std::string> corpusTexts(int clips) {
    bench::Corpus corpus(kCorpusSeed);
    std::vector<std::string> texts;
    for (int i = 0; i < clips; ++i) texts.push_back(corpus.next());
    return texts;
}

// The program's profile as capture and indexing leave it. In a child process,
// so that no connection of the store stays open beside the program's.
int seedProgram(const std::vector<std::string>& texts) {
    registerSimpleExtension();
    if (!dbfetcher::instance().open_error().empty()) return 1;
    int64_t ts = 1700000000;
    for (const std::string& text : texts) {
        clipobj clip;
        clip.content = text;
        clip.timestamp = ts++;
        clip.file_hash = md5Hex(text);
        clip.type = "text_txt";
        clipfile::save(text, clip);
        dbkeeper::save(clip);
    }
    clip::IndexManager::instance().start();
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
    sqlite::database list(databasePath("index.db").string());
    for (int64_t left = 1; left != 0;) {
        list << "select exists(select 1 from queue);" >> left;
        if (left != 0) std::this_thread::sleep_for(20ms);
    }
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
    dbfetcher::instance().exec([](sqlite::database& d) { d << "pragma wal_checkpoint(TRUNCATE);"; });
    return 0;
}

// copyq's own history holds the same texts; its server runs only meanwhile.
bool seedCopyq(const std::vector<std::string>& texts) {
    norvane::test::XDisplay display;
    Subprocess server({"copyq"});
    if (!waitFor([] { return runCommand({"copyq", "count"}).exit_code == 0; }, 30s)) return false;
    if (runCommand({"copyq", "config", "maxitems", std::to_string(std::max<size_t>(200, texts.size()))}).exit_code != 0)
        return false;
    for (size_t at = 0; at < texts.size(); at += 250) {
        std::vector<std::string> argv{"copyq", "add"};
        for (size_t i = at; i < texts.size() && i < at + 250; ++i) argv.push_back(texts[i]);
        if (runCommand(argv, {}, 60s).exit_code != 0) return false;
    }
    const CommandResult count = runCommand({"copyq", "count"});
    runCommand({"copyq", "exit"});
    server.wait(30s);
    return std::atol(count.out.c_str()) == static_cast<long>(texts.size());
}

bool ensureCopyq() {
    if (std::system("command -v copyq >/dev/null 2>&1") == 0) return true;
    std::printf("copyq is missing: installing it with apt-get\n");
    return std::system("DEBIAN_FRONTEND=noninteractive apt-get install -y copyq >/dev/null 2>&1") == 0 &&
           std::system("command -v copyq >/dev/null 2>&1") == 0;
}

// The search page drawn in a picture of its window: the page's background in
// the strip along its bottom, and in its list (the left part below the search
// box) the rows' panels, or the background alone for an empty history.
bool pageDrawn(const wxImage& window, bool rows) {
    if (!window.IsOk()) return false;
    const int w = window.GetWidth(), h = window.GetHeight();
    const wxImage bottom = window.GetSubImage(wxRect(0, h * 95 / 100, w, h - h * 95 / 100));
    if (norvane::test::pixelsOf(bottom, kPageBackground, 2) <= bottom.GetWidth() * bottom.GetHeight() / 2) return false;
    const wxImage list = window.GetSubImage(wxRect(0, h * 15 / 100, w * 45 / 100, h * 70 / 100));
    const int area = list.GetWidth() * list.GetHeight();
    return rows ? norvane::test::pixelsOf(list, kRowPanel, 2) > area / 4
                : norvane::test::pixelsOf(list, kPageBackground, 2) > area / 2;
}

bool searchWindowDrawn(bool rows) {
    const auto area = norvane::test::clientWindowNamed("Velisk搜索");
    return area && pageDrawn(norvane::test::screenArea(*area), rows);
}

struct Stage {
    std::vector<Process> program, copyq;
};

// What makes a process's resident memory: the resident KiB of each mapped
// file (its code and read-only data are shared with every other process that
// maps the file, its relocated data is the process's own), and of the
// anonymous memory (heap, stacks, the engine's own allocations), from smaps.
struct Mapping {
    std::string what;
    long rssKiB = 0, privateDirtyKiB = 0;
};
struct ProcessMaps {
    std::string name;
    long rssKiB = 0, fileKiB = 0;
    std::vector<Mapping> largest;
};

std::vector<ProcessMaps> mappingsOf(const std::vector<Process>& processes) {
    std::vector<ProcessMaps> out;
    for (const Process& p : processes) {
        std::map<std::string, Mapping> byWhat;
        std::ifstream smaps("/proc/" + std::to_string(p.pid) + "/smaps");
        Mapping* current = nullptr;
        for (std::string line; std::getline(smaps, line);) {
            const size_t colon = line.find(':');
            const bool field = colon != std::string::npos && line.find(' ') > colon;
            if (!field) {
                // "start-end perms offset dev inode   path"
                std::istringstream head(line);
                std::string range, perms, offset, dev, inode, path;
                head >> range >> perms >> offset >> dev >> inode;
                std::getline(head, path);
                path.erase(0, path.find_first_not_of(' '));
                const std::string what =
                    path.empty() || path[0] == '[' || inode == "0" ? "anonymous" : fs::path(path).filename().string();
                current = &byWhat[what];
                current->what = what;
            } else if (current != nullptr && line.rfind("Rss:", 0) == 0) {
                current->rssKiB += std::atol(line.c_str() + 4);
            } else if (current != nullptr && line.rfind("Private_Dirty:", 0) == 0) {
                current->privateDirtyKiB += std::atol(line.c_str() + 14);
            }
        }
        ProcessMaps maps{p.name, 0, 0, {}};
        for (auto& [what, m] : byWhat) {
            maps.rssKiB += m.rssKiB;
            if (what != "anonymous") maps.fileKiB += m.rssKiB;
            maps.largest.push_back(m);
        }
        std::sort(maps.largest.begin(), maps.largest.end(),
                  [](const Mapping& a, const Mapping& b) { return a.rssKiB > b.rssKiB; });
        if (maps.largest.size() > 8) maps.largest.resize(8);
        out.push_back(std::move(maps));
    }
    return out;
}

// Proportional set size: each shared page counted once across the processes that map it.
long pssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

struct Run {
    std::vector<ProcessMaps> shownMaps;
    long shownPssKiB = 0, shownCopyqPssKiB = 0;
    Stage started, shown, hidden;
    std::vector<std::string> glFiles;
    bool windowDrawn = false;
};

Run runOnce(const fs::path& program, bool rows, int endAfter) {
    norvane::test::XDisplay display;
    Run run;
    const auto startedAt = std::chrono::steady_clock::now();
    Subprocess norvane({program.string()});
    Subprocess copyq({"copyq"});
    std::this_thread::sleep_until(startedAt + kSettle);
    run.started = {tree(norvane.pid()), tree(copyq.pid())};

    // copyq's window first, so that its taking the focus cannot hide the search window.
    runCommand({"copyq", "show"});
    waitFor([] { return runCommand({"xdotool", "search", "--onlyvisible", "--class", "copyq"}).exit_code == 0; }, 30s);
    std::this_thread::sleep_for(1s);
    runCommand({"xdotool", "key", "alt+shift+slash"});
    run.windowDrawn = waitFor([rows] { return searchWindowDrawn(rows); }, 60s);
    std::this_thread::sleep_for(2s);
    // What the screen showed, under the bench's folder.
    if (const auto area = norvane::test::clientWindowNamed("Velisk搜索"))
        norvane::test::saveScreenshot(norvane::test::screenArea(*area),
                                      std::string("memory_search_window_") + (rows ? "clips" : "empty") + ".png");
    run.shown = {tree(norvane.pid()), tree(copyq.pid())};
    run.shownMaps = mappingsOf(run.shown.program);
    for (const Process& p : run.shown.program) run.shownPssKiB += pssKiB(p.pid);
    for (const Process& p : run.shown.copyq) run.shownCopyqPssKiB += pssKiB(p.pid);
    run.glFiles = glDriverFiles(run.shown.program);

    runCommand({"xdotool", "key", "alt+shift+slash"});
    waitFor([] { return !norvane::test::clientWindowNamed("Velisk搜索"); }, 30s);
    runCommand({"copyq", "hide"});
    std::this_thread::sleep_for(std::chrono::seconds(endAfter) + 5s);
    run.hidden = {tree(norvane.pid()), tree(copyq.pid())};
    for (const std::string& entry : glDriverFiles(run.hidden.program))
        if (std::find(run.glFiles.begin(), run.glFiles.end(), entry) == run.glFiles.end()) run.glFiles.push_back(entry);

    runCommand({"copyq", "exit"});
    copyq.wait(30s);
    ::kill(norvane.pid(), SIGTERM);
    norvane.wait(30s);
    return run;
}

// Hotkey to the page drawn with its rows, each time with no page process
// running; the first round also starts the engine's other processes.
std::vector<double> coldShows(const fs::path& program, int rounds) {
    norvane::test::XDisplay display;
    Subprocess norvane({"env", "NORVANE_VIEW_END_AFTER=1", program.string()});
    std::this_thread::sleep_for(kSettle);
    const auto pageProcesses = [&norvane] {
        int n = 0;
        for (const Process& p : tree(norvane.pid())) n += p.name.rfind("WebKitWebProces", 0) == 0 ? 1 : 0;
        return n;
    };
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        if (!waitFor([&] { return pageProcesses() == 0; }, 60s)) {
            std::printf("  cold round %d: the page process did not end\n", round + 1);
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        runCommand({"xdotool", "key", "alt+shift+slash"});
        bool drawn = false;
        while (!(drawn = searchWindowDrawn(true)) && std::chrono::steady_clock::now() - start < 30s)
            std::this_thread::sleep_for(2ms);
        if (!drawn) {
            std::printf("  cold round %d: the page was not drawn\n", round + 1);
            break;
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        runCommand({"xdotool", "key", "Escape"});
        waitFor([] { return !norvane::test::clientWindowNamed("Velisk搜索"); }, 30s);
    }
    ::kill(norvane.pid(), SIGTERM);
    norvane.wait(30s);
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void report(const char* title, const std::vector<Run>& runs) {
    std::printf("\n%s (VmRSS in MiB, program plus all its child processes; MiB = 1024 KiB)\n", title);
    const std::pair<const char*, Stage Run::*> stages[] = {{"5 s after start, window never shown", &Run::started},
                                                           {"window shown", &Run::shown},
                                                           {"window hidden past the web view's end", &Run::hidden}};
    for (const auto& [name, stage] : stages) {
        std::vector<double> ours, theirs;
        std::printf("  %s:\n", name);
        for (size_t i = 0; i < runs.size(); ++i) {
            const Stage& s = runs[i].*stage;
            ours.push_back(mib(total(s.program)));
            theirs.push_back(mib(total(s.copyq)));
            std::printf("    run %zu: norvane %6.1f (%s) | copyq %6.1f (%s)\n", i + 1, ours.back(),
                        describe(s.program).c_str(), theirs.back(), describe(s.copyq).c_str());
        }
        std::printf("    median: norvane %.1f MiB, copyq %.1f MiB\n", median(ours), median(theirs));
    }
    if (!runs.empty()) {
        std::printf(
            "  window shown, run 1, what the resident memory is made of (MiB; \"own\" = private dirty pages):\n");
        for (const ProcessMaps& p : runs[0].shownMaps) {
            std::printf("    %s %.1f, of which mapped files %.1f:", p.name.c_str(), mib(p.rssKiB), mib(p.fileKiB));
            for (const Mapping& m : p.largest)
                std::printf(" %s %.1f (own %.1f);", m.what.c_str(), mib(m.rssKiB), mib(m.privateDirtyKiB));
            std::printf("\n");
        }
        std::printf("    proportional set size (each shared page split among the processes that map it): norvane %.1f, "
                    "copyq %.1f MiB\n",
                    mib(runs[0].shownPssKiB), mib(runs[0].shownCopyqPssKiB));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].windowDrawn) std::printf("  run %zu: the search page was not seen drawn\n", i + 1);
        std::string files;
        for (const std::string& f : runs[i].glFiles) files += (files.empty() ? "" : "; ") + f;
        std::printf("  run %zu: GL driver files mapped in the program's processes: %s\n", i + 1,
                    files.empty() ? "none" : files.c_str());
    }
    std::printf("  load average now %s\n", loadAverage().c_str());
}

// Plugin folders in the profile, found by the program's start-up scan.
void installPlugins(int count) {
    for (int n = 0; n < count; ++n) {
        const fs::path folder = pluginsPath() / ("bench" + std::to_string(n) + ".vplugin");
        fs::create_directories(folder);
        std::ofstream(folder / "info.lua") << "plugin_name = 'Echo'\nplugin_version = '1.0'\nplugin_author = 'Bench'\n"
                                           << "plugin_bundle_id = 'bench.echo" << n << "'\n";
        std::ofstream(folder / "main.lua") << "function main(text) return text end\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 3;
    int clips = 10000;
    int endAfter = 10;
    int coldRounds = 20;
    int plugins = 0;
    fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "norvane";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (option == "--clips")
            clips = std::atoi(argv[i + 1]);
        else if (option == "--program")
            program = argv[i + 1];
        else if (option == "--end-after")
            endAfter = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--cold-shows")
            coldRounds = std::max(0, std::atoi(argv[i + 1]));
        else if (option == "--plugins")
            plugins = std::max(0, std::atoi(argv[i + 1]));
    }
    if (!ensureCopyq()) {
        std::printf("copyq cannot be installed\n");
        return 1;
    }
    ::setenv("NORVANE_VIEW_END_AFTER", std::to_string(endAfter).c_str(), 1);
    norvane::test::endChildrenAtExit();
    std::printf("resident_memory_bench: %s beside copyq, %u hardware threads (load average %s), %d runs per "
                "profile; the web view ends %d s after the hide here (601 s in use); %d plugins installed\n",
                program.c_str(), std::thread::hardware_concurrency(), loadAverage().c_str(), runs, endAfter, plugins);

    {
        norvane::test::TempHome home;
        if (inChild([] { return norvane::test::skipWelcomeWindow() ? 0 : 1; }) != 0) return 1;
        installPlugins(plugins);
        std::vector<Run> all;
        for (int i = 0; i < runs; ++i) all.push_back(runOnce(program, false, endAfter));
        report("Empty profiles", all);
    }
    if (clips > 0) {
        norvane::test::TempHome home;
        const std::vector<std::string> texts = corpusTexts(clips);
        installPlugins(plugins);
        if (inChild([&texts] { return seedProgram(texts) == 0 && norvane::test::skipWelcomeWindow() ? 0 : 1; }) != 0 ||
            !seedCopyq(texts)) {
            std::printf("seeding failed\n");
            return 1;
        }
        std::vector<Run> all;
        for (int i = 0; i < runs; ++i) all.push_back(runOnce(program, true, endAfter));
        const std::string title = std::to_string(clips) + " clips in each";
        report(title.c_str(), all);
        if (coldRounds > 0) {
            std::vector<double> cold = coldShows(program, coldRounds);
            if (!cold.empty()) {
                std::printf("\nhotkey to the page drawn with its rows, page process starting (%zu shows, ms):\n"
                            "  first show (the engine's processes all start) %.0f\n",
                            cold.size(), cold.front());
                std::vector<double> later(cold.begin() + 1, cold.end());
                std::sort(later.begin(), later.end());
                if (!later.empty())
                    std::printf("  after the page process ended: p50 %.0f, p95 %.0f, max %.0f\n",
                                later[later.size() / 2], later[std::min(later.size() - 1, later.size() * 95 / 100)],
                                later.back());
                std::printf("  load average now %s\n", loadAverage().c_str());
            }
        }
    }
    std::printf("\ntargets: norvane <= 80 MiB empty, <= 90 MiB at 10,000 clips 5 s after start; <= 300 MiB shown; "
                "<= 90 MiB after the hide; a show that starts the engine p95 <= 400 ms\n");
    return 0;
}

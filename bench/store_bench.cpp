// Figures of the clip store on a generated history of mixed Chinese and Latin
// text clips: search latency of the search page's two calls (warm, after a
// change to the store, and the first request of a fresh process), the same
// statements and the match alone over a plain FTS5 unicode61 table, the
// start-up indexing pass, and the time from a captured text to its stored row
// at the history limit.
// Runs in a temporary HOME of its own: build/bench/store_bench [--no-scale | --first-pages | --indexing]
// or, on a kept store of N clips: build/bench/store_bench --scale N [--profiles DIR] [--only TEXT [--changed] |
// --open-only]
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/data_paths.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "corpus.h"
#include "kept_store.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/index_manager.h"
#include "store/search_wrapper.h"
#include "store/search_wrapper_matches.h"
#include "store/simple_tokenizer.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kHistoryLimit = 10000;
constexpr int kScaleRows = 100000;
constexpr int kWarmRuns = 100;
constexpr int kFreshRuns = 9;

extern "C" char** environ;

// The first three fields of /proc/loadavg: timings depend on them.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A private HOME and XDG set, made before any singleton is touched.
class ScratchHome {
public:
    ScratchHome() {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/norvane-bench-XXXXXX";
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        root = templ;
        const std::pair<const char*, const char*> vars[] = {
            {"HOME", "home"},
            {"XDG_CONFIG_HOME", "home/.config"},
            {"XDG_DATA_HOME", "home/.local/share"},
            {"XDG_CACHE_HOME", "home/.cache"},
            {"XDG_STATE_HOME", "home/.local/state"},
            {"XDG_RUNTIME_DIR", "run"},
        };
        for (const auto& [name, sub] : vars) {
            fs::create_directories(root / sub);
            fs::permissions(root / sub, fs::perms::owner_all, fs::perm_options::replace);
            ::setenv(name, (root / sub).c_str(), 1);
        }
    }
    ~ScratchHome() {
        if (std::getenv("NORVANE_BENCH_KEEP")) {
            std::printf("kept %s\n", root.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

private:
    fs::path root;
};

struct Percentiles {
    double p50 = 0;
    double p95 = 0;
};

Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size()))) - 1;
        return samples[std::min(i, samples.size() - 1)];
    };
    return {at(0.50), at(0.95)};
}

// One search-page request: a page of clips and the number of pages.
using Request = std::function<int64_t(const std::string&)>;

int64_t simpleRequest(const std::string& text) {
    clip::Searchwrapper::searchLine(text, 0, false);
    return clip::Searchwrapper::pageCount(text, false);
}

// The same two statements over the unicode61 table, the typed text matched
// as one prefix phrase.
int64_t plainRequest(const std::string& text) {
    std::string match = "\"";
    for (char c : text) match += c == '"' ? std::string("\"\"") : std::string(1, c);
    match += "\"*";
    int64_t n = 0;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "SELECT h.content, h.timestamp, h.device_name, h.file_hash, h.type, h.history_id, h.file_id, "
             "h.file_name, h.key_hash, h.file_ready, h.change_timestamp, h.local_file_ok, h.file_size, h.secert, "
             "h.category, h.favourite FROM history h JOIN ( SELECT s.hash, MAX(h_sub.timestamp) as max_ts FROM "
             "plain_fts s JOIN history h_sub ON s.hash = h_sub.file_hash WHERE s.txt MATCH ? AND "
             "h_sub.local_file_ok = 1 GROUP BY s.hash ORDER BY max_ts DESC LIMIT 5 OFFSET ? ) AS filtered ON "
             "h.file_hash = filtered.hash AND h.timestamp = filtered.max_ts WHERE h.local_file_ok = 1 ORDER BY "
             "h.timestamp DESC;"
          << match << int64_t{0} >>
            [](std::string, int64_t, std::string, std::string, std::string, std::string, int64_t, std::string,
               std::string, int64_t, int64_t, int64_t, int64_t, int64_t, std::string, int64_t) {};
        d << "SELECT COUNT(DISTINCT h.file_hash) FROM history h JOIN plain_fts s ON h.file_hash = s.hash WHERE "
             "s.txt MATCH ? AND h.local_file_ok = 1 ORDER BY s.rank;"
          << match >>
            n;
    });
    return n / 5 + (n % 5 != 0 ? 1 : 0);
}

struct Latency {
    Percentiles warm;
    int64_t pages = 0;
};

// Each timed request matches its text anew, as a keystroke does: what the
// searches keep of a text's matches between its page and its page count is
// dropped before it.
Latency measure(const Request& request, const std::string& text) {
    Latency out;
    out.pages = request(text);
    std::vector<double> warm;
    for (int i = 0; i < kWarmRuns; ++i) {
        clip::matches::forgetTexts();
        const auto start = Clock::now();
        request(text);
        warm.push_back(msSince(start));
    }
    out.warm = percentiles(warm);
    return out;
}

// One child process of fresh(): "ready" and "first" in ms, or false.
bool freshRun(const std::string& text, bool waitForReader, double& ready, double& first) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = waitForReader ? "--first-request" : "--early-request";
    std::string query = text;
    char* argv[] = {self.data(), flag.data(), query.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::sscanf(out.c_str(), "fresh %lf %lf", &ready, &first) == 2;
}

// The first request of a fresh process on this store, the file being in the
// system's cache: medians of kFreshRuns processes. `early` is made as soon as
// the store's open returns (its read-only connection may still be opening or
// filling its page cache); `first` once that connection is ready, `ready`
// being the wait for it.
struct FreshFigures {
    double early = 0;
    double ready = 0;
    double first = 0;
};

FreshFigures fresh(const std::string& text) {
    FreshFigures out;
    for (const bool wait : {false, true}) {
        std::vector<double> ready, first;
        for (int i = 0; i < kFreshRuns; ++i) {
            double r = 0, f = 0;
            if (!freshRun(text, wait, r, f)) break;
            ready.push_back(r);
            first.push_back(f);
        }
        if (first.empty()) return {};
        if (wait) {
            out.ready = percentiles(ready).p50;
            out.first = percentiles(first).p50;
        } else {
            out.early = percentiles(first).p50;
        }
    }
    return out;
}

// The child of fresh(): opens the store of the inherited HOME and times one request.
int firstRequest(const std::string& text, bool waitForReader) {
    registerSimpleExtension();
    dbfetcher& store = dbfetcher::instance();
    const auto opened = Clock::now();
    if (waitForReader && !store.reader_ready()) return 1;
    const double ready = msSince(opened);
    const auto start = Clock::now();
    simpleRequest(text);
    const double first = msSince(start);
    std::printf("fresh %.3f %.3f\n", ready, first);
    std::fflush(stdout);
    std::_Exit(0);
}

struct Query {
    const char* label;
    std::string text;
    bool typical;  // held to the 5 ms target
};

const Query kQueries[] = {
    {"\"你好\"", "你好", true},
    {"\"nihao\"", "nihao", true},
    {"\"nh\"", "nh", true},
    {"digits \"2024\"", "2024", true},
    {"20 letters \"beijingdaxuejisuanji\"", "beijingdaxuejisuanji", false},
};

// The full-text match alone, the row ids of every matching entry, over the
// simple table and the unicode61 table: the part of a request that no
// arrangement of the statements around it can save.
void reportMatchAlone() {
    std::printf("  the match alone (row ids of every matching entry), ms p50/p95:\n");
    for (const Query& q : kQueries) {
        std::string plainMatch = "\"";
        for (char c : q.text) plainMatch += c == '"' ? std::string("\"\"") : std::string(1, c);
        plainMatch += "\"*";
        auto timed = [&](const std::string& sql, const std::string& bound) {
            int64_t rows = 0;
            std::vector<double> samples;
            for (int i = 0; i < kWarmRuns; ++i) {
                const auto start = Clock::now();
                rows = 0;
                dbfetcher::instance().read([&](sqlite::database& d) { d << sql << bound >> [&](int64_t) { ++rows; }; });
                samples.push_back(msSince(start));
            }
            return std::make_pair(percentiles(samples), rows);
        };
        const auto simple = timed("SELECT rowid FROM search_fts WHERE txt MATCH simple_query(?)", q.text);
        const auto plain = timed("SELECT rowid FROM plain_fts WHERE txt MATCH ?", plainMatch);
        std::printf("  %-36s simple %7.2f /%7.2f (%lld entries)  unicode61 %7.2f /%7.2f (%lld entries)\n", q.label,
                    simple.first.p50, simple.first.p95, static_cast<long long>(simple.second), plain.first.p50,
                    plain.first.p95, static_cast<long long>(plain.second));
    }
}

// The first request after the store changed (one clip's favourite mark, as a
// click on the star makes it), which reads what the searches keep anew.
void reportAfterChange() {
    std::vector<double> samples;
    int64_t mark = 1;
    for (int i = 0; i < 20; ++i) {
        dbfetcher::instance().exec([&](sqlite::database& d) {
            d << "update history set favourite = ? where rowid = (select max(rowid) from history);" << mark++;
        });
        const auto start = Clock::now();
        simpleRequest("你好");
        samples.push_back(msSince(start));
    }
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "update history set favourite = 0 where rowid = (select max(rowid) from history);";
    });
    const Percentiles p = percentiles(samples);
    std::printf("  first request (\"你好\") after a change to the store: p50 %.2f ms, p95 %.2f ms\n", p.p50, p.p95);
}

// `compare` adds the same requests over a unicode61 table built beside the
// index (left out on a kept store, which it would grow).
void reportSearch(int rows, bool freshProcesses, bool compare = true) {
    if (!compare) {
        std::printf("\nSearch latency at %d clips, ms: searchLine(page 0) + pageCount, p50 / p95 of %d warm runs\n",
                    rows, kWarmRuns);
        for (const Query& q : kQueries) {
            const Latency simple = measure(simpleRequest, q.text);
            std::printf("  %-36s %8.2f /%7.2f   %lld pages\n", q.label, simple.warm.p50, simple.warm.p95,
                        static_cast<long long>(simple.pages));
        }
        std::printf("  targets at 1,000,000 clips: warm p95 <= 10 ms for \"你好\", \"nihao\" and \"2024\", <= 40 ms "
                    "for \"nh\" and 20 letters\n");
        reportAfterChange();
        return;
    }
    dbfetcher::instance().exec([](sqlite::database& d) {
        d << "CREATE VIRTUAL TABLE IF NOT EXISTS plain_fts USING fts5(hash, txt, content='search', "
             "content_rowid='id', tokenize='unicode61');";
        d << "insert into plain_fts(plain_fts) values('rebuild');";
        d << "pragma wal_checkpoint(TRUNCATE);";
    });
    std::printf("\nSearch latency at %d clips (%d rows in the index), ms: searchLine(page 0) + pageCount\n", rows,
                rows);
    std::printf("  %-36s %17s %17s %10s %19s", "query", "simple p50/p95", "unicode61 p50/p95", "p95 ratio",
                "pages simple/plain");
    if (freshProcesses) std::printf("  %s", "fresh process, medians: at open / reader wait + first");
    std::printf("\n");
    for (const Query& q : kQueries) {
        const Latency simple = measure(simpleRequest, q.text);
        const Latency plain = measure(plainRequest, q.text);
        std::printf("  %-36s %8.2f /%7.2f %8.2f /%7.2f %9.1fx %10lld/%lld", q.label, simple.warm.p50, simple.warm.p95,
                    plain.warm.p50, plain.warm.p95, simple.warm.p95 / plain.warm.p95,
                    static_cast<long long>(simple.pages), static_cast<long long>(plain.pages));
        if (freshProcesses) {
            const FreshFigures f = fresh(q.text);
            std::printf("  %8.2f / %6.1f + %6.2f", f.early, f.ready, f.first);
        }
        std::printf("\n");
    }
    std::printf("  targets: warm p95 <= 5 ms (20 letters <= 20 ms) and a fresh process's first request <= 30 ms at "
                "10,000 clips; at 100,000 rows warm p95 <= 10 ms (\"nh\" <= 20 ms, 20 letters <= 50 ms)\n");
    reportMatchAlone();
    reportAfterChange();
}

// The search page's list request alone (a page of clips), by the grouped
// query over every matching row and by searchLine, matching its text anew
// each time; and the page count that follows it, which finds the text's
// matches kept. Also says whether both gave the same rows in the same order.
void reportFirstPages() {
    std::printf("\nPage of clips at %d clips, ms p50/p95 over %d runs: grouped query, searchLine, pageCount\n",
                static_cast<int>(dbkeeper::count()), kWarmRuns);
    for (const char* text : {"n", "ni", "nih", "你", "你好", "nh", "2024", "beijingdaxuejisuanji"}) {
        for (const int64_t page : {int64_t{0}, int64_t{3}}) {
            auto timed = [&](auto call) {
                std::vector<double> samples;
                for (int i = 0; i < kWarmRuns; ++i) {
                    const auto start = Clock::now();
                    call();
                    samples.push_back(msSince(start));
                }
                return percentiles(samples);
            };
            const auto grouped = timed([&] { clip::Searchwrapper::searchLineGrouped(text, page, false); });
            const auto walked = timed([&] {
                clip::matches::forgetTexts();
                clip::Searchwrapper::searchLine(text, page, false);
            });
            const auto counted = timed([&] { clip::Searchwrapper::pageCount(text, false); });
            const auto a = clip::Searchwrapper::searchLineGrouped(text, page, false);
            const auto b = clip::Searchwrapper::searchLine(text, page, false);
            bool same = a->size() == b->size();
            for (size_t i = 0; same && i < a->size(); ++i)
                same = (*a)[i].file_hash == (*b)[i].file_hash && (*a)[i].category == (*b)[i].category;
            std::printf("  %-24s page %lld  grouped %6.2f /%6.2f  searchLine %6.2f /%6.2f  pageCount %6.2f /%6.2f  "
                        "%s\n",
                        (std::string("\"") + text + "\"").c_str(), static_cast<long long>(page), grouped.p50,
                        grouped.p95, walked.p50, walked.p95, counted.p50, counted.p95,
                        same ? "same rows" : "ROWS DIFFER");
        }
    }
}

// The round trip of a read too small to matter (one row of one statement) on
// the searches' connection: what each call of the search page costs besides
// its statements, in microseconds.
void reportReadRoundTrip() {
    std::vector<double> samples;
    for (int i = 0; i < 20000; ++i) {
        const auto start = Clock::now();
        int64_t one = 0;
        dbfetcher::instance().read([&](sqlite::database& d) { d << "select 1;" >> one; });
        samples.push_back(msSince(start) * 1000);
    }
    const Percentiles p = percentiles(samples);
    std::printf("read round trip on the read-only connection: p50 %.1f us, p95 %.1f us\n", p.p50, p.p95);
}

// Processor time of this process, all threads, in ms.
double processCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Resident memory of this process, in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

void reportFile() {
    int64_t pages = 0, free = 0, size = 0, ftsBytes = 0, ftsRows = 0;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "pragma page_count;" >> pages;
        d << "pragma freelist_count;" >> free;
        d << "pragma page_size;" >> size;
        d << "select count(*), sum(length(block)) from search_fts_data;" >> [&](int64_t rows, int64_t bytes) {
            ftsRows = rows;
            ftsBytes = bytes;
        };
    });
    std::printf("clip.db: %.1f MB in pages, %.1f MB of them free; full-text index %.1f MB in %lld blocks\n",
                static_cast<double>(pages * size) / 1e6, static_cast<double>(free * size) / 1e6,
                static_cast<double>(ftsBytes) / 1e6, static_cast<long long>(ftsRows));
}

std::vector<std::string> makeTexts(bench::Corpus& corpus, int n) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) texts.push_back(corpus.next());
    return texts;
}

// A text clip as capture leaves it: its data file and its row.
void storeText(const std::string& text, int64_t timestamp) {
    clipobj clip;
    clip.content = text;
    clip.timestamp = timestamp;
    clip.file_hash = md5Hex(text);
    clip.type = "text_txt";
    clipfile::save(text, clip);
    dbkeeper::save(clip);
}

// Under `perf record --control fifo:<ctl>,<ack> -D -1`, with NORVANE_PERF_CTL
// and NORVANE_PERF_ACK naming those fifos, the samples cover the indexing
// pass alone: "enable" before it, "disable" after it.
void perfControl(const char* command) {
    const char* control = std::getenv("NORVANE_PERF_CTL");
    const char* ack = std::getenv("NORVANE_PERF_ACK");
    if (!control || !ack) return;
    std::ofstream(control) << command << std::endl;
    std::ifstream answer(ack);
    std::string line;
    std::getline(answer, line);
}

// Waits until the work list is empty and its last step has ended.
void waitForIndexing() {
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
    sqlite::database list(databasePath("index.db").string());
    for (;;) {
        int64_t left = 0;
        list << "select exists(select 1 from queue);" >> left;
        if (left == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // --no-scale stops after the figures at 10,000 clips.
    if (argc > 2 && std::string(argv[1]) == "--first-request") return firstRequest(argv[2], true);
    if (argc > 2 && std::string(argv[1]) == "--early-request") return firstRequest(argv[2], false);
    const bool scale = !(argc > 1 && std::string(argv[1]) == "--no-scale");
    // --first-pages stops after the figures of the list request at 10,000 clips,
    // --indexing after the start-up indexing pass.
    const bool firstPages = argc > 1 && std::string(argv[1]) == "--first-pages";
    const bool indexingOnly = argc > 1 && std::string(argv[1]) == "--indexing";
    // --scale N [--profiles DIR]: only the search figures, on a store of N
    // clips generated once into DIR/store-N (build/bench-profiles unless
    // named) and reused by later runs.
    if (argc > 2 && std::string(argv[1]) == "--scale") {
        const int clips = std::max(1, std::atoi(argv[2]));
        fs::path profiles = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-profiles";
        for (int i = 3; i + 1 < argc; ++i)
            if (std::string(argv[i]) == "--profiles") profiles = argv[i + 1];
        const fs::path folder = bench::keptStoreFolder(profiles, clips);
        norvane::test::TempHome kept(folder);
        registerSimpleExtension();
        // --open-only: the open as start-up makes it (the check behind it) and
        // the wait for the searches' connection, in ms.
        for (int i = 3; i < argc; ++i) {
            if (std::string(argv[i]) != "--open-only") continue;
            dbfetcher::check_later_when_made();
            const auto start = Clock::now();
            dbfetcher& store = dbfetcher::instance();
            const double opened = msSince(start);
            const auto ready = Clock::now();
            store.read([](sqlite::database& d) { d << "select 1;"; });
            std::printf("open and migrated %.1f ms, the searches' connection open %.1f ms later (load %s)\n", opened,
                        msSince(ready), loadAverage().c_str());
            std::_Exit(0);
        }
        std::printf("store_bench: %u hardware threads, load average %s\n", std::thread::hardware_concurrency(),
                    loadAverage().c_str());
        if (!bench::fillKeptStore(folder, clips)) {
            std::printf("the kept store could not be made\n");
            return 1;
        }
        // --only TEXT: that request alone, 30 times, for a profiler (see perfControl).
        for (int i = 3; i + 1 < argc; ++i) {
            if (std::string(argv[i]) != "--only") continue;
            const std::string text = argv[i + 1];
            simpleRequest(text);
            std::vector<double> samples;
            perfControl("enable");
            // With --changed each request follows a change to the store, as reportAfterChange() makes it.
            bool changed = false;
            for (int j = 3; j < argc; ++j) changed = changed || std::string(argv[j]) == "--changed";
            for (int run = 0; run < 30; ++run) {
                clip::matches::forgetTexts();
                if (changed) {
                    perfControl("disable");
                    dbfetcher::instance().exec([&](sqlite::database& d) {
                        d << "update history set favourite = ? where rowid = (select max(rowid) from history);"
                          << (run % 2);
                    });
                    perfControl("enable");
                }
                const auto start = Clock::now();
                simpleRequest(text);
                samples.push_back(msSince(start));
            }
            perfControl("disable");
            const Percentiles p = percentiles(samples);
            std::printf("\"%s\" alone: p50 %.2f ms, p95 %.2f ms (load average %s)\n", text.c_str(), p.p50, p.p95,
                        loadAverage().c_str());
            std::_Exit(0);
        }
        reportFile();
        // One pass reads the file into the system's cache and the reader's.
        for (const Query& q : kQueries) simpleRequest(q.text);
        reportSearch(clips, false, false);
        std::printf("load average now %s\n", loadAverage().c_str());
        std::_Exit(0);
    }
    ScratchHome home;
    registerSimpleExtension();
    if (!dbfetcher::instance().open_error().empty()) {
        std::printf("clip database not open: %s\n", dbfetcher::instance().open_error().c_str());
        return 1;
    }
    // Signed in, so that the history limit of 10,000 holds.
    SettingsStore::instance().setString(SettingKeys::user_token, "bench");
    AppInfo::instance().setHistoryCount(kHistoryLimit);
    std::printf("store_bench: %u hardware threads\n", std::thread::hardware_concurrency());

    bench::Corpus corpus(20240517);
    int64_t ts = 1700000000;

    // The history as capture leaves it: a data file and a row per clip.
    auto start = Clock::now();
    std::vector<std::string> texts = makeTexts(corpus, kHistoryLimit);
    size_t bytes = 0;
    for (const std::string& text : texts) {
        storeText(text, ts++);
        bytes += text.size();
    }
    std::printf("corpus: %d text clips, %.0f bytes on average, stored in %.1f s\n", kHistoryLimit,
                static_cast<double>(bytes) / kHistoryLimit, msSince(start) / 1000);
    for (const char* part : {"你好", "nihao", "2024", "北京大学计算机"}) {
        const auto n = std::count_if(texts.begin(), texts.end(),
                                     [&](const std::string& t) { return t.find(part) != std::string::npos; });
        std::printf("  clips holding \"%s\" literally: %ld\n", part, static_cast<long>(n));
    }

    // The start-up pass: every clip with a data file and no index entry.
    perfControl("enable");
    start = Clock::now();
    const double cpuBefore = processCpuMs();
    clip::IndexManager::instance().start();
    waitForIndexing();
    const double passMs = msSince(start);
    const double passCpuMs = processCpuMs() - cpuBefore;
    perfControl("disable");
    int64_t indexed = 0;
    dbfetcher::instance().exec([&](sqlite::database& d) { d << "select count(*) from search;" >> indexed; });
    std::printf("start-up indexing pass: %lld clips in %.2f s = %.0f clips/s (target >= 15000); processor time %.2f s "
                "= %.0f clips per processor second\n",
                static_cast<long long>(indexed), passMs / 1000, static_cast<double>(indexed) / (passMs / 1000),
                passCpuMs / 1000, static_cast<double>(indexed) / (passCpuMs / 1000));

    // The merging the pass put off, done in bounded steps once it has ended
    // (the index's own steps run in between on the same queue).
    start = Clock::now();
    int mergeSteps = 0;
    while (clip::Searchwrapper::mergeStep()) ++mergeSteps;
    std::printf("merge work the pass put off: %d more steps, %.0f ms after its end\n", mergeSteps, msSince(start));

    if (indexingOnly) return 0;
    if (firstPages) {
        reportFirstPages();
        return 0;
    }
    reportFile();
    reportReadRoundTrip();
    reportSearch(kHistoryLimit, true);
    reportFirstPages();
    std::printf("bench process VmRSS after the searches: %.1f MiB (page caches: writer <= 8 MiB, reader <= 16 MiB)\n",
                residentMiB());

    // Capture to stored, the store calls of a captured text in their order:
    // the newest-clip test, the data file, the row (fetch, save, time), the
    // present mark that lists it for indexing, the change mark, the history
    // limit and the removal of the trimmed clip's files.
    std::vector<double> capture;
    const char* const kSteps[] = {"newest-clip test", "data file", "row (fetch, save, time)",
                                  "present and change marks", "history limit and trimmed files"};
    std::vector<double> steps[std::size(kSteps)];
    for (const std::string& text : makeTexts(corpus, 200)) {
        const auto t0 = Clock::now();
        auto lap = t0;
        auto split = [&](size_t step) {
            const auto now = Clock::now();
            steps[step].push_back(std::chrono::duration<double, std::milli>(now - lap).count());
            lap = now;
        };
        clipobj clip;
        clip.content = text;
        clip.file_hash = md5Hex(text);
        clip.type = "text_txt+enc";
        const bool latest = dbkeeper::is_latest(clip.file_hash);
        split(0);
        if (!latest) {
            clipfile::save(text, clip);
            split(1);
            dbkeeper::fetch(clip);
            clip.timestamp = ts++;
            dbkeeper::save(clip);
            dbkeeper::set_timestamp(clip.file_hash, clip.timestamp);
            split(2);
            clip.set_local_file_ok(true);
            dbkeeper::mark_changed(clip);
            split(3);
            clipfile::remove_orphans(*dbkeeper::cleanup("history"));
            split(4);
        }
        capture.push_back(msSince(t0));
    }
    waitForIndexing();
    const Percentiles cap = percentiles(capture);
    std::printf("\ncapture to stored at %lld rows: p50 %.2f ms, p95 %.2f ms (target <= 10 ms)\n",
                static_cast<long long>(dbkeeper::count()), cap.p50, cap.p95);
    for (size_t i = 0; i < std::size(kSteps); ++i) {
        const Percentiles p = percentiles(steps[i]);
        std::printf("  %-34s p50 %6.2f ms, p95 %6.2f ms\n", kSteps[i], p.p50, p.p95);
    }

    if (!scale) return 0;

    // Scale: 100,000 rows in the history and the index, written in one transaction.
    start = Clock::now();
    texts = makeTexts(corpus, kScaleRows - static_cast<int>(dbkeeper::count()));
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "begin;";
        for (const std::string& text : texts) {
            d << "insert into history (content, timestamp, device_name, file_hash, type, local_file_ok, category) "
                 "values (?, ?, 'bench', ?, 'text_txt', 1, 'history');"
              << text << ts++ << md5Hex(text);
            clip::Searchwrapper::index(md5Hex(text), text);
        }
        d << "commit;";
    });
    std::printf("\nscale: %lld rows in history, %zu more indexed in one transaction in %.1f s\n",
                static_cast<long long>(dbkeeper::count()), texts.size(), msSince(start) / 1000);
    reportFile();
    reportSearch(kScaleRows, false);
    return 0;
}

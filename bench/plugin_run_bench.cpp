// The cost of a plugin: loading one (reading "info.lua", running the top level
// of "main.lua") and one run of a trivial plugin (`main` hands the text back),
// with a short text and a 1 MiB one, through clip::plugin::plugin as the menus
// call it. Also the resident memory of this process and of any helper
// processes it started, with three plugins loaded.
//   build/bench/plugin_run_bench [--runs N] [--loads N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system_paths.h"
#include "plugins/plugin.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Writes tiny plugin folders under a temporary home, times a callable over and over and prints the
// median, 95th percentile and maximum of the samples. The helper folder is set before the first
// plugin is built, and one plugin stays loaded from the run timings to the end. Three more then
// join it, and memory is read from /proc while all four are alive. A plugin that fails to load in
// the timed loop, or that doesn't echo its text in the check before the run timings, aborts the
// program, so no figures are printed for it.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The pid is text so that "self" works as well as a number. A process that has already ended gives
// 0, as its status file can't be read.
long rssKib(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Proportional set size (shared pages split among their users), in KiB.
long pssKib(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

// VmRSS and Pss of each direct child of this process, in KiB.
std::vector<std::pair<long, long>> childrenRss() {
    std::vector<std::pair<long, long>> found;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself hold spaces or a ')', so parsing
        // starts after the last one: "12 (a) b) S 7 ..." gives state S and parent 7. A process
        // that ended since the listing leaves the line empty and is skipped.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
        if (std::to_string(parent) == self) found.emplace_back(rssKib(pid), pssKib(pid));
    }
    return found;
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// The number goes into both the folder name and the bundle id, so plugins loaded side by side
// differ in both.
fs::path pluginFolder(const fs::path& root, int n) {
    const fs::path folder = root / ("bench" + std::to_string(n) + ".vplugin");
    fs::create_directories(folder);
    write(folder / "info.lua", "plugin_name = 'Echo'\nplugin_version = '1.0'\nplugin_author = 'Bench'\n"
                               "plugin_bundle_id = 'bench.echo" +
                                   std::to_string(n) + "'\n");
    write(folder / "main.lua", "function main(text) return text end\n");
    return folder;
}

struct Figures {
    double p50, p95, max;
};

// Takes a copy because it sorts, and needs at least one sample. With 30 samples the median is
// index 15, p95 is index 28 (30 * 95 / 100) and the maximum index 29.
Figures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 95 / 100)],
            samples.back()};
}

template <typename F>
std::vector<double> timed(int times, F&& body) {
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        body();
        // Microseconds. The clock is read before the sample is stored, so storing it isn't part of
        // the measured time.
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 2000;
    int loads = 30;
    // Options come in pairs, and a last one without a value is ignored. Zero, negative or
    // non-numeric values become 1, as figures() can't take an empty list.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--loads") loads = std::max(1, std::atoi(argv[i + 1]));
    }
    // The helper program is built beside the program, in the build tree's src/.
    setHelperProgramFolder(exePath().parent_path().parent_path() / "src");
    norvane::test::TempHome home;
    const fs::path root = home.root() / "plugins";
    std::printf("plugin_run_bench: %u hardware threads, load average %s\n", std::thread::hardware_concurrency(),
                loadAverage().c_str());

    const fs::path folder = pluginFolder(root, 0);
    // The plugin is destroyed at the end of the body, so each sample covers unloading as well as
    // loading.
    const Figures load = figures(timed(loads, [&] {
        clip::plugin::plugin loaded(folder);
        if (!loaded.valid()) std::abort();
    }));
    std::printf("load one plugin (info.lua, main.lua's top level): p50 %.0f us, p95 %.0f us, max %.0f us\n", load.p50,
                load.p95, load.max);

    clip::plugin::plugin echo(folder);
    const std::string shortText = "hello, plugin";
    const std::string longText(1 << 20, 'x');
    // Checks the echo and also keeps whatever only a first run costs out of the samples below.
    if (echo.run(shortText) != shortText) std::abort();
    const Figures one = figures(timed(runs, [&] { echo.run(shortText); }));
    std::printf("one run, %zu-byte text: p50 %.1f us, p95 %.1f us, max %.1f us (%d runs)\n", shortText.size(), one.p50,
                one.p95, one.max, runs);
    // A twentieth of the runs, as each passes far more text: 2000 gives 100, and 10 still gives 1.
    const Figures big = figures(timed(std::max(1, runs / 20), [&] { echo.run(longText); }));
    std::printf("one run, 1 MiB text: p50 %.0f us, p95 %.0f us, max %.0f us\n", big.p50, big.p95, big.max);

    std::vector<std::unique_ptr<clip::plugin::plugin>> three;
    for (int n = 1; n <= 3; ++n) three.push_back(std::make_unique<clip::plugin::plugin>(pluginFolder(root, n)));
    // One run each before measuring, so that memory a plugin takes only once it runs is counted.
    for (auto& loaded : three) loaded->run(shortText);
    const auto helpers = childrenRss();
    long helperRss = 0, helperPss = 0;
    for (const auto& [rss, pss] : helpers) {
        helperRss += rss;
        helperPss += pss;
    }
    std::printf("with 4 plugins loaded: this process VmRSS %.1f MiB; %zu child processes, VmRSS %.1f MiB, Pss %.1f MiB "
                "in all",
                rssKib("self") / 1024.0, helpers.size(), helperRss / 1024.0, helperPss / 1024.0);
    // With no child process the averages would divide by zero.
    if (!helpers.empty())
        std::printf(" (each: VmRSS %.1f MiB, Pss %.1f MiB)", helperRss / 1024.0 / helpers.size(),
                    helperPss / 1024.0 / helpers.size());
    std::printf("\nload average now %s\n", loadAverage().c_str());
    return 0;
}

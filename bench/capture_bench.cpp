// Capture latency: from an outside program taking the clipboard (xclip) to the
// clip's row being stored, less the capture's fixed 300 ms wait. Runs on the
// current DISPLAY, or on a private Xvfb when there is none, inside a temporary HOME.
#include <fcntl.h>
#include <spawn.h>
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
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/timer.h>

#include "app/app_info.h"
#include "base/digests.h"
#include "capture/clipboard_manager.h"
#include "store/dbfetcher.h"
#include "store/simple_tokenizer.h"

extern char** environ;

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

pid_t spawn(const std::vector<std::string>& argv, int keepFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (keepFd < 0) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A private X server; its display number is read from -displayfd.
pid_t startXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp"}, fds[1]);
    ::close(fds[1]);
    char buffer[32] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    if (pid < 0 || n <= 0) return -1;
    ::setenv("DISPLAY", (":" + std::string(buffer, static_cast<size_t>(n) - (buffer[n - 1] == '\n'))).c_str(), 1);
    return pid;
}

bool runLoopUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    wxEventLoop loop;
    wxTimer timer;
    bool held = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        held = done();
        if (held || std::chrono::steady_clock::now() >= deadline) loop.Exit();
    });
    timer.Start(1);
    loop.Run();
    return held;
}

}  // namespace

int main(int argc, char** argv) {
    char home[] = "/tmp/norvane-capture-bench-XXXXXX";
    if (::mkdtemp(home) == nullptr) return 1;
    ::setenv("HOME", home, 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string folder = std::string(home) + "/" + name;
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
    pid_t xvfb = -1;
    if (std::getenv("DISPLAY") == nullptr && (xvfb = startXvfb()) < 0) {
        std::fprintf(stderr, "no display and no Xvfb\n");
        return 1;
    }
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
    wxInitAllImageHandlers();
    registerSimpleExtension();
    dbfetcher::instance();
    ClipboardManager::instance();

    constexpr int kRounds = 30;
    std::vector<double> latencies;
    pid_t owner = -1;
    for (int i = 0; i < kRounds; ++i) {
        const std::string text = "capture bench text " + std::to_string(i);
        const std::string file = std::string(home) + "/offer.txt";
        std::ofstream(file, std::ios::trunc) << text;
        const std::string hash = md5Hex(text);
        const auto start = std::chrono::steady_clock::now();
        const pid_t next = spawn({"xclip", "-selection", "clipboard", "-quiet", file});
        if (!runLoopUntil([&] { return AppInfo::instance().lastClipHash().hash == hash; }, std::chrono::seconds(30))) {
            std::fprintf(stderr, "round %d: not stored\n", i);
            stop(next);
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        latencies.push_back(ms - ClipboardManager::kCaptureDelayNs / 1e6);
        stop(owner);
        owner = next;
    }
    stop(owner);
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
        std::printf("capture latency, clipboard change to row stored less the 300 ms wait, %zu texts: "
                    "min %.1f ms, p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                    latencies.size(), latencies.front(), at(0.5), at(0.95), latencies.back());
    }
    std::fflush(stdout);
    // The capture and index queues keep running: leave without the toolkit's clean-up.
    stop(xvfb);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::_Exit(latencies.size() == kRounds ? 0 : 1);
}

// Capture latency: from the X server's notice that an outside program (xclip)
// took the clipboard to the clip's row being stored, less the capture's fixed
// 300 ms wait; then the same for Debian's copyq (installed when missing), from
// the same notice to copyq's saving of the item, on the same display in the
// same run. Runs on the current DISPLAY, or on a private Xvfb when there is
// none, inside a temporary HOME. `--rounds N` sets the copies per program (30).
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "base/digests.h"
#include "capture/clipboard_manager.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "store/dbfetcher.h"
#include "store/simple_tokenizer.h"
#include "support/event_loop.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using norvane::test::runCommand;
using norvane::test::Subprocess;
using norvane::test::waitUntil;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Stamps every change of the CLIPBOARD selection's owner as it arrives on an
// X connection of its own, so that neither program's event loop is in the figure.
class OwnerWatch {
public:
    OwnerWatch() : display_(XOpenDisplay(nullptr)) {
        int error = 0;
        if (display_ == nullptr || !XFixesQueryExtension(display_, &eventBase_, &error)) return;
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), XInternAtom(display_, "CLIPBOARD", False),
                                   XFixesSetSelectionOwnerNotifyMask);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~OwnerWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return thread_.joinable(); }
    // The first change seen at or after `from`.
    bool firstSince(Clock::time_point from, Clock::time_point& when) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Clock::time_point stamp : stamps_)
            if (stamp >= from) {
                when = stamp;
                return true;
            }
        return false;
    }

private:
    void run() {
        pollfd watched{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                const Clock::time_point now = Clock::now();
                if (event.type == eventBase_ + XFixesSelectionNotify) {
                    std::lock_guard<std::mutex> guard(lock_);
                    stamps_.push_back(now);
                }
            }
            ::poll(&watched, 1, 50);
        }
    }
    Display* display_;
    int eventBase_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Clock::time_point> stamps_;
};

// Stamps each time a file grows, read on a thread of its own.
class GrowthWatch {
public:
    explicit GrowthWatch(const std::string& file) {
        std::ofstream(file, std::ios::trunc);
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_MODIFY) < 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~GrowthWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock_);
        return stamps_.size();
    }
    Clock::time_point at(size_t i) {
        std::lock_guard<std::mutex> guard(lock_);
        return stamps_[i];
    }

private:
    void run() {
        pollfd watched{fd_, POLLIN, 0};
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            if (::poll(&watched, 1, 50) <= 0) continue;
            const Clock::time_point now = Clock::now();
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> guard(lock_);
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->mask & IN_MODIFY) stamps_.push_back(now);
                p += sizeof(inotify_event) + event->len;
            }
        }
    }
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Clock::time_point> stamps_;
};

struct Figures {
    std::vector<double> latencies;   // X notice to stored, less the wait
    std::vector<double> ownerStart;  // xclip started to the X notice
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print(const char* who, std::vector<double> values) {
    if (values.empty()) {
        std::printf("  %-34s no figures\n", who);
        return;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<size_t>(q * (values.size() - 1) + 0.5)]; };
    std::printf("  %-34s %2zu copies: min %6.1f  p50 %6.1f  p95 %6.1f  max %6.1f ms\n", who, values.size(),
                values.front(), at(0.5), at(0.95), values.back());
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One copy by xclip; `stored` says when the copy's text has been kept.
template <typename Stored>
bool copyOnce(const std::string& folder, const std::string& text, OwnerWatch& owners, Subprocess& owner, Stored stored,
              Clock::time_point& notice, Clock::time_point& start) {
    const std::string file = folder + "/offer.txt";
    std::ofstream(file, std::ios::trunc) << text;
    start = Clock::now();
    Subprocess next({"xclip", "-selection", "clipboard", "-quiet", file});
    if (!stored()) return false;
    owner = std::move(next);  // the previous owner is stopped here
    return owners.firstSince(start, notice);
}

// Ours: the capture pipeline of the program, in this process.
Figures measureOurs(const std::string& folder, OwnerWatch& owners, int rounds) {
    Figures figures;
    std::mutex lock;
    std::vector<Clock::time_point> storedAt;
    // The stored-row notice is posted right after the row is written.
    static int observer;
    NotificationCenter::instance().addObserver(&observer, NotificationNames::data_history_changed,
                                               [&](std::shared_ptr<void>) {
                                                   const Clock::time_point now = Clock::now();
                                                   std::lock_guard<std::mutex> guard(lock);
                                                   storedAt.push_back(now);
                                               });
    Subprocess owner;
    for (int i = 0; i < rounds; ++i) {
        const std::string text = "capture bench text " + std::to_string(i);
        const std::string hash = md5Hex(text);
        Clock::time_point notice, start;
        const bool ok = copyOnce(
            folder, text, owners, owner,
            [&] {
                return waitUntil(
                    [&] {
                        std::lock_guard<std::mutex> guard(lock);
                        return !storedAt.empty() && AppInfo::instance().lastClipHash().hash == hash;
                    },
                    30s);
            },
            notice, start);
        if (!ok) {
            std::fprintf(stderr, "round %d: not stored\n", i);
            break;
        }
        Clock::time_point stored;
        {
            std::lock_guard<std::mutex> guard(lock);
            stored = storedAt.front();
            storedAt.clear();
        }
        figures.latencies.push_back(ms(stored - notice) - ClipboardManager::kCaptureDelayNs / 1e6);
        figures.ownerStart.push_back(ms(notice - start));
    }
    owner.stop();
    NotificationCenter::instance().removeObserver(&observer, NotificationNames::data_history_changed);
    return figures;
}

bool ensureCopyq() {
    if (std::system("command -v copyq >/dev/null 2>&1") == 0) return true;
    std::printf("copyq is missing: installing it with apt-get\n");
    return std::system("DEBIAN_FRONTEND=noninteractive apt-get install -y copyq >/dev/null 2>&1") == 0 &&
           std::system("command -v copyq >/dev/null 2>&1") == 0;
}

// copyq: its saving of each new clipboard item is wrapped by a script command
// that appends a byte to a file once the item is saved.
Figures measureCopyq(const std::string& folder, OwnerWatch& owners, int rounds) {
    Figures figures;
    if (!ensureCopyq()) {
        std::printf("copyq cannot be installed\n");
        return figures;
    }
    const std::string marks = folder + "/copyq-saved";
    GrowthWatch growth(marks);
    Subprocess server({"copyq"});
    if (!waitUntil([] { return runCommand({"copyq", "count"}).exit_code == 0; }, 30s)) return figures;
    const std::string script = "var saved_ = saveData; saveData = function() { saved_(); var f = new File('" + marks +
                               "'); f.openAppend(); f.write('x'); f.close(); }";
    const std::string commands = "setCommands([{name: 'bench', isScript: true, cmd: \"" + script + "\"}])";
    if (runCommand({"copyq", "eval", commands}).exit_code != 0) {
        std::printf("copyq refused the bench's script command\n");
        return figures;
    }
    std::this_thread::sleep_for(1s);
    Subprocess owner;
    for (int i = 0; i < rounds; ++i) {
        const std::string text = "copyq bench text " + std::to_string(i);
        const size_t before = growth.count();
        Clock::time_point notice, start;
        const bool ok = copyOnce(
            folder, text, owners, owner, [&] { return waitUntil([&] { return growth.count() > before; }, 30s); },
            notice, start);
        if (!ok) {
            std::fprintf(stderr, "copyq round %d: not saved\n", i);
            break;
        }
        figures.latencies.push_back(ms(growth.at(before) - notice));
        figures.ownerStart.push_back(ms(notice - start));
        // Apart from its own reading, copyq waits a little before it looks again.
        waitUntil([] { return false; }, 200ms);
    }
    owner.stop();
    runCommand({"copyq", "exit"});
    server.wait(30s);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 30;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    auto home = std::make_unique<norvane::test::TempHome>();
    std::unique_ptr<norvane::test::XDisplay> display;
    if (std::getenv("DISPLAY") == nullptr) display = std::make_unique<norvane::test::XDisplay>(false);
    int wxArgc = 1;
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) return 1;
    wxInitAllImageHandlers();
    registerSimpleExtension();
    dbfetcher::instance();
    ClipboardManager::instance();

    std::printf("capture_bench: %u hardware threads, load average %s\n", std::thread::hardware_concurrency(),
                loadAverage().c_str());
    OwnerWatch owners;
    if (!owners.ok()) {
        std::fprintf(stderr, "the X server's selection notices cannot be watched\n");
        std::_Exit(1);
    }
    const std::string folder = home->root().string();
    const Figures ours = measureOurs(folder, owners, rounds);
    const Figures theirs = measureCopyq(folder, owners, rounds);
    std::printf("X notice of a new clipboard owner to the copy stored (norvane: row stored, less its %.0f ms wait;\n"
                "copyq: item saved), load average %s:\n",
                ClipboardManager::kCaptureDelayNs / 1e6, loadAverage().c_str());
    print("norvane", ours.latencies);
    print("copyq", theirs.latencies);
    std::printf("xclip's start to the X notice (not in the figures above):\n");
    print("with norvane", ours.ownerStart);
    print("with copyq", theirs.ownerStart);
    std::fflush(stdout);
    const bool complete = static_cast<int>(ours.latencies.size()) == rounds;
    display.reset();
    home.reset();
    // The capture and index queues keep running: leave without the toolkit's clean-up.
    std::_Exit(complete ? 0 : 1);
}

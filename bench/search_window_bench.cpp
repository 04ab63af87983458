// Search window latency: from the search hotkey (Alt+Shift+/) typed through
// XTest to the window mapped (its MapNotify on the root window) and to the
// window active, on the first show (with the page's load, and when letters
// typed at once reach the search box) and over many rounds once the page has loaded; then the resident
// memory of this process and, apart, of its WebKit processes. Runs on a
// private Xvfb with openbox inside a temporary HOME, with the store benchmark's corpus at 10,000 clips.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/webview.h>

#include "base/digests.h"
#include "corpus.h"
#include "platform/toolkit_gl.h"
#include "platform/x_windows.h"
#include "search/page_script.h"
#include "search/search_frame.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/search_wrapper.h"
#include "store/simple_tokenizer.h"
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "support/web_view_of.h"
#include "support/x_display.h"
#include "x_events.h"

// After the program's headers: X defines names they use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

constexpr int kClips = 10000;
constexpr int kRounds = 100;

// The corpus as capture leaves it: a data file and a row per clip, indexed.
void fillStore() {
    bench::Corpus corpus(20240517);
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<clipobj> clips;
    int64_t ts = 1700000000;
    for (int i = 0; i < kClips; ++i) {
        const std::string text = corpus.next();
        clipobj clip;
        clip.content = text;
        clip.timestamp = ts++;
        clip.file_hash = md5Hex(text);
        clip.type = "text_txt";
        clipfile::save(text, clip);
        clips.push_back(clip);
        entries.emplace_back(clip.file_hash, text);
    }
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "begin;";
        for (const clipobj& c : clips)
            d << "insert into history (content, timestamp, device_name, file_hash, type, local_file_ok, category) "
                 "values (?, ?, 'bench', ?, ?, 1, 'history');"
              << c.content << c.timestamp << c.file_hash << c.type;
        d << "commit;";
    });
    clip::Searchwrapper::indexAll(entries);
}

// VmRSS in KiB of a process; 0 when it cannot be read.
long residentKiB(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Every descendant of this process: pid → command name.
std::map<std::string, std::string> descendants() {
    std::map<std::string, std::string> parentOf;
    std::map<std::string, std::string> names;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = firstLine("/proc/" + pid + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            // After ") " come the state and then the parent's pid.
            const std::string rest = stat.substr(close + 2);
            const size_t space = rest.find(' ');
            parentOf[pid] = rest.substr(space + 1, rest.find(' ', space + 1) - space - 1);
            names[pid] = firstLine("/proc/" + pid + "/comm");
        }
        closedir(proc);
    }
    std::map<std::string, std::string> out;
    const std::string self = std::to_string(getpid());
    for (const auto& [pid, parent] : parentOf) {
        for (std::string up = parent; !up.empty() && up != "0" && up != "1"; up = parentOf[up]) {
            if (up == self) {
                out[pid] = names[pid];
                break;
            }
        }
    }
    return out;
}

void report(const char* what, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<size_t>(q * (v.size() - 1))]; };
    std::printf("%s, %zu rounds: min %.1f ms, p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", what, v.size(), v.front(),
                at(0.5), at(0.95), v.back());
}

}  // namespace

int main(int argc, char** argv) {
    auto home = std::make_unique<norvane::test::TempHome>();
    auto display = std::make_unique<norvane::test::XDisplay>(true);
    // The toolkit starts as in the program.
    skipToolkitGlProbe();
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
    wxInitAllImageHandlers();
    registerSimpleExtension();
    dbfetcher::instance();
    fillStore();
    std::printf("store: %lld clips from the store benchmark's corpus\n", static_cast<long long>(dbkeeper::count()));

    SearchFrame* frame = SearchFrame::instance();
    // The user works in another window, which gets the focus back at each hide.
    auto* other = new wxFrame(nullptr, wxID_ANY, "Other program", wxPoint(50, 50), wxSize(300, 200));
    other->Show();
    norvane::test::waitUntil([&] {
        requestActivation(nativeWindowOf(other));
        return activeWindow() == nativeWindowOf(other);
    });

    Display* keys = XOpenDisplay(nullptr);
    // Its connection closes before the display goes: an X client of this
    // process that sees its server die ends the process with status 1.
    auto watch = std::make_unique<bench::MapWatch>(false);

    // The first show, by the hotkey, makes the view and loads the page, as in
    // the program. Four letters are typed 70 ms apart as soon as the window
    // is active, as a user does, and the search box is read until it holds
    // them all.
    const std::string typed = "abcd";
    watch->arm();
    const auto loadStart = Clock::now();
    bench::typeChord(keys, {XK_Alt_L, XK_Shift_L, XK_slash});
    if (!norvane::test::waitUntil([&] { return watch->mapped() && activeWindow() == nativeWindowOf(frame); },
                                  std::chrono::seconds(60))) {
        std::fprintf(stderr, "the first show was not seen\n");
        return 1;
    }
    const auto firstActive = Clock::now();
    for (const char letter : typed) {
        bench::typeChord(keys, {static_cast<KeySym>(letter)});
        const auto at = Clock::now();
        norvane::test::waitUntil([&] { return Clock::now() - at >= std::chrono::milliseconds(70); });
    }
    if (norvane::test::webViewOf(frame) == nullptr) {
        std::fprintf(stderr, "no web engine\n");
        return 1;
    }
    norvane::test::PageScript script(norvane::test::webViewOf(frame));
    std::string box;
    const bool whole = norvane::test::waitUntil(
        [&] {
            box = script.run("document.getElementById('box').value").value_or("");
            return box == typed;
        },
        std::chrono::seconds(10));
    const auto boxAt = Clock::now();
    const auto ms = [&](Clock::time_point at) {
        return std::chrono::duration<double, std::milli>(at - loadStart).count();
    };
    std::printf("first show: hotkey to search window mapped %.1f ms, active %.1f ms\n", ms(watch->when()),
                ms(firstActive));
    if (whole)
        std::printf("first show: \"%s\" typed from the window's activation on, whole in the search box %.0f ms after "
                    "the hotkey\n",
                    typed.c_str(), ms(boxAt));
    else
        std::printf(
            "first show: \"%s\" typed from the window's activation on, the search box holds \"%s\" 10 s later\n",
            typed.c_str(), box.c_str());
    norvane::test::waitUntil([&] {
        return !norvane::test::webViewOf(frame)->IsBusy() && Clock::now() - loadStart > std::chrono::seconds(2);
    });
    std::printf("page loaded and first shown in %.0f ms\n", ms(Clock::now()));
    bench::typeChord(keys, {XK_Alt_L, XK_Shift_L, XK_slash});
    if (!norvane::test::waitUntil([&] { return !frame->IsShown(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the first show was not hidden\n");
        return 1;
    }
    norvane::test::waitUntil([&] {
        requestActivation(nativeWindowOf(other));
        return activeWindow() == nativeWindowOf(other);
    });

    std::vector<double> mapped, active;
    for (int round = 0; round < kRounds; ++round) {
        watch->arm();
        const auto start = Clock::now();
        bench::typeChord(keys, {XK_Alt_L, XK_Shift_L, XK_slash});
        const bool shown = norvane::test::waitUntil(
            [&] { return watch->mapped() && activeWindow() == nativeWindowOf(frame); }, std::chrono::seconds(10));
        const auto activeAt = Clock::now();
        if (!shown) {
            std::fprintf(stderr, "round %d: the window was not shown (mapped %d, shown %d, active %lx, window %lx)\n",
                         round, watch->mapped() ? 1 : 0, frame->IsShown() ? 1 : 0,
                         static_cast<unsigned long>(activeWindow()), static_cast<unsigned long>(nativeWindowOf(frame)));
            break;
        }
        mapped.push_back(std::chrono::duration<double, std::milli>(watch->when() - start).count());
        active.push_back(std::chrono::duration<double, std::milli>(activeAt - start).count());
        bench::typeChord(keys, {XK_Alt_L, XK_Shift_L, XK_slash});
        if (!norvane::test::waitUntil([&] { return !frame->IsShown(); }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "round %d: the window was not hidden\n", round);
            break;
        }
        // Lets the hide's clean-up finish before the next round.
        const auto settle = Clock::now();
        norvane::test::waitUntil([&] { return Clock::now() - settle > std::chrono::milliseconds(50); });
    }
    XCloseDisplay(keys);
    report("hotkey to search window mapped", mapped);
    report("hotkey to search window active", active);

    frame->Show(true);
    const auto settle = Clock::now();
    norvane::test::waitUntil([&] { return Clock::now() - settle > std::chrono::seconds(1); });
    std::printf("resident memory: this process %ld KiB\n", residentKiB(std::to_string(getpid())));
    long web = 0;
    for (const auto& [pid, name] : descendants()) {
        if (name.rfind("WebKit", 0) != 0) continue;
        const long kib = residentKiB(pid);
        web += kib;
        std::printf("resident memory: %s (%s) %ld KiB\n", name.c_str(), pid.c_str(), kib);
    }
    std::printf("resident memory: web processes together %ld KiB\n", web);
    std::fflush(stdout);
    const bool complete = mapped.size() == kRounds;
    watch.reset();
    display.reset();
    home.reset();
    std::_Exit(complete ? 0 : 1);
}

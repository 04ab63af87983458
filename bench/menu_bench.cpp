// Popup latency: from the hotkey (Alt+Shift+V) typed through XTest to the
// menu's window being mapped (its MapNotify on the root window), with 10,000
// clips of which 200 are favourites. Runs on a private Xvfb with openbox inside
// a temporary HOME.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "base/digests.h"
#include "base/image_utils.h"
#include "menu/menu_manager.h"
#include "platform/popup_menus.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"
#include "support/event_loop.h"
#include "support/temp_home.h"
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
constexpr int kFavouriteEvery = kClips / 200;
constexpr int kRounds = 60;

// 10,000 history rows, one in 50 a favourite and one in 7 an image with its
// thumbnail, each with its data file.
void fillStore() {
    wxImage picture(160, 90);
    picture.SetRGB(wxRect(0, 0, 160, 90), 30, 140, 200);
    const std::string thumbnail = thumbnailBase64(picture);
    const std::string png = imageBytes(picture, wxBITMAP_TYPE_PNG);
    std::vector<clipobj> clips;
    for (int i = 0; i < kClips; ++i) {
        clipobj clip;
        const bool image = i % 7 == 3;
        const std::string data = image
                                     ? png + std::to_string(i)
                                     : "menu bench clip number " + std::to_string(i) + " with a few more words of text";
        clip.file_hash = md5Hex(data);
        clip.type = image ? "image_png" : "text_txt";
        clip.content = image ? thumbnail : data;
        clip.timestamp = 1600000000 + i;
        clip.favourite = i % kFavouriteEvery == 0 ? clip.timestamp : 0;
        clipfile::save(data, clip);
        clips.push_back(clip);
    }
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "begin;";
        for (const clipobj& c : clips)
            d << "insert into history (content, timestamp, device_name, file_hash, type, local_file_ok, category, "
                 "favourite, file_size) values (?, ?, 'bench', ?, ?, 1, 'history', ?, ?);"
              << c.content << c.timestamp << c.file_hash << c.type << c.favourite << c.file_size;
        d << "commit;";
    });
}

}  // namespace

int main(int argc, char** argv) {
    auto home = std::make_unique<norvane::test::TempHome>();
    auto display = std::make_unique<norvane::test::XDisplay>(true);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
    wxInitAllImageHandlers();
    registerSimpleExtension();
    dbfetcher::instance();

    const auto fillStart = Clock::now();
    fillStore();
    std::printf("store: %lld clips, %lld favourites, filled in %.1f s\n", static_cast<long long>(dbkeeper::count()),
                static_cast<long long>(dbkeeper::count_favourites()),
                std::chrono::duration<double>(Clock::now() - fillStart).count());
    std::fflush(stdout);

    MenuManager* menu = MenuManager::instance();
    if (!menu->hotkeyActive()) {
        std::fprintf(stderr, "the hotkey could not be registered\n");
        return 1;
    }
    Display* keys = XOpenDisplay(nullptr);
    // Its connection closes before the display goes: an X client of this
    // process that sees its server die ends the process with status 1.
    auto watch = std::make_unique<bench::MapWatch>(true);
    std::vector<double> latencies, builds, fills, favourites;
    for (int round = 0; round < kRounds; ++round) {
        watch->arm();
        const auto start = Clock::now();
        bench::typeChord(keys, {XK_Alt_L, XK_Shift_L, XK_v});
        // The menu runs a loop of its own until it closes, so Escape is typed
        // from inside the wait, once the menu holds the keyboard.
        auto lastEscape = Clock::now() - std::chrono::seconds(1);
        const bool closed = norvane::test::waitUntil(
            [&] {
                if (!watch->mapped()) return false;
                if (!menu->isShowing()) return true;
                if (isMenuShown(menu->popup()) && Clock::now() - lastEscape > std::chrono::milliseconds(200)) {
                    bench::typeChord(keys, {XK_Escape});
                    lastEscape = Clock::now();
                }
                return false;
            },
            std::chrono::seconds(30));
        if (!closed) {
            std::fprintf(stderr, "round %d: the menu did not open and close\n", round);
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(watch->when() - start).count());
        bool settled = false;
        // The favourites submenu is rebuilt after the popup; wait for it.
        menu->CallAfter([&] { settled = true; });
        norvane::test::waitUntil([&] { return settled; });
        // The time of one build alone, for comparison.
        const auto buildStart = Clock::now();
        menu->buildMenu();
        builds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - buildStart).count());
        // The favourites submenu is filled when it opens.
        const auto fillStart = Clock::now();
        buildPendingMenu(menu->favourites());
        fills.push_back(std::chrono::duration<double, std::milli>(Clock::now() - fillStart).count());
        // Left as a dismissed menu leaves it, so the next round starts alike.
        menu->clearMenu();
        const auto favouritesStart = Clock::now();
        menu->buildFavouritesMenu();
        favourites.push_back(std::chrono::duration<double, std::milli>(Clock::now() - favouritesStart).count());
    }
    XCloseDisplay(keys);
    auto report = [](const char* what, std::vector<double> v) {
        if (v.empty()) return;
        std::sort(v.begin(), v.end());
        auto at = [&](double q) { return v[static_cast<size_t>(q * (v.size() - 1))]; };
        std::printf("%s, %zu rounds: min %.1f ms, p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", what, v.size(), v.front(),
                    at(0.5), at(0.95), v.back());
    };
    report("hotkey to menu mapped (10,000 clips, 200 favourites)", latencies);
    report("building the popup menu alone", builds);
    report("filling the favourites submenu as it opens", fills);
    report("building the favourites submenu after a showing", favourites);
    std::fflush(stdout);
    const bool complete = latencies.size() == kRounds;
    watch.reset();
    display.reset();
    home.reset();
    std::_Exit(complete ? 0 : 1);
}

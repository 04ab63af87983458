// Capture latency: from an outside program taking the clipboard (xclip) to the
// clip's row being stored, less the capture's fixed 300 ms wait. Runs on the
// current DISPLAY, or on a private Xvfb when there is none, inside a temporary HOME.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "base/digests.h"
#include "capture/clipboard_manager.h"
#include "core/app_info.h"
#include "store/dbfetcher.h"
#include "store/simple_tokenizer.h"
#include "support/event_loop.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    auto home = std::make_unique<norvane::test::TempHome>();
    std::unique_ptr<norvane::test::XDisplay> display;
    if (std::getenv("DISPLAY") == nullptr) display = std::make_unique<norvane::test::XDisplay>(false);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
    wxInitAllImageHandlers();
    registerSimpleExtension();
    dbfetcher::instance();
    ClipboardManager::instance();

    constexpr int kRounds = 30;
    std::vector<double> latencies;
    norvane::test::Subprocess owner;
    for (int i = 0; i < kRounds; ++i) {
        const std::string text = "capture bench text " + std::to_string(i);
        const std::string file = (home->root() / "offer.txt").string();
        std::ofstream(file, std::ios::trunc) << text;
        const std::string hash = md5Hex(text);
        const auto start = std::chrono::steady_clock::now();
        norvane::test::Subprocess next({"xclip", "-selection", "clipboard", "-quiet", file});
        if (!norvane::test::waitUntil([&] { return AppInfo::instance().lastClipHash().hash == hash; },
                                      std::chrono::seconds(30))) {
            std::fprintf(stderr, "round %d: not stored\n", i);
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        latencies.push_back(ms - ClipboardManager::kCaptureDelayNs / 1e6);
        owner = std::move(next);  // the previous owner is stopped here
    }
    owner.stop();
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
        std::printf("capture latency, clipboard change to row stored less the 300 ms wait, %zu texts: "
                    "min %.1f ms, p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                    latencies.size(), latencies.front(), at(0.5), at(0.95), latencies.back());
    }
    std::fflush(stdout);
    const bool complete = latencies.size() == kRounds;
    display.reset();
    home.reset();
    // The capture and index queues keep running: leave without the toolkit's clean-up.
    std::_Exit(complete ? 0 : 1);
}

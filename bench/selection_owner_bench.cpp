// What requestors that never finish cost the program's own selection owner.
// For each case a requestor on a connection of its own asks and leaves every
// transfer in parts unfinished; printed are the process's resident memory
// (VmRSS) and the owner's (main thread's) processor time meanwhile, the
// longest the owner's main loop was held (the largest gap between the turns
// of a 10 ms timer) and the transfers under way, then the memory and the
// transfers after the case's ending and 2 s of the loop. Each case runs in a
// process of its own, on the current DISPLAY or a private Xvfb, inside a
// temporary HOME.
//   build/bench/selection_owner_bench [--limit SECONDS]
// --limit bounds each wait for the owner's answers (600).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "base/image_utils.h"
#include "in_child.h"
#include "platform/selection_owner.h"
#include "support/event_loop.h"
#include "support/selection_requestor.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using norvane::test::SelectionRequestor;
using norvane::test::waitUntil;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

long vmRssKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Of the calling thread: the owner's, apart from the requestor's thread.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double mb(long kib) { return static_cast<double>(kib) / 1024.0; }

// The largest gap between the turns of a 10 ms timer of the main loop.
class LoopGaps {
public:
    LoopGaps() : last_(Clock::now()) { source_ = g_timeout_add(10, &LoopGaps::turn, this); }
    ~LoopGaps() { g_source_remove(source_); }
    double largestMs() const {
        return std::chrono::duration<double, std::milli>(std::max(largest_, Clock::now() - last_)).count();
    }

private:
    static gboolean turn(gpointer self) {
        auto* gaps = static_cast<LoopGaps*>(self);
        const auto now = Clock::now();
        gaps->largest_ = std::max(gaps->largest_, now - gaps->last_);
        gaps->last_ = now;
        return G_SOURCE_CONTINUE;
    }
    guint source_ = 0;
    Clock::time_point last_;
    Clock::duration largest_{};
};

enum class Ask { Each, Multiple };
enum class Ending { AnotherProgramTakes, RequestorExits, None };

struct Case {
    const char* name;
    bool image;  // a 1200x900 image, else a 1 MiB text (or a short one for `shortText`)
    bool shortText;
    const char* target;
    Ask ask;
    int count;  // requests, or pairs of the MULTIPLE request
    SelectionRequestor::Spread spread;
    Ending ending;
};

const Case kCases[] = {
    {"200 x UTF8_STRING of a 1 MiB text into 200 properties, then another program takes CLIPBOARD", false, false,
     "UTF8_STRING", Ask::Each, 200, SelectionRequestor::Spread::OneWindow, Ending::AnotherProgramTakes},
    {"200 x UTF8_STRING of a 1 MiB text from 200 windows, then the requestor exits", false, false, "UTF8_STRING",
     Ask::Each, 200, SelectionRequestor::Spread::WindowEach, Ending::RequestorExits},
    {"1 MULTIPLE of 300 pairs, UTF8_STRING of a 1 MiB text into 300 properties, then another program takes", false,
     false, "UTF8_STRING", Ask::Multiple, 300, SelectionRequestor::Spread::OneWindow, Ending::AnotherProgramTakes},
    {"1 MULTIPLE of 60 pairs, UTF8_STRING of a 1 MiB text into 60 properties, then another program takes", false, false,
     "UTF8_STRING", Ask::Multiple, 60, SelectionRequestor::Spread::OneWindow, Ending::AnotherProgramTakes},
    {"50 x image/bmp of a 1200x900 image, then another program takes CLIPBOARD", true, false, "image/bmp", Ask::Each,
     50, SelectionRequestor::Spread::OneWindow, Ending::AnotherProgramTakes},
    {"1 MULTIPLE of 200,000 pairs, UTF8_STRING of a short text into 200,000 properties", false, true, "UTF8_STRING",
     Ask::Multiple, 200000, SelectionRequestor::Spread::OneWindow, Ending::None},
};

SelectionContent contentOf(const Case& c) {
    if (c.shortText) return {SelectionContent::Kind::Text, "a short text", {}, {}};
    if (!c.image) {
        std::string text(1 << 20, ' ');
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        return {SelectionContent::Kind::Text, std::move(text), {}, {}};
    }
    wxImage image(1200, 900);
    std::mt19937 random(7);
    unsigned char* pixels = image.GetData();
    for (int i = 0; i < 1200 * 900 * 3; ++i) pixels[i] = static_cast<unsigned char>(random());
    return {SelectionContent::Kind::Image, imageBytes(image, wxBITMAP_TYPE_PNG), {}, {}};
}

int runCase(const Case& c, std::chrono::seconds limit, char** argv) {
    int wxArgc = 1;
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) return 1;
    wxInitAllImageHandlers();
    if (!takeSelection(Selection::Clipboard, contentOf(c))) {
        std::printf("  the selection could not be taken\n");
        return 1;
    }
    auto requestor = std::make_unique<SelectionRequestor>(limit);
    std::vector<std::pair<std::string, std::string>> pairs;
    if (c.ask == Ask::Multiple)
        for (int i = 0; i < c.count; ++i) pairs.emplace_back(c.target, "M" + std::to_string(i));
    std::vector<std::string> names = {"CLIPBOARD", "MULTIPLE", "ATOM_PAIR", "INCR", c.target};
    for (const auto& pair : pairs) names.push_back(pair.second);
    requestor->internAll(names);
    const long level = vmRssKiB();
    const double cpu = cpuSeconds();
    const auto start = Clock::now();
    std::string outcome;
    {
        LoopGaps gaps;
        std::thread asking([&] {
            if (c.ask == Ask::Each) {
                const int started = requestor->ask("CLIPBOARD", c.target, c.count, c.spread);
                outcome = started < 0 ? "some answers did not come"
                                      : std::to_string(started) + " answers began a transfer in parts";
            } else {
                const auto answer = requestor->multiple("CLIPBOARD", pairs);
                outcome = answer.answered ? "answered" : "refused";
            }
        });
        waitUntil([&] { return !outcome.empty(); }, limit + 10s);
        asking.join();
        std::printf("  %s in %.2f s of wall time, %.2f s of processor time; main loop held at most %.0f ms\n",
                    outcome.c_str(), std::chrono::duration<double>(Clock::now() - start).count(), cpuSeconds() - cpu,
                    gaps.largestMs());
    }
    std::printf("  memory %+.1f MB, %zu transfers under way\n", mb(vmRssKiB() - level), selectionTransfersUnderWay());
    switch (c.ending) {
        case Ending::AnotherProgramTakes: requestor->takeSelection("CLIPBOARD"); break;
        case Ending::RequestorExits: requestor.reset(); break;
        case Ending::None: return 0;
    }
    waitUntil([] { return false; }, 2s);
    std::printf("  after the ending and 2 s: memory %+.1f MB, %zu transfers under way\n", mb(vmRssKiB() - level),
                selectionTransfersUnderWay());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::chrono::seconds limit = 600s;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--limit") == 0) limit = std::chrono::seconds(std::max(1, std::atoi(argv[i + 1])));
    auto home = std::make_unique<norvane::test::TempHome>();
    std::unique_ptr<norvane::test::XDisplay> display;
    if (std::getenv("DISPLAY") == nullptr) display = std::make_unique<norvane::test::XDisplay>(false);
    int failed = 0;
    for (const Case& c : kCases) {
        std::printf("%s:\n", c.name);
        if (inChild([&] { return runCase(c, limit, argv); }) != 0) ++failed;
    }
    display.reset();
    home.reset();
    return failed == 0 ? 0 : 1;
}

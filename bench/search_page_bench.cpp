// Search page typing latency: the store benchmark's corpus at 10,000 clips,
// the program's own page in a real WebKit view, "nihao" typed one key at a
// time through XTest, then "你" and "你好" set into the box. Each change is
// timed by the page itself, from the input event to the first page drawn.
// For comparison the command handler's own time for the same two requests
// (a page of clips and the page count) is measured without the page.
// Runs on a private Xvfb with openbox inside a temporary HOME:
// build/bench/search_page_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/webview.h>

#include "base/base64.h"
#include "corpus.h"
#include "platform/toolkit_gl.h"
#include "platform/web_scheme.h"
#include "search/api_web_view_handler.h"
#include "search/data_web_view_handler.h"
#include "search/static_web_view_handler.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/search_wrapper.h"
#include "store/simple_tokenizer.h"
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "support/x_display.h"

// After the program's headers: X defines names they use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClips = 10000;
constexpr int kDefaultRounds = 40;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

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

struct Percentiles {
    double p50 = 0, p95 = 0, max = 0;
};

Percentiles percentiles(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size()))) - 1;
        return samples[std::min(i, samples.size() - 1)];
    };
    return {at(0.50), at(0.95), samples.back()};
}

// A reply that only waits for its finish.
class WaitingReply : public WebReply {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(guard_);
        done_.wait(lock, [this] { return finished_; });
    }

protected:
    void finished(std::string, std::unique_ptr<wxInputStream>) override {
        std::lock_guard<std::mutex> lock(guard_);
        finished_ = true;
        done_.notify_all();
    }

private:
    std::mutex guard_;
    std::condition_variable done_;
    bool finished_ = false;
};

// The handler's time for the page's two requests of one keyword.
double handlerMs(ApiWebViewHandler& handler, const std::string& keyword) {
    const std::string encoded = base64Encode(keyword.data(), keyword.size());
    const auto start = Clock::now();
    for (const char* command : {"line_clips", "total_line"}) {
        WebRequest request;
        request.uri = webAddress(kApiHost, "/");
        request.method = "GET";
        request.headers = {{"Origin", webOrigin(kPageHost)}, {"command", command}, {"line", "0"},
                           {"isFav", "0"}, {"keyword", encoded}};
        auto reply = std::make_shared<WaitingReply>();
        handler.StartRequest(request, reply);
        reply->wait();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Page {
public:
    explicit Page(wxWebView* view) : view_(view) {}

    std::string js(const std::string& script) {
        wxString result;
        if (!view_->RunScript(wxString::FromUTF8(script), &result)) return "<error>";
        return result.utf8_string();
    }
    bool waitFor(const std::string& condition) {
        return norvane::test::waitUntil([&] { return js("(" + condition + ") ? 'yes' : 'no'") == "yes"; },
                                        std::chrono::seconds(30));
    }
    // Timings recorded since the last call.
    std::vector<double> takeTimings() {
        return nlohmann::json::parse(js("JSON.stringify(window.pageTimings.splice(0))")).get<std::vector<double>>();
    }
    // Waits until the page has drawn `count` more changes and returns their times.
    std::vector<double> waitTimings(size_t count) {
        std::vector<double> all;
        norvane::test::waitUntil(
            [&] {
                for (double t : takeTimings()) all.push_back(t);
                return all.size() >= count;
            },
            std::chrono::seconds(30));
        return all;
    }

private:
    wxWebView* view_;
};

void press(Display* display, KeySym key, bool ctrl = false) {
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    if (ctrl) XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(display, control, False, CurrentTime);
    XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    auto home = std::make_unique<norvane::test::TempHome>();
    auto display = std::make_unique<norvane::test::XDisplay>(true);
    skipToolkitGlProbe();
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
    registerSimpleExtension();
    dbfetcher::instance();

    const auto fillStart = Clock::now();
    fillStore();
    std::printf("store: %lld text clips from the store benchmark's corpus, filled and indexed in %.1f s\n",
                static_cast<long long>(dbkeeper::count()),
                std::chrono::duration<double>(Clock::now() - fillStart).count());
    std::fflush(stdout);

    auto* frame = new wxFrame(nullptr, wxID_ANY, "search page bench", wxPoint(0, 0), wxDefaultSize);
    frame->SetClientSize(882, 580);
    wxWebView* view = wxWebView::New(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxWebViewBackendWebKit);
    auto api = std::make_shared<ApiWebViewHandler>();
    if (!view || !registerWebScheme(view, {{kPageHost, std::make_shared<StaticWebViewHandler>()},
                                           {kApiHost, api},
                                           {kDataHost, std::make_shared<DataWebViewHandler>()}})) {
        std::fprintf(stderr, "no WebKit view\n");
        return 1;
    }
    frame->Show();
    frame->Raise();
    view->LoadURL(webAddress(kPageHost, "/web/index.html"));
    Page page(view);
    if (!page.waitFor("document.querySelectorAll('#list .row').length === 5")) {
        std::fprintf(stderr, "the page did not list the clips\n");
        return 1;
    }
    // A click in the search box gives the view the keyboard focus.
    Display* keys = XOpenDisplay(nullptr);
    const auto box = nlohmann::json::parse(page.js("JSON.stringify(document.getElementById('box').getBoundingClientRect())"));
    const wxPoint origin = view->GetScreenPosition();
    XTestFakeMotionEvent(keys, -1, origin.x + box["right"].get<int>() - 20, origin.y + box["top"].get<int>() + 10,
                         CurrentTime);
    XTestFakeButtonEvent(keys, 1, True, CurrentTime);
    XTestFakeButtonEvent(keys, 1, False, CurrentTime);
    XFlush(keys);
    if (!page.waitFor("document.hasFocus() && document.activeElement.id === 'box'")) {
        std::fprintf(stderr, "the search box did not get the focus\n");
        return 1;
    }

    const std::vector<std::string> steps = {"n", "ni", "nih", "niha", "nihao", "你", "你好"};
    const KeySym letters[] = {XK_n, XK_i, XK_h, XK_a, XK_o};
    std::map<std::string, std::vector<double>> times;
    std::vector<double> all;
    bool complete = true;
    auto clear = [&] {
        page.takeTimings();
        press(keys, XK_a, true);
        press(keys, XK_BackSpace);
        page.waitFor("document.getElementById('box').value === '' && document.querySelectorAll('#list .row').length === 5");
        page.waitTimings(1);
    };
    auto record = [&](const std::string& step) {
        const std::vector<double> got = page.waitTimings(1);
        if (got.size() != 1) {
            std::fprintf(stderr, "step \"%s\": %zu timings\n", step.c_str(), got.size());
            complete = false;
        }
        for (double t : got) {
            times[step].push_back(t);
            all.push_back(t);
        }
    };
    const auto typingStart = Clock::now();
    for (int round = 0; round < rounds && complete; ++round) {
        clear();
        for (size_t i = 0; i < 5; ++i) {
            press(keys, letters[i]);
            record(steps[i]);
        }
        clear();
        for (const char* text : {"你", "你好"}) {
            page.js(std::string("(() => { const box = document.getElementById('box'); box.value = '") + text +
                    "'; box.dispatchEvent(new Event('input', {bubbles: true})); })()");
            record(text);
        }
    }
    XCloseDisplay(keys);
    const double typingSeconds = std::chrono::duration<double>(Clock::now() - typingStart).count();

    std::printf("page: input event to first page drawn, %d rounds (%.1f s):\n", rounds, typingSeconds);
    for (const std::string& step : steps) {
        const Percentiles p = percentiles(times[step]);
        std::printf("  %-8s p50 %6.2f ms, p95 %6.2f ms, max %6.2f ms\n", ("\"" + step + "\"").c_str(), p.p50, p.p95,
                    p.max);
    }
    const Percentiles overall = percentiles(all);
    std::printf("  overall  p50 %6.2f ms, p95 %6.2f ms, max %6.2f ms (target p95 <= 30 ms)\n", overall.p50,
                overall.p95, overall.max);

    // Where the time goes: the handler's two requests for each step, without the page.
    std::vector<double> handler;
    std::map<std::string, std::vector<double>> handlerSteps;
    for (int round = 0; round < rounds; ++round)
        for (const std::string& step : steps) {
            const double ms = handlerMs(*api, step);
            handler.push_back(ms);
            handlerSteps[step].push_back(ms);
        }
    std::printf("command handler alone, a page of clips and the page count:\n");
    for (const std::string& step : steps) {
        const Percentiles p = percentiles(handlerSteps[step]);
        std::printf("  %-8s p50 %6.2f ms, p95 %6.2f ms\n", ("\"" + step + "\"").c_str(), p.p50, p.p95);
    }
    const Percentiles h = percentiles(handler);
    std::printf("  overall  p50 %6.2f ms, p95 %6.2f ms\n", h.p50, h.p95);
    std::fflush(stdout);

    frame->Destroy();
    display.reset();
    home.reset();
    std::_Exit(complete ? 0 : 1);
}

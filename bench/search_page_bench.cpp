// Search page typing latency: the store benchmark's corpus at 10,000 clips and
// then at 100,000, the program's own page in a real WebKit view, "nihao" typed
// one key at a time through XTest, then "你" and "你好" (their characters bound
// to spare keys, as an input method would commit them). Each change is
// timed by the page itself, from the input event to the first page drawn.
// Where that time goes is printed beside it: the page's stages (request sent,
// reply read, rows built, frame), the command handler's own time for each
// page request the page made (from the request reaching it to its reply
// finished) and the rest, spent in the web engine between. For comparison the
// command handler's time for the same two requests (a page of clips and the
// page count) is also measured without the page.
// Before each word the box is emptied as hiding the window leaves it, by the
// page's script; with --clear-with-keys by Ctrl+A and BackSpace instead, which
// makes the next key's round trip through the engine about 7 ms slower (the
// selection it had).
// Runs on a private Xvfb with openbox inside a temporary HOME:
// build/bench/search_page_bench [rounds] [--no-scale] [--clear-with-keys]
// or on a kept store of N clips (made once, see kept_store.h):
// build/bench/search_page_bench [rounds] --scale N [--profiles DIR]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/webview.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "corpus.h"
#include "kept_store.h"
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
constexpr int kScaleClips = 100000;
constexpr int kDefaultRounds = 40;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Clips of the corpus as capture leaves them, `count` more: a data file and a
// row per clip, indexed.
void fillStore(bench::Corpus& corpus, int64_t& ts, int count) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<clipobj> clips;
    for (int i = 0; i < count; ++i) {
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

// Passes the page's requests on to the command handler and keeps how long
// each page of clips took there, from the request to its finished reply.
class TimedHandler : public WebHandler {
public:
    explicit TimedHandler(std::shared_ptr<WebHandler> inner) : inner_(std::move(inner)) {}

    void StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) override {
        if (request.header("command") != "line_clips") return inner_->StartRequest(request, std::move(reply));
        inner_->StartRequest(request, std::make_shared<Forward>(std::move(reply), this));
    }
    // Milliseconds of the pages finished since the last call.
    std::vector<double> take() {
        std::lock_guard<std::mutex> lock(guard_);
        return std::exchange(times_, {});
    }

private:
    class Forward : public WebReply {
    public:
        Forward(std::shared_ptr<WebReply> outer, TimedHandler* owner) : outer_(std::move(outer)), owner_(owner) {}

    protected:
        void finished(std::string text, std::unique_ptr<wxInputStream> data) override {
            {
                std::lock_guard<std::mutex> lock(owner_->guard_);
                owner_->times_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start_).count());
            }
            outer_->setStatus(status());
            outer_->setContentType(contentType());
            for (const auto& [name, value] : headers()) outer_->setHeader(name, value);
            if (finish() == Finish::Text)
                outer_->finishText(text);
            else if (finish() == Finish::Data)
                outer_->finishData(std::move(data));
            else
                outer_->finishError();
        }

    private:
        std::shared_ptr<WebReply> outer_;
        TimedHandler* owner_;
        Clock::time_point start_ = Clock::now();
    };

    std::shared_ptr<WebHandler> inner_;
    std::mutex guard_;
    std::vector<double> times_;
};

// The handler's time for the page's two requests of one keyword.
double handlerMs(ApiWebViewHandler& handler, const std::string& keyword) {
    const std::string encoded = base64Encode(keyword.data(), keyword.size());
    const auto start = Clock::now();
    for (const char* command : {"line_clips", "total_line"}) {
        WebRequest request;
        request.uri = webAddress(kApiHost, "/");
        request.method = "GET";
        request.headers = {{"Origin", webOrigin(kPageHost)},
                           {"command", command},
                           {"line", "0"},
                           {"isFav", "0"},
                           {"keyword", encoded}};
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
    // Timings recorded since the last call; their stages are added to `stages`.
    std::vector<double> takeTimings() {
        const auto both =
            nlohmann::json::parse(js("JSON.stringify([window.pageTimings.splice(0), window.pageStages.splice(0)])"));
        for (const auto& stage : both[1]) stages.push_back(stage);
        return both[0].get<std::vector<double>>();
    }
    // Each a record of sent, replied, rendered and drawn, in ms from the input event.
    std::vector<nlohmann::json> stages;
    // Waits until the page has drawn `count` more changes and returns their
    // times. The page is left alone for the first 100 ms (a typing pace of
    // about eight keys a second), so that the reading does not compete with it.
    std::vector<double> waitTimings(size_t count) {
        std::vector<double> all;
        norvane::test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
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

// Binds each of `symbols` to a keycode that has no symbol, so that XTest can
// type characters the keyboard lacks, as an input method's commit gives them.
std::vector<KeySym> bindSpareKeys(Display* display, const std::vector<KeySym>& symbols) {
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
    std::vector<KeySym> bound;
    size_t next = 0;
    for (int code = last; code >= first && next < symbols.size(); --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            if (map[(code - first) * perCode + i] != NoSymbol) empty = false;
        if (!empty) continue;
        KeySym both[2] = {symbols[next], symbols[next]};
        XChangeKeyboardMapping(display, code, 2, both, 1);
        bound.push_back(symbols[next++]);
    }
    XFree(map);
    XSync(display, False);
    return bound;
}

void press(Display* display, KeySym key, bool ctrl = false) {
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    if (ctrl) XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(display, control, False, CurrentTime);
    XFlush(display);
}

// Types the steps `rounds` times into the focused search box and prints the
// page's times, then the command handler's own times for the same keywords.
// False when a step did not draw exactly once.
bool measureTyping(Display* keys, Page& page, ApiWebViewHandler& api, TimedHandler& timed, int rounds, KeySym ni,
                   KeySym hao, bool clearWithKeys) {
    const std::vector<std::string> steps = {"n", "ni", "nih", "niha", "nihao", "你", "你好"};
    const KeySym letters[] = {XK_n, XK_i, XK_h, XK_a, XK_o};
    std::map<std::string, std::vector<double>> times;
    std::vector<double> all;
    std::map<std::string, std::vector<double>> stages;
    // The same, step by step.
    std::map<std::string, std::map<std::string, std::vector<double>>> stepStages;
    bool complete = true;
    auto clear = [&] {
        page.takeTimings();
        if (clearWithKeys) {
            press(keys, XK_a, true);
            press(keys, XK_BackSpace);
        } else {
            page.js("(function () { const box = document.getElementById('box'); box.value = ''; "
                    "box.dispatchEvent(new Event('input')); })()");
        }
        page.waitFor(
            "document.getElementById('box').value === '' && document.querySelectorAll('#list .row').length === 5");
        page.waitTimings(1);
    };
    auto record = [&](const std::string& step) {
        page.stages.clear();
        timed.take();
        const std::vector<double> got = page.waitTimings(1);
        const std::vector<double> handled = timed.take();
        if (page.stages.size() == 1 && handled.size() == 1) {
            const auto& s = page.stages.front();
            const double sent = s["sent"], replied = s["replied"], rendered = s["rendered"], drawn = s["drawn"];
            stages["input to request sent"].push_back(sent);
            stages["request to reply read"].push_back(replied - sent);
            stages["  in the command handler"].push_back(handled.front());
            stages["  in the web engine"].push_back(replied - sent - handled.front());
            stages["rows built"].push_back(rendered - replied);
            stages["rows built to frame"].push_back(drawn - rendered);
            auto& mine = stepStages[step];
            mine["sent"].push_back(sent);
            mine["handler"].push_back(handled.front());
            mine["engine"].push_back(replied - sent - handled.front());
            mine["rows"].push_back(rendered - replied);
            mine["frame"].push_back(drawn - rendered);
        }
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
        press(keys, ni);
        record("你");
        press(keys, hao);
        record("你好");
    }
    clear();
    const double typingSeconds = std::chrono::duration<double>(Clock::now() - typingStart).count();

    std::printf("page at %lld clips: input event to first page drawn, %d rounds (%.1f s):\n",
                static_cast<long long>(dbkeeper::count()), rounds, typingSeconds);
    for (const std::string& step : steps) {
        const Percentiles p = percentiles(times[step]);
        std::printf("  %-8s p50 %6.2f ms, p95 %6.2f ms, max %6.2f ms\n", ("\"" + step + "\"").c_str(), p.p50, p.p95,
                    p.max);
    }
    const Percentiles overall = percentiles(all);
    std::printf("  overall  p50 %6.2f ms, p95 %6.2f ms, max %6.2f ms (target p95 <= 16 ms at 10,000 clips, <= 30 ms at "
                "100,000)\n",
                overall.p50, overall.p95, overall.max);
    std::printf("where the time goes (%zu changes):\n", stages["rows built"].size());
    for (const char* stage : {"input to request sent", "request to reply read", "  in the command handler",
                              "  in the web engine", "rows built", "rows built to frame"}) {
        const Percentiles p = percentiles(stages[stage]);
        std::printf("  %-26s p50 %6.2f ms, p95 %6.2f ms\n", stage, p.p50, p.p95);
    }

    std::printf("  step by step, p50 / p95 in ms: sent, command handler, web engine, rows built, to frame\n");
    for (const std::string& step : steps) {
        std::printf("  %-8s", ("\"" + step + "\"").c_str());
        for (const char* stage : {"sent", "handler", "engine", "rows", "frame"}) {
            const Percentiles p = percentiles(stepStages[step][stage]);
            std::printf("  %5.1f / %5.1f", p.p50, p.p95);
        }
        std::printf("\n");
    }

    // Where the time goes: the handler's two requests for each step, without the page.
    std::vector<double> handler;
    std::map<std::string, std::vector<double>> handlerSteps;
    for (int round = 0; round < rounds; ++round)
        for (const std::string& step : steps) {
            const double ms = handlerMs(api, step);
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
    return complete;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = kDefaultRounds;
    bool scale = true;
    bool clearWithKeys = false;
    int keptClips = 0;
    std::filesystem::path profiles =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-profiles";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-scale")
            scale = false;
        else if (std::string(argv[i]) == "--clear-with-keys")
            clearWithKeys = true;
        else if (std::string(argv[i]) == "--scale" && i + 1 < argc)
            keptClips = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--profiles" && i + 1 < argc)
            profiles = argv[++i];
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    // With --scale N only the typing on a kept store of N clips is measured.
    const std::filesystem::path kept = bench::keptStoreFolder(profiles, keptClips);
    auto home =
        keptClips > 0 ? std::make_unique<norvane::test::TempHome>(kept) : std::make_unique<norvane::test::TempHome>();
    auto display = std::make_unique<norvane::test::XDisplay>(true);
    skipToolkitGlProbe();
    wxApp::SetInstance(new BenchApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) return 1;
    registerSimpleExtension();
    dbfetcher::instance();

    bench::Corpus corpus(20240517);
    int64_t ts = 1700000000;
    auto fillStart = Clock::now();
    if (keptClips > 0) {
        if (!bench::fillKeptStore(kept, keptClips)) return 1;
        scale = false;
    } else {
        fillStore(corpus, ts, kClips);
    }
    std::printf("store: %lld text clips from the store benchmark's corpus, filled and indexed in %.1f s\n",
                static_cast<long long>(dbkeeper::count()),
                std::chrono::duration<double>(Clock::now() - fillStart).count());
    std::fflush(stdout);

    auto* frame = new wxFrame(nullptr, wxID_ANY, "search page bench", wxPoint(0, 0), wxDefaultSize);
    frame->SetClientSize(882, 580);
    wxWebView* view = wxWebView::New(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxWebViewBackendWebKit);
    auto api = std::make_shared<ApiWebViewHandler>();
    auto timed = std::make_shared<TimedHandler>(api);
    if (!view || !registerWebScheme(view, {{kPageHost, std::make_shared<StaticWebViewHandler>()},
                                           {kApiHost, timed},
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
    const auto box =
        nlohmann::json::parse(page.js("JSON.stringify(document.getElementById('box').getBoundingClientRect())"));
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

    // 你 and 好 on keys of their own; the toolkit learns the new map first.
    const KeySym ni = 0x1000000 + 0x4f60, hao = 0x1000000 + 0x597d;
    if (bindSpareKeys(keys, {ni, hao}).size() != 2) {
        std::fprintf(stderr, "no spare keycodes for the Chinese characters\n");
        return 1;
    }
    norvane::test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    bool complete = measureTyping(keys, page, *api, *timed, rounds, ni, hao, clearWithKeys);

    if (complete && scale) {
        fillStart = Clock::now();
        fillStore(corpus, ts, kScaleClips - static_cast<int>(dbkeeper::count()));
        std::printf("\nstore: %lld text clips, the rest filled and indexed in %.1f s\n",
                    static_cast<long long>(dbkeeper::count()),
                    std::chrono::duration<double>(Clock::now() - fillStart).count());
        std::fflush(stdout);
        // One search reads the grown store before typing starts, as the first
        // search after a change would.
        handlerMs(*api, "warm");
        complete = measureTyping(keys, page, *api, *timed, rounds, ni, hao, clearWithKeys);
    }
    XCloseDisplay(keys);

    frame->Destroy();
    display.reset();
    home.reset();
    std::_Exit(complete ? 0 : 1);
}

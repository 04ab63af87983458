// The page handlers wired into a real WebKit view: a page from the page host
// calls the command host with its own headers, reads the replies' types, shows
// a picture from the data host, and cannot navigate away from the scheme; the
// search window's view makes no window a page opens by script.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/webview.h>
#include <nlohmann/json.hpp>

#include "base/local_container.h"
#include "search/api_web_view_handler.h"
#include "search/data_web_view_handler.h"
#include "search/navigation_guard.h"
#include "search/page_script.h"
#include "search/search_services.h"
#include "search/search_web_page.h"
#include "search/static_web_view_handler.h"
#include "search/web_test_support.h"
#include "support/event_loop.h"
#include "support/program_keys.h"
#include "support/subprocess.h"

using norvane::test::clipDatabase;
using norvane::test::stdoutOf;
using norvane::test::storeClip;

namespace {

// The relative script address resolves beside the page, so a page at /web/test.html asks for
// web/app.js. The img has no source of its own: the script sets it once its fetches are over.
const char kPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script src="app.js"></script></head>
<body><img id="pic"></body></html>)";

// Results gather in out and leave the page through its title, which the test can poll. The title
// is set only from the picture's load or error handler, the last step, so "done" means that out is
// complete. An exception in a fetch is kept in out.error, and the picture step still runs, so the
// test gets a report instead of a timeout.
const char kScript[] = R"(
const hash = new URLSearchParams(location.search).get('hash');
const out = {origin: location.origin};
function report() { document.title = 'done ' + JSON.stringify(out); }
async function call(headers) {
  const r = await fetch('norvane://api/', {headers: headers});
  return {status: r.status, type: r.headers.get('Content-Type'), body: await r.text()};
}
window.addEventListener('load', async () => {
  try {
    out.info = await call({command: 'info'});
    out.list = await call({command: 'line_clips', line: '0', isFav: '0', keyword: ''});
    out.foreign = await fetch('data:text/plain,outside').then(() => 'fetched', () => 'refused');
  } catch (e) { out.error = String(e); }
  const img = document.getElementById('pic');
  img.onload = () => { out.img = [img.naturalWidth, img.naturalHeight]; report(); };
  img.onerror = () => { out.img = 'error'; report(); };
  img.src = 'norvane://data/' + hash;
});
)";

// The lookups handed to StaticWebViewHandler return page files in this sealed form, not as plain
// text, so every page and script of these tests passes through here.
std::string sealed(const std::string& text) { return localSeal(text.data(), text.size(), 1, 2); }

std::string png(int width, int height) {
    // Tests in one process share wxImage's handler list, so the PNG handler is added only when
    // none is there. The list owns the handler, which is why nothing deletes it here.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 200, 30, 120);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    // PNG data holds zero bytes, so the string is sized from the stream and filled by length, not
    // built from a C string.
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace

TEST(WebScheme, APageCallsTheCommandsAndShowsClipData) {
    stdoutOf([] { clipDatabase(); });
    // The sides differ, so a picture shown with width and height swapped, or a placeholder of
    // another size, would not match the 64 by 48 expected below.
    const clipobj clip = storeClip(png(64, 48), "image_png", 1000, "thumb");
    bool dragAsked = false;
    // The hook writes to a local of this test, so it must not stay installed after the test
    // returns; the reset of searchServices() at the end removes it.
    searchServices().dragSupported = [&dragAsked] {
        dragAsked = true;
        return true;
    };

    auto* frame = new wxFrame(nullptr, wxID_ANY, "search page", wxPoint(40, 40), wxSize(480, 360));
    wxWebView* view = wxWebView::New(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxWebViewBackendWebKit);
    ASSERT_NE(view, nullptr);
    // Keys are paths without the leading slash and without the query: /web/test.html?hash=... is
    // looked up as web/test.html.
    const std::map<std::string, std::string> files = {{"web/test.html", sealed(kPage)},
                                                      {"web/app.js", sealed(kScript)}};
    // Registration comes before LoadURL because the page itself is served through the scheme. The
    // lookup captures the file table by value, so the handler does not depend on this test's
    // locals.
    ASSERT_TRUE(
        registerWebScheme(view, {{kPageHost, std::make_shared<StaticWebViewHandler>([files](const std::string& name) {
                                      const auto it = files.find(name);
                                      // Both branches need a common type: nullopt converts to the
                                      // optional, but not to a plain string. An unknown name
                                      // therefore yields an empty optional.
                                      return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
                                  })},
                                 {kApiHost, std::make_shared<ApiWebViewHandler>()},
                                 {kDataHost, std::make_shared<DataWebViewHandler>()}}));
    std::vector<std::string> browser;
    // Addresses that leave the scheme are collected here in place of being opened, so the test
    // starts no real browser.
    guardNavigation(view, [&browser](const std::string& url) { browser.push_back(url); });
    frame->Show();
    view->LoadURL(webAddress(kPageHost, "/web/test.html?hash=" + clip.file_hash));

    // This has to stop the test on failure: without the "done " prefix the title is not JSON
    // behind its fifth character, and the parse below would throw.
    ASSERT_TRUE(norvane::test::waitUntil([&] { return view->GetCurrentTitle().StartsWith("done "); }))
        << view->GetCurrentTitle();
    const auto out = nlohmann::json::parse(view->GetCurrentTitle().Mid(5).utf8_string());
    EXPECT_EQ(out["origin"], "norvane://page") << out.dump();
    EXPECT_FALSE(out.contains("error")) << out.dump();
    EXPECT_EQ(out["info"]["status"], 200);
    // The command's body is itself JSON text inside the report, so it is parsed a second time. The
    // true value comes from the hook, and dragAsked shows that the hook was really called.
    EXPECT_EQ(nlohmann::json::parse(out["info"]["body"].get<std::string>())["support_drag"], true);
    EXPECT_TRUE(dragAsked);
    EXPECT_EQ(out["list"]["status"], 200);
    EXPECT_EQ(out["list"]["type"], "application/octet-stream; charset=utf-8");
    const auto list = nlohmann::json::parse(out["list"]["body"].get<std::string>());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["file_hash"], clip.file_hash);
    // The script stores "refused" when the fetch promise is rejected, so the page could not read
    // even a data: address, which needs no network.
    EXPECT_EQ(out["foreign"], "refused");
    EXPECT_EQ(out["img"], nlohmann::json::array({64, 48}));

    // Script run by the program still works under the page's policy; leaving
    // the scheme is refused and a web address goes to the browser.
    EXPECT_EQ(norvane::test::PageScript(view).text("location.origin"), "norvane://page");
    view->RunScriptAsync("location.href = 'https://example.com/docs';");
    ASSERT_TRUE(norvane::test::waitUntil([&] { return !browser.empty(); }));
    EXPECT_EQ(browser, std::vector<std::string>{"https://example.com/docs"});
    // Only the start is compared, since the address still carries the hash query. The page has
    // stayed where it was although its script asked to leave.
    EXPECT_TRUE(view->GetCurrentURL().StartsWith("norvane://page/web/test.html"));
    searchServices() = SearchServices();
    frame->Destroy();
}

// The scheme answers one view: the one last registered, while it lives. Every
// other view shares the web context, and its requests are refused before a
// handler sees them.
TEST(WebScheme, OnlyTheViewLastRegisteredIsAnsweredWhileItLives) {
    stdoutOf([] { clipDatabase(); });
    const std::map<std::string, std::string> files = {
        {"web/probe.html", sealed("<!DOCTYPE html><html><head><title>answered</title></head><body></body></html>")}};
    // Requests that reached a handler.
    auto asked = std::make_shared<int>(0);
    // Counts each request on arrival and then answers it as the base class does. The count is
    // shared because every registration builds a new handler, while the test compares totals
    // across registrations.
    struct Counting : StaticWebViewHandler {
        Counting(PageFileLookup lookup, std::shared_ptr<int> count)
            : StaticWebViewHandler(std::move(lookup)), count(std::move(count)) {}
        void StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) override {
            ++*count;
            StaticWebViewHandler::StartRequest(request, std::move(reply));
        }
        std::shared_ptr<int> count;
    };
    auto routes = [&] {
        return std::map<std::string, std::shared_ptr<WebHandler>>{
            {kPageHost, std::make_shared<Counting>(
                            [files](const std::string& name) {
                                const auto it = files.find(name);
                                return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
                            },
                            asked)}};
    };

    auto* frame = new wxFrame(nullptr, wxID_ANY, "views", wxPoint(40, 40), wxSize(480, 360));
    wxWebView* first = wxWebView::New(frame, wxID_ANY, "", wxPoint(0, 0), wxSize(240, 360), wxWebViewBackendWebKit);
    wxWebView* second =
        wxWebView::New(frame, wxID_ANY, "", wxPoint(240, 0), wxSize(240, 360), wxWebViewBackendWebKit);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    frame->Show();
    // The page's title once the view has loaded it; "" when the request was refused.
    auto load = [](wxWebView* view) {
        const std::string address = webAddress(kPageHost, "/web/probe.html");
        // The handler below refers to this local, so it must be unbound before load returns; an
        // event arriving later would otherwise write to a dead variable.
        bool done = false;
        // The view's first, empty page may report late.
        auto onLoaded = [&done, address](wxWebViewEvent& event) {
            if (event.GetURL().utf8_string() == address) done = true;
            event.Skip();
        };
        view->Bind(wxEVT_WEBVIEW_LOADED, onLoaded);
        // A refused request ends in an error event, not a loaded one, so both are bound and either
        // ends the wait.
        view->Bind(wxEVT_WEBVIEW_ERROR, onLoaded);
        view->LoadURL(address);
        EXPECT_TRUE(norvane::test::waitUntil([&] { return done; }));
        // wxWidgets matches a bound functor by its address, so Unbind must be given the same
        // onLoaded object that was bound, not an equal lambda.
        view->Unbind(wxEVT_WEBVIEW_LOADED, onLoaded);
        view->Unbind(wxEVT_WEBVIEW_ERROR, onLoaded);
        return norvane::test::PageScript(view).text("document.title");
    };

    struct Step {
        const char* what;
        wxWebView* registered;  // registered before the loads; null: none
        bool destroySecond;     // the second view goes first
        const char* firstGets;  // null: the first view is not asked
        const char* secondGets;
    };
    // The table copies both view pointers now. Only the step before the second view's destruction
    // may name it as registered, because its entry is not cleared afterwards. The third step also
    // shows that the scheme does not fall back to the first view when the registered one goes.
    const Step steps[] = {
        {"first registered", first, false, "answered", ""},
        {"second registered", second, false, "", "answered"},
        {"second gone", nullptr, true, "", nullptr},
        {"first registered again", first, false, "answered", nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.registered != nullptr) {
            ASSERT_TRUE(registerWebScheme(step.registered, routes()));
        }
        if (step.destroySecond) {
            second->Destroy();
            second = nullptr;
        }
        const int before = *asked;
        int answered = 0;
        // The pairs are built anew in each step, so they see second as null once it is destroyed;
        // its null expectation then skips the load.
        for (auto [view, expected] : {std::pair{first, step.firstGets}, std::pair{second, step.secondGets}}) {
            if (expected == nullptr) continue;
            EXPECT_EQ(load(view), expected);
            // The expectation is a C string, so it is wrapped to compare text rather than
            // pointers.
            if (std::string(expected) == "answered") ++answered;
        }
        // A refused view must add nothing. In the first step both views load, one is answered, and
        // the count rises by 1; in the third the first view loads and the count stays the same.
        EXPECT_EQ(*asked - before, answered);
    }
    frame->Destroy();
}

// A page of the search window's view that opens a window by script on a real
// mouse press, with window.open or the legacy three-argument document.open:
// the request reaches the view's new-window decision, which opens nothing
// for an address of the scheme, no window is made, and the program runs on.
TEST(WebScheme, TheSearchViewMakesNoWindowAPageOpensByScript) {
    // The title changes after the try block, so "opened 1" appears whether the open call returns
    // or throws. "ready" is set last, once the mouse listener is in place.
    const char opener[] = R"(
const how = new URLSearchParams(location.search).get('how');
let opened = 0;
document.addEventListener('mousedown', () => {
  const address = 'norvane://page/web/other.html?how=' + how;
  try {
    if (how === 'document') document.open(address, '_blank', ''); else window.open(address);
  } catch (e) {}
  document.title = 'opened ' + (++opened);
}, true);
document.title = 'ready';
)";
    const std::map<std::string, std::string> files = {
        {"web/opener.html", sealed("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script src=\"opener.js\">"
                                   "</script></head><body style=\"height: 100%\">opener</body></html>")},
        {"web/opener.js", sealed(opener)}};
    auto* frame = new wxFrame(nullptr, wxID_ANY, "search view", wxPoint(40, 40), wxSize(480, 360));
    SearchPageSetup setup;
    setup.hosts = {{kPageHost, std::make_shared<StaticWebViewHandler>([files](const std::string& name) {
                        const auto it = files.find(name);
                        return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
                    })}};
    const std::unique_ptr<WebPage> page = makeSearchWebPage(frame, std::move(setup));
    auto* view = static_cast<wxWebView*>(page->window());
    std::vector<std::string> requested;
    // Skip passes the event on to handlers bound earlier, so recording the address does not
    // replace the view's own decision.
    view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [&requested](wxWebViewEvent& event) {
        requested.push_back(event.GetURL().utf8_string());
        event.Skip();
    });
    frame->Show();
    // The press below is made at screen coordinates, so the view must be on screen before its
    // position is used.
    ASSERT_TRUE(norvane::test::waitUntil([&] { return view->IsShownOnScreen(); }));

    struct Case {
        std::string how;
        int y;  // where in the view it is pressed: the pointer moves for each press
    };
    for (const Case& c : {Case{"document", 100}, Case{"window", 200}}) {
        SCOPED_TRACE(c.how);
        requested.clear();
        const std::string address = webAddress(kPageHost, "/web/opener.html?how=" + c.how);
        page->load(address);
        // Both conditions are needed: the address tells this case's page from the previous one,
        // and the title tells that its script has run and will hear the press.
        ASSERT_TRUE(norvane::test::waitUntil([&] {
            return view->GetCurrentURL().utf8_string() == address && view->GetCurrentTitle() == "ready";
        })) << view->GetCurrentTitle();
        const wxPoint at = view->GetScreenPosition();
        ASSERT_TRUE(norvane::test::clickAt(at.x + view->GetSize().x / 2, at.y + c.y))
            << "the pointer did not get there";
        ASSERT_TRUE(norvane::test::waitUntil([&] { return view->GetCurrentTitle() == "opened 1"; }))
            << view->GetCurrentTitle();
        EXPECT_EQ(requested, std::vector<std::string>{webAddress(kPageHost, "/web/other.html?how=" + c.how)});
        // The legacy document.open could also have replaced the page in place; the unchanged
        // address, read by script, shows that the page is still there and running.
        EXPECT_EQ(norvane::test::PageScript(view).text("location.href"), address);
    }
    frame->Destroy();
}

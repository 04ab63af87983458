// The welcome windows: the page address, the welcome page loaded in WebKitGTK
// from localcloud with its section chosen after loading, new-window requests,
// printing and downloads (refused, in the search window's view too), closing,
// the plain window without a web engine, and showing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include "api/localcloud_process.h"
#include "base/data_paths.h"
#include "base/local_container.h"
#include "core/app_info.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/platform_name.h"
#include "platform/web_view_tuning.h"
#include "platform/x_windows.h"
#include "search/page_script.h"
#include "search/search_frame.h"
#include "search/web_test_support.h"
#include "support/event_loop.h"
#include "support/program_keys.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/web_view_of.h"
#include "support/x_display.h"
#include "ui/desktop_hooks.h"
#include "ui/status/welcome_frames.h"
#include "ui/status/welcome_web_frame.h"
#include "ui/ui_test_support.h"

// After the program's headers: X defines names they use.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using norvane::test::clickOnScreen;
using norvane::test::Colour;
using norvane::test::LocalCloud;
using norvane::test::PageScript;
using norvane::test::pixelsOf;
using norvane::test::press;
using norvane::test::runCommand;
using norvane::test::saveWithTitle;
using norvane::test::screenArea;
using norvane::test::waitUntil;

const std::string kTitle = "欢迎使用Velisk";
// What localcloud's welcome page draws: its background and its link button.
constexpr Colour kPageBlue{0x1e, 0x5a, 0xa8};
constexpr Colour kLinkOrange{0xff, 0xb4, 0x00};

// Addresses handed to the browser and windows brought to the front, noted
// instead of acted on.
class NotedDesktop {
public:
    NotedDesktop() {
        DesktopHooks hooks;
        hooks.openUrl = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        hooks.raise = [this](wxTopLevelWindow* window) { raised.push_back(window); };
        previous_ = setDesktopHooks(std::move(hooks));
    }
    ~NotedDesktop() { setDesktopHooks(std::move(previous_)); }
    NotedDesktop(const NotedDesktop&) = delete;
    NotedDesktop& operator=(const NotedDesktop&) = delete;

    std::vector<std::string> opened;
    std::vector<wxTopLevelWindow*> raised;

private:
    DesktopHooks previous_;
};

std::string expectedQuery() {
    return "device_type=" + platformName() + "&device_token=" + AppInfo::deviceId() + "&appversion=6.0.0";
}

// Every GTK dialog shown while it lives (the desktop's print dialog among
// them), noted by title, and answered at once as its close box would, so that
// none holds the test.
class ShownDialogs {
public:
    ShownDialogs() : signal_(g_signal_lookup("show", GTK_TYPE_WIDGET)) {
        hook_ = g_signal_add_emission_hook(signal_, 0, &onShow, &titles_, nullptr);
    }
    ~ShownDialogs() { g_signal_remove_emission_hook(signal_, hook_); }
    ShownDialogs(const ShownDialogs&) = delete;
    ShownDialogs& operator=(const ShownDialogs&) = delete;

    const std::vector<std::string>& titles() const { return titles_; }

private:
    // Parameters: the widget shown. Answered from the loop the dialog runs.
    static gboolean onShow(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
        auto* shown = count > 0 ? G_OBJECT(g_value_get_object(&params[0])) : nullptr;
        if (shown == nullptr || !GTK_IS_DIALOG(shown)) return TRUE;
        const gchar* title = gtk_window_get_title(GTK_WINDOW(shown));
        static_cast<std::vector<std::string>*>(data)->push_back(title != nullptr ? title : "");
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer dialog) {
                if (gtk_widget_get_visible(GTK_WIDGET(dialog)))
                    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(shown), g_object_unref);
        return TRUE;
    }

    guint signal_;
    gulong hook_ = 0;
    std::vector<std::string> titles_;
};

// What the web engine did with responses, seen before any handler of the
// program acts, for the life of the process (a download's signals may come
// after a test has ended): the addresses of the responses to a page or a
// frame it asked about, and the downloads it started.
struct EngineSeen {
    std::vector<std::string> responses;
    int downloads = 0;
    int ended = 0;      // downloads failed or finished
    int succeeded = 0;  // finished without failing
    int filesMade = 0;  // destinations created

    // Noting from the first call on.
    static const EngineSeen& watched() {
        static EngineSeen seen;
        static const bool hooked = [] {
            g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
            g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT));
            const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
            const guint started = g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT);
            return decide != 0 && started != 0 &&
                   g_signal_add_emission_hook(decide, 0, &onDecision, &seen, nullptr) != 0 &&
                   g_signal_add_emission_hook(started, 0, &onDownload, &seen, nullptr) != 0;
        }();
        EXPECT_TRUE(hooked);
        return seen;
    }
    // Whether the engine asked about a response whose address has `part` as
    // a whole part of its path; once the asking has returned, the view has
    // decided.
    bool decided(const std::string& part) const {
        return std::any_of(responses.begin(), responses.end(), [&](const std::string& address) {
            const size_t at = address.find("/" + part);
            const size_t after = at + 1 + part.size();
            return at != std::string::npos &&
                   (after == address.size() || std::string("/?#").find(address[after]) != std::string::npos);
        });
    }
    bool downloadsEnded() const { return ended == downloads; }

private:
    // Parameters: the view, the decision, its type.
    static gboolean onDecision(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
        if (count < 3 || g_value_get_enum(&params[2]) != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
        auto* decision = WEBKIT_RESPONSE_POLICY_DECISION(g_value_get_object(&params[1]));
        const gchar* address = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
        static_cast<EngineSeen*>(data)->responses.push_back(address != nullptr ? address : "");
        return TRUE;
    }
    // Parameters: the web context, the download.
    static gboolean onDownload(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
        auto* seen = static_cast<EngineSeen*>(data);
        auto* download = count > 1 ? WEBKIT_DOWNLOAD(g_value_get_object(&params[1])) : nullptr;
        if (download == nullptr) return TRUE;
        ++seen->downloads;
        g_signal_connect(
            download, "created-destination",
            G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer d) { ++static_cast<EngineSeen*>(d)->filesMade; }), seen);
        g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* failed, GError*, gpointer) {
                             g_object_set_data(G_OBJECT(failed), "test-download-failed", failed);
                         }),
                         nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* finished, gpointer d) {
                             auto* s = static_cast<EngineSeen*>(d);
                             ++s->ended;
                             if (g_object_get_data(G_OBJECT(finished), "test-download-failed") == nullptr)
                                 ++s->succeeded;
                         }),
                         seen);
        return TRUE;
    }
};

// The first bytes of every attachment localcloud sends.
const std::string kAttachmentStart = "NORVANE-ATTACHMENT";

// Files under HOME that an attachment, or a download of the tests' pages,
// became: named as they are ("attachment-..."), or beginning with their bytes.
std::vector<std::string> attachmentFiles() {
    std::vector<std::string> found;
    std::error_code error;
    const std::filesystem::path home = std::getenv("HOME");
    for (std::filesystem::recursive_directory_iterator
             it(home, std::filesystem::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string head(kAttachmentStart.size(), '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        if (head == kAttachmentStart || it->path().filename().string().find("attachment") != std::string::npos)
            found.push_back(std::filesystem::relative(it->path(), home).string());
    }
    return found;
}

// Every event the frame had queued for itself before this call has run.
bool settled(wxFrame* frame) {
    bool ran = false;
    frame->CallAfter([&ran] { ran = true; });
    return waitUntil([&] { return ran; }, 20s);
}

// Every address the window handed to the browser before this call has reached
// it: the window hands them over on the GUI thread once the engine's decision
// has returned. Also whether the GUI thread answers.
bool handedOver() {
    bool ran = false;
    wxTheApp->CallAfter([&ran] { ran = true; });
    return waitUntil([&] { return ran; }, 20s);
}

// The search window's page files from now on: these texts by name, sealed as
// the program's own are.
void searchPageFiles(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> sealed;
    for (const auto& [name, text] : files) sealed[name] = localSeal(text.data(), text.size(), 5, 6);
    searchFrameSeams().pageFiles = [sealed](const std::string& name) {
        const auto found = sealed.find(name);
        return found == sealed.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

// The search window's view, made and with its page loaded, the window not
// shown; null when either did not happen.
wxWebView* loadedSearchView() {
    SearchFrame* search = SearchFrame::instance();
    if (search->ensureWebView() == nullptr) return nullptr;
    wxWebView* view = norvane::test::webViewOf(search);
    PageScript page(view);
    const bool loaded = waitUntil(
        [&] { return page.text("location.origin + ' ' + document.readyState") == "norvane://page complete"; }, 60s);
    return loaded ? view : nullptr;
}

class WelcomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxInitAllImageHandlers();
        ASSERT_TRUE(cloud.started());
        SettingsStore::instance().setString(SettingKeys::init_help_home_url, cloud.root() + "welcome/");
    }
    void TearDown() override {
        if (window) window->Destroy();
        waitUntil([&] { return !window; }, 20s);
        welcomeSeams() = WelcomeSeams();
    }

    WelcomeWebFrame* openWeb(int pageIndex) {
        auto* frame = new WelcomeWebFrame(pageIndex);
        window = frame;
        frame->Show(true);
        return frame;
    }
    // The window is on the screen: mapped, viewable and taken in by the window
    // manager, so that a real click lands where the toolkit places its parts.
    // The toolkit calls a window shown as soon as it has asked for that.
    static bool onScreen(wxFrame* frame) {
        return waitUntil(
            [&] {
                const NativeWindow native = nativeWindowOf(frame);
                return native != 0 && isUsableWindow(native) && norvane::test::managedByWindowManager(native);
            },
            30s);
    }
    static bool loaded(WelcomeWebFrame* frame) {
        return waitUntil([&] { return frame->gauge()->GetValue() == 100; }, 60s);
    }
    // Notes in `requested` every address the view asks a new window for,
    // before the window handles it.
    static void noteNewWindows(WelcomeWebFrame* frame, std::vector<std::string>& requested) {
        frame->view()->Bind(wxEVT_WEBVIEW_NEWWINDOW, [&requested](wxWebViewEvent& event) {
            requested.push_back(event.GetURL().utf8_string());
            event.Skip();
        });
    }
    static std::string title(WelcomeWebFrame* frame) { return frame->view()->GetCurrentTitle().utf8_string(); }
    // The requests for the welcome page that localcloud answered.
    std::vector<nlohmann::json> pageRequests() {
        std::vector<nlohmann::json> found;
        for (const auto& entry : cloud.log())
            if (entry.value("path", "") == "/welcome/") found.push_back(entry);
        return found;
    }
    // A real click on the page's element with this id.
    static void clickElement(PageScript& script, WelcomeWebFrame* frame, const std::string& id) {
        const auto box = nlohmann::json::parse(
            script.text("JSON.stringify(document.getElementById('" + id + "').getBoundingClientRect())"), nullptr,
            false);
        ASSERT_TRUE(box.is_object()) << id;
        const wxPoint at = frame->view()->GetScreenPosition();
        const int x = at.x + static_cast<int>((box["left"].get<double>() + box["right"].get<double>()) / 2);
        const int y = at.y + static_cast<int>((box["top"].get<double>() + box["bottom"].get<double>()) / 2);
        clickAt(wxPoint(x, y));
    }
    static void clickAt(wxPoint at) {
        ASSERT_TRUE(norvane::test::clickAt(at.x, at.y)) << "the pointer did not get there";
    }
    // A real press of the user's on the page's heading, where it leads
    // nowhere; returns once the page has seen the click.
    static void pressOnPage(PageScript& script, WelcomeWebFrame* frame) {
        const std::string before = script.text(
            "if (window.clicksSeen === undefined) { window.clicksSeen = 0; "
            "document.addEventListener('click', () => { window.clicksSeen++; }, true); } String(window.clicksSeen)");
        ASSERT_NE(before, "<error>");
        clickElement(script, frame, "heading");
        const std::string after = std::to_string(std::stoi(before) + 1);
        ASSERT_TRUE(waitUntil([&] { return script.text("String(window.clicksSeen)") == after; }, 20s));
    }
    // The links and forms of the flooding document `from` that loaded in the
    // view, as localcloud's sink counted them; one read of its log.
    struct SinkRequests {
        size_t links = 0;
        size_t forms = 0;
    };
    SinkRequests sinkRequests(const std::string& from) {
        SinkRequests seen;
        for (const auto& entry : cloud.log()) {
            if (entry.value("path", "") != "/welcome/flood/sink/") continue;
            const std::string query = entry.value("query", "");
            if (query.find(from + "&kind=link") != std::string::npos) ++seen.links;
            if (query.find(from + "&kind=form") != std::string::npos) ++seen.forms;
        }
        return seen;
    }
    // The other loopback origin localcloud answers on.
    std::string otherSite() const { return "http://localhost:" + std::to_string(cloud.port()) + "/"; }

    LocalCloud cloud;
    NotedDesktop desktop;
    wxWeakRef<wxFrame> window;

private:
};

TEST(WelcomePageAddress, StoredHelpAddressElseTheBuiltInPageThenTheQuery) {
    struct Case {
        const char* stored;  // nullptr: none stored
        std::string base;
    };
    const Case cases[] = {
        {nullptr, "https://norvane.app/help/welcome/"},
        {"https://help.example.org/start", "https://help.example.org/start"},
        // Taken as it is: no "welcome/" added, nothing escaped.
        {"http://127.0.0.1:8080/help", "http://127.0.0.1:8080/help"},
        {"https://example.org/p?lang=zh", "https://example.org/p?lang=zh"},
        // Only a web address with a host is loaded; anything else gives way to the built-in page.
        {"javascript:alert(1)", "https://norvane.app/help/welcome/"},
        {"file:///etc/passwd", "https://norvane.app/help/welcome/"},
        {"ftp://example.org/welcome", "https://norvane.app/help/welcome/"},
        {"https:///welcome", "https://norvane.app/help/welcome/"},
        {"help.example.org/start", "https://norvane.app/help/welcome/"},
    };
    const std::string device = AppInfo::deviceId();
    ASSERT_EQ(device.size(), 32u);
    ASSERT_EQ(platformName().rfind("linux_", 0), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored == nullptr ? "<none>" : c.stored);
        if (c.stored == nullptr)
            SettingsStore::instance().remove(SettingKeys::init_help_home_url);
        else
            SettingsStore::instance().setString(SettingKeys::init_help_home_url, c.stored);
        EXPECT_EQ(welcomePageAddress(), c.base + "?" + expectedQuery());
    }
}

TEST_F(WelcomeTest, WebWindowHasItsTitleStyleSizeAndParts) {
    WelcomeWebFrame* frame = openWeb(0);
    EXPECT_EQ(frame->GetTitle().utf8_string(), kTitle);
    const long style = frame->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxSTAY_ON_TOP);
    EXPECT_TRUE(style & wxCAPTION);
    EXPECT_TRUE(style & wxCLOSE_BOX);
    EXPECT_FALSE(style & (wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxSYSTEM_MENU));
    EXPECT_EQ(frame->GetClientSize(), frame->FromDIP(wxSize(500, 530)));
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetWidth(), 64);
    EXPECT_EQ(frame->view()->GetSize().GetHeight(), frame->FromDIP(420));
    EXPECT_EQ(frame->view()->GetSize().GetWidth(), frame->GetClientSize().GetWidth());
    EXPECT_EQ(frame->gauge()->GetRange(), 100);
    EXPECT_EQ(frame->closeButton()->GetLabel().utf8_string(), "关闭");
    // The row with the name and the button sits below the progress line.
    EXPECT_GT(frame->closeButton()->GetPosition().y, frame->gauge()->GetPosition().y);
    bool named = false;
    for (wxWindow* child : frame->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child);
            text != nullptr && text->GetLabel().utf8_string() == kTitle)
            named = text->GetFont().GetFractionalPointSize() >
                    2.5 * frame->closeButton()->GetFont().GetFractionalPointSize();
    EXPECT_TRUE(named);
}

TEST_F(WelcomeTest, PageLoadsFromTheServiceAndItsSectionIsChosenAfterLoading) {
    struct Case {
        int pageIndex;
        std::string recorded;  // the page's title once the window is done with it
    };
    for (const Case& c : {Case{3, "welcome:3"}, Case{0, "welcome"}}) {
        SCOPED_TRACE(c.pageIndex);
        // The page comes late, so that the loading state can be seen.
        ASSERT_TRUE(cloud.fault({{"path", "/welcome/"}, {"delay_ms", 1500}}));
        const size_t before = pageRequests().size();
        WelcomeWebFrame* frame = openWeb(c.pageIndex);
        EXPECT_TRUE(waitUntil([&] { return frame->gauge()->GetValue() == 90; }, 20s));
        ASSERT_TRUE(loaded(frame));
        ASSERT_TRUE(settled(frame));
        // Scripts run in the order they were started, so the window's own
        // script, if any, has run before this one reads the title.
        PageScript script(frame->view());
        EXPECT_EQ(script.text("document.title"), c.recorded);
        EXPECT_TRUE(waitUntil([&] { return title(frame) == c.recorded; }, 20s)) << title(frame);
        // The page has no channel to the program.
        EXPECT_EQ(script.text("String(typeof window.webkit === 'undefined' || !window.webkit.messageHandlers || "
                              "window.webkit.messageHandlers.wx_msg === undefined)"),
                  "true");

        const auto requests = pageRequests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back()["method"], "GET");
        EXPECT_EQ(requests.back()["query"], expectedQuery());

        if (c.pageIndex == 3) {
            EXPECT_EQ(script.text("window.painted = false; requestAnimationFrame(() => requestAnimationFrame(() => "
                                  "window.painted = true)); 'asked'"),
                      "asked");
            EXPECT_TRUE(waitUntil([&] { return script.text("String(window.painted)") == "true"; }, 20s));
            saveWithTitle(frame, "welcome_web.png");
            // The page is drawn: its background and its link, not one colour.
            const wxImage page = screenArea(wxRect(frame->view()->GetScreenPosition(), frame->view()->GetSize()));
            ASSERT_TRUE(page.IsOk());
            const int pixels = page.GetWidth() * page.GetHeight();
            EXPECT_GT(pixelsOf(page, kPageBlue, 10), pixels / 2);
            EXPECT_GT(pixelsOf(page, kLinkOrange, 10), 2000);
        }
        frame->Destroy();
        ASSERT_TRUE(waitUntil([&] { return !window; }, 20s));
    }
}

// A window the page asks for reaches the browser only when the user asked for
// it (flagged as the user's, with a press of the user's in the view not yet
// spent) and its address is http or https.
TEST_F(WelcomeTest, NewWindowAddressesGoToTheBrowserOnlyWhenTheUsersAndHttpOrHttps) {
    constexpr auto kUser = wxWEBVIEW_NAV_ACTION_USER;
    constexpr auto kOther = wxWEBVIEW_NAV_ACTION_OTHER;
    struct Case {
        std::string url;
        bool pressed;  // a real press on the page first
        wxWebViewNavigationActionFlags action;
        bool opened;
    };
    const Case cases[] = {
        {"https://norvane.app/help/", true, kUser, true},
        {"http://example.org/news", true, kUser, true},
        {"", true, kUser, false},
        {"about:blank", true, kUser, false},
        {"file:///etc/passwd", true, kUser, false},
        {"javascript:alert(1)", true, kUser, false},
        // The press before was spent.
        {"https://norvane.app/help/", false, kUser, false},
        // A press alone does not make the page's window the user's.
        {"https://norvane.app/help/", true, kOther, false},
    };
    WelcomeWebFrame* frame = openWeb(0);
    ASSERT_TRUE(loaded(frame));
    ASSERT_TRUE(onScreen(frame));
    PageScript script(frame->view());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + (c.pressed ? " (pressed)" : ""));
        desktop.opened.clear();
        if (c.pressed) pressOnPage(script, frame);
        wxWebViewEvent request(wxEVT_WEBVIEW_NEWWINDOW, frame->view()->GetId(), wxString::FromUTF8(c.url), "_blank",
                               c.action);
        request.SetEventObject(frame->view());
        frame->view()->HandleWindowEvent(request);
        // Handed over once the event has returned.
        EXPECT_EQ(desktop.opened, std::vector<std::string>{});
        ASSERT_TRUE(handedOver());
        EXPECT_EQ(desktop.opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    }
}

// A page the user leaves the welcome page for (a link followed, a form sent,
// with a press of the user's in the view) goes to the browser instead (only
// http and https ones), and the view stays where it was; the page's own loads
// go on in the view, and addresses other than http and https load nowhere.
TEST_F(WelcomeTest, OnlyTheWelcomePageLoadsInTheView) {
    WelcomeWebFrame* frame = openWeb(0);
    ASSERT_TRUE(loaded(frame));
    ASSERT_TRUE(onScreen(frame));
    PageScript script(frame->view());
    const std::string page = cloud.root() + "welcome/";
    constexpr auto kUser = wxWEBVIEW_NAV_ACTION_USER;
    constexpr auto kOther = wxWEBVIEW_NAV_ACTION_OTHER;
    constexpr auto kNone = wxWEBVIEW_NAV_ACTION_NONE;
    struct Case {
        std::string url;
        wxWebViewNavigationActionFlags action;
        bool allowed;
        bool opened;
    };
    // Each navigation comes after a real press on the page.
    const Case cases[] = {
        // Started by the user.
        {welcomePageAddress(), kUser, true, false},
        {page, kUser, true, false},
        {page + "#faq", kUser, true, false},
        {cloud.root() + "other/", kUser, false, true},
        {"https://norvane.app/help/", kUser, false, true},
        {"about:blank", kUser, false, false},
        {"file:///etc/passwd", kUser, false, false},
        {"javascript:alert(1)", kUser, false, false},
        {"data:text/html,<p>x</p>", kUser, false, false},
        // The page's own: redirects, frames, scripts.
        {welcomePageAddress(), kOther, true, false},
        {cloud.root() + "other/", kOther, true, false},
        {"https://norvane.app/help/", kOther, true, false},
        {"https://norvane.app/help/", kNone, true, false},
        {"about:blank", kOther, false, false},
        {"file:///etc/passwd", kOther, false, false},
        {"javascript:alert(1)", kNone, false, false},
        {"data:text/html,<p>x</p>", kOther, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + (c.action == kUser ? " (user)" : " (page)"));
        desktop.opened.clear();
        pressOnPage(script, frame);
        frame->gauge()->SetValue(100);
        wxWebViewEvent request(wxEVT_WEBVIEW_NAVIGATING, frame->view()->GetId(), wxString::FromUTF8(c.url), "",
                               c.action);
        request.SetEventObject(frame->view());
        frame->view()->HandleWindowEvent(request);
        EXPECT_EQ(request.IsAllowed(), c.allowed);
        // The address reaches the browser once the decision has returned.
        ASSERT_TRUE(handedOver());
        EXPECT_EQ(desktop.opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        // Only a load that goes ahead moves the progress line.
        EXPECT_EQ(frame->gauge()->GetValue(), c.allowed ? 90 : 100);
    }

    // One press lets one navigation be the user's: of two flagged as the
    // user's after one press, only the first goes to the browser, and the
    // second is the page's own.
    pressOnPage(script, frame);
    desktop.opened.clear();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        wxWebViewEvent request(wxEVT_WEBVIEW_NAVIGATING, frame->view()->GetId(),
                               wxString::FromUTF8(cloud.root() + "other/"), "", kUser);
        request.SetEventObject(frame->view());
        frame->view()->HandleWindowEvent(request);
        EXPECT_EQ(request.IsAllowed(), round == 1);
    }
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(desktop.opened, std::vector<std::string>{cloud.root() + "other/"});

    // A link of the page to another page of the same site, and a form sent
    // there, followed for real: each reaches the browser and the page stays.
    desktop.opened.clear();
    EXPECT_EQ(script.text("document.body.insertAdjacentHTML('afterbegin', '<a id=\"away\" href=\"/other/\" "
                          "style=\"display: block; padding: 20px\">away</a><form id=\"sent\" "
                          "action=\"/sent/\" method=\"get\"><input type=\"hidden\" name=\"q\" value=\"1\">"
                          "<button id=\"send\" style=\"padding: 20px\">send</button></form>'); 'added'"),
              "added");
    clickElement(script, frame, "away");
    ASSERT_TRUE(waitUntil([&] { return !desktop.opened.empty(); }, 20s));
    EXPECT_EQ(desktop.opened, std::vector<std::string>{cloud.root() + "other/"});
    ASSERT_TRUE(settled(frame));
    EXPECT_EQ(script.text("location.pathname"), "/welcome/");
    clickElement(script, frame, "send");
    ASSERT_TRUE(waitUntil([&] { return desktop.opened.size() == 2; }, 20s));
    EXPECT_EQ(desktop.opened.back(), cloud.root() + "sent/?q=1");
    ASSERT_TRUE(settled(frame));
    EXPECT_EQ(script.text("location.pathname"), "/welcome/");
}

// The page's own loads stay in the view: a help address without a path (the
// engine adds "/"), a redirect of the service, a frame of the page, and a
// script that moves the page on. Nothing goes to the browser.
TEST_F(WelcomeTest, ThePagesOwnLoadsGoOnInTheView) {
    struct Case {
        std::string what;
        std::string helpAddress;
        nlohmann::json fault;  // null: none
        std::string path;      // where the view ends
    };
    const std::string host = cloud.root().substr(0, cloud.root().size() - 1);
    ASSERT_EQ(host.find('/', std::string("http://").size()), std::string::npos) << host;
    const Case cases[] = {
        {"no path", host, nullptr, "/"},
        {"redirect",
         cloud.root() + "welcome/old/",
         {{"path", "/welcome/old/"}, {"redirect", cloud.root() + "welcome/"}},
         "/welcome/"},
        {"frame", cloud.root() + "welcome/framed/", nullptr, "/welcome/framed/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsStore::instance().setString(SettingKeys::init_help_home_url, c.helpAddress);
        if (!c.fault.is_null()) {
            ASSERT_TRUE(cloud.fault(c.fault));
        }
        desktop.opened.clear();
        const size_t before = pageRequests().size();
        WelcomeWebFrame* frame = openWeb(3);
        ASSERT_TRUE(loaded(frame));
        ASSERT_TRUE(settled(frame));
        PageScript script(frame->view());
        EXPECT_EQ(script.text("location.pathname"), c.path);
        if (c.what == "frame") {
            // The frame holds the welcome page, loaded from the service.
            EXPECT_TRUE(waitUntil(
                [&] { return script.text("document.getElementById('inner').contentDocument.title") == "welcome"; },
                20s));
            EXPECT_EQ(pageRequests().size(), before + 1);
        } else {
            // The welcome page itself, its section chosen.
            EXPECT_TRUE(waitUntil([&] { return title(frame) == "welcome:3"; }, 20s)) << title(frame);
        }
        // A script of the page moves it to another page of the site.
        EXPECT_EQ(script.text("location.href = '" + cloud.root() + "welcome/?moved=1'; 'asked'"), "asked");
        EXPECT_TRUE(waitUntil([&] { return script.text("location.search") == "?moved=1"; }, 20s));
        EXPECT_EQ(desktop.opened, std::vector<std::string>{});
        frame->Destroy();
        ASSERT_TRUE(waitUntil([&] { return !window; }, 20s));
    }
}

TEST_F(WelcomeTest, LinksAndScriptedWindowsOfThePageOpenInTheBrowserOnlyWithAnAddress) {
    WelcomeWebFrame* frame = openWeb(0);
    ASSERT_TRUE(loaded(frame));
    ASSERT_TRUE(onScreen(frame));
    std::vector<std::string> requested;
    noteNewWindows(frame, requested);
    PageScript script(frame->view());

    clickElement(script, frame, "more");
    ASSERT_TRUE(waitUntil([&] { return !desktop.opened.empty(); }, 20s));
    EXPECT_EQ(desktop.opened, std::vector<std::string>{"https://norvane.app/help/"});
    EXPECT_EQ(requested, std::vector<std::string>{"https://norvane.app/help/"});
    // The page stays where it was.
    EXPECT_EQ(script.text("location.pathname"), "/welcome/");

    clickElement(script, frame, "blank");
    ASSERT_TRUE(waitUntil([&] { return requested.size() == 2; }, 20s));
    ASSERT_TRUE(settled(frame));
    EXPECT_EQ(requested.back(), "about:blank");
    EXPECT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(script.text("location.pathname"), "/welcome/");

    // Windows opened by script: one with an address reaches the browser,
    // one without opens nothing, and neither takes the program down.
    clickElement(script, frame, "scripted");
    ASSERT_TRUE(waitUntil([&] { return desktop.opened.size() == 2; }, 20s));
    EXPECT_EQ(desktop.opened.back(), "https://norvane.app/help/faq");
    clickElement(script, frame, "empty");
    ASSERT_TRUE(waitUntil([&] { return script.text("document.body.dataset.clicked") == "empty"; }, 20s));
    ASSERT_TRUE(settled(frame));
    EXPECT_EQ(desktop.opened.size(), 2u);
    EXPECT_EQ(script.text("location.pathname"), "/welcome/");
}

// Pages whose script follows links and sends forms every 10 ms, in a frame of
// the page, in new windows and in the whole page, with no one at the keys: the
// engine asks about each, none is the user's, so nothing reaches the browser;
// the page's own loads go on in the view, the GUI thread answers meanwhile,
// and a real click on the close button ends the window. Rows: the welcome page
// itself, and a quiet page holding such a page in a frame from another origin.
TEST_F(WelcomeTest, PagesAndFramesThatClickOnTheirOwnSendNothingToTheBrowser) {
    struct Case {
        std::string what;
        std::string path;
        std::string from;  // the document that floods, as its requests name it
    };
    const Case cases[] = {
        {"page", "welcome/flood/", "from=page"},
        {"cross-origin frame", "welcome/flood/framed/", "from=frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsStore::instance().setString(SettingKeys::init_help_home_url, cloud.root() + c.path);
        desktop.opened.clear();
        const SinkRequests before = sinkRequests(c.from);
        WelcomeWebFrame* frame = openWeb(0);
        // The flooding document's links and forms the engine asked the window
        // about, seen just before the window decides.
        SinkRequests asked;
        frame->view()->Bind(wxEVT_WEBVIEW_NAVIGATING, [&](wxWebViewEvent& event) {
            const std::string url = event.GetURL().utf8_string();
            if (url.find(c.from + "&kind=link") != std::string::npos) ++asked.links;
            if (url.find(c.from + "&kind=form") != std::string::npos) ++asked.forms;
            event.Skip();
        });
        ASSERT_TRUE(onScreen(frame));
        // The script has been at it for a while: the engine has asked about
        // many of its links and forms, and some have loaded, in the view. Each
        // replaces the one before in its frame, so how many get as far as
        // loading depends on how soon this process answers; the wait is for
        // the asking, and for a load or two. The log, long in a flood, is read
        // at most every quarter of a second.
        SinkRequests seen;
        std::chrono::steady_clock::time_point looked;
        EXPECT_TRUE(waitUntil(
            [&] {
                if (asked.links < 50 || asked.forms == 0) return false;
                const auto now = std::chrono::steady_clock::now();
                if (now - looked < 250ms) return false;
                looked = now;
                seen = sinkRequests(c.from);
                return seen.links + seen.forms > before.links + before.forms;
            },
            60s))
            << asked.links << " links and " << asked.forms << " forms asked about, " << seen.links - before.links
            << " links and " << seen.forms - before.forms << " forms loaded";
        // The GUI thread answers, and nothing was handed to the browser.
        ASSERT_TRUE(handedOver());
        EXPECT_EQ(desktop.opened, std::vector<std::string>{});
        saveWithTitle(frame, "welcome_flood_" + c.from.substr(5) + ".png");

        clickOnScreen(frame->closeButton());
        ASSERT_TRUE(waitUntil([&] { return !window; }, 30s));
        ASSERT_TRUE(handedOver());
        EXPECT_EQ(desktop.opened, std::vector<std::string>{});
    }
}

// A page, or a frame of it from another origin, that opens a window with the
// legacy document.open(url, '_blank', '') on the mouse press: one real press
// opens no window, the program runs on, and the address reaches the browser
// once, as the user's window.
TEST_F(WelcomeTest, ALegacyDocumentOpenOnARealPressOpensNoWindowAndSendsOneAddress) {
    struct Case {
        std::string what;
        std::string path;
        std::string opened;  // the address the press asks for, on the other loopback origin
    };
    const std::string port = std::to_string(cloud.port());
    const Case cases[] = {
        {"page", "welcome/opener/", "http://localhost:" + port + "/welcome/elsewhere/?from=page&opened=0"},
        {"cross-origin frame", "welcome/opener/framed/",
         "http://127.0.0.1:" + port + "/welcome/elsewhere/?from=frame&opened=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsStore::instance().setString(SettingKeys::init_help_home_url, cloud.root() + c.path);
        desktop.opened.clear();
        WelcomeWebFrame* frame = openWeb(0);
        ASSERT_TRUE(onScreen(frame));
        std::vector<std::string> requested;
        noteNewWindows(frame, requested);
        PageScript script(frame->view());
        if (c.what == "page") {
            ASSERT_TRUE(loaded(frame));
            clickElement(script, frame, "heading");
        } else {
            // The frame, which fills the top of the view, has its script
            // running: it says so to the page.
            ASSERT_TRUE(waitUntil([&] { return script.text("String(document.body.dataset.ready)") == "true"; }, 60s));
            const wxPoint at = frame->view()->GetScreenPosition();
            clickAt(wxPoint(at.x + frame->view()->GetSize().GetWidth() / 2, at.y + 150));
        }
        // The call has returned in the page.
        ASSERT_TRUE(waitUntil([&] { return script.text("String(document.body.dataset.opened)") == "1"; }, 20s));
        ASSERT_TRUE(settled(frame));
        ASSERT_TRUE(handedOver());
        EXPECT_EQ(requested, std::vector<std::string>{c.opened});
        EXPECT_EQ(desktop.opened, std::vector<std::string>{c.opened});
        EXPECT_EQ(script.text("location.pathname"), "/" + c.path);
        frame->Destroy();
        ASSERT_TRUE(waitUntil([&] { return !window; }, 20s));
    }
}

// The X server repeats a key held down, as a desktop's keyboard does, for the
// life of the object; the test display's own setting comes back after.
class HeldKeysRepeat {
public:
    HeldKeysRepeat() {
        if (!connection_) return;
        XAutoRepeatOn(connection_.get());
        XkbSetAutoRepeatRate(connection_.get(), XkbUseCoreKbd, 150, 30);
        XSync(connection_.get(), False);
    }
    ~HeldKeysRepeat() {
        if (!connection_) return;
        XAutoRepeatOff(connection_.get());
        XSync(connection_.get(), False);
    }
    HeldKeysRepeat(const HeldKeysRepeat&) = delete;
    HeldKeysRepeat& operator=(const HeldKeysRepeat&) = delete;

private:
    norvane::test::DisplayConnection connection_;
};

// A page that follows a link into a new window on every key pressed in its
// field: letters typed or held send nothing; a press of space or Return
// held down is one press of the user's, and sends one address.
TEST_F(WelcomeTest, KeysTypedOrHeldInAFieldSendAnAddressOnlyForOnePressOfSpaceOrReturn) {
    struct Case {
        std::string what;
        std::string typed;  // typed one key after the other
        std::string held;   // an X key name, held until the page has seen it repeat
        size_t sent;
    };
    const Case cases[] = {
        {"forty letters typed", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "", 0},
        {"a letter held", "", "x", 0},
        {"space held", "", "space", 1},
        {"Return held", "", "Return", 1},
    };
    const HeldKeysRepeat repeat;
    SettingsStore::instance().setString(SettingKeys::init_help_home_url, cloud.root() + "welcome/opener/");
    WelcomeWebFrame* frame = openWeb(0);
    ASSERT_TRUE(loaded(frame));
    ASSERT_TRUE(onScreen(frame));
    if (!frame->IsActive()) runCommand({"xdotool", "windowactivate", std::to_string(nativeWindowOf(frame))});
    ASSERT_TRUE(waitUntil([&] { return frame->IsActive(); }, 20s));
    focusWebView(frame->view());
    PageScript script(frame->view());
    ASSERT_EQ(script.text("document.getElementById('field').focus(); document.activeElement.id"), "field");
    auto count = [&](const std::string& what) {
        const std::string text = script.text("String(document.body.dataset." + what + " || 0)");
        return text == "<error>" ? -1 : std::stoi(text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop.opened.clear();
        const int keys = count("keys");
        const int repeats = count("repeats");
        const int keyups = count("keyups");
        if (!c.typed.empty()) {
            // One key after the page has seen the one before, as a person types.
            for (size_t i = 0; i < c.typed.size(); ++i) {
                runCommand({"xdotool", "type", "--delay", "0", c.typed.substr(i, 1)});
                const int typed = static_cast<int>(i) + 1;
                ASSERT_TRUE(
                    waitUntil([&] { return count("keys") >= keys + typed && count("keyups") >= keyups + typed; }, 20s))
                    << count("keys") - keys << " keys seen";
            }
        } else {
            runCommand({"xdotool", "keydown", c.held});
            const bool repeated = waitUntil([&] { return count("repeats") >= repeats + 5; }, 30s);
            runCommand({"xdotool", "keyup", c.held});
            ASSERT_TRUE(repeated) << count("repeats") - repeats << " repeats seen";
            ASSERT_TRUE(waitUntil([&] { return count("keyups") > keyups; }, 20s));
            EXPECT_EQ(count("keys"), keys + 1);
        }
        ASSERT_TRUE(settled(frame));
        ASSERT_TRUE(handedOver());
        EXPECT_EQ(desktop.opened.size(), c.sent);
    }
    EXPECT_EQ(script.text("location.pathname"), "/welcome/opener/");
}

// Real clicks on a page whose links lead to another site: one address for
// each press, whatever the click's handler does.
TEST_F(WelcomeTest, EachRealPressSendsAtMostOneAddressToTheBrowser) {
    SettingsStore::instance().setString(SettingKeys::init_help_home_url, cloud.root() + "welcome/clicks/");
    WelcomeWebFrame* frame = openWeb(0);
    ASSERT_TRUE(loaded(frame));
    ASSERT_TRUE(onScreen(frame));
    PageScript script(frame->view());
    const std::string elsewhere = otherSite() + "welcome/elsewhere/";

    // A link to another site: that address, once, and the page stays.
    clickElement(script, frame, "site");
    ASSERT_TRUE(waitUntil([&] { return !desktop.opened.empty(); }, 20s));
    ASSERT_TRUE(settled(frame));
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(desktop.opened, std::vector<std::string>{elsewhere + "?to=site"});
    EXPECT_EQ(script.text("location.pathname"), "/welcome/clicks/");

    // One click whose handler opens fifty windows: the first.
    desktop.opened.clear();
    clickElement(script, frame, "fiftyWindows");
    ASSERT_TRUE(waitUntil([&] { return !desktop.opened.empty(); }, 20s));
    // The engine asks about every window before the handler goes on, so all
    // have been asked about once the page answers a script.
    EXPECT_EQ(script.text("document.querySelectorAll('a[target=_blank]').length"), "50");
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(desktop.opened, std::vector<std::string>{elsewhere + "?window=0"});
    EXPECT_EQ(script.text("location.pathname"), "/welcome/clicks/");

    // A key of the user's on the focused link: that address.
    desktop.opened.clear();
    ASSERT_EQ(script.text("document.getElementById('site').focus(); document.activeElement.id"), "site");
    runCommand({"xdotool", "key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return !desktop.opened.empty(); }, 20s));
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(desktop.opened, std::vector<std::string>{elsewhere + "?to=site"});

    // One click whose handler follows fifty links: the first goes to the
    // browser, the others are the page's own and load in the view, where the
    // last one stays.
    desktop.opened.clear();
    clickElement(script, frame, "fifty");
    ASSERT_TRUE(waitUntil(
        [&] {
            return frame->view()->GetCurrentURL().utf8_string() == elsewhere + "?link=49" && !frame->view()->IsBusy();
        },
        30s))
        << frame->view()->GetCurrentURL();
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(desktop.opened, std::vector<std::string>{elsewhere + "?link=0"});
}

// The program's own scheme answers the search window's view alone. The
// welcome window's page learns nothing of the store: an image of a stored
// picture fails, and a fetch of its thumbnail (no Origin sent) makes none;
// the search page meanwhile reads its rows and shows the thumbnail.
TEST_F(WelcomeTest, OnlyTheSearchWindowReachesTheProgramsOwnScheme) {
    namespace fs = std::filesystem;
    norvane::test::clipDatabase();
    wxImage drawn(120, 80);
    drawn.SetRGB(wxRect(0, 0, 120, 80), 30, 160, 90);
    wxMemoryOutputStream encoded;
    ASSERT_TRUE(drawn.SaveFile(encoded, wxBITMAP_TYPE_PNG));
    std::string bytes(encoded.GetLength(), '\0');
    encoded.CopyTo(bytes.data(), bytes.size());
    const clipobj picture = norvane::test::storeClip(bytes, "image_png", 1000, "picture");
    const fs::path thumbnail = previewsV1Path("thumbnail_260_" + picture.file_hash);
    ASSERT_FALSE(thumbnail.empty());
    ASSERT_FALSE(fs::exists(thumbnail));
    const std::string data = "norvane://data/" + picture.file_hash;

    // A quiet search page, which asks for nothing by itself.
    searchPageFiles(
        {{"web/index.html", "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>search</body></html>"}});
    wxWebView* searchView = loadedSearchView();
    ASSERT_NE(searchView, nullptr);
    PageScript searchPage(searchView);

    WelcomeWebFrame* frame = openWeb(0);
    ASSERT_TRUE(loaded(frame));
    PageScript welcome(frame->view());
    // What a page's image or fetch of an address gets, once it has settled.
    auto probe = [](PageScript& page, const std::string& how, const std::string& address) {
        const std::string start =
            "window.probed = null; (" + how + ")('" + address + "').then((r) => { window.probed = r; }); 'started'";
        if (page.text(start) != "started") return std::string("<error>");
        std::string result;
        waitUntil(
            [&] {
                result = page.text("String(window.probed)");
                return result != "null";
            },
            20s);
        return result;
    };
    const std::string image =
        "(address) => new Promise((done) => { const img = new Image(); img.onload = () => done('shown ' + "
        "img.naturalWidth + 'x' + img.naturalHeight); img.onerror = () => done('refused'); img.src = address; })";
    const std::string fetchNoCors =
        "(address) => fetch(address, {mode: 'no-cors'}).then((r) => 'answered ' + r.type, () => 'refused')";

    // The fetch carries no Origin; had it been answered, the thumbnail would
    // be made before the answer.
    EXPECT_NE(probe(welcome, fetchNoCors, data + "?size=thumbnail"), "null");
    EXPECT_FALSE(fs::exists(thumbnail));
    EXPECT_EQ(probe(welcome, image, data), "refused");
    EXPECT_EQ(probe(welcome, image, data + "?size=thumbnail"), "refused");
    EXPECT_FALSE(fs::exists(thumbnail));

    // The search page reads its rows, and its thumbnail is made and shown.
    const auto rows = nlohmann::json::parse(
        probe(searchPage,
              "(address) => fetch(address, {headers: {command: 'line_clips', line: '0', isFav: '0', keyword: ''}})"
              ".then((r) => r.text())",
              "norvane://api/"),
        nullptr, false);
    ASSERT_TRUE(rows.is_array()) << rows.dump();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["file_hash"], picture.file_hash);
    EXPECT_EQ(probe(searchPage, image, data), "shown 120x80");
    EXPECT_EQ(probe(searchPage, image, data + "?size=thumbnail"), "shown 390x260");
    EXPECT_TRUE(fs::exists(thumbnail));

    // The welcome page is still refused once the thumbnail is there.
    EXPECT_EQ(probe(welcome, image, data + "?size=thumbnail"), "refused");
}

// A page, or a frame of it from another origin, that prints as it loads: in
// the welcome window, and in the search window's view with a page of the
// program's scheme and a frame sandboxed into an origin of its own. Each call
// returns at once, and no dialog is shown.
TEST_F(WelcomeTest, PagesAndFramesThatPrintAtLoadShowNoDialog) {
    struct Case {
        std::string what;
        std::string path;  // of the welcome page; empty: the search window's page
        // The documents whose call has returned, as the page's body data names them.
        std::vector<std::string> returned;
    };
    const Case cases[] = {
        {"welcome page", "welcome/print/", {"page"}},
        {"welcome page's cross-origin frame", "welcome/print/framed/", {"frame"}},
        {"search page and its sandboxed frame", "", {"page", "frame"}},
    };
    // A print asked for while a page loads waits for the load's end, so each
    // prints once it has loaded.
    // The page's policy allows scripts of the program's scheme alone.
    searchPageFiles(
        {{"web/index.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<iframe sandbox="allow-scripts allow-modals" src="frame.html"></iframe><script src="page.js"></script></body></html>)"},
         {"web/page.js", R"(
window.addEventListener('message', (e) => { if (e.data === 'printed') document.body.dataset.frame = 'returned'; });
window.addEventListener('load', () => setTimeout(() => { window.print(); document.body.dataset.page = 'returned'; }, 0));
)"},
         {"web/frame.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script src="frame.js"></script></body></html>)"},
         {"web/frame.js",
          "window.addEventListener('load', () => setTimeout(() => { window.print(); parent.postMessage('printed', "
          "'*'); }, 0));"}});
    const ShownDialogs dialogs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wxWebView* view = nullptr;
        if (c.path.empty()) {
            view = loadedSearchView();
        } else {
            SettingsStore::instance().setString(SettingKeys::init_help_home_url, cloud.root() + c.path);
            view = openWeb(0)->view();
        }
        ASSERT_NE(view, nullptr);
        PageScript script(view);
        for (const std::string& document : c.returned)
            EXPECT_TRUE(waitUntil(
                [&] { return script.text("String(document.body.dataset." + document + ")") == "returned"; }, 60s))
                << document;
        EXPECT_EQ(dialogs.titles(), std::vector<std::string>{});
        if (window) window->Destroy();
        ASSERT_TRUE(waitUntil([&] { return !window; }, 20s));
    }
}

// Pages of the welcome window whose frames, or which themselves, answer with
// attachments (application/octet-stream, text/plain, image/png) or with a type
// the view cannot show, as the page loads or after a real press; a link with a
// download attribute followed after a press; an endless attachment with the
// window closed while it comes. The view decides on each and loads none, the
// endless ones stop coming (localcloud sees their client go away), every
// download the engine starts is cancelled, and no file is written under HOME.
TEST_F(WelcomeTest, AttachmentsAndDownloadsOfThePageWriteNoFile) {
    struct Case {
        std::string what;
        std::string path;
        bool press;                            // a real press on the page once it has loaded
        std::vector<std::string> attachments;  // what localcloud is asked for, by name
        int downloads;                         // the downloads the engine starts at least
        bool closed;                           // the window closed once the view has decided
    };
    const Case cases[] = {
        {"frames at load",
         "welcome/attachments/load/",
         false,
         {"load-octet", "load-text", "load-png", "load-plain"},
         0,
         false},
        {"frames and a download link at a press",
         "welcome/attachments/press/",
         true,
         {"press-octet", "press-text", "press-png", "press-plain"},
         1,
         false},
        {"the page, application/octet-stream", "welcome/attachment/octet/page-octet/", false, {"page-octet"}, 0, false},
        {"the page, text/plain", "welcome/attachment/text/page-text/", false, {"page-text"}, 0, false},
        {"the page, image/png", "welcome/attachment/png/page-png/", false, {"page-png"}, 0, false},
        {"the page at a press", "welcome/attachments/press-page/", true, {"press-page"}, 0, false},
        {"endless, the window closed meanwhile", "welcome/attachments/long/", false, {"long-octet"}, 0, true},
    };
    const EngineSeen& engine = EngineSeen::watched();
    // localcloud's word on the attachments, asked at most every quarter of a
    // second.
    nlohmann::json sent = nlohmann::json::object();
    std::chrono::steady_clock::time_point asked;
    auto attachments = [&]() -> const nlohmann::json& {
        if (std::chrono::steady_clock::now() - asked >= 250ms) {
            asked = std::chrono::steady_clock::now();
            const nlohmann::json now = cloud.attachments();
            if (now.is_object()) sent = now;
        }
        return sent;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop.opened.clear();
        const int downloadsBefore = engine.downloads;
        SettingsStore::instance().setString(SettingKeys::init_help_home_url, cloud.root() + c.path);
        WelcomeWebFrame* frame = openWeb(0);
        if (c.press) {
            // The press first follows a link to the other site, which goes to
            // the browser; what it does next is the page's own.
            ASSERT_TRUE(loaded(frame));
            ASSERT_TRUE(onScreen(frame));
            PageScript script(frame->view());
            clickElement(script, frame, "heading");
            ASSERT_TRUE(waitUntil([&] { return script.text("String(document.body.dataset.pressed)") == "true"; }, 20s));
        }
        if (c.closed) {
            // Once the view has decided on it: a download would go on.
            ASSERT_TRUE(waitUntil([&] { return engine.decided(c.attachments.front()); }, 60s));
            press(frame->closeButton());
            ASSERT_TRUE(waitUntil([&] { return !window; }, 20s));
        }
        // The view has decided on each attachment, each has ended, and every
        // download started has ended.
        const bool over = waitUntil(
            [&] {
                for (const std::string& name : c.attachments)
                    if (!engine.decided(name)) return false;
                for (const auto& [name, state] : attachments().items())
                    if (!state.contains("ended")) return false;
                for (const std::string& name : c.attachments)
                    if (!sent.contains(name)) return false;
                return engine.downloads >= downloadsBefore + c.downloads && engine.downloadsEnded();
            },
            60s);
        EXPECT_TRUE(over) << sent.dump() << "; " << engine.responses.size() << " responses asked about, "
                          << engine.downloads - downloadsBefore << " downloads started, "
                          << engine.downloads - engine.ended << " not ended";
        // Settled: the decisions asked about have returned.
        ASSERT_TRUE(handedOver());
        // The endless ones stopped coming; a text is sent whole before the
        // view decides on it.
        for (const auto& [name, state] : sent.items())
            EXPECT_TRUE(name.find("-text") != std::string::npos || state.value("ended", "") == "gone")
                << name << ": " << state.dump();
        EXPECT_EQ(engine.filesMade, 0);
        EXPECT_EQ(engine.succeeded, 0);
        EXPECT_EQ(attachmentFiles(), std::vector<std::string>{});
        EXPECT_EQ(desktop.opened, c.press
                                      ? std::vector<std::string>{otherSite() + "welcome/elsewhere/?from=attachments"}
                                      : std::vector<std::string>{});
        if (window) window->Destroy();
        ASSERT_TRUE(waitUntil([&] { return !window; }, 20s));
    }
    // Once more after every row: a download the engine started after a row's
    // checks shows here.
    ASSERT_TRUE(handedOver());
    EXPECT_TRUE(engine.downloadsEnded());
    EXPECT_EQ(engine.succeeded, 0);
    EXPECT_EQ(attachmentFiles(), std::vector<std::string>{});
}

// The search window's page of the program's scheme holds a frame showing a
// file clip's data (application/octet-stream, which the view cannot show) and
// follows a same-site link with a download attribute as it loads: the
// engine's download is cancelled and nothing is written. The page still saves
// the clip into the download folder through its bridge, and that file is the
// only one.
TEST_F(WelcomeTest, TheSearchPageDownloadsNothingAndStillSavesAClipThroughItsBridge) {
    namespace fs = std::filesystem;
    norvane::test::clipDatabase();
    const std::string bytes = kAttachmentStart + " clip\n" + std::string(4096, '\0');
    const clipobj clip = norvane::test::storeClip(bytes, "file_bin", 1000, "data.bin", "data.bin");
    const fs::path folder = fs::path(std::getenv("HOME")) / "Downloads";
    fs::create_directories(folder);
    SettingsStore::instance().setString(SettingKeys::setting_generl_download_path, folder.string());
    const EngineSeen& engine = EngineSeen::watched();
    const int downloadsBefore = engine.downloads;

    // The page's policy allows scripts of the program's scheme alone.
    searchPageFiles(
        {{"web/index.html", R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<iframe src="norvane://data/)" + clip.file_hash +
                                R"("></iframe>
<a id="download" href="saved.bin" download="attachment-saved.bin">saved</a>
<script src="download.js"></script></body></html>)"},
         {"web/download.js", "window.addEventListener('load', () => document.getElementById('download').click());"},
         {"web/saved.bin", kAttachmentStart + " page file\n" + std::string(4096, 'x')}});
    wxWebView* view = loadedSearchView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(waitUntil(
        [&] { return engine.decided(clip.file_hash) && engine.downloads > downloadsBefore && engine.downloadsEnded(); },
        60s))
        << engine.downloads - downloadsBefore << " downloads started, " << engine.downloads - engine.ended
        << " not ended";
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(engine.filesMade, 0);
    EXPECT_EQ(engine.succeeded, 0);
    EXPECT_EQ(attachmentFiles(), std::vector<std::string>{});

    PageScript script(view);
    EXPECT_EQ(script.text("window.bridge_msg.postMessage(JSON.stringify({cmd: 'save', value: '" + clip.file_hash +
                          "'})); 'posted'"),
              "posted");
    // The message reaches the window before the script's result.
    ASSERT_TRUE(handedOver());
    EXPECT_EQ(norvane::test::fileBytes(folder / "data.bin"), bytes);
    EXPECT_EQ(attachmentFiles(), std::vector<std::string>{"Downloads/data.bin"});
}

TEST_F(WelcomeTest, CloseButtonDestroysTheWindow) {
    WelcomeWebFrame* frame = openWeb(3);
    ASSERT_TRUE(loaded(frame));
    press(frame->closeButton());
    EXPECT_TRUE(waitUntil([&] { return !window; }, 20s));
}

TEST_F(WelcomeTest, ClosingWhileThePageLoadsLeavesNothingBehind) {
    ASSERT_TRUE(cloud.fault({{"path", "/welcome/"}, {"delay_ms", 3000}}));
    WelcomeWebFrame* frame = openWeb(3);
    // Closed while the service holds the page back.
    ASSERT_TRUE(waitUntil([&] { return cloud.stats().value("in_flight", 0) == 1; }, 20s));
    EXPECT_EQ(frame->gauge()->GetValue(), 90);
    press(frame->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !window; }, 20s));
    // The late page finds no window.
    EXPECT_TRUE(waitUntil([&] { return !pageRequests().empty(); }, 20s));
    bool ran = false;
    wxTheApp->CallAfter([&ran] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran; }, 20s));
}

TEST_F(WelcomeTest, WithoutTheWebEngineThePlainWindowShowsThePictureAndTheHint) {
    welcomeSeams().webEngineAvailable = [] { return false; };
    EXPECT_FALSE(welcomeWebEngineAvailable());
    wxFrame* made = makeWelcomeWindow(3);
    window = made;
    auto* frame = dynamic_cast<WelcomeFrame*>(made);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle().utf8_string(), kTitle);
    EXPECT_TRUE(frame->GetWindowStyleFlag() & wxSTAY_ON_TOP);
    EXPECT_TRUE(frame->GetWindowStyleFlag() & wxRESIZE_BORDER);
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetWidth(), 64);
    EXPECT_EQ(frame->GetBackgroundColour(), wxColour(240, 240, 240));

    auto* picture = dynamic_cast<wxStaticBitmap*>(frame->FindWindow(WelcomeFrame::kPictureId));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetBitmap().GetSize(), wxSize(440, 260));
    auto* hint = dynamic_cast<wxStaticText*>(frame->FindWindow(WelcomeFrame::kHintId));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->GetLabel().utf8_string(),
              "Velisk启动后会显示再系统任务栏, 关闭此窗口后可使用Shift + Alt + V快捷键呼出菜单");
    EXPECT_GE(frame->GetMinSize().GetWidth(), frame->FromDIP(40) + 440);

    frame->Show(true);
    ASSERT_TRUE(waitUntil([&] { return frame->IsShownOnScreen() && hint->IsShownOnScreen(); }, 20s));
    ASSERT_TRUE(settled(frame));
    frame->Update();
    // The picture and the hint are whole inside the window.
    const wxRect client(frame->GetClientAreaOrigin(), frame->GetClientSize());
    EXPECT_TRUE(client.Contains(picture->GetRect())) << picture->GetRect().y << " " << client.height;
    EXPECT_TRUE(client.Contains(hint->GetRect())) << hint->GetRect().y << " " << client.height;
    EXPECT_GT(hint->GetPosition().y, picture->GetRect().GetBottom());

    // The screen shows the picture's blue, and the hint's letters.
    const wxImage source = loadBitmap("welcome.png").ConvertToImage();
    ASSERT_TRUE(source.IsOk());
    ASSERT_EQ(source.HasAlpha() ? source.GetAlpha(100, 130) : 255, 255);
    const Colour blue{source.GetRed(100, 130), source.GetGreen(100, 130), source.GetBlue(100, 130)};
    auto drawn = [&] {
        return pixelsOf(screenArea(picture->GetScreenRect()), blue, 12) > 5000 &&
               pixelsOf(screenArea(hint->GetScreenRect()), {0, 0, 0}, 80) > 100;
    };
    // On a busy machine the first exposure after mapping can be missed by
    // the virtual display; one more paint is asked for before giving up.
    bool seen = waitUntil(drawn, 10s);
    if (!seen) {
        frame->Refresh();
        seen = waitUntil(drawn, 20s);
    }
    EXPECT_TRUE(seen);
    saveWithTitle(frame, "welcome_plain.png");
}

TEST_F(WelcomeTest, WithTheWebEngineTheWebWindowIsMade) {
    EXPECT_TRUE(welcomeWebEngineAvailable());
    welcomeSeams().webEngineAvailable = [] { return true; };
    wxFrame* made = makeWelcomeWindow(3);
    window = made;
    auto* frame = dynamic_cast<WelcomeWebFrame*>(made);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pageIndex(), 3);
    EXPECT_FALSE(frame->IsShown());
}

TEST_F(WelcomeTest, ShowingCentresOnTheScreenAndBringsToTheFront) {
    for (const bool web : {true, false}) {
        SCOPED_TRACE(web ? "web" : "plain");
        welcomeSeams().webEngineAvailable = [web] { return web; };
        wxFrame* frame = makeWelcomeWindow(0);
        window = frame;
        desktop.raised.clear();
        frame->SetPosition(wxPoint(0, 0));
        EXPECT_TRUE(frame->Show(true));
        EXPECT_EQ(desktop.raised, std::vector<wxTopLevelWindow*>{frame});
        const wxRect screen = wxDisplay(frame).GetClientArea();
        const wxRect placed = frame->GetRect();
        EXPECT_NEAR(placed.x + placed.width / 2, screen.x + screen.width / 2, 2);
        EXPECT_NEAR(placed.y + placed.height / 2, screen.y + screen.height / 2, 2);

        EXPECT_TRUE(frame->Show(false));
        EXPECT_FALSE(frame->IsShown());
        EXPECT_EQ(desktop.raised.size(), 1u);
        frame->Destroy();
        ASSERT_TRUE(waitUntil([&] { return !window; }, 20s));
    }
}

}  // namespace

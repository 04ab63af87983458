// The search window on its own display: the hotkey, Esc and losing the focus,
// the rules on time spent hidden, the page bridge (only from the search page
// itself), the popups, the busy states and the fallback without a web engine.
// The page here is a small fixture of our own that records what it is told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/webview.h>
#include <nlohmann/json.hpp>

#include "base/local_container.h"
#include "base/text.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/queues.h"
#include "menu/menu_test_support.h"
#include "platform/helper_run.h"
#include "platform/hotkeys.h"
#include "platform/program_end.h"
#include "search/page_script.h"
#include "search/search_frame.h"
#include "search/search_services.h"
#include "store/clip_test_support.h"
#include "support/late_map.h"
#include "support/subprocess.h"
#include "support/watchdog.h"
#include "support/web_view_of.h"
#include "support/x_display.h"
#include "ui/settings/search_hotkey_dialog.h"
#include "ui/ui_test_support.h"

#include <X11/keysym.h>
#include <gdk/gdk.h>

#include "support/heard_keys.h"

namespace fs = std::filesystem;
using namespace norvane::test;

namespace {

const char kIndex[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script src="app.js"></script></head>
<body><p>fixture</p></body></html>)";

// Records every command and the state it found at load.
const char kScript[] = R"(
window.received = [];
window.runCmd = (text) => { window.received.push(atob(text)); };
window.loadState = {seen: localStorage.getItem('seen'), drag: window.isSupportDrag};
localStorage.setItem('seen', 'yes');
window.post = (message) => window.bridge_msg.postMessage(JSON.stringify(message));
)";

const char kHelp[] = R"(<!DOCTYPE html><html><head><script src="/web/app.js"></script></head><body>help</body></html>)";

std::string sealed(const std::string& text) { return localSeal(text.data(), text.size(), 3, 4); }

std::optional<std::string> fixtureFiles(const std::string& name) {
    static const std::map<std::string, std::string> files = {
        {"web/index.html", sealed(kIndex)}, {"web/app.js", sealed(kScript)}, {"help/other.html", sealed(kHelp)}};
    const auto it = files.find(name);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
}

int64_t fakeNow = 1'700'000'000;

// Mapped files of this process that belong to a GL driver.
std::vector<std::string> glDriverFiles() {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        for (const char* part : {"libLLVM", "/dri/", "mesa", "gallium"})
            if (path.find(part) != std::string::npos) found.push_back(path);
    }
    return found;
}

// The engine's page processes this process started.
size_t webPageProcesses() { return norvane::test::childProcessesNamed(::getpid(), "WebKitWebProces").size(); }

class SearchWindow : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        searchFrameSeams().pageFiles = fixtureFiles;
        searchFrameSeams().now = [] { return fakeNow; };
    }

    // The window with its web view and the fixture page loaded once; a view
    // made anew is watched from then on.
    SearchFrame* window() {
        SearchFrame* frame = SearchFrame::instance();
        if (frame->ensureWebView() != nullptr && watched != frame->webViewsMade()) {
            watched = frame->webViewsMade();
            webViewOf(frame)->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& event) {
                ++loads;
                event.Skip();
            });
            scripts = std::make_unique<PageScript>(webViewOf(frame));
            EXPECT_TRUE(waitUntil([&] { return pageReady(); }));
        }
        return frame;
    }
    static wxWebView* view() { return webViewOf(SearchFrame::instance()); }

    bool pageReady() {
        return scripts->run("typeof window.post === 'function' && document.readyState === 'complete'") == "true";
    }
    // A value of the page as JSON; null when it cannot be had.
    nlohmann::json evaluate(const std::string& script) {
        const auto out = scripts->run("JSON.stringify(" + script + ")");
        if (!out) return nullptr;
        const auto value = nlohmann::json::parse(*out, nullptr, false);
        return value.is_discarded() ? nlohmann::json() : value;
    }
    // What the page found when it loaded.
    nlohmann::json loadState() {
        nlohmann::json state;
        waitUntil([&] { return (state = evaluate("window.loadState")).is_object(); }, std::chrono::seconds(10));
        return state;
    }
    std::vector<std::string> received() {
        std::vector<std::string> out;
        const auto all = evaluate("window.received");
        if (all.is_array())
            for (const auto& c : all) out.push_back(c.get<std::string>());
        return out;
    }
    // What the page was told last; "" for nothing. A command is handed over
    // asynchronously: `count` says how many the page has had by then.
    std::string lastCommand(size_t count) {
        std::vector<std::string> all;
        waitUntil([&] { return (all = received()).size() >= count; }, std::chrono::seconds(10));
        return all.size() != count ? "<" + std::to_string(all.size()) + " commands>"
                                   : nlohmann::json::parse(all.back())["cmd"].get<std::string>();
    }
    // Runs a script that posts bridge messages; returns once the window has
    // acted on them. The script's result comes after its messages.
    void postScript(const std::string& script) {
        EXPECT_TRUE(scripts->run(script + "; true").has_value()) << script;
        settle();
    }
    // The page posts a bridge message.
    void post(const nlohmann::json& message) { postScript("window.post(" + message.dump() + ")"); }
    // Everything posted to the GUI thread so far has run.
    static void settle() {
        bool done = false;
        SearchFrame::instance()->CallAfter([&] { done = true; });
        waitUntil([&] { return done; });
    }

    // Shows through the hotkey and waits until the window is active and the
    // page ready (the first show reloads it).
    void showByHotkey() {
        SearchFrame* frame = window();
        const int before = loads;
        xdotool({"key", "alt+shift+slash"});
        ASSERT_TRUE(waitUntil([&] { return frame->IsShown() && activeWindow() == nativeWindowOf(frame); }));
        settle();
        if (!shownBefore) {
            ASSERT_TRUE(waitUntil([&] { return loads > before && pageReady(); }));
        }
        shownBefore = true;
    }
    // Hides and waits until the browsing data are gone.
    void hide() {
        SearchFrame* frame = window();
        const uint64_t clears = frame->browsingDataClears();
        frame->Show(false);
        ASSERT_TRUE(waitUntil([&] { return frame->browsingDataClears() > clears; }));
    }

    static bool centred(wxFrame* frame) {
        const wxRect outer = frame->GetScreenRect();
        const wxRect screen = wxDisplay(frame).GetGeometry();
        // The window manager's decorations shift the frame a little.
        return std::abs(outer.GetX() + outer.GetWidth() / 2 - (screen.GetX() + screen.GetWidth() / 2)) <= 30 &&
               std::abs(outer.GetY() + outer.GetHeight() / 2 - (screen.GetY() + screen.GetHeight() / 2)) <= 30;
    }
    static void moveToCorner(wxFrame* frame) {
        frame->Move(0, 0);
        ASSERT_TRUE(waitUntil([&] { return !centred(frame); }));
    }

    int loads = 0;
    uint64_t watched = 0;
    std::unique_ptr<PageScript> scripts;
    bool shownBefore = false;
};

}  // namespace

TEST_F(SearchWindow, HotkeyTogglesEscAndLosingTheFocusHide) {
    wxTextCtrl* field = targetWindow();
    SearchFrame* frame = window();
    EXPECT_FALSE(frame->IsShown());
    EXPECT_TRUE(hotkeyRegistered(SearchFrame::searchHotkeyId));

    showByHotkey();
    EXPECT_EQ(PasteHelper::instance().target(), nativeWindowOf(field->GetParent()));
    xdotool({"key", "alt+shift+slash"});
    EXPECT_TRUE(waitUntil([&] { return !frame->IsShown(); }));

    showByHotkey();
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return !frame->IsShown(); }));

    showByHotkey();
    requestActivation(nativeWindowOf(field->GetParent()));
    EXPECT_TRUE(waitUntil([&] { return !frame->IsShown(); }));
    // The page was told at each hide, and asked nothing of the window.
    // Reloaded at the first show, then hide, show, hide, show, hide.
    EXPECT_EQ(lastCommand(5), "hide") << nlohmann::json(received()).dump();
    EXPECT_EQ(loadState()["drag"], false);
}

// A loss of the focus hides the window only once the window has had the
// focus since its latest show. Hidden, then shown again before the loss the
// hide brought is handled (as on a slow machine, or for a user quick with the
// hotkey): that loss leaves the window shown. A later loss hides it, also
// after a show of the window already shown, which keeps the focus it has.
TEST_F(SearchWindow, AFocusLossHidesOnlyAfterTheFocusCameSinceTheLatestShow) {
    wxTextCtrl* field = targetWindow();
    SearchFrame* frame = window();
    showByHotkey();
    int activations = 0;
    frame->Bind(wxEVT_ACTIVATE, [&](wxActivateEvent& event) {
        if (event.GetActive()) ++activations;
        event.Skip();
    });
    const NativeWindow mine = nativeWindowOf(frame);
    frame->Show(false);
    // Waits, handling no event, until the window manager has let go of the
    // window; a window shown again before that can be left unmapped.
    gdk_display_flush(gdk_display_get_default());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (managedByWindowManager(mine) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(managedByWindowManager(mine));
    frame->Show(true);
    // The focus comes back after the loss, which is handled first.
    ASSERT_TRUE(waitUntil([&] { return activations > 0 || !frame->IsShown(); }));
    EXPECT_TRUE(frame->IsShown()) << "the loss of the focus before the show hid the window";
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == mine; }));
    EXPECT_TRUE(frame->IsShown());

    frame->Show(true);
    settle();
    requestActivation(nativeWindowOf(field->GetParent()));
    EXPECT_TRUE(waitUntil([&] { return !frame->IsShown(); }));
}

TEST_F(SearchWindow, HiddenBeforeItHearsOfItsMappingTheHotkeyShowsItAgain) {
    targetWindow();
    SearchFrame* frame = window();
    showByHotkey();
    xdotool({"key", "Escape"});
    ASSERT_TRUE(waitUntil([&] { return !frame->IsShown(); }));

    ASSERT_TRUE(showAndHideBeforeTheMapEvent(frame));
    EXPECT_FALSE(frame->IsShown());
    // The hotkey shows the window rather than "hiding" the one not on the screen.
    showByHotkey();
    EXPECT_TRUE(isUsableWindow(nativeWindowOf(frame)));
}

TEST_F(SearchWindow, TimeSpentHiddenDecidesCentringAndReloading) {
    SearchFrame* frame = window();
    EXPECT_TRUE(received().empty());
    const int firstLoads = loads;

    // First show after start: centred, reloaded without cache.
    moveToCorner(frame);
    frame->Show(true);
    ASSERT_TRUE(waitUntil([&] { return loads > firstLoads && pageReady(); }));
    EXPECT_TRUE(waitUntil([&] { return centred(frame); }, std::chrono::seconds(10)));
    EXPECT_EQ(loadState()["seen"], "yes");

    struct Case {
        int64_t hiddenFor;
        bool centred;
        bool reloaded;
    };
    size_t told = 0;
    for (const Case& c :
         {Case{300, false, false}, Case{301, true, false}, Case{600, true, false}, Case{601, true, true}}) {
        moveToCorner(frame);
        hide();
        EXPECT_EQ(lastCommand(++told), "hide") << c.hiddenFor;
        fakeNow += c.hiddenFor;
        const int before = loads;
        frame->Show(true);
        settle();
        if (c.reloaded) {
            ASSERT_TRUE(waitUntil([&] { return loads > before && pageReady(); })) << c.hiddenFor;
            // The storage the page wrote before was cleared at the hide.
            EXPECT_EQ(loadState()["seen"], nullptr);
        } else {
            EXPECT_EQ(loads, before) << c.hiddenFor;
            EXPECT_EQ(lastCommand(++told), "show") << c.hiddenFor;
        }
        // The window manager may report the earlier move to the corner after the centring.
        if (c.centred)
            EXPECT_TRUE(waitUntil([&] { return centred(frame); }, std::chrono::seconds(10))) << c.hiddenFor;
        else
            EXPECT_FALSE(centred(frame)) << c.hiddenFor;
    }

    // Showing while shown runs the show step again with the time since the
    // last hide: still more than 600 s, so the page reloads again.
    fakeNow += 10;
    const int before = loads;
    frame->Show(true);
    EXPECT_TRUE(waitUntil([&] { return loads > before && pageReady(); }));
}

TEST_F(SearchWindow, CommandsReachThePageAsBase64) {
    SearchFrame* frame = window();
    EXPECT_EQ(pageCommandScript(reloadCommand()), "window.runCmd && window.runCmd('eyJjbWQiOiJyZWxvYWQifQ==')");
    frame->sendCommand(reloadCommand());
    frame->sendCommand(nlohmann::json{{"cmd", "show"}, {"text", "a b"}});
    EXPECT_EQ(lastCommand(2), "show");
    EXPECT_EQ(received(), (std::vector<std::string>{R"({"cmd":"reload"})", R"({"cmd":"show","text":"a b"})"}));

    // A stored or arrived clip makes the page reload its lists.
    NotificationCenter::instance().post(NotificationNames::data_history_changed, nullptr);
    EXPECT_TRUE(waitUntil([&] { return received().size() == 3; }));
    NotificationCenter::instance().post(NotificationNames::data_incoming_ok, nullptr);
    EXPECT_TRUE(waitUntil([&] { return received().size() == 4; }));
    EXPECT_EQ(lastCommand(4), "reload");
}

TEST_F(SearchWindow, BridgeActsOnlyOnMessagesOfTheSearchPage) {
    const clipobj clip = storeClip("saved by the page", 100);
    const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
    fs::create_directories(downloads);
    SettingsStore::instance().setString(SettingKeys::setting_generl_download_path, downloads.string());
    SearchFrame* frame = window();
    // The first show loads the page afresh.
    int before = loads;
    frame->Show(true);
    ASSERT_TRUE(waitUntil([&] { return loads > before && pageReady(); }));

    // From the search page: reload, save (twice), bad messages dropped, hide.
    before = loads;
    post({{"cmd", "reload"}});
    EXPECT_TRUE(waitUntil([&] { return loads > before && pageReady(); }));
    post({{"cmd", "save"}, {"value", clip.file_hash}});
    post({{"cmd", "save"}, {"value", clip.file_hash}});
    post({{"cmd", "save"}, {"value", "../" + clip.file_hash}});
    post({{"cmd", "save"}, {"value", 5}});
    postScript("window.bridge_msg.postMessage('not json')");
    postScript("window.bridge_msg.postMessage('[1, 2]')");
    EXPECT_EQ(namesStartingWith(downloads, ""),
              (std::vector<std::string>{clip.file_hash + "(0).txt", clip.file_hash + ".txt"}));
    EXPECT_EQ(fileBytes(downloads / (clip.file_hash + ".txt")), "saved by the page");
    EXPECT_TRUE(frame->IsShown());
    post({{"cmd", "hide"}});
    EXPECT_FALSE(frame->IsShown());
    // Shown again once the window manager has let go of the window.
    ASSERT_TRUE(waitUntil([&] { return !managedByWindowManager(nativeWindowOf(frame)); }));

    // A page that is not the search page (a page given as text, another page
    // of the page host) commands nothing, though the message handler is there.
    frame->Show(true);
    settle();
    for (const auto& load :
         std::vector<std::function<void()>>{[] { view()->SetPage("<html><body>foreign</body></html>", ""); },
                                            [] { view()->LoadURL("norvane://page/help/other.html"); }}) {
        before = loads;
        load();
        ASSERT_TRUE(waitUntil([&] { return loads > before && !view()->IsBusy(); }));
        EXPECT_EQ(scripts->text("typeof window.bridge_msg"), "object");
        before = loads;
        for (const char* message : {R"({"cmd":"hide"})", R"({"cmd":"reload"})", R"({"cmd":"show_setting"})"})
            postScript(std::string("window.bridge_msg.postMessage('") + message + "')");
        postScript("window.bridge_msg.postMessage(JSON.stringify({cmd: 'save', value: '" + clip.file_hash + "'}))");
        EXPECT_TRUE(frame->IsShown()) << view()->GetCurrentURL();
        EXPECT_EQ(loads, before) << view()->GetCurrentURL();
        EXPECT_EQ(namesStartingWith(downloads, "").size(), 2u);
    }
}

TEST_F(SearchWindow, PasteFromThePageGoesToTheTargetWindow) {
    const clipobj clip = storeClip("pasted from the search page", 200);
    wxTextCtrl* field = targetWindow();
    showByHotkey();
    SearchFrame* frame = window();
    post({{"cmd", "paste"}, {"value", "0123456789abcdef0123456789abcdef"}});
    EXPECT_TRUE(frame->IsShown());
    post({{"cmd", "paste"}, {"value", clip.file_hash}});
    EXPECT_TRUE(waitUntil([&] { return field->GetValue() == "pasted from the search page"; })) << field->GetValue();
    // Bringing the target to the front took the focus from the window, which hid it.
    EXPECT_TRUE(waitUntil([&] { return !frame->IsShown(); }));
}

// No window to bring back (an empty desktop): a paste from the page, and a
// plugin's result chosen in its popup, hide the window before the keystroke,
// which then lands in no window of ours.
TEST_F(SearchWindow, APasteWithNoWindowToBringBackHidesTheWindowFirst) {
    const clipobj clip = storeClip("pasted with no window to bring back", 200);
    menuServices().plugins = [] { return std::vector<MenuPlugin>{{"com.example.a", "Upper"}}; };
    menuServices().runPlugin = [](const std::string&, const std::string& text, std::string& result) {
        result = text + " from a plugin";
        return true;
    };
    SearchFrame* frame = window();
    struct Case {
        const char* name;
        std::function<void()> paste;
    };
    const Case cases[] = {
        {"page",
         [&] {
             post({{"cmd", "paste"}, {"value", clip.file_hash}});
         }},
        {"plugin popup",
         [&] {
             Steps steps;
             steps.then([&] { return isMenuShown(frame->pluginPopup()); }, [] { xdotool({"key", "Down", "Return"}); });
             steps.start();
             post({{"cmd", "menu_plugin"}, {"type", "text"}, {"value", "words"}, {"clientX", 10}, {"clientY", 20}});
             EXPECT_TRUE(waitUntil([&] { return steps.done() && !frame->popupOpen(); }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitUntil([&] { return !managedByWindowManager(nativeWindowOf(frame)); }));
        showByHotkey();
        EXPECT_FALSE(isUsableWindow(PasteHelper::instance().target()) &&
                     PasteHelper::instance().target() != desktopWindow());
        HeardKeys heard;
        c.paste();
        EXPECT_TRUE(waitUntil([&] { return !frame->IsShown(); }));
        EXPECT_EQ(heard.pasteKeyPresses(), 0) << "the paste keystroke landed in the window";
    }
}

TEST_F(SearchWindow, PluginPopupKeepsTheWindowAndPastesTheResult) {
    std::vector<std::pair<std::string, std::string>> runs;
    menuServices().plugins = [] {
        return std::vector<MenuPlugin>{{"com.example.a", "Upper"}, {"com.example.b", "Reverse"}};
    };
    menuServices().runPlugin = [&runs](const std::string& id, const std::string& text, std::string& result) {
        runs.emplace_back(id, text);
        result = id == "com.example.b" ? std::string(text.rbegin(), text.rend()) : text;
        return true;
    };
    wxTextCtrl* field = targetWindow();
    showByHotkey();
    SearchFrame* frame = window();
    const std::string text = "abcdefghijklmnop";

    Steps steps;
    steps.then([&] { return isMenuShown(frame->pluginPopup()); },
               [] {
                   xdotool({"key", "Down", "Down"});
               })
        .then([] { return true; },
              [] {
                  xdotool({"key", "Return"});
              });
    steps.start();
    post({{"cmd", "menu_plugin"}, {"type", "text"}, {"value", text}, {"clientX", 10.7}, {"clientY", 20}});
    EXPECT_TRUE(waitUntil([&] { return steps.done() && !frame->popupOpen(); }));
    EXPECT_EQ(labels(frame->pluginPopup()),
              (std::vector<std::string>{shortText(text, 5), "-", "Upper", "Reverse", "-", "插件管理"}));
    EXPECT_FALSE(frame->pluginPopup()->FindItemByPosition(0)->IsEnabled());
    // The plugin had the whole text; its result went to the target window.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::pair<std::string, std::string>{"com.example.b", text}));
    EXPECT_TRUE(waitUntil([&] { return field->GetValue() == "ponmlkjihgfedcba"; })) << field->GetValue();
    EXPECT_TRUE(waitUntil([&] { return view()->IsEnabled(); }));
}

// The popups, closed without a choice, leave the window shown and give the
// view back. On the screen, every entry that has a bitmap shows it, whatever
// the desktop's setting for pictures in menus.
TEST_F(SearchWindow, PopupsDrawTheirBitmapsAndWithoutAChoiceLeaveTheWindowShown) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_object_set(gtk_settings_get_default(), "gtk-menu-images", FALSE, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Connected, so that the entries are enabled, not drawn dimmed.
    MenuServices& services = menuServices();
    services.plugins = [] { return std::vector<MenuPlugin>{{"com.example.a", "Upper"}, {"com.example.b", "Reverse"}}; };
    services.runPlugin = [](const std::string&, const std::string&, std::string&) { return true; };
    services.showPlugins = [] {};
    services.quickPull = [](std::function<void(bool)>) {};
    services.fullPull = services.fullPullFavourites = [](std::function<void()>) {};
    // Off the popups, the pointer selects nothing.
    xdotool({"mousemove", "5", "5"});
    showByHotkey();
    SearchFrame* frame = window();
    const clipobj clip = storeClip("clip for a plugin", 300);
    constexpr int P = -1;  // a plugin, or the header
    struct Case {
        nlohmann::json message;
        wxMenu* menu;
        std::vector<int> ids;
        size_t withBitmaps;
        const char* screenshot;
    };
    const std::vector<Case> cases = {
        // the two plugins and 插件管理
        {{{"cmd", "menu_plugin"}, {"type", "hash"}, {"value", clip.file_hash}, {"clientX", 40}, {"clientY", 30}},
         frame->pluginPopup(),
         {P, 0, P, P, 0, SearchFrame::kPluginManagerId},
         3,
         "search_popup_plugins_on_a_clip.png"},
        {{{"cmd", "menu_plugin"}, {"type", "text"}, {"value", "some text"}, {"clientX", 40}, {"clientY", 30}},
         frame->pluginPopup(),
         {P, 0, P, P, 0, SearchFrame::kPluginManagerId},
         3,
         "search_popup_plugins_on_a_text.png"},
        {{{"cmd", "menu_sync"}, {"value", true}, {"clientX", 10.7}, {"clientY", 20}},
         frame->syncPopup(),
         {SearchFrame::kQuickSyncId, SearchFrame::kFullSyncFavouritesId},
         2,
         "search_popup_sync_favourites.png"},
        {{{"cmd", "menu_sync"}, {"value", false}, {"clientX", 5}, {"clientY", 5}},
         frame->syncPopup(),
         {SearchFrame::kQuickSyncId, SearchFrame::kFullSyncId},
         2,
         "search_popup_sync_history.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.dump());
        BitmapsOnScreen bitmaps;
        bitmaps.start();
        Steps steps;
        steps.then([&] { return bitmaps.settled(c.menu); },
                   [&] {
                       EXPECT_FALSE(view()->IsEnabled());
                       BitmapsOnScreen::screenshot(c.menu, c.screenshot);
                       xdotool({"key", "Escape"});
                   });
        steps.start({}, std::chrono::minutes(2));
        post(c.message);
        EXPECT_TRUE(waitUntil([&] { return steps.done() && !frame->popupOpen(); }, std::chrono::minutes(3)));
        EXPECT_EQ(ids(c.menu), c.ids);
        EXPECT_EQ(bitmaps.withBitmaps, c.withBitmaps);
        EXPECT_EQ(bitmaps.missing, std::vector<std::string>());
        EXPECT_TRUE(frame->IsShown());
        EXPECT_TRUE(waitUntil([&] { return view()->IsEnabled(); }));
    }
    // A hash that names no clip opens nothing and gives the view back at once.
    post({{"cmd", "menu_plugin"}, {"type", "hash"}, {"value", md5Hex("nothing")}, {"clientX", 1}, {"clientY", 1}});
    EXPECT_FALSE(frame->popupOpen());
    EXPECT_TRUE(view()->IsEnabled());
    EXPECT_EQ(frame->pluginPopup()->GetMenuItemCount(), 0u);
}

TEST_F(SearchWindow, BusyStatesFromOtherThreads) {
    SearchFrame* frame = window();
    frame->Show(true);
    settle();
    auto* indicator = dynamic_cast<wxActivityIndicator*>(frame->FindWindowByName("activityindicator", frame));
    ASSERT_NE(indicator, nullptr);
    EXPECT_FALSE(indicator->IsShown());
    EXPECT_FALSE(searchServices().dragSupported());

    std::thread([] { searchServices().freeze(); }).join();
    EXPECT_TRUE(waitUntil([&] { return !view()->IsEnabled(); }));
    std::thread([] { searchServices().thaw(); }).join();
    EXPECT_TRUE(waitUntil([&] { return view()->IsEnabled(); }));

    searchServices().startLoading();
    EXPECT_FALSE(view()->IsShown());
    // Its top-left corner at the middle of the window's outer size.
    EXPECT_EQ(indicator->GetPosition(), wxPoint(frame->GetSize().GetWidth() / 2, frame->GetSize().GetHeight() / 2));
    EXPECT_TRUE(indicator->IsShown());
    EXPECT_TRUE(indicator->IsRunning());
    std::thread([] { searchServices().stopLoading(); }).join();
    EXPECT_TRUE(waitUntil([&] { return view()->IsShown() && !indicator->IsShown() && !indicator->IsRunning(); }));
}

TEST_F(SearchWindow, HotkeyFollowsItsSettings) {
    struct Case {
        const char *major, *minor, *key;
        int modifiers, code;  // code 0: nothing registered
    };
    const Case cases[] = {
        {"", "Alt", "K", kHotkeyAlt | kHotkeyShift, 191},
        {"Shift", "", "K", kHotkeyAlt | kHotkeyShift, 191},
        {"Shift", "Alt", "K", kHotkeyAlt | kHotkeyShift, 75},
        {"Ctrl", "Ctrl", "K", kHotkeyCtrl, 75},
        {"Shift", "Ctrl", "7", kHotkeyCtrl | kHotkeyShift, '7'},
        {"Shift", "Alt", "/", kHotkeyAlt | kHotkeyShift, 191},
        {"Shift", "Alt", "Disable", 0, 0},
        {"Shift", "Alt", "", kHotkeyAlt | kHotkeyShift, 191},
    };
    SearchFrame* frame = window();
    auto& settings = SettingsStore::instance();
    for (const Case& c : cases) {
        // An empty text is stored as no value.
        for (const auto& [key, value] :
             {std::pair{SettingKeys::member_hotkey_major, c.major},
              std::pair{SettingKeys::member_hotkey_minor, c.minor}, std::pair{SettingKeys::member_hotkey_key, c.key}}) {
            if (*value == '\0')
                settings.remove(key);
            else
                settings.setString(key, value);
        }
        frame->registerHotkey();
        int modifiers = 0;
        int code = 0;
        const bool registered = registeredHotkey(SearchFrame::searchHotkeyId, modifiers, code);
        EXPECT_EQ(registered, c.code != 0) << c.major << "+" << c.minor << "+" << c.key;
        if (!registered) continue;
        EXPECT_EQ(modifiers, c.modifiers) << c.major << "+" << c.minor << "+" << c.key;
        EXPECT_EQ(code, c.code) << c.major << "+" << c.minor << "+" << c.key;
    }

    // A change is announced; the new key works half a second later.
    settings.setString(SettingKeys::member_hotkey_key, "J");
    NotificationCenter::instance().post(NotificationNames::hotkey_search_changed, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        int modifiers = 0, code = 0;
        return registeredHotkey(SearchFrame::searchHotkeyId, modifiers, code) && code == 'J';
    }));
    xdotool({"key", "alt+shift+j"});
    EXPECT_TRUE(waitUntil([&] { return frame->IsShown(); }));
}

TEST_F(SearchWindow, TheHotkeyDialogChangesTheHotkeyAtOnce) {
    SearchFrame* frame = window();
    wxTextCtrl* field = targetWindow();
    norvane::test::NotedMessages noted;
    auto* dialog = new MBSearchHotkey(field->GetParent());
    norvane::test::choose(dialog->firstModifier(), "Ctrl");
    norvane::test::choose(dialog->key(), "K");
    ASSERT_TRUE(waitUntil([&] {
        int modifiers = 0, code = 0;
        return registeredHotkey(SearchFrame::searchHotkeyId, modifiers, code) && code == 'K' &&
               modifiers == (kHotkeyCtrl | kHotkeyAlt);
    }));
    // The old chord is free again: it reaches the focused field.
    field->SetFocus();
    xdotool({"key", "alt+shift+slash"});
    xdotool({"type", "x"});
    EXPECT_TRUE(waitUntil([&] { return field->GetValue().Contains("x"); }));
    EXPECT_FALSE(frame->IsShown());
    xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(waitUntil([&] { return frame->IsShown(); }));
    frame->Show(false);

    // A chord another client holds leaves the search window without a hotkey, silently.
    {
        norvane::test::OtherClientGrab other(XK_j, ControlMask | Mod1Mask);
        norvane::test::choose(dialog->key(), "J");
        EXPECT_TRUE(waitUntil([&] { return !hotkeyRegistered(SearchFrame::searchHotkeyId); }));
    }
    EXPECT_EQ(SettingsStore::instance().getString(SettingKeys::member_hotkey_key), "J");
    EXPECT_TRUE(noted.texts.empty());
    dialog->Destroy();
}

TEST_F(SearchWindow, WithoutAWebEngineAMessageAndAQuitButton) {
    bool quit = false;
    searchFrameSeams().webEngineAvailable = [] { return false; };
    searchFrameSeams().quit = [&quit] { quit = true; };
    targetWindow();
    SearchFrame* frame = SearchFrame::instance();
    EXPECT_EQ(webViewOf(frame), nullptr);
    xdotool({"key", "alt+shift+slash"});
    ASSERT_TRUE(waitUntil([&] { return frame->IsShown() && activeWindow() == nativeWindowOf(frame); }));
    wxButton* button = nullptr;
    for (wxWindow* child : frame->GetChildren())
        if (auto* b = dynamic_cast<wxButton*>(child)) button = b;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), wxString::FromUTF8("退出Velisk"));
    clickOnScreen(button);
    EXPECT_TRUE(waitUntil([&] { return quit; }));
    // The hotkey still toggles the window.
    xdotool({"key", "alt+shift+slash"});
    EXPECT_TRUE(waitUntil([&] { return !frame->IsShown(); }));
}

// The quit button clicked while the program waits for a helper program (an
// unpack, with a loop of its own): the program ends as its other quits do,
// the helper given up first, then the main loop ends.
TEST_F(SearchWindow, WithoutAWebEngineTheQuitButtonEndsTheProgramDuringAWait) {
    const norvane::test::Watchdog watchdog(std::chrono::minutes(3));
    searchFrameSeams().webEngineAvailable = [] { return false; };
    SearchFrame* frame = SearchFrame::instance();
    frame->Show(true);
    // Clicked once the window manager has it: shown on screen is true as soon
    // as the map is asked for.
    ASSERT_TRUE(waitUntil([&] { return frame->IsShownOnScreen() && managedByWindowManager(nativeWindowOf(frame)); }));
    wxButton* button = nullptr;
    for (wxWindow* child : frame->GetChildren())
        if (auto* b = dynamic_cast<wxButton*>(child)) button = b;
    ASSERT_NE(button, nullptr);
    bool helperRuns = false;
    std::string outcome;
    wxTheApp->CallAfter([&] {
        const HelperRun run =
            runHelper("/bin/sleep", {"600"}, std::chrono::minutes(10), [&](pid_t) { helperRuns = true; });
        outcome = run.outcome == HelperRun::Outcome::given_up ? "helper given up" : "helper ended";
    });
    Steps steps;
    steps.then([&] { return helperRuns; }, [&] { clickOnScreen(button); }).then([] { return programEnding(); }, [] {});
    const int quitsOfTheTest = norvane::test::runUntilTheProgramEnds(steps);
    EXPECT_TRUE(steps.done());
    EXPECT_EQ(outcome, "helper given up");
    EXPECT_EQ(quitsOfTheTest, 0) << "the quit button did not end the program";
}

// The web view, and with it the engine's page process, comes with the first
// show; the page process goes once the window has been hidden for 601 s by
// both the timer's clock and the time of day; the next show starts another,
// and the page works as before.
TEST_F(SearchWindow, TheWebViewLivesFromTheFirstShowUntilALongAbsence) {
    ManualTimerClock clock;
    SearchFrame* frame = SearchFrame::instance();
    EXPECT_EQ(webViewOf(frame), nullptr);
    EXPECT_EQ(webPageProcesses(), 0u);
    // Page commands without a page go nowhere.
    NotificationCenter::instance().post(NotificationNames::data_history_changed, nullptr);
    settle();
    EXPECT_EQ(webViewOf(frame), nullptr);

    frame->Show(true);
    ASSERT_NE(webViewOf(frame), nullptr);
    window();
    EXPECT_EQ(frame->webViewsMade(), 1u);
    EXPECT_GT(webPageProcesses(), 0u);
    // The engine draws the page here without a GL driver in this process.
    EXPECT_EQ(glDriverFiles(), std::vector<std::string>{});
    post({{"cmd", "hide"}});
    EXPECT_FALSE(frame->IsShown());
    // The view made by the show loads the page; it is told nothing before the hide.
    EXPECT_EQ(lastCommand(1), "hide");

    // Lets the timer's firings, if any, reach the window.
    auto advance = [&](int64_t seconds, int64_t timeOfDay) {
        fakeNow += timeOfDay;
        clock.advance(std::chrono::seconds(seconds));
        dispatch_sync(fakeMainQueue(), [] {});
        settle();
    };
    // Shown again within 600 s: the same view, told "show"; its hide starts
    // the count again.
    advance(600, 600);
    EXPECT_NE(webViewOf(frame), nullptr);
    frame->Show(true);
    settle();
    EXPECT_EQ(lastCommand(2), "show");
    hide();
    advance(2, 2);
    EXPECT_NE(webViewOf(frame), nullptr);
    EXPECT_EQ(frame->webViewsMade(), 1u);

    struct Step {
        int64_t timer, timeOfDay;
        bool ended;
    };
    // Hidden 2 s so far. The timer's clock and the time of day may part.
    for (const Step& step : {Step{598, 598, false}, Step{1, 0, false}, Step{1, 1, true}}) {
        advance(step.timer, step.timeOfDay);
        if (step.ended)
            EXPECT_TRUE(waitUntil([] { return webPageProcesses() == 0; }, std::chrono::seconds(20)));
        else
            EXPECT_GT(webPageProcesses(), 0u) << step.timer << " " << step.timeOfDay;
    }

    // The next show starts another: the page loads afresh, without the
    // storage the earlier one wrote, and the bridge works both ways.
    const int before = loads;
    frame->Show(true);
    ASSERT_TRUE(waitUntil([&] { return loads > before && pageReady(); }));
    EXPECT_EQ(frame->webViewsMade(), 1u);
    EXPECT_GT(webPageProcesses(), 0u);
    EXPECT_EQ(loadState()["seen"], nullptr);
    frame->sendCommand(reloadCommand());
    EXPECT_EQ(lastCommand(1), "reload");
    post({{"cmd", "hide"}});
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(lastCommand(2), "hide");
}

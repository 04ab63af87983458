#include "search/search_frame.h"

#include <cstdlib>
#include <mutex>

#include <wx/activityindicator.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "base/utils.h"
#include "capture/clipboard_manager.h"
#include "capture/paste_helper.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "menu/clip_menu.h"
#include "platform/focus_grabs.h"
#include "platform/hotkeys.h"
#include "platform/key_hold.h"
#include "platform/keyboard_hold.h"
#include "platform/program_end.h"
#include "platform/shown_state.h"
#include "platform/web_engine.h"
#include "platform/web_scheme.h"
#include "platform/x_windows.h"
#include "search/api_web_view_handler.h"
#include "search/data_web_view_handler.h"
#include "search/search_services.h"
#include "store/dbkeeper.h"

namespace {

// Alt+Shift+/ ("/" is virtual key 191).
constexpr int kDefaultModifiers = kHotkeyAlt | kHotkeyShift;
constexpr int kSlashKey = 191;
constexpr int64_t kHotkeyDelayNs = 500LL * 1000 * 1000;
constexpr char kSearchPagePath[] = "/web/index.html";

int64_t now() {
    const auto& clock = searchFrameSeams().now;
    return clock ? clock() : nowSeconds();
}

}  // namespace

SearchFrameSeams& searchFrameSeams() {
    static auto* seams = [] {
        auto* made = new SearchFrameSeams();
        if (const char* text = std::getenv("NORVANE_VIEW_END_AFTER")) {
            char* end = nullptr;
            const long long seconds = std::strtoll(text, &end, 10);
            if (end != text && *end == '\0' && seconds > 0) made->viewEndAfter = seconds;
        }
        return made;
    }();
    return *seams;
}

SearchFrame* SearchFrame::instance() {
    static SearchFrame* frame = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { frame = new SearchFrame(); });
    return frame;
}

SearchFrame::SearchFrame()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Velisk搜索"), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxBORDER_RAISED | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU) {
    pluginMenu = new ClipMenu();
    syncMenu = new ClipMenu();
    sizer = new wxBoxSizer(wxVERTICAL);
    const wxSize size = FromDIP(wxSize(882, 580));
    SetClientSize(size);
    width = size.GetWidth();
    height = size.GetHeight();

    Bind(wxEVT_SYS_COLOUR_CHANGED, [](wxSysColourChangedEvent& event) { event.Skip(); });
    // Losing the focus right after a show hides the window before it hears
    // of its own mapping.
    keepShownStateTrue(this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Show(false); });
    // A hotkey held down or an open popup grabs the keyboard, which the
    // toolkit reports as a deactivation too; only another window taking the
    // focus hides this one, and only once the window has had the focus since
    // its latest show: the loss a hide brings may be heard after the window
    // was shown again (a quick hide and show, a busy machine).
    watchFocusGrabs();
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        const NativeWindow self = nativeWindowOf(this);
        if (!event.GetActive() && IsShown() && focusedSince(self, shownMark) && !focusLostToGrab(self)) Show(false);
    });
    pluginMenu->Bind(wxEVT_MENU, &SearchFrame::OnSubMenuClick, this);
    syncMenu->Bind(wxEVT_MENU, &SearchFrame::OnSyncMenuClick, this);

    if (CanSetTransparent()) SetTransparent(250);

    const auto& available = searchFrameSeams().webEngineAvailable;
    webEngine = available ? available() : webEngineInstalled();
    // The web view waits until the page is first needed.
    if (!webEngine) makeFallback();
    SetSizer(sizer);
    Layout();
    Update();
    bindEscape();
    // Escape typed while the keys are kept hides the window: the page that
    // would take it is not there yet.
    keyHold = std::make_unique<KeyHold>(this, [this] { Show(false); });
    // The window became active, or the hold reached its bound: the keys kept
    // meanwhile go to a page that can take them.
    keyboardHold = std::make_unique<KeyboardHold>(this, [this] {
        CallAfter([this] {
            if (keyHold->holding() && IsShown() && (pageTakesKeys || !webEngine)) handOnKeptKeys();
        });
    });
    setHotkeyKeyboardTake(searchHotkeyId, [this] { holdKeyboardForShow(); });
    registerHotkey();

    NotificationCenter& centre = NotificationCenter::instance();
    auto later = [this] {
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kHotkeyDelayNs), fakeMainQueue(),
                       [this] { CallAfter([this] { registerHotkey(); }); });
    };
    centre.addObserver(this, NotificationNames::hotkey_search_changed, [later](std::shared_ptr<void>) { later(); });
    centre.addObserver(this, NotificationNames::user_logined, [later](std::shared_ptr<void>) { later(); });
    centre.addObserver(this, NotificationNames::user_logouted,
                       [this](std::shared_ptr<void>) { CallAfter([this] { registerHotkey(); }); });
    if (webEngine) {
        // Without a view there is no page to tell: the next view loads it afresh.
        auto reload = [this](std::shared_ptr<void>) { CallAfter([this] { sendCommand(reloadCommand()); }); };
        centre.addObserver(this, NotificationNames::data_history_changed, reload);
        centre.addObserver(this, NotificationNames::data_incoming_ok, reload);
    }
    CentreOnScreen(wxBOTH);
}

SearchFrame::~SearchFrame() {
    NotificationCenter& centre = NotificationCenter::instance();
    for (const char* name :
         {NotificationNames::hotkey_search_changed, NotificationNames::user_logined, NotificationNames::user_logouted,
          NotificationNames::data_history_changed, NotificationNames::data_incoming_ok})
        centre.removeObserver(this, name);
    unregisterHotkey(searchHotkeyId);
    setHotkeyKeyboardTake(searchHotkeyId, nullptr);
    viewEnd.reset();
    keyboardHold.reset();
    keyHold.reset();
    pluginMenu->Unbind(wxEVT_MENU, &SearchFrame::OnSubMenuClick, this);
    syncMenu->Unbind(wxEVT_MENU, &SearchFrame::OnSyncMenuClick, this);
    delete pluginMenu;
    delete syncMenu;
}

WebPage* SearchFrame::ensureWebView() {
    if (webPage == nullptr && webEngine) {
        if (!makeWebView()) {
            // The user is told, as when no engine is installed at all.
            webEngine = false;
            keyHold->release();
            makeFallback();
            Layout();
            return nullptr;
        }
        onWebViewCreated();
    }
    return webPage.get();
}

bool SearchFrame::makeWebView() {
    WebEngine* engine = ::webEngine();
    if (engine == nullptr) return false;
    SearchPageSetup setup;
    setup.hosts = {{kPageHost, std::make_shared<StaticWebViewHandler>(searchFrameSeams().pageFiles)},
                   {kApiHost, std::make_shared<ApiWebViewHandler>()},
                   {kDataHost, std::make_shared<DataWebViewHandler>()}};
    // Only the search page may command the window; the address is taken as
    // the message arrives.
    setup.messageName = "bridge_msg";
    setup.onMessage = [this](const std::string& message, const std::string& page) {
        if (!isSearchPageAddress(page)) return;
        CallAfter([this, text = wxString::FromUTF8(message)] { onBridgeMessage(text); });
    };
    // WebKitGTK has no page-defined regions that drag a window, so the window
    // keeps its caption and the page is told it cannot drag.
    setup.userScript = "window.isSupportDrag = false;";
    webPage = engine->makeSearchPage(this, std::move(setup));
    if (webPage == nullptr) return false;
    ++viewsMade;

    if (activityIndicator == nullptr) {
        activityIndicator =
            new wxActivityIndicator(this, wxID_ANY, wxPoint(0, 0), wxSize(20, 20), 0, "activityindicator");
        activityIndicator->Stop();
        activityIndicator->Hide();
    }
    sizer->Add(webPage->window(), 1, wxEXPAND);
    Layout();

    SearchServices& services = searchServices();
    services.freeze = [this] { freeze(); };
    services.thaw = [this] { thaw(); };
    services.startLoading = [this] { startLoading(); };
    services.stopLoading = [this] { stopLoading(); };
    services.dragSupported = [this] { return isDragSupported(); };
    return true;
}

void SearchFrame::makeFallback() {
    // Nothing is downloaded or run: the user is told what is missing.
    auto* message = new wxStaticText(
        this, wxID_ANY,
        wxString::FromUTF8(
            "⚠ 系统缺少网页组件 (WebKitGTK), 搜索窗口无法显示。\n请用系统的软件包管理器安装后重新启动Velisk。"),
        wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    auto* button = new wxButton(this, wxID_ANY, wxString::FromUTF8("退出Velisk"));
    button->Bind(wxEVT_BUTTON, [](wxCommandEvent&) {
        const auto& quit = searchFrameSeams().quit;
        if (quit)
            quit();
        else
            quitProgram();
    });
    sizer->AddStretchSpacer();
    sizer->Add(message, 0, wxALL | wxALIGN_CENTRE, 5);
    sizer->Add(button, 0, wxALL | wxALIGN_CENTRE, 5);
    sizer->AddStretchSpacer();
}

void SearchFrame::bindEscape() {
    // The web engine's widget takes keys before the toolkit's key-down
    // events, so Esc is caught on its way from the window to the focus.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE)
            Show(false);
        else
            event.Skip();
    });
}

void SearchFrame::registerHotkey() {
    unregisterHotkey(searchHotkeyId);
    auto& settings = SettingsStore::instance();
    const std::string major = settings.getString(SettingKeys::member_hotkey_major);
    const std::string minor = settings.getString(SettingKeys::member_hotkey_minor);
    const std::string key = settings.getString(SettingKeys::member_hotkey_key);
    auto handler = [this](int) { toggle(); };

    if (major.empty() || minor.empty()) {
        ::registerHotkey(searchHotkeyId, kDefaultModifiers, kSlashKey, handler);
        return;
    }
    if (key == "Disable") return;
    if (key.empty()) {
        ::registerHotkey(searchHotkeyId, kDefaultModifiers, kSlashKey, handler);
        return;
    }
    int modifiers = 0;
    if (major == "Shift") modifiers |= kHotkeyShift;
    if (major == "Ctrl" || minor == "Ctrl") modifiers |= kHotkeyCtrl;
    if (minor == "Alt") modifiers |= kHotkeyAlt;
    const int code = key[0] == '/' ? kSlashKey : static_cast<signed char>(key[0]);
    ::registerHotkey(searchHotkeyId, modifiers, code, handler);
}

void SearchFrame::toggle() { Show(!IsShown()); }

void SearchFrame::holdKeyboardForShow() {
    // Taken while the hotkey's key is still down: no key typed after it
    // reaches the window the user came from. A keyboard another program
    // holds is left alone, and the window shows as without the hold.
    if (!IsShown() && keyboardHold->take()) keyHold->hold();
}

bool SearchFrame::Show(bool show) {
    if (!show) {
        // Hiding takes the focus away, which the activation handler hears
        // while the window still counts as shown.
        if (hiding) return false;
        hiding = true;
        hideSteps();
        const bool hidden = wxFrame::Show(false);
        hiding = false;
        return hidden;
    }
    PasteHelper::instance().rememberTarget();
    // A show of the window already shown keeps the focus it has.
    if (!IsShown()) shownMark = focusMark();
    viewEnd.reset();
    // From the moment the window can have the keys, until its page can take them.
    if (webEngine && !pageTakesKeys) keyHold->hold();
    const bool viewMadeNow = webPage == nullptr && webEngine;
    if (GetClientSize() != wxSize(width, height)) SetClientSize(width, height);
    const int64_t since = hiddenSince;
    const int64_t at = now();
    CallAfter([this, since, at, viewMadeNow] { showStep(at - since, viewMadeNow); });
    const bool shown = wxFrame::Show(true);
    // Made once the window is on the screen: a view put into the window
    // while it is hidden again after an earlier show is never drawn.
    if (viewMadeNow) ensureWebView();
    // The window manager activates only a mapped window, so the request
    // follows the show; it comes as a pager's, which no focus rule refuses.
    raiseAndActivate(this);
    return shown;
}

void SearchFrame::showStep(int64_t elapsed, bool viewMadeNow) {
    if (elapsed > kRecentreAfter) CentreOnScreen(wxBOTH);
    if (webPage == nullptr) return;
    // A view made by this show loads the page by itself.
    if (!viewMadeNow) {
        if (elapsed >= kReloadAfter || pageEnded) {
            // Loaded afresh rather than reloaded: a reload before the first load
            // has committed, or while another page is shown, brings back that one.
            // The page host's replies are never cached.
            loadPage(true);
            pageEnded = false;
        } else {
            sendCommand(showCommand());
        }
    }
    webPage->focus();
}

void SearchFrame::hideSteps() {
    hiddenSince = now();
    ++hides;
    keyboardHold->give();
    keyHold->drop();
    if (webPage == nullptr) return;
    sendCommand(hideCommand());
    webPage->clearWebsiteData([this](bool) { ++clearsDone; });
    webPage->clearHistory();
    armViewEnd(searchFrameSeams().viewEndAfter);
}

void SearchFrame::armViewEnd(int64_t afterSeconds) {
    viewEnd = std::make_unique<DispatchTimer>();
    viewEnd->start(
        static_cast<uint64_t>(afterSeconds), 0, [this, hide = hides] { CallAfter([this, hide] { viewEndDue(hide); }); },
        false, fakeMainQueue());
}

// The timer's clock and the time of day may part (a suspend, a clock set
// back): the view ends only once both say the window has been hidden long
// enough, so the next show would have loaded the page afresh all the same.
void SearchFrame::viewEndDue(uint64_t hide) {
    if (hide != hides || IsShown() || webPage == nullptr || pageEnded) return;
    const int64_t left = searchFrameSeams().viewEndAfter - (now() - hiddenSince);
    if (left > 0) {
        armViewEnd(left);
        return;
    }
    endWebView();
}

void SearchFrame::endWebView() {
    viewEnd.reset();
    // The widget stays; the engine's page process goes, and the next show
    // loads the page afresh, which starts another.
    if (webPage->endPageProcess()) {
        pageEnded = true;
        pageTakesKeys = false;
    }
}

void SearchFrame::loadPage(bool afresh) {
    pageTakesKeys = false;
    if (IsShown()) keyHold->hold();
    if (afresh)
        webPage->load(webAddress(kPageHost, kSearchPagePath));
    else
        webPage->reload();
}

// The page says so once it has focused its search box at its start: the keys
// kept for it go to the box, in order, and the keys typed later follow them.
void SearchFrame::pageReady() {
    pageTakesKeys = true;
    if (!keyHold->holding() || keyboardHold->held()) return;
    handOnKeptKeys();
}

void SearchFrame::handOnKeptKeys() {
    if (webPage != nullptr && IsShown()) webPage->focus();
    keyHold->release();
}

void SearchFrame::onWebViewCreated() {
    // The view was told at its making that the page cannot drag the window.
    dragSupported = false;
    loadSite();
}

void SearchFrame::loadSite() {
    CallAfter([this] {
        if (webPage != nullptr) loadPage(true);
    });
}

void SearchFrame::freeze() {
    CallAfter([this] {
        if (webPage != nullptr) webPage->window()->Disable();
    });
}

void SearchFrame::thaw() {
    CallAfter([this] {
        if (webPage != nullptr) webPage->window()->Enable();
    });
}

void SearchFrame::startLoading() {
    if (webPage == nullptr) return;
    const wxSize outer = GetSize();
    activityIndicator->Move(outer.GetWidth() / 2, outer.GetHeight() / 2);
    webPage->window()->Hide();
    activityIndicator->Show();
    activityIndicator->Start();
}

void SearchFrame::stopLoading() {
    CallAfter([this] {
        if (webPage == nullptr) return;
        webPage->window()->Show();
        activityIndicator->Stop();
        activityIndicator->Hide();
        CallAfter([this] {
            if (webPage != nullptr) webPage->focus();
        });
    });
}

void SearchFrame::paste(std::string fileHash) {
    if (!isFileHash(fileHash)) return;
    clipobj clip;
    clip.file_hash = std::move(fileHash);
    if (!dbkeeper::fetch(clip).present() || clip.invalid()) return;
    ClipboardManager::instance()->setClipboard(clip);
    // Bringing the target back takes the focus from this window, which then
    // hides; with no window to bring back it hides first, or the keystroke
    // would land in the page.
    if (!PasteHelper::instance().activateTarget()) Show(false);
    PasteHelper::instance().sendPaste();
}

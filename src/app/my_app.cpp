#include "app/my_app.h"

#include <cstdio>

#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/taskbar.h>
#include <wx/utils.h>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/pull_ops.h"
#include "api/push_ops.h"
#include "api/update_helper.h"
#include "app/data_upgrade.h"
#include "app/legacy_settings.h"
#include "app/startup_check.h"
#include "app/startup_store.h"
#include "app/startup_timing.h"
#include "app/toolkit_handoff.h"
#include "base/base64.h"
#include "capture/clipboard_manager.h"
#include "capture/paste_helper.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "core/system_proxy.h"
#include "keys/e2ee_manager.h"
#include "menu/menu_manager.h"
#include "menu/menu_services.h"
#include "platform/power_resume.h"
#include "platform/program_end.h"
#include "platform/toolkit_warmup.h"
#include "platform/window_icon.h"
#include "plugins/plugin_services.h"
#include "search/old_search_frame.h"
#include "search/search_frame.h"
#include "search/search_services.h"
#include "store/favourite_manager.h"
#include "store/store_gate.h"
#include "sync/mqtt_client.h"
#include "sync/push_worker.h"
#include "sync/sync_manager.h"
#include "sync/traffic_manager.h"
#include "ui/account/e2ee_frame.h"
#include "ui/interface_locale.h"
#include "ui/settings/setting_frame.h"
#include "ui/status/traffic_frame.h"
#include "ui/status/update_frame.h"
#include "ui/status/update_prompt.h"
#include "ui/status/welcome_frames.h"

const char* webViewFlagList() {
    return "--enable-features=msWebView2EnableDraggableRegions "
           "--disable-cache "
           "--disk-cache-size=1 "
           "--media-cache-size=1 "
           "--disable-application-cache "
           "--disable-offline-load-stale-cache "
           "--disable-extensions "
           "--disable-component-update "
           "--disable-background-networking "
           "--disable-sync "
           "--disable-features=RendererCodeIntegrity "
           "--disable-gpu "
           "--inprivate "
           "--disable-features=ServiceWorker "
           "--disable-component-update "
           "--aggressive-cache-discard ";
}

wxTaskBarIcon* makeTrayIcon() {
    auto* icon = new wxTaskBarIcon();
    icon->SetIcon(wxBitmapBundle(loadIcon("64-mac-task.png")), "");
    icon->Bind(wxEVT_TASKBAR_LEFT_DOWN, onTrayClick);
    icon->Bind(wxEVT_TASKBAR_RIGHT_DOWN, onTrayClick);
    return icon;
}

// The tray's logo, in the sizes window managers ask for, on every window that
// sets no icon of its own (the search windows, the popup's, the dialogs).
static void setProgramWindowIcon() {
    const wxImage logo = loadBitmap("64-mac-task.png").ConvertToImage();
    if (!logo.IsOk()) return;
    wxIconBundle icons;
    for (int size : {16, 24, 32, 48, 64}) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(logo.GetWidth() == size ? logo : logo.Scale(size, size, wxIMAGE_QUALITY_HIGH)));
        icons.AddIcon(icon);
    }
    setDefaultWindowIcons(icons);
}

void onTrayClick(wxTaskBarIconEvent&) {
    PasteHelper& paste = PasteHelper::instance();
    const NativeWindow window = paste.findAppWindow();
    if (window != desktopWindow()) {
        // Its activation takes the focus from a shown search window, which
        // hides. The window manager activates it asynchronously; the target
        // is taken once it has (or after a short wait).
        requestActivation(window);
        for (int i = 0; i < 50 && activeWindow() != window; ++i) wxMilliSleep(10);
        paste.rememberTarget();
    } else {
        // No other program's window: the desktop is not given the focus (the
        // window manager would hand it straight back). A shown search window
        // hides as for the popup hotkey and keeps the target it recorded.
        const auto& hideSearch = menuServices().hideSearchWindows;
        if (!(hideSearch && hideSearch())) paste.rememberTarget();
    }
    MenuManager* menu = MenuManager::instance();
    menu->CallAfter([menu] { menu->showMenu(); });
}

void sendInitRequest() { ApiClient::instance().send(std::make_shared<clip::request::init>(), onInitResponse); }

void onInitResponse(std::shared_ptr<clip::response::base> reply, int code) {
    if (code != 0) return;
    const auto init = std::dynamic_pointer_cast<clip::response::init>(reply);
    if (!init || init->status != 200) return;
    if (init->token_expire != 0) AppInfo::logout();
    if (init->code != 0) return;
    SettingsStore& settings = SettingsStore::instance();
    const std::string key = base64DecodeOrEmpty(init->public_key);
    if (!key.empty()) settings.write(SettingKeys::encrypt_public_key, key);
    settings.setString(SettingKeys::init_homepage, init->homepage);
    settings.setString(SettingKeys::init_developer, init->developer);
    settings.setString(SettingKeys::init_e2ee, init->e2ee);
    settings.setString(SettingKeys::init_datasafe, init->datasafe_url);
    settings.setString(SettingKeys::init_feedback, init->feedback);
    settings.setString(SettingKeys::init_help_home_url, init->help_home_url);
    settings.setString(SettingKeys::init_help_member, init->help_member);
}

// The menus' and the search window's pulls, favourite changes and cloud deletes.
static void wireSyncEntries() {
    using clip::sync::SyncManager;
    using clip::sync::SyncTask;
    MenuServices& menu = menuServices();
    menu.quickPull = [](std::function<void(bool ok)> done) {
        ApiClient::instance().send(std::make_shared<clip::request::pull>(),
                                   [done](std::shared_ptr<clip::response::base> reply, int code) {
                                       if (done) done(code == 0 && reply && reply->status == 200 && reply->code == 0);
                                   });
    };
    menu.fullPull = [](std::function<void()> done) { SyncManager::instance().sync(SyncTask::NonFavourites, done); };
    menu.fullPullFavourites = [](std::function<void()> done) {
        SyncManager::instance().sync(SyncTask::Favourites, done);
    };
    menu.pullFavourites = [](std::function<void()> done) { FavouriteManager::pullFavourites(done); };
    menu.favouriteChanged = [](const clipobj& clip) { FavouriteManager::recordChange(clip); };
    searchServices().favouriteChanged = [](const clipobj& clip) { FavouriteManager::recordChange(clip); };
    // A synced clip goes once the service has deleted it; the reply's parse
    // removes its rows and files, and other devices learn of it from the service.
    const auto cloudDelete = [](const clipobj& clip, std::function<void(bool ok)> done) {
        auto request = std::make_shared<clip::request::push_delete>();
        request->clip = clip;
        ApiClient::instance().send(request, [done](std::shared_ptr<clip::response::base> reply, int code) {
            if (done) done(code == 0 && reply && reply->status == 200 && reply->code == 0);
        });
    };
    menu.cloudDelete = cloudDelete;
    searchServices().cloudDelete = cloudDelete;
}

// The windows of the popup menu's settings, data-safe and usage entries.
static void wireSettingsWindows() {
    MenuServices& menu = menuServices();
    menu.showSettings = [] { SettingFrame::instance()->Show(true); };
    menu.selectSettingsPage = [](int page) { SettingFrame::instance()->selectPage(page); };
    menu.clearHistory = [] { SettingFrame::instance()->clearHistory(); };
    menu.showDataSafe = [] { E2EEFrame::instance()->Show(true); };
    menu.showUsage = [] { TrafficFrame::instance()->Show(true); };
}

// The version check: the hidden update window's daily check, the update
// framework's silent check now, and the interactive one of the popup menu and
// the about page.
static void startUpdateChecks() {
    UpdateFrame::instance()->Show(false);
    installUpdatePrompt();
    menuServices().checkForUpdate = [] { UpdateHelper::instance().check(true); };
    UpdateHelper::instance().check(false);
}

void greetFirstStart() {
    const std::optional<int> page = welcomePageIndex();
    if (!page) return;
    makeWelcomeWindow(*page)->Show(true);
    SettingsStore& settings = SettingsStore::instance();
    const std::string key = SettingKeys::info_welcome;
    settings.setBool(key, true);
    settings.setBool(key + AppInfo::kVersion, true);
}

void setupLocale() {
    if (setupInterfaceLocale()) return;
    std::printf("the toolkit's message catalogue for zh_CN was not found: its own labels stay English\n");
    std::fflush(stdout);
}

MyApp::MyApp() = default;
MyApp::~MyApp() = default;

// Each step may rely on the services brought up before it. Only a device id
// that cannot be read, checked before anything is touched, and a clip store
// that cannot be opened at all stop start-up.
bool MyApp::OnInit() {
    // First, before anything asks the toolkit to lay out text.
    holdInterfaceTextLanguage();
    handGuiWorkToToolkit();
    if (!deviceIdAllowsStartUp()) return false;
    if (needsDataFolderMove()) moveDataFolder();
    // Detected once and cached; nothing here uses the value.
    systemProxy();
    wxSetEnv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", webViewFlagList());
    setupLocale();
    // GTK follows the desktop's light or dark theme by itself.
    wxInitAllImageHandlers();
    setProgramWindowIcon();
    migrateLegacySettings();
    // The store opens, is checked and upgraded elsewhere while the tray icon,
    // the hotkeys and the menu come up; capture and the menus wait for it,
    // and nothing is written before its check has decided.
    openStoreInBackground();
    warmUpToolkit();
    ClipboardManager::instance()->catchClipboard();
    MenuManager::instance()->Centre(wxBOTH);
    MenuManager::instance()->Show(false);
    OldSearchFrame::instance();
    SearchFrame::instance();
    MenuServices& menu = menuServices();
    // The worker's selection is a store query: the GUI thread hands it over.
    const auto runPushWorker = [] { dispatch_async(fakeMainQueue(), [] { PushWorker::instance().run(); }); };
    menu.runPushWorker = runPushWorker;
    menu.overUsageLimit = [] { return TrafficManager::instance().isOverLimit(); };
    menu.nearUsageLimit = [] { return TrafficManager::instance().isNearLimit(); };
    searchServices().runPushWorker = runPushWorker;
    menu.showSearch = [] { SearchFrame::instance()->Show(true); };
    menu.hideSearchWindows = [] {
        bool wasShown = false;
        // The native window first, then the web one.
        for (wxFrame* window : std::initializer_list<wxFrame*>{OldSearchFrame::instance(), SearchFrame::instance()}) {
            if (!window->IsShown()) continue;
            window->Show(false);
            wasShown = true;
        }
        return wasShown;
    };
    wireSyncEntries();
    wireSettingsWindows();
    markStartup("search-window");

    // Without a tray host the icon is simply not shown.
    trayIcon = makeTrayIcon();
    markStartup("tray-icon");
    // On the GUI thread only: once the program ends, it does not run at all.
    storeGate::whenSettled([this](storeGate::State) { CallAfter([this] { onStoreSettled(); }); });

    powerWatch = std::make_unique<PowerResumeWatch>([this] { onPowerResume(); });
    return true;
}

// What needs the store, or must not happen when it cannot be opened: the
// cloud's start-up request, the plugins (their folders are in the data
// folder, whose temporary one the store's steps have cleared by now; the
// menus ask for them only when they open), the push receiver, the push of
// what the last run left marked changed, the update checks and the greeting.
void MyApp::onStoreSettled() {
    if (storeGate::state() != storeGate::State::ready) {
        // Without its history the program cannot work: say why and end.
        const std::string error = storeOpenError();
        std::printf("%s\n", error.c_str());
        std::fflush(stdout);
        wxMessageBox(wxString::FromUTF8("无法打开剪贴板历史数据库, Velisk 无法启动。\n\n") + wxString::FromUTF8(error),
                     "Velisk", wxOK | wxICON_ERROR);
        quitProgram();
        return;
    }
    sendInitRequest();
    loadPlugins();
    MqttClient::instance().start();
    // A clip still marked changed (its push cut short by the end of the last
    // run) goes out now rather than at the next copy, pull or notice.
    dispatch_async(fakeMainQueue(), [] {
        if (E2EEManager::instance().isReady()) PushWorker::instance().run();
    });
    startUpdateChecks();
    greetFirstStart();
}

int MyApp::OnExit() {
    // A store still opening is not cut off by the end of the process.
    waitForStoreSteps(std::chrono::minutes(1));
    stopHandingGuiWorkToToolkit();
    if (trayIcon) trayIcon->RemoveIcon();
    MqttClient::instance().disconnect();
    UpdateHelper::instance().cleanup();
    // Captures, store writes and index steps already queued finish (2 s at most);
    // pending timers are dropped and no other queue is waited for.
    drainQueuesAtExit({"clipbaord queue", "clipdb", "search index"}, std::chrono::seconds(2));
    return wxApp::OnExit();
}

void MyApp::onPowerResume() {
    CallAfter([] {
        // After a sleep: the silent update check and the push receiver's restart.
        UpdateHelper::instance().check(false);
        MqttClient::instance().start();
    });
}

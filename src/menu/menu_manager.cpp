#include "menu/menu_manager.h"

#include <chrono>
#include <mutex>

#include <wx/utils.h>

#include "capture/paste_helper.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "menu/clip_menu.h"
#include "menu/menu_services.h"
#include "platform/hotkeys.h"
#include "platform/popup_menus.h"
#include "platform/program_end.h"
#include "store/store_gate.h"

namespace {

constexpr const char* kAcceleratorKeys = "12345QWERTASDGXCVBN67890YUIOPJ";

// Alt+Shift+V.
constexpr int kDefaultModifiers = kHotkeyAlt | kHotkeyShift;
constexpr int kDefaultKey = 86;

// How long a menu asked for while the store opens waits for the history.
constexpr std::chrono::milliseconds kStoreWait{1000};

}  // namespace

MenuManager* MenuManager::instance() {
    static MenuManager* manager = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { manager = new MenuManager(); });
    return manager;
}

MenuManager::MenuManager()
    // GTK fixes a window's decorations when it is made, so the borderless
    // tool-window style is given here rather than set afterwards.
    : wxFrame(nullptr, wxID_ANY, "MenuManager", wxDefaultPosition, wxSize(1, 1),
              wxNO_BORDER | wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR) {
    for (const char* key = kAcceleratorKeys; *key != '\0'; ++key) accelerators.emplace_back(1, *key);
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent&) {});
    realizeWithoutShowing(this);

    popupMenu = new wxMenu(wxString(), 0);
    favouritesMenu = new wxMenu(wxString(), 0);
    favouritesItem = new wxMenuItem(nullptr, kFavouritesId, toolkitMenuLabel(wxString::FromUTF8("收藏\t&F")),
                                    wxString(), wxITEM_NORMAL, favouritesMenu);
    favouritesItem->SetBitmap(loadBitmapBundle("submenu_fav"));
    syncMenu = new wxMenu(wxString(), 0);
    syncItem = new wxMenuItem(nullptr, kSyncId, toolkitMenuLabel(wxString::FromUTF8("同步\t&Z")), wxString(),
                              wxITEM_NORMAL, syncMenu);
    syncItem->SetBitmap(loadBitmapBundle("sync"));

    buildFavouritesMenu();
    buildMenu();
    if (AppInfo::isLoggedIn() && E2EEManager::instance().isReady()) buildSyncMenu();

    // The favourites and sync submenus have no handler of their own: their
    // commands come here too. A handled command goes no further.
    popupMenu->Bind(wxEVT_MENU, &MenuManager::OnPopupClick, this);
    favouritesMenu->Bind(wxEVT_MENU, &MenuManager::OnPopupClick, this);
    syncMenu->Bind(wxEVT_MENU, &MenuManager::OnPopupClick, this);
    // A dismissed popup, or a choice that shows no window of ours, brings the
    // paste target back; a window a choice showed keeps the focus it was given.
    // The choice is made after the close, so it is looked at later.
    popupMenu->Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& event) {
        event.Skip();
        CallAfter([this] {
            if (!choiceShowedWindow) PasteHelper::instance().activateTarget();
        });
    });

    registerHotkey();
    NotificationCenter::instance().addObserver(
        this, NotificationNames::hotkey_gmenu_changed,
        [this](std::shared_ptr<void>) { CallAfter([this] { registerHotkey(); }); });
}

MenuManager::~MenuManager() {
    unregisterHotkey(menuHotkeyId);
    clearMenu();
    delete popupMenu;
    delete favouritesItem;
    delete syncItem;
}

bool MenuManager::registerHotkey() {
    unregisterHotkey(menuHotkeyId);
    auto& settings = SettingsStore::instance();
    const std::string major = settings.getString(SettingKeys::setting_hotkey_major);
    const std::string minor = settings.getString(SettingKeys::setting_hotkey_minor);
    const std::string key = settings.getString(SettingKeys::setting_hotkey_key);
    auto handler = [this](int) { onHotkey(); };

    if (major.empty() || minor.empty() || key.empty())
        return ::registerHotkey(menuHotkeyId, kDefaultModifiers, kDefaultKey, handler);
    if (key == "Disable") return false;
    int modifiers = 0;
    if (major == "Ctrl") modifiers |= kHotkeyCtrl;
    if (major == "Shift") modifiers |= kHotkeyShift;
    if (minor == "Ctrl") modifiers |= kHotkeyCtrl;
    if (minor == "Alt") modifiers |= kHotkeyAlt;
    const int code = static_cast<signed char>(key[0]);
    return ::registerHotkey(menuHotkeyId, modifiers, code, handler);
}

bool MenuManager::hotkeyActive() const { return hotkeyRegistered(menuHotkeyId); }

void MenuManager::onHotkey() {
    // A shown search window keeps the target it recorded when it was shown.
    const auto& hideSearch = menuServices().hideSearchWindows;
    if (!(hideSearch && hideSearch())) PasteHelper::instance().rememberTarget();
    CallAfter([this] { showMenu(); });
}

void MenuManager::showMenu() {
    if (showing || programEnding()) return;
    showing = true;
    // Asked for while the store opens: a moment's wait for the history, then
    // what can be shown.
    if (storeGate::waitFor(kStoreWait) == storeGate::State::ready && !favouritesCounted) buildFavouritesMenu();
    buildMenu();
    // The window is never mapped; the menu opens at the pointer
    // (DoPopupMenu), measured for what it holds now.
    placeMenuAnew(popupMenu);
    choiceShowedWindow = false;
    PopupMenu(popupMenu);
    // Emptied now rather than by the next build, which then has less to do
    // between the hotkey and the menu on screen.
    CallAfter([this] { clearMenu(); });
    CallAfter([this] { buildFavouritesMenu(); });
    showing = false;
}

bool MenuManager::DoPopupMenu(wxMenu* menu, int, int) { return popUpAtPointer(this, menu); }

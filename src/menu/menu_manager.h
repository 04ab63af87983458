// The popup menu of recent clips, favourites and the program's commands, and
// the hidden tool window that owns it and its global hotkey (Alt+Shift+V by
// default). GUI thread only, except where a comment says otherwise.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/bmpbndl.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "store/clipobj.h"

class ClipMenu;

class MenuManager : public wxFrame {
public:
    static constexpr int menuHotkeyId = 1314;
    static constexpr int searchHotkeyId = 666;

    // Fixed command ids.
    static constexpr int kSettingsId = 100;
    static constexpr int kSyncId = 101;
    static constexpr int kQuickSyncId = 102;
    static constexpr int kFullSyncId = 103;
    static constexpr int kLoginId = 104;
    static constexpr int kDataSafeId = 105;
    static constexpr int kSearchId = 106;
    static constexpr int kPluginsId = 108;
    static constexpr int kFavouritesId = 109;
    static constexpr int kSyncFavouritesId = 110;
    static constexpr int kClearId = 111;
    static constexpr int kNewVersionId = 112;
    static constexpr int kUsageId = 113;
    static constexpr int kQuitId = 5006;

    // Made on the first call (GUI thread); kept for the life of the process.
    static MenuManager* instance();

    // (Re-)registers the popup hotkey from "setting::hotkey::*"; false when
    // nothing was registered (switched off, or the key is taken or no key).
    bool registerHotkey();
    // The hotkey was pressed.
    void onHotkey();
    // Opens the popup menu at the pointer and returns when it has closed;
    // nothing while it is already open or once the program is ending.
    void showMenu();

    void buildMenu();
    // Empties the favourites submenu and notes whether the popup shows it; its
    // entries are made when it opens.
    void buildFavouritesMenu();
    void buildSyncMenu();
    void clearMenu();
    void clearFavouritesMenu();
    void clearSyncMenu();
    void appendClipItems(const clipobj_list& clips, wxMenu* target, bool signedIn);
    ClipMenu* clipSubMenu(const clipobj& clip, bool signedIn, int accelerator);
    // Appends the actions on the clip to an empty clip submenu.
    void fillClipSubMenu(ClipMenu* menu, const clipobj& clip, bool signedIn, int accelerator);
    std::string clipLabel(const clipobj& clip);
    wxBitmapBundle clipIcon(const clipobj& clip);

    void OnPopupClick(wxCommandEvent& event);
    void OnSubMenuClick(wxCommandEvent& event);
    // Completions: the quick pull and the delete on the "fake main queue",
    // the full pull on the GUI thread.
    void onQuickSyncDone(bool ok);
    void onFullSyncDone();
    void onDeleteDone(const clipobj& clip, bool ok);
    // Background queue: writes an image clip's data to the desktop folder.
    static void saveToDesktop(clipobj clip);

    wxMenu* popup() const { return popupMenu; }
    wxMenu* favourites() const { return favouritesMenu; }
    wxMenu* sync() const { return syncMenu; }
    bool isShowing() const { return showing; }
    // The hotkey holds its key: its registration succeeded and no later
    // change of the keyboard map lost it.
    bool hotkeyActive() const;

private:
    MenuManager();
    ~MenuManager() override;

    // The popup call comes here: the menu opens at the pointer, on the
    // pointer's monitor, wherever this never-shown window stands; the
    // position asked for is not used.
    bool DoPopupMenu(wxMenu* menu, int x, int y) override;

    void fillFavouritesMenu();
    // Clears a menu; the reused items are taken out, not deleted.
    void clearItems(wxMenu* menu);
    wxMenuItem* appendFixed(wxMenu* menu, int id, const char* label, const char* bitmap, bool enabled = true);

    std::vector<std::string> accelerators;
    wxMenu* popupMenu = nullptr;
    wxMenu* favouritesMenu = nullptr;
    wxMenuItem* favouritesItem = nullptr;
    wxMenu* syncMenu = nullptr;
    wxMenuItem* syncItem = nullptr;
    // Signed in, or there are favourites: the popup shows the favourites item.
    bool favouritesDue = false;
    bool favouritesCounted = false;  // favouritesDue took the store's favourites into account
    bool showing = false;
    // A choice of the open popup showed a window of ours, which keeps the
    // focus when the popup has closed.
    bool choiceShowedWindow = false;
};

// The folder the desktop save writes to: the XDG desktop folder when it
// exists, else the home folder.
std::filesystem::path desktopFolder();

// The settings window's first page: start with the session, put clips from
// other devices on the clipboard, the clear entry of the popup menu, the popup
// menu's hotkey (and the search window's, in its own dialog), the paste key,
// the folder for saved files, the proxy, and emptying the history. Every
// control stores its setting as soon as it changes.
#pragma once

#include "ui/settings/base_panel.h"
#include "ui/settings/hotkey_choices.h"
#include "ui/window_life.h"

class wxButton;
class wxChoice;
class wxCommandEvent;
class wxStaticText;

class GeneralPanel : public BasePanel {
public:
    explicit GeneralPanel(wxWindow* parent);

    // Asks, then empties the history but the favourites: through the service
    // while signed in, here only while signed out. Ends with a message box.
    void clearHistory();

    void loadMenuHotkey() { hotkey_.load(); }
    void saveMenuHotkey() { hotkey_.save(); }
    void disableMenuHotkey() { hotkey_.disable(); }

    wxChoice* majorModifier() const { return hotkey_.major(); }
    wxChoice* minorModifier() const { return hotkey_.minor(); }
    wxChoice* hotkeyKey() const { return hotkey_.key(); }

    void onAutoStart(wxCommandEvent& event);
    void onAutoSetClipboard(wxCommandEvent& event);
    void onShowCleanup(wxCommandEvent& event);
    void onPasteKey(wxCommandEvent& event);
    void chooseDownloadFolder();
    void onProxyButton();
    // The search window's hotkey, in a dialog over the page.
    void onSearchHotkeyButton();

private:
    // Deletes every clip but the favourites and the data folders but the
    // favourites' and the previews'. Not on the GUI thread.
    static void clearLocally();

    HotkeyChoices hotkey_;
    wxButton* downloadFolderButton_;
    wxStaticText* downloadPathLabel_;
    WindowLife life_;
};

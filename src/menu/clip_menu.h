// Menus whose entries act on one clip: each ClipMenuItem carries the action,
// its own copy of the clip and a text argument, so a click handler needs
// nothing but the item found by the event's id.
#pragma once

#include <string>

#include <wx/menu.h>

#include "store/clipobj.h"

enum ClipMenuItemKind : int {
    kClipActionNone = 0,
    kClipPaste = 1,
    kClipBatchPasteUpward = 2,
    kClipPluginOnClip = 3,
    kClipPluginOnText = 4,
    kClipFavourite = 5,
    kClipUnfavourite = 6,
    kClipDelete = 7,
    kClipRemovePrivacy = 8,
    kClipSaveToDesktop = 9,
};

class ClipMenu : public wxMenu {
public:
    ClipMenu();
    ~ClipMenu() override;
};

class ClipMenuItem : public wxMenuItem {
public:
    // A fresh toolkit id, not yet in a menu, kind 0.
    explicit ClipMenuItem(const wxString& label);
    ClipMenuItem(const wxString& label, std::string extra);
    ~ClipMenuItem() override;

    // Makes an item of the kind and appends it to `menu`, which then owns it.
    // The toolkit reads an item's bitmap when it is appended, so it is given here.
    static ClipMenuItem* create(wxMenu* menu, const wxString& label, int kind, const std::string& extra,
                                const wxBitmapBundle& bitmap = wxBitmapBundle());
    // The clip item of a menu event: looked up by id in `menu` and its submenus;
    // null when the id names no ClipMenuItem there.
    static ClipMenuItem* find(wxMenu* menu, int id);

    int kind() const { return kind_; }
    void setKind(int kind) { kind_ = kind; }

    // The plugin's bundle id (kinds 3 and 4), the clip's file hash (kind 7).
    std::string extra;
    clipobj clip;
    // The input text of kind 4.
    std::string text;

private:
    int32_t kind_ = kClipActionNone;
};

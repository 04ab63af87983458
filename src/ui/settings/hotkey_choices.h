// The three drop-down choices of a hotkey editor (first modifier, second
// modifier, key) and the rules both editors share: the popup menu's hotkey on
// the general page and the search window's hotkey in its dialog. Each change
// is stored at once in three settings and announced, so that the window owning
// the hotkey registers it again. GUI thread.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

class wxChoice;
class wxCommandEvent;
class wxWindow;

// What tells the two editors apart: where they store, what they offer, what
// they show when nothing is stored, whom they tell.
struct HotkeyKind {
    const char* majorSetting;
    const char* minorSetting;
    const char* keySetting;
    std::vector<std::string> keys;  // after "无"
    const char* defaultKey;         // shown with "Shift" + "Alt" when nothing is stored
    const char* changed;            // the notification posted after a write
};

// The popup menu's hotkey: "setting::hotkey::*", keys "A" to "Z", Shift+Alt+V.
const HotkeyKind& menuHotkeyKind();
// The search window's hotkey: "member::hotkey::*", keys "A" to "Z" and "/", Shift+Alt+/.
const HotkeyKind& searchHotkeyKind();

class HotkeyChoices {
public:
    // The stored word for "无".
    static constexpr const char* kDisabled = "Disable";

    // Makes the three choices as children of `parent`; nothing is loaded or bound yet.
    HotkeyChoices(wxWindow* parent, const HotkeyKind& kind);

    wxChoice* major() const { return major_; }
    wxChoice* minor() const { return minor_; }
    wxChoice* key() const { return key_; }

    // Shows the stored hotkey; stores nothing.
    void load();
    // Stores the three choices and tells the owner, unless the key shows "无".
    void save();
    // Stores "Disable" three times and tells the owner.
    void disable();
    // Binds the choices' events to onChoice; `owner` receives the deferred saves.
    void bind(wxWindow* owner);
    // A choice changed: keeps the modifiers apart, fills in a key, and stores
    // (later on the GUI thread) or switches the hotkey off. The event goes on.
    void onChoice(wxCommandEvent& event);

private:
    // Stores `choice`'s text under `setting`, "Disable" for "无"; a choice
    // without a selection stores nothing.
    void store(const char* setting, wxChoice* choice);

    const HotkeyKind& kind_;
    wxWindow* owner_ = nullptr;
    wxChoice* major_;
    wxChoice* minor_;
    wxChoice* key_;
};

// The dialog that sets the search window's global hotkey: first modifier,
// second modifier and key, each stored as soon as it changes. Offered from the
// general settings page.
#pragma once

#include <wx/dialog.h>

#include "ui/settings/hotkey_choices.h"

class MBSearchHotkey : public wxDialog {
public:
    explicit MBSearchHotkey(wxWindow* parent);

    void loadHotkey() { hotkey_.load(); }
    void saveHotkey() { hotkey_.save(); }
    void disableHotkey() { hotkey_.disable(); }
    void onHotkeyChoice(wxCommandEvent& event) { hotkey_.onChoice(event); }

    wxChoice* firstModifier() const { return hotkey_.major(); }
    wxChoice* secondModifier() const { return hotkey_.minor(); }
    wxChoice* key() const { return hotkey_.key(); }

private:
    HotkeyChoices hotkey_;
};

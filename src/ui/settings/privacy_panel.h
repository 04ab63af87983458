// The settings window's privacy page: switches for the sensitive-content filter
// of clipboard capture, the built-in keywords it uses, and the user's own
// keywords (simple regular expressions). Every change is stored at once.
#pragma once

#include "ui/settings/base_panel.h"

class wxCommandEvent;
class wxEditableListBox;
class wxListEvent;

class PrivacyPanel : public BasePanel {
public:
    // The parent is the settings window's notebook.
    explicit PrivacyPanel(wxWindow* parent);
    ~PrivacyPanel() override;

    // Hands the editable list's entries, in list order, to the filter, which
    // stores them and applies them at once.
    void saveUserKeywords();

    wxEditableListBox* keywordList() const { return userKeywords_; }

private:
    void onSwitchChanged(wxCommandEvent& event, const char* key);
    void onDefaultKeywordsChanged(wxCommandEvent& event);
    void onKeywordEdited(wxListEvent& event);
    void onKeywordDeleted(wxListEvent& event);

    wxEditableListBox* userKeywords_ = nullptr;
};

/*
 * Lays out three columns (switches, built-in keywords, the user's keyword editor), fills them from
 * SettingsStore and SensitiveKeywordManager, and only then binds the handlers. A check box writes
 * its setting directly from its event. The keyword editor works in two steps: its handlers only
 * queue saveUserKeywords, which later reads the entire list and hands it to the manager.
 */
#include "ui/settings/privacy_panel.h"

#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/editlbox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "capture/sensitive_keyword_manager.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

PrivacyPanel::PrivacyPanel(wxWindow* parent)
    : BasePanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL) {
    SettingsStore& settings = SettingsStore::instance();
    SensitiveKeywordManager& filter = SensitiveKeywordManager::instance();
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);

    auto* switches = new wxBoxSizer(wxVERTICAL);
    auto* monitor = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("开启隐私识别"));
    auto* files = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("文件作为隐私"));
    auto* images = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("图片作为隐私"));
    for (wxCheckBox* box : {monitor, files, images}) {
        switches->AddSpacer(20);
        switches->Add(box, 0, wxLEFT, 20);
    }
    // The number is a proportion, not pixels: equal values above and below the picture share the
    // free height and keep it in the middle.
    switches->AddStretchSpacer(80);
    switches->Add(new wxStaticBitmap(this, wxID_ANY, loadIcon("privacy-128.png")));
    switches->AddStretchSpacer(80);
    sizer->Add(switches, 0, wxEXPAND);

    auto* builtIn = new wxBoxSizer(wxVERTICAL);
    auto* useDefaults = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("默认关键字:"));
    auto* defaults = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(50, -1), 0, nullptr, wxLB_SINGLE);
    builtIn->AddSpacer(20);
    builtIn->Add(useDefaults);
    builtIn->AddSpacer(20);
    // Proportion 1 lets the list take the height left in its column. The column itself has
    // proportion 0 in the outer sizer, so extra width goes to the user's keywords instead.
    builtIn->Add(defaults, 1, wxEXPAND);
    sizer->Add(builtIn, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 20);

    auto* own = new wxBoxSizer(wxVERTICAL);
    userKeywords_ =
        new wxEditableListBox(this, wxID_ANY, wxString::FromUTF8("自定义关键字(简单正则):"), wxDefaultPosition,
                              wxSize(30, -1), wxEL_ALLOW_NEW | wxEL_ALLOW_EDIT | wxEL_ALLOW_DELETE | wxEL_NO_REORDER);
    own->AddSpacer(20);
    own->Add(userKeywords_, 1, wxEXPAND);
    sizer->Add(own, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 20);

    monitor->SetValue(settings.getBool(SettingKeys::setting_privacy_monitor_sensitive_data, true));
    files->SetValue(settings.getBool(SettingKeys::setting_privacy_file_as_sensitive, true));
    images->SetValue(settings.getBool(SettingKeys::setting_privacy_image_as_sensitive, true));
    useDefaults->SetValue(settings.getBool(SettingKeys::setting_privacy_default_sensitive_keywords, true));

    const wxString saving = wxString::FromUTF8("选择此项目可节省用量, 避免每日超量");
    files->SetToolTip(saving);
    images->SetToolTip(saving);

    // Inserting at index 0 reverses the order: keywords a, b, c are listed as c, b, a.
    for (const std::string& keyword : filter.defaultKeywords()) defaults->Insert(wxString::FromUTF8(keyword), 0);

    wxArrayString entries;
    for (const std::string& keyword : filter.userKeywords()) entries.Add(wxString::FromUTF8(keyword));
    userKeywords_->SetStrings(entries);

    monitor->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        onSwitchChanged(event, SettingKeys::setting_privacy_monitor_sensitive_data);
    });
    files->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        onSwitchChanged(event, SettingKeys::setting_privacy_file_as_sensitive);
    });
    images->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        onSwitchChanged(event, SettingKeys::setting_privacy_image_as_sensitive);
    });
    useDefaults->Bind(wxEVT_CHECKBOX, &PrivacyPanel::onDefaultKeywordsChanged, this);
    // Bound on the editable list itself, so that these run before its own
    // handling of the list's events.
    userKeywords_->Bind(wxEVT_LIST_END_LABEL_EDIT, &PrivacyPanel::onKeywordEdited, this);
    userKeywords_->Bind(wxEVT_LIST_DELETE_ITEM, &PrivacyPanel::onKeywordDeleted, this);

    // The list inside the editable list keeps the background it was made
    // with while its text follows the desktop: after a switch between light
    // and dark both are taken from the system again.
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        // Skip() lets the normal colour handling go on, and CallAfter puts the new colours in
        // after it, so that they are not overwritten by it.
        event.Skip();
        CallAfter([this] {
            wxListCtrl* list = userKeywords_->GetListCtrl();
            // Both colours are set together from the system's list box pair, so text and
            // background match in light and dark.
            list->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
            list->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT));
            list->Refresh();
        });
    });

    SetSizer(sizer);
}

// Deleted while this object is still a complete PrivacyPanel, since the list's handlers are bound
// to it. The child leaves the panel's list of children, so the base destructor does not delete it
// a second time.
PrivacyPanel::~PrivacyPanel() { delete userKeywords_; }

// Shared by the check boxes; `key` names the setting, and the event carries the state after the
// click. It only stores: a caller whose change needs more must do that itself.
void PrivacyPanel::onSwitchChanged(wxCommandEvent& event, const char* key) {
    SettingsStore::instance().setBool(key, event.IsChecked());
}

void PrivacyPanel::onDefaultKeywordsChanged(wxCommandEvent& event) {
    // The setting is written first, because rebuild() is given no value and has to find the new
    // state in the store.
    onSwitchChanged(event, SettingKeys::setting_privacy_default_sensitive_keywords);
    SensitiveKeywordManager::instance().rebuild();
}

// The list takes the new text, or drops the entry, only after these handlers:
// the save is queued behind it.
void PrivacyPanel::onKeywordEdited(wxListEvent& event) {
    // These handlers run before the editable list's own one, which would not see the event without
    // Skip(). A cancelled edit is not told apart: it queues a save too, of an unchanged list.
    event.Skip();
    CallAfter(&PrivacyPanel::saveUserKeywords);
}

void PrivacyPanel::onKeywordDeleted(wxListEvent& event) {
    event.Skip();
    // With entries a, b, c and b being deleted, reading the list here would still give all three;
    // the queued call reads a, c.
    CallAfter(&PrivacyPanel::saveUserKeywords);
}

void PrivacyPanel::saveUserKeywords() {
    wxArrayString entries;
    // GetStrings leaves out the blank last row that the control keeps for typing a new entry, so
    // no empty keyword comes from it.
    userKeywords_->GetStrings(entries);
    std::vector<std::string> keywords;
    keywords.reserve(entries.size());
    for (const wxString& entry : entries) keywords.push_back(entry.utf8_string());
    // The manager gets the complete list, not a difference: a keyword missing here is gone, and an
    // emptied list passes an empty vector.
    SensitiveKeywordManager::instance().setUserKeywords(keywords);
}

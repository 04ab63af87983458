/*
 * Sets the drop-downs that HotkeyChoices makes for the search hotkey in one vertically centred
 * row, joined by plus signs. Storing and the rules between the drop-downs are left to that object.
 */
#include "ui/settings/search_hotkey_dialog.h"

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

MBSearchHotkey::MBSearchHotkey(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("搜索快捷键设置"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      hotkey_(this, searchHotkeyKind()) {
    SetClientSize(FromDIP(wxSize(400, 150)));
    const int border = FromDIP(10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The drop-downs already exist as children of this dialog: the initialiser list makes them
    // after the wxDialog base.
    row->Add(hotkey_.major(), 1, wxEXPAND);
    row->Add(new wxStaticText(this, wxID_ANY, " + "), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, border);
    row->Add(hotkey_.minor(), 1, wxEXPAND | wxLEFT, border);
    row->Add(new wxStaticText(this, wxID_ANY, " + "), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, border);
    row->Add(hotkey_.key(), 1, wxEXPAND | wxLEFT, border);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer();
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, border);
    sizer->AddStretchSpacer();
    SetSizer(sizer);
    hotkey_.load();
    // Makes this dialog the owner, so deferred saves run through its event queue.
    hotkey_.bind(this);
}

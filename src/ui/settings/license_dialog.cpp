/*
 * Fills one borderless read-only text box with the text of licenceNotice() and puts the insertion
 * point at its start.
 */
#include "ui/settings/license_dialog.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "base/utils.h"

LicenseDialog::LicenseDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("开源软件许可证"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
    SetClientSize(FromDIP(wxSize(500, 600)));
    text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(260, -1)),
                           wxTE_READONLY | wxTE_MULTILINE | wxBORDER_NONE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text_, 1, wxEXPAND);
    SetSizer(sizer);
    text_->ChangeValue(wxString::FromUTF8(licenceNotice()));
    text_->SetInsertionPoint(0);
}

LicenseDialog::~LicenseDialog() {
    // The box takes itself off the dialog's list of children as it is destroyed, so the base
    // destructor does not delete it again.
    delete text_;
    text_ = nullptr;
}

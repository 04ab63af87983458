// The dialog that shows the open-source licence notices of the libraries the
// program contains, in one read-only text box.
#pragma once

#include <wx/dialog.h>

class wxTextCtrl;

class LicenseDialog : public wxDialog {
public:
    explicit LicenseDialog(wxWindow* parent);
    ~LicenseDialog() override;

    wxTextCtrl* textBox() const { return text_; }

private:
    wxTextCtrl* text_ = nullptr;
};

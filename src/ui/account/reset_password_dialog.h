// The modal dialog of a password reset: the code the service mailed, the new
// password twice and whether every signed-in device is signed out; it sends the
// new password's digest with the code. It stores nothing on this device. GUI thread.
#pragma once

#include <cstdint>
#include <memory>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/window_life.h"

class ConfirmResetPasswordResponse;

class ResetPasswordDialog : public wxDialog {
public:
    // `expire` is when the mailed code expires, in Unix seconds.
    ResetPasswordDialog(wxWindow* parent, const wxString& email, int64_t expire);

    // The checks of the typed texts, in order, then the confirmation.
    void onConfirm(wxCommandEvent& event);
    void confirmResetPwd(const wxString& newPassword);

    // "HH:MM" of the expiry in local time; "--:--" when it cannot be converted.
    static wxString expiryText(int64_t expire);

    // The dialog's controls, owned by it.
    wxStaticText* sentToLabel = nullptr;
    wxStaticText* codePrompt = nullptr;
    wxTextCtrl* codeField = nullptr;
    wxStaticText* newPasswordLabel = nullptr;
    wxTextCtrl* newPasswordField = nullptr;
    wxStaticText* repeatLabel = nullptr;
    wxTextCtrl* repeatField = nullptr;
    wxButton* resetButton = nullptr;
    wxCheckBox* kickAllBox = nullptr;

private:
    struct Confirmation;

    // Runs on the "fake main queue".
    static void onConfirmResult(const std::shared_ptr<Confirmation>& confirmation,
                                std::shared_ptr<ConfirmResetPasswordResponse> reply, int status, int code);

    WindowLife life_;
};

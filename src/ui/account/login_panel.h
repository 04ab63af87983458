// The account page while the user is signed out: an e-mail address, a password
// and a mode (sign in, register, or ask for a password-reset code). Sign-in and
// registration fetch the service's key first and, on success, store the
// account and post "notification::user::logined". GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

#include "api/request_base.h"
#include "ui/account/account_panel.h"
#include "ui/window_life.h"

class RequestResetPasswordResponse;

class LoginPanel : public AccountPanel {
public:
    explicit LoginPanel(wxWindow* parent);

    void focusFirstField() override;
    // The action of the selected mode, after the checks of the typed texts.
    void doAction();
    void onModeChanged(wxCommandEvent& event);

    // The page's controls, owned by it.
    wxRadioBox* modeBox = nullptr;  // 0 sign in, 1 register, 2 password reset
    wxButton* actionButton = nullptr;
    wxTextCtrl* emailField = nullptr;
    wxTextCtrl* passwordField = nullptr;

private:
    // One sign-in or registration from the action to its last message box.
    struct Attempt;
    // One reset request from the action to its answer.
    struct ResetAttempt;

    void startAttempt(bool registering, const wxString& email, const wxString& password);
    void requestReset(const wxString& email);

    // Completions of the requests; they run on the "fake main queue".
    static void onLoginKey(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                           int code);
    static void onRegisterKey(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                              int code);
    static void onLoginResult(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                              int code);
    static void onRegisterResult(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                                 int code);
    static void onResetRequestResult(const std::shared_ptr<ResetAttempt>& attempt,
                                     std::shared_ptr<RequestResetPasswordResponse> reply, int status, int code);

    // The key fetched: sends the sign-in or the registration itself.
    static void sendCredentials(const std::shared_ptr<Attempt>& attempt);
    // The sign-in or registration answered: stores the account or reports the failure.
    static void finishAttempt(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                              int code);

    WindowLife life_;
};

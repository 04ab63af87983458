// The account page while the user is signed in: who is signed in, the way to
// the data-safe window, and signing out after a question. GUI thread.
#pragma once

#include <functional>

#include <wx/button.h>
#include <wx/stattext.h>

#include "ui/account/account_panel.h"
#include "ui/window_life.h"

class AccountInfoPanel : public AccountPanel {
public:
    explicit AccountInfoPanel(wxWindow* parent);

    // Shows the one data-safe window.
    void openDataSafe(wxCommandEvent& event);
    // Asks first; on OK signs out off the GUI thread (the history and the
    // data folders go), and says so when the sign-out could not be done.
    void onLogout(wxCommandEvent& event);

    // The page's controls, owned by it.
    wxButton* dataSafeButton = nullptr;
    wxButton* logoutButton = nullptr;
    wxStaticText* userLabel = nullptr;

private:
    WindowLife life_;
};

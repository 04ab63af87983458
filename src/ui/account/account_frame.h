// The account window: the sign-in page while signed out, the account page
// while signed in, swapped when the user signs in or out. One instance, made on
// first use and hidden when closed. GUI thread.
#pragma once

#include "ui/account/account_panel.h"
#include "ui/settings/base_frame.h"
#include "ui/window_life.h"

class AccountFrame : public BaseFrame {
public:
    static AccountFrame* instance();

    // Showing also brings the window to the front, when it was shown already too.
    bool Show(bool show = true) override;
    // Hides the window; the object stays for the next showing.
    void OnClose(wxCloseEvent& event) override;

    // The page shown now.
    AccountPanel* page() const { return page_; }

private:
    AccountFrame();
    ~AccountFrame() override;

    // Puts in the page that fits the stored sign-in state, unless it is shown already.
    void showCurrentPage();

    AccountPanel* page_ = nullptr;
    WindowLife life_;
};

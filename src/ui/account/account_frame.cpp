/*
 * Shows one of two account pages in a single frame and swaps them on sign-in and sign-out notices.
 * The constructor sets the sizer, puts in the first page and then registers the observers. Both
 * notices lead to showCurrentPage(), which reads the sign-in state afresh and does not rely on
 * which notice came.
 */
#include "ui/account/account_frame.h"

#include <wx/sizer.h>

#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "ui/account/account_info_panel.h"
#include "ui/account/login_panel.h"
#include "ui/desktop_hooks.h"

AccountFrame* AccountFrame::instance() {
    static AccountFrame* frame = new AccountFrame;
    return frame;
}

AccountFrame::AccountFrame()
    : BaseFrame(wxString::FromUTF8("账户"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE) {
    SetSizer(new wxBoxSizer(wxVERTICAL));
    SetClientSize(FromDIP(wxSize(560, 360)));
    Centre(wxBOTH);
    showCurrentPage();
    // Notices arrive on the "fake main queue"; the swap happens on the GUI thread.
    auto swap = [alive = life_.token(), this](std::shared_ptr<void>) {
        runWhileAlive(alive, [this] { showCurrentPage(); });
    };
    NotificationCenter::instance().addObserver(this, NotificationNames::user_logined, swap);
    NotificationCenter::instance().addObserver(this, NotificationNames::user_logouted, swap);
}

AccountFrame::~AccountFrame() {
    NotificationCenter::instance().removeObserver(this, NotificationNames::user_logined);
    NotificationCenter::instance().removeObserver(this, NotificationNames::user_logouted);
}

bool AccountFrame::Show(bool show) {
    const bool changed = BaseFrame::Show(show);
    // A window can only be brought to the front once it is mapped.
    if (show) raiseWindow(this);
    return changed;
}

void AccountFrame::OnClose(wxCloseEvent&) { Show(false); }

void AccountFrame::showCurrentPage() {
    const bool signedIn = AppInfo::isLoggedIn();
    // The cast succeeds only for the signed-in page. With the login page up and the user signed
    // out this is false == false, so a repeated notice keeps the page and its typed text.
    if (page_ != nullptr && (dynamic_cast<AccountInfoPanel*>(page_) != nullptr) == signedIn) return;
    AccountPanel* next = signedIn ? static_cast<AccountPanel*>(new AccountInfoPanel(this)) : new LoginPanel(this);
    if (page_ != nullptr) {
        GetSizer()->Detach(page_);
        // Detach only takes the page out of the sizer; this deletes it.
        page_->Destroy();
    }
    page_ = next;
    GetSizer()->Add(page_, 1, wxEXPAND);
    // The frame's size has not changed, so the new page has to be placed explicitly.
    Layout();
    page_->focusFirstField();
}

/*
 * Builds the signed-in page and handles its two buttons. One button opens the data-safe window;
 * the other asks, then runs the sign-out on a background queue. Only a failed sign-out comes back
 * to the GUI thread, and only if the page still exists; after a successful one the page does
 * nothing more itself.
 */
#include "ui/account/account_info_panel.h"

#include <utility>

#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "compat/dispatch/dispatch.h"
#include "core/app_info.h"
#include "core/resource_loaders.h"
#include "ui/account/e2ee_frame.h"
#include "ui/desktop_hooks.h"

AccountInfoPanel::AccountInfoPanel(wxWindow* parent) : AccountPanel(parent) {
    dataSafeButton =
        new wxButton(this, wxID_ANY, wxString::FromUTF8("数据保险箱"), wxDefaultPosition, wxSize(-1, FromDIP(40)));
    dataSafeButton->SetBitmap(loadBitmapBundle("icon_e2ee"), wxLEFT);
    dataSafeButton->SetBitmapMargins(20, -1);
    logoutButton = new wxButton(this, wxID_ANY, wxString::FromUTF8("登出"), wxDefaultPosition, wxSize(-1, FromDIP(40)));
    // The address is read once, here; the label is not updated while the page lives.
    userLabel =
        new wxStaticText(this, wxID_ANY, wxString::FromUTF8("当前用户: ") + wxString::FromUTF8(AppInfo::userEmail()));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // This stretch spacer and its twin at the end share the spare height, which keeps the content
    // vertically centred.
    sizer->AddStretchSpacer();
    sizer->Add(userLabel, 0, wxALIGN_LEFT);
    sizer->AddSpacer(50);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(dataSafeButton, 0);
    row->Add(logoutButton, 0, wxLEFT, 200);
    row->AddStretchSpacer();
    sizer->Add(row, 0, wxEXPAND);
    sizer->AddStretchSpacer();
    SetSizer(sizer);

    dataSafeButton->Bind(wxEVT_BUTTON, &AccountInfoPanel::openDataSafe, this);
    logoutButton->Bind(wxEVT_BUTTON, &AccountInfoPanel::onLogout, this);
}

void AccountInfoPanel::openDataSafe(wxCommandEvent&) { E2EEFrame::instance()->Show(true); }

void AccountInfoPanel::onLogout(wxCommandEvent&) {
    if (showMessage(wxString::FromUTF8("是否退出登录？"), wxString::FromUTF8("退出登录"), wxOK | wxCANCEL, this) !=
        wxOK)
        return;
    // Signing out empties the history and deletes folders: not on the GUI thread.
    std::shared_ptr<const bool> alive = life_.token();
    // The block holds the life token and not this, because the page may be destroyed while the
    // sign-out runs.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [alive] {
        if (AppInfo::logout()) return;
        runWhileAlive(alive, [] { showMessage(wxString::FromUTF8("退出登录失败, 请稍后再试")); });
    });
}

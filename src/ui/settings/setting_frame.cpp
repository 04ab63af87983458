#include "ui/settings/setting_frame.h"

#include <wx/notebook.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/resource_loaders.h"
#include "ui/account/account_info_panel.h"
#include "ui/account/login_panel.h"
#include "ui/desktop_hooks.h"
#include "ui/settings/about_panel.h"
#include "ui/settings/base_panel.h"
#include "ui/settings/general_panel.h"
#include "ui/settings/privacy_panel.h"

namespace {
constexpr int kAccountPageIndex = 1;
}  // namespace

SettingFrame* SettingFrame::instance() {
    static SettingFrame* frame = new SettingFrame;
    return frame;
}

SettingFrame::SettingFrame()
    : BaseFrame(wxString::FromUTF8("设置"), wxDefaultPosition, wxSize(800, 600), wxDEFAULT_FRAME_STYLE) {
    SetIcon(loadIcon("setting2x.png"));
    auto* root = new BasePanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    notebook_ = new wxNotebook(root, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    generalPage_ = new GeneralPanel(notebook_);
    notebook_->AddPage(generalPage_, wxString::FromUTF8(" 通用设置 "), true);
    reloadAccountPage();
    notebook_->AddPage(new PrivacyPanel(notebook_), wxString::FromUTF8(" 隐私 "), false);
    notebook_->AddPage(new AboutPanel(notebook_), wxString::FromUTF8(" 关于 "), false);

    auto* rootSizer = new wxBoxSizer(wxHORIZONTAL);
    rootSizer->Add(notebook_, 1, wxEXPAND);
    root->SetSizer(rootSizer);
    auto* frameSizer = new wxBoxSizer(wxHORIZONTAL);
    frameSizer->SetMinSize(wxSize(500, 300));
    frameSizer->Add(root, 1, wxEXPAND);
    SetSizerAndFit(frameSizer);
    SetClientSize(FromDIP(wxSize(500, 300)));
    Centre(wxBOTH | wxCENTRE_ON_SCREEN);
    for (size_t i = 0; i < notebook_->GetPageCount(); ++i) layOutPage(notebook_->GetPage(i));

    notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &SettingFrame::onPageChanged, this);
    // Notices arrive on the "fake main queue"; the swap happens on the GUI thread.
    auto reload = [alive = life_.token(), this](std::shared_ptr<void>) {
        runWhileAlive(alive, [this] { reloadAccountPage(); });
    };
    NotificationCenter::instance().addObserver(this, NotificationNames::user_logined, reload);
    NotificationCenter::instance().addObserver(this, NotificationNames::user_logouted, reload);
}

SettingFrame::~SettingFrame() {
    NotificationCenter::instance().removeObserver(this, NotificationNames::user_logined);
    NotificationCenter::instance().removeObserver(this, NotificationNames::user_logouted);
}

bool SettingFrame::Show(bool show) {
    const bool changed = BaseFrame::Show(show);
    // A window can only be brought to the front once it is mapped.
    if (show) raiseWindow(this);
    return changed;
}

void SettingFrame::selectPage(int index) { notebook_->SetSelection(index); }

void SettingFrame::clearHistory() { generalPage_->clearHistory(); }

void SettingFrame::reloadAccountPage() {
    const int selected = notebook_->GetSelection();
    if (notebook_->GetPageCount() >= 4) notebook_->DeletePage(kAccountPageIndex);
    if (AppInfo::isLoggedIn()) {
        accountPage_ = new AccountInfoPanel(notebook_);
        notebook_->InsertPage(kAccountPageIndex, accountPage_, wxString::FromUTF8(" 账户信息 "), false);
    } else {
        accountPage_ = new LoginPanel(notebook_);
        notebook_->InsertPage(kAccountPageIndex, accountPage_, wxString::FromUTF8(" 注册/登录 "), false);
    }
    layOutPage(accountPage_);
    if (selected != wxNOT_FOUND) notebook_->SetSelection(static_cast<size_t>(selected));
}

// The toolkit gives a page its size only as it places the notebook, and then
// places the page's widgets at the sizes they had until then: a page not laid
// out before shows its widgets once at the sizes they were made with, some
// below the toolkit's minimum (the privacy page's keyword list, made 50 pixels
// wide with the default height, has a scroll bar across that leaves the one
// down less than its minimum length).
void SettingFrame::layOutPage(wxWindow* page) {
    const wxSize area = notebook_->GetSize() - notebook_->CalcSizeFromPage(wxSize(0, 0));
    if (area.x <= 0 || area.y <= 0) return;
    page->SetSize(area);
    page->Layout();
}

void SettingFrame::OnClose(wxCloseEvent&) { Show(false); }

void SettingFrame::OnSysColorChanged(wxSysColourChangedEvent& event) {
    notebook_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    BaseFrame::OnSysColorChanged(event);
}

void SettingFrame::onPageChanged(wxBookCtrlEvent& event) {
    event.Skip();
    const int index = event.GetSelection();
    if (index == wxNOT_FOUND) return;
    notebook_->GetPage(static_cast<size_t>(index))->SetFocus();
}

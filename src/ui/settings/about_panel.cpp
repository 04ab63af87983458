/*
 * Builds the page once in the constructor and ties each button to a public method that can also be
 * called directly. The page keeps no state of its own: the login, the sync client and the home
 * page address are asked for when needed. Results reach the user through showMessage and links
 * through openInBrowser, so the desktop hooks apply to both.
 */
#include "ui/settings/about_panel.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "api/update_helper.h"
#include "core/app_info.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/desktop_actions.h"
#include "sync/mqtt_client.h"
#include "ui/desktop_hooks.h"
#include "ui/settings/license_dialog.h"

AboutPanel::AboutPanel(wxWindow* parent)
    : BasePanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(20);

    // The address is read here once; a setting changed later shows only on a newly made page.
    auto* link = new wxHyperlinkCtrl(this, wxID_ANY, wxString::FromUTF8("访问首页"), wxString::FromUTF8(homePage()),
                                     wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE);
    // Handled here, not skipped: the control would otherwise start the
    // browser itself, past the check of the address.
    link->Bind(wxEVT_HYPERLINK, &AboutPanel::onHomePageClicked, this);
    sizer->Add(link, 0, wxALIGN_RIGHT | wxRIGHT, 30);

    sizer->AddSpacer(60);
    auto* logo = new wxStaticBitmap(this, wxID_ANY, loadIcon("logo-nobg-64.png"));
    sizer->Add(logo, 0, wxALIGN_LEFT);
    sizer->AddSpacer(20);
    auto* version = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("Velisk ") + AppInfo::kVersion);
    sizer->Add(version, 0, wxALIGN_LEFT);

    // Takes up the spare height, which keeps the button row at the bottom, 60 pixels above the
    // edge.
    sizer->AddStretchSpacer(1);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* update = new wxButton(this, wxID_ANY, wxString::FromUTF8("检查更新"));
    auto* service = new wxButton(this, wxID_ANY, wxString::FromUTF8("检查服务状态"));
    auto* licences = new wxButton(this, wxID_ANY, wxString::FromUTF8("开源软件许可证"));
    buttons->Add(update);
    buttons->AddSpacer(30);
    buttons->Add(service);
    buttons->AddSpacer(30);
    buttons->Add(licences);
    sizer->Add(buttons, 0, wxBOTTOM, 60);

    update->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { checkUpdate(); });
    service->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { checkServiceStatus(); });
    licences->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { showLicenses(); });

    SetSizer(sizer);
}

// Checks the stored text before using it, so an empty or malformed setting falls back to the
// built-in address.
std::string AboutPanel::homePage() {
    const std::string stored = SettingsStore::instance().getString(SettingKeys::init_homepage);
    return isBrowserUrl(stored) ? stored : kBuiltInHomePage;
}

void AboutPanel::onHomePageClicked(wxHyperlinkEvent& event) { openInBrowser(event.GetURL().utf8_string()); }

void AboutPanel::checkUpdate() { UpdateHelper::instance().check(true); }

void AboutPanel::checkServiceStatus() {
    // Signed out, the method ends here, so the client is never started from this page without a
    // login.
    if (!AppInfo::isLoggedIn()) {
        showMessage(wxString::FromUTF8("未登录状态无法连接"));
        return;
    }
    MqttClient& client = MqttClient::instance();
    if (client.isRunning()) {
        showMessage(wxString::FromUTF8("同步服务连接正常"));
        return;
    }
    const int answer =
        showMessage(wxString::FromUTF8("未能正确连接Velisk同步服务\n点击确认后将尝试重新Velisk同步服务."));
    // The box above has the default style with a single OK button; a hook that answers anything
    // else leaves the client stopped.
    if (answer == wxOK) client.start();
}

void AboutPanel::showLicenses() {
    // Destroyed once closed: ShowWindowModal returns at once on some ports and
    // reports the end with an event.
    auto* dialog = new LicenseDialog(this);
    dialog->CentreOnParent(wxBOTH);
    // Bound before showing, so the closing event cannot be missed. Destroy is used rather than
    // delete because the dialog is still handling its own event at this point.
    dialog->Bind(wxEVT_WINDOW_MODAL_DIALOG_CLOSED, [dialog](wxWindowModalDialogEvent&) { dialog->Destroy(); });
    dialog->ShowWindowModal();
}

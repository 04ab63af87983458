// The settings window's last page: the product and its version, a link to the
// product's home page, and three actions: an interactive update check, a check
// of the sync service connection, and the open-source licence notices.
#pragma once

#include <string>

#include "ui/settings/base_panel.h"

class wxHyperlinkEvent;

class AboutPanel : public BasePanel {
public:
    // The home page when "init::homepage" holds no browser address.
    static constexpr const char* kBuiltInHomePage = "https://norvane.app/";

    explicit AboutPanel(wxWindow* parent);

    // "检查更新": the update check with its own windows.
    void checkUpdate();
    // "检查服务状态": tells whether the push channel is connected and offers
    // to start it when it is not.
    void checkServiceStatus();
    // "开源软件许可证": a new licence dialog over the page, window-modal.
    void showLicenses();

    // "init::homepage" when it is an http or https address, else the built-in one.
    static std::string homePage();

private:
    void onHomePageClicked(wxHyperlinkEvent& event);
};

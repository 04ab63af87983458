// The application object: brings every service up in one fixed order on the
// GUI thread, and takes down the few that need it at the end.
#pragma once

#include <memory>

#include <wx/app.h>

class wxTaskBarIcon;
class PowerResumeWatch;

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;

    bool OnInit() override;
    int OnExit() override;

    // The notification-area icon; set by OnInit, removed from the area by
    // OnExit and never deleted before the process ends.
    wxTaskBarIcon* trayIcon = nullptr;

private:
    void onPowerResume();

    std::unique_ptr<PowerResumeWatch> powerWatch;
};

// Fixes the interface locale to "zh_CN.UTF-8" whatever the system language.
void setupLocale();

// What web views find in WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: sixteen
// flags, each followed by one blank.
const char* webViewFlagList();

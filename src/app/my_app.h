// The application object: brings every service up in one fixed order on the
// GUI thread, and takes down the few that need it at the end.
#pragma once

#include <memory>
#include <optional>

#include <wx/app.h>

class wxTaskBarIcon;
class wxTaskBarIconEvent;
class PowerResumeWatch;
namespace clip::response {
class base;
}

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
    void onStoreSettled();
    void onPowerResume();

    std::unique_ptr<PowerResumeWatch> powerWatch;
};

// The notification-area icon: its picture, and onTrayClick on the left and
// the right button. Without a tray host it is simply not shown.
wxTaskBarIcon* makeTrayIcon();
// Brings the topmost window of another program to the front, makes it the
// paste target and opens the popup menu once the click has been handled.
void onTrayClick(wxTaskBarIconEvent& event);

// Sends the start-up "init" request; onInitResponse handles its reply.
void sendInitRequest();
// Signs out when the service says the token expired, and keeps the service's
// public key and page addresses from a successful reply. Runs on the
// "fake main queue".
void onInitResponse(std::shared_ptr<clip::response::base> reply, int code);

// The greeting of a first start: the welcome page's section to show (3 on a
// profile that has not seen this version, 0 on one that has but never saw
// the greeting itself), or nothing once both flags are set.
std::optional<int> welcomePageIndex();
// Shows the greeting welcomePageIndex asks for and marks both flags.
void greetFirstStart();

// Fixes the interface locale to "zh_CN.UTF-8" whatever the system language,
// the toolkit's own catalogue included (setupInterfaceLocale); says so on
// standard output when that catalogue cannot be loaded.
void setupLocale();

// What web views find in WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: sixteen
// flags, each followed by one blank.
const char* webViewFlagList();

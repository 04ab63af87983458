// The first-run welcome windows: the service's welcome page in a web view,
// or, without a web engine, a plain window with a picture and a hint about
// the tray icon and the menu hotkey. Each is made once by the start-up, shown
// once and destroyed when closed; nothing else holds it. GUI thread only.
#pragma once

#include <functional>
#include <string>

#include <wx/frame.h>

class wxButton;
class wxGauge;
class wxStaticText;
class wxWebView;
class wxWebViewEvent;

// A stay-on-top window showing the welcome page, a progress line, the
// program's name and a close button. After the page has loaded, a page index
// other than 0 selects that section of the page.
class WelcomeWebFrame : public wxFrame {
public:
    explicit WelcomeWebFrame(int pageIndex);
    ~WelcomeWebFrame() override;

    // Showing centres the window on the screen and brings it to the front.
    bool Show(bool show = true) override;

    int pageIndex() const { return pageIndex_; }
    wxWebView* view() const { return webView; }
    wxGauge* gauge() const { return progress; }
    wxButton* closeButton() const { return closeButton_; }

private:
    void onLoaded();
    void onNewWindow(wxWebViewEvent& event);

    wxWebView* webView = nullptr;
    wxButton* closeButton_ = nullptr;
    wxStaticText* titleText = nullptr;
    wxGauge* progress = nullptr;
    int pageIndex_ = 0;
};

// The welcome window without a web engine: a stay-on-top window with a
// picture and a one-line hint.
class WelcomeFrame : public wxFrame {
public:
    static constexpr int kPictureId = 123;
    static constexpr int kHintId = 124;

    WelcomeFrame();

    // Showing centres the window on the screen and brings it to the front.
    bool Show(bool show = true) override;
};

// The welcome page address: "init::help_home_url" (else the help site's
// welcome page) followed by the device type, this device's id and the
// program's version, joined as they are.
std::string welcomePageAddress();

// Whether the welcome page can be shown in a web view; the toolkit's answer
// for the WebKit backend unless a test says otherwise.
bool welcomeWebEngineAvailable();
// The web window with the page index when the web engine is available,
// otherwise the plain window. Not shown yet.
wxFrame* makeWelcomeWindow(int pageIndex);

// What tests set before a welcome window is made.
struct WelcomeSeams {
    std::function<bool()> webEngineAvailable;
};
WelcomeSeams& welcomeSeams();

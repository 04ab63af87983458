// The first-run welcome windows: the service's welcome page in a web view
// (WelcomeWebFrame, made by the web engine's module), or, without a web
// engine, a plain window with a picture and a hint about the tray icon and
// the menu hotkey. Each is made once by the start-up, shown
// once and destroyed when closed; nothing else holds it. GUI thread only.
#pragma once

#include <functional>
#include <string>

#include <wx/frame.h>

inline constexpr const char* kWelcomeTitle = "欢迎使用Velisk";

// How both welcome windows show: centred on the screen before they are mapped,
// brought to the front once they are (an unmapped window cannot be raised here).
bool showWelcome(wxFrame* frame, bool show, const std::function<bool(bool)>& frameShow);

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

// The welcome page address: "init::help_home_url" when it is an http or https
// address with a host (else the help site's welcome page) followed by the
// device type, this device's id and the program's version, joined as they are.
std::string welcomePageAddress();
// Whether `url` is the welcome page `page` itself: an http or https address
// with the same scheme, host, port and path (the query and fragment may differ),
// compared as normalised addresses (an empty path is "/", a default port none).
bool isWelcomePage(const std::string& url, const std::string& page);

// What the welcome window's view does with a navigation.
enum class WelcomeNavigation { load, browser, refuse };
// Addresses other than http and https are refused, whoever asks. A navigation
// the user started (a link followed, a form sent) that leaves the welcome page
// goes to the browser instead; the page's own loads (the first load, redirects,
// frames, scripts) go on in the view.
WelcomeNavigation welcomeNavigation(const std::string& url, const std::string& page, bool byUser);

// Whether the welcome page can be shown in a web view: whether the web engine
// is installed, unless a test says otherwise.
bool welcomeWebEngineAvailable();
// The web window with the page index when the web engine is available and
// loads, otherwise the plain window. Not shown yet.
wxFrame* makeWelcomeWindow(int pageIndex);

// What tests set before a welcome window is made.
struct WelcomeSeams {
    std::function<bool()> webEngineAvailable;
};
WelcomeSeams& welcomeSeams();

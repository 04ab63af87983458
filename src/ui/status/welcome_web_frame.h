// The first-run welcome window with the service's page in a web view; part of
// the web engine's module. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include <wx/frame.h>

class NavigationOrigin;
class wxButton;
class wxGauge;
class wxStaticText;
class wxWebView;
class wxWebViewEvent;

// A stay-on-top window showing the welcome page, a progress line, the
// program's name and a close button. After the page has loaded, a page index
// other than 0 selects that section of the page. A page the user leaves for,
// or a window the user opens, goes to the browser: at most one address for
// each of the user's presses in the view. The page prints nothing and saves
// no file, and the view keeps none of its website data on disk (cookies,
// storage, cache). Closing always ends the window.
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
    void handToBrowser(const std::string& url);

    wxWebView* webView = nullptr;
    wxButton* closeButton_ = nullptr;
    wxStaticText* titleText = nullptr;
    wxGauge* progress = nullptr;
    int pageIndex_ = 0;
    std::string pageAddress_;
    std::unique_ptr<NavigationOrigin> origin_;
};

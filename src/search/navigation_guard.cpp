/*
 * Binds one decision to both the navigation and the new-window event of a view, so that a link is
 * judged alike however it is opened.
 */
#include "search/navigation_guard.h"

#include <wx/utils.h>
#include <wx/webview.h>

void guardNavigation(wxWebView* view, std::function<void(const std::string& url)> openInBrowser) {
    if (!openInBrowser) openInBrowser = [](const std::string& url) { wxLaunchDefaultBrowser(wxString::FromUTF8(url)); };
    auto decide = [openInBrowser](wxWebViewEvent& event, bool newWindow) {
        const std::string url = event.GetURL().utf8_string();
        const NavigationDecision decision = decideNavigation(url);
        // An allowed address may load in this view but not open a window: that is vetoed and not
        // handed to the browser.
        if (decision == NavigationDecision::Allow && !newWindow) return;
        event.Veto();
        if (decision == NavigationDecision::OpenInBrowser) openInBrowser(url);
    };
    view->Bind(wxEVT_WEBVIEW_NAVIGATING, [decide](wxWebViewEvent& event) { decide(event, false); });
    view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [decide](wxWebViewEvent& event) { decide(event, true); });
}

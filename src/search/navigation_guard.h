// Keeps the search page's web view on our own scheme: other addresses are
// refused, and http and https links go to the user's browser instead.
#pragma once

#include <functional>
#include <string>

#include "search/page_requests.h"

class wxWebView;

// Vetoes every navigation and new window of the view that decideNavigation
// does not allow, handing browser addresses to `openInBrowser` (by default the
// desktop's browser). GUI thread.
void guardNavigation(wxWebView* view, std::function<void(const std::string& url)> openInBrowser = {});

// What the search window needs of its WebKit view beyond the toolkit: a
// small memory footprint, and clearing every kind of website data.
#pragma once

#include <functional>

class wxWebView;

// GUI thread. The web context keeps the smallest cache (a document viewer's)
// and the view keeps no earlier pages in memory. False when the view has no
// WebKit backend.
bool tuneForLowMemory(wxWebView* view);

// GUI thread. Starts removing every kind of website data (cookies, caches,
// local and session storage, databases and the rest) of the view's context,
// of all time. `done` runs later on the GUI thread with whether it worked;
// false at once, without `done`, when the view has no WebKit backend.
bool clearWebsiteData(wxWebView* view, std::function<void(bool ok)> done = {});

// GUI thread. Gives the engine's own widget the keyboard focus within its
// window (the toolkit's focus call reaches only the widget around it).
void focusWebView(wxWebView* view);

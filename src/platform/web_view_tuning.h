// What the search window needs of its WebKit view beyond the toolkit: a
// small memory footprint, and clearing every kind of website data.
#pragma once

#include <functional>
#include <string>

class wxWebView;

// GUI thread, before the first web view is made: the memory limits of the
// engine's network process, which are fixed once a web context exists. Later
// calls do nothing.
void prepareWebEngine();
inline constexpr unsigned kNetworkProcessMemoryLimitMiB = 64;

// GUI thread. The web context keeps the smallest cache (a document viewer's),
// the view keeps no earlier pages in memory and draws without the GPU (no GL
// driver in the page's process). False when the view has no WebKit backend.
bool tuneForLowMemory(wxWebView* view);

// GUI thread. Starts removing every kind of website data (cookies, caches,
// local and session storage, databases and the rest) of the view's context,
// of all time. `done` runs later on the GUI thread with whether it worked;
// false at once, without `done`, when the view has no WebKit backend.
bool clearWebsiteData(wxWebView* view, std::function<void(bool ok)> done = {});

// GUI thread. Ends the process that runs the view's page; the next load
// starts another. False without a WebKit backend.
bool endPageProcess(wxWebView* view);

// GUI thread. Gives the engine's own widget the keyboard focus within its
// window (the toolkit's focus call reaches only the widget around it).
void focusWebView(wxWebView* view);

// Called on the GUI thread with each message the page posts to the handler,
// and the address of the page shown as it arrives.
using ScriptMessageHandler = std::function<void(const std::string& message, const std::string& pageAddress)>;

// GUI thread. Lets every page loaded from now on post text messages through
// `window.<name>.postMessage`. Unlike the toolkit's own call, it runs no
// script and so never waits for the page. False without a WebKit backend.
bool addScriptMessageHandler(wxWebView* view, const std::string& name, ScriptMessageHandler handler);

// What the windows ask of the desktop: the user's browser, and bringing one
// of our windows to the front.
#pragma once

#include <string>

class wxTopLevelWindow;

// An address the browser may be given: the http or https scheme (any letter
// case) with a host, without spaces or control characters.
bool isBrowserUrl(const std::string& url);

// Hands an address to the desktop's browser. False, and nothing opened, for an
// address isBrowserUrl refuses or when no browser could be started. GUI thread.
bool openInDesktopBrowser(const std::string& url);

// Raises a shown top-level window and asks the window manager to activate it.
// GUI thread.
void bringToFront(wxTopLevelWindow* window);

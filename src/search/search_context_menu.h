// The search page's right-click menu: copy, cut, paste and select all, and on
// selected text a "插件" submenu whose plugins run on that text and paste
// their result into the window the user came from.
#pragma once

#include <string>

class wxWebView;
class wxWindow;

// GUI thread, once the view exists.
void installSearchContextMenu(wxWebView* view);

// What choosing a plugin of the submenu does: runs the plugin of the bundle
// id on the text, brings the paste target to the front and, when the plugin
// gave a text, puts it on the clipboard and pastes it on the next turn of the
// event loop. Nothing when no plugin has the bundle id. With no window to
// bring back, `window` (the page's, when given) hides itself instead.
void runPluginOnSelection(const std::string& bundleId, const std::string& selection, wxWindow* window);

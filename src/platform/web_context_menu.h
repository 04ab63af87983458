// The web view's right-click menu cut down to copy, cut, paste and select all,
// and, on selected text, a submenu of entries that act on that text.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class wxWebView;

// An entry of the submenu: a key for the caller and the label shown.
struct WebMenuEntry {
    std::string key;
    std::string label;
};

struct WebContextMenu {
    // The submenu's label.
    std::string title;
    // The entries, asked for each time a menu is opened on selected text; the
    // submenu is shown even when there are none.
    std::function<std::vector<WebMenuEntry>()> entries;
    // An entry was chosen: its key and the selected text (UTF-8). GUI thread.
    std::function<void(const std::string& key, const std::string& selection)> chosen;
};

// GUI thread, once per view: switches the view's menu on and trims each menu
// it opens as described above.
void installWebContextMenu(wxWebView* view, WebContextMenu menu);

// What the last menu the view opened held: its built-in entries by name
// ("copy", "cut", "paste", "select all"), then the submenu's label followed by
// its entries' labels indented by two spaces.
std::vector<std::string> lastWebContextMenu(wxWebView* view);
// How many menus the view has opened since it was installed.
int webContextMenusOpened(wxWebView* view);

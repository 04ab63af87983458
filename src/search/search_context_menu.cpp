/*
 * Gives the web view two callbacks: one lists the plugins when entries are asked for, the other
 * runs the chosen plugin on the selection. Both look up the menu services when called, not at
 * installation. A plugin's text reaches the paste target by way of the clipboard.
 */
#include "search/search_context_menu.h"

#include <wx/app.h>
#include <wx/webview.h>
#include <wx/window.h>

#include "capture/clipboard_manager.h"
#include "capture/paste_helper.h"
#include "menu/menu_services.h"
#include "platform/web_context_menu.h"

void runPluginOnSelection(const std::string& bundleId, const std::string& selection, wxWindow* window) {
    const auto& run = menuServices().runPlugin;
    std::string result;
    if (!run || !run(bundleId, selection, result)) return;
    if (!PasteHelper::instance().activateTarget() && window != nullptr) window->Hide();
    // The target is already in front here; an empty result leaves the clipboard as it was.
    if (result.empty()) return;
    ClipboardManager::instance()->setText(result);
    wxTheApp->CallAfter([] { PasteHelper::instance().sendPaste(); });
}

void installSearchContextMenu(wxWebView* view) {
    WebContextMenu menu;
    menu.title = "插件";
    menu.entries = [] {
        std::vector<WebMenuEntry> entries;
        if (const auto& plugins = menuServices().plugins) {
            for (const MenuPlugin& plugin : plugins()) entries.push_back({plugin.bundleId, plugin.name});
        }
        return entries;
    };
    menu.chosen = [view](const std::string& bundleId, const std::string& selection) {
        runPluginOnSelection(bundleId, selection, wxGetTopLevelParent(view));
    };
    installWebContextMenu(view, std::move(menu));
}

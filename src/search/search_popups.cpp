// The search window's popups: plugins on a clip or a text of the page, and
// the pulls from the cloud service.
#include <wx/menu.h>

#include "base/text.h"
#include "capture/clipboard_manager.h"
#include "capture/paste_helper.h"
#include "core/resource_loaders.h"
#include "menu/clip_menu.h"
#include "menu/menu_services.h"
#include "platform/popup_menus.h"
#include "search/search_frame.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"

namespace {

// Removing position 0 moves the later items down, so the loop ends with an empty menu. Destroy
// deletes the items, so no pointer to one may be kept across a rebuild.
void clearItems(wxMenu* menu) {
    while (menu->GetMenuItemCount() > 0) menu->Destroy(menu->FindItemByPosition(0));
}

// The bitmap is set before Append because wxGTK may not show one set later; Enable comes after it
// because the GTK item exists only once appended.
void appendFixed(wxMenu* menu, int id, const char* label, const char* bitmap, bool enabled) {
    auto* item = new wxMenuItem(menu, id, wxString::FromUTF8(label));
    item->SetBitmap(loadBitmapBundle(bitmap));
    menu->Append(item);
    item->Enable(enabled);
}

// After a pull: the newest stored clip, when it is not the one captured here
// last, is announced as arrived.
void announceNewestArrival() {
    if (dbkeeper::is_latest(ClipboardManager::instance()->lastHash())) return;
    const clipobj newest = dbkeeper::latest_clip();
    // A newest clip that is invalid or whose file does not exist is passed over without an
    // announcement.
    if (!newest.invalid() && newest.file_exist()) newest.incoming_ok();
}

}  // namespace

wxMenu* SearchFrame::pluginPopup() const { return pluginMenu; }
wxMenu* SearchFrame::syncPopup() const { return syncMenu; }

// Rebuilds the one plugin popup in place. The old items go first, so a false return leaves the
// menu empty and it should not be shown.
bool SearchFrame::buildPluginMenu(std::string value, int kind) {
    showMenuBitmaps(pluginMenu);
    clearItems(pluginMenu);
    const MenuServices& services = menuServices();
    const std::vector<MenuPlugin> plugins = services.plugins ? services.plugins() : std::vector<MenuPlugin>();
    clipobj clip;
    if (kind == kClipPluginOnClip || kind == kClipPluginOnText) {
        std::string header;
        if (kind == kClipPluginOnClip) {
            clip.file_hash = value;
            // The hash is checked before the store is asked; the fetch fills in the clip whose
            // content gives the header.
            if (!isFileHash(value) || !dbkeeper::fetch(clip).present()) return false;
            header = shortText(clip.content, 5);
        } else {
            header = shortText(value, 5);
        }
        pluginMenu->Append(wxID_ANY, wxString::FromUTF8(header))->Enable(false);
    }
    pluginMenu->AppendSeparator();
    // Each item carries its own clip or text, so a click needs nothing else from this build.
    for (const MenuPlugin& plugin : plugins) {
        ClipMenuItem* item = ClipMenuItem::create(pluginMenu, wxString::FromUTF8(plugin.name), kind, plugin.bundleId,
                                                  loadBitmapBundle("submenu_plugin"));
        if (kind == kClipPluginOnClip) item->clip = clip;
        if (kind == kClipPluginOnText) item->text = value;
    }
    // Two plugins on a clip give six entries: header, separator, two plugins, separator, manager.
    // With no plugins this separator is left out and three remain.
    if (!plugins.empty()) pluginMenu->AppendSeparator();
    appendFixed(pluginMenu, kPluginManagerId, "插件管理", "menu_plugin", bool(services.showPlugins));
    return true;
}

void SearchFrame::buildSyncMenu(bool favourites) {
    showMenuBitmaps(syncMenu);
    clearItems(syncMenu);
    const MenuServices& services = menuServices();
    // This id and the plugin manager's are both 100; they do not clash because each menu is bound
    // to its own handler.
    appendFixed(syncMenu, kQuickSyncId, "快速同步", "gmenu_sync_fast", bool(services.quickPull));
    if (favourites)
        appendFixed(syncMenu, kFullSyncFavouritesId, "全量同步(收藏)", "gmenu_sync_all",
                    bool(services.fullPullFavourites));
    else
        appendFixed(syncMenu, kFullSyncId, "全量同步", "gmenu_sync_all", bool(services.fullPull));
}

void SearchFrame::OnSubMenuClick(wxCommandEvent& event) {
    const MenuServices& services = menuServices();
    if (ClipMenuItem* item = ClipMenuItem::find(pluginMenu, event.GetId())) {
        std::string input;
        if (item->kind() == kClipPluginOnText) {
            input = item->text;
        } else if (item->kind() == kClipPluginOnClip) {
            // If the read gives no data, the plugin still runs, with an empty input.
            const auto data = clipfile::read(item->clip);
            if (data) input = *data;
        } else {
            return;
        }
        std::string result;
        // When the plugin fails, the window stays shown and the clipboard untouched.
        if (!services.runPlugin || !services.runPlugin(item->extra, input, result)) return;
        // The clipboard is set before the target comes forward and the paste is sent, since the
        // keystroke pastes what the clipboard then holds. An empty result still gives up the
        // window but sends no keystroke.
        if (!result.empty()) ClipboardManager::instance()->setText(result);
        if (!PasteHelper::instance().activateTarget()) Show(false);
        if (!result.empty()) PasteHelper::instance().sendPaste();
        return;
    }
    if (event.GetId() == kPluginManagerId) {
        Show(false);
        CallAfter([] {
            const auto& show = menuServices().showPlugins;
            if (show) show();
        });
    }
}

// The completions capture no frame, so a pull may finish whatever state the window is in by then.
void SearchFrame::OnSyncMenuClick(wxCommandEvent& event) {
    const MenuServices& services = menuServices();
    switch (event.GetId()) {
        case kQuickSyncId:
            if (services.quickPull) services.quickPull([](bool ok) { onQuickSyncDone(ok); });
            break;
        case kFullSyncFavouritesId:
            if (services.fullPullFavourites) services.fullPullFavourites([] { onFullSyncDone(); });
            break;
        default:
            if (services.fullPull) services.fullPull([] { onFullSyncDone(); });
            break;
    }
}

// The push worker runs even after a failed pull; only the announcement depends on success.
void SearchFrame::onQuickSyncDone(bool ok) {
    if (menuServices().runPushWorker) menuServices().runPushWorker();
    if (ok) announceNewestArrival();
}

// A full pull reports no outcome, so the newest clip is checked each time.
void SearchFrame::onFullSyncDone() { announceNewestArrival(); }

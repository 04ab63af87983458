// What the entries of the popup menu do: the fixed commands, the actions on
// one clip, the completions of the requests they start, and the desktop save.
#include <wx/app.h>

#include "base/image_utils.h"
#include "base/user_folders.h"
#include "base/utils.h"
#include "capture/clipboard_manager.h"
#include "capture/paste_helper.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "core/resource_loaders.h"
#include "menu/clip_menu.h"
#include "menu/menu_manager.h"
#include "menu/menu_services.h"
#include "platform/atomic_file.h"
#include "platform/program_end.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"

namespace {

// The target has to be active before the paste is sent, and the clipboard has to be filled before
// this is called.
void pasteIntoTarget() {
    PasteHelper::instance().activateTarget();
    PasteHelper::instance().sendPaste();
}

void pasteText(const std::string& text) {
    ClipboardManager::instance()->setText(text);
    pasteIntoTarget();
}

// The fixed commands that show a window of the program ("清空" asks its
// question in the settings window while the click runs).
bool showsWindow(int id) {
    // A new command that opens a window belongs in this list; otherwise OnPopupClick does not set
    // choiceShowedWindow for it.
    switch (id) {
        case MenuManager::kSettingsId:
        case MenuManager::kLoginId:
        case MenuManager::kDataSafeId:
        case MenuManager::kSearchId:
        case MenuManager::kPluginsId:
        case MenuManager::kClearId:
        case MenuManager::kNewVersionId:
        case MenuManager::kUsageId: return true;
        default: return false;
    }
}

// After a pull: the newest stored clip, when it is not the one captured here
// last, is announced as arrived.
void announceNewestArrival() {
    if (dbkeeper::is_latest(ClipboardManager::instance()->lastHash())) return;
    const clipobj newest = dbkeeper::latest_clip();
    // A clip whose file is not there is passed over without an announcement.
    if (!newest.invalid() && newest.file_exist()) newest.incoming_ok();
}

}  // namespace

void MenuManager::OnPopupClick(wxCommandEvent& event) {
    const MenuServices& services = menuServices();
    // Services may be unset, and calling an empty std::function throws. This turns such a command
    // into a no-op; services that take arguments are tested at their call.
    auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    // Set before the command runs, because the question asked by kClearId holds up the click until
    // it is answered.
    if (showsWindow(event.GetId())) choiceShowedWindow = true;
    switch (event.GetId()) {
        case kQuitId: quitProgram(); break;
        case kSettingsId: call(services.showSettings); break;
        case kQuickSyncId:
            // The completion captures this and can run after the click has returned, so the
            // manager must outlive the pull.
            if (services.quickPull) services.quickPull([this](bool ok) { onQuickSyncDone(ok); });
            break;
        case kFullSyncId:
            if (services.fullPull) services.fullPull([this] { onFullSyncDone(); });
            break;
        case kLoginId:
            call(services.showSettings);
            if (services.selectSettingsPage) services.selectSettingsPage(1);
            break;
        case kDataSafeId: call(services.showDataSafe); break;
        case kSearchId: call(services.showSearch); break;
        case kPluginsId: call(services.showPlugins); break;
        case kSyncFavouritesId:
            if (services.pullFavourites) services.pullFavourites([] {});
            break;
        case kClearId:
            // The page is chosen and the window shown before clearHistory, which asks its question
            // there.
            if (services.selectSettingsPage) services.selectSettingsPage(0);
            call(services.showSettings);
            call(services.clearHistory);
            break;
        case kNewVersionId: call(services.checkForUpdate); break;
        case kUsageId: call(services.showUsage); break;
        default: break;
    }
    // Deferred until the handler has returned, since the toolkit may still be using the menu that
    // raised the event.
    CallAfter([this] {
        clearFavouritesMenu();
        clearMenu();
    });
}

void MenuManager::OnSubMenuClick(wxCommandEvent& event) {
    ClipMenuItem* item = ClipMenuItem::find(popupMenu, event.GetId());
    // Favourites live in a menu of their own, which a search of the popup menu does not have to
    // reach.
    if (item == nullptr) item = ClipMenuItem::find(favouritesMenu, event.GetId());
    if (item == nullptr) return;
    const MenuServices& services = menuServices();
    // A copy, because the item is destroyed with its menu while a service reply or background save
    // may still need the clip.
    clipobj clip = item->clip;

    switch (item->kind()) {
        case kClipPaste:
            ClipboardManager::instance()->setClipboard(clip);
            pasteIntoTarget();
            break;
        case kClipBatchPasteUpward: {
            std::string joined;
            // A flag instead of testing joined for emptiness, so that an empty first clip keeps
            // its line: "" and "b" give a newline and then "b". An unreadable clip likewise leaves
            // an empty line between its neighbours.
            bool first = true;
            for (const clipobj& newer : dbkeeper::getTextClipsGreaterThan(clip.timestamp)) {
                const auto text = clipfile::read(newer);
                if (!first) joined += '\n';
                joined += text ? *text : std::string();
                first = false;
            }
            pasteText(joined);
            break;
        }
        case kClipPluginOnClip: {
            if (!services.runPlugin) break;
            const auto text = clipfile::read(clip);
            std::string result;
            // Three outcomes: a failed plugin leaves clipboard and target alone, an empty result
            // only returns to the target window, and any other result is put on the clipboard and
            // pasted. A clip that cannot be read reaches the plugin as empty text.
            if (!services.runPlugin(item->extra, text ? *text : std::string(), result)) break;
            if (result.empty())
                PasteHelper::instance().activateTarget();
            else
                pasteText(result);
            break;
        }
        case kClipFavourite: markFavourite(clip, true); break;
        case kClipUnfavourite: markFavourite(clip, false); break;
        case kClipDelete:
            // A row that could not be read may hold a service id the menu's
            // copy lacks: nothing is deleted, and the clip stays listed.
            if (dbkeeper::fetch(clip).unreadable()) break;
            // Without a service id the local row is all there is to delete. With one, a signed-out
            // user still deletes locally, while a signed-in user asks the service first and the
            // local row goes only once onDeleteDone hears of success.
            if (clip.history_id.empty()) {
                clip.remove();
            } else if (!AppInfo::isLoggedIn()) {
                clip.remove();
                CallAfter([this] {
                    buildFavouritesMenu();
                    buildMenu();
                });
            } else if (services.cloudDelete) {
                services.cloudDelete(clip, [this, clip](bool ok) { onDeleteDone(clip, ok); });
            }
            break;
        case kClipRemovePrivacy:
            // The flag is changed before the push worker is started; the other way round, the
            // worker could run with the clip still marked secret.
            dbkeeper::set_secret(clip, false);
            if (services.runPushWorker) services.runPushWorker();
            break;
        // Reading and writing the file stay off the UI thread. The lambda does not capture this,
        // so saveToDesktop must remain static.
        case kClipSaveToDesktop: runInBackground([clip] { saveToDesktop(clip); }); break;
        default: break;
    }
    CallAfter([this] {
        clearFavouritesMenu();
        clearMenu();
    });
}

// Pushing goes ahead even when the pull failed; only the announcement depends on its success.
void MenuManager::onQuickSyncDone(bool ok) {
    if (menuServices().runPushWorker) menuServices().runPushWorker();
    if (ok) announceNewestArrival();
}

void MenuManager::onFullSyncDone() { announceNewestArrival(); }

void MenuManager::onDeleteDone(const clipobj& clip, bool ok) {
    // When the service refuses, the local row is kept, so the clip stays listed and can be deleted
    // again later.
    if (!ok) return;
    clip.remove();
    // CallAfter hands the rebuild to the event loop, whichever thread delivered the reply.
    CallAfter([this] {
        buildFavouritesMenu();
        buildMenu();
    });
}

void MenuManager::saveToDesktop(clipobj clip) {
    if (clip.file_path().empty()) return;
    const std::filesystem::path folder = desktopFolder();
    if (folder.empty()) return;
    // Data that does not decrypt is not written.
    const auto data = clipfile::read(clip);
    if (!data || data->empty()) return;
    // The extension follows the type detected in the data: hash ab12 with type png goes in as
    // "ab12.png". An empty answer from plainFileName ends the save.
    const std::string name = plainFileName(clip.file_hash + "." + imageTypeOf(*data));
    if (name.empty()) return;
    // The name depends only on hash and type, so saving the same clip again targets the same file
    // instead of adding a second one.
    replaceFile(folder / name, *data, 0644);
}

std::filesystem::path desktopFolder() {
    std::error_code error;
    const std::filesystem::path desktop = desktopPath();
    // With the error_code overload, a missing or inaccessible desktop gives false instead of
    // throwing, and the profile folder is used. saveToDesktop gives up if that path is empty too.
    if (!desktop.empty() && std::filesystem::is_directory(desktop, error)) return desktop;
    return profilePath();
}

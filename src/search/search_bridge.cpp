// The page bridge of the search window: the messages the search page posts to
// "bridge_msg", and the commands handed to the page's `window.runCmd`.
#include "base/base64.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "menu/clip_menu.h"
#include "menu/menu_services.h"
#include "platform/program_end.h"
#include "platform/web_engine.h"
#include "platform/web_scheme.h"
#include "search/bridge_message.h"
#include "search/save_clip.h"
#include "search/search_frame.h"
#include "store/dbkeeper.h"

namespace {

// dispatch_time counts in nanoseconds: 200 * 1,000,000 is 200 ms.
constexpr int64_t kEnableAfterPopupNs = 200LL * 1000 * 1000;

nlohmann::json commandNamed(const char* name) { return nlohmann::json{{"cmd", name}}; }

}  // namespace

nlohmann::json hideCommand() { return commandNamed("hide"); }
nlohmann::json showCommand() { return commandNamed("show"); }
nlohmann::json reloadCommand() { return commandNamed("reload"); }

std::string pageCommandScript(const nlohmann::json& command) {
    // With the replace handler, bytes that are not UTF-8 become replacement characters; the
    // default handler would throw.
    const std::string text = command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The Base64 alphabet has no quote or backslash, so the text cannot end the script's string
    // literal early. The first operand makes the script do nothing while the page has not defined
    // runCmd.
    return "window.runCmd && window.runCmd('" + base64Encode(text.data(), text.size()) + "')";
}

void SearchFrame::sendCommand(nlohmann::json command) {
    // Without a page the command is dropped, not kept for later.
    if (webPage != nullptr) webPage->runScript(pageCommandScript(command));
}

// Acts on the message's command name; an unknown name, or a missing field that the command needs,
// makes the message do nothing.
void SearchFrame::onBridgeMessage(const wxString& text) {
    const BridgeMessage message = readBridgeMessage(text.utf8_string());
    const std::string& cmd = message.cmd;

    if (cmd == "paste") {
        if (message.text) paste(*message.text);
    } else if (cmd == "hide") {
        Show(false);
    } else if (cmd == "menu_plugin" || cmd == "menu_sync") {
        popUp(cmd == "menu_plugin" ? static_cast<wxMenu*>(pluginMenu) : static_cast<wxMenu*>(syncMenu), message);
    } else if (cmd == "reload") {
        if (webPage != nullptr) loadPage(false);
    } else if (cmd == "ready") {
        pageReady();
    } else if (cmd == "save") {
        if (!message.text || !isFileHash(*message.text)) return;
        const std::string folder = SettingsStore::instance().getString(SettingKeys::setting_generl_download_path);
        if (folder.empty()) return;
        clipobj clip;
        clip.file_hash = *message.text;
        // The page supplies only the hash. The type and file name that saveClipData goes by are
        // not taken from the message, and a hash without a stored clip stops here.
        if (!dbkeeper::fetch(clip).present()) return;
        saveClipData(clip, std::filesystem::path(folder));
    } else if (cmd == "show_setting") {
        Show(false);
        // Put off until this handler has returned, so the settings open from the event loop and
        // not from inside the web view's message callback.
        CallAfter([] {
            const auto& show = menuServices().showSettings;
            if (show) show();
        });
    }
}

// The plugin or sync popup at the page's point; the web view takes no input
// from the message until 200 ms after the popup has closed.
void SearchFrame::popUp(wxMenu* menu, const BridgeMessage& message) {
    if (webPage == nullptr || programEnding()) return;
    // Tested before the view is disabled, because a plain return after that would leave it without
    // input. The flag test below comes before Disable() for the same reason.
    if (!message.x || !message.y) return;
    const int x = *message.x;
    const int y = *message.y;
    if (menu == syncMenu) {
        if (!message.flag) return;
        webPage->window()->Disable();
        buildSyncMenu(*message.flag);
    } else {
        const std::string value = message.text.value_or("");
        webPage->window()->Disable();
        // When no menu is built for the hash, no popup follows to start the timer, so the view is
        // enabled again at once.
        if (message.type == "hash" && !buildPluginMenu(value, kClipPluginOnClip)) {
            webPage->window()->Enable();
            return;
        }
        if (message.type == "text") buildPluginMenu(value, kClipPluginOnText);
    }
    popupShowing = true;
    // PopupMenu returns only when the menu has closed, so popupShowing is true for just that time.
    // The page's coordinates are converted from device-independent to window pixels.
    PopupMenu(menu, FromDIP(wxPoint(x, y)));
    popupShowing = false;

    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kEnableAfterPopupNs), fakeMainQueue(), [this] {
        // The timer's callback hands over to the window's event loop, and the page is tested again
        // there because it may have gone during the delay.
        CallAfter([this] {
            if (webPage != nullptr) webPage->window()->Enable();
        });
    });
}

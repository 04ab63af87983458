// The page bridge of the search window: the messages the search page posts to
// "bridge_msg", and the commands handed to the page's `window.runCmd`.
#include <wx/uri.h>
#include <wx/webview.h>

#include "base/base64.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "menu/clip_menu.h"
#include "menu/menu_services.h"
#include "platform/web_scheme.h"
#include "search/save_clip.h"
#include "search/search_frame.h"
#include "store/dbkeeper.h"

namespace {

constexpr int64_t kEnableAfterPopupNs = 200LL * 1000 * 1000;

nlohmann::json commandNamed(const char* name) { return nlohmann::json{{"cmd", name}}; }

// A string member; false when it is missing or of another type.
bool stringOf(const nlohmann::json& message, const char* key, std::string& out) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A number member cut toward zero; false when it is missing, not a number or
// outside the int range.
bool intOf(const nlohmann::json& message, const char* key, int& out) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_number()) return false;
    const double value = it->get<double>();
    if (!(value > -2147483648.0 && value < 2147483648.0)) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

nlohmann::json hideCommand() { return commandNamed("hide"); }
nlohmann::json showCommand() { return commandNamed("show"); }
nlohmann::json reloadCommand() { return commandNamed("reload"); }

std::string pageCommandScript(const nlohmann::json& command) {
    const std::string text = command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "window.runCmd && window.runCmd('" + base64Encode(text.data(), text.size()) + "')";
}

bool isSearchPageAddress(const std::string& url) {
    const wxURI uri(wxString::FromUTF8(url));
    return uri.GetScheme().Lower() == kWebScheme && uri.GetServer().Lower() == kPageHost &&
           uri.GetPath().StartsWith("/web/");
}

void SearchFrame::sendCommand(nlohmann::json command) {
    if (webView != nullptr) webView->RunScriptAsync(wxString::FromUTF8(pageCommandScript(command)));
}

void SearchFrame::onBridgeMessage(const wxString& text) {
    const nlohmann::json message = nlohmann::json::parse(text.utf8_string(), nullptr, false);
    if (!message.is_object()) return;
    std::string cmd;
    if (!stringOf(message, "cmd", cmd)) return;

    if (cmd == "paste") {
        std::string hash;
        if (stringOf(message, "value", hash)) paste(hash);
    } else if (cmd == "hide") {
        Show(false);
    } else if (cmd == "menu_plugin" || cmd == "menu_sync") {
        popUp(cmd == "menu_plugin" ? static_cast<wxMenu*>(pluginMenu) : static_cast<wxMenu*>(syncMenu), message);
    } else if (cmd == "reload") {
        if (webView != nullptr) webView->Reload(wxWEBVIEW_RELOAD_NO_CACHE);
    } else if (cmd == "save") {
        std::string hash;
        if (!stringOf(message, "value", hash) || !isFileHash(hash)) return;
        const std::string folder = SettingsStore::instance().getString(SettingKeys::setting_generl_download_path);
        if (folder.empty()) return;
        clipobj clip;
        clip.file_hash = hash;
        if (!dbkeeper::fetch(clip)) return;
        saveClipData(clip, std::filesystem::path(folder));
    } else if (cmd == "show_setting") {
        Show(false);
        CallAfter([] {
            const auto& show = menuServices().showSettings;
            if (show) show();
        });
    }
}

// The plugin or sync popup at the page's point; the web view takes no input
// from the message until 200 ms after the popup has closed.
void SearchFrame::popUp(wxMenu* menu, const nlohmann::json& message) {
    if (webView == nullptr) return;
    int x = 0;
    int y = 0;
    if (!intOf(message, "clientX", x) || !intOf(message, "clientY", y)) return;
    if (menu == syncMenu) {
        const auto value = message.find("value");
        if (value == message.end() || !value->is_boolean()) return;
        webView->Disable();
        buildSyncMenu(value->get<bool>());
    } else {
        std::string value;
        std::string type;
        stringOf(message, "value", value);
        stringOf(message, "type", type);
        webView->Disable();
        if (type == "hash" && !buildPluginMenu(value, kClipPluginOnClip)) {
            webView->Enable();
            return;
        }
        if (type == "text") buildPluginMenu(value, kClipPluginOnText);
    }
    popupShowing = true;
    PopupMenu(menu, FromDIP(wxPoint(x, y)));
    popupShowing = false;

    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kEnableAfterPopupNs), fakeMainQueue(), [this] {
        CallAfter([this] {
            if (webView != nullptr) webView->Enable();
        });
    });
}

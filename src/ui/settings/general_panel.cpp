/*
 * Lays out the page, fills its controls from the stored settings and writes simple changes back
 * from each control's own handler. Starting with the session is kept apart: it is read and set
 * through the platform's autostart calls, not the settings store. Clearing the history is the long
 * path: a question, a busy dialog, then either the local deletion alone or a request to the
 * service followed by the local deletion. That work can outlast the page, so the steps that touch
 * its windows go through runWhileAlive with the token from life_.
 */
#include "ui/settings/general_panel.h"

#include <memory>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "api/api_client.h"
#include "api/push_ops.h"
#include "base/data_paths.h"
#include "base/file_utils.h"
#include "capture/paste_helper.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "platform/autostart.h"
#include "store/dbkeeper.h"
#include "ui/account/loading_dialog.h"
#include "ui/account/request_error.h"
#include "ui/desktop_hooks.h"
#include "ui/settings/proxy_setting_dialog.h"
#include "ui/settings/search_hotkey_dialog.h"

namespace {

// Shown both after a signed-out clearing and after the service has cleared its side.
constexpr const char* kCleared = "清空成功";
// While signed in without the data key the service cannot be asked.
constexpr const char* kClearedHereOnly = "本机历史记录已清空\n保险箱未解锁, 云端的历史记录没有清空";

SettingsStore& settings() { return SettingsStore::instance(); }

// The literals are UTF-8, so they are converted explicitly rather than by the C library's current
// locale.
wxStaticText* label(wxWindow* parent, const char* text) {
    return new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text));
}

}  // namespace

// The controls are children of the page, which deletes them; the raw pointers kept as members own
// nothing.
GeneralPanel::GeneralPanel(wxWindow* parent)
    : BasePanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL),
      hotkey_(this, menuHotkeyKind()),
      downloadFolderButton_(new wxButton(this, wxID_ANY, wxString::FromUTF8("设置保存文件夹"))),
      downloadPathLabel_(new wxStaticText(this, wxID_ANY, wxEmptyString)) {
    const int rowGap = FromDIP(15);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(35);

    auto* autoStart = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("开机启动"));
    auto* autoSet = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("自动设置剪贴板"));
    // One row of three columns, of which two are filled; the gaps are 3 pixels between rows and 30
    // between columns.
    auto* switches = new wxFlexGridSizer(1, 3, 3, 30);
    switches->Add(autoStart);
    switches->Add(autoSet);
    auto* switchRow = new wxBoxSizer(wxHORIZONTAL);
    switchRow->AddSpacer(30);
    switchRow->Add(switches, 1);
    sizer->Add(switchRow, 0, wxEXPAND);

    sizer->AddSpacer(rowGap);
    sizer->Add(label(this, "设置菜单呼出快捷键:"), 0, wxLEFT, 30);
    sizer->AddSpacer(10);
    auto* hotkeyRow = new wxBoxSizer(wxHORIZONTAL);
    hotkeyRow->Add(hotkey_.major(), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 30);
    hotkeyRow->Add(label(this, " + "), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 10);
    hotkeyRow->Add(hotkey_.minor(), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 10);
    hotkeyRow->Add(label(this, " + "), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 10);
    hotkeyRow->Add(hotkey_.key(), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 10);
    // The search window's hotkey has its own dialog, offered beside this one.
    auto* searchHotkey = new wxButton(this, wxID_ANY, wxString::FromUTF8("搜索快捷键..."));
    hotkeyRow->Add(searchHotkey, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 30);
    sizer->Add(hotkeyRow, 0);

    sizer->AddSpacer(rowGap);
    sizer->AddSpacer(10);
    sizer->Add(label(this, "网络设置"), 0, wxLEFT, 30);
    auto* proxy = new wxButton(this, wxID_ANY, wxString::FromUTF8("设置网络代理"));
    sizer->Add(proxy, 0, wxLEFT, 30);
    sizer->AddSpacer(rowGap);

    // Absorbs the spare height, so what follows stays at the bottom of the page.
    sizer->AddStretchSpacer(1);
    auto* showCleanup = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("菜单显示清空"));
    auto* clear = new wxButton(this, wxID_ANY, wxString::FromUTF8("清空剪贴板历史记录"));
    auto* pasteKey = new wxChoice(this, wxID_ANY);
    // The position in this list is the stored value: 0 for Ctrl + V, 1 for Shift + Insert.
    // Reordering the entries would change the meaning of settings already saved.
    pasteKey->Append("Ctrl + V");
    pasteKey->Append("Shift + Insert");
    // The grid fills row by row, so the order of the Add calls is the layout: check box and label
    // above, clear button and choice below.
    auto* bottom = new wxFlexGridSizer(2, 2, 3, 30);
    bottom->Add(showCleanup, 0, wxALIGN_CENTER_VERTICAL);
    bottom->Add(label(this, "粘贴键模拟:"), 0, wxALIGN_CENTER_VERTICAL);
    bottom->Add(clear);
    bottom->Add(pasteKey);
    sizer->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT, 30);
    sizer->AddSpacer(rowGap);

    sizer->Add(downloadPathLabel_, 0, wxEXPAND | wxLEFT | wxRIGHT, 30);
    sizer->Add(downloadFolderButton_, 0, wxEXPAND | wxLEFT | wxRIGHT, 30);
    sizer->AddSpacer(rowGap);
    SetSizer(sizer);

    // The controls show the current state before any handler is bound. SetValue and SetSelection
    // send no events, so filling them stores nothing.
    autoStart->SetValue(isAutoStartEnabled());
    autoSet->SetValue(settings().getBool(SettingKeys::setting_generl_auto_set_clipboard, false));
    autoSet->SetHelpText(wxString::FromUTF8("其他设备设置剪贴板同步后, 自动设置为当前剪贴板"));
    showCleanup->SetValue(settings().getBool(SettingKeys::setting_generl_show_cleanup_in_menu, false));
    pasteKey->SetSelection(PasteHelper::shiftInsertChosen() ? 1 : 0);
    downloadPathLabel_->SetLabel(wxString::FromUTF8(settings().getString(SettingKeys::setting_generl_download_path)));
    hotkey_.load();
    hotkey_.bind(this);
    // The keyboard goes through the page from top to bottom.
    hotkey_.major()->MoveAfterInTabOrder(autoSet);
    // Each call names the control placed just before it, so these calls must stay in this order:
    // major, minor, then key.
    hotkey_.minor()->MoveAfterInTabOrder(hotkey_.major());
    hotkey_.key()->MoveAfterInTabOrder(hotkey_.minor());
    // This button is made in the initialiser list, ahead of the check boxes, and by creation order
    // alone would come before them.
    downloadFolderButton_->MoveAfterInTabOrder(pasteKey);

    autoStart->Bind(wxEVT_CHECKBOX, &GeneralPanel::onAutoStart, this);
    autoSet->Bind(wxEVT_CHECKBOX, &GeneralPanel::onAutoSetClipboard, this);
    showCleanup->Bind(wxEVT_CHECKBOX, &GeneralPanel::onShowCleanup, this);
    pasteKey->Bind(wxEVT_CHOICE, &GeneralPanel::onPasteKey, this);
    downloadFolderButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { chooseDownloadFolder(); });
    proxy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onProxyButton(); });
    searchHotkey->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onSearchHotkeyButton(); });
    clear->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { clearHistory(); });
}

// Nothing goes to the settings store here; a new page asks isAutoStartEnabled again.
void GeneralPanel::onAutoStart(wxCommandEvent& event) { setAutoStart(event.IsChecked()); }

void GeneralPanel::onAutoSetClipboard(wxCommandEvent& event) {
    settings().setBool(SettingKeys::setting_generl_auto_set_clipboard, event.IsChecked());
}

void GeneralPanel::onShowCleanup(wxCommandEvent& event) {
    settings().setBool(SettingKeys::setting_generl_show_cleanup_in_menu, event.IsChecked());
}

void GeneralPanel::onPasteKey(wxCommandEvent& event) {
    // Stored before the notification is posted, so an observer that reads the setting finds the
    // new choice.
    settings().setInt(SettingKeys::setting_hotkey_pastekey, event.GetSelection());
    NotificationCenter::instance().post(NotificationNames::hotkey_paste_changed);
}

void GeneralPanel::chooseDownloadFolder() {
    const wxString folder = chooseFolder(this, wxString::FromUTF8("请选择保存目录"));
    // A cancelled dialog gives an empty path, which leaves both the label and the stored folder
    // unchanged.
    if (folder.empty()) return;
    downloadPathLabel_->SetLabel(folder);
    // Saved as UTF-8, the form the constructor expects when it reads the path back.
    settings().setString(SettingKeys::setting_generl_download_path, folder.utf8_string());
}

void GeneralPanel::onProxyButton() {
    ProxySettingDialog dialog(this);
    dialog.CentreOnParent(wxBOTH);
    dialog.ShowModal();
}

void GeneralPanel::onSearchHotkeyButton() {
    MBSearchHotkey dialog(this);
    dialog.CentreOnParent(wxBOTH);
    dialog.ShowModal();
}

// Static and free of window access, so it can run off the GUI thread and finish even if the page
// has closed meanwhile. The database entries go first, then the folders with their files.
void GeneralPanel::clearLocally() {
    dbkeeper::del_non_favourites();
    for (const auto& folder : {filesPath(""), filesV1Path(""), zipsPath(""), encsPath(""), tmpPath("", false)})
        removePath(folder, true);
}

void GeneralPanel::clearHistory() {
    // Any answer but wxOK ends here, before the busy dialog exists and before anything is deleted.
    if (showMessage(wxString::FromUTF8("清空不会清空收藏的内容.\n是否清空历史记录？"), wxString::FromUTF8("清空"),
                    wxOK | wxCANCEL | wxICON_QUESTION | wxCENTRE, this) != wxOK)
        return;
    auto* busy = new LoadingDialog(this);
    busy->start();
    // The lambdas below hold this token instead of relying on the page, which may be closed while
    // the work runs.
    std::shared_ptr<const bool> alive = life_.token();
    // The busy dialog is a child of the page and goes with it.
    auto finish = [alive, busy](const char* text) {
        runWhileAlive(alive, [busy, text] {
            busy->stop();
            showMessage(wxString::FromUTF8(text));
        });
    };
    // The service refuses to clear without the data key; what this device
    // holds is cleared all the same.
    if (!AppInfo::isLoggedIn() || !E2EEManager::instance().isReady()) {
        // Signed out there is only this device to clear, so plain success is reported. Signed in
        // without the data key, the text says that the service still holds its history.
        const char* text = AppInfo::isLoggedIn() ? kClearedHereOnly : kCleared;
        // The deletion itself does not depend on the page; only the report is dropped when the
        // page has gone.
        runInBackground([finish, text] {
            clearLocally();
            finish(text);
        });
        return;
    }
    // The service is asked first and this device is cleared only after it agrees, so a failed
    // request leaves the local history whole and the user can try again.
    ApiClient::instance().send(std::make_shared<clip::request::clear_history>(),
                               [alive, busy, finish](std::shared_ptr<clip::response::base> reply, int code) {
                                   const RequestOutcome outcome = requestOutcome(reply, code);
                                   if (!outcome.ok) {
                                       // The outcome is captured by value because the reply
                                       // handler may have returned before this runs.
                                       runWhileAlive(alive, [busy, outcome] {
                                           busy->stop();
                                           showRequestError("错误代码: ", outcome.number, outcome.kind);
                                       });
                                       return;
                                   }
                                   // Outside the check for a living page: once the service has
                                   // cleared its side, this device follows even if the window was
                                   // closed.
                                   clearLocally();
                                   finish(kCleared);
                               });
}

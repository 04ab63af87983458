/*
 * Shows the stored proxy type, host and port in three controls and writes them back from the close
 * event. onClose works in two steps: "无代理" is dealt with first, then host and port are cleaned and
 * checked, and a port outside 1 to 65535 ends the handler before anything more is written. Both
 * steps call reload() on ProxyManager after their writes, so that it finds the new values.
 */
#include "ui/settings/proxy_setting_dialog.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <unicode/uchar.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "api/proxy_manager.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

namespace {

// The first entry of the type list, recognised by index 0 when the dialog closes. It is not stored
// as text: a missing type setting stands for it.
const char* const kNoProxy = "无代理";

// Every white-space character goes, inside the text too, not only at its ends.
std::string withoutWhiteSpace(const wxString& text) {
    wxString kept;
    for (wxUniChar c : text)
        if (!u_isUWhiteSpace(static_cast<UChar32>(c.GetValue()))) kept += c;
    return kept.utf8_string();
}

// An optional sign and decimal digits; whatever follows the digits is
// ignored. Nothing when no digit comes first or the number does not fit in
// 32 bits. (No white space is left to skip.)
std::optional<int32_t> leadingNumber(const std::string& text) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // "8080abc" gives 8080. "abc" leaves `end` at the start and gives nothing, and 99999999999
    // fits a long long but fails the INT32_MAX test.
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

ProxySettingDialog::ProxySettingDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("代理设置"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
    SetClientSize(FromDIP(wxSize(400, 100)));

    type_ = new wxChoice(this, wxID_ANY);
    host_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    auto* colon = new wxStaticText(this, wxID_ANY, ":");
    port_ =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(60, -1)), wxTE_PROCESS_ENTER);
    host_->SetHint(wxString::FromUTF8("主机"));
    port_->SetHint(wxString::FromUTF8("端口"));
    type_->Append(wxString::FromUTF8(kNoProxy));
    type_->Append("http");
    type_->Append("socks");

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(FromDIP(20));
    row->Add(type_, 0, wxALIGN_CENTER_VERTICAL);
    row->AddSpacer(FromDIP(20));
    row->Add(host_, 1, wxEXPAND);
    row->AddSpacer(FromDIP(10));
    row->Add(colon, 0, wxALIGN_CENTER_VERTICAL);
    row->AddSpacer(FromDIP(10));
    row->Add(port_, 0, wxALIGN_CENTER_VERTICAL);
    row->AddSpacer(FromDIP(20));
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Equal stretch above and below the row centres it vertically.
    column->AddStretchSpacer(1);
    column->Add(row, 0, wxEXPAND);
    column->AddStretchSpacer(1);
    SetSizer(column);
    Layout();

    auto& settings = SettingsStore::instance();
    const std::string type = settings.getString(SettingKeys::setting_network_proxytype);
    if (type.empty())
        type_->SetSelection(0);
    else
        type_->SetStringSelection(wxString::FromUTF8(type));
    host_->ChangeValue(wxString::FromUTF8(settings.getString(SettingKeys::setting_network_proxyhost)));
    port_->ChangeValue(wxString::FromUTF8(settings.getString(SettingKeys::setting_network_proxyport)));

    Bind(wxEVT_CLOSE_WINDOW, &ProxySettingDialog::onClose, this);
}

void ProxySettingDialog::onClose(wxCloseEvent& event) {
    event.Skip();
    auto& settings = SettingsStore::instance();
    // Switching the proxy off does not depend on what the port box holds.
    const bool noProxy = type_->GetSelection() == 0;
    if (noProxy) {
        // Only the type is removed. The stored host and port stay, so the dialog can show them
        // again next time.
        settings.remove(SettingKeys::setting_network_proxytype);
        ProxyManager::instance().reload();
    }

    const std::string host = withoutWhiteSpace(host_->GetValue());
    const std::optional<int32_t> port = leadingNumber(withoutWhiteSpace(port_->GetValue()));
    // An unusable port leaves host, port and a newly picked type unstored: "socks" with port
    // "70000" or an empty port box keeps the earlier settings.
    if (!port || *port < 1 || *port > 65535) return;

    // With no entry selected the text is empty, which stores nothing.
    if (!noProxy) settings.setString(SettingKeys::setting_network_proxytype, type_->GetStringSelection().utf8_string());
    // Reached with "无代理" too: host and port are then kept for later use while the type stays
    // removed.
    settings.setString(SettingKeys::setting_network_proxyhost, host);
    // Stores the number that was read, not the typed text: "0808x" is stored as "808".
    settings.setString(SettingKeys::setting_network_proxyport, std::to_string(*port));
    ProxyManager::instance().reload();
}

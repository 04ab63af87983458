/*
 * Lets the user pick how many history records to keep, locally and in the cloud. A local pick goes
 * straight to AppInfo, while a cloud pick travels through ApiClient. The activity indicator and
 * the cloud drop-down share one sizer slot: showLoading puts the indicator there before a request,
 * and showOnlineCount puts the drop-down there after a good reply. The constructor asks for the
 * current limit, and that reply fills the drop-down.
 */
#include "ui/status/history_count_dialog.h"

#include <memory>
#include <string>

#include "api/api_client.h"
#include "core/app_info.h"
#include "protos/config_api.pb.h"

namespace {

// No digit grouping is added: 1000 becomes "1000", which can match a list entry and be read back
// by ToLongLong.
wxString decimal(long long value) { return wxString::FromUTF8(std::to_string(value)); }

}  // namespace

MBHistoryCount::MBHistoryCount(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("修改历史记录数量"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
    SetClientSize(FromDIP(wxSize(400, 200)));
    sizer_ = new wxBoxSizer(wxVERTICAL);
    const int b = FromDIP(10);

    cloudLabel_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("云端非收藏历史记录:"));
    indicator_ = new wxActivityIndicator(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "activityindicator");
    auto* localLabel = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("本地历史记录:"));
    localChoice_ = new wxChoice(this, wxID_ANY);

    sizer_->AddStretchSpacer(1);
    sizer_->Add(cloudLabel_, 0, wxEXPAND | wxALL, b);
    cloudLabel_->Hide();
    sizer_->Add(indicator_, 0, wxEXPAND | wxALL, b);
    sizer_->AddStretchSpacer(1);
    sizer_->Add(localLabel, 0, wxEXPAND | wxALL, b);
    sizer_->Add(localChoice_, 0, wxEXPAND | wxALL, b);
    sizer_->AddStretchSpacer(b);

    // Takes the indicator's place once the service has answered.
    cloudChoice_ = new wxChoice(this, wxID_ANY);
    // Not in the sizer yet; it enters through Replace in showOnlineCount.
    cloudChoice_->Hide();
    cloudChoice_->Bind(wxEVT_CHOICE, &MBHistoryCount::onOnlineChoice, this);

    for (const std::string& item : historyCountChoices()) localChoice_->Append(wxString::FromUTF8(item));
    // A count that is not among the offered entries selects nothing.
    localChoice_->SetStringSelection(decimal(AppInfo::instance().historyCount()));
    localChoice_->Enable();
    localChoice_->Bind(wxEVT_CHOICE, &MBHistoryCount::onLocalChoice, this);

    SetSizer(sizer_);
    requestOnlineCount();
}

// The life token covers a destroyed dialog. This covers one that still exists but is hidden or
// already waiting for deletion.
bool MBHistoryCount::takesReplies() const { return !IsBeingDeleted() && IsShown(); }

void MBHistoryCount::showLoading() {
    cloudChoice_->Hide();
    indicator_->Start();
    cloudLabel_->Hide();
    // Replace returns false when the drop-down is not in the sizer. That is so on the first call,
    // where the indicator still holds the slot and is visible from its creation.
    if (sizer_->Replace(cloudChoice_, indicator_)) {
        indicator_->Show();
        Layout();
    }
}

void MBHistoryCount::showOnlineCount() {
    indicator_->Stop();
    indicator_->Hide();
    cloudLabel_->Show();
    // Replace only exchanges the sizer item; hiding one widget and showing the other has to be
    // done separately.
    if (sizer_->Replace(indicator_, cloudChoice_)) {
        cloudChoice_->Show();
        Layout();
    }
}

void MBHistoryCount::requestOnlineCount() {
    showLoading();
    ConfigGetHistoryLimitRequest request;
    // The message takes ownership of the object passed to set_allocated_common and deletes it.
    request.set_allocated_common(ApiClient::makeCommonParams());
    ApiClient::instance().postThen<ConfigGetHistoryLimitRequest, ConfigGetHistoryLimitResponse>(
        request, [this, alive = life_.token()](std::shared_ptr<ConfigGetHistoryLimitResponse> reply, int status) {
            // A reply counts only with HTTP status 200, a parsed message and code 0; the pointer
            // is tested before it is used.
            if (status != 200 || !reply || reply->code() != 0) return;
            runWhileAlive(alive, [this, reply] {
                if (!takesReplies()) return;
                // Append adds to what is there, so this expects an empty drop-down, as it is after
                // the constructor.
                for (const int32_t rule : reply->rule_list()) cloudChoice_->Append(decimal(rule));
                // The whole 64-bit limit: a limit past 2^31 is no offered value.
                const wxString current = decimal(reply->limit());
                cloudChoice_->SetStringSelection(current);
                // Remembered so that picking the value already in force sends no request.
                pendingCloudValue_ = current;
                showOnlineCount();
            });
        });
}

void MBHistoryCount::onOnlineChoice(wxCommandEvent&) {
    const wxString chosen = cloudChoice_->GetStringSelection();
    // With "1000" in force, picking "1000" again ends here; picking "2000" is remembered and then
    // sent.
    if (chosen == pendingCloudValue_) return;
    pendingCloudValue_ = chosen;
    long long limit = 0;
    // Fails unless the whole text is a number, so an empty selection sends nothing.
    if (!chosen.ToLongLong(&limit, 10)) return;
    setOnlineCount(limit);
}

void MBHistoryCount::setOnlineCount(long long limit) {
    showLoading();
    ConfigSetHistoryLimitRequest request;
    request.set_allocated_common(ApiClient::makeCommonParams());
    request.set_limit(limit);
    ApiClient::instance().postThen<ConfigSetHistoryLimitRequest, ConfigSetHistoryLimitResponse>(
        request, [this, alive = life_.token()](std::shared_ptr<ConfigSetHistoryLimitResponse> reply, int status) {
            if (status != 200 || !reply || reply->code() != 0) return;
            runWhileAlive(alive, [this, reply] {
                if (!takesReplies()) return;
                // Shows the limit the service reports back, not the one that was asked for.
                cloudChoice_->SetStringSelection(decimal(reply->limit()));
                showOnlineCount();
            });
        });
}

void MBHistoryCount::onLocalChoice(wxCommandEvent&) {
    long long limit = 0;
    // As for the cloud value, text that is no number changes nothing. There is no request here, so
    // no loading state is needed.
    if (!localChoice_->GetStringSelection().ToLongLong(&limit, 10)) return;
    AppInfo::instance().setHistoryCount(limit);
}

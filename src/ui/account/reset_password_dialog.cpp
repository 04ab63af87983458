/*
 * Lets the user enter the mailed code and a new password, and sends them as one request. onConfirm
 * checks the fields, confirmResetPwd fills the request on the GUI side and posts it from the
 * client's queue, and onConfirmResult comes back through the fake main queue to show the outcome.
 * A shared Confirmation links these steps, and its token is needed because the dialog may be gone
 * before the answer arrives. Only a reply code of 0 closes the dialog.
 */
#include "ui/account/reset_password_dialog.h"

#include <ctime>
#include <string>
#include <utility>

#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "api/api_client.h"
#include "base/digests.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "core/resource_loaders.h"
#include "protos/userapi.pb.h"
#include "ui/account/loading_dialog.h"
#include "ui/account/secret_texts.h"
#include "ui/desktop_hooks.h"

namespace {

constexpr int32_t kCodeExpired = 1909;
constexpr int32_t kCodeWrong = 1910;

// Gives the box this dialog as its parent, unlike the parentless boxes of the login page.
int tell(wxWindow* dialog, const char* text) {
    return showMessage(wxString::FromUTF8(text), wxASCII_STR(wxMessageBoxCaptionStr), wxOK | wxCENTRE, dialog);
}

}  // namespace

// The two pointers own nothing and may be used only while the token reads true.
struct ResetPasswordDialog::Confirmation {
    std::shared_ptr<const bool> alive;
    ResetPasswordDialog* dialog = nullptr;
    LoadingDialog* busy = nullptr;
};

ResetPasswordDialog::ResetPasswordDialog(wxWindow* parent, const wxString& email, int64_t expire)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("验证并重置密码"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
    SetBackgroundColour(wxColour(245, 245, 245));
    SetSize(FromDIP(wxSize(300, 320)));
    SetIcon(loadIcon("safe-box-e2ee.png"));

    sentToLabel = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("验证码已发至:") + email, wxDefaultPosition,
                                   wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    sentToLabel->SetBackgroundColour(wxColour(13, 196, 0));
    sentToLabel->SetForegroundColour(*wxWHITE);
    codePrompt = new wxStaticText(
        this, wxID_ANY,
        wxString::FromUTF8("请输入邮箱验证码(") + expiryText(expire) + wxString::FromUTF8("后失效可重发):"));
    codeField = new wxTextCtrl(this, wxID_ANY, "");
    newPasswordLabel = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("输入新密码:"));
    newPasswordField =
        new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    repeatLabel = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("再次输入新密码:"));
    repeatField =
        new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    // The dialog keeps its light background in a dark desktop too, so its
    // labels keep dark text.
    for (wxStaticText* label : {codePrompt, newPasswordLabel, repeatLabel}) label->SetForegroundColour(*wxBLACK);
    kickAllBox = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("将所有登录设备踢出登陆状态"));
    kickAllBox->SetForegroundColour(*wxRED);
    // Ticked at the start when nobody is signed in on this device, clear otherwise; the user can
    // change it.
    kickAllBox->SetValue(!AppInfo::isLoggedIn());
    resetButton =
        new wxButton(this, wxID_ANY, wxString::FromUTF8("点击重置密码"), wxDefaultPosition, wxSize(-1, FromDIP(30)));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(sentToLabel, 0, wxEXPAND);
    sizer->AddSpacer(FromDIP(5));
    sizer->Add(codePrompt, 0, wxEXPAND);
    sizer->Add(codeField, 0, wxEXPAND);
    sizer->AddSpacer(FromDIP(20));
    sizer->Add(newPasswordLabel, 0, wxEXPAND);
    sizer->Add(newPasswordField, 0, wxEXPAND);
    sizer->Add(repeatLabel, 0, wxEXPAND);
    sizer->Add(repeatField, 0, wxEXPAND);
    sizer->AddSpacer(FromDIP(20));
    sizer->Add(kickAllBox, 0, wxLEFT | wxRIGHT, FromDIP(10));
    sizer->AddStretchSpacer();
    sizer->Add(resetButton, 0, wxEXPAND);
    sizer->AddSpacer(FromDIP(10));
    SetSizer(sizer);
    Centre(wxBOTH);
    // Enter in the masked fields does nothing; the button confirms.
    for (wxTextCtrl* field : {newPasswordField, repeatField}) field->Bind(wxEVT_TEXT_ENTER, [](wxCommandEvent&) {});
    resetButton->Bind(wxEVT_BUTTON, &ResetPasswordDialog::onConfirm, this);
}

// Takes seconds since the Unix epoch and gives the local time of day without the date: with the
// zone at UTC, 3600 reads "01:00".
wxString ResetPasswordDialog::expiryText(int64_t expire) {
    const auto seconds = static_cast<std::time_t>(expire);
    std::tm local{};
    // The comparison catches a value that a narrower time_t would cut off; such a value, or a
    // failed conversion, shows "--:--".
    if (static_cast<int64_t>(seconds) != expire || localtime_r(&seconds, &local) == nullptr) return "--:--";
    // "%H:%M" needs six bytes with its terminator, so eight are enough.
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

void ResetPasswordDialog::onConfirm(wxCommandEvent&) {
    wxString code = codeField->GetValue();
    code.Replace(" ", "");
    if (code.length() != 4) {
        tell(this, "验证码位数不对");
        return;
    }
    wxString password = newPasswordField->GetValue();
    wxString repeated = repeatField->GetValue();
    // The result is kept so that the second copy can be wiped before any box opens.
    const bool same = password == repeated;
    wipeText(repeated);
    if (!same) {
        wipeText(password);
        tell(this, "两次输入的密码不相同");
        return;
    }
    // Two empty fields count as equal and get past the comparison, so this test is still needed.
    // There is nothing to wipe on this way out.
    if (password.empty()) {
        tell(this, "密码不能为空");
        return;
    }
    confirmResetPwd(password);
    wipeText(password);
}

// The controls are read here, before the work moves to the queue, so the task there touches only
// the request and the shared state.
void ResetPasswordDialog::confirmResetPwd(const wxString& newPassword) {
    auto confirmation = std::make_shared<Confirmation>();
    confirmation->alive = life_.token();
    confirmation->dialog = this;
    confirmation->busy = new LoadingDialog(this);
    confirmation->busy->start();

    // One request, held by the completion, whose digest is wiped once sent.
    auto request = std::make_shared<ConfirmResetPasswordRequest>();
    request->set_allocated_common(ApiClient::makeCommonParams());
    std::string typed;
    secretUtf8(newPassword, typed);
    std::string digest = md5Hex(typed);
    wipeSecret(typed);
    // The message keeps its own copy of the digest; the local one is wiped next, the message's own
    // after the post.
    request->set_pwd_hash(digest);
    wipeSecret(digest);
    request->set_kick_all(kickAllBox->GetValue());
    request->set_verif_code(codeField->GetValue().utf8_string());
    // post hands back its reply directly and so holds up its thread; running it on the client's
    // queue leaves the GUI free.
    dispatch_async(ApiClient::instance().queue, [confirmation, request] {
        int status = -1;
        auto reply =
            ApiClient::instance().post<ConfirmResetPasswordRequest, ConfirmResetPasswordResponse>(*request, &status);
        // Must come after post, which still reads the digest from this same object.
        wipeSecret(*request->mutable_pwd_hash());
        dispatch_async(fakeMainQueue(), [confirmation, reply, status] {
            onConfirmResult(confirmation, reply, status, reply ? 0 : ApiClient::kNoReply);
        });
    });
}

void ResetPasswordDialog::onConfirmResult(const std::shared_ptr<Confirmation>& confirmation,
                                          std::shared_ptr<ConfirmResetPasswordResponse> reply, int status, int) {
    runWhileAlive(confirmation->alive, [confirmation, reply, status] {
        confirmation->busy->stop();
        // Guards the switch below, which dereferences the reply.
        if (status != 200 || reply == nullptr) return;
        ResetPasswordDialog* dialog = confirmation->dialog;
        switch (reply->code()) {
            // This case and the next leave the dialog open with the typed texts in place.
            case kCodeWrong: tell(dialog, "您输入的验证码不正确"); return;
            case kCodeExpired: tell(dialog, "验证码不存在, 返回上一页重新发送"); return;
            case 0: {
                // The box runs its own loop; the dialog may be gone when it returns.
                const std::shared_ptr<const bool> alive = confirmation->alive;
                tell(dialog, "您的密码已重置, 请重新登录");
                // Asks for an ordinary close, not a forced one. The login page, waiting in
                // ShowWindowModal, then destroys the dialog.
                if (*alive) dialog->Close(false);
                return;
            }
            // Other codes show the message sent with the reply, or a general text if it has none.
            default:
                if (reply->has_msg())
                    showMessage(wxString::FromUTF8(reply->msg()), wxASCII_STR(wxMessageBoxCaptionStr), wxOK | wxCENTRE,
                                dialog);
                else
                    tell(dialog, "未知错误, 请尝试更新客户端");
        }
    });
}

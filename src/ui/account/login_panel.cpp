/*
 * Builds the signed-out account form and carries each action through its requests to a final box.
 * doAction checks the typed texts and branches by mode. Sign-in and registration share one chain:
 * startAttempt asks for the key, sendCredentials follows a good key reply, and finishAttempt
 * stores the account and posts the notice, or reports the failure. A reset is a single request
 * whose good answer opens ResetPasswordDialog. Each chain keeps its state in a shared attempt
 * object held by the callbacks, and the static completions touch the page and its busy dialog only
 * inside runWhileAlive.
 */
#include "ui/account/login_panel.h"

#include <utility>

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "base/text.h"
#include "base/utils.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "protos/userapi.pb.h"
#include "ui/account/loading_dialog.h"
#include "ui/account/pin_wizard.h"
#include "ui/account/request_error.h"
#include "ui/account/reset_password_dialog.h"
#include "ui/account/secret_texts.h"
#include "ui/desktop_hooks.h"

namespace {

constexpr const char* kKeyPrefix = "错误代码: ";
constexpr const char* kLoginPrefix = "登录错误代码: ";
constexpr const char* kRegisterPrefix = "注册错误代码: ";
// Compared with the code inside a reply, not with an HTTP status. -5 is tested for sign-in alone,
// 1001 for registration alone and 1908 for the reset request.
constexpr int32_t kWrongPassword = -5;
constexpr int32_t kAddressTaken = 1001;
constexpr int32_t kNoSuchAccount = 1908;

// Gives null when the topmost parent is not a wxTopLevelWindow; showThenRaise then skips the
// raise.
wxTopLevelWindow* topOf(wxWindow* window) { return dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(window)); }

// A message box, then the page's window to the front. The page may be gone
// once the box has closed, so its window is taken before.
void showThenRaise(wxWindow* page, const std::function<void()>& show) {
    // A weak reference, because the box runs its own event loop: if the top window is destroyed
    // meanwhile, this turns null and is not dereferenced.
    wxWeakRef<wxTopLevelWindow> top(topOf(page));
    show();
    if (top) raiseWindow(top.get());
}

}  // namespace

struct LoginPanel::Attempt {
    // Runs when the last callback holding the attempt lets go, so the password copy is wiped after
    // a success, a failure or a vanished page alike.
    ~Attempt() { wipeSecret(password); }

    // Decides whether the two raw pointers below may still be used; neither keeps its window
    // alive.
    std::shared_ptr<const bool> alive;
    LoginPanel* page = nullptr;
    LoadingDialog* busy = nullptr;
    bool registering = false;
    std::string email;
    std::string password;
};

// Carries no secret, hence no destructor. The address stays a wxString because the reset dialog
// takes it in that form.
struct LoginPanel::ResetAttempt {
    std::shared_ptr<const bool> alive;
    LoginPanel* page = nullptr;
    LoadingDialog* busy = nullptr;
    wxString email;
};

LoginPanel::LoginPanel(wxWindow* parent) : AccountPanel(parent) {
    // Puts a label beside a field; the field has proportion 1 and so takes the width the label
    // leaves.
    auto row = [this](const wxString& label, wxTextCtrl* field) {
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, label), 0);
        sizer->Add(field, 1, wxLEFT | wxRIGHT, FromDIP(10));
        return sizer;
    };
    // Without wxTE_PROCESS_ENTER the field would not send the wxEVT_TEXT_ENTER bound below.
    emailField = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    passwordField =
        new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    // The order is fixed: doAction and onModeChanged test these positions as numbers, and the
    // texts double as the button's captions.
    const wxString modes[] = {wxString::FromUTF8("登录"), wxString::FromUTF8("注册"), wxString::FromUTF8("找回密码")};
    modeBox = new wxRadioBox(this, wxID_ANY, wxString::FromUTF8("方式:"), wxDefaultPosition, wxDefaultSize, 3, modes, 0,
                             wxRA_SPECIFY_COLS);
    // Selecting from code sends no radio box event, so onModeChanged does not run and the button
    // gets its first caption directly.
    modeBox->SetSelection(0);
    actionButton = new wxButton(this, wxID_ANY, modes[0]);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(FromDIP(20));
    sizer->Add(row(wxString::FromUTF8("邮箱:"), emailField), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(40));
    sizer->AddSpacer(FromDIP(10));
    sizer->Add(row(wxString::FromUTF8("密码:"), passwordField), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(40));
    auto* grid = new wxGridSizer(2, 0, 0);
    auto* left = new wxBoxSizer(wxVERTICAL);
    left->AddStretchSpacer();
    left->Add(modeBox, 0, wxEXPAND);
    left->AddStretchSpacer();
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->AddStretchSpacer();
    right->Add(actionButton, 0, wxALIGN_RIGHT | wxTOP | wxRIGHT, FromDIP(10));
    right->AddStretchSpacer();
    grid->Add(left, 1, wxEXPAND);
    grid->Add(right, 1, wxEXPAND);
    sizer->Add(grid, 1, wxEXPAND | wxALL, FromDIP(40));
    sizer->AddSpacer(FromDIP(20));
    SetSizer(sizer);

    emailField->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { passwordField->SetFocus(); });
    passwordField->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { doAction(); });
    actionButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { doAction(); });
    modeBox->Bind(wxEVT_RADIOBOX, &LoginPanel::onModeChanged, this);
}

void LoginPanel::focusFirstField() { emailField->SetFocus(); }

// Adapts the form to the chosen mode. With selection 1, for example, the password field is enabled
// and the button reads 注册.
void LoginPanel::onModeChanged(wxCommandEvent& event) {
    const int selection = event.GetInt();
    // Enabled first for every mode, so leaving the reset mode needs no case of its own; selection
    // 2 disables it again.
    passwordField->Enable(true);
    if (selection == 2) {
        // Drops a password typed in another mode, as a reset does not use it. ChangeValue, unlike
        // SetValue, sends no text event.
        passwordField->ChangeValue("");
        passwordField->Enable(false);
        emailField->SetFocus();
    }
    // Keeps the old caption if the index is wxNOT_FOUND (-1) or past the last choice.
    if (selection >= 0 && static_cast<unsigned>(selection) < modeBox->GetCount())
        actionButton->SetLabel(modeBox->GetString(selection));
}

// The address is checked first since all three modes need it. The password is read only after the
// reset mode has branched off, because in that mode its field is empty and disabled.
void LoginPanel::doAction() {
    const wxString email = emailField->GetValue();
    if (!isEmail(email.utf8_string())) {
        showMessage(wxString::FromUTF8("非邮箱地址"));
        emailField->SetFocus();
        emailField->SelectAll();
        return;
    }
    const int selection = modeBox->GetSelection();
    if (selection == 2) return requestReset(email);
    if (selection != 0 && selection != 1) return;

    wxString password = passwordField->GetValue();
    if (password.empty()) {
        showMessage(wxString::FromUTF8("密码为空"));
        passwordField->SetFocus();
        return;
    }
    // Registration asks for the password a second time; sign-in goes straight on to startAttempt.
    if (selection == 1) {
        // Declared outside the block so that the result outlives the wizard. The wizard is
        // destroyed at the end of the block, which empties its field before a mismatch is
        // reported.
        bool same = false;
        {
            PINWizard wizard(this, PINWizard::PINMode::ConfirmPassword);
            wizard.CentreOnParent(wxBOTH);
            // The result is read straight after this call, so the code depends on it returning
            // only once the wizard is closed.
            wizard.ShowWindowModal();
            // Still 0 after a cancel: the registration then ends without a message and with the
            // typed fields unchanged.
            if (wizard.isFinished() != 1) {
                wipeText(password);
                return;
            }
            wxString repeated = wizard.lastEntry();
            same = repeated == password;
            wipeText(repeated);
        }
        if (!same) {
            wipeText(password);
            showMessage(wxString::FromUTF8("两次输入的密码不相同"));
            passwordField->SetFocus();
            return;
        }
    }
    startAttempt(selection == 1, email, password);
    // The attempt already holds its own UTF-8 copy, so this one can go while the requests are
    // still running.
    wipeText(password);
}

// Sends only the key request; the address and password wait in the attempt until onLoginKey sees
// that request succeed.
void LoginPanel::startAttempt(bool registering, const wxString& email, const wxString& password) {
    auto attempt = std::make_shared<Attempt>();
    attempt->alive = life_.token();
    attempt->page = this;
    attempt->registering = registering;
    attempt->email = email.utf8_string();
    secretUtf8(password, attempt->password);
    attempt->busy = new LoadingDialog(this);
    attempt->busy->start();
    // The callback captures the attempt but not `this`, since the page may be destroyed before the
    // reply comes.
    ApiClient::instance().send(std::make_shared<clip::request::sync_pbk>(),
                               [attempt](std::shared_ptr<clip::response::base> reply, int code) {
                                   if (attempt->registering)
                                       onRegisterKey(attempt, std::move(reply), code);
                                   else
                                       onLoginKey(attempt, std::move(reply), code);
                               });
}

// Serves registration too, through onRegisterKey. A good outcome leads on without asking whether
// the page still exists, so closing the page does not stop the second request.
void LoginPanel::onLoginKey(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                            int code) {
    const RequestOutcome outcome = requestOutcome(reply, code);
    if (outcome.ok) return sendCredentials(attempt);
    // The outcome is copied because this function may have returned by the time the task runs. A
    // reply code of 7, for example, shows "错误代码: 7b".
    runWhileAlive(attempt->alive, [attempt, failure = outcome] {
        attempt->busy->stop();
        if (failure.kind == RequestFailure::ReplyCode)
            showRequestError(kKeyPrefix, failure.number, failure.kind);
        else
            showThenRaise(attempt->page, [&] { showRequestError(kKeyPrefix, failure.number, failure.kind); });
    });
}

void LoginPanel::onRegisterKey(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                               int code) {
    onLoginKey(attempt, std::move(reply), code);
}

// Fills one pair of fields for both kinds: registor converts to login here, and the object made
// decides which request goes out.
void LoginPanel::sendCredentials(const std::shared_ptr<Attempt>& attempt) {
    std::shared_ptr<clip::request::login> request =
        attempt->registering ? std::make_shared<clip::request::registor>() : std::make_shared<clip::request::login>();
    request->username = attempt->email;
    request->password = attempt->password;
    ApiClient::instance().send(request, [attempt](std::shared_ptr<clip::response::base> reply, int code) {
        if (attempt->registering)
            onRegisterResult(attempt, std::move(reply), code);
        else
            onLoginResult(attempt, std::move(reply), code);
    });
}

void LoginPanel::onLoginResult(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                               int code) {
    finishAttempt(attempt, std::move(reply), code);
}

void LoginPanel::onRegisterResult(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                                  int code) {
    finishAttempt(attempt, std::move(reply), code);
}

// Ends both kinds of attempt. They differ in the texts, the error prefix and the reply code that
// has its own message.
void LoginPanel::finishAttempt(const std::shared_ptr<Attempt>& attempt, std::shared_ptr<clip::response::base> reply,
                               int code) {
    const RequestOutcome outcome = requestOutcome(reply, code);
    if (!outcome.ok) {
        // A reply with code 0 but without a token or a user id has its code
        // turned into "no reply" by its parse and ends up here: nothing is stored.
        const char* ownText = nullptr;
        // The kind is tested before the number because all kinds share that field: a -5 from the
        // completion itself is no wrong password. A reply code of -5 gets its own text on sign-in,
        // but "注册错误代码: -5b" on registration.
        if (outcome.kind == RequestFailure::ReplyCode) {
            if (!attempt->registering && outcome.number == kWrongPassword) ownText = "用户名或密码错误";
            if (attempt->registering && outcome.number == kAddressTaken)
                ownText = "此邮箱已注册\n请使用找回密码找回,或使用其他邮箱注册.";
        }
        const char* prefix = attempt->registering ? kRegisterPrefix : kLoginPrefix;
        // ownText and prefix are captured as bare pointers, which is fine only because they point
        // to string literals.
        runWhileAlive(attempt->alive, [attempt, failure = outcome, ownText, prefix] {
            attempt->busy->stop();
            if (ownText != nullptr)
                showMessage(wxString::FromUTF8(ownText));
            else if (failure.kind == RequestFailure::ReplyCode)
                showRequestError(prefix, failure.number, failure.kind);
            else
                showThenRaise(attempt->page, [&] { showRequestError(prefix, failure.number, failure.kind); });
        });
        return;
    }
    // An unchecked cast: both kinds of reply must really be a login response. The pointer is not
    // null, as requestOutcome reports a missing reply as a failure.
    const auto* account = static_cast<const clip::response::login*>(reply.get());
    SettingsStore& settings = SettingsStore::instance();
    // All three values are written before the notice is posted, so its receivers can read the new
    // account from the settings. This happens outside runWhileAlive and thus also when the page
    // has gone.
    settings.setString(SettingKeys::user_email, attempt->email);
    settings.setString(SettingKeys::user_token, account->token);
    settings.setString(SettingKeys::user_id, account->user_id);
    NotificationCenter::instance().post(NotificationNames::user_logined);
    // The frame replaces the page once the notice above arrives, which may be
    // while the box is shown: nothing here touches the page after the box.
    const char* text = attempt->registering ? "注册并登陆成功!\n请激活数据保险箱,否则无法同步数据!"
                                            : "登陆成功!\n请激活数据保险箱,否则无法同步数据!";
    runWhileAlive(attempt->alive, [attempt, text] {
        attempt->busy->stop();
        showMessage(wxString::FromUTF8(text));
    });
}

void LoginPanel::requestReset(const wxString& email) {
    const wxString question = wxString::FromUTF8("确认向") + email +
                              wxString::FromUTF8("发送验证码邮件?\n\n(注意:某些邮件服务器可能会把此邮件分类到垃圾邮箱,"
                                                 "请注意查看是否在垃圾邮箱内.)");
    // Any answer but OK leaves before the busy dialog or the request exists.
    if (showMessage(question, wxString::FromUTF8("确认"), wxOK | wxCANCEL, nullptr) != wxOK) return;
    auto attempt = std::make_shared<ResetAttempt>();
    attempt->alive = life_.token();
    attempt->page = this;
    attempt->email = email;
    attempt->busy = new LoadingDialog(this);
    attempt->busy->start();
    RequestResetPasswordRequest request;
    // The message takes ownership of the allocated object and deletes it; it must not be freed
    // here.
    request.set_allocated_common(ApiClient::makeCommonParams());
    request.set_email(email.utf8_string());
    ApiClient::instance().postThen<RequestResetPasswordRequest, RequestResetPasswordResponse>(
        request, [attempt](std::shared_ptr<RequestResetPasswordResponse> reply, int status) {
            onResetRequestResult(attempt, reply, status, reply ? 0 : ApiClient::kNoReply);
        });
}

void LoginPanel::onResetRequestResult(const std::shared_ptr<ResetAttempt>& attempt,
                                      std::shared_ptr<RequestResetPasswordResponse> reply, int status, int) {
    runWhileAlive(attempt->alive, [attempt, reply, status] {
        attempt->busy->stop();
        // Past this point the reply exists and came with status 200, which the reads of its code
        // below depend on.
        if (status != 200 || reply == nullptr) return;
        LoginPanel* page = attempt->page;
        if (reply->code() == kNoSuchAccount) {
            showThenRaise(page, [] { showMessage(wxString::FromUTF8("此账户不存, 请重新注册")); });
        } else if (reply->code() == 0) {
            // Made on the heap: should the page go while the dialog is up, the
            // dialog goes with it, and it is not deleted a second time here.
            wxWeakRef<ResetPasswordDialog> dialog(new ResetPasswordDialog(page, attempt->email, reply->expire()));
            dialog->Centre(wxBOTH);
            dialog->ShowWindowModal();
            // Null if the dialog went with its parent while it was up; nothing after this uses the
            // page.
            if (dialog) dialog->Destroy();
        } else if (reply->has_msg()) {
            showThenRaise(page, [&] { showMessage(wxString::FromUTF8(reply->msg())); });
        } else {
            showThenRaise(page, [] { showMessage(wxString::FromUTF8("未知错误, 请尝试更新客户端")); });
        }
    });
}

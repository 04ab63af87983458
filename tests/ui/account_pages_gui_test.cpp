// The account window against build/tools/localcloud over HTTP: the sign-in
// page, the password reset, the account page and the swap between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include <unistd.h>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/localcloud_process.h"
#include "base/digests.h"
#include "compat/dispatch/dispatch.h"
#include "core/app_info.h"
#include "core/gui_handoff.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/x_windows.h"
#include "store/simple_tokenizer.h"
#include "support/notices.h"
#include "support/temp_home.h"
#include "ui/account/account_info_panel.h"
#include "ui/account/e2ee_frame.h"
#include "ui/account/loading_dialog.h"
#include "ui/account/login_panel.h"
#include "ui/account/pin_wizard.h"
#include "ui/account/reset_password_dialog.h"
#include "ui/settings/setting_frame.h"
#include "ui/ui_test_support.h"

namespace {

using norvane::test::Desk;

using norvane::test::Appearance;
using norvane::test::LocalCloud;
using norvane::test::press;
using norvane::test::runCommand;
using norvane::test::Steps;
using norvane::test::switchAppearance;
using norvane::test::waitUntil;
using Strings = std::vector<std::string>;

SettingsStore& settings() { return SettingsStore::instance(); }

// Compared whole with the box text, so the line break and the ASCII "!" and "," inside the Chinese
// text count too.
const char* const kSignedIn = "登陆成功!\n请激活数据保险箱,否则无法同步数据!";
const char* const kRegistered = "注册并登陆成功!\n请激活数据保险箱,否则无法同步数据!";

// Message boxes answered without anyone there, and the windows brought to the front.
// The windows of a kind that are not on their way out. A modal dialog goes
// only after its own loop has ended.
template <class Window>
int liveWindows() {
    int count = 0;
    // A top-level window that has been destroyed is only scheduled for deletion and stays in this
    // list until the toolkit gets round to it. Without the IsBeingDeleted() test a dialog that is
    // already finished would still be counted.
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<Window*>(window) != nullptr && !window->IsBeingDeleted()) ++count;
    return count;
}

// The busy squares now on the screen.
int busyDialogs() { return liveWindows<LoadingDialog>(); }

// Finds the first dialog of the kind that is inside its modal loop, or null. A dialog whose loop
// has been ended no longer matches here, though liveWindows may still count it until it is
// scheduled for deletion; waits for a dialog to be gone therefore use liveWindows.
template <class Window>
Window* openModal() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = dynamic_cast<Window*>(window); found != nullptr && found->IsModal()) return found;
    return nullptr;
}

// The notifications posted so far and whatever the "fake main queue" holds now
// have run, and the GUI work they handed on has run too.
void settle() {
    // The notices go first because their handlers may hand work to the GUI thread. The flag is
    // queued behind that work, so seeing it set means the work before it has run.
    norvane::test::noticesDelivered();
    bool handled = false;
    runOnGuiThread([&] { handled = true; });
    // A failed ASSERT returns from this function alone; the calling test records the failure and
    // goes on.
    ASSERT_TRUE(waitUntil([&] { return handled; }));
}

// Gives each test a service, a recorder for message boxes, and the setting frame showing the
// sign-in page. The settings, the notification center and the frame are reached through instance()
// and are not owned by the fixture. A test acts through the page's own controls and then looks at
// the recorded boxes, the settings and the service's log.
class AccountPages : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs without its service.
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        registerSimpleExtension();
        // The address must be stored before the first request.
        // FailuresShowTheirTextsAndKeepThePage changes it later to reach a port without a service.
        settings().setString(SettingKeys::config_api_root, cloud.root());
        // The callback holds the fixture's address, so TearDown has to remove it under the same
        // observer and name before the fixture is destroyed.
        NotificationCenter::instance().addObserver(this, NotificationNames::user_logined,
                                                   [this](std::shared_ptr<void>) { ++signIns; });
        frame = SettingFrame::instance();
        frame->Show(true);
        frame->selectPage(1);
        ASSERT_TRUE(waitUntil([&] { return frame->IsShownOnScreen(); }));
        // The tests rely on starting signed out; a leftover token that brought up the account page
        // would be caught here.
        ASSERT_NE(loginPage(), nullptr);
    }
    void TearDown() override { NotificationCenter::instance().removeObserver(this, NotificationNames::user_logined); }

    // The cast also answers which page is up: it gives null while the frame shows the other one.
    // Signing in or out replaces the page, so a pointer kept from before a swap must not be used
    // after it; ask again instead.
    LoginPanel* loginPage() { return dynamic_cast<LoginPanel*>(frame->accountPage()); }
    AccountInfoPanel* accountPage() { return dynamic_cast<AccountInfoPanel*>(frame->accountPage()); }

    // 0 signs in, 1 registers and 2 resets the password. SetSelection sends no event in wxWidgets,
    // so the radio box event is built and sent by hand; without it the page would not learn of the
    // new mode.
    void selectMode(int mode) {
        LoginPanel* page = loginPage();
        page->modeBox->SetSelection(mode);
        wxCommandEvent event(wxEVT_RADIOBOX, page->modeBox->GetId());
        event.SetInt(mode);
        event.SetEventObject(page->modeBox);
        page->modeBox->GetEventHandler()->ProcessEvent(event);
    }

    // The mode is set first because choosing mode 2 empties the password field; the other way
    // round would lose a password just filled in. ChangeValue sets the text without sending a text
    // event.
    void fill(const std::string& email, const std::string& password, int mode = 0) {
        selectMode(mode);
        loginPage()->emailField->ChangeValue(wxString::FromUTF8(email));
        loginPage()->passwordField->ChangeValue(wxString::FromUTF8(password));
    }

    // Presses the action and waits for the attempt's last box.
    void act(size_t boxes = 1) {
        // Counted before the press, because a box may be answered while the press is still
        // running. With 0 texts before and `boxes` at 2, the wait ends only when two are recorded
        // and no busy square is left.
        const size_t before = desk.texts.size();
        press(loginPage()->actionButton);
        ASSERT_TRUE(waitUntil([&] { return desk.texts.size() >= before + boxes && busyDialogs() == 0; }));
        settle();
    }

    // Presses the action, which opens a modal dialog that `steps` drive, and
    // waits until the dialog has gone and the steps are done. The wait may
    // only end outside the dialog's own loop.
    template <class Dialog>
    void actThroughDialog(const Steps& steps) {
        // The steps must have been started before this call, since the press does not return while
        // the modal dialog is open.
        press(loginPage()->actionButton);
        ASSERT_TRUE(waitUntil([&] { return steps.done() && liveWindows<Dialog>() == 0 && busyDialogs() == 0; }));
        settle();
    }

    // Registers through the page, the confirmation typed into the wizard.
    void registerOnPage(const std::string& email, const std::string& password, const std::string& repeated) {
        // The steps are started before act() because the press stays inside the wizard's modal
        // loop. Both a differing and a matching confirmation end in one box, so act() with its
        // default of one serves for either.
        fill(email, password, 1);
        Steps steps;
        steps.then(
            [] { return openModal<PINWizard>() != nullptr; },
            [&] {
                PINWizard* wizard = openModal<PINWizard>();
                dynamic_cast<PINPage*>(wizard->GetCurrentPage())->field()->ChangeValue(wxString::FromUTF8(repeated));
                // wxID_FORWARD is the wizard's Next or Finish button.
                press(wizard->FindWindow(wxID_FORWARD));
            });
        // Ends a wizard that is still open, which lets the press return; does nothing when none is
        // open.
        steps.start([] {
            if (PINWizard* wizard = openModal<PINWizard>()) wizard->EndModal(wxID_CANCEL);
        });
        act();
        EXPECT_TRUE(steps.done());
    }

    // An account made directly at the service.
    void makeAccount(const std::string& email, const std::string& password) {
        // The key is fetched before the account is registered, as the page does it too. This
        // leaves one /public_key/ entry in the service's log, which tests that count requests
        // afterwards must include.
        ASSERT_TRUE(ApiClient::instance().perform(std::make_shared<clip::request::sync_pbk>()));
        auto request = std::make_shared<clip::request::registor>();
        request->username = email;
        request->password = password;
        const auto reply = ApiClient::instance().perform(request);
        // No reply at all and a reply with a failure code are separate cases, so both are checked.
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->code, 0);
    }

    // Signs in by a direct request instead of the page, so no box is involved. A missing reply
    // gives -1, which keeps it apart from the service's own codes such as the -5 expected after a
    // reset.
    int serviceCodeOf(const std::string& email, const std::string& password) {
        auto request = std::make_shared<clip::request::login>();
        request->username = email;
        request->password = password;
        const auto reply = ApiClient::instance().perform(request);
        return reply ? reply->code : -1;
    }

    // Counts over the whole log and compares the full path, so "/public_key/" matches only with
    // both slashes.
    size_t requestsTo(const std::string& path) {
        size_t count = 0;
        for (const auto& entry : cloud.log())
            if (entry["path"] == path) ++count;
        return count;
    }

    LocalCloud cloud;
    // Its texts, captions, styles and parents run in parallel: the same index in each belongs to
    // the same box. `answers` holds the replies for coming boxes, and `raised` the windows brought
    // to the front.
    Desk desk;
    SettingFrame* frame = nullptr;
    std::atomic<int> signIns{0};
};

// The empty password serves as a probe: an address that passes goes on to the password check and
// gives "密码为空", one that fails stops at "非邮箱地址", and neither needs a request. In the cases,
// endings of 2, 3 and 5 letters pass, while those of 1 and 6 fail, and a space on either side is
// not trimmed away.
TEST_F(AccountPages, TheEmailCheckComesFirstAndNeedsTheWholeText) {
    struct Case {
        const char* email;
        bool accepted;
    } cases[] = {
        {"ann@example.org", true},
        {"a.b-c+d_e@mail.example.co", true},
        {"ann@example.c", false},
        {"ann@example.museum", false},
        {" ann@example.org", false},
        {"ann@example.org ", false},
        {"", false},
        {"ann.example.org", false},
        {"ann@@example.org", false},
        {"安@example.org", false},
        {"ann@example.abcde", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email);
        desk.clear();
        fill(c.email, "");
        press(loginPage()->actionButton);
        // Read directly after the press without waiting: these checks finish within the press
        // itself. The ASSERT also protects the index 0 used below.
        ASSERT_EQ(desk.texts.size(), 1u);
        EXPECT_EQ(desk.texts[0], c.accepted ? "密码为空" : "非邮箱地址");
        EXPECT_EQ(desk.captions[0], wxString(wxMessageBoxCaptionStr).utf8_string());
        EXPECT_EQ(desk.styles[0], wxOK | wxCENTRE);
        EXPECT_EQ(desk.parents[0], nullptr);
        // A refused address is left selected from its first to its last position, ready to be
        // typed over. For the empty address both ends are 0.
        if (!c.accepted) {
            long from = -1, to = -1;
            loginPage()->emailField->GetSelection(&from, &to);
            EXPECT_EQ(from, 0);
            EXPECT_EQ(to, loginPage()->emailField->GetLastPosition());
        }
    }
    // None of the cases, not even the accepted addresses, may get as far as fetching the key.
    EXPECT_EQ(requestsTo("/public_key/"), 0u);
}

TEST_F(AccountPages, TheModeSetsTheButtonAndTheResetModeEmptiesThePassword) {
    LoginPanel* page = loginPage();
    EXPECT_EQ(page->modeBox->GetSelection(), 0);
    EXPECT_EQ(page->modeBox->GetCount(), 3u);
    EXPECT_EQ(page->modeBox->GetLabel().utf8_string(), "方式:");
    EXPECT_EQ(page->actionButton->GetLabel().utf8_string(), "登录");
    EXPECT_TRUE(page->emailField->IsEmpty());
    EXPECT_TRUE(page->passwordField->HasFlag(wxTE_PASSWORD));
    // The password typed here survives the change to mode 1, is emptied by mode 2 and does not
    // come back with mode 0, which only enables the field again. The address stays through all of
    // them.
    fill("ann@example.org", "secret");
    selectMode(1);
    EXPECT_EQ(page->actionButton->GetLabel().utf8_string(), "注册");
    EXPECT_EQ(page->passwordField->GetValue(), "secret");
    selectMode(2);
    EXPECT_EQ(page->actionButton->GetLabel().utf8_string(), "找回密码");
    EXPECT_TRUE(page->passwordField->IsEmpty());
    EXPECT_FALSE(page->passwordField->IsEnabled());
    selectMode(0);
    EXPECT_EQ(page->actionButton->GetLabel().utf8_string(), "登录");
    EXPECT_TRUE(page->passwordField->IsEmpty());
    EXPECT_TRUE(page->passwordField->IsEnabled());
    EXPECT_EQ(page->emailField->GetValue(), "ann@example.org");
}

TEST_F(AccountPages, EnterMovesOnInTheAddressAndActsInThePassword) {
    LoginPanel* page = loginPage();
    // xdotool sends its keys to whichever window has the input focus, so the frame has to be the
    // active one before anything is typed.
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == nativeWindowOf(frame); }));
    page->focusFirstField();
    ASSERT_TRUE(waitUntil([&] { return page->emailField->HasFocus(); }));
    runCommand({"xdotool", "type", "--delay", "0", "ann@example.org"});
    runCommand({"xdotool", "key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return page->passwordField->HasFocus(); }));
    EXPECT_EQ(page->emailField->GetValue(), "ann@example.org");
    // The first Return may only move the focus; a box here would mean that it had started the
    // sign-in.
    EXPECT_TRUE(desk.texts.empty());
    // With the password field still empty, the action shows itself by its complaint, so no request
    // is needed to prove that Return ran it.
    runCommand({"xdotool", "key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return !desk.texts.empty(); }));
    EXPECT_EQ(desk.texts, Strings{"密码为空"});
}

TEST_F(AccountPages, RegisterSignOutAndSignInAgain) {
    const std::string email = "ann@example.org", password = "Pa55 word";
    // The wizard's confirmation: cancelled, then different, then the same.
    fill(email, "", 1);
    // The empty password is refused before the wizard opens.
    press(loginPage()->actionButton);
    EXPECT_EQ(desk.texts, Strings{"密码为空"});
    EXPECT_EQ(openModal<PINWizard>(), nullptr);
    desk.clear();

    fill(email, password, 1);
    Steps cancel;
    cancel.then([] { return openModal<PINWizard>() != nullptr; },
                [] { press(openModal<PINWizard>()->FindWindow(wxID_CANCEL)); });
    cancel.start([] {
        if (PINWizard* wizard = openModal<PINWizard>()) wizard->EndModal(wxID_CANCEL);
    });
    // The press returns only when the wizard is closed, so the steps are already done on the next
    // line. Cancelling shows no box.
    press(loginPage()->actionButton);
    EXPECT_TRUE(cancel.done());
    EXPECT_TRUE(desk.texts.empty());

    // Differs from the password only in the case of one letter, so the comparison must be exact.
    // The difference is found before any request leaves.
    registerOnPage(email, password, "Pa55 Word");
    EXPECT_EQ(desk.texts, Strings{"两次输入的密码不相同"});
    EXPECT_EQ(requestsTo("/public_key/"), 0u);
    desk.clear();

    registerOnPage(email, password, password);
    EXPECT_EQ(desk.texts, Strings{kRegistered});
    EXPECT_TRUE(desk.raised.empty());
    const auto account = cloud.users()[email];
    // The service holds the MD5 of the password in hex, not its text.
    EXPECT_EQ(account["pwd_md5"], md5Hex(password));
    EXPECT_EQ(settings().getString(SettingKeys::user_email), email);
    // The service has the id as a number and the settings hold it as text, hence the conversion.
    EXPECT_EQ(settings().getString(SettingKeys::user_id), std::to_string(account["user_id"].get<int64_t>()));
    EXPECT_FALSE(settings().getString(SettingKeys::user_token).empty());
    // The swap comes after the success box by way of the sign-in notification, so it has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return accountPage() != nullptr; }));
    EXPECT_EQ(signIns, 1);
    EXPECT_EQ(accountPage()->userLabel->GetLabel().utf8_string(), "当前用户: " + email);
    const std::string firstToken = settings().getString(SettingKeys::user_token);

    desk.clear();
    // The sign-out question takes this answer. The answer must be set before the press.
    desk.answers = {wxOK};
    press(accountPage()->logoutButton);
    ASSERT_TRUE(waitUntil([&] { return loginPage() != nullptr; }));
    EXPECT_FALSE(AppInfo::isLoggedIn());
    EXPECT_TRUE(loginPage()->emailField->IsEmpty());
    EXPECT_EQ(loginPage()->modeBox->GetSelection(), 0);

    desk.clear();
    fill(email, password);
    act();
    EXPECT_EQ(desk.texts, Strings{kSignedIn});
    EXPECT_TRUE(AppInfo::isLoggedIn());
    // A second sign-in must store a token of its own, not leave or bring back the one from
    // registering.
    EXPECT_NE(settings().getString(SettingKeys::user_token), firstToken);
    ASSERT_TRUE(waitUntil([&] { return accountPage() != nullptr; }));
    EXPECT_EQ(signIns, 2);
    const Strings paths = [&] {
        Strings out;
        for (const auto& entry : cloud.log()) out.push_back(entry["path"]);
        return out;
    }();
    // Each attempt fetches the key anew before its own request. The list also shows that neither
    // the cancelled and mismatched tries nor the sign-out sent anything.
    EXPECT_EQ(paths, (Strings{"/public_key/", "/register_v2/", "/public_key/", "/login_v2/"}));
}

TEST_F(AccountPages, FailuresShowTheirTextsAndKeepThePage) {
    makeAccount("ann@example.org", "right");
    // Each case sets up one failure and expects exactly one box. The wording tells the stage: no
    // prefix for the key fetch, "登录" for the sign-in, "注册" for the registration. An HTTP status of
    // 500 ends in "n", a code inside the reply in "b" and an unreachable service in "l". A reply
    // with code 0 but no token still counts as a failure and shows -100000.
    struct Case {
        const char* what;
        int mode;
        const char* email;
        const char* password;
        nlohmann::json fault;  // null: none
        std::string root;      // "": the service's
        const char* text;
        // True for the HTTP status and unreachable-service cases, where the frame is also brought
        // to the front; a refusal by the service's own code only shows the box.
        bool raised;
    } cases[] = {
        {"wrong password", 0, "ann@example.org", "wrong", nullptr, "", "用户名或密码错误", false},
        {"unknown address", 0, "bob@example.org", "right", nullptr, "", "用户名或密码错误", false},
        {"address taken", 1, "ann@example.org", "other", nullptr, "",
         "此邮箱已注册\n请使用找回密码找回,或使用其他邮箱注册.", false},
        {"key fetch answers 500",
         0,
         "ann@example.org",
         "right",
         {{"path", "/public_key/"}, {"status", 500}},
         "",
         "错误代码: 500n",
         true},
        {"key fetch answers its own code",
         0,
         "ann@example.org",
         "right",
         {{"path", "/public_key/"}, {"code", 1905}},
         "",
         "错误代码: 1905b",
         false},
        {"sign-in answers 500",
         0,
         "ann@example.org",
         "right",
         {{"path", "/login_v2/"}, {"status", 500}},
         "",
         "登录错误代码: 500n",
         true},
        {"sign-in answers its own code",
         0,
         "ann@example.org",
         "right",
         {{"path", "/login_v2/"}, {"code", 1905}},
         "",
         "登录错误代码: 1905b",
         false},
        {"registration answers its own code",
         1,
         "cy@example.org",
         "pw",
         {{"path", "/register_v2/"}, {"code", 1905}},
         "",
         "注册错误代码: 1905b",
         false},
        {"success without a token",
         0,
         "ann@example.org",
         "right",
         {{"path", "/login_v2/"}, {"code", 0}},
         "",
         "登录错误代码: -100000b",
         false},
        {"registration without a token",
         1,
         "dee@example.org",
         "pw",
         {{"path", "/register_v2/"}, {"code", 0}},
         "",
         "注册错误代码: -100000b",
         false},
        {"no service", 0, "ann@example.org", "right", nullptr, "http://127.0.0.1:9/", "错误代码: -100000l", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desk.clear();
        if (!c.fault.is_null()) {
            ASSERT_TRUE(cloud.fault(c.fault));
        }
        // Written on every round, so a case is not affected by the address another one used.
        settings().setString(SettingKeys::config_api_root, c.root.empty() ? cloud.root() : c.root);
        // Registering passes through the wizard, which needs the password confirmed; the same text
        // is given twice so that the attempt reaches the service.
        if (c.mode == 1) {
            registerOnPage(c.email, c.password, c.password);
        } else {
            fill(c.email, c.password, c.mode);
            act();
        }
        EXPECT_EQ(desk.texts, Strings{c.text});
        EXPECT_EQ(desk.raised.size(), c.raised ? 1u : 0u);
        // The size check above does not stop the test, so the list is tested again before its
        // first entry is read.
        if (c.raised && !desk.raised.empty()) {
            EXPECT_EQ(desk.raised[0], frame);
        }
        // After a failure nothing of a sign-in may remain: no login, no stored address. The page
        // must keep the address, password and mode and be enabled again, so that the user can
        // correct one thing and retry.
        EXPECT_FALSE(AppInfo::isLoggedIn());
        EXPECT_TRUE(settings().getString(SettingKeys::user_email).empty());
        ASSERT_NE(loginPage(), nullptr);
        EXPECT_EQ(loginPage()->emailField->GetValue().utf8_string(), c.email);
        EXPECT_EQ(loginPage()->passwordField->GetValue().utf8_string(), c.password);
        EXPECT_EQ(loginPage()->modeBox->GetSelection(), c.mode);
        EXPECT_TRUE(loginPage()->IsEnabled());
    }
    // Checked once after the loop: not one of the failures may have posted the sign-in
    // notification.
    EXPECT_EQ(signIns, 0);
}

TEST_F(AccountPages, ACompletionForAReplacedPageTouchesNothing) {
    makeAccount("ann@example.org", "right");
    // The delay of 60 seconds keeps the answer back until the test releases it, which leaves time
    // to replace the page in between.
    ASSERT_TRUE(cloud.fault({{"path", "/login_v2/"}, {"delay_ms", 60000}}));
    fill("ann@example.org", "right");
    press(loginPage()->actionButton);
    // While the request is out, one busy square is up and the page is disabled; both have to be
    // undone even though the page will be gone.
    EXPECT_EQ(busyDialogs(), 1);
    EXPECT_FALSE(loginPage()->IsEnabled());
    // The service logs a reply as it leaves the count in flight: a request in
    // flight once the second key is logged is the sign-in, sent without a token.
    // (Read the other way round, the count could still be the key's.)
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/public_key/") == 2 && cloud.stats()["in_flight"] == 1; }));

    // Signed in some other way meanwhile: the frame puts in the account page.
    settings().setString(SettingKeys::user_token, "tokOther");
    // The token is stored before the notification goes out, so that whoever handles it finds the
    // signed-in state.
    NotificationCenter::instance().post(NotificationNames::user_logined);
    ASSERT_TRUE(waitUntil([&] { return accountPage() != nullptr; }));

    // The held answer may only begin to wait after a release: released until it went.
    ASSERT_TRUE(waitUntil([&] {
        return cloud.control("release") && settings().getString(SettingKeys::user_email) == "ann@example.org";
    }));
    // The stored address shows that the late answer was taken in. The first settle lets the rest
    // of that completion run, the second whatever it queued in turn.
    settle();
    settle();
    // The busy square must close and the frame be usable although the page that started the
    // attempt no longer exists. The late success shows no box.
    EXPECT_EQ(busyDialogs(), 0);
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_TRUE(accountPage()->IsEnabled());
    EXPECT_TRUE(desk.texts.empty());
}

TEST_F(AccountPages, PasswordResetFromRequestToSignIn) {
    const std::string email = "ann@example.org";
    makeAccount(email, "old-password");
    // Asks the service for the code it last mailed to the address. Each request for a reset can
    // bring a new code, so it is called afresh for each dialog.
    auto mailedCode = [&] {
        const auto reply = norvane::test::plainRequest("GET", cloud.root() + "_localcloud/control/mail");
        return nlohmann::json::parse(reply.body)[email]["code"].get<std::string>();
    };
    // Cancelled question: nothing goes out.
    fill(email, "", 2);
    desk.answers = {wxCANCEL};
    press(loginPage()->actionButton);
    ASSERT_EQ(desk.texts.size(), 1u);
    EXPECT_EQ(desk.texts[0], "确认向" + email +
                                 "发送验证码邮件?\n\n(注意:某些邮件服务器可能会把此邮件分类到垃圾邮箱,"
                                 "请注意查看是否在垃圾邮箱内.)");
    EXPECT_EQ(desk.captions[0], "确认");
    EXPECT_EQ(desk.styles[0], wxOK | wxCANCEL);
    EXPECT_EQ(busyDialogs(), 0);
    EXPECT_EQ(requestsTo("/user/resetPwd/request/"), 0u);

    // An unknown address.
    desk.clear();
    fill("nobody@example.org", "", 2);
    // Two boxes are expected: first the question whether to send the mail, then the error. The
    // error is therefore texts[1].
    act(2);
    EXPECT_EQ(desk.texts[1], "此账户不存, 请重新注册");
    EXPECT_EQ(desk.raised.size(), 1u);

    // The dialog: its checks in order, a wrong code, an expired code.
    struct Try {
        std::string code, password, repeat;
        const char* text;
        bool closes = false;  // the answer closes the dialog
    };
    // `tries` is a function, not a list, because the code exists only after the request has gone
    // out; it is called once the dialog is open. `look` may be empty. `closeAtEnd` is false for
    // the run in which the dialog closes itself.
    auto runDialog = [&](const std::function<std::vector<Try>()>& tries, std::function<void(ResetPasswordDialog*)> look,
                         bool closeAtEnd) {
        desk.clear();
        fill(email, "", 2);
        Steps steps;
        steps.then([] { return openModal<ResetPasswordDialog>() != nullptr; },
                   [&] {
                       // All of this runs inside the dialog's modal loop, while the press in
                       // actThroughDialog is still waiting outside.
                       ResetPasswordDialog* dialog = openModal<ResetPasswordDialog>();
                       if (look) look(dialog);
                       for (const Try& t : tries()) {
                           SCOPED_TRACE(t.code);
                           const size_t before = desk.texts.size();
                           dialog->codeField->ChangeValue(wxString::FromUTF8(t.code));
                           dialog->newPasswordField->ChangeValue(wxString::FromUTF8(t.password));
                           dialog->repeatField->ChangeValue(wxString::FromUTF8(t.repeat));
                           press(dialog->resetButton);
                           // A dialog that closes itself must do so from its own loop.
                           if (t.closes) break;
                           // A try that stays in the dialog must add a box owned by the dialog.
                           // For a try that closes it, this part is skipped and the caller checks
                           // the text after the run.
                           ASSERT_TRUE(waitUntil([&] { return desk.texts.size() > before && busyDialogs() == 0; }));
                           EXPECT_EQ(desk.texts.back(), t.text);
                           EXPECT_EQ(desk.parents.back(), dialog);
                       }
                       if (closeAtEnd && openModal<ResetPasswordDialog>() != nullptr) dialog->Close();
                   });
        steps.start([] {
            if (auto* dialog = openModal<ResetPasswordDialog>()) dialog->EndModal(wxID_CANCEL);
        });
        actThroughDialog<ResetPasswordDialog>(steps);
        EXPECT_TRUE(desk.raised.empty());
    };
    runDialog(
        [&] {
            const std::string code = mailedCode();
            // The real code could happen to be "0000"; then "1111" is used, so the code typed is
            // always a wrong one.
            const std::string wrong = code == "0000" ? "1111" : "0000";
            // The order of the checks shows in the mixed cases: "12345" with "a" and "b" complains
            // of the length, not of the difference. "new" and "New" differ, two empty passwords
            // are equal and so reach the empty check, and only the last try has everything right
            // but the code.
            std::vector<Try> tries = {
                {"123", "", "", "验证码位数不对"},
                {"12345", "a", "b", "验证码位数不对"},
                {code, "new", "New", "两次输入的密码不相同"},
                {code, "", "", "密码不能为空"},
                {wrong, "new-password", "new-password", "您输入的验证码不正确"},
            };
            return tries;
        },
        [&](ResetPasswordDialog* dialog) {
            EXPECT_EQ(dialog->GetTitle().utf8_string(), "验证并重置密码");
            EXPECT_EQ(dialog->sentToLabel->GetLabel().utf8_string(), "验证码已发至:" + email);
            EXPECT_TRUE(dialog->kickAllBox->GetValue());
            // The expected time is made from the service's own expiry value with the dialog's
            // formatting function, so the check does not depend on the clock or the time zone of
            // the machine.
            const int64_t expire = nlohmann::json::parse(
                norvane::test::plainRequest("GET", cloud.root() + "_localcloud/control/mail").body)[email]["expire"];
            EXPECT_EQ(dialog->codePrompt->GetLabel().utf8_string(),
                      "请输入邮箱验证码(" + ResetPasswordDialog::expiryText(expire).utf8_string() + "后失效可重发):");
        },
        true);
    // A new code that expires before it is typed.
    runDialog(
        [&] {
            // The code typed is the one really mailed, made invalid only afterwards. The text must
            // therefore differ from the one for a wrong code.
            const std::string code = mailedCode();
            EXPECT_TRUE(cloud.control("expire_reset_codes"));
            return std::vector<Try>{{code, "new-password", "new-password", "验证码不存在, 返回上一页重新发送"}};
        },
        {}, true);
    // None of the failed tries may have changed the password.
    EXPECT_EQ(cloud.users()[email]["pwd_md5"], md5Hex("old-password"));

    // The right code, typed with spaces, sets the new password and closes the dialog.
    runDialog(
        [&] {
            std::string code = mailedCode();
            // For a code "1234" this gives " 12 34 ", which has three spaces.
            code = " " + code.substr(0, 2) + " " + code.substr(2) + " ";
            return std::vector<Try>{{code, "new-password", "new-password", "您的密码已重置, 请重新登录", true}};
        },
        {}, false);
    EXPECT_EQ(desk.texts.back(), "您的密码已重置, 请重新登录");
    EXPECT_EQ(cloud.users()[email]["pwd_md5"], md5Hex("new-password"));
    const auto log = cloud.log();
    // The log is read before any further request, so its last entry is the confirmation.
    const auto& confirm = log[log.size() - 1];
    EXPECT_EQ(confirm["path"], "/user/resetPwd/confirm/");
    const std::string sent = confirm["message"]["verif_code"];
    // All three spaces arrive at the service: the dialog sends the code as typed, though its
    // length check must not count them.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), ' '), 3) << sent;
    EXPECT_EQ(confirm["message"]["kick_all"], true);
    EXPECT_FALSE(AppInfo::isLoggedIn());
    EXPECT_EQ(loginPage()->modeBox->GetSelection(), 2);

    // Asked after the log was examined, since this sends a request itself. The old password must
    // now be refused.
    EXPECT_EQ(serviceCodeOf(email, "old-password"), -5);
    desk.clear();
    fill(email, "new-password");
    act();
    EXPECT_EQ(desk.texts, Strings{kSignedIn});
    EXPECT_TRUE(AppInfo::isLoggedIn());
}

// Builds the dialogs directly without showing them; only their starting state matters. The box is
// clear with a token in the settings and ticked without one.
TEST_F(AccountPages, ResetDialogStartsWithKickAllClearWhileSignedIn) {
    settings().setString(SettingKeys::user_token, "tokA");
    ResetPasswordDialog signedIn(frame, "ann@example.org", 0);
    EXPECT_FALSE(signedIn.kickAllBox->GetValue());
    settings().remove(SettingKeys::user_token);
    ResetPasswordDialog signedOut(frame, "ann@example.org", 0);
    EXPECT_TRUE(signedOut.kickAllBox->GetValue());
    // The text is a time of day without a date, so two moments 24 hours apart read the same. A
    // value too large to be a time gives "--:--".
    EXPECT_EQ(ResetPasswordDialog::expiryText(0), ResetPasswordDialog::expiryText(24 * 3600));
    EXPECT_EQ(ResetPasswordDialog::expiryText(INT64_MAX), "--:--");
}

TEST_F(AccountPages, SignOutAsksFirst) {
    // Signs in without the service: a token in the settings and the notification are enough for
    // the frame to swap pages. No address is stored, so the label ends after its prefix.
    settings().setString(SettingKeys::user_token, "tokA");
    settings().setString(SettingKeys::user_id, "7");
    NotificationCenter::instance().post(NotificationNames::user_logined);
    ASSERT_TRUE(waitUntil([&] { return accountPage() != nullptr; }));
    AccountInfoPanel* page = accountPage();
    EXPECT_EQ(page->userLabel->GetLabel().utf8_string(), "当前用户: ");
    // The one data-safe window, also when it is shown already.
    press(page->dataSafeButton);
    E2EEFrame* const safe = E2EEFrame::instance();
    EXPECT_TRUE(safe->IsShown());
    press(page->dataSafeButton);
    EXPECT_EQ(E2EEFrame::instance(), safe);
    EXPECT_TRUE(safe->IsShown());

    desk.answers = {wxCANCEL};
    press(page->logoutButton);
    ASSERT_EQ(desk.texts, Strings{"是否退出登录？"});
    EXPECT_EQ(desk.captions[0], "退出登录");
    EXPECT_EQ(desk.styles[0], wxOK | wxCANCEL);
    EXPECT_EQ(desk.parents[0], page);
    // Gives a wrongly started sign-out time to show itself before the state is checked. The same
    // page pointer afterwards means that the page was not even rebuilt.
    settle();
    EXPECT_TRUE(AppInfo::isLoggedIn());
    EXPECT_EQ(accountPage(), page);

    desk.answers = {wxOK};
    press(page->logoutButton);
    ASSERT_TRUE(waitUntil([&] { return loginPage() != nullptr; }));
    EXPECT_FALSE(AppInfo::isLoggedIn());
    // One question for each press; the sign-out itself adds no further box.
    EXPECT_EQ(desk.texts.size(), 2u);
}

TEST_F(AccountPages, OneFrameThatHidesWhenClosed) {
    EXPECT_EQ(SettingFrame::instance(), frame);
    EXPECT_EQ(frame->GetTitle().utf8_string(), "设置");
    // Closing may only hide the frame. The same instance has to come back afterwards, since
    // pointers to it are kept.
    frame->Close();
    ASSERT_TRUE(waitUntil([&] { return !frame->IsShown(); }));
    EXPECT_EQ(SettingFrame::instance(), frame);
    // Cleared so that only the two calls to Show below are counted, the first on the hidden frame
    // and the second on the visible one.
    desk.raised.clear();
    frame->Show(true);
    EXPECT_NE(loginPage(), nullptr);
    // Shown again while shown, as the menu does, it comes to the front each time.
    frame->Show(true);
    EXPECT_EQ(desk.raised, (std::vector<wxTopLevelWindow*>{frame, frame}));
}

// Runs `work` with standard output, standard error and the toolkit's log
// caught; returns all they received.
std::string caught(const std::function<void()>& work) {
    const std::string console = (norvane::test::TempHome::current()->root() / "console.txt").string();
    // SetActiveTarget hands back the former target, which is kept so that it can be put in place
    // again at the end.
    auto* log = new wxLogBuffer;
    wxLog* previousLog = wxLog::SetActiveTarget(log);
    // The highest level and the verbose setting let the detailed messages through as well; a
    // password in one of those would otherwise go unnoticed.
    wxLog::SetLogLevel(wxLOG_Max);
    wxLog::SetVerbose(true);
    // Text still buffered from before would be written into the file after the switch, so it is
    // sent out first.
    std::fflush(stdout);
    std::fflush(stderr);
    // The switch is made on the file descriptors, not on the C++ streams, so it also catches what
    // C libraries print. The duplicates keep the real outputs for the way back.
    const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    std::FILE* file = std::fopen(console.c_str(), "w");
    dup2(fileno(file), STDOUT_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    work();
    // Buffered output of `work` must reach the file before the descriptors point to the console
    // again, or it would be missing from the result.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    std::fclose(file);
    const wxString logged = log->GetBuffer();
    // The old target goes back before the buffer is deleted, so that the toolkit never logs to a
    // deleted object. The text was copied out before that.
    wxLog::SetActiveTarget(previousLog);
    delete log;
    std::ifstream in(console);
    std::stringstream printed;
    printed << in.rdbuf();
    return printed.str() + logged.utf8_string();
}

TEST_F(AccountPages, NoPasswordReachesTheLogOrTheConsole) {
    // Unusual strings, so that finding one in the output cannot be a coincidence.
    const std::string first = "First-Pass-731", second = "Second-Pass-902";
    const std::string seen = caught([&] {
        // Takes in the path of a differing confirmation too. The confirmation contains the first
        // password, so the search for that one would find it as well.
        registerOnPage("ann@example.org", first, first + "x");
        registerOnPage("ann@example.org", first, first);
        ASSERT_TRUE(waitUntil([&] { return accountPage() != nullptr; }));
        // Signs out without the button, by removing the token and posting the notification, so no
        // question comes up.
        settings().remove(SettingKeys::user_token);
        NotificationCenter::instance().post(NotificationNames::user_logouted);
        ASSERT_TRUE(waitUntil([&] { return loginPage() != nullptr; }));
        fill("ann@example.org", "", 2);
        Steps steps;
        steps.then([] { return openModal<ResetPasswordDialog>() != nullptr; },
                   [&] {
                       ResetPasswordDialog* dialog = openModal<ResetPasswordDialog>();
                       const auto reply = norvane::test::plainRequest("GET", cloud.root() + "_localcloud/control/mail");
                       dialog->codeField->ChangeValue(
                           nlohmann::json::parse(reply.body)["ann@example.org"]["code"].get<std::string>());
                       dialog->newPasswordField->ChangeValue(second);
                       dialog->repeatField->ChangeValue(second);
                       press(dialog->resetButton);
                   });
        steps.start([] {
            if (auto* dialog = openModal<ResetPasswordDialog>()) dialog->EndModal(wxID_CANCEL);
        });
        actThroughDialog<ResetPasswordDialog>(steps);
        fill("ann@example.org", second);
        act();
    });
    // Evaluated after caught() has returned, so a failure message here cannot itself end up in the
    // searched text. It also proves that the whole run got as far as the last sign-in.
    EXPECT_EQ(desk.texts.back(), kSignedIn);
    // The hashes are searched for along with the passwords, since the service keeps the MD5 as the
    // password's stored form.
    for (const std::string& secret : {first, second, md5Hex(first), md5Hex(second)})
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
}

// The window drawn dark or light at the point.
bool drawnAs(wxWindow* window, bool dark) {
    // Reads a single pixel 4 in from the top left corner, where the page's background shows.
    const wxRect area = window->GetScreenRect();
    const wxImage pixel = norvane::test::screenArea(wxRect(area.x + 4, area.y + 4, 1, 1));
    // An unreadable screen counts as not drawn yet, so a wait simply tries again.
    if (!pixel.IsOk()) return false;
    // The mean of the three colours, from 0 to 255. A pixel of 40, 44 and 52 gives 45 and is dark;
    // one of 240 each is light. Values from 100 to 180 count as neither, so a half-finished change
    // of appearance matches nothing.
    const int brightness = (pixel.GetRed(0, 0) + pixel.GetGreen(0, 0) + pixel.GetBlue(0, 0)) / 3;
    return dark ? brightness < 100 : brightness > 180;
}

// Saves the window's picture once it is painted and the screen has stopped
// changing over three readings in a row.
void picture(wxWindow* window, const std::string& name) {
    wxWindow* top = wxGetTopLevelParent(window);
    top->Refresh();
    top->Update();
    const wxRect area = top->GetScreenRect();
    // Takes 30 pixels more above the window, to have its title bar in the picture.
    const wxRect outer(area.x, area.y - 30, area.width, area.height + 30);
    wxImage shown;
    int same = 0;
    // The first reading has nothing to be compared with, so at least four are needed: A, B, B, B,
    // B counts 0, 0, 1, 2, 3. The sizes are compared before the bytes, three to a pixel, so that
    // std::equal stays within both images. Any change sets the count back to 0.
    ASSERT_TRUE(waitUntil([&] {
        const wxImage now = norvane::test::screenArea(outer);
        const bool equal =
            now.IsOk() && shown.IsOk() && now.GetWidth() == shown.GetWidth() && now.GetHeight() == shown.GetHeight() &&
            std::equal(now.GetData(), now.GetData() + now.GetWidth() * now.GetHeight() * 3, shown.GetData());
        same = equal ? same + 1 : 0;
        shown = now;
        return same >= 3;
    })) << name;
    shown.SaveFile((norvane::test::screenshotFolder() / (name + ".png")).string(), wxBITMAP_TYPE_PNG);
}

TEST_F(AccountPages, PicturesInLightAndDark) {
    makeAccount("ann@example.org", "right");
    for (Appearance appearance : {Appearance::Light, Appearance::PreferDark}) {
        const bool dark = appearance != Appearance::Light;
        const std::string suffix = dark ? "_dark" : "_light";
        switchAppearance(appearance);
        // The first round ends on the account page, so the second has to sign out before it can
        // show the sign-in page.
        if (accountPage() != nullptr) {
            settings().remove(SettingKeys::user_token);
            NotificationCenter::instance().post(NotificationNames::user_logouted);
            ASSERT_TRUE(waitUntil([&] { return loginPage() != nullptr; }));
        }
        fill("ann@example.org", "right", 1);
        // The new appearance reaches the page some time after the switch; a picture taken at once
        // could show the old colours.
        ASSERT_TRUE(waitUntil([&] { return drawnAs(loginPage(), dark); }));
        picture(loginPage(), "account_sign_in" + suffix);

        // Two steps: the first types the confirmation as soon as the wizard is visible, the second
        // waits until it is drawn in the right colours, takes the picture and cancels. Cancelling
        // keeps the page for the reset that follows.
        Steps wizard;
        wizard
            .then([] { return openModal<PINWizard>() != nullptr && openModal<PINWizard>()->IsShownOnScreen(); },
                  [&] {
                      PINWizard* shown = openModal<PINWizard>();
                      dynamic_cast<PINPage*>(shown->GetCurrentPage())->field()->ChangeValue("right");
                  })
            .then([&] { return drawnAs(openModal<PINWizard>()->GetCurrentPage(), dark); },
                  [&] {
                      picture(openModal<PINWizard>(), "account_register_confirm" + suffix);
                      press(openModal<PINWizard>()->FindWindow(wxID_CANCEL));
                  });
        wizard.start([] {
            if (PINWizard* shown = openModal<PINWizard>()) shown->EndModal(wxID_CANCEL);
        });
        press(loginPage()->actionButton);
        EXPECT_TRUE(wizard.done());

        fill("ann@example.org", "", 2);
        // The busy square from the mail request has to be gone before the picture is taken, or it
        // could cover the dialog.
        Steps reset;
        reset
            .then(
                [] {
                    return openModal<ResetPasswordDialog>() != nullptr &&
                           openModal<ResetPasswordDialog>()->IsShownOnScreen();
                },
                [&] { ASSERT_TRUE(waitUntil([] { return busyDialogs() == 0; })); })
            .then([&] {
                picture(openModal<ResetPasswordDialog>(), "account_reset_dialog" + suffix);
                openModal<ResetPasswordDialog>()->Close();
            });
        reset.start([] {
            if (auto* dialog = openModal<ResetPasswordDialog>()) dialog->EndModal(wxID_CANCEL);
        });
        actThroughDialog<ResetPasswordDialog>(reset);

        // Signs in by settings and notification alone. The address is stored as well, so that the
        // label in the picture shows a user.
        settings().setString(SettingKeys::user_token, "tokA");
        settings().setString(SettingKeys::user_email, "ann@example.org");
        NotificationCenter::instance().post(NotificationNames::user_logined);
        ASSERT_TRUE(waitUntil([&] { return accountPage() != nullptr && drawnAs(accountPage(), dark); }));
        picture(accountPage(), "account_signed_in" + suffix);
    }
    // Puts the light appearance back, so that whatever runs next does not start in the dark one.
    switchAppearance(Appearance::Light);
}

}  // namespace

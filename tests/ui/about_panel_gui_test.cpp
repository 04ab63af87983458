// The about page in a settings-like frame: its home-page link, the sync
// service check against a real mosquitto broker, and the licence dialog.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "base/utils.h"
#include "compat/dispatch/dispatch.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/event_loop.h"
#include "support/mqtt_broker.h"
#include "support/semaphore.h"
#include "sync/mqtt_client.h"
#include "ui/settings/about_panel.h"
#include "ui/settings/base_frame.h"
#include "ui/settings/license_dialog.h"
#include "ui/ui_test_support.h"

namespace {

using norvane::test::drawnIn;
using norvane::test::saveWithTitle;

using norvane::test::Appearance;
using norvane::test::clickOnScreen;
using norvane::test::MqttBroker;
using norvane::test::NotedMessages;
using norvane::test::press;
using norvane::test::Steps;
using norvane::test::switchAppearance;
using norvane::test::waitUntil;

// The broker's user list and the stored settings both take this constant, so the receiver logs in
// with what the broker expects.
constexpr const char* kBrokerPassword = "Ab0ut-pw";
// These texts are compared whole with the noted message boxes, so a change of wording or line
// break in the page must be made here too.
const std::string kSignedOut = "未登录状态无法连接";
const std::string kConnected = "同步服务连接正常";
const std::string kOfferReconnect = "未能正确连接Velisk同步服务\n点击确认后将尝试重新Velisk同步服务.";

// Message boxes noted, each answered by `answer` (which may act first).
class AnsweredMessages {
public:
    // The installed hook keeps `this`, so the object has to stay where it is until its destructor
    // has put the earlier hooks back.
    explicit AnsweredMessages(std::function<int()> answer) {
        DesktopHooks hooks;
        hooks.messageBox = [this, answer](const wxString& message, const wxString& caption, long style,
                                          wxWindow* parent) {
            // The text is noted before `answer` runs, so it is already in the list when `answer`
            // acts on the broker.
            texts.push_back(message.utf8_string());
            EXPECT_EQ(caption, wxString(wxMessageBoxCaptionStr));
            EXPECT_EQ(style, wxOK | wxCENTRE);
            EXPECT_EQ(parent, nullptr);
            return answer();
        };
        // The whole set of hooks is swapped, not just the message box one; the others stand at
        // their defaults until the destructor restores the set kept here.
        previous_ = setDesktopHooks(std::move(hooks));
    }
    // Each object restores what it found, so two of them must end in the reverse order of their
    // making.
    ~AnsweredMessages() { setDesktopHooks(std::move(previous_)); }

    // One entry for each box, in order and never cleared: after two presses with one object it
    // holds both texts, and an unexpected box makes the comparison fail.
    std::vector<std::string> texts;

private:
    DesktopHooks previous_;
};

// The settings window's shape: a frame whose notebook holds the about page.
class AboutPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the program's start-up does.
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxInitAllImageHandlers();
        frame = new BaseFrame("Settings", wxDefaultPosition, wxSize(640, 520), wxDEFAULT_FRAME_STYLE);
        auto* notebook = new wxNotebook(frame, wxID_ANY);
        panel = new AboutPanel(notebook);
        notebook->AddPage(panel, wxString::FromUTF8("关于"));
        frame->Show();
        // Showing a frame does not finish its layout at once. Waiting for a page height above 300,
        // within a frame 520 high, keeps the tests from reading positions or clicking before the
        // controls have their places.
        ASSERT_TRUE(waitUntil([&] {
            return frame->IsShownOnScreen() && panel->IsShownOnScreen() && panel->GetSize().GetHeight() > 300;
        }));
    }
    // Destroying the frame takes the notebook and the page with it, so neither is deleted
    // separately.
    void TearDown() override { frame->Destroy(); }

    // Finds the first direct child of type T, or of a type derived from it, with the given label;
    // without a label the type alone decides. Deeper descendants are not searched, and null means
    // no match.
    template <typename T>
    T* child(const char* label = nullptr) {
        for (wxWindow* window : panel->GetChildren()) {
            auto* found = dynamic_cast<T*>(window);
            if (found != nullptr && (label == nullptr || window->GetLabel() == wxString::FromUTF8(label))) return found;
        }
        return nullptr;
    }
    wxButton* button(const char* label) { return child<wxButton>(label); }

    BaseFrame* frame = nullptr;
    AboutPanel* panel = nullptr;
};

TEST_F(AboutPanelTest, HoldsItsLinkLogoVersionAndButtons) {
    auto* link = child<wxHyperlinkCtrl>();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetLabel(), wxString::FromUTF8("访问首页"));
    EXPECT_NE(child<wxStaticText>("Velisk 6.0.0"), nullptr);
    auto* logo = child<wxStaticBitmap>();
    ASSERT_NE(logo, nullptr);
    // The control exists even when its picture could not be loaded, so the bitmap is checked on
    // its own.
    EXPECT_TRUE(logo->GetBitmap().IsOk());
    for (const char* label : {"检查更新", "检查服务状态", "开源软件许可证"}) EXPECT_NE(button(label), nullptr) << label;
    // The buttons sit in one row below the logo, in this order.
    EXPECT_LT(button("检查更新")->GetPosition().x, button("检查服务状态")->GetPosition().x);
    EXPECT_LT(button("检查服务状态")->GetPosition().x, button("开源软件许可证")->GetPosition().x);
    EXPECT_EQ(button("检查更新")->GetPosition().y, button("开源软件许可证")->GetPosition().y);
    EXPECT_GT(button("检查更新")->GetPosition().y, logo->GetPosition().y);
}

TEST(AboutPanelHomePage, StoredBrowserAddressElseTheBuiltInOne) {
    struct Case {
        const char* stored;  // nullptr: none stored
        std::string expected;
    };
    // Only complete http and https addresses are taken from the settings. Another scheme, or a
    // bare host such as example.org, gives the built-in address.
    const Case cases[] = {
        {nullptr, AboutPanel::kBuiltInHomePage},
        {"https://example.org/velisk", "https://example.org/velisk"},
        {"http://example.org/", "http://example.org/"},
        {"javascript:alert(1)", AboutPanel::kBuiltInHomePage},
        {"file:///etc/passwd", AboutPanel::kBuiltInHomePage},
        {"example.org", AboutPanel::kBuiltInHomePage},
    };
    SettingsStore& settings = SettingsStore::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored == nullptr ? "<none>" : c.stored);
        // Removing the key makes the "none stored" case real; storing some text instead would test
        // a different path.
        if (c.stored == nullptr)
            settings.remove(SettingKeys::init_homepage);
        else
            settings.setString(SettingKeys::init_homepage, c.stored);
        EXPECT_EQ(AboutPanel::homePage(), c.expected);
    }
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the address begins with https.
    EXPECT_EQ(std::string(AboutPanel::kBuiltInHomePage).rfind("https://", 0), 0u);
}

TEST_F(AboutPanelTest, ClickingTheLinkGoesThroughTheBrowserHook) {
    // The page was made before any address was stored: the built-in one.
    auto* link = child<wxHyperlinkCtrl>();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetURL(), wxString(AboutPanel::kBuiltInHomePage));

    std::vector<std::string> opened;
    DesktopHooks hooks;
    hooks.openUrl = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    // The hook refers to the local `opened`, so the earlier hooks must be back before this test
    // returns.
    DesktopHooks previous = setDesktopHooks(std::move(hooks));
    clickOnScreen(link);
    // A non-fatal check on purpose: a fatal one would return on a timeout and leave the hook
    // installed with a reference to a dead local.
    EXPECT_TRUE(waitUntil([&] { return !opened.empty(); }));
    setDesktopHooks(std::move(previous));
    EXPECT_EQ(opened, std::vector<std::string>{AboutPanel::kBuiltInHomePage});
}

TEST_F(AboutPanelTest, LinkOfANewPageUsesTheStoredHomePage) {
    // The fixture's own page was built before this value was stored, so a second page is made to
    // read it.
    SettingsStore::instance().setString(SettingKeys::init_homepage, "https://example.org/start");
    auto* page = new AboutPanel(panel->GetParent());
    wxHyperlinkCtrl* link = nullptr;
    // If no child is a link, the last failed cast leaves `link` null, which the assertion after
    // the loop catches.
    for (wxWindow* window : page->GetChildren())
        if ((link = dynamic_cast<wxHyperlinkCtrl*>(window)) != nullptr) break;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetURL(), "https://example.org/start");
    // This page is a child of the notebook but was never added as one of its tabs, so it can be
    // destroyed directly.
    page->Destroy();
}

// Ends the receiver's loop so that nothing of it runs while the process exits.
bool receiverStopped() {
    MqttClient::instance().disconnect();
    // Shared because a timed-out wait returns while blocks may still be queued; each block's copy
    // keeps the semaphore alive until it has signalled.
    auto ran = std::make_shared<norvane::test::Semaphore>();
    const auto queues = dispatch_queues_labelled("mqtt");
    for (dispatch_queue_t queue : queues) {
        // On a serial queue this block runs only after the work queued before it has returned, so
        // its signal shows that the receiver's loop has ended.
        dispatch_async(queue, [ran] { ran->signal(); });
        // Gives up the reference that came with the list; a queue with blocks still pending stays
        // alive until they have run.
        dispatch_release(queue);
    }
    // One wait for each signal sent: with two queues both must report before this returns true,
    // and with no queues it returns true at once.
    for (size_t i = 0; i < queues.size(); ++i)
        if (!ran->wait(60)) return false;
    return true;
}

class ServiceCheckTest : public AboutPanelTest {
protected:
    ServiceCheckTest() : broker(MqttBroker::Users{{"pubclient", kBrokerPassword}}) {}
    void SetUp() override {
        // The broker must be up before its port is written to the settings below.
        ASSERT_TRUE(broker.started());
        SettingsStore& settings = SettingsStore::instance();
        settings.setString(SettingKeys::config_mqtt_host, "127.0.0.1");
        settings.setString(SettingKeys::config_mqtt_port, std::to_string(broker.port()));
        settings.setString(SettingKeys::config_mqtt_password, kBrokerPassword);
        // The page is built last, when the broker's address and password are already stored.
        AboutPanelTest::SetUp();
    }
    void TearDown() override {
        // The receiver is stopped first, while the page and the broker it talks to still exist;
        // the broker is a member and goes only after this method.
        EXPECT_TRUE(receiverStopped());
        AboutPanelTest::TearDown();
    }
    // Left out of SetUp so that the signed-out case can use the same fixture; a test that needs an
    // account calls it before pressing the button.
    static void signIn() {
        SettingsStore::instance().setString(SettingKeys::user_token, "tok-about");
        SettingsStore::instance().setString(SettingKeys::user_id, "42");
    }
    // The line mosquitto logs when it acknowledges a subscription. Waiting for it proves more than
    // an open connection: the login was accepted and the receiver has subscribed under this
    // device's id.
    std::string subscribed() const { return "Sending SUBACK to " + AppInfo::deviceId(); }
    void pressCheck() { press(button("检查服务状态")); }

    MqttBroker broker;
};

TEST_F(ServiceCheckTest, SignedOutSaysSoAndLeavesTheReceiverAlone) {
    AnsweredMessages messages([] { return wxOK; });
    pressCheck();
    EXPECT_EQ(messages.texts, std::vector<std::string>{kSignedOut});
    EXPECT_FALSE(MqttClient::instance().isRunning());
    // Looks from the broker's side as well: not even a short-lived connection was made.
    EXPECT_EQ(broker.countInLog("New client connected"), 0) << broker.log();
}

TEST_F(ServiceCheckTest, OfferStartsTheReceiverOnlyWhenAcceptedThenReportsItConnected) {
    signIn();
    MqttClient& client = MqttClient::instance();
    // The client is one object for the whole process, so the test first makes sure that nothing is
    // left running that would hide the offer.
    ASSERT_FALSE(client.isRunning());
    {
        // Closed without OK: nothing starts.
        AnsweredMessages declined([] { return wxCANCEL; });
        pressCheck();
        EXPECT_EQ(declined.texts, std::vector<std::string>{kOfferReconnect});
        EXPECT_FALSE(client.isRunning());
    }
    AnsweredMessages messages([] { return wxOK; });
    pressCheck();
    EXPECT_EQ(messages.texts, std::vector<std::string>{kOfferReconnect});
    ASSERT_TRUE(broker.waitForLog(subscribed())) << broker.log();
    // The broker logs the acknowledgement before the client has handled it, so the client's own
    // state is awaited separately before the second press.
    ASSERT_TRUE(waitUntil([&] { return client.isRunning(); }));
    pressCheck();
    EXPECT_EQ(messages.texts, (std::vector<std::string>{kOfferReconnect, kConnected}));
}

TEST_F(ServiceCheckTest, BrokerGoneOffersReconnectAndTheReceiverComesBack) {
    signIn();
    MqttClient& client = MqttClient::instance();
    client.start();
    ASSERT_TRUE(broker.waitForLog(subscribed())) << broker.log();
    ASSERT_TRUE(waitUntil([&] { return client.isRunning(); }));

    broker.stop();
    // The client notices the lost connection only after a while; pressing earlier could still find
    // it running and report it connected.
    ASSERT_TRUE(waitUntil([&] { return !client.isRunning(); }));
    // The broker is back by the time the user presses OK.
    AnsweredMessages messages([&] {
        // Runs inside the message box hook, between the offer and the page's reaction to OK: the
        // broker is still down when the offer is made and up when the reconnect starts.
        EXPECT_TRUE(broker.restart());
        return wxOK;
    });
    pressCheck();
    EXPECT_EQ(messages.texts, std::vector<std::string>{kOfferReconnect});
    ASSERT_TRUE(broker.waitForLog(subscribed())) << broker.log();
    ASSERT_TRUE(waitUntil([&] { return client.isRunning(); }));
    pressCheck();
    EXPECT_EQ(messages.texts, (std::vector<std::string>{kOfferReconnect, kConnected}));
}

// The licence dialog now open over the page; null while there is none.
LicenseDialog* openLicenseDialog() {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<LicenseDialog*>(window);
        // A closed dialog can stay in the toolkit's window list until it is really deleted, so one
        // that is going away or no longer modal is passed over.
        if (dialog != nullptr && !dialog->IsBeingDeleted() && dialog->IsModal()) return dialog;
    }
    return nullptr;
}

TEST_F(AboutPanelTest, LicenceDialogIsWindowModalOverThePageAndMadeAnewEachTime) {
    // Weak references turn null when the window is deleted, which lets the test see that a closed
    // dialog is gone without keeping it alive.
    std::vector<wxWeakRef<LicenseDialog>> seen;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Steps steps;
        // The press below does not return while the dialog is modal, so the checks are set up
        // beforehand and run from within its event loop.
        steps.then([] { return openLicenseDialog() != nullptr && openLicenseDialog()->IsShownOnScreen(); },
                   [&] {
                       LicenseDialog* dialog = openLicenseDialog();
                       seen.emplace_back(dialog);
                       EXPECT_EQ(dialog->GetParent(), panel);
                       EXPECT_EQ(dialog->GetTitle(), wxString::FromUTF8("开源软件许可证"));
                       EXPECT_EQ(dialog->GetClientSize(), dialog->FromDIP(wxSize(500, 600)));
                       // Modal over the settings window: the toolkit holds the
                       // input grab there until the dialog closes.
                       GtkWindow* shown = GTK_WINDOW(dialog->GetHandle());
                       EXPECT_TRUE(gtk_window_get_modal(shown));
                       EXPECT_EQ(gtk_window_get_transient_for(shown), GTK_WINDOW(frame->GetHandle()));
                       EXPECT_EQ(gtk_grab_get_current(), dialog->GetHandle());
                       ASSERT_NE(dialog->textBox(), nullptr);
                       EXPECT_FALSE(dialog->textBox()->IsEditable());
                       EXPECT_TRUE(dialog->textBox()->IsMultiLine());
                       EXPECT_EQ(dialog->textBox()->GetValue(), wxString::FromUTF8(licenceNotice()));
                       EXPECT_EQ(dialog->textBox()->GetSize().GetWidth(), dialog->GetClientSize().GetWidth());
                       dialog->Close();
                   });
        steps.start([] {
            // Ends a dialog that is still open, since its modal loop would otherwise hold up the
            // press; with none open it does nothing.
            if (LicenseDialog* dialog = openLicenseDialog()) dialog->EndModal(wxID_CANCEL);
        });
        press(button("开源软件许可证"));
        EXPECT_TRUE(steps.done());
        // Deletion comes after closing, hence the wait. In the second round `round` is 1, so two
        // dialogs must have been seen and the second be gone; the size test also guards `back()`
        // against an empty list.
        EXPECT_TRUE(waitUntil([&] { return seen.size() == static_cast<size_t>(round + 1) && !seen.back(); }))
            << "the closed dialog is kept";
        EXPECT_EQ(gtk_grab_get_current(), nullptr);
    }
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(AboutPanelTest, PageAndLicenceDialogLightAndDarkArePictured) {
    for (const Appearance appearance : {Appearance::Light, Appearance::PreferDark}) {
        const bool dark = appearance == Appearance::PreferDark;
        const std::string suffix = dark ? "dark" : "light";
        switchAppearance(appearance);
        // The switch reaches the widgets through a later redraw, so a picture taken straight away
        // could still show the old colours.
        ASSERT_TRUE(waitUntil([&] { return drawnIn(panel, dark); })) << suffix;
        saveWithTitle(frame, "about_page_" + suffix + ".png");

        // The picture is taken once the dialog has drawn itself in this appearance.
        int draws = 0;
        gulong counting = 0;
        wxWeakRef<LicenseDialog> shown;
        Steps steps;
        steps.then([] { return openLicenseDialog() != nullptr; },
                   [&] {
                       shown = openLicenseDialog();
                       // Connected to run after the dialog's own drawing, so a count above 0 means
                       // a finished draw. The plus sign turns the lambda into a plain function
                       // pointer for GTK, and returning FALSE lets the signal go on to other
                       // handlers.
                       counting = g_signal_connect_after(shown->GetHandle(), "draw",
                                                         G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
                                                             ++*static_cast<int*>(count);
                                                             return FALSE;
                                                         }),
                                                         &draws);
                   });
        // Both conditions are needed: a draw since the handler was connected, and the text box
        // showing this round's colours.
        steps.then([&] { return draws > 0 && drawnIn(shown->textBox(), dark); },
                   [&] {
                       saveWithTitle(shown, "licence_dialog_" + suffix + ".png");
                       // The handler writes to the local `draws`, so it is taken off before the
                       // dialog closes and the round ends.
                       g_signal_handler_disconnect(shown->GetHandle(), counting);
                       shown->Close();
                   });
        steps.start([] {
            if (LicenseDialog* dialog = openLicenseDialog()) dialog->EndModal(wxID_CANCEL);
        });
        press(button("开源软件许可证"));
        EXPECT_TRUE(steps.done()) << suffix;
        // The dialog must be gone before the next round, whose first step would otherwise have an
        // old one to find.
        EXPECT_TRUE(waitUntil([&] { return !shown; }));
    }
    // The appearance outlasts this test's windows, so it is set back to light for whatever runs
    // next in the process.
    switchAppearance(Appearance::Light);
}

}  // namespace

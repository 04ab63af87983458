// The settings window: its notebook across sign-in and sign-out, every page
// shown without a complaint of the toolkit about its layout, the two
// hotkey editors (the general page's popup hotkey and the search-hotkey
// dialog) run through one table, the general page's switches, and clearing
// the history signed out and signed in against build/tools/localcloud.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "api/localcloud_process.h"
#include "api/signed_in_cloud.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "capture/paste_helper.h"
#include "core/app_info.h"
#include "core/gui_handoff.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/autostart.h"
#include "platform/x_windows.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "support/event_loop.h"
#include "support/notices.h"
#include "support/steps.h"
#include "support/toolkit_log.h"
#include "ui/account/account_info_panel.h"
#include "ui/account/loading_dialog.h"
#include "ui/account/login_panel.h"
#include "ui/settings/general_panel.h"
#include "ui/settings/proxy_setting_dialog.h"
#include "ui/settings/search_hotkey_dialog.h"
#include "ui/settings/setting_frame.h"
#include "ui/ui_test_support.h"

namespace {

namespace fs = std::filesystem;
using norvane::test::choose;
using norvane::test::Desk;
using norvane::test::press;
using norvane::test::waitUntil;

// Drives real widgets with synthetic events, then compares what the controls show, what the
// settings store holds and which notifications went out. An event's handlers run before the call
// that sends it returns, whereas notices and GUI-thread work arrive later, so tests act first and
// then call settle() or waitUntil() before looking. The hotkey table runs each editor through the
// same cases, the page fixture rebuilds its page to prove that a value was stored, and the window
// tests share the one window of the process. The clearing tests put clips on disk and in the
// database, answer the question through a Desk and read the local service's log. Cases that expect
// a default rely on the setting being absent until they write it.
SettingsStore& settings() { return SettingsStore::instance(); }

// The notifications posted so far and work already handed to the "fake main
// queue" and to the GUI thread have run.
void settle() {
    // The order matters: an observer may hand work to the GUI thread, so the marker below is
    // queued only once the notices are delivered and therefore lands behind that work. What this
    // work queues in its turn comes after the marker and is not covered by one call.
    norvane::test::noticesDelivered();
    bool handled = false;
    runOnGuiThread([&] { handled = true; });
    // A failed ASSERT_TRUE leaves only settle() itself; the failure is recorded, but the calling
    // test carries on.
    ASSERT_TRUE(waitUntil([&] { return handled; }));
}

// SetValue() changes the box without sending an event, so the page would not notice it. The event
// a click would send is therefore built by hand, and since ProcessEvent() runs the handlers before
// returning, callers can check the stored value on the next line.
void tick(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    // wxCommandEvent::IsChecked() reads this integer, not the state of the box.
    event.SetInt(value ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(event);
}

// Looks at direct children only and returns the first one that has both the type and the exact
// label, or null. The type is part of the match, so a static text with the same words as a button
// is not mistaken for it.
template <class Control>
Control* childLabelled(wxWindow* parent, const std::string& label) {
    for (wxWindow* child : parent->GetChildren())
        if (auto* control = dynamic_cast<Control*>(child); control && control->GetLabel().utf8_string() == label)
            return control;
    return nullptr;
}

// Counts the posts of one notification; `drained` returns the count once
// every post made so far has been delivered.
class PostCounter {
public:
    explicit PostCounter(const char* name) : name_(name) {
        // Registered in the body, when count and name_ are already initialised. The handler
        // captures `this`, which is why the destructor must remove the observer under the same
        // name.
        NotificationCenter::instance().addObserver(this, name_, [this](std::shared_ptr<void>) { ++count; });
    }
    ~PostCounter() { NotificationCenter::instance().removeObserver(this, name_); }
    int drained() {
        norvane::test::noticesDelivered();
        return count;
    }
    // Atomic, so that the handler may run on a different thread from the one that reads the count.
    std::atomic<int> count{0};

private:
    // Kept as a pointer and read again by the destructor, so the characters must outlive the
    // counter. Callers pass the constants of NotificationNames.
    const char* name_;
};

// ---------------------------------------------------------------------------
// The two hotkey editors, one table.

// What one editor offers the table: its three choices and where it stores.
struct Editor {
    // Becomes the first half of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* majorSetting;
    const char* minorSetting;
    const char* keySetting;
    // Replaces "*" in the table, which lets one case serve editors with different defaults: "*"
    // reads as "V" for the general page and "/" for the search dialog.
    const char* defaultKey;
    const char* changed;
    // Makes the editor over `parent`; returns its window and its choices.
    std::function<wxWindow*(wxWindow* parent, wxChoice*& major, wxChoice*& minor, wxChoice*& key)> make;
};

const Editor kEditors[] = {
    {"GeneralPage", SettingKeys::setting_hotkey_major, SettingKeys::setting_hotkey_minor,
     SettingKeys::setting_hotkey_key, "V", NotificationNames::hotkey_gmenu_changed,
     [](wxWindow* parent, wxChoice*& major, wxChoice*& minor, wxChoice*& key) -> wxWindow* {
         // An ordinary child window, destroyed together with the frame. The dialog made by the
         // other entry is a top-level window, which the test destroys itself.
         auto* page = new GeneralPanel(parent);
         major = page->majorModifier();
         minor = page->minorModifier();
         key = page->hotkeyKey();
         return page;
     }},
    {"SearchHotkeyDialog", SettingKeys::member_hotkey_major, SettingKeys::member_hotkey_minor,
     SettingKeys::member_hotkey_key, "/", NotificationNames::hotkey_search_changed,
     [](wxWindow* parent, wxChoice*& major, wxChoice*& minor, wxChoice*& key) -> wxWindow* {
         auto* dialog = new MBSearchHotkey(parent);
         major = dialog->firstModifier();
         minor = dialog->secondModifier();
         key = dialog->key();
         return dialog;
     }},
};

// "*" stands for the editor's own default key, "-" for no stored value / no selection.
struct HotkeyCase {
    const char* name;
    // Here and in the arrays below, index 0 is the major modifier, 1 the minor one and 2 the key.
    // The store says "Disable" where the lists show "无".
    const char* stored[3];
    // Made in this order on the same editor, without waiting between them.
    std::vector<std::pair<int, const char*>> picks;  // choice (0 major, 1 minor, 2 key), entry
    const char* shown[3];
    const char* after[3];
    // Posts over the whole case, not per pick.
    int posts;
};

// Showing a hotkey writes nothing: with "Shift", nothing and "Disable" stored, the whole default
// is shown, yet the store keeps its incomplete values. A pick of "无" for one modifier is display
// only while the other is still set, so {0, "无"} alone gives 0 posts and leaves "Shift" stored.
// Following it with {1, "无"} switches all three off with a single post. A stored modifier missing
// from the list, such as "Win", shows as no selection and survives a change of the key.
const HotkeyCase kHotkeyCases[] = {
    {"NothingStoredShowsTheDefault", {"-", "-", "-"}, {}, {"Shift", "Alt", "*"}, {"-", "-", "-"}, 0},
    {"StoredHotkeyShown", {"Disable", "Alt", "S"}, {}, {"无", "Alt", "S"}, {"Disable", "Alt", "S"}, 0},
    {"SwitchedOffShowsNone",
     {"Disable", "Disable", "Disable"},
     {},
     {"无", "无", "无"},
     {"Disable", "Disable", "Disable"},
     0},
    {"SwitchedOffWithAModifierMissingShowsTheDefault",
     {"Shift", "-", "Disable"},
     {},
     {"Shift", "Alt", "*"},
     {"Shift", "-", "Disable"},
     0},
    {"CtrlTwiceClearsTheOtherModifier",
     {"Ctrl", "Alt", "K"},
     {{1, "Ctrl"}},
     {"无", "Ctrl", "K"},
     {"Disable", "Ctrl", "K"},
     1},
    {"CtrlTwiceTheOtherWayRound",
     {"Shift", "Ctrl", "K"},
     {{0, "Ctrl"}},
     {"Ctrl", "无", "K"},
     {"Ctrl", "Disable", "K"},
     1},
    {"AModifierWhileTheKeyIsNoneFillsTheDefaultKey",
     {"Disable", "Disable", "Disable"},
     {{0, "Shift"}},
     {"Shift", "无", "*"},
     {"Shift", "Disable", "*"},
     1},
    {"NoneForOneModifierOnlyChangesTheDisplay",
     {"Shift", "Alt", "K"},
     {{0, "无"}},
     {"无", "Alt", "K"},
     {"Shift", "Alt", "K"},
     0},
    {"NoneForBothModifiersSwitchesOff",
     {"Shift", "Alt", "K"},
     {{0, "无"}, {1, "无"}},
     {"无", "无", "无"},
     {"Disable", "Disable", "Disable"},
     1},
    {"NoneForTheKeySwitchesOff",
     {"Shift", "Alt", "K"},
     {{2, "无"}},
     {"无", "无", "无"},
     {"Disable", "Disable", "Disable"},
     1},
    {"ALetterWithoutModifiers",
     {"Disable", "Disable", "Disable"},
     {{2, "Q"}},
     {"无", "无", "Q"},
     {"Disable", "Disable", "Q"},
     1},
    {"AModifierThatIsNoEntryShowsNothingAndStaysStored",
     {"Win", "Alt", "K"},
     {{2, "J"}},
     {"-", "Alt", "J"},
     {"Win", "Alt", "J"},
     1},
};

// Two editors times twelve cases give 24 tests, each with its own editor window.
class HotkeyEditors : public ::testing::TestWithParam<std::tuple<Editor, HotkeyCase>> {};

TEST_P(HotkeyEditors, ShowStoreAndAnnounce) {
    const auto& [editor, c] = GetParam();
    const char* settingOf[3] = {editor.majorSetting, editor.minorSetting, editor.keySetting};
    auto text = [&](const char* value) { return std::string(value) == "*" ? std::string(editor.defaultKey) : value; };
    // Must come before the editor is made, because the cases without picks check what it shows
    // straight after construction. "-" writes nothing and relies on the setting being absent
    // already.
    for (int i = 0; i < 3; ++i)
        if (std::string(c.stored[i]) != "-") settings().setString(settingOf[i], text(c.stored[i]));

    // In place before the editor exists, so a post made while it merely loads its values would be
    // counted too. The cases without picks expect 0.
    PostCounter posts(editor.changed);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Hotkey editor");
    wxChoice* choices[3] = {};
    wxWindow* made = editor.make(frame, choices[0], choices[1], choices[2]);
    for (const auto& [which, entry] : c.picks) choose(choices[which], text(entry));
    settle();

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // GetStringSelection() is empty when nothing is selected, so "-" is compared as an empty
        // string. The stored value is treated likewise below, where "-" stands for a setting
        // without a value.
        const std::string shown = std::string(c.shown[i]) == "-" ? "" : text(c.shown[i]);
        EXPECT_EQ(choices[i]->GetStringSelection().utf8_string(), shown);
        const std::string stored = std::string(c.after[i]) == "-" ? "" : text(c.after[i]);
        EXPECT_EQ(settings().getString(settingOf[i]), stored);
    }
    EXPECT_EQ(posts.drained(), c.posts);
    // The cast is null for the general page, which goes with the frame.
    if (auto* dialog = dynamic_cast<wxDialog*>(made)) dialog->Destroy();
    frame->Destroy();
}

INSTANTIATE_TEST_SUITE_P(Table, HotkeyEditors,
                         ::testing::Combine(::testing::ValuesIn(kEditors), ::testing::ValuesIn(kHotkeyCases)),
                         [](const auto& info) {
                             // Joins the two names, for example GeneralPage_StoredHotkeyShown.
                             // Names must be unique within the suite, so a new case needs a name
                             // no other case has.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(SearchHotkeyDialog, OffersTheLettersAndTheSlash) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Parent");
    auto* dialog = new MBSearchHotkey(frame);
    EXPECT_EQ(dialog->GetTitle().utf8_string(), "搜索快捷键设置");
    // "无", the 26 letters and the slash make 28, which puts "/" at index 27, the last one.
    EXPECT_EQ(dialog->key()->GetCount(), 28u);
    EXPECT_EQ(dialog->key()->GetString(27), "/");
    EXPECT_EQ(dialog->firstModifier()->GetCount(), 3u);
    EXPECT_EQ(dialog->secondModifier()->GetString(1), "Alt");
    dialog->Destroy();
    frame->Destroy();
}

// ---------------------------------------------------------------------------
// The general page on its own.

// The modal dialog of a kind now running, if any.
template <class Dialog>
Dialog* openModal() {
    // The type alone is not enough: a dialog shown without ShowModal(), or one whose modal loop
    // has ended but which is still in the list, is passed over.
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = dynamic_cast<Dialog*>(window); found != nullptr && found->IsModal()) return found;
    return nullptr;
}

class GeneralPage : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "General", wxDefaultPosition, wxSize(700, 500));
        // The page exists before the test body runs, so a test that changes a setting directly has
        // to call remake() to see it shown.
        page = new GeneralPanel(frame);
        frame->Show();
    }
    void TearDown() override { frame->Destroy(); }
    // The page as a new start of the program makes it.
    void remake() {
        // A child window is deleted at once, so pointers to the old page's controls are dead after
        // this. Tests look their controls up again after each remake().
        page->Destroy();
        page = new GeneralPanel(frame);
    }
    wxChoice* pasteKey() {
        // Recognised by having exactly two entries, "Ctrl + V" and "Shift + Insert"; the hotkey
        // lists are longer. A third entry here, or another two-entry list earlier among the
        // children, would break the lookup.
        for (wxWindow* child : page->GetChildren())
            if (auto* choice = dynamic_cast<wxChoice*>(child); choice && choice->GetCount() == 2) return choice;
        return nullptr;
    }

    wxFrame* frame = nullptr;
    GeneralPanel* page = nullptr;
};

TEST_F(GeneralPage, AutostartWritesAndRemovesTheEntryAndReadsItBack) {
    auto* box = childLabelled<wxCheckBox>(page, "开机启动");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->GetValue());
    tick(box, true);
    ASSERT_TRUE(fs::exists(autoStartEntryPath()));
    EXPECT_TRUE(isAutoStartEnabled());
    // The new page has no memory of the click, so a ticked box here can only come from reading the
    // autostart state back.
    remake();
    EXPECT_TRUE(childLabelled<wxCheckBox>(page, "开机启动")->GetValue());
    tick(childLabelled<wxCheckBox>(page, "开机启动"), false);
    EXPECT_FALSE(fs::exists(autoStartEntryPath()));
    remake();
    EXPECT_FALSE(childLabelled<wxCheckBox>(page, "开机启动")->GetValue());
}

TEST_F(GeneralPage, SwitchesAreStoredAtOnce) {
    struct Switch {
        const char* label;
        const char* setting;
    } switches[] = {{"自动设置剪贴板", SettingKeys::setting_generl_auto_set_clipboard},
                    {"菜单显示清空", SettingKeys::setting_generl_show_cleanup_in_menu}};
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.label);
        auto* box = childLabelled<wxCheckBox>(page, s.label);
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->GetValue());
        tick(box, true);
        // The fallback is the opposite of the expected value, here and in the check for false
        // below. A setting that was never written would return the fallback and fail, so only a
        // stored value passes.
        EXPECT_TRUE(settings().getBool(s.setting, false));
        remake();
        box = childLabelled<wxCheckBox>(page, s.label);
        EXPECT_TRUE(box->GetValue());
        tick(box, false);
        EXPECT_FALSE(settings().getBool(s.setting, true));
    }
}

TEST_F(GeneralPage, PasteKeyShownStoredAndAnnounced) {
    struct Case {
        // No value means that the setting is removed. Only 0 selects "Ctrl + V"; an absent value
        // and the other numbers in the table, including -1 and 0x7fffffff, fall back to "Shift +
        // Insert".
        std::optional<int> stored;
        const char* shown;
    } cases[] = {{std::nullopt, "Shift + Insert"},
                 {0, "Ctrl + V"},
                 {0x7fffffff, "Shift + Insert"},
                 {1, "Shift + Insert"},
                 {7, "Shift + Insert"},
                 {-1, "Shift + Insert"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        if (c.stored)
            settings().setInt(SettingKeys::setting_hotkey_pastekey, *c.stored);
        else
            settings().remove(SettingKeys::setting_hotkey_pastekey);
        remake();
        EXPECT_EQ(pasteKey()->GetStringSelection(), c.shown);
        // What the page shows is what a paste types.
        PasteHelper::instance().loadPasteKey();
        // The helper reads the setting on its own, so both readers must treat odd values alike.
        // With 7 stored, the list shows "Shift + Insert" and this must be true.
        EXPECT_EQ(PasteHelper::instance().usesShiftInsert(), std::string(c.shown) == "Shift + Insert");
    }
    // Created after the loop, so only the two choices below can count. The loop ends on -1, shown
    // as "Shift + Insert", so each choice is a real change: first to 0, then to 1.
    PostCounter posts(NotificationNames::hotkey_paste_changed);
    choose(pasteKey(), "Ctrl + V");
    EXPECT_EQ(settings().getInt(SettingKeys::setting_hotkey_pastekey), 0);
    choose(pasteKey(), "Shift + Insert");
    EXPECT_EQ(settings().getInt(SettingKeys::setting_hotkey_pastekey), 1);
    EXPECT_EQ(posts.drained(), 2);
}

// The proxy and search-hotkey buttons each open their dialog modally over the page.
TEST_F(GeneralPage, TheDialogButtonsOpenTheirDialogsOverThePage) {
    struct Case {
        const char* button;
        std::function<wxDialog*()> open;
    } cases[] = {
        {"设置网络代理", [] { return static_cast<wxDialog*>(openModal<ProxySettingDialog>()); }},
        {"搜索快捷键...", [] { return static_cast<wxDialog*>(openModal<MBSearchHotkey>()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        wxWindow* parent = nullptr;
        norvane::test::Steps steps;
        // Prepared before the button is pressed, because press() does not return while the modal
        // dialog runs. The step is carried out inside the dialog's own event loop.
        steps.then([&] { return c.open() != nullptr; },
                   [&] {
                       // Noted while the dialog is still open, since it may be gone by the time
                       // press() returns.
                       parent = c.open()->GetParent();
                       c.open()->Close();
                   });
        steps.start([&] {
            // Ends a dialog that is still open, without which press() would stay blocked in the
            // modal loop.
            if (wxDialog* dialog = c.open()) dialog->EndModal(wxID_CANCEL);
        });
        press(childLabelled<wxButton>(page, c.button));
        // Catches a dialog that never opened: the step would not have run, and parent would still
        // be null.
        EXPECT_TRUE(steps.done());
        EXPECT_EQ(parent, page);
    }
}

TEST_F(GeneralPage, DownloadFolderChosenOrLeftAlone) {
    // One answer per press, used up from the front. The first press must leave the stored folder
    // and its label alone, the second must replace both.
    std::vector<wxString> answers{"", wxString::FromUTF8("/tmp/下载")};
    std::vector<std::string> asked;
    DesktopHooks hooks;
    hooks.chooseFolder = [&](wxWindow* parent, const wxString& message) {
        EXPECT_EQ(parent, page);
        asked.push_back(message.utf8_string());
        // front() needs a non-empty list, so a further press in this test needs a further answer.
        const wxString answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    };
    // The new hook refers to local variables of this test, so the previous hooks are kept and put
    // back at the end, before those variables go.
    DesktopHooks previous = setDesktopHooks(std::move(hooks));
    settings().setString(SettingKeys::setting_generl_download_path, "/srv/before");
    // The page was built before the path was stored; only a new one shows "/srv/before" in its
    // label.
    remake();
    auto* button = childLabelled<wxButton>(page, "设置保存文件夹");
    ASSERT_NE(button, nullptr);
    press(button);
    EXPECT_EQ(settings().getString(SettingKeys::setting_generl_download_path), "/srv/before");
    EXPECT_NE(childLabelled<wxStaticText>(page, "/srv/before"), nullptr);
    press(button);
    EXPECT_EQ(settings().getString(SettingKeys::setting_generl_download_path), "/tmp/下载");
    EXPECT_NE(childLabelled<wxStaticText>(page, "/tmp/下载"), nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{"请选择保存目录", "请选择保存目录"}));
    setDesktopHooks(std::move(previous));
}

// ---------------------------------------------------------------------------
// The window.

std::vector<std::string> pageLabels(wxNotebook* notebook) {
    std::vector<std::string> labels;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) labels.push_back(notebook->GetPageText(i).utf8_string());
    return labels;
}

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The window belongs to the process and the fixture does not destroy it, so its selected
        // page and sign-in state outlast a test.
        frame = SettingFrame::instance();
        frame->Show(true);
        ASSERT_TRUE(waitUntil([&] { return frame->IsShownOnScreen(); }));
    }
    // Signs in or out as the account pages do: the stored token, then the notice.
    void signIn(bool in) {
        if (in) {
            settings().setString(SettingKeys::user_token, "tok");
            settings().setString(SettingKeys::user_id, "7");
            // The window swaps its account page only after the notice is delivered, so callers
            // wait for showsAccountPage() instead of looking at once.
            NotificationCenter::instance().post(NotificationNames::user_logined);
        } else {
            settings().remove(SettingKeys::user_token);
            settings().remove(SettingKeys::user_id);
            NotificationCenter::instance().post(NotificationNames::user_logouted);
        }
    }
    bool showsAccountPage(bool signedIn) {
        wxWindow* page = frame->notebook()->GetPage(1);
        // Checks that the notebook and the frame agree on the page before looking at its type; a
        // swap that updated only one of them would fail here.
        return page == frame->accountPage() && (signedIn ? dynamic_cast<AccountInfoPanel*>(page) != nullptr
                                                         : dynamic_cast<LoginPanel*>(page) != nullptr);
    }

    // Constructed before SetUp() runs, so it is already in place when the window is first shown.
    Desk desk;
    SettingFrame* frame = nullptr;
};

TEST_F(SettingsWindow, FourPagesWithTheAccountPageFollowingTheSignIn) {
    EXPECT_EQ(frame->GetTitle().utf8_string(), "设置");
    wxNotebook* notebook = frame->notebook();
    EXPECT_EQ(pageLabels(notebook), (std::vector<std::string>{" 通用设置 ", " 注册/登录 ", " 隐私 ", " 关于 "}));
    EXPECT_EQ(notebook->GetSelection(), 0);
    EXPECT_TRUE(showsAccountPage(false));

    // Signing in on the account page keeps that page selected, now signed in.
    frame->selectPage(1);
    signIn(true);
    ASSERT_TRUE(waitUntil([&] { return showsAccountPage(true); }));
    EXPECT_EQ(notebook->GetSelection(), 1);
    EXPECT_EQ(pageLabels(notebook), (std::vector<std::string>{" 通用设置 ", " 账户信息 ", " 隐私 ", " 关于 "}));

    // Signing out while another page is selected keeps that page.
    frame->selectPage(2);
    signIn(false);
    ASSERT_TRUE(waitUntil([&] { return showsAccountPage(false); }));
    EXPECT_EQ(notebook->GetSelection(), 2);

    // Two notices in a row replace the page twice; four pages remain.
    wxWeakRef<AccountPanel> before = frame->accountPage();
    signIn(true);
    signIn(false);
    // Twice, because the first call does not cover work that is queued while the earlier work
    // runs.
    settle();
    settle();
    EXPECT_TRUE(showsAccountPage(false));
    EXPECT_FALSE(before) << "the page was not replaced";
    EXPECT_EQ(notebook->GetPageCount(), 4u);
    EXPECT_EQ(notebook->GetSelection(), 2);
}

// A selected page gets the focus as a page (the toolkit hands it to the
// page's first control); the signed-in page has no field of its own to go to
// first, so asking it for one leaves the focus where it is.
TEST_F(SettingsWindow, TheAccountPageTakesTheFocusAsAPage) {
    // Keyboard focus reaches a control only while its window is the active one, so the focus
    // checks below would otherwise wait in vain.
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == nativeWindowOf(frame); }));
    for (bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        // Leaves the account page first. In the second round it is still selected, and selecting
        // it again would not be a change of page.
        frame->selectPage(0);
        signIn(signedIn);
        ASSERT_TRUE(waitUntil([&] { return showsAccountPage(signedIn); }));
        // Fetched only after the swap, since signing in replaces the panel and the earlier pointer
        // would be dead.
        AccountPanel* page = frame->accountPage();
        frame->selectPage(1);
        ASSERT_TRUE(waitUntil([&] {
            wxWindow* focus = wxWindow::FindFocus();
            return focus != nullptr && focus->GetParent() == page;
        }));
        if (signedIn) {
            wxButton* logout = static_cast<AccountInfoPanel*>(page)->logoutButton;
            // Gives the focus a known place first. If focusFirstField() moved it anywhere else,
            // the check after settle() would see it.
            logout->SetFocus();
            ASSERT_TRUE(waitUntil([&] { return logout->HasFocus(); }));
            page->focusFirstField();
            settle();
            EXPECT_TRUE(logout->HasFocus());
        }
    }
    // Signs out again because the shared window would otherwise stay on the signed-in page.
    signIn(false);
    ASSERT_TRUE(waitUntil([&] { return showsAccountPage(false); }));
}

TEST_F(SettingsWindow, ClosingHidesAndShowingAgainKeepsEveryPage) {
    GeneralPanel* general = frame->generalPage();
    choose(general->hotkeyKey(), "K");
    settle();
    frame->selectPage(3);
    frame->Close();
    ASSERT_TRUE(waitUntil([&] { return !frame->IsShown(); }));
    // The same pointer, together with the page and selection checked below, shows that closing
    // only hid the window.
    EXPECT_EQ(SettingFrame::instance(), frame);
    // Drops what was recorded while the window was first opened. The list compared at the end then
    // holds exactly two entries: one for showing the hidden window, one for showing it while
    // visible.
    desk.raised.clear();
    frame->Show(true);
    ASSERT_TRUE(waitUntil([&] { return frame->IsShownOnScreen(); }));
    EXPECT_EQ(frame->notebook()->GetSelection(), 3);
    EXPECT_EQ(frame->generalPage(), general);
    EXPECT_EQ(general->hotkeyKey()->GetStringSelection(), "K");
    // Shown again while shown, it comes to the front each time.
    frame->Show(true);
    EXPECT_EQ(desk.raised, (std::vector<wxTopLevelWindow*>{frame, frame}));
}

TEST_F(SettingsWindow, OpensAtItsSizeAndCannotShrinkBelowItsFit) {
    const wxSize client = frame->GetClientSize();
    const wxSize wanted = frame->FromDIP(wxSize(500, 300));
    // At least, not exactly: the pages may need more room than the wanted size.
    EXPECT_GE(client.x, wanted.x);
    EXPECT_GE(client.y, wanted.y);
    const wxSize minimum = frame->GetMinSize();
    EXPECT_GE(minimum.x, 500);
    EXPECT_GE(minimum.y, 300);
    // Far below the minimum on purpose; the resulting size must stop at the minimum in both
    // directions.
    frame->SetSize(wxSize(100, 100));
    EXPECT_GE(frame->GetSize().x, minimum.x);
    EXPECT_GE(frame->GetSize().y, minimum.y);
}

TEST_F(SettingsWindow, PagesLightAndDarkArePictured) {
    const auto folder = norvane::test::screenshotFolder();
    const char* names[] = {"general", "account", "privacy", "about"};
    for (const auto appearance : {norvane::test::Appearance::Light, norvane::test::Appearance::PreferDark}) {
        const std::string suffix = appearance == norvane::test::Appearance::Light ? "light" : "dark";
        norvane::test::switchAppearance(appearance);
        // Must match the number of entries in names, which is indexed by the page.
        for (int page = 0; page < 4; ++page) {
            frame->selectPage(page);
            settle();
            // Drawn once the page is on the screen and the frame repainted.
            ASSERT_TRUE(waitUntil([&] { return frame->notebook()->GetPage(page)->IsShownOnScreen(); }));
            frame->Update();
            norvane::test::saveWithTitle(frame, "settings_" + std::string(names[page]) + "_" + suffix + ".png");
        }
        // The change reaches the pages inside the window's root panel and notebook.
        auto* general = childLabelled<wxCheckBox>(frame->generalPage(), "开机启动");
        // Asks a check box deep inside the window, not the frame, because the frame could change
        // its colours while its pages kept the old ones.
        EXPECT_EQ(general->GetForegroundColour(), appearance == norvane::test::Appearance::Light ? *wxBLACK : *wxWHITE);
        auto* dialog = new MBSearchHotkey(frame->generalPage());
        dialog->CentreOnParent(wxBOTH);
        dialog->Show();
        // Where the window manager put it, once mapped there.
        std::optional<wxRect> placed;
        // The lookup runs only once the dialog is on the screen, and the wait goes on until it
        // yields a rectangle. That makes the later uses of placed valid.
        ASSERT_TRUE(waitUntil([&] {
            return dialog->IsShownOnScreen() && (placed = norvane::test::clientWindowNamed("搜索快捷键设置"));
        }));
        settle();
        dialog->Update();
        // Takes in 30 pixels above the client window while keeping its lower edge: y 200 with
        // height 150 is read as y 170 with height 180, both ending at 350.
        const wxImage shown =
            norvane::test::screenArea(wxRect(placed->x, placed->y - 30, placed->width, placed->height + 30));
        shown.SaveFile((folder / ("search_hotkey_dialog_" + suffix + ".png")).string(), wxBITMAP_TYPE_PNG);
        dialog->Destroy();
    }
    // The appearance would otherwise stay dark for whatever runs next in this process.
    norvane::test::switchAppearance(norvane::test::Appearance::Light);
}

// The window's toolkit widget has been laid out and drawn twice more since
// this call: what was shown or selected before it has its final size.
bool drawnAgain(wxWindow* window) {
    // Null until the widget is realised, in which case no drawing can be waited for and the answer
    // is false.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window->GetHandle());
    if (clock == nullptr) return false;
    int painted = 0;
    // The counter lives on this function's stack and the clock keeps its address. The handler must
    // therefore be disconnected before every return below, also when the wait runs out.
    const gulong handler =
        g_signal_connect(clock, "after-paint",
                         G_CALLBACK(+[](GdkFrameClock*, gpointer count) { ++*static_cast<int*>(count); }), &painted);
    gtk_widget_queue_draw(window->GetHandle());
    const bool drawn = waitUntil([&] {
        // The first request leads to painted == 1, and only then is a second frame asked for,
        // since an idle widget is not redrawn by itself. Repeating the request while the count is
        // still 1 does no harm; at 2 the wait ends.
        if (painted == 1) gtk_widget_queue_draw(window->GetHandle());
        return painted >= 2;
    });
    g_signal_handler_disconnect(clock, handler);
    return drawn;
}

// Opening the window and showing each of its pages, signed out and signed in,
// gives every widget at least its minimum size: the toolkit complains of
// nothing. The window made here is the process's one, so the log is in place
// before it is.
TEST(SettingsWindowLayout, EveryPageShownWithoutAToolkitComplaint) {
    // A plain TEST with its own Desk, because the SettingsWindow fixture would show the window in
    // SetUp(), before the body could create the log.
    norvane::test::ToolkitLog log;
    Desk desk;
    SettingFrame* frame = SettingFrame::instance();
    frame->Show(true);
    ASSERT_TRUE(waitUntil([&] { return frame->IsShownOnScreen(); }));
    ASSERT_TRUE(drawnAgain(frame));
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        if (signedIn) {
            settings().setString(SettingKeys::user_token, "tok");
            settings().setString(SettingKeys::user_id, "7");
            NotificationCenter::instance().post(NotificationNames::user_logined);
            ASSERT_TRUE(waitUntil([&] { return dynamic_cast<AccountInfoPanel*>(frame->accountPage()) != nullptr; }));
        }
        for (size_t page = 0; page < frame->notebook()->GetPageCount(); ++page) {
            frame->selectPage(static_cast<int>(page));
            ASSERT_TRUE(waitUntil([&] { return frame->notebook()->GetPage(page)->IsShownOnScreen(); }));
            ASSERT_TRUE(drawnAgain(frame));
            norvane::test::saveWithTitle(
                frame, "settings_layout_" + std::to_string(page) + (signedIn ? "_signed_in" : "_signed_out") + ".png");
        }
    }
    // Compared with an empty list instead of calling empty(), so that a failure prints the
    // complaints themselves.
    EXPECT_EQ(log.lines, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Clearing the history.

// Busy squares not on their way out.
int liveLoadingDialogs() {
    int count = 0;
    // Destroy() on a top-level window is deferred, so a finished dialog can stay in this list for
    // a while. IsBeingDeleted() leaves it out; otherwise waiting for zero would depend on when the
    // toolkit cleans up.
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<LoadingDialog*>(window) != nullptr && !window->IsBeingDeleted()) ++count;
    return count;
}

clipobj storeClip(const std::string& data, int64_t timestamp, int64_t favourite = 0) {
    clipobj clip = norvane::test::makeClip(data, timestamp);
    // Set before the file is saved: the tests look for a favourite's file under favouritePath()
    // and for the others under filesV1Path().
    clip.favourite = favourite;
    EXPECT_TRUE(clipfile::save(data, clip));
    dbkeeper::save(clip);
    return clip;
}

constexpr const char* kQuestion = "清空不会清空收藏的内容.\n是否清空历史记录？";

// Two clips and a favourite, with their files, over a general page.
class Clearing {
public:
    Clearing() {
        plain = storeClip("plain clip", 1000);
        other = storeClip("other clip", 1001);
        favourite = storeClip("favourite clip", 1002, 1002);
        frame = new wxFrame(nullptr, wxID_ANY, "Clear", wxDefaultPosition, wxSize(700, 500));
        page = new GeneralPanel(frame);
        frame->Show();
    }
    ~Clearing() { frame->Destroy(); }

    // Runs the flow with the question answered `answer`; waits for its end.
    void clear(Desk& desk, int answer = wxOK) {
        desk.answers = {answer};
        // "OK" leads to two boxes, the question and the result; "Cancel" ends after the question.
        const size_t boxes = answer == wxOK ? 2 : 1;
        page->clearHistory();
        // clearHistory() can return before the work is done, so the end is recognised by the boxes
        // and the vanished loading dialog together. The texts count from the last desk.clear(), so
        // a caller that clears twice with one Desk must empty it in between, or the old boxes
        // would satisfy this at once.
        ASSERT_TRUE(waitUntil([&] { return desk.texts.size() >= boxes && liveLoadingDialogs() == 0; }));
        settle();
        // The entries at index 0 are read below, so there must be one even if the wait failed.
        ASSERT_GE(desk.texts.size(), 1u);
        EXPECT_EQ(desk.texts[0], kQuestion);
        EXPECT_EQ(desk.captions[0], "清空");
        EXPECT_EQ(desk.styles[0], wxOK | wxCANCEL | wxICON_QUESTION | wxCENTRE);
        EXPECT_EQ(desk.parents[0], page);
    }
    bool historyCleared() {
        return dbkeeper::exists(plain).absent() && dbkeeper::exists(other).absent() &&
               !fs::exists(filesV1Path(plain.file_hash)) && !fs::exists(filesV1Path(other.file_hash));
    }
    // Not the negation of historyCleared(): if the rows were gone but the files left, both would
    // be false. Tests that check the two together thus also rule out a half-done clearing.
    bool historyKept() {
        return dbkeeper::exists(plain).present() && dbkeeper::exists(other).present() &&
               fs::exists(filesV1Path(plain.file_hash)) && fs::exists(filesV1Path(other.file_hash));
    }
    bool favouriteKept() {
        return dbkeeper::exists(favourite).present() && fs::exists(favouritePath(favourite.file_hash));
    }

    clipobj plain, other, favourite;
    wxFrame* frame = nullptr;
    GeneralPanel* page = nullptr;
};

TEST(ClearHistory, SignedOutClearsHereWithoutAskingTheService) {
    norvane::test::LocalCloud cloud;
    ASSERT_TRUE(cloud.started());
    // The service is running and configured although nobody is signed in, so a stray request would
    // arrive and appear in the log. The empty log at the end has meaning only because of this.
    settings().setString(SettingKeys::config_api_root, cloud.root());
    Desk desk;
    Clearing clearing;

    // Cancelled first, on the same clips that the second run then deletes.
    clearing.clear(desk, wxCANCEL);
    EXPECT_EQ(desk.texts.size(), 1u);
    EXPECT_TRUE(clearing.historyKept());

    desk.clear();
    clearing.clear(desk);
    ASSERT_EQ(desk.texts.size(), 2u);
    EXPECT_EQ(desk.texts[1], "清空成功");
    EXPECT_EQ(desk.styles[1], wxOK | wxCENTRE);
    EXPECT_EQ(desk.parents[1], nullptr);
    EXPECT_TRUE(clearing.historyCleared());
    EXPECT_TRUE(clearing.favouriteKept());
    EXPECT_TRUE(cloud.log().empty()) << cloud.log().dump();
}

class SignedInClear : public norvane::test::SignedInCloud {
protected:
    // Counts over the whole log, which keeps growing during a test, so callers compare with an
    // earlier count. Entries without a path count as an empty one and do not match.
    size_t clearRequests() {
        size_t n = 0;
        for (const auto& entry : cloud.log())
            if (entry.value("path", "") == "/clear_history/") ++n;
        return n;
    }
    Desk desk;
};

TEST_F(SignedInClear, TheServiceClearsFirstAndAFailureDeletesNothing) {
    struct Case {
        const char* name;
        std::function<void(norvane::test::LocalCloud&)> arrange;
        const char* message;
        bool cleared;
    } cases[] = {
        {"ServerError",
         [](auto& c) {
             // The request itself fails with status 500, and the message carries that number
             // followed by "n". The next case puts the code 1234 in the reply instead, which is
             // reported with "b", so the two kinds of failure stay distinguishable.
             c.fault({{"path", "/clear_history/"}, {"status", 500}});
         },
         "错误代码: 500n", false},
        {"ReplyCode",
         [](auto& c) {
             c.fault({{"path", "/clear_history/"}, {"code", 1234}});
         },
         "错误代码: 1234b", false},
        {"Success", [](auto&) {}, "清空成功", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each round: the successful clearing removes the clips, and each case has to
        // start with rows and files in place.
        Clearing clearing;
        desk.clear();
        const size_t before = clearRequests();
        c.arrange(cloud);
        clearing.clear(desk);
        ASSERT_EQ(desk.texts.size(), 2u);
        EXPECT_EQ(desk.texts[1], c.message);
        // Exactly one more request, also on failure: an error must not lead to a silent second
        // attempt.
        EXPECT_EQ(clearRequests(), before + 1);
        EXPECT_EQ(clearing.historyCleared(), c.cleared);
        // Checked besides historyCleared(), so that a failure that deleted only some rows or files
        // is caught.
        EXPECT_EQ(clearing.historyKept(), !c.cleared);
        EXPECT_TRUE(clearing.favouriteKept());
        if (c.cleared) {
            // The time of clearing is recorded in the account on the service, which shows that the
            // request took effect there and not only on this device.
            EXPECT_NE(account().value("clear_all_ts", int64_t(0)), 0);
        }
    }
}

TEST_F(SignedInClear, NoServiceDeletesNothing) {
    Clearing clearing;
    // Stopped only now, after the fixture has signed in, so the clearing still takes the signed-in
    // path and finds nobody to answer. As the service comes first, nothing may be deleted here
    // either.
    cloud.stop();
    clearing.clear(desk);
    ASSERT_EQ(desk.texts.size(), 2u);
    EXPECT_EQ(desk.texts[1], "错误代码: -100000l");
    EXPECT_TRUE(clearing.historyKept());
    EXPECT_TRUE(clearing.favouriteKept());
}

TEST_F(SignedInClear, WithoutTheDataKeyOnlyThisDeviceIsCleared) {
    E2EEManager::instance().clearKey();
    // Makes sure that the key is really gone; otherwise the test would go through the ordinary
    // signed-in clearing.
    ASSERT_FALSE(E2EEManager::instance().isReady());
    Clearing clearing;
    clearing.clear(desk);
    ASSERT_EQ(desk.texts.size(), 2u);
    EXPECT_EQ(desk.texts[1], "本机历史记录已清空\n保险箱未解锁, 云端的历史记录没有清空");
    EXPECT_TRUE(clearing.historyCleared());
    EXPECT_TRUE(clearing.favouriteKept());
    // The message only claims that the cloud was left alone; the absence of requests proves it.
    EXPECT_EQ(clearRequests(), 0u);
}

}  // namespace

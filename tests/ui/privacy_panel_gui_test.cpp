// The privacy page in a settings-like frame: its switches, the built-in and
// the user's keyword lists, what each change stores and how the filter of
// clipboard capture follows at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/editlbox.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "capture/sensitive_keyword_manager.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/event_loop.h"
#include "ui/keyword_list_driver.h"
#include "ui/settings/base_frame.h"
#include "ui/settings/privacy_panel.h"
#include "ui/ui_test_support.h"

namespace {

using norvane::test::drawnIn;
using norvane::test::saveWithTitle;

using norvane::test::Appearance;
using norvane::test::clickMiddle;
using norvane::test::KeywordListDriver;
using norvane::test::switchAppearance;
using norvane::test::waitUntil;
using Strings = std::vector<std::string>;

// These texts are both what the page must show and the keys by which box() finds a switch, so a
// label changed in the page makes box() return null here.
const char* const kMonitor = "开启隐私识别";
const char* const kFiles = "文件作为隐私";
const char* const kImages = "图片作为隐私";
const char* const kDefaults = "默认关键字:";
// The tooltip shared by the files and images switches; the other two must have none.
const char* const kSavingTip = "选择此项目可节省用量, 避免每日超量";

// The raw stored text, a JSON array once something was saved. Nothing stored reads as an empty
// string, while a list emptied by the user reads as "[]", so the two can be told apart.
std::string storedKeywords() { return SettingsStore::instance().getString(SettingKeys::setting_privacy_user_keywords); }

// The settings window's shape: a frame whose notebook holds the page.
class PrivacyPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Image handlers are global to the program, so they are registered only if no earlier test
        // has done so.
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxInitAllImageHandlers();
        frame = new BaseFrame("Settings", wxDefaultPosition, wxSize(720, 520), wxDEFAULT_FRAME_STYLE);
        notebook = new wxNotebook(frame, wxID_ANY);
        frame->Show();
    }
    // The frame owns the notebook and the notebook owns the page, so destroying the frame takes
    // them all along. wxWidgets deletes a top-level window later, from its event loop, not inside
    // this call.
    void TearDown() override { frame->Destroy(); }

    // Made once the test has stored what the page should find.
    void openPage() {
        panel = new PrivacyPanel(notebook);
        notebook->AddPage(panel, wxString::FromUTF8("隐私"));
        // Clicks and typing need a page that is laid out and a frame that has the focus. The
        // height above 300 rules out the small size a page has before the notebook gives it its
        // place.
        ASSERT_TRUE(waitUntil([&] {
            return frame->IsShownOnScreen() && panel->IsShownOnScreen() && panel->GetSize().GetHeight() > 300 &&
                   activeWindow() == nativeWindowOf(frame);
        }));
        // Comes last because the driver works on the list control of a page that already exists
        // and is on the screen.
        list = std::make_unique<KeywordListDriver>(panel->keywordList());
    }

    // Finds the first direct child of the page that has the type T and, when a label is given,
    // that exact label; null when there is none. Controls nested deeper, such as those inside the
    // keyword list, are not found.
    template <typename T>
    T* child(const char* label = nullptr) {
        for (wxWindow* window : panel->GetChildren()) {
            auto* found = dynamic_cast<T*>(window);
            if (found != nullptr && (label == nullptr || window->GetLabel() == wxString::FromUTF8(label))) return found;
        }
        return nullptr;
    }
    wxCheckBox* box(const char* label) { return child<wxCheckBox>(label); }

    // Everything the page queued on the GUI thread so far has run.
    bool queuedCallsRan() {
        // Calls queued on one window run in the order they were queued. When this flag is set, a
        // save the page queued earlier has run as well, which lets a test check that nothing was
        // written.
        bool ran = false;
        panel->CallAfter([&ran] { ran = true; });
        return waitUntil([&] { return ran; });
    }

    // The three window pointers own nothing: wxWidgets deletes the windows through their parents.
    // They are set by SetUp and openPage, so panel and list are null until a test opens the page.
    BaseFrame* frame = nullptr;
    wxNotebook* notebook = nullptr;
    PrivacyPanel* panel = nullptr;
    std::unique_ptr<KeywordListDriver> list;
};

TEST_F(PrivacyPanelTest, FirstStartHasEverySwitchOnAndNoOwnKeywords) {
    openPage();
    std::vector<std::string> labels;
    // Children come in the order they were created, so the comparison below also fixes the order
    // of the switches, not just their texts.
    for (wxWindow* window : panel->GetChildren())
        if (auto* check = dynamic_cast<wxCheckBox*>(window)) {
            labels.push_back(check->GetLabel().utf8_string());
            EXPECT_TRUE(check->GetValue()) << labels.back();
        }
    EXPECT_EQ(labels, (Strings{kMonitor, kFiles, kImages, kDefaults}));
    EXPECT_TRUE(list->entries().empty());
    // Nothing is written by merely showing the page.
    EXPECT_EQ(storedKeywords(), "");

    // The loop goes by label, so a failure names the switch whose tooltip is wrong.
    for (const char* label : {kFiles, kImages})
        EXPECT_EQ(box(label)->GetToolTipText().utf8_string(), kSavingTip) << label;
    for (const char* label : {kMonitor, kDefaults}) EXPECT_TRUE(box(label)->GetToolTipText().empty()) << label;
}

TEST_F(PrivacyPanelTest, BuiltInKeywordsAreListedNewestFirst) {
    openPage();
    // The built-in list is the only plain wxListBox among the direct children. The user's list is
    // a wxEditableListBox, which is a panel with a list control inside, so the type alone tells
    // them apart.
    auto* defaults = child<wxListBox>();
    ASSERT_NE(defaults, nullptr);
    Strings shown;
    // Converted to UTF-8 so that the entries compare with the literals of this file byte for byte.
    for (const wxString& item : defaults->GetStrings()) shown.push_back(item.utf8_string());
    EXPECT_EQ(shown, (Strings{"user", "account", "pass", "户", "号", "账", "卡", "名", "码"}));
    EXPECT_FALSE(defaults->HasMultipleSelection());
}

TEST_F(PrivacyPanelTest, LaidOutInThreeColumnsWithThePictureUnderTheSwitches) {
    openPage();
    wxEditableListBox* own = panel->keywordList();
    auto* defaults = child<wxListBox>();
    auto* picture = child<wxStaticBitmap>();
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->GetBitmap().IsOk());
    EXPECT_EQ(picture->GetBitmap().GetWidth(), 128);

    // Columns: the switches, the built-in list, the user's list taking the rest.
    EXPECT_LT(box(kMonitor)->GetRect().GetRight(), defaults->GetPosition().x);
    EXPECT_LT(defaults->GetRect().GetRight(), own->GetPosition().x);
    EXPECT_EQ(box(kMonitor)->GetPosition().x, 20);
    // GetRight and GetBottom name the last pixel inside a rectangle, hence the extra 1. In a
    // client area 700 wide the list must end at 700 - 20 - 1 = 679, which leaves pixels 680 to 699
    // as a margin of 20.
    EXPECT_EQ(own->GetRect().GetRight(), panel->GetClientSize().x - 20 - 1);
    EXPECT_EQ(box(kDefaults)->GetPosition().y, 20);
    EXPECT_EQ(own->GetPosition().y, 20);
    EXPECT_EQ(defaults->GetRect().GetBottom(), panel->GetClientSize().y - 20 - 1);
    EXPECT_EQ(own->GetRect().GetBottom(), panel->GetClientSize().y - 20 - 1);
    EXPECT_GT(own->GetSize().x, defaults->GetSize().x);

    // The switches one under the other, the picture midway below them.
    EXPECT_EQ(box(kMonitor)->GetPosition().y, 20);
    // The bottom pixel plus 1 is the first free row, and 20 rows of gap follow. A box at y 20 with
    // height 24 ends at 43, so the next one starts at 43 + 1 + 20 = 64.
    EXPECT_EQ(box(kFiles)->GetPosition().y, box(kMonitor)->GetRect().GetBottom() + 1 + 20);
    EXPECT_EQ(box(kImages)->GetPosition().y, box(kFiles)->GetRect().GetBottom() + 1 + 20);
    const int above = picture->GetPosition().y - (box(kImages)->GetRect().GetBottom() + 1);
    const int below = panel->GetClientSize().y - (picture->GetRect().GetBottom() + 1);
    EXPECT_GT(above, 0);
    // An odd number of free rows can't be halved evenly: 101 rows split into 50 and 51, so a
    // difference of 1 is accepted.
    EXPECT_LE(std::abs(above - below), 1);

    // The user's list: new, edit and delete, and no moving of entries.
    EXPECT_NE(own->GetNewButton(), nullptr);
    EXPECT_NE(own->GetEditButton(), nullptr);
    EXPECT_NE(own->GetDelButton(), nullptr);
    // A wxEditableListBox made without reordering never creates these two buttons, and its getters
    // then return null.
    EXPECT_EQ(own->GetUpButton(), nullptr);
    EXPECT_EQ(own->GetDownButton(), nullptr);
    // Without this flag the list control would not let an entry be edited in place.
    EXPECT_TRUE(own->GetListCtrl()->HasFlag(wxLC_EDIT_LABELS));
    // The caption sits two levels below the list box, in a panel inside it, so child() can't reach
    // it and both levels are walked here.
    bool labelled = false;
    for (wxWindow* inner : own->GetChildren())
        for (wxWindow* text : inner->GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(text))
                labelled |= label->GetLabel().utf8_string() == "自定义关键字(简单正则):";
    EXPECT_TRUE(labelled);
}

TEST_F(PrivacyPanelTest, StoredSwitchesAndKeywordsAreShown) {
    SettingsStore& settings = SettingsStore::instance();
    // Only two of the four switches are stored as off. The files and built-in switches have no
    // stored value and must still come up on.
    settings.setBool(SettingKeys::setting_privacy_monitor_sensitive_data, false);
    settings.setBool(SettingKeys::setting_privacy_image_as_sensitive, false);
    SensitiveKeywordManager::instance().setUserKeywords({"zeta", "秘密", "a.c", ""});
    openPage();
    EXPECT_FALSE(box(kMonitor)->GetValue());
    EXPECT_TRUE(box(kFiles)->GetValue());
    EXPECT_FALSE(box(kImages)->GetValue());
    EXPECT_TRUE(box(kDefaults)->GetValue());
    // The empty keyword is kept and shown as an entry of its own, in its place at the end.
    EXPECT_EQ(list->entries(), (Strings{"zeta", "秘密", "a.c", ""}));
}

// Ties the label a switch is found by to the setting its click must write.
struct SwitchCase {
    const char* label;
    const char* key;
};

TEST_F(PrivacyPanelTest, EachSwitchIsStoredWhenClicked) {
    const SwitchCase cases[] = {
        {kMonitor, SettingKeys::setting_privacy_monitor_sensitive_data},
        {kFiles, SettingKeys::setting_privacy_file_as_sensitive},
        {kImages, SettingKeys::setting_privacy_image_as_sensitive},
        {kDefaults, SettingKeys::setting_privacy_default_sensitive_keywords},
    };
    openPage();
    SettingsStore& settings = SettingsStore::instance();
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.label);
        wxCheckBox* check = box(c.label);
        ASSERT_NE(check, nullptr);
        // Stored as 1 or 0 once clicked, off then on again.
        clickMiddle(check);
        ASSERT_TRUE(waitUntil([&] { return !check->GetValue(); }));
        // Read right after the box has changed, without another wait, so the click itself must
        // have stored the value.
        EXPECT_EQ(settings.getInt(c.key), 0);
        clickMiddle(check);
        ASSERT_TRUE(waitUntil([&] { return check->GetValue(); }));
        EXPECT_EQ(settings.getInt(c.key), 1);
    }
    // Each click stored its own switch only.
    clickMiddle(box(kImages));
    ASSERT_TRUE(waitUntil([&] { return !box(kImages)->GetValue(); }));
    // The fallback passed is the opposite of the value expected, here and in the loop below, so a
    // setting that was never stored can't pass by chance.
    EXPECT_FALSE(settings.getBool(SettingKeys::setting_privacy_image_as_sensitive, true));
    for (const SwitchCase& c : cases) {
        if (std::string(c.label) == kImages) continue;
        EXPECT_TRUE(settings.getBool(c.key, false)) << c.label;
    }
}

TEST_F(PrivacyPanelTest, SwitchesActOnTheFilter) {
    openPage();
    SensitiveKeywordManager& filter = SensitiveKeywordManager::instance();
    // The text contains the built-in keyword "pass". This and the next check show that the filter
    // starts out active, without which the negative checks below would prove nothing.
    ASSERT_TRUE(filter.isSensitive("my password"));
    ASSERT_TRUE(filter.isSensitiveKind(1));

    // The built-in keywords leave the filter at once, and come back.
    clickMiddle(box(kDefaults));
    ASSERT_TRUE(waitUntil([&] { return !box(kDefaults)->GetValue(); }));
    EXPECT_FALSE(filter.isSensitive("my password"));
    // Contains the built-in keyword "码", so it too stops matching once the built-in list is off.
    EXPECT_FALSE(filter.isSensitive("密码"));
    clickMiddle(box(kDefaults));
    ASSERT_TRUE(waitUntil([&] { return box(kDefaults)->GetValue(); }));
    EXPECT_TRUE(filter.isSensitive("my password"));

    // Kind 1 follows the images switch and kind 0 must stay sensitive, as the files switch was not
    // touched.
    clickMiddle(box(kImages));
    ASSERT_TRUE(waitUntil([&] { return !box(kImages)->GetValue(); }));
    EXPECT_FALSE(filter.isSensitiveKind(1));
    EXPECT_TRUE(filter.isSensitiveKind(0));

    // The built-in and files switches are on at this point, so only the monitor switch can silence
    // both text and files: it overrules the others.
    clickMiddle(box(kMonitor));
    ASSERT_TRUE(waitUntil([&] { return !box(kMonitor)->GetValue(); }));
    EXPECT_FALSE(filter.isSensitive("my password"));
    EXPECT_FALSE(filter.isSensitiveKind(0));
}

TEST_F(PrivacyPanelTest, AddedKeywordIsSavedOnceConfirmed) {
    openPage();
    ASSERT_TRUE(list->startNew());
    ASSERT_TRUE(list->type("zorblax"));
    // Nothing is saved while the entry is still being typed.
    ASSERT_TRUE(queuedCallsRan());
    EXPECT_EQ(storedKeywords(), "");
    ASSERT_TRUE(list->confirm());
    // The save may reach the store a little after the entry is confirmed, so the test waits for
    // the text instead of reading it once.
    ASSERT_TRUE(waitUntil([] { return storedKeywords() == "[\"zorblax\"]"; })) << storedKeywords();
    EXPECT_EQ(list->entries(), Strings{"zorblax"});
    EXPECT_EQ(SensitiveKeywordManager::instance().userKeywords(), Strings{"zorblax"});
    EXPECT_TRUE(SensitiveKeywordManager::instance().isSensitive("a zorblax here"));

    // Saved once: a value written over it afterwards stays.
    SettingsStore::instance().setString(SettingKeys::setting_privacy_user_keywords, "[\"marker\"]");
    // Lets any further save the page might have queued run; it would replace the marker.
    ASSERT_TRUE(queuedCallsRan());
    EXPECT_EQ(storedKeywords(), "[\"marker\"]");
}

TEST_F(PrivacyPanelTest, EntriesAreSavedInTheOrderTheListShows) {
    // The three words are chosen so that the order tells: sorted they would be alpha, mid, zeta,
    // and with new entries put first the list would not begin with mid.
    SensitiveKeywordManager::instance().setUserKeywords({"mid"});
    openPage();
    ASSERT_TRUE(list->add("zeta"));
    ASSERT_TRUE(list->add("alpha"));
    ASSERT_TRUE(waitUntil([] { return storedKeywords() == "[\"mid\",\"zeta\",\"alpha\"]"; })) << storedKeywords();
    EXPECT_EQ(list->entries(), (Strings{"mid", "zeta", "alpha"}));
}

TEST_F(PrivacyPanelTest, CancellingANewEntrySavesTheUnchangedList) {
    SensitiveKeywordManager::instance().setUserKeywords({"zeta"});
    openPage();
    // Written behind the filter's back, so that the save shows.
    SettingsStore::instance().setString(SettingKeys::setting_privacy_user_keywords, "[\"marker\"]");
    ASSERT_TRUE(list->startNew());
    ASSERT_TRUE(list->type("dropped"));
    ASSERT_TRUE(list->cancel());
    // The save can be seen only because the store held the marker: the list itself is the same
    // before and after the cancelled entry.
    ASSERT_TRUE(waitUntil([] { return storedKeywords() == "[\"zeta\"]"; })) << storedKeywords();
    EXPECT_EQ(list->entries(), Strings{"zeta"});
    EXPECT_FALSE(SensitiveKeywordManager::instance().isSensitive("dropped"));
}

TEST_F(PrivacyPanelTest, EditedKeywordIsSavedInItsPlace) {
    SensitiveKeywordManager::instance().setUserKeywords({"alpha", "beta", "gamma"});
    openPage();
    // Positions count from 0, so this changes "beta" and must leave its neighbours where they are.
    ASSERT_TRUE(list->edit(1, "delta"));
    ASSERT_TRUE(waitUntil([] { return storedKeywords() == "[\"alpha\",\"delta\",\"gamma\"]"; })) << storedKeywords();
    SensitiveKeywordManager& filter = SensitiveKeywordManager::instance();
    EXPECT_TRUE(filter.isSensitive("delta"));
    EXPECT_FALSE(filter.isSensitive("beta"));

    // An edit given up keeps the entry as it was.
    ASSERT_TRUE(list->startEdit(0));
    ASSERT_TRUE(list->type("omega"));
    ASSERT_TRUE(list->cancel());
    // An unchanged value can't be waited for, so the queue is emptied first and the text is
    // compared afterwards.
    ASSERT_TRUE(queuedCallsRan());
    EXPECT_EQ(list->entries(), (Strings{"alpha", "delta", "gamma"}));
    EXPECT_EQ(storedKeywords(), "[\"alpha\",\"delta\",\"gamma\"]");
}

TEST_F(PrivacyPanelTest, EmptiedKeywordIsSavedAsAnEmptyKeywordThatMatchesEverything) {
    SensitiveKeywordManager::instance().setUserKeywords({"alpha", "beta"});
    SettingsStore::instance().setBool(SettingKeys::setting_privacy_default_sensitive_keywords, false);
    // The switch was written straight to the store and not clicked, so the filter has to be told
    // to read it again.
    SensitiveKeywordManager::instance().rebuild();
    openPage();
    ASSERT_FALSE(SensitiveKeywordManager::instance().isSensitive("plain words"));
    ASSERT_TRUE(list->edit(0, ""));
    ASSERT_TRUE(waitUntil([] { return storedKeywords() == "[\"\",\"beta\"]"; })) << storedKeywords();
    EXPECT_EQ(list->entries(), (Strings{"", "beta"}));
    // An empty expression is found in any text, so a single emptied entry makes all text sensitive
    // even with the built-in keywords off.
    EXPECT_TRUE(SensitiveKeywordManager::instance().isSensitive("plain words"));
}

TEST_F(PrivacyPanelTest, EntriesAreNotCheckedAsExpressions) {
    openPage();
    // The parenthesis is never closed, so this is not a valid regular expression; it is stored as
    // typed all the same.
    ASSERT_TRUE(list->add("(abc"));
    ASSERT_TRUE(list->add("zeta"));
    ASSERT_TRUE(waitUntil([] { return storedKeywords() == "[\"(abc\",\"zeta\"]"; })) << storedKeywords();
    // The entry that is no expression matches nothing; the rest still work.
    SensitiveKeywordManager& filter = SensitiveKeywordManager::instance();
    // Not even its own text matches, so there is no falling back to a plain search for an invalid
    // entry.
    EXPECT_FALSE(filter.isSensitive("(abc"));
    EXPECT_TRUE(filter.isSensitive("zeta"));
    EXPECT_TRUE(filter.isSensitive("密码"));
}

TEST_F(PrivacyPanelTest, DeletedKeywordIsSavedWithoutIt) {
    SensitiveKeywordManager::instance().setUserKeywords({"alpha", "beta", "gamma"});
    openPage();
    ASSERT_TRUE(list->remove(1));
    ASSERT_TRUE(waitUntil([] { return storedKeywords() == "[\"alpha\",\"gamma\"]"; })) << storedKeywords();
    EXPECT_EQ(list->entries(), (Strings{"alpha", "gamma"}));
    EXPECT_FALSE(SensitiveKeywordManager::instance().isSensitive("beta"));
    // Both calls take position 0: once "alpha" is gone, "gamma" has moved up to it.
    ASSERT_TRUE(list->remove(0));
    ASSERT_TRUE(list->remove(0));
    ASSERT_TRUE(waitUntil([] { return storedKeywords() == "[]"; })) << storedKeywords();
}

TEST_F(PrivacyPanelTest, PageLightAndDarkIsPictured) {
    SensitiveKeywordManager::instance().setUserKeywords({"zorblax", "秘密", "(?i)token"});
    SettingsStore::instance().setBool(SettingKeys::setting_privacy_image_as_sensitive, false);
    openPage();
    for (const Appearance appearance : {Appearance::Light, Appearance::PreferDark}) {
        const bool dark = appearance == Appearance::PreferDark;
        const std::string suffix = dark ? "dark" : "light";
        switchAppearance(appearance);
        // The change of appearance reaches the screen only with a later redraw, so the colours and
        // the picture wait for it.
        ASSERT_TRUE(waitUntil([&] { return drawnIn(panel, dark); })) << suffix;
        // The keyword list follows too, so that its entries can be read.
        EXPECT_TRUE(waitUntil([&] { return drawnIn(panel->keywordList()->GetListCtrl(), dark); })) << suffix;
        // The page's own labels follow the appearance.
        EXPECT_EQ(box(kMonitor)->GetForegroundColour(), dark ? *wxWHITE : *wxBLACK) << suffix;
        saveWithTitle(frame, "privacy_page_" + suffix + ".png");
    }
    // The appearance belongs to the whole program, so it is set back for the tests that follow.
    switchAppearance(Appearance::Light);
}

}  // namespace

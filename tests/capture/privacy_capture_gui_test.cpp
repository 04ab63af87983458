// The privacy page and real capture together: a keyword added in the page
// marks the next copied text that holds it private, and switching the filter
// off in the page lets the next one through. A copy that carries a password
// manager's mark (the x-kde-passwordManagerHint target holding "secret") is
// private too, while the filter is on.
#include <gtest/gtest.h>

#include <memory>

#include <gtk/gtk.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>

#include "capture/capture_test_support.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "ui/keyword_list_driver.h"
#include "ui/settings/base_frame.h"
#include "ui/settings/privacy_panel.h"

using namespace norvane::test;

namespace {

class PrivacyCapture : public ClipboardTest {
protected:
    void SetUp() override {
        ClipboardTest::SetUp();
        frame = new BaseFrame("Settings", wxDefaultPosition, wxSize(720, 520), wxDEFAULT_FRAME_STYLE);
        auto* notebook = new wxNotebook(frame, wxID_ANY);
        panel = new PrivacyPanel(notebook);
        notebook->AddPage(panel, wxString::FromUTF8("隐私"));
        frame->Show();
        ASSERT_TRUE(waitUntil([&] { return panel->IsShownOnScreen() && activeWindow() == nativeWindowOf(frame); }));
    }
    void TearDown() override {
        frame->Destroy();
        ClipboardTest::TearDown();
    }

    wxCheckBox* monitorSwitch() {
        for (wxWindow* window : panel->GetChildren())
            if (auto* check = dynamic_cast<wxCheckBox*>(window);
                check != nullptr && check->GetLabel() == wxString::FromUTF8("开启隐私识别"))
                return check;
        return nullptr;
    }
    // Copies the text and returns the stored row's private mark.
    std::string copiedMark(const std::string& text) {
        copy(text);
        if (!captured(md5Hex(text))) return "<not captured>";
        return field("secert", md5Hex(text));
    }

    BaseFrame* frame = nullptr;
    PrivacyPanel* panel = nullptr;
};

TEST_F(PrivacyCapture, KeywordAddedInThePageMarksCopiesUntilTheFilterIsSwitchedOff) {
    EXPECT_EQ(copiedMark("note zorblax one"), "0");

    KeywordListDriver list(panel->keywordList());
    ASSERT_TRUE(list.add("zorb.ax"));
    ASSERT_TRUE(waitUntil([] {
        return SettingsStore::instance().getString(SettingKeys::setting_privacy_user_keywords) == "[\"zorb.ax\"]";
    }));
    EXPECT_EQ(copiedMark("note zorblax two"), "1");
    EXPECT_EQ(copiedMark("plain note"), "0");

    wxCheckBox* monitor = monitorSwitch();
    ASSERT_NE(monitor, nullptr);
    clickMiddle(monitor);
    ASSERT_TRUE(waitUntil([&] { return !monitor->GetValue(); }));
    EXPECT_EQ(copiedMark("note zorblax three"), "0");
    EXPECT_EQ(copiedMark("my password"), "0");
}

// The mark offered, but refused when asked for.
constexpr char kRefused[] = "<refused>";

struct MarkCase {
    const char* name;
    const char* mark;  // what the x-kde-passwordManagerHint target holds; nullptr: not offered; kRefused
    bool filterOn;     // "setting::privacy::monitor_sensitive_data"
    const char* stored;
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

const MarkCase kMarks[] = {
    {"MarkedSecret", "secret", true, "1"},
    {"MarkedOtherwise", "public", true, "0"},
    {"Unmarked", nullptr, true, "0"},
    {"MarkedSecretWithTheFilterOff", "secret", false, "0"},
    // A mark that cannot be read is taken as set.
    {"MarkOfferedButRefused", kRefused, true, "1"},
};

// A copy as a password manager makes it (KeePassXC's, for one): its text,
// and the mark by which clipboard managers leave it out of their history.
class MarkedCopy : public ClipboardTest, public ::testing::WithParamInterface<MarkCase> {
protected:
    struct Offer {
        std::string text;
        std::string mark;
    };
    // Through GTK's clipboard in this process, which the capture counts as
    // another program's copy.
    void copyMarked(const std::string& text, const char* mark) {
        auto* offer = new Offer{text, mark != nullptr ? mark : ""};
        std::vector<GtkTargetEntry> targets{{const_cast<gchar*>("UTF8_STRING"), 0, 0}};
        if (mark != nullptr) targets.push_back({const_cast<gchar*>("x-kde-passwordManagerHint"), 0, 1});
        const uint64_t before = manager->capturesRun();
        gtk_clipboard_set_with_data(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.data(), static_cast<guint>(targets.size()),
            [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer held) {
                const auto* offer = static_cast<const Offer*>(held);
                if (info == 1 && offer->mark == kRefused) return;
                if (info == 1)
                    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                           reinterpret_cast<const guchar*>(offer->mark.data()),
                                           static_cast<gint>(offer->mark.size()));
                else
                    gtk_selection_data_set_text(data, offer->text.c_str(), static_cast<gint>(offer->text.size()));
            },
            [](GtkClipboard*, gpointer held) { delete static_cast<Offer*>(held); }, offer);
        ASSERT_TRUE(waitUntil([&] { return manager->capturesRun() > before; }));
    }
};

TEST_P(MarkedCopy, IsPrivateWhileTheFilterIsOn) {
    const MarkCase& c = GetParam();
    SettingsStore::instance().setBool(SettingKeys::setting_privacy_monitor_sensitive_data, c.filterOn);
    // No keyword of the filter's in it.
    const std::string text = std::string("correct horse battery staple, ") + c.name;
    copyMarked(text, c.mark);
    ASSERT_TRUE(captured(md5Hex(text))) << "the copy was not stored";
    EXPECT_EQ(field("secert", md5Hex(text)), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Marks, MarkedCopy, ::testing::ValuesIn(kMarks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

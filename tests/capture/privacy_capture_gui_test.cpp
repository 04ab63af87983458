// The privacy page and real capture together: a keyword added in the page
// marks the next copied text that holds it private, and switching the filter
// off in the page lets the next one through.
#include <gtest/gtest.h>

#include <memory>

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

}  // namespace

// The paste road into a window: remember it, bring it back, type the keystroke.
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "capture/capture_test_support.h"
#include "capture/paste_helper.h"
#include "core/notification_center.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

using namespace norvane::test;

namespace {

// Each test here opens its windows through activeFrame, which also lists them for TearDown. A test
// that closes a frame itself must first take it out of `frames`, or it would be destroyed twice.
class Paste : public ClipboardTest {
protected:
    void TearDown() override {
        for (wxFrame* frame : frames) frame->Destroy();
        ClipboardTest::TearDown();
    }

    // A shown top-level window of this program that has become the active window.
    wxFrame* activeFrame(const char* title, wxTextCtrl** text = nullptr) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(300, 120));
        auto* field = new wxTextCtrl(frame, wxID_ANY);
        frames.push_back(frame);
        frame->Show();
        frame->Raise();
        // An id of 0 is not accepted, so a frame without a native window yet cannot pass by
        // matching an equally empty active window.
        EXPECT_TRUE(waitUntil([&] { return nativeWindowOf(frame) != 0 && activeWindow() == nativeWindowOf(frame); }));
        // Focus goes to the field once the wait for the frame is over, so that a keystroke sent to
        // this window lands in the text.
        field->SetFocus();
        if (text != nullptr) *text = field;
        return frame;
    }

    // The window id of an outside program's window with this title; 0 when none shows up.
    static NativeWindow outsideWindow(const std::string& title) {
        NativeWindow found = 0;
        // The search is repeated because the other program needs time to map its window. With
        // several matches stoul stops at the first line break: "123\n456" gives 123. After a
        // timeout `found` is still 0, which callers must check.
        waitUntil([&] {
            const auto result = runCommand({"xdotool", "search", "--onlyvisible", "--name", title});
            found = result.out.empty() ? 0 : std::stoul(result.out);
            return found != 0;
        });
        return found;
    }

    std::vector<wxFrame*> frames;
};

struct KeyCase {
    const char* name;
    int32_t setting;  // stored "setting::hotkey::pastekey"; kMissingInt = not stored
    bool shiftInsert;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class PasteKey : public Paste, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PasteKey, ClipArrivesInTheRememberedWindow) {
    const KeyCase& c = GetParam();
    // For kMissingInt nothing is written, so loadPasteKey meets a setting that is absent, not one
    // that holds a special number.
    if (c.setting != SettingsStore::kMissingInt)
        SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, c.setting);
    auto& helper = PasteHelper::instance();
    helper.loadPasteKey();
    EXPECT_EQ(helper.usesShiftInsert(), c.shiftInsert);

    wxTextCtrl* field = nullptr;
    wxFrame* target = activeFrame("Paste target", &field);
    helper.rememberTarget();
    EXPECT_EQ(helper.target(), nativeWindowOf(target));
    // A second window takes the activation after the target is remembered; otherwise the target
    // would still be active and activateTarget would have nothing to prove.
    activeFrame("Search window stand-in");

    copy("pasted text");
    clipobj clip;
    // The hash of the text is all that is set before the fetch, which must find the stored clip by
    // it.
    clip.file_hash = md5Hex("pasted text");
    ASSERT_TRUE(dbkeeper::fetch(clip).present());
    manager->setClipboard(clip);
    helper.activateTarget();
    // Checked before the keystroke, which goes to whichever window has the focus then.
    EXPECT_EQ(activeWindow(), nativeWindowOf(target));
    helper.sendPaste();
    EXPECT_TRUE(waitUntil([&] { return field->GetValue() == "pasted text"; })) << field->GetValue();
}

// Only a stored 0 selects Ctrl+V: 7 gives Shift+Insert just as 1 and a missing value do.
const KeyCase kKeys[] = {
    {"NotStoredIsShiftInsert", SettingsStore::kMissingInt, true},
    {"ZeroIsCtrlV", 0, false},
    {"OneIsShiftInsert", 1, true},
    {"OtherValueIsShiftInsert", 7, true},
};

INSTANTIATE_TEST_SUITE_P(Keys, PasteKey, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Paste, PasteKeyChangeIsReadOnItsNotification) {
    auto& helper = PasteHelper::instance();
    EXPECT_TRUE(helper.usesShiftInsert());
    SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, 0);
    // loadPasteKey is not called in this test, so the new value can reach the helper only through
    // the notification. Going back to 1 checks the other direction and leaves the shared helper on
    // Shift+Insert.
    NotificationCenter::instance().post(NotificationNames::hotkey_paste_changed);
    EXPECT_TRUE(waitUntil([&] { return !helper.usesShiftInsert(); }));
    SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, 1);
    NotificationCenter::instance().post(NotificationNames::hotkey_paste_changed);
    EXPECT_TRUE(waitUntil([&] { return helper.usesShiftInsert(); }));
}

TEST_F(Paste, ClosedTargetFallsBackToTheTopWindowOfAnotherProgram) {
    Subprocess other({"xmessage", "-title", "Other program", "other program"});
    const NativeWindow otherWindow = outsideWindow("Other program");
    ASSERT_NE(otherWindow, 0u);
    wxFrame* target = activeFrame("Closed later");
    auto& helper = PasteHelper::instance();
    helper.rememberTarget();
    // This frame of ours is active when the target closes, so the fallback has to pass over it to
    // reach the other program's window.
    activeFrame("Still open");
    frames.erase(std::find(frames.begin(), frames.end(), target));
    target->Destroy();
    // wxWidgets defers the deletion of a destroyed frame, so the remembered id stays usable until
    // the event loop has run.
    ASSERT_TRUE(waitUntil([&] { return !isUsableWindow(helper.target()); }));

    EXPECT_EQ(helper.findAppWindow(), otherWindow);
    helper.activateTarget();
    EXPECT_EQ(activeWindow(), otherWindow);
}

TEST_F(Paste, OwnWindowsAreNeverTheFallback) {
    activeFrame("Only ours");
    // With no other program's window to choose, the result is the desktop window, not 0 and not
    // the frame.
    EXPECT_EQ(PasteHelper::instance().findAppWindow(), desktopWindow());
}

// No window to bring back (an empty desktop, remembered, or the fallback for a
// target closed meanwhile): nothing is given the focus, so the active window
// of ours keeps it without a deactivation, and the call says so. The window
// manager would hand a focus given to the desktop straight back.
TEST_F(Paste, WithNoWindowToBringBackNothingTakesTheFocus) {
    auto& helper = PasteHelper::instance();
    for (const bool closedTarget : {false, true}) {
        SCOPED_TRACE(closedTarget ? "target closed" : "desktop remembered");
        if (closedTarget) {
            wxFrame* target = activeFrame("Closed later");
            helper.rememberTarget();
            frames.erase(std::find(frames.begin(), frames.end(), target));
            target->Destroy();
            ASSERT_TRUE(waitUntil([&] { return !isUsableWindow(helper.target()); }));
        } else {
            // The desktop has to be active before it is remembered, or the helper could record a
            // window that is just closing.
            ASSERT_TRUE(waitUntil([] { return activeWindow() == desktopWindow(); }));
            helper.rememberTarget();
        }
        wxFrame* ours = activeFrame("Ours");
        int deactivations = 0;
        // Bound after the frame became active, so the counter starts with the activation changes
        // of the setup behind it.
        ours->Bind(wxEVT_ACTIVATE, [&](wxActivateEvent& event) {
            if (!event.GetActive()) ++deactivations;
            event.Skip();
        });
        EXPECT_FALSE(helper.activateTarget());
        // Everything the server sent until now has been handled.
        gdk_display_sync(gdk_display_get_default());
        bool settled = false;
        ours->CallAfter([&] { settled = true; });
        ASSERT_TRUE(waitUntil([&] { return settled; }));
        // Read before the frame is destroyed, since closing the active window may deactivate it as
        // well.
        EXPECT_EQ(deactivations, 0);
        EXPECT_EQ(activeWindow(), nativeWindowOf(ours));
        frames.erase(std::find(frames.begin(), frames.end(), ours));
        ours->Destroy();
        ASSERT_TRUE(waitUntil([] { return activeWindow() == desktopWindow(); }));
    }
}

}  // namespace

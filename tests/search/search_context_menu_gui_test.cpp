// A plugin chosen from the search page's right-click menu: its result is
// pasted into the window the user came from; an empty result or an unknown
// plugin pastes nothing.
#include <gtest/gtest.h>

#include "menu/menu_test_support.h"
#include "search/search_context_menu.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/keysym.h>

#include "support/heard_keys.h"

namespace norvane::test {
namespace {

class SelectionPlugin : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        menuServices().runPlugin = [this](const std::string& bundleId, const std::string& text, std::string& result) {
            runs.emplace_back(bundleId, text);
            if (bundleId == "upper.case") {
                result = text;
                for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return true;
            }
            if (bundleId == "say.nothing") {
                result.clear();
                return true;
            }
            return false;
        };
    }
    void TearDown() override {
        menuServices() = MenuServices();
        MenuTest::TearDown();
    }
    std::vector<std::pair<std::string, std::string>> runs;
};

TEST_F(SelectionPlugin, ResultIsPastedIntoTheWindowTheUserCameFrom) {
    wxTextCtrl* field = targetWindow();
    PasteHelper::instance().rememberTarget();
    targetWindow("Somewhere else");
    runPluginOnSelection("upper.case", "selected words 选中", nullptr);
    EXPECT_TRUE(waitUntil([&] { return field->GetValue().utf8_string() == "SELECTED WORDS 选中"; }))
        << field->GetValue().utf8_string();
    EXPECT_EQ(paste("UTF8_STRING"), "SELECTED WORDS 选中");
    EXPECT_EQ(runs, (std::vector<std::pair<std::string, std::string>>{{"upper.case", "selected words 选中"}}));
}

TEST_F(SelectionPlugin, EmptyResultOnlyBringsTheTargetBackAndAnUnknownPluginDoesNothing) {
    copy("on the clipboard before");
    wxTextCtrl* field = targetWindow();
    PasteHelper::instance().rememberTarget();
    wxTextCtrl* other = targetWindow("Somewhere else");

    runPluginOnSelection("gone.plugin", "text", nullptr);
    EXPECT_EQ(activeWindow(), nativeWindowOf(other->GetParent()));

    runPluginOnSelection("say.nothing", "text", nullptr);
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == nativeWindowOf(field->GetParent()); }));
    EXPECT_EQ(paste("UTF8_STRING"), "on the clipboard before");
    EXPECT_EQ(field->GetValue(), "");
}

// No window to bring back (an empty desktop): the page's window hides before
// the keystroke, which then lands in no window of ours.
TEST_F(SelectionPlugin, WithNoWindowToBringBackThePageWindowHidesFirst) {
    PasteHelper::instance().rememberTarget();
    ASSERT_FALSE(isUsableWindow(PasteHelper::instance().target()) &&
                 PasteHelper::instance().target() != desktopWindow());
    wxTextCtrl* page = targetWindow("The page's window");
    HeardKeys heard;
    runPluginOnSelection("upper.case", "selected words", page->GetParent());
    EXPECT_FALSE(page->GetParent()->IsShown());
    EXPECT_EQ(paste("UTF8_STRING"), "SELECTED WORDS");
    // The keystroke is typed on the next turn of the event loop.
    bool typed = false;
    wxTheApp->CallAfter([&] { typed = true; });
    ASSERT_TRUE(waitUntil([&] { return typed; }));
    EXPECT_EQ(heard.pasteKeyPresses(), 0) << "the paste keystroke landed in the page's window";
    EXPECT_EQ(page->GetValue(), "");
}

}  // namespace
}  // namespace norvane::test

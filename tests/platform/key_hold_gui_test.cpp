// Keys typed into a window while they are kept reach its focused field once
// handed on, in the order typed, ahead of the keys typed after; dropped keys
// reach nothing; Escape while keys are kept runs the window's own step and
// goes no further. The keys are real ones, typed with xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <wx/frame.h>
#include <wx/textctrl.h>

#include "platform/key_hold.h"
#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "support/subprocess.h"

namespace norvane::test {
namespace {

class KeptKeys : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Kept keys", wxPoint(50, 50), wxSize(300, 100));
        field = new wxTextCtrl(frame, wxID_ANY);
        frame->Show();
        ASSERT_TRUE(waitUntil([&] {
            requestActivation(nativeWindowOf(frame));
            return activeWindow() == nativeWindowOf(frame);
        }));
        field->SetFocus();
        hold = std::make_unique<KeyHold>(frame, [&] { ++escapes; });
    }
    void TearDown() override {
        hold.reset();
        frame->Destroy();
    }

    // The field's text once the keys typed so far were handled (a key typed
    // is a press and a release).
    bool holds(const std::string& text) {
        return waitUntil([&] { return field->GetValue().utf8_string() == text; }, std::chrono::seconds(30));
    }

    wxFrame* frame = nullptr;
    wxTextCtrl* field = nullptr;
    std::unique_ptr<KeyHold> hold;
    int escapes = 0;
};

TEST_F(KeptKeys, ReachTheFieldInOrderAheadOfTheKeysTypedLater) {
    hold->hold();
    // Handed on while the typing goes on: after the first two letters.
    Subprocess typing({"xdotool", "type", "--delay", "60", "abcdef"});
    ASSERT_TRUE(waitUntil([&] { return hold->kept() >= 4; }, std::chrono::seconds(30)));
    EXPECT_EQ(field->GetValue(), "");
    hold->release();
    EXPECT_FALSE(hold->holding());
    EXPECT_EQ(hold->kept(), 0u);
    EXPECT_EQ(typing.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(holds("abcdef")) << field->GetValue();
}

TEST_F(KeptKeys, DroppedKeysReachNothing) {
    hold->hold();
    EXPECT_EQ(runCommand({"xdotool", "type", "--delay", "30", "xyz"}).exit_code, 0);
    ASSERT_TRUE(waitUntil([&] { return hold->kept() == 6; }, std::chrono::seconds(30)));
    hold->drop();
    EXPECT_EQ(hold->kept(), 0u);
    EXPECT_EQ(runCommand({"xdotool", "type", "q"}).exit_code, 0);
    EXPECT_TRUE(holds("q")) << field->GetValue();
}

TEST_F(KeptKeys, EscapeRunsTheWindowsStepAndDropsTheKeptKeys) {
    hold->hold();
    EXPECT_EQ(runCommand({"xdotool", "type", "m"}).exit_code, 0);
    ASSERT_TRUE(waitUntil([&] { return hold->kept() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(runCommand({"xdotool", "key", "Escape"}).exit_code, 0);
    ASSERT_TRUE(waitUntil([&] { return escapes == 1; }, std::chrono::seconds(30)));
    EXPECT_FALSE(hold->holding());
    EXPECT_EQ(hold->kept(), 0u);
    // Not held any longer: typed keys go straight on.
    EXPECT_EQ(runCommand({"xdotool", "type", "n"}).exit_code, 0);
    EXPECT_TRUE(holds("n")) << field->GetValue();
    EXPECT_EQ(escapes, 1);
}

}  // namespace
}  // namespace norvane::test

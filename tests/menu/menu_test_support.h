// The popup-menu tests' fixture: the clip store and the listener running on a
// private display, clips stored with their data files, a text window to paste
// into, and driving an open menu (which runs its own nested event loop) from
// timer steps while the test waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "capture/capture_test_support.h"
#include "capture/paste_helper.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "menu/menu_manager.h"
#include "menu/menu_services.h"
#include "platform/popup_menus.h"
#include "platform/x_windows.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "support/steps.h"

namespace norvane::test {

// A stored clip: its row and its data file.
inline clipobj storeClip(const std::string& data, int64_t timestamp, const std::string& type = "text_txt",
                         bool secret = false, int64_t favourite = 0) {
    clipobj clip = makeClip(data, timestamp, type);
    clip.secert = secret;
    clip.favourite = favourite;
    EXPECT_TRUE(clipfile::save(data, clip));
    dbkeeper::save(clip);
    if (secret) dbkeeper::set_secret(clip, true);
    return clip;
}

inline void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    runCommand(argv);
}

class MenuTest : public ClipboardTest {
protected:
    void SetUp() override {
        ClipboardTest::SetUp();
        captureQueueIdle();
    }
    void TearDown() override {
        for (wxFrame* frame : frames) frame->Destroy();
        ClipboardTest::TearDown();
    }

    // A shown window of ours with a text field that holds the focus.
    wxTextCtrl* targetWindow(const char* title = "Paste target") {
        auto* frame = new wxFrame(nullptr, wxID_ANY, title, wxPoint(100, 100), wxSize(400, 200));
        auto* field = new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
        frames.push_back(frame);
        frame->Show();
        frame->Raise();
        EXPECT_TRUE(waitUntil([&] { return nativeWindowOf(frame) != 0 && activeWindow() == nativeWindowOf(frame); }));
        field->SetFocus();
        return field;
    }

    static MenuManager* menu() { return MenuManager::instance(); }

    // A submenu with the entries its opening makes.
    static wxMenu* opened(wxMenu* sub) {
        buildPendingMenu(sub);
        return sub;
    }
    // The submenu of the item at `index`, opened.
    static wxMenu* openedSubmenu(wxMenu* m, size_t index) { return opened(m->FindItemByPosition(index)->GetSubMenu()); }

    // The labels of a menu's items, "-" for a separator.
    static std::vector<std::string> labels(wxMenu* m) {
        std::vector<std::string> out;
        for (wxMenuItem* item : m->GetMenuItems())
            out.push_back(item->IsSeparator() ? "-" : madeMenuLabel(item).utf8_string());
        return out;
    }
    // The ids of the fixed items, 0 for a separator and -1 for a clip item.
    static std::vector<int> ids(wxMenu* m) {
        std::vector<int> out;
        for (wxMenuItem* item : m->GetMenuItems())
            out.push_back(item->IsSeparator() ? 0 : item->GetId() < 0 ? -1 : item->GetId());
        return out;
    }

    std::vector<wxFrame*> frames;
};

}  // namespace norvane::test

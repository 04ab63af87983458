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

#include <gtk/gtk.h>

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
#include "support/screen_image.h"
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

// Where an item of an open menu is on the screen.
inline wxRect onScreen(wxMenuItem* item) {
    GtkWidget* widget = item->GetMenuItem();
    GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    if (window == nullptr) return wxRect();
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    GtkAllocation at;
    gtk_widget_get_allocation(widget, &at);
    return wxRect(x + at.x, y + at.y, at.width, at.height);
}

// Whether an item of an open menu shows its bitmap, as the screen has it.
inline bool drawsItsBitmap(wxMenuItem* item) {
    const wxImage bitmap = item->GetBitmapBundle().GetBitmap(wxDefaultSize).ConvertToImage();
    return whereDrawn(screenArea(onScreen(item)), bitmap, 4).has_value();
}

// The labels of the items of a menu that have a bitmap and do not show it
// on the screen; `withBitmaps` counts the items that have one.
inline std::vector<std::string> bitmapsNotDrawn(wxMenu* m, size_t& withBitmaps) {
    std::vector<std::string> missing;
    withBitmaps = 0;
    for (wxMenuItem* item : m->GetMenuItems()) {
        if (!item->GetBitmapBundle().IsOk()) continue;
        ++withBitmaps;
        if (!drawsItsBitmap(item)) missing.push_back(madeMenuLabel(item).utf8_string());
    }
    return missing;
}

// Looks at the bitmaps of an open menu on the screen now and then, until
// every one is drawn or a generous time has passed; for a step's condition.
class BitmapsOnScreen {
public:
    void start() { giveUpAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(45); }
    // True once `menu` is open and draws every bitmap of its items, or the
    // time is up; `missing` and `withBitmaps` then tell what was seen.
    bool settled(wxMenu* menu) {
        // Looking takes a while; looked at on every turn of the event loop,
        // the toolkit would never get to draw the menu.
        const auto now = std::chrono::steady_clock::now();
        if (!isMenuShown(menu) || now < nextLook_) return false;
        missing = bitmapsNotDrawn(menu, withBitmaps);
        nextLook_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        return missing.empty() || now > giveUpAt_;
    }
    // Saves the picture of the open menu's items as `name`.
    static void screenshot(wxMenu* menu, const std::string& name) {
        const size_t count = menu->GetMenuItemCount();
        if (count == 0) return;
        saveScreenshot(
            screenArea(onScreen(menu->FindItemByPosition(0)).Union(onScreen(menu->FindItemByPosition(count - 1)))),
            name);
    }

    std::vector<std::string> missing;
    size_t withBitmaps = 0;

private:
    std::chrono::steady_clock::time_point giveUpAt_, nextLook_;
};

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

// What the usage window and history-limit dialog tests share: a signed-in
// account at build/tools/localcloud, toolkit assertions counted instead of
// shown, waits for queued work, and pictures taken once the screen is still.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <wx/debug.h>
#include <wx/toplevel.h>

// The protocol-buffer headers come before the X11 ones, whose Status macro they cannot take.
#include "api/localcloud_process.h"
#include "compat/dispatch/dispatch.h"
#include "core/app_info.h"
#include "core/gui_handoff.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "protos/common.pb.h"
#include "ui/ui_test_support.h"

namespace norvane::test {

inline std::atomic<int>& toolkitAssertions() {
    static std::atomic<int> count{0};
    return count;
}

class CloudWindowTest : public ::testing::Test {
protected:
    static constexpr const char* kToken = "tokA";

    void SetUp() override {
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        ASSERT_TRUE(cloud.control("token", {{"token", kToken}}));
        SettingsStore::instance().setString(SettingKeys::config_api_root, cloud.root());
        signIn();
        toolkitAssertions() = 0;
        previousHandler = wxSetAssertHandler(
            [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
                ++toolkitAssertions();
                ADD_FAILURE() << "toolkit assertion " << cond << " " << msg << " at " << file << ":" << line;
            });
    }
    void TearDown() override { wxSetAssertHandler(previousHandler); }

    static void signIn() {
        SettingsStore::instance().setString(SettingKeys::user_token, kToken);
        SettingsStore::instance().setString(SettingKeys::user_id, "7");
        AppInfo::instance().loadHistoryCount();
    }

    // Whatever the "fake main queue" holds now has run, and the GUI work it
    // handed on has run too.
    static void settle() {
        for (int round = 0; round < 2; ++round) {
            dispatch_sync(fakeMainQueue(), [] {});
            bool handled = false;
            runOnGuiThread([&] { handled = true; });
            ASSERT_TRUE(waitUntil([&] { return handled; }));
        }
    }

    size_t requestsTo(const std::string& path) {
        size_t count = 0;
        for (const auto& entry : cloud.log())
            if (entry["path"] == path) ++count;
        return count;
    }

    // Lets held answers go until `path` has been answered `count` times. A
    // held answer begins to wait only after a release that came before it.
    bool releaseUntilAnswered(const std::string& path, size_t count) {
        return waitUntil([&] { return cloud.control("release") && requestsTo(path) >= count; });
    }

    nlohmann::json account() { return cloud.users()[std::string(kToken) + "@localcloud"]; }

    LocalCloud cloud;
    wxAssertHandler_t previousHandler = nullptr;
};

template <class Window>
int liveWindows() {
    int count = 0;
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<Window*>(window) != nullptr && !window->IsBeingDeleted()) ++count;
    return count;
}

template <class Window>
Window* openModal() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = dynamic_cast<Window*>(window); found != nullptr && found->IsModal()) return found;
    return nullptr;
}

// Saves the top-level window with its title bar once the screen has stopped
// changing over three readings in a row.
inline void pictureOf(wxWindow* window, const std::string& name) {
    wxWindow* top = wxGetTopLevelParent(window);
    top->Refresh();
    top->Update();
    // The client area and the title bar above it.
    const wxPoint origin = top->ClientToScreen(wxPoint(0, 0));
    const wxSize size = top->GetClientSize();
    const wxRect outer(origin.x, origin.y - 30, size.x, size.y + 30);
    wxImage shown;
    int same = 0;
    ASSERT_TRUE(waitUntil([&] {
        const wxImage now = screenArea(outer);
        const bool equal =
            now.IsOk() && shown.IsOk() && now.GetWidth() == shown.GetWidth() && now.GetHeight() == shown.GetHeight() &&
            std::equal(now.GetData(), now.GetData() + now.GetWidth() * now.GetHeight() * 3, shown.GetData());
        same = equal ? same + 1 : 0;
        shown = now;
        return same >= 3;
    }));
    ASSERT_TRUE(shown.SaveFile((screenshotFolder() / name).string(), wxBITMAP_TYPE_PNG));
}

}  // namespace norvane::test

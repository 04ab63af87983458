// The version check against build/tools/localcloud over HTTP: the hidden
// update window's daily check on a clock moved by hand, and what an
// interactive check tells the person who asked.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <wx/msgdlg.h>

#include "api/localcloud_process.h"
#include "api/update_helper.h"
#include "core/app_info.h"
#include "core/gui_handoff.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "ui/desktop_hooks.h"
#include "ui/status/update_frame.h"
#include "ui/status/update_prompt.h"
#include "ui/ui_test_support.h"

namespace {

using namespace std::chrono_literals;
using norvane::test::LocalCloud;
using norvane::test::waitUntil;

// Drives the version check against a local HTTP service and reads the outcome from that service's
// log, from AppInfo and from hooked message boxes. The fixture stores the service's address before
// a test makes a window; a test then sets the feed, moves a manual clock or starts a check, and
// waits for both the service's record and the window's in-flight flag. A claim that something did
// not happen is made only after the queues have been drained. The prompt test at the end uses its
// own service and swaps the desktop hooks for each row.
class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        SettingsStore::instance().setString(SettingKeys::config_api_root, cloud.root());
    }

    void offer(const nlohmann::json& versions) { ASSERT_TRUE(cloud.control("feed", {{"versions", versions}})); }

    // Recounts the whole log on each call, so the numbers add up over a test: 1, 2, 3, 4 for
    // successive checks, not 1 each time.
    size_t answered(const std::string& path) {
        size_t count = 0;
        for (const auto& entry : cloud.log())
            if (entry["path"] == path) ++count;
        return count;
    }

    // Until every firing handed over so far has reached the window and what
    // it started has been sent or answered.
    static void settle() {
        // The queue is drained before the GUI marker is posted: what its blocks pass on to the GUI
        // thread then stands ahead of the marker. In the other order the marker could run too
        // early.
        dispatch_sync(fakeMainQueue(), [] {});
        bool reached = false;
        runOnGuiThread([&] { reached = true; });
        ASSERT_TRUE(waitUntil([&] { return reached; }));
    }

    LocalCloud cloud;
};

TEST_F(UpdateWindow, ChecksAtOnceThenDailyOneAtATime) {
    // Made before the frame, so that the frame's timer runs on this clock.
    ManualTimerClock clock;
    offer({{{"version", "6.3.0"}, {"notes", "n"}, {"link", "https://norvane.app/download"}}});
    auto* frame = new UpdateFrame(nullptr);

    // A step of zero fires what is due already: the first check has no delay.
    clock.advance(0s);
    // Both halves are needed: the service logs its answer independently of the window handling it,
    // and AppInfo is read right after.
    ASSERT_TRUE(waitUntil([&] { return answered("/check_version/") == 1 && !frame->checkInFlight(); }));
    EXPECT_EQ(AppInfo::instance().newVersion(), "6.3.0");
    EXPECT_TRUE(AppInfo::instance().hasNewVersion());

    // Stops at 86399 s, one second short of the day; the 1 s step further down completes it.
    clock.advance(std::chrono::seconds(86400 - 1));
    settle();
    EXPECT_EQ(answered("/check_version/"), 1u) << "no second check within the day";

    // A reply without a version leaves the known one.
    offer({{{"version", ""}}});
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return answered("/check_version/") == 2 && !frame->checkInFlight(); }));
    EXPECT_EQ(AppInfo::instance().newVersion(), "6.3.0");

    // A check still in flight a day later: that day's tick starts nothing.
    offer({{{"version", "6.4.0"}}});
    // The two minutes are not waited out: the "release" below lets the held reply go.
    ASSERT_TRUE(cloud.fault({{"path", "/check_version/"}, {"delay_ms", 120000}}));
    clock.advance(86400s);
    // Makes sure that the request is really out before the next day's tick comes.
    ASSERT_TRUE(waitUntil([&] { return cloud.stats().value("in_flight", 0) == 1; }));
    clock.advance(86400s);
    settle();
    EXPECT_TRUE(frame->checkInFlight());
    ASSERT_TRUE(cloud.control("release"));
    ASSERT_TRUE(waitUntil([&] { return answered("/check_version/") == 3 && !frame->checkInFlight(); }));
    settle();
    // The default of -1 makes a missing figure fail instead of passing for 0.
    EXPECT_EQ(cloud.stats().value("in_flight", -1), 0);
    EXPECT_EQ(answered("/check_version/"), 3u);
    EXPECT_EQ(AppInfo::instance().newVersion(), "6.4.0");

    // The skipped tick must not have stopped the timer: one more day brings the fourth check.
    clock.advance(86400s);
    ASSERT_TRUE(waitUntil([&] { return answered("/check_version/") == 4 && !frame->checkInFlight(); }));
    frame->Destroy();
}

TEST_F(UpdateWindow, FailedChecksEndQuietlyAndTheNextDayTriesAgain) {
    ManualTimerClock clock;
    offer({{{"version", "6.5.0"}}});
    ASSERT_TRUE(cloud.fault({{"path", "/check_version/"}, {"status", 500}}));
    // Each fault serves one request, in order: day 1 meets the status 500, day 2 the code 7, and
    // day 3 gets the feed with 6.5.0.
    ASSERT_TRUE(cloud.fault({{"path", "/check_version/"}, {"code", 7}}));
    auto* frame = new UpdateFrame(nullptr);
    for (size_t day = 1; day <= 3; ++day) {
        SCOPED_TRACE(day);
        clock.advance(day == 1 ? 0s : 86400s);
        ASSERT_TRUE(waitUntil([&] { return answered("/check_version/") == day && !frame->checkInFlight(); }));
        // Needs an AppInfo that knows no newer version when the test starts, since days 1 and 2
        // expect none.
        EXPECT_EQ(AppInfo::instance().hasNewVersion(), day == 3);
    }
    frame->Destroy();
}

TEST_F(UpdateWindow, StaysHiddenAndOutlivesItsClose) {
    UpdateFrame* frame = UpdateFrame::instance();
    EXPECT_EQ(UpdateFrame::instance(), frame);
    EXPECT_EQ(frame->GetTitle().utf8_string(), "更新");
    frame->Show(true);
    EXPECT_FALSE(frame->IsShown());
    // Close returns true when it was not vetoed, yet the frame must live on, as instance() keeps
    // handing out the same pointer.
    EXPECT_TRUE(frame->Close());
    settle();
    EXPECT_FALSE(frame->IsShown());
    EXPECT_FALSE(frame->IsBeingDeleted());
    // The check made with the window reaches the service all the same.
    ASSERT_TRUE(waitUntil([&] { return answered("/check_version/") == 1; }));
}

// The window may go while its check is out: the late reply only records the version.
TEST_F(UpdateWindow, AReplyAfterTheWindowWentTouchesNothing) {
    ManualTimerClock clock;
    offer({{{"version", "6.6.0"}}});
    ASSERT_TRUE(cloud.fault({{"path", "/check_version/"}, {"delay_ms", 120000}}));
    auto* frame = new UpdateFrame(nullptr);
    // Started directly; the clock has not moved yet, so the timer adds no check of its own.
    frame->checkUpdate(true);
    ASSERT_TRUE(waitUntil([&] { return cloud.stats().value("in_flight", 0) == 1; }));
    frame->Destroy();
    // Destroy deletes a top-level window later, from the event loop. From here on the pointer is
    // only compared, not followed.
    ASSERT_TRUE(waitUntil([&] { return wxTopLevelWindows.IsEmpty() || !wxTopLevelWindows.Find(frame); }));
    // A timer that outlived the window would fire here and push the final count above 1.
    clock.advance(86400s);
    ASSERT_TRUE(cloud.control("release"));
    ASSERT_TRUE(waitUntil([&] { return answered("/check_version/") == 1; }));
    settle();
    // The second pass covers work that callbacks run during the first one posted in turn.
    settle();
    EXPECT_EQ(AppInfo::instance().newVersion(), "6.6.0");
    EXPECT_EQ(answered("/check_version/"), 1u);
}

// An interactive check answers with a message; an offered download page opens
// in the browser when the person agrees.
TEST(UpdatePrompt, SaysWhatTheCheckFound) {
    struct Case {
        const char* what;
        nlohmann::json feed;  // null: the feed cannot be read
        int answer;
        const char* message;
        long buttons;
        std::vector<std::string> opened;
    };
    const std::string page = "https://norvane.app/download/6.9.0";
    // With 6.0.0 as the running version, 6.9.0 is offered while 6.0.0 and 5.9.9 both count as up
    // to date. The file: link drops the download question, leaving OK as the only button.
    const Case cases[] = {
        {"newer, agreed",
         {{{"version", "6.9.0"}, {"notes", "faster search"}, {"link", page}}},
         wxOK,
         "有更新 :6.9.0\nfaster search\n\n打开下载页面?",
         wxOK | wxCANCEL,
         {page}},
        {"newer, declined",
         {{{"version", "6.9.0"}, {"notes", "faster search"}, {"link", page}}},
         wxCANCEL,
         "有更新 :6.9.0\nfaster search\n\n打开下载页面?",
         wxOK | wxCANCEL,
         {}},
        {"newer without a web page",
         {{{"version", "6.9.0"}, {"link", "file:///tmp/x.sh"}}},
         wxOK,
         "有更新 :6.9.0",
         wxOK,
         {}},
        {"this version", {{{"version", "6.0.0"}, {"link", page}}}, wxOK, "您的版本为最新版", wxOK, {}},
        {"older only", {{{"version", "5.9.9"}, {"link", page}}}, wxOK, "您的版本为最新版", wxOK, {}},
        {"nothing offered", nlohmann::json::array(), wxOK, "您的版本为最新版", wxOK, {}},
        {"feed unreadable", nullptr, wxOK, "无法检查更新, 请稍后再试", wxOK, {}},
    };
    LocalCloud cloud;
    ASSERT_TRUE(cloud.started());
    SettingsStore::instance().setString(SettingKeys::config_api_root, cloud.root());
    installUpdatePrompt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty array is not null: it is a readable feed that offers nothing, and must give a
        // different message from a failed read.
        if (c.feed.is_null()) {
            ASSERT_TRUE(cloud.fault({{"path", "/win_update/"}, {"status", 503}}));
        } else {
            ASSERT_TRUE(cloud.control("feed", {{"versions", c.feed}}));
        }
        std::vector<std::string> messages, opened;
        std::vector<long> styles;
        DesktopHooks hooks;
        hooks.messageBox = [&](const wxString& message, const wxString&, long style, wxWindow*) {
            messages.push_back(message.utf8_string());
            styles.push_back(style);
            return c.answer;
        };
        hooks.openUrl = [&](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        const DesktopHooks previous = setDesktopHooks(hooks);
        UpdateHelper::instance().check(true);
        // EXPECT rather than ASSERT, so that a timeout still reaches the restore below; the hooks
        // refer to this row's locals and must not outlast them.
        EXPECT_TRUE(waitUntil([&] { return !messages.empty(); }));
        setDesktopHooks(previous);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.message);
        // Masked to the two buttons, so other style bits, such as an icon, do not matter.
        EXPECT_EQ(styles[0] & (wxOK | wxCANCEL), c.buttons);
        EXPECT_EQ(opened, c.opened);
    }
    // A silent check shows nothing.
    bool shown = false;
    DesktopHooks quiet;
    quiet.messageBox = [&](const wxString&, const wxString&, long, wxWindow*) {
        shown = true;
        return wxOK;
    };
    const DesktopHooks previous = setDesktopHooks(quiet);
    std::optional<UpdateOffer> seen;
    bool done = false;
    UpdateHelper::instance().check(false, [&](std::optional<UpdateOffer> newest) {
        seen = newest;
        // Set on the GUI thread rather than in the callback itself, so the flag changes only once
        // that thread has got to it.
        runOnGuiThread([&] { done = true; });
    });
    EXPECT_TRUE(waitUntil([&] { return done; }));
    // The callback may come before a message box would, so the queue and then the GUI thread are
    // drained once more before `shown` is judged.
    dispatch_sync(fakeMainQueue(), [] {});
    bool after = false;
    runOnGuiThread([&] { after = true; });
    EXPECT_TRUE(waitUntil([&] { return after; }));
    setDesktopHooks(previous);
    EXPECT_FALSE(shown);
}

}  // namespace

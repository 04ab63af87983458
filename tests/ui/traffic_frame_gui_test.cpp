// The usage window against build/tools/localcloud over HTTP: the figures of a
// reply, the custom-drawn daily volumes, when a refresh runs and what a late
// reply may change, the reward button and the way to the history-limit dialog.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/settings.h>

#include "ui/cloud_window_support.h"
#include "ui/status/history_count_dialog.h"
#include "ui/status/traffic_frame.h"
#include "ui/status/traffic_statics_view.h"

namespace {

using norvane::test::liveWindows;
using norvane::test::openModal;
using norvane::test::pictureOf;
using norvane::test::press;
using norvane::test::Steps;
using norvane::test::waitUntil;

// The 64-bit type carries into each product below: 3 * kGB is 3221225472, which a 32-bit int can't
// hold.
constexpr int64_t kMB = 1024 * 1024;
constexpr int64_t kGB = 1024 * kMB;

std::string text(wxWindow* window) { return window->GetLabel().utf8_string(); }

// Alpha is left out on purpose of the comparison, so two colours that differ only in opacity count
// as the same.
bool sameColour(const wxColour& a, const wxColour& b) {
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

// How many pixels of the area have the colour, each channel within `tolerance`
// (lines and letters are smoothed at their edges).
int pixelsIn(const wxImage& image, const wxRect& area, const wxColour& colour, int tolerance = 0) {
    // The difference is tested in both directions, so a tolerance of 0 demands equal channels.
    const auto near = [tolerance](int a, int b) { return a - b <= tolerance && b - a <= tolerance; };
    int count = 0;
    // GetBottom() and GetRight() name the last row and column inside the area, hence the + 1. The
    // area has to lie within the image, since nothing clips it here.
    for (int y = area.y; y < area.GetBottom() + 1; ++y)
        for (int x = area.x; x < area.GetRight() + 1; ++x)
            if (near(image.GetRed(x, y), colour.Red()) && near(image.GetGreen(x, y), colour.Green()) &&
                near(image.GetBlue(x, y), colour.Blue()))
                ++count;
    return count;
}

// The rows of the area in which one of the two columns at `x` - 1 and `x` shows
// the colour: a one-pixel line lands on either, as the drawing rounds.
int rowsWithLine(const wxImage& image, int x, int top, int bottom, const wxColour& colour) {
    int rows = 0;
    // A row counts once even if both columns match, so the result can't exceed bottom - top and a
    // caller can compare it with the exact length of a line.
    for (int y = top; y < bottom; ++y)
        if (pixelsIn(image, wxRect(x - 1, y, 2, 1), colour, 4) > 0) ++rows;
    return rows;
}

// Fixture for the tests on the one TrafficFrame. Showing and hiding both start a refresh over
// HTTP, so tests wait for refreshRunning() to turn false before they change the account or show
// the window again.
class UsageWindow : public norvane::test::CloudWindowTest {
protected:
    void SetUp() override {
        CloudWindowTest::SetUp();
        // The frame is borrowed from instance(), so the fixture never deletes it.
        frame = TrafficFrame::instance();
    }
    void TearDown() override {
        // Hiding a shown window starts a refresh of its own. It is waited out below, before the
        // base class takes down what the tests run on.
        if (frame->IsShown()) frame->Show(false);
        waitUntil([&] { return !frame->refreshRunning() && cloud.control("release"); });
        settle();
        CloudWindowTest::TearDown();
    }

    // Shows the window and waits for the figures of the reply.
    void showFigures() {
        frame->Show(true);
        // A panel alone is not enough: the refresh must have ended too, or a following Show()
        // would be absorbed by it and make no request.
        ASSERT_TRUE(waitUntil([&] { return frame->figures().panel != nullptr && !frame->refreshRunning(); }));
        ASSERT_TRUE(waitUntil([&] { return onScreen(); }));
    }

    // The window's light ground is on the screen. Only then is it safe to
    // hide it again: the toolkit takes the map that follows a showing, should
    // it come after a hiding, for a showing again.
    bool onScreen() {
        // The toolkit's own flag is only the first hurdle. The pixel read back from the screen
        // shows that the window has really been painted there.
        if (!frame->IsShownOnScreen()) return false;
        const wxPoint corner = frame->ClientToScreen(wxPoint(4, 4));
        const wxImage pixel = norvane::test::screenArea(wxRect(corner, wxSize(1, 1)));
        if (!pixel.IsOk()) return false;
        settle();
        // The mean of the three channels has to pass 180: a white ground gives 255, while a dark
        // one of about 40 per channel doesn't count as painted yet.
        return (pixel.GetRed(0, 0) + pixel.GetGreen(0, 0) + pixel.GetBlue(0, 0)) / 3 > 180;
    }

    TrafficFrame* frame = nullptr;
};

}  // namespace

// Making the window must cost no request and build no widgets: the panel, the indicator and the
// first request belong to the first showing.
TEST_F(UsageWindow, MadeHiddenAndEmpty) {
    EXPECT_EQ(TrafficFrame::instance(), frame);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "用量与限额");
    EXPECT_EQ(frame->GetClientSize(), frame->FromDIP(wxSize(320, 500)));
    EXPECT_EQ(frame->figures().panel, nullptr);
    EXPECT_EQ(frame->indicator(), nullptr);
    EXPECT_FALSE(frame->refreshRunning());
    EXPECT_EQ(requestsTo("/traffic/statistic/"), 0u);
}

TEST_F(UsageWindow, DrawsEveryFigureOfTheReply) {
    // Each case pairs the account stored in the local cloud with what the window must make of it.
    // All cases run through the same frame, so each pass also checks that the former figures are
    // fully replaced.
    const struct Case {
        const char* name;
        nlohmann::json account;
        int64_t uploadSize, uploadLimit, downloadSize, downloadLimit;
        // The favourites are measured against the storage in use, not the storage limit: 128 MB of
        // 512 MB in the first case, although the limit is 2 GB. The largest int64_t is one below
        // 2^63, and 2^63 / 2^30 is 8589934592, the figure expected in GB.
        std::string storage, favourite, history;
        // Gauge values are cut percentages held within 0 to 100: 512 MB of 2 GB gives 25, 3 GB of
        // 2 GB stops at 100 and -7 of 100 at 0.
        int storageGauge, favouriteGauge, historyGauge;
        // The storage text turns yellow as soon as the use reaches the limit, which takes in 2 of
        // 2 GB and also 0 of 0. The favourites turn red in the same way, at 0 of 0 as well. The
        // note differs: with all limits at 0 it stays the ordinary one.
        bool storageYellow, favouriteRed, overNote;
        std::string picture;
    } cases[] = {
        {"normal",
         {{"upload_size", 20 * kMB},
          {"upload_limit", 100 * kMB},
          {"download_size", 5 * kMB},
          {"download_limit", 200 * kMB},
          {"storage_used", 512 * kMB},
          {"storage_limit", 2 * kGB},
          {"storage_fav_used", 128 * kMB},
          {"history_limit", 1000},
          {"history_used_non_fav", 250}},
         20 * kMB,
         100 * kMB,
         5 * kMB,
         200 * kMB,
         "云端空间用量 (512.00 MB/2.00 GB)",
         "云端收藏占比 (128.00 MB/512.00 MB)",
         "非收藏历史记录数量 (250/1000)",
         25,
         25,
         25,
         false,
         false,
         false,
         "usage_normal.png"},
        {"near the limits, the storage exactly full",
         {{"upload_size", 90 * kMB},
          {"upload_limit", 100 * kMB},
          {"download_size", 180 * kMB},
          {"download_limit", 200 * kMB},
          {"storage_used", 2 * kGB},
          {"storage_limit", 2 * kGB},
          {"storage_fav_used", 1536 * kMB},
          {"history_limit", 1000},
          {"history_used_non_fav", 990}},
         90 * kMB,
         100 * kMB,
         180 * kMB,
         200 * kMB,
         "云端空间用量 (2.00 GB/2.00 GB)",
         "云端收藏占比 (1.50 GB/2.00 GB)",
         "非收藏历史记录数量 (990/1000)",
         100,
         75,
         99,
         true,
         false,
         false,
         "usage_near_limit.png"},
        {"over every limit, with figures no gauge can hold",
         {{"upload_size", 100 * kMB + 1},
          {"upload_limit", 100 * kMB},
          {"download_size", 300 * kMB},
          {"download_limit", 200 * kMB},
          {"storage_used", 3 * kGB},
          {"storage_limit", 2 * kGB},
          {"storage_fav_used", std::numeric_limits<int64_t>::max()},
          {"history_limit", 100},
          {"history_used_non_fav", -7}},
         100 * kMB + 1,
         100 * kMB,
         300 * kMB,
         200 * kMB,
         "云端空间用量 (3.00 GB/2.00 GB)",
         "云端收藏占比 (8589934592.00 GB/3.00 GB)",
         "非收藏历史记录数量 (-7/100)",
         100,
         100,
         0,
         true,
         true,
         true,
         "usage_over_limit.png"},
        {"nothing known: no limits, no storage",
         {{"upload_size", 0},
          {"upload_limit", 0},
          {"download_size", 0},
          {"download_limit", 0},
          {"storage_used", 0},
          {"storage_limit", 0},
          {"storage_fav_used", 0},
          {"history_limit", 0},
          {"history_used_non_fav", 0}},
         0,
         0,
         0,
         0,
         "云端空间用量 (0/0)",
         "云端收藏占比 (0/0)",
         "非收藏历史记录数量 (0/0)",
         0,
         0,
         0,
         true,
         true,
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The account has to be in place before the window is shown, as the showing starts the
        // request that reads it.
        ASSERT_TRUE(cloud.setUser(kToken, c.account));
        showFigures();
        // The widgets are read while the window is up. Hiding replaces the figures, so none of
        // these pointers may be used after Show(false) below.
        const TrafficFrame::Figures& shown = frame->figures();
        EXPECT_EQ(frame->indicator(), nullptr);

        EXPECT_EQ(shown.upload->GetParent(), shown.panel);
        EXPECT_EQ(shown.upload->title().utf8_string(), "同步用量");
        EXPECT_EQ(shown.upload->used(), c.uploadSize);
        EXPECT_EQ(shown.upload->limit(), c.uploadLimit);
        EXPECT_EQ(shown.download->title().utf8_string(), "下载用量");
        EXPECT_EQ(shown.download->used(), c.downloadSize);
        EXPECT_EQ(shown.download->limit(), c.downloadLimit);
        EXPECT_EQ(shown.upload->GetSize().y, frame->FromDIP(100));
        EXPECT_GT(shown.upload->GetSize().x, frame->GetClientSize().x / 2);

        EXPECT_EQ(text(shown.storageText), c.storage);
        EXPECT_EQ(text(shown.favouriteText), c.favourite);
        EXPECT_EQ(text(shown.historyText), c.history);
        EXPECT_EQ(shown.storageGauge->GetRange(), 100);
        EXPECT_EQ(shown.storageGauge->GetValue(), c.storageGauge);
        EXPECT_EQ(shown.favouriteGauge->GetValue(), c.favouriteGauge);
        EXPECT_EQ(shown.historyGauge->GetValue(), c.historyGauge);
        // Comparing two booleans tests both directions: a case that expects no yellow fails if the
        // text is yellow all the same.
        EXPECT_EQ(sameColour(shown.storageText->GetForegroundColour(), *wxYELLOW), c.storageYellow);
        EXPECT_EQ(sameColour(shown.favouriteText->GetForegroundColour(), *wxRED), c.favouriteRed);
        EXPECT_EQ(text(shown.historyButton), "点击设置");
        EXPECT_EQ(shown.rewardButton, nullptr);
        EXPECT_EQ(text(shown.note), c.overNote ? TrafficFrame::kOverNote : TrafficFrame::kNote);
        EXPECT_EQ(sameColour(shown.note->GetForegroundColour(), *wxRED), c.overNote);
        if (!c.picture.empty()) pictureOf(frame, c.picture);
        frame->Show(false);
        // The refresh started by hiding must end before the next pass. A showing that falls into a
        // running refresh makes no request of its own, and the figures could then be those of the
        // former account.
        ASSERT_TRUE(waitUntil([&] { return !frame->refreshRunning(); }));
    }
    // Checked once after all cases, so a toolkit assertion fails the test even where every text
    // and value came out right.
    EXPECT_EQ(norvane::test::toolkitAssertions(), 0);
}

// The view is drawn into a bitmap instead of being read from the screen, so exact pixel counts
// don't depend on the window's place or on when it gets painted.
TEST_F(UsageWindow, DailyVolumesAreDrawnInTheirColours) {
    wxFrame holder(nullptr, wxID_ANY, "views");
    const struct {
        int64_t used;
        int64_t limit;
        wxColour usedColour;
    } cases[] = {
        {50 * kMB, 100 * kMB, TrafficStaticsView::normalColour()},
        {90 * kMB, 100 * kMB, TrafficStaticsView::nearLimitColour()},
        {100 * kMB, 100 * kMB, TrafficStaticsView::overLimitColour()},
        {900 * kMB, 0, TrafficStaticsView::normalColour()},
    };
    // The three zone colours. In each pass one of them must appear in the used half, and the other
    // two must be missing from the whole picture.
    const wxColour values[] = {TrafficStaticsView::normalColour(), TrafficStaticsView::nearLimitColour(),
                               TrafficStaticsView::overLimitColour()};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.used << " of " << c.limit);
        auto* view = new TrafficStaticsView(&holder, wxString::FromUTF8("同步用量"), c.used, c.limit, wxDefaultPosition,
                                            wxSize(300, 150));
        const wxSize size(300, 150);
        wxBitmap bitmap(size);
        {
            // The inner scope ends the DC before the conversion: a bitmap should no longer be
            // selected into a wxMemoryDC when its pixels are read.
            wxMemoryDC dc(bitmap);
            view->draw(dc, size);
        }
        const wxImage image = bitmap.ConvertToImage();
        const wxRect whole(0, 0, size.x, size.y);
        // Both halves start at row 40, below the strip searched for the title, and stay clear of
        // the lines. With a width of 300 this one covers columns 1 to 148 and the other 151 to
        // 298, leaving out the border at 0 and 299 and the divider around 149 and 150.
        const wxRect usedHalf(1, 40, size.x / 2 - 2, size.y - 41);
        const wxRect limitHalf(size.x / 2 + 1, 40, size.x / 2 - 2, size.y - 41);

        // More than half of the 300 by 150 pixels, that is over 22500, must be plain ground.
        EXPECT_GT(pixelsIn(image, whole, TrafficStaticsView::backgroundColour()), size.x * size.y / 2);
        // A one-pixel border all round.
        for (const wxPoint edge : {wxPoint(0, size.y / 2), wxPoint(size.x - 1, size.y / 2), wxPoint(size.x / 4, 0),
                                   wxPoint(size.x / 4, size.y - 1)})
            EXPECT_EQ(pixelsIn(image, wxRect(edge, wxSize(1, 1)), TrafficStaticsView::dividerColour(), 4), 1)
                << edge.x << "," << edge.y;
        // The divider runs down the middle, 50 pixels short of either edge.
        const wxColour divider = TrafficStaticsView::dividerColour();
        // With a height of 150 the rows 51 to 98 are searched and all 48 must show the line. The
        // checks above and below stop at rows 47 and 102, which leaves a little room for smoothed
        // ends.
        EXPECT_EQ(rowsWithLine(image, size.x / 2, 51, size.y - 51, divider), size.y - 102);
        EXPECT_EQ(rowsWithLine(image, size.x / 2, 2, 48, divider), 0);
        EXPECT_EQ(rowsWithLine(image, size.x / 2, size.y - 48, size.y - 2, divider), 0);
        // Thin letters may have hardly a pixel in their pure colour, so the title gets a wide
        // tolerance of 40 and a single match is enough.
        EXPECT_GT(pixelsIn(image, wxRect(0, 0, size.x, 30), TrafficStaticsView::titleColour(), 40), 0);
        EXPECT_GT(pixelsIn(image, usedHalf, TrafficStaticsView::captionColour(), 8), 0);
        EXPECT_GT(pixelsIn(image, limitHalf, TrafficStaticsView::captionColour(), 8), 0);

        // No tolerance here: the zone colours have to be told apart exactly, and more than 10
        // pixels rules out a chance match.
        EXPECT_GT(pixelsIn(image, usedHalf, c.usedColour), 10);
        for (const wxColour& other : values) {
            if (sameColour(other, c.usedColour)) continue;
            EXPECT_EQ(pixelsIn(image, whole, other), 0);
        }
        EXPECT_GT(pixelsIn(image, limitHalf, TrafficStaticsView::limitColour()), 10);
        // The limit's colour may appear only on the right, so a view that swapped its two numbers
        // would fail.
        EXPECT_EQ(pixelsIn(image, usedHalf, TrafficStaticsView::limitColour()), 0);
        // The holder owns the view as its child. Destroying it here keeps the views of earlier
        // passes from piling up in the holder.
        view->Destroy();
    }
}

TEST_F(UsageWindow, TheViewsLookTheSameInTheLightAndTheDarkAppearance) {
    using norvane::test::Appearance;
    // 99 of 100 MB lies in the near zone, so the upload view has one distinct colour to look for
    // on its left and the limit's colour on its right.
    ASSERT_TRUE(cloud.setUser(kToken, {{"upload_size", 99 * kMB}, {"upload_limit", 100 * kMB}}));
    showFigures();
    // Light comes a second time to check the way back from dark as well. The window's ground
    // follows the system colour, while the views keep their own fixed colours.
    for (Appearance appearance : {Appearance::Light, Appearance::PreferDark, Appearance::Light}) {
        norvane::test::switchAppearance(appearance);
        settle();
        EXPECT_EQ(frame->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
        TrafficStaticsView* view = frame->figures().upload;
        view->Refresh();
        // Refresh() only marks the view as stale; Update() has it painted at once. What the screen
        // shows can still lag behind, which is why the pixels are polled.
        view->Update();
        ASSERT_TRUE(waitUntil([&] {
            const wxImage shown = norvane::test::screenArea(view->GetScreenRect());
            if (!shown.IsOk()) return false;
            const wxRect all(0, 0, shown.GetWidth(), shown.GetHeight());
            const wxRect left(1, 1, shown.GetWidth() / 2 - 2, shown.GetHeight() - 2);
            const wxRect right(shown.GetWidth() / 2 + 1, 1, shown.GetWidth() / 2 - 2, shown.GetHeight() - 2);
            // Doubling the count avoids a division: more than half of the view must be ground. The
            // two halves are drawn in by a pixel or so, which keeps the border and the divider
            // out.
            return pixelsIn(shown, all, TrafficStaticsView::backgroundColour()) * 2 > all.width * all.height &&
                   pixelsIn(shown, left, TrafficStaticsView::nearLimitColour()) > 10 &&
                   pixelsIn(shown, right, TrafficStaticsView::limitColour()) > 10;
        }));
    }
}

TEST_F(UsageWindow, TwoQuickShowsMakeOneRequest) {
    frame->Show(true);
    // The refresh counts as running by the time Show() returns. That is what lets the second
    // showing be absorbed instead of sending another request.
    EXPECT_TRUE(frame->refreshRunning());
    frame->Show(true);
    ASSERT_TRUE(waitUntil([&] { return frame->figures().panel != nullptr && !frame->refreshRunning(); }));
    settle();
    EXPECT_EQ(requestsTo("/traffic/statistic/"), 1u);

    // Each later showing or hiding refreshes again.
    frame->Show(false);
    ASSERT_TRUE(waitUntil([&] { return !frame->refreshRunning(); }));
    EXPECT_EQ(requestsTo("/traffic/statistic/"), 2u);
}

TEST_F(UsageWindow, HidingDuringARefreshDrawsNothing) {
    // The long delay keeps the reply back until the test releases it, so the window can be hidden
    // while the request is surely still open.
    ASSERT_TRUE(cloud.fault({{"path", "/traffic/statistic/"}, {"delay_ms", 60000}}));
    frame->Show(true);
    // The indicator alone could be up before the request has arrived; in_flight shows that the
    // cloud is holding it.
    ASSERT_TRUE(waitUntil([&] { return frame->indicator() != nullptr && cloud.stats()["in_flight"] == 1; }));
    ASSERT_TRUE(waitUntil([&] { return onScreen(); }));
    EXPECT_EQ(frame->indicator()->GetName(), "activityindicator");
    EXPECT_EQ(frame->figures().panel, nullptr);

    frame->Show(false);
    ASSERT_TRUE(releaseUntilAnswered("/traffic/statistic/", 1));
    ASSERT_TRUE(waitUntil([&] { return !frame->refreshRunning(); }));
    settle();
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(frame->figures().panel, nullptr);
    EXPECT_EQ(frame->indicator(), nullptr);
    // Neither the indicator nor a panel from the late reply may be left behind in the hidden
    // frame.
    EXPECT_TRUE(frame->GetChildren().empty());

    frame->Show(true);
    ASSERT_TRUE(waitUntil([&] { return frame->figures().panel != nullptr && !frame->refreshRunning(); }));
    // One request was held and one comes from this showing. Hiding during the running refresh
    // therefore sent none.
    EXPECT_EQ(requestsTo("/traffic/statistic/"), 2u);
}

TEST_F(UsageWindow, AFailedRefreshKeepsTheIndicatorRunning) {
    ASSERT_TRUE(cloud.fault({{"path", "/traffic/statistic/"}, {"code", 5}}));
    frame->Show(true);
    // showFigures() can't be used here, as it waits for a panel that never comes. Waiting for the
    // request count as well keeps the check from passing before the refresh has started.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/traffic/statistic/") == 1 && !frame->refreshRunning(); }));
    settle();
    ASSERT_NE(frame->indicator(), nullptr);
    EXPECT_TRUE(frame->indicator()->IsShown());
    EXPECT_EQ(frame->figures().panel, nullptr);
}

TEST_F(UsageWindow, TheRewardIsClaimedAndTheWindowRedrawn) {
    ASSERT_TRUE(cloud.setUser(kToken, {{"upload_size", 10 * kMB},
                                       {"upload_limit", 100 * kMB},
                                       {"show_new_reward", true},
                                       {"new_reward_desc", "领取今日奖励 100 MB"}}));
    showFigures();
    wxButton* reward = frame->figures().rewardButton;
    ASSERT_NE(reward, nullptr);
    EXPECT_EQ(text(reward), "领取今日奖励 100 MB");
    EXPECT_TRUE(reward->IsEnabled());

    // Holding back the reply to the claim makes the disabled button certain to be seen, rather
    // than a state that may pass too quickly.
    ASSERT_TRUE(cloud.fault({{"path", "/traffic/reward/new/"}, {"delay_ms", 60000}}));
    press(reward);
    EXPECT_FALSE(reward->IsEnabled());
    ASSERT_TRUE(releaseUntilAnswered("/traffic/reward/new/", 1));
    // The refresh after the claim brings the raised limit and no offer.
    ASSERT_TRUE(waitUntil([&] {
        // The wait is for the raised limit, from 100 to 200 MB, because no refresh need be running
        // right after the claim. The view is tested for null first, since the figures are replaced
        // on the way.
        return !frame->refreshRunning() && frame->figures().upload != nullptr &&
               frame->figures().upload->limit() == 200 * kMB;
    }));
    settle();
    EXPECT_EQ(frame->figures().rewardButton, nullptr);
    EXPECT_EQ(requestsTo("/traffic/statistic/"), 2u);
    EXPECT_EQ(account()["show_new_reward"], false);
}

TEST_F(UsageWindow, AFailedClaimOnlyEnablesTheButtonAgain) {
    ASSERT_TRUE(cloud.setUser(kToken, {{"show_new_reward", true}, {"new_reward_desc", "领取奖励"}}));
    // Two ways to fail: an HTTP error status, and a reply that carries an error code of its own.
    // Both must leave the window in the same state.
    for (const nlohmann::json& fault : {nlohmann::json{{"path", "/traffic/reward/new/"}, {"status", 500}},
                                        nlohmann::json{{"path", "/traffic/reward/new/"}, {"code", 3}}}) {
        SCOPED_TRACE(fault.dump());
        showFigures();
        // The count is taken afresh in each pass, as the showing and hiding of the first pass add
        // requests of their own.
        const size_t refreshes = requestsTo("/traffic/statistic/");
        wxButton* reward = frame->figures().rewardButton;
        ASSERT_NE(reward, nullptr);
        ASSERT_TRUE(cloud.fault(fault));
        press(reward);
        ASSERT_TRUE(waitUntil([&] { return reward->IsEnabled(); }));
        settle();
        // The same pointer means that the panel was not rebuilt: the failed claim touched nothing
        // but the button's enabled state.
        EXPECT_EQ(frame->figures().rewardButton, reward);
        EXPECT_EQ(requestsTo("/traffic/statistic/"), refreshes);
        frame->Show(false);
        ASSERT_TRUE(waitUntil([&] { return !frame->refreshRunning(); }));
    }
}

TEST_F(UsageWindow, AClaimGrantedAfterTheWindowWasHiddenShowsItAgain) {
    ASSERT_TRUE(cloud.setUser(kToken, {{"show_new_reward", true}, {"new_reward_desc", "领取奖励"}}));
    showFigures();
    ASSERT_TRUE(cloud.fault({{"path", "/traffic/reward/new/"}, {"delay_ms", 60000}}));
    press(frame->figures().rewardButton);
    // The claim must have reached the cloud before the window is hidden, otherwise the test would
    // not cover a reply that arrives after its button is gone.
    ASSERT_TRUE(waitUntil([&] { return cloud.stats()["in_flight"] == 1; }));

    // Hiding replaces the figures, and with them the button the claim
    // disabled; the refresh it starts waits behind the claim.
    frame->Show(false);
    ASSERT_TRUE(waitUntil([&] { return frame->figures().panel == nullptr; }));
    ASSERT_TRUE(releaseUntilAnswered("/traffic/reward/new/", 1));
    // The granted claim shows the window again, with the figures of the refresh.
    ASSERT_TRUE(
        waitUntil([&] { return frame->IsShown() && !frame->refreshRunning() && frame->figures().panel != nullptr; }));
    EXPECT_EQ(frame->figures().rewardButton, nullptr);
}

TEST_F(UsageWindow, TheHistoryButtonOpensTheLimitDialogOverTheWindow) {
    ASSERT_TRUE(cloud.setUser(kToken, {{"history_limit", 500}, {"history_rules", {100, 500, 1000}}}));
    showFigures();
    wxButton* button = frame->figures().historyButton;
    // press() doesn't return while the modal dialog runs, so whatever is to happen inside it is
    // queued beforehand: each step waits for its condition and then runs its action.
    Steps steps;
    MBHistoryCount* seen = nullptr;
    steps
        .then([] { return openModal<MBHistoryCount>() != nullptr && openModal<MBHistoryCount>()->IsShownOnScreen(); },
              [&] {
                  // Kept for the next step, which runs while the dialog is still open. After
                  // Close() the pointer must not be used, as the dialog gets destroyed.
                  seen = openModal<MBHistoryCount>();
                  EXPECT_EQ(seen->GetParent(), frame);
                  EXPECT_EQ(seen->GetTitle().utf8_string(), "修改历史记录数量");
                  EXPECT_TRUE(seen->IsModal());
              })
        .then([&] { return seen->cloudChoice()->IsShown(); },
              [&] {
                  EXPECT_EQ(seen->cloudChoice()->GetStringSelection().utf8_string(), "500");
                  seen->Close();
              });
    // Ends a dialog that is still open, so that press() can return and the test fails at
    // steps.done() instead of hanging.
    steps.start([] {
        if (auto* dialog = openModal<MBHistoryCount>()) dialog->EndModal(wxID_CANCEL);
    });
    press(button);
    EXPECT_TRUE(steps.done());
    // Closed, the dialog is destroyed; the figures stay as they were.
    ASSERT_TRUE(waitUntil([] { return liveWindows<MBHistoryCount>() == 0; }));
    // A modal dialog disables its parent while it runs, so the frame must be usable again
    // afterwards.
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_EQ(frame->figures().historyButton, button);
    // Only the first showing made a request: opening the dialog and closing it without a change
    // starts no refresh.
    EXPECT_EQ(requestsTo("/traffic/statistic/"), 1u);
}

// The window shown again while the dialog runs from its button: the figures,
// with the button that is still in its click, stay until the dialog has
// closed; then the newer figures come.
TEST_F(UsageWindow, FiguresThatComeWhileTheLimitDialogRunsAreDrawnAfterIt) {
    ASSERT_TRUE(cloud.setUser(kToken, {{"upload_size", 5 * kMB}}));
    showFigures();
    wxButton* button = frame->figures().historyButton;
    Steps steps;
    steps
        .then([] { return openModal<MBHistoryCount>() != nullptr && openModal<MBHistoryCount>()->IsShownOnScreen(); },
              [&] {
                  // The account changes before the second showing, so 7 MB on the screen can only
                  // come from the newer reply and 5 MB only from the older one.
                  ASSERT_TRUE(cloud.setUser(kToken, {{"upload_size", 7 * kMB}}));
                  frame->Show(true);
              })
        .then([&] { return !frame->refreshRunning() && requestsTo("/traffic/statistic/") == 2; },
              [&] {
                  EXPECT_EQ(frame->figures().historyButton, button);
                  EXPECT_EQ(frame->figures().upload->used(), 5 * kMB);
                  openModal<MBHistoryCount>()->Close();
              });
    steps.start([] {
        if (auto* dialog = openModal<MBHistoryCount>()) dialog->EndModal(wxID_CANCEL);
    });
    press(button);
    EXPECT_TRUE(steps.done());
    // The redraw may come after press() has returned, so the 7 MB are waited for. The old button
    // must not be used from here on.
    ASSERT_TRUE(
        waitUntil([&] { return frame->figures().upload != nullptr && frame->figures().upload->used() == 7 * kMB; }));
}

// The history-limit dialog against build/tools/localcloud over HTTP: the local
// limit, the cloud limit read and set at the service (which then keeps only
// that many entries), and replies that come after the dialog was closed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "ui/cloud_window_support.h"
#include "ui/status/history_count_dialog.h"

namespace {

using norvane::test::choose;
using norvane::test::liveWindows;
using norvane::test::pictureOf;
using norvane::test::waitUntil;
using Strings = std::vector<std::string>;

// Keeps the order and any duplicates, so comparing the result with a list checks the sequence of
// the entries as well as which ones are there.
Strings itemsOf(wxChoice* choice) {
    Strings items;
    for (unsigned i = 0; i < choice->GetCount(); ++i) items.push_back(choice->GetString(i).utf8_string());
    return items;
}

// Only compares addresses and never dereferences the pointer, so it can be asked about a dialog
// that has already been deleted. That makes it the way to tell when a Destroy() has really
// finished.
bool present(const wxWindow* window) {
    for (const wxWindow* top : wxTopLevelWindows)
        if (top == window) return true;
    return false;
}

// Holds one dialog at a time. wxWidgets deletes it after Destroy(), so the fixture keeps a plain
// pointer, and a test that destroys the dialog itself waits for it to go and then resets the
// pointer.
class HistoryLimitDialog : public norvane::test::CloudWindowTest {
protected:
    void TearDown() override {
        // A test stopped by a failed assertion between its own Destroy() and the reset leaves a
        // pointer that is not null but may be stale, so the null check alone would not be enough.
        if (dialog != nullptr && present(dialog)) dialog->Destroy();
        // Because of the &&, "release" is sent only once no dialog is alive, and a control call
        // that fails is tried again on the next poll.
        waitUntil([&] { return liveWindows<MBHistoryCount>() == 0 && cloud.control("release"); });
        settle();
        CloudWindowTest::TearDown();
    }

    // Overwrites the pointer without destroying what it held, so an earlier dialog has to be gone
    // before this is called again.
    void open() {
        dialog = new MBHistoryCount(nullptr);
        dialog->Centre();
        // Cleared before the handler is connected and the window shown, so the map of an earlier
        // dialog does not count for this one.
        mapped = false;
        // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can
        // cast; it can capture nothing, so the flag's address travels as the user data. The
        // handler writes into the fixture, which is why the dialog must not outlive it.
        g_signal_connect(dialog->GetHandle(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) {
                             *static_cast<bool*>(flag) = true;
                             // FALSE lets the event go on to the other handlers.
                             return FALSE;
                         }),
                         &mapped);
        dialog->Show();
    }

    // The cloud row as it waits for the service.
    bool loading() const {
        return dialog->indicator()->IsShown() && !dialog->cloudChoice()->IsShown() && !dialog->cloudLabel()->IsShown();
    }
    // The cloud row with the service's answer, the choice in the indicator's place.
    bool online() const {
        // Visibility alone would not show that the layout was changed, so the sizer is asked as
        // well: it must hold the choice and no longer hold the indicator.
        return dialog->cloudChoice()->IsShown() && dialog->cloudLabel()->IsShown() && !dialog->indicator()->IsShown() &&
               dialog->GetSizer()->GetItem(dialog->cloudChoice()) != nullptr &&
               dialog->GetSizer()->GetItem(dialog->indicator()) == nullptr;
    }

    MBHistoryCount* dialog = nullptr;
    // The dialog's window has been mapped: the toolkit marks a window shown
    // again when its map arrives after it was hidden, so a test closes it
    // only after that, as a user can.
    bool mapped = false;
};

}  // namespace

TEST_F(HistoryLimitDialog, SignedOutTheLocalLimitIs35AndTheCloudRowWaits) {
    // A stored limit of 500 with no token is what makes the 35 below meaningful: the stored value
    // exists but is not in force. Both settings are changed before loadHistoryCount() so that it
    // sees them.
    SettingsStore::instance().setInt64(SettingKeys::member_setting_history_count, 500);
    SettingsStore::instance().remove(SettingKeys::user_token);
    AppInfo::instance().loadHistoryCount();
    open();
    EXPECT_EQ(dialog->GetTitle().utf8_string(), "修改历史记录数量");
    EXPECT_EQ(itemsOf(dialog->localChoice()), historyCountChoices());
    EXPECT_EQ(dialog->localChoice()->GetStringSelection().utf8_string(), "35");
    EXPECT_TRUE(dialog->localChoice()->IsEnabled());

    // Chosen while signed out, the limit is kept and counts once signed in.
    choose(dialog->localChoice(), "100");
    EXPECT_EQ(SettingsStore::instance().getInt64(SettingKeys::member_setting_history_count), 100);
    EXPECT_EQ(AppInfo::instance().historyCount(), 35);

    // The service refuses a request without a token: the row keeps waiting.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/config/history/limit/get/") == 1; }));
    // The count only shows that the request reached the service. Settling gives the refusal time
    // to reach the dialog, so the checks below look at the row after the answer.
    settle();
    EXPECT_TRUE(loading());
    EXPECT_EQ(dialog->cloudChoice()->GetCount(), 0u);
    EXPECT_TRUE(dialog->pendingCloudValue().empty());

    signIn();
    EXPECT_EQ(AppInfo::instance().historyCount(), 100);
}

TEST_F(HistoryLimitDialog, SignedInTheLocalChoiceShowsTheStoredLimit) {
    const struct {
        // 1 and 1000 are among the local choices and get selected; 7 is not, so the selection
        // stays empty instead of moving to a near value.
        int64_t stored;
        const char* selected;
    } cases[] = {{1000, "1000"}, {1, "1"}, {7, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        AppInfo::instance().setHistoryCount(c.stored);
        open();
        EXPECT_EQ(dialog->localChoice()->GetStringSelection().utf8_string(), c.selected);
        dialog->Destroy();
        // Destroy() on a top-level window is deferred, so the loop waits until the window has left
        // the list before it drops the pointer and opens the next one.
        ASSERT_TRUE(waitUntil([&] { return !present(dialog); }));
        dialog = nullptr;
    }
}

TEST_F(HistoryLimitDialog, TheCloudChoiceShowsWhatTheServiceOffers) {
    const struct {
        const char* name;
        std::vector<int> rules;
        int64_t limit;
        Strings items;
        std::string selected;
    } cases[] = {
        {"the limit among the offers", {100, 500, 1000}, 500, {"100", "500", "1000"}, "500"},
        {"in the order received", {1000, 100}, 100, {"1000", "100"}, "100"},
        {"no offers", {}, 500, {}, ""},
        {"a limit not offered", {100, 500}, 300, {"100", "500"}, ""},
        // Past 2^31 the limit's low 32 bits would read 100.
        {"a limit past 32 bits", {100, 500}, (int64_t(1) << 32) + 100, {"100", "500"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cloud.setUser(kToken, {{"history_limit", c.limit}, {"history_rules", c.rules}}));
        open();
        EXPECT_TRUE(loading());
        EXPECT_EQ(dialog->indicator()->GetName(), "activityindicator");
        ASSERT_TRUE(waitUntil([&] { return online(); }));
        EXPECT_EQ(itemsOf(dialog->cloudChoice()), c.items);
        EXPECT_EQ(dialog->cloudChoice()->GetStringSelection().utf8_string(), c.selected);
        // The pending value is the service's limit even when no entry matches it: 300 gives "300"
        // with nothing selected, and 2^32 + 100 gives "4294967396", not "100".
        EXPECT_EQ(dialog->pendingCloudValue().utf8_string(), std::to_string(c.limit));
        EXPECT_EQ(dialog->cloudLabel()->GetLabel().utf8_string(), "云端非收藏历史记录:");
        dialog->Destroy();
        ASSERT_TRUE(waitUntil([&] { return !present(dialog); }));
        dialog = nullptr;
    }
    EXPECT_EQ(norvane::test::toolkitAssertions(), 0);
}

TEST_F(HistoryLimitDialog, AChangedCloudLimitIsSetAndTheCloudKeepsOnlyThatMany) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 5; ++i)
        items.push_back(
            {{"file_hash", std::string(31, 'a') + char('0' + i)}, {"favourite", 0}, {"timestamp", 100 + i}});
    // The favourite has the oldest timestamp, 50, and sits second in the list, so it would be
    // among the first to go if favourites counted towards the limit.
    items.insert(items.begin() + 1,
                 nlohmann::json{{"file_hash", std::string(32, 'f')}, {"favourite", 1700000000}, {"timestamp", 50}});
    ASSERT_TRUE(cloud.setUser(kToken, {{"items", items}, {"history_limit", 100}, {"history_rules", {2, 100, 500}}}));
    open();
    ASSERT_TRUE(waitUntil([&] { return online(); }));

    // The value already in force sends nothing; the next change is the only request.
    choose(dialog->cloudChoice(), "100");
    // Checked straight after the choice: a request would have put the row back to waiting.
    EXPECT_TRUE(online());
    choose(dialog->cloudChoice(), "2");
    EXPECT_TRUE(loading());
    EXPECT_EQ(dialog->pendingCloudValue().utf8_string(), "2");
    ASSERT_TRUE(waitUntil([&] { return online(); }));
    EXPECT_EQ(dialog->cloudChoice()->GetStringSelection().utf8_string(), "2");
    // Exactly one request after two choices proves that choosing 100, the limit already in force,
    // sent nothing.
    EXPECT_EQ(requestsTo("/config/history/limit/set/"), 1u);

    const nlohmann::json user = account();
    EXPECT_EQ(user["history_limit"], 2);
    Strings kept;
    for (const auto& item : user["items"]) kept.push_back(item["file_hash"]);
    // With a limit of 2, the entries with timestamps 103 and 104 stay and those with 100 to 102
    // go. The favourite stays on top of the two, and the stored order is unchanged.
    EXPECT_EQ(kept, (Strings{std::string(32, 'f'), std::string(31, 'a') + '3', std::string(31, 'a') + '4'}));
}

TEST_F(HistoryLimitDialog, AFailedSetLeavesTheRowWaiting) {
    ASSERT_TRUE(cloud.setUser(kToken, {{"history_limit", 500}, {"history_rules", {100, 500}}}));
    for (const nlohmann::json& fault : {nlohmann::json{{"path", "/config/history/limit/set/"}, {"code", 9}},
                                        nlohmann::json{{"path", "/config/history/limit/set/"}, {"status", 500}}}) {
        SCOPED_TRACE(fault.dump());
        // Taken anew in each round, so the wait below looks for one more request than the round
        // began with, whatever the earlier round sent.
        const size_t sets = requestsTo("/config/history/limit/set/");
        open();
        ASSERT_TRUE(waitUntil([&] { return online(); }));
        ASSERT_TRUE(cloud.fault(fault));
        choose(dialog->cloudChoice(), "100");
        ASSERT_TRUE(waitUntil([&] { return requestsTo("/config/history/limit/set/") == sets + 1; }));
        // Without this the row could still be waiting simply because the failed reply had not been
        // handled yet.
        settle();
        EXPECT_TRUE(loading());
        // The dialog and the service now differ: the pending value is the 100 just chosen, while
        // the account still has 500.
        EXPECT_EQ(dialog->pendingCloudValue().utf8_string(), "100");
        EXPECT_EQ(account()["history_limit"], 500);
        dialog->Destroy();
        ASSERT_TRUE(waitUntil([&] { return !present(dialog); }));
        dialog = nullptr;
    }
}

TEST_F(HistoryLimitDialog, RepliesAfterTheDialogWasDestroyedAreDropped) {
    ASSERT_TRUE(cloud.setUser(kToken, {{"history_limit", 500}, {"history_rules", {100, 500}}}));
    for (const char* path : {"/config/history/limit/get/", "/config/history/limit/set/"}) {
        SCOPED_TRACE(path);
        const size_t answered = requestsTo(path);
        // The long delay makes sure the dialog goes before the reply comes; the test releases the
        // reply later instead of waiting out the minute.
        ASSERT_TRUE(cloud.fault({{"path", path}, {"delay_ms", 60000}}));
        open();
        if (std::string(path) == "/config/history/limit/set/") {
            ASSERT_TRUE(waitUntil([&] { return online(); }));
            // Choosing the value in force would send no request, so the other one is picked: with
            // a limit of 500 that is "100".
            choose(dialog->cloudChoice(), dialog->cloudChoice()->GetStringSelection() == "100" ? "500" : "100");
        }
        // Proves that the service is holding the request before the dialog is destroyed; otherwise
        // the dialog might go before anything was sent.
        ASSERT_TRUE(waitUntil([&] { return cloud.stats()["in_flight"] == 1; }));
        dialog->Destroy();
        ASSERT_TRUE(waitUntil([&] { return !present(dialog); }));
        dialog = nullptr;
        // The reply is let out only after the window has left the list, so it arrives with no
        // dialog to show it.
        ASSERT_TRUE(releaseUntilAnswered(path, answered + 1));
        settle();
    }
    // Also shows that no pending reply kept a dialog alive.
    EXPECT_EQ(liveWindows<MBHistoryCount>(), 0);
    EXPECT_EQ(norvane::test::toolkitAssertions(), 0);
}

TEST_F(HistoryLimitDialog, AReplyAfterTheDialogWasClosedChangesNothing) {
    ASSERT_TRUE(cloud.setUser(kToken, {{"history_limit", 500}, {"history_rules", {100, 500}}}));
    ASSERT_TRUE(cloud.fault({{"path", "/config/history/limit/get/"}, {"delay_ms", 60000}}));
    open();
    ASSERT_TRUE(waitUntil([&] { return cloud.stats()["in_flight"] == 1 && mapped; }));
    // As a closed modal dialog before its owner destroys it.
    dialog->Hide();
    ASSERT_TRUE(releaseUntilAnswered("/config/history/limit/get/", 1));
    settle();
    // Unlike a destroyed dialog, a hidden one can still be inspected, so the checks read its
    // controls directly: no offers filled in, no pending value, and the label and choice still
    // hidden.
    EXPECT_EQ(dialog->cloudChoice()->GetCount(), 0u);
    EXPECT_TRUE(dialog->pendingCloudValue().empty());
    EXPECT_FALSE(dialog->cloudLabel()->IsShown());
    EXPECT_FALSE(dialog->cloudChoice()->IsShown());
}

TEST_F(HistoryLimitDialog, Picture) {
    ASSERT_TRUE(cloud.setUser(kToken, {{"history_limit", 1000}, {"history_rules", {100, 500, 1000, 5000, 10000}}}));
    AppInfo::instance().setHistoryCount(200);
    open();
    // The service's answer and the window's appearance on screen come independently, so both are
    // awaited before the picture is taken.
    ASSERT_TRUE(waitUntil([&] { return online() && dialog->IsShownOnScreen(); }));
    pictureOf(dialog, "history_limit_dialog.png");
}

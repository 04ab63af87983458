// A steady stream from device A, a norvane-syncagent process, to device B,
// this process with its clipboard listener and "auto set clipboard" on, over a
// real mosquitto broker and build/tools/localcloud: 30 texts one after
// another, then 30 back to back. B stores each soon after the service's first
// notice of it, fetches each at most once, and ends each series with the
// newest text on its clipboard.
#include <gtest/gtest.h>

#include <future>

#include "base/digests.h"
#include "base/utils.h"
#include "capture/clipboard_manager.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/event_loop.h"
#include "support/push_timing.h"
#include "support/subprocess.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"
#include "sync/push_channel.h"

using namespace norvane::test;
using namespace std::chrono_literals;

namespace {

constexpr int kTexts = 30;
// The longest a text may take from the service's first notice to B's row.
constexpr auto kDelivery = 2s;

class StreamFromA : public PushChannel {
protected:
    void SetUp() override {
        PushChannel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(notices.listening());
        SettingsStore::instance().setBool(SettingKeys::setting_generl_auto_set_clipboard, true);
        // Both series and more stay in the history.
        AppInfo::instance().setHistoryCount(1000);
        ClipboardManager::instance();
        ASSERT_TRUE(a.ready()) << a.hello().dump();
        a.must("set", {{"config::api_root", cloud.root()}, {"config::ca_file", localCloudCa().string()}});
        a.must("signin", {{"token", "tokA"}, {"user_id", "7"}});
        ASSERT_EQ(a.must("key", {{"pin", "1234"}}).value("key_hash", ""), E2EEManager::instance().keyHash());
    }

    // Waits (a bounded wait) for the service's first notice of `hash` and then
    // for B's row; expects the row within kDelivery of the notice.
    void expectDelivered(const std::string& what, const std::string& hash) {
        const auto notice = notices.firstNotice(hash);
        ASSERT_TRUE(notice) << what << ": no notice";
        std::optional<Clock::time_point> row;
        ASSERT_TRUE(waitUntil([&] { return (row = rows.row(hash, 0ms)).has_value(); })) << what << ": no row";
        EXPECT_LE(*row - *notice, kDelivery)
            << what << ": " << std::chrono::duration<double, std::milli>(*row - *notice).count() << " ms";
    }

    // B's fetches of `hash` so far.
    int fetchesOf(const std::string& hash) {
        int n = 0;
        for (const auto& entry : cloud.log())
            if (entry["method"] == "GET" && entry["path"] == "/push/" &&
                entry["query"].get<std::string>().find("file_hash=" + hash) != std::string::npos)
                ++n;
        return n;
    }

    // What an outside program reads from the clipboard; the event loop runs
    // meanwhile, so that this process can answer while it owns the clipboard.
    static std::string paste() {
        auto reader = std::async(std::launch::async, [] {
            return runCommand({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}).out;
        });
        waitUntil([&] { return reader.wait_for(0s) == std::future_status::ready; });
        return reader.get();
    }

    // The clipboard ends holding the newest text of the series (texts stored
    // within one second share their time: any of the newest will do).
    void expectNewestOnTheClipboard(const std::vector<std::string>& texts) {
        // Putting a text on the clipboard may move it to the top (to the time
        // of that moment): the newest is read at each look.
        auto isNewest = [&](const std::string& held) {
            int64_t newest = 0;
            for (const std::string& text : texts) newest = std::max(newest, storedRow(md5Hex(text)).timestamp);
            for (const std::string& text : texts)
                if (text == held) return storedRow(md5Hex(text)).timestamp == newest;
            return false;
        };
        std::string held;
        const bool ok = waitUntil([&] { return isNewest(held = paste()); }, 30s);
        std::string times;
        for (const std::string& text : texts)
            times += text + " @" + std::to_string(storedRow(md5Hex(text)).timestamp) + "\n";
        EXPECT_TRUE(ok) << "the clipboard holds: " << held << "\n" << times;
    }

    NoticeListener notices{broker.port(), "pubclient", kBrokerPassword, kUserTopic};
    RowArrivals rows;
    SyncAgent a{TempHome::current()->root() / "device-a"};
};

TEST_F(StreamFromA, ThirtyTextsOneAfterAnotherThenThirtyBackToBackArriveInTime) {
    std::vector<std::string> oneByOne;
    for (int i = 0; i < kTexts; ++i) {
        oneByOne.push_back("one after another " + std::to_string(i));
        const std::string hash = md5Hex(oneByOne.back());
        rows.watch(hash);
        ASSERT_EQ(a.must("store", {{"text", oneByOne.back()}}).value("file_hash", ""), hash);
        expectDelivered(oneByOne.back(), hash);
    }
    expectNewestOnTheClipboard(oneByOne);

    // Clip times are in seconds, and a clip put on the clipboard here may have
    // been moved to the top at that moment: the next series starts two
    // seconds after the newest time held here, so that its texts are the newest.
    ASSERT_TRUE(waitUntil([] { return nowSeconds() > dbkeeper::latest_clip().timestamp + 1; }, 10s));
    std::vector<std::string> backToBack;
    for (int i = 0; i < kTexts; ++i) {
        backToBack.push_back("back to back " + std::to_string(i));
        rows.watch(md5Hex(backToBack.back()));
        a.must("store", {{"text", backToBack.back()}});
    }
    for (const std::string& text : backToBack) expectDelivered(text, md5Hex(text));
    expectNewestOnTheClipboard(backToBack);

    // A's upload notices have been sent once its workers are idle; notices are
    // handled in order, so they have been dealt with once a later text is here.
    a.must("sync");
    const std::string marker = "after both series";
    rows.watch(md5Hex(marker));
    a.must("store", {{"text", marker}});
    expectDelivered(marker, md5Hex(marker));
    for (const auto* series : {&oneByOne, &backToBack})
        for (const std::string& text : *series) {
            EXPECT_LE(fetchesOf(md5Hex(text)), 1) << text;
            EXPECT_EQ(storedRow(md5Hex(text)).content, text);
        }
}

}  // namespace

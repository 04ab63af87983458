// A clip from the service arriving over a row held here whose count cannot be
// read: through the pull's merge or the push channel's fetch, it is neither
// saved over the row nor taken, whether the read fails for a while or once.
// Once the read works the clip is taken as usual.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "api/pull_ops.h"
#include "api/push_ops.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/failing_reads.h"
#include "sync/mqtt_client.h"

namespace {

using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::failClipReads;
using norvane::test::FailingReads;
using norvane::test::makeClip;
using norvane::test::stdoutOf;
using norvane::test::WithFailingReads;

// How a clip from the service reaches the row; true when it was taken.
struct Arrival {
    const char* name;
    std::function<bool(const clipobj& incoming)> take;
    const char* taken;  // the row once the read works: history_id, timestamp, favourite
};

void PrintTo(const Arrival& a, std::ostream* os) { *os << a.name; }

const Arrival kArrivals[] = {
    {"PulledAndMerged",
     [](const clipobj& incoming) {
         return clip::response::store_readable_item(incoming) == clip::response::ItemStored::madeNewer;
     },
     "h2 200 300"},
    {"FetchedForAPushNotice",
     [](const clipobj& incoming) {
         auto reply = std::make_shared<clip::response::push_get>();
         reply->status = 200;
         reply->code = 0;
         reply->clip = incoming;
         return MqttClient::instance().onPushGet(reply, 0, incoming.file_hash);
     },
     "h2 200 0"},
};

class UnreadableHeldRow : public WithFailingReads<::testing::TestWithParam<Arrival>> {
protected:
    void SetUp() override {
        WithFailingReads::SetUp();
        stdoutOf([] { clipDatabase(); });
    }

    static std::vector<std::string> row() {
        return column("select history_id || ' ' || timestamp || ' ' || favourite || ' ' || type from history;");
    }
};

TEST_P(UnreadableHeldRow, TheArrivingClipIsNotTakenUntilTheRowReads) {
    clipobj held = makeClip("held here", 100, "text_txt+enc");
    held.history_id = "h1";
    ASSERT_TRUE(clipfile::save(held.content, held));
    dbkeeper::save(held);
    clipobj incoming = held;
    incoming.type = "text_txt";
    incoming.history_id = "h2";
    incoming.timestamp = 200;
    incoming.favourite = 300;
    const std::vector<std::string> before{"h1 100 0 text_txt+enc"};
    ASSERT_EQ(row(), before);

    const struct {
        const char* what;
        int times;  // failing reads; 0: until disarmed
    } faults[] = {{"a lasting fault", 0}, {"one failing read", 1}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        const int failedBefore = FailingReads::pagesFailed();
        failClipReads({"history_file_hash_category"}, SQLITE_IOERR_READ, fault.times);
        bool taken = true;
        stdoutOf([&] { taken = GetParam().take(incoming); });
        EXPECT_GT(FailingReads::pagesFailed(), failedBefore);
        FailingReads::disarm();
        EXPECT_FALSE(taken);
        EXPECT_EQ(row(), before);
        EXPECT_FALSE(fileExists(favouritePath(held.file_hash)));
    }

    EXPECT_TRUE(GetParam().take(incoming));
    EXPECT_EQ(row(), std::vector<std::string>{GetParam().taken + std::string(" text_txt+enc")});
}

// The incremental pull passes such a clip over and keeps its time stamp, so
// that the next pull asks for the clip again and takes it once the row reads.
class UnreadableHeldRowPull : public WithFailingReads<::testing::Test> {
protected:
    void SetUp() override {
        WithFailingReads::SetUp();
        stdoutOf([] { clipDatabase(); });
    }
};

TEST_F(UnreadableHeldRowPull, KeepsTheTimeStampUntilTheClipIsTaken) {
    clipobj held = makeClip("held here too", 100, "text_txt");
    held.history_id = "h1";
    ASSERT_TRUE(clipfile::save(held.content, held));
    dbkeeper::save(held);
    const std::string fresh = "a new clip in the same reply";
    const nlohmann::json reply = {
        {"code", 0},
        {"request_timestamp", 77},
        {"histories", nlohmann::json::array({
                          {{"content", held.content},
                           {"file_hash", held.file_hash},
                           {"timestamp", 200},
                           {"history_id", "h2"},
                           {"type", "text_txt"}},
                          {{"content", fresh}, {"file_hash", md5Hex(fresh)}, {"timestamp", 101}, {"history_id", "h3"}},
                      })},
    };
    SettingsStore::instance().setInt64(SettingKeys::request_timestamp, 3);
    const auto stamp = [] { return SettingsStore::instance().getInt64(SettingKeys::request_timestamp); };
    const auto rowOf = [](const std::string& hash) {
        return column("select history_id || ' ' || timestamp from history where file_hash = '" + hash + "';");
    };

    failClipReads({"history_file_hash_category"}, SQLITE_IOERR_READ, 1);
    clip::response::pull whileUnreadable;
    bool parsed = false;
    stdoutOf([&] { parsed = whileUnreadable.parse(reply.dump()); });
    FailingReads::disarm();
    EXPECT_TRUE(parsed);
    EXPECT_EQ(stamp(), 3);
    EXPECT_EQ(rowOf(held.file_hash), std::vector<std::string>{"h1 100"});
    EXPECT_EQ(rowOf(md5Hex(fresh)), std::vector<std::string>{"h3 101"});

    clip::response::pull onceItReads;
    stdoutOf([&] { parsed = onceItReads.parse(reply.dump()); });
    EXPECT_TRUE(parsed);
    EXPECT_EQ(stamp(), 77);
    EXPECT_EQ(rowOf(held.file_hash), std::vector<std::string>{"h2 200"});
    EXPECT_EQ(onceItReads.madeNewer, std::set<std::string>{held.file_hash});
}

INSTANTIATE_TEST_SUITE_P(Arrivals, UnreadableHeldRow, ::testing::ValuesIn(kArrivals),
                         [](const ::testing::TestParamInfo<Arrival>& info) { return std::string(info.param.name); });

}  // namespace

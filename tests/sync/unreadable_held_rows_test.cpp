// A clip from the service arriving over a row held here whose count cannot be
// read: through the pull's merge or the push channel's fetch, it is neither
// saved over the row nor taken, whether the read fails for a while or once.
// Once the read works the clip is taken as usual.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "api/pull_ops.h"
#include "api/push_ops.h"
#include "base/data_paths.h"
#include "base/file_utils.h"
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
    {"PulledAndMerged", [](const clipobj& incoming) { return clip::response::store_readable_item(incoming); },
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

INSTANTIATE_TEST_SUITE_P(Arrivals, UnreadableHeldRow, ::testing::ValuesIn(kArrivals),
                         [](const ::testing::TestParamInfo<Arrival>& info) { return std::string(info.param.name); });

}  // namespace

// Reading one history item of a service reply.
#include <gtest/gtest.h>

#include "api/push_ops.h"

// Checks how history_from_json turns one service item into a clipobj: which JSON types it
// converts, which it skips and which make it throw. The tables feed it parsed JSON directly, so
// neither a service nor a database takes part.
TEST(HistoryItem, ReadsEachMemberWithItsType) {
    struct Case {
        const char* text;
        const char* historyId;
        int64_t favourite;
        const char* type;
        bool throws;
    } cases[] = {
        {R"({"history_id":12,"favourite":-3,"type":"image"})", "12", -3, "image", false},
        {R"({"history_id":-4})", "-4", 0, "text", false},
        {R"({"history_id":"abc"})", "abc", 0, "text", false},
        {R"({"history_id":true,"type":"file"})", "", 0, "file", false},
        {R"({"favourite":2.7})", "", 2, "text", false},
        {R"(null)", "", 0, "text", false},
        {R"({})", "", 0, "text", false},
        {R"("text")", "", 0, "text", true},
        {R"({"type":3})", "", 0, "text", true},
    };
    for (const Case& c : cases) {
        const auto value = nlohmann::json::parse(c.text);
        if (c.throws) {
            EXPECT_THROW(clip::response::history_from_json(value), nlohmann::json::exception) << c.text;
            continue;
        }
        const clipobj item = clip::response::history_from_json(value);
        EXPECT_EQ(item.history_id, c.historyId) << c.text;
        EXPECT_EQ(item.favourite, c.favourite) << c.text;
        EXPECT_EQ(item.type, c.type) << c.text;
        EXPECT_EQ(item.category, "history");
    }
}

TEST(HistoryItem, NeverReadsTheLocalFields) {
    const clipobj item = clip::response::history_from_json(nlohmann::json::parse(
        R"({"secret":true,"file_size":9,"local_file_ok":true,"change_timestamp":4,"category":"favourite","file_ready":1})"));
    // The values in the text differ from the ones expected here, so a field copied from the reply
    // would show. category becomes "history" despite the "favourite" sent, and file_ready is the
    // one member taken over.
    EXPECT_FALSE(item.secert);
    EXPECT_EQ(item.file_size, 0);
    EXPECT_FALSE(item.local_file_ok);
    EXPECT_EQ(item.change_timestamp, 0);
    EXPECT_EQ(item.category, "history");
    EXPECT_EQ(item.file_ready, 1u);
}

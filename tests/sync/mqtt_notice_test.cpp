// Reading the push channel's notices: what each payload asks of this device.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/mqtt_client.h"

namespace {

using Kind = NoticeAction::Kind;
using json = nlohmann::json;

// The receiving device's token, handed to readNotice below. A notice carrying it asks for nothing,
// so the other rows use kOther to get past that check.
const std::string kOwn = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";
// Lower-case hex, 32 digits. The upper-case row of the table spells the same digits, so the letter
// case alone turns that delete into none.
const std::string kHash = "00112233445566778899aabbccddeeff";

std::string notice(const std::string& protocol, const json& data) {
    return json{{"protocol", protocol}, {"data", data}}.dump();
}

// The data of an update or upload that is complete but for the optional file_id and timestamp. The
// id is taken as JSON rather than text so that a row can pass a number, true, null or a list.
json item(const json& historyId) {
    return {{"device_token", kOther}, {"file_hash", kHash}, {"key_hash", ""}, {"history_id", historyId}};
}

// Works on its own copy, so the shared clear and remove stay intact from row to row. A member
// already there is replaced and a new one is added, as with "pad"; calls can be nested to change
// two.
json with(json data, const char* name, const json& value) {
    data[name] = value;
    return data;
}

// One row of the table. historyId is compared only when kind is fetch, so the other rows leave it
// empty.
struct Case {
    const char* what;
    std::string payload;
    Kind kind;
    std::string historyId = {};
};

TEST(MqttNotice, EachPayloadAsksWhatItsKindsAllow) {
    // Valid as it stands and asks for a pull. The rows derived from it differ in one respect each,
    // so a result of none can be traced to that change.
    const json clear = {{"device_token", kOther}, {"timestamp", 1700000000}};
    // The valid delete that the rows below spoil one member at a time; key_hash must be there and
    // be text, though its value here is no real hash.
    const json remove = {{"device_token", kOther}, {"file_hash", kHash}, {"key_hash", "k"}};
    // Ids come out as text: 12345 gives "12345", and 12.9 loses its fraction and gives "12", while
    // 1e300 fits no integer and gives none. A file_id of null or a timestamp of {} does not spoil
    // an update, but text in either does. The padded row is a valid delete apart from its 70000
    // spaces, which take it over 65536 bytes, so its size alone decides.
    const std::vector<Case> cases = {
        {"a clear", notice("history_clear", clear), Kind::pull},
        {"a clear at a fractional time", notice("history_clear", with(clear, "timestamp", 1.5)), Kind::pull},
        {"a clear with its time as text", notice("history_clear", with(clear, "timestamp", "1700000000")), Kind::none},
        {"a clear with its time as true", notice("history_clear", with(clear, "timestamp", true)), Kind::none},
        {"a clear without a time", notice("history_clear", {{"device_token", kOther}}), Kind::none},
        {"a delete", notice("history_delete", remove), Kind::pull},
        {"a delete with a ../ hash", notice("history_delete", with(remove, "file_hash", "../../x")), Kind::none},
        {"a delete with an upper-case hash",
         notice("history_delete", with(remove, "file_hash", "00112233445566778899AABBCCDDEEFF")), Kind::none},
        {"a delete without key_hash", notice("history_delete", {{"device_token", kOther}, {"file_hash", kHash}}),
         Kind::none},
        {"a delete with key_hash as a number", notice("history_delete", with(remove, "key_hash", 5)), Kind::none},
        {"an update, id a number", notice("history_push_put", item(12345)), Kind::fetch, "12345"},
        {"an update, id negative", notice("history_push_put", item(-7)), Kind::fetch, "-7"},
        {"an update, id a fraction", notice("history_push_put", item(12.9)), Kind::fetch, "12"},
        {"an update, id a text", notice("history_push_put", item("abc")), Kind::fetch, "abc"},
        {"an upload", notice("history_upload_file", item("5001")), Kind::fetch, "5001"},
        {"an update, id true", notice("history_push_put", item(true)), Kind::none},
        {"an update, id null", notice("history_push_put", item(nullptr)), Kind::none},
        {"an update, id []", notice("history_push_put", item(json::array())), Kind::none},
        {"an update, id {}", notice("history_push_put", item(json::object())), Kind::none},
        {"an update, id out of range", notice("history_push_put", item(1e300)), Kind::none},
        {"an update without an id",
         notice("history_push_put", {{"device_token", kOther}, {"file_hash", kHash}, {"key_hash", ""}}), Kind::none},
        {"file_id and timestamp that do not count",
         notice("history_push_put", with(with(item(7), "file_id", nullptr), "timestamp", json::object())), Kind::fetch,
         "7"},
        {"file_id as text", notice("history_push_put", with(item(7), "file_id", "12")), Kind::none},
        {"file_id as true", notice("history_push_put", with(item(7), "file_id", true)), Kind::none},
        {"timestamp as text", notice("history_upload_file", with(item(7), "timestamp", "5")), Kind::none},
        {"an update with a ../ hash", notice("history_push_put", with(item(7), "file_hash", "../x")), Kind::none},
        {"this device's own notice", notice("history_delete", with(remove, "device_token", kOwn)), Kind::none},
        {"device_token as a number", notice("history_delete", with(remove, "device_token", 1)), Kind::none},
        {"no device_token", notice("history_clear", {{"timestamp", 1}}), Kind::none},
        {"an unknown protocol", notice("history_move", remove), Kind::none},
        {"protocol as a number", json{{"protocol", 3}, {"data", remove}}.dump(), Kind::none},
        {"no data", json{{"protocol", "history_clear"}}.dump(), Kind::none},
        {"data a list", json{{"protocol", "history_clear"}, {"data", json::array({kOther})}}.dump(), Kind::none},
        {"a list at the top", "[1,2,3]", Kind::none},
        {"invalid JSON", "{\"protocol\": \"history_clear\", \"data\": {", Kind::none},
        {"trailing text", notice("history_clear", clear) + " x", Kind::none},
        {"a comment", "/* c */" + notice("history_clear", clear), Kind::none},
        {"an empty payload", "", Kind::none},
        {"a notice padded beyond 64 KiB", notice("history_delete", with(remove, "pad", std::string(70000, ' '))),
         Kind::none},
    };
    // The checks are EXPECT, not ASSERT, so a failing row does not hide those after it; c.what
    // names the row in the output.
    for (const Case& c : cases) {
        const NoticeAction action = readNotice(c.payload, kOwn);
        EXPECT_EQ(action.kind, c.kind) << c.what;
        // The id, hash and upload flag are checked for a fetch alone; for pull and none this test
        // demands nothing of them.
        if (c.kind == Kind::fetch) {
            EXPECT_EQ(action.historyId, c.historyId) << c.what;
            // Holds for every fetch row because each is built by item() and none of them replaces
            // file_hash.
            EXPECT_EQ(action.fileHash, kHash) << c.what;
            // The upload notice of a clip is told apart from its post.
            EXPECT_EQ(action.upload, c.payload.find("history_upload_file") != std::string::npos) << c.what;
        }
    }
}

}  // namespace

// The history push operations against build/tools/localcloud.
#include <gtest/gtest.h>

#include <limits>

#include "api/push_ops.h"
#include "api/signed_in_cloud.h"
#include "base/digests.h"
#include "store/clipfile.h"

using norvane::test::performAs;
using norvane::test::SignedInCloud;

namespace {

// The hash is the MD5 of the content, so tests that vary the content get separate rows. The fixed
// key_hash differs from the loaded key's, which lets the post test show which of the two goes out.
clipobj textClip(const std::string& content, const std::string& type = "text_txt+enc") {
    clipobj clip;
    clip.content = content;
    clip.file_hash = md5Hex(content);
    clip.timestamp = 1700000000;
    clip.type = type;
    clip.key_hash = "own-key-hash";
    return clip;
}

// Gives null when the request is refused before sending, so callers assert a reply where one is
// due and expect none where the clip must stay on the device.
std::shared_ptr<clip::response::push_post> post(const clipobj& clip) {
    auto request = std::make_shared<clip::request::push_post>();
    request->clip = clip;
    return performAs<clip::response::push_post>(request);
}

// Looks the row up by hash alone, so that what a test checks comes from the database and not from
// the clip it handed to post.
clipobj stored(const std::string& hash) {
    clipobj clip;
    clip.file_hash = hash;
    dbkeeper::fetch(clip);
    return clip;
}

class Push : public SignedInCloud {};

}  // namespace

TEST_F(Push, PostSendsTheClipAndRecordsTheServiceId) {
    const std::string content = "secret words";
    const clipobj clip = textClip(content, "text_txt+enc");
    dbkeeper::save(clip);
    const auto reply = post(clip);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 0) << reply->msg;

    // The log keeps the body as text inside its own JSON entry, so it has to be parsed a second
    // time.
    const auto body = nlohmann::json::parse(cloud.log().back()["body"].get<std::string>());
    const auto& history = body["history"];
    EXPECT_EQ(cloud.log().back()["method"], "POST");
    EXPECT_EQ(cloud.log().back()["path"], "/push/");
    EXPECT_FALSE(history.contains("secret"));
    // These members must be present even when they hold nothing yet, as history_id does on a first
    // post.
    for (const char* name : {"favourite", "file_ready", "file_size", "history_id"})
        EXPECT_TRUE(history.contains(name)) << name;
    EXPECT_EQ(history["history_id"], "");
    // The wire content is compared by decrypting it with the loaded key, and key_hash must name
    // that same key instead of the clip's own "own-key-hash".
    EXPECT_EQ(E2EEManager::instance().decryptText(history["content"]), content);
    EXPECT_EQ(history["key_hash"], E2EEManager::instance().keyHash());

    const clipobj local = stored(clip.file_hash);
    EXPECT_FALSE(local.history_id.empty());
    bool found = false;
    // The account comes back by value. Naming the copy keeps it alive while the loop walks a
    // reference into it.
    const nlohmann::json held = account();
    for (const auto& item : held["items"])
        if (item["history_id"] == local.history_id) found = item["file_hash"] == clip.file_hash;
    EXPECT_TRUE(found);
    EXPECT_EQ(local.file_ready, 0u);
}

// Content leaves the device only encrypted: a row without the tag (one that
// came in clear from elsewhere, or an old one) is never posted, and its
// change mark goes so that it is not offered again until it changes.
TEST_F(Push, AClipWithoutEncryptionIsNeverPosted) {
    for (const char* type : {"text_txt", "image_png+zip", "file_pdf+zip"}) {
        clipobj clip = textClip(std::string("plain words of ") + type, type);
        // A nonzero mark, so that the 0 read back below shows it was cleared.
        clip.change_timestamp = 42;
        dbkeeper::save(clip);
        // SetUp has already logged requests of its own, so the log is compared with its size here
        // and not with zero.
        const size_t before = cloud.log().size();
        EXPECT_FALSE(post(clip)) << type;
        EXPECT_EQ(cloud.log().size(), before) << type;
        EXPECT_EQ(stored(clip.file_hash).change_timestamp, 0) << type;
    }
}

// A reply that leaves out the encryption tag, or names another type, does
// not change how the clip leaves the device.
TEST_F(Push, TheReplyNeverRewritesTheClipsType) {
    for (const char* replied : {"text_txt", "image_png", ""}) {
        const clipobj clip = textClip(std::string("typed by the reply ") + replied, "text_txt+enc");
        dbkeeper::save(clip);
        // The id is a number here, yet the row must hold it as the text "12".
        const nlohmann::json reply = {
            {"code", 0},
            {"history", {{"history_id", 12}, {"file_hash", clip.file_hash}, {"type", replied}, {"key_hash", ""}}}};
        // The fault replaces the service's next reply, so it has to be set before the post.
        ASSERT_TRUE(cloud.fault({{"status", 200}, {"body", reply.dump()}}));
        ASSERT_TRUE(post(clip));
        const clipobj local = stored(clip.file_hash);
        EXPECT_EQ(local.history_id, "12") << replied;
        EXPECT_EQ(local.type, "text_txt+enc") << replied;
    }
}

// An acceptance that names no usable item is not one: the clip keeps its
// change mark for the next try instead of being taken as sent.
TEST_F(Push, AnAcceptanceWithoutAUsableItemDoesNotRead) {
    // The counter makes each content, and so each hash and row, different. An id stored in one
    // round could not hide in the next.
    int n = 0;
    // In turn: no history at all, a history that is no object, an item whose hash is malformed,
    // and an item with a hash but no id.
    for (const nlohmann::json& history :
         {nlohmann::json(), nlohmann::json(5), nlohmann::json({{"history_id", 9}, {"file_hash", "not a hash"}}),
          nlohmann::json({{"file_hash", std::string(32, 'a')}})}) {
        const clipobj clip = textClip("no usable item " + std::to_string(n++));
        dbkeeper::save(clip);
        nlohmann::json body = {{"code", 0}};
        if (!history.is_null()) body["history"] = history;
        ASSERT_TRUE(cloud.fault({{"status", 200}, {"body", body.dump()}}));
        const auto reply = post(clip);
        ASSERT_TRUE(reply);
        // A reply object still arrives, but its code 0 has been replaced by kUnread, so a caller
        // that looks at the code does not take the clip as sent.
        EXPECT_EQ(reply->code, clip::response::base::kUnread) << body.dump();
        EXPECT_EQ(stored(clip.file_hash).history_id, "") << body.dump();
    }
}

// A positive value is a mark and a negative one an unmark, and the larger magnitude wins. With 5
// here and -8 in the reply the unmark wins and is stored as 0; with -8 here and 5 in the reply the
// local unmark stays -8. The minimum int64_t has no positive counterpart in the type, so its
// magnitude cannot be had by plain negation.
TEST_F(Push, TheNewerFavouriteMarkWinsOnTheReply) {
    struct Case {
        int64_t local;
        int64_t item;
        int64_t result;
    } cases[] = {{0, -5, 0},
                 {5, 8, 8},
                 {8, -5, 8},
                 {5, -8, 0},
                 {-8, 5, -8},
                 // The oldest possible unmark still has the larger magnitude.
                 {5, std::numeric_limits<int64_t>::min(), 0}};
    for (const Case& c : cases) {
        // Both numbers go into the content, as in "fav 5 8", which gives every case a row of its
        // own.
        clipobj clip = textClip("fav " + std::to_string(c.local) + " " + std::to_string(c.item));
        clip.favourite = c.local;
        dbkeeper::save(clip);
        const nlohmann::json reply = {
            {"code", 0},
            {"history", {{"history_id", 9}, {"file_hash", clip.file_hash}, {"favourite", c.item}, {"file_ready", 1}}}};
        ASSERT_TRUE(cloud.fault({{"status", 200}, {"body", reply.dump()}}));
        ASSERT_TRUE(post(clip));
        const clipobj local = stored(clip.file_hash);
        EXPECT_EQ(local.favourite, c.result) << c.local << " " << c.item;
        EXPECT_EQ(local.history_id, "9");
        EXPECT_EQ(local.file_ready, 1u);
    }
}

// The service holds no item 77, so the update is answered with -10. The row then has to look like
// one that was not pushed, or later requests would go on naming a dead id.
TEST_F(Push, AnItemTheServiceLostLosesItsRemoteMarks) {
    clipobj clip = textClip("lost item");
    clip.history_id = "77";
    clip.file_ready = 1;
    dbkeeper::save(clip);
    dbkeeper::set_file_ready(clip);
    auto request = std::make_shared<clip::request::push_put>();
    request->clip = clip;
    const auto reply = performAs<clip::response::push_put>(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, -10);
    EXPECT_EQ(cloud.log().back()["method"], "PUT");
    // Compared as text, which pins the member order and shows that the update carries no content.
    EXPECT_EQ(cloud.log().back()["body"],
              R"({"history":{"file_hash":")" + clip.file_hash + R"(","history_id":"77","timestamp":1700000000}})");
    const clipobj local = stored(clip.file_hash);
    EXPECT_EQ(local.history_id, "");
    EXPECT_EQ(local.file_ready, 0u);
    EXPECT_EQ(local.key_hash, "");
}

TEST_F(Push, DeleteRemovesTheRowsAndTheDataFile) {
    clipobj clip = textClip("to be deleted");
    dbkeeper::save(clip);
    ASSERT_TRUE(post(clip));
    // Reloaded because the id was written to the row by the post; the clip built above still has
    // none, and the delete needs it.
    clip = stored(clip.file_hash);
    // The post alone is not relied on to leave a data file, so one is written here for the delete
    // to remove.
    ASSERT_TRUE(clipfile::save(clip.content, clip));
    ASSERT_TRUE(clip.file_path_exist());

    auto request = std::make_shared<clip::request::push_delete>();
    request->clip = clip;
    const auto reply = performAs<clip::response::push_delete>(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 0);
    EXPECT_EQ(cloud.log().back()["method"], "DELETE");
    const std::string query = cloud.log().back()["query"];
    // Cutting at the last ampersand checks that the id is the final parameter, with nothing after
    // it.
    EXPECT_EQ(query.substr(query.rfind('&')), "&history_id=" + clip.history_id);
    EXPECT_TRUE(dbkeeper::exists(clip).absent());
    EXPECT_FALSE(clip.file_path_exist());
    EXPECT_TRUE(account()["items"].empty());
}

TEST_F(Push, OverQuotaDeliversTheTrafficNumbersOnly) {
    // With 2 of 5 used, the clip's content is past what is left.
    ASSERT_TRUE(cloud.setUser("tokA", {{"upload_size", 2}, {"upload_limit", 5}}));
    const clipobj clip = textClip("longer than five");
    dbkeeper::save(clip);
    const auto reply = post(clip);
    ASSERT_TRUE(reply);
    // An HTTP error status still yields a reply object, so the caller can read the two traffic
    // numbers from it. The nonzero code keeps the row without an id.
    EXPECT_EQ(reply->status, 402);
    EXPECT_NE(reply->code, 0);
    EXPECT_EQ(reply->upload_size, 2);
    EXPECT_EQ(reply->upload_limit, 5);
    EXPECT_EQ(stored(clip.file_hash).history_id, "");
}

TEST_F(Push, RefusedRequestsNeverArrive) {
    const size_t before = cloud.log().size();
    // A get with an id but no file_hash is incomplete and is refused before any transfer.
    auto get = std::make_shared<clip::request::push_get>();
    get->history_id = "5";
    EXPECT_FALSE(performAs<clip::response::push_get>(get));

    // Without a key nothing can be encrypted, so the post is refused, and so is clear_history. The
    // single log comparison at the end covers the three refusals.
    E2EEManager::instance().clearKey();
    EXPECT_FALSE(post(textClip("no key")));
    auto clear = std::make_shared<clip::request::clear_history>();
    EXPECT_FALSE(performAs<clip::response::clear_history>(clear));
    EXPECT_EQ(cloud.log().size(), before);
}

TEST_F(Push, GetFetchesTheItemTheServiceHolds) {
    const clipobj clip = textClip("fetch me");
    dbkeeper::save(clip);
    ASSERT_TRUE(post(clip));
    auto get = std::make_shared<clip::request::push_get>();
    // The service chooses the id, so it is read from the row that the post updated.
    get->history_id = stored(clip.file_hash).history_id;
    get->file_hash = clip.file_hash;
    const auto reply = performAs<clip::response::push_get>(get);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 0);
    // The reply hands over the content still encrypted; decrypting it is left to the caller.
    EXPECT_EQ(E2EEManager::instance().decryptText(reply->clip.content), "fetch me");
    EXPECT_EQ(reply->clip.history_id, get->history_id);
    const std::string query = cloud.log().back()["query"];
    EXPECT_NE(query.find("&history_id=" + get->history_id + "&file_hash=" + clip.file_hash), std::string::npos);
}

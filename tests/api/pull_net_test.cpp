// The incremental pull against build/tools/localcloud.
#include <gtest/gtest.h>

#include "api/pull_ops.h"
#include "api/signed_in_cloud.h"
#include "base/digests.h"
#include "store/clipfile.h"

using norvane::test::performAs;
using norvane::test::SignedInCloud;

namespace {

// The result is null when the request was not sent, which the tests without a key rely on.
std::shared_ptr<clip::response::pull> pull() {
    return performAs<clip::response::pull>(std::make_shared<clip::request::pull>());
}

// Looks a clip up by its file_hash alone; the other members come from the store.
clipobj stored(const std::string& hash) {
    clipobj clip;
    clip.file_hash = hash;
    dbkeeper::fetch(clip);
    return clip;
}

// A local clip with its data file, as a synced clip is kept.
clipobj keptClip(const std::string& content, int64_t timestamp, const std::string& historyId, int64_t favourite) {
    // The hash is taken from the content, so the clip can be found again by content. The flag for
    // the local file is set last, once the file has been saved.
    clipobj clip;
    clip.content = content;
    clip.file_hash = md5Hex(content);
    clip.timestamp = timestamp;
    clip.history_id = historyId;
    clip.favourite = favourite;
    dbkeeper::save(clip);
    clipfile::save(content, clip);
    clip.set_local_file_ok(true);
    return clip;
}

class Pull : public SignedInCloud {};

}  // namespace

TEST_F(Pull, SendsZeroFirstThenTheStampTheServiceReturned) {
    // Without a stored stamp the pull has to start from zero, whatever an earlier test left in the
    // shared settings.
    SettingsStore::instance().remove(SettingKeys::request_timestamp);
    auto first = pull();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->code, 0);
    const int64_t stamp = SettingsStore::instance().getInt64(SettingKeys::request_timestamp);
    EXPECT_GT(stamp, 0);
    ASSERT_TRUE(pull());
    // The service's own list shows both requests: 0 first, then the stamp that its first answer
    // had put into the settings.
    EXPECT_EQ(account()["request_timestamps"], nlohmann::json::array({0, stamp}));
    // Takes the text from the last "&" on, so the stamp must also be the last parameter of the
    // query.
    const std::string query = cloud.log().back()["query"];
    EXPECT_EQ(query.substr(query.rfind('&')), "&last_request_timestamp=" + std::to_string(stamp));
}

TEST_F(Pull, StoresItemsAsPlainTextAndPassesOverWhatCannotBeRead) {
    auto& keys = E2EEManager::instance();
    const std::string sealed = "sealed text", plain = "plain text";
    // Five items: one sealed under the loaded key, one plain, one whose content is not what its
    // form calls for, one under an unknown key hash, and one that names the loaded key but cannot
    // be opened with it. Only the first two are to be stored.
    const nlohmann::json items = nlohmann::json::array({
        {{"content", keys.encryptText(sealed)},
         {"key_hash", keys.keyHash()},
         {"file_hash", md5Hex(sealed)},
         {"timestamp", 100},
         {"history_id", 1},
         {"type", "text_txt+enc"}},
        {{"content", plain}, {"key_hash", ""}, {"file_hash", md5Hex(plain)}, {"timestamp", 101}, {"history_id", 2}},
        {{"content", "not hex"},
         {"file_hash", "ABCDEF0123456789ABCDEF0123456789"},
         {"timestamp", 102},
         {"history_id", 3}},
        {{"content", "bXlzdGVyeQ=="},
         {"key_hash", std::string(64, 'f')},
         {"file_hash", md5Hex("mystery")},
         {"timestamp", 103},
         {"history_id", 4},
         {"file_ready", 1}},
        {{"content", "broken"},
         {"key_hash", keys.keyHash()},
         {"file_hash", md5Hex("broken")},
         {"timestamp", 104},
         {"history_id", 5},
         {"file_ready", 1}},
    });
    ASSERT_TRUE(cloud.setUser("tokA", {{"items", items}}));
    const auto reply = pull();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 0);

    // The sealed item must look just like the plain one afterwards: readable text both in the
    // store and in the data file.
    for (const std::string& content : {sealed, plain}) {
        const clipobj local = stored(md5Hex(content));
        EXPECT_EQ(local.content, content);
        EXPECT_TRUE(local.local_file_ok) << content;
        EXPECT_EQ(*clipfile::read(local), content);
    }
    // The service sends the id as the number 1, while the store keeps it as text.
    EXPECT_EQ(stored(md5Hex(sealed)).history_id, "1");
    for (const std::string& hash :
         {std::string("ABCDEF0123456789ABCDEF0123456789"), md5Hex("mystery"), md5Hex("broken")}) {
        // The unreadable items leave no row behind, although the pull as a whole reported code 0
        // and the items around them were taken.
        clipobj absent;
        absent.file_hash = hash;
        EXPECT_TRUE(dbkeeper::exists(absent).absent()) << hash;
    }
}

TEST_F(Pull, DeletionsAndTheClearMarkSpareFavourites) {
    // The clear mark below is 1000. The clip at 10 falls under it, the favourite at 10 is spared,
    // and the one at 2000 is newer than the mark.
    const clipobj gone = keptClip("deleted elsewhere", 500, "21", 0);
    const clipobj old = keptClip("old clip", 10, "22", 0);
    const clipobj oldFavourite = keptClip("old favourite", 10, "23", 30);
    const clipobj recent = keptClip("recent clip", 2000, "24", 0);
    // Only the first action removes something. The "put" must leave clip 24 alone, and a "del"
    // without a history_id must not match any clip.
    ASSERT_TRUE(cloud.setUser("tokA", {{"actions", nlohmann::json::array({{{"action", "del"}, {"history_id", 21}},
                                                                          {{"action", "put"}, {"history_id", 24}},
                                                                          {{"action", "del"}}})},
                                       {"clear_all_ts", 1000}}));
    const auto reply = pull();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 0);
    EXPECT_TRUE(dbkeeper::exists(gone).absent());
    // The data file has to go together with the row.
    EXPECT_FALSE(gone.file_path_exist());
    EXPECT_TRUE(dbkeeper::exists(old).absent());
    EXPECT_TRUE(dbkeeper::exists(oldFavourite).present());
    EXPECT_TRUE(dbkeeper::exists(recent).present());
}

TEST_F(Pull, AKeyRecordThatDiffersAppliesNothing) {
    const clipobj kept = keptClip("kept clip", 10, "31", 0);
    E2EEKeyRecord other = record;
    // A single differing field is enough to make the record count as another one.
    other.cipher_hash = std::string(64, '0');
    const std::string plain = "would arrive";
    ASSERT_TRUE(cloud.setUser(
        "tokA",
        {{"key", other.toJson()},
         {"items", nlohmann::json::array({{{"content", plain}, {"file_hash", md5Hex(plain)}, {"timestamp", 50}}})},
         {"clear_all_ts", 1000}}));
    // A known stamp makes it visible below that the refused reply did not move it.
    SettingsStore::instance().setInt64(SettingKeys::request_timestamp, 3);
    const auto reply = pull();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, clip::response::pull::kKeyMismatch);
    // The clip at 10 would have fallen to the clear mark of 1000, so its presence shows that the
    // mark was not applied either.
    EXPECT_TRUE(dbkeeper::exists(kept).present());
    clipobj absent;
    absent.file_hash = md5Hex(plain);
    EXPECT_TRUE(dbkeeper::exists(absent).absent());
    EXPECT_EQ(SettingsStore::instance().getInt64(SettingKeys::request_timestamp), 3);
    // After the mismatch the manager no longer counts as ready, so the key held here is not used
    // further.
    EXPECT_FALSE(E2EEManager::instance().isReady());
}

TEST_F(Pull, IsNotSentWithoutTheServiceKey) {
    SettingsStore::instance().remove(SettingKeys::encrypt_public_key);
    // The null reply alone would not tell a request that was held back from one that failed on its
    // way; the unchanged log does.
    const size_t before = cloud.log().size();
    EXPECT_FALSE(pull());
    EXPECT_EQ(cloud.log().size(), before);
}

// Without the data key nothing under it can be read: the pull is not sent, so
// the time stamp cannot move past clips this device has not taken.
TEST_F(Pull, IsNotSentWithoutALoadedDataKey) {
    SettingsStore::instance().setInt64(SettingKeys::request_timestamp, 3);
    E2EEManager::instance().clearKey();
    const size_t before = cloud.log().size();
    EXPECT_FALSE(pull());
    EXPECT_EQ(cloud.log().size(), before);
    EXPECT_EQ(SettingsStore::instance().getInt64(SettingKeys::request_timestamp), 3);
}

// The key can go while a reply is on its way: the items it held come again.
TEST_F(Pull, AReplyWhoseItemsWaitForTheKeyLeavesTheTimeStamp) {
    auto& keys = E2EEManager::instance();
    const std::string sealedText = "sealed while the key went away", plain = "plain text arrives";
    // The reply is put together while the key is still loaded, because encryptText and keyHash
    // need it.
    const nlohmann::json reply = {
        {"code", 0},
        {"request_timestamp", 77},
        {"histories", nlohmann::json::array({
                          {{"content", keys.encryptText(sealedText)},
                           {"key_hash", keys.keyHash()},
                           {"file_hash", md5Hex(sealedText)},
                           {"timestamp", 100},
                           {"history_id", 1},
                           {"type", "text_txt+enc"}},
                          {{"content", plain}, {"file_hash", md5Hex(plain)}, {"timestamp", 101}, {"history_id", 2}},
                      })},
    };
    SettingsStore::instance().setInt64(SettingKeys::request_timestamp, 3);
    keys.clearKey();
    clip::response::pull whileLocked;
    // Calling parse directly puts the loss of the key exactly between request and reply. It still
    // returns true: waiting items do not make the reply a failure.
    EXPECT_TRUE(whileLocked.parse(reply.dump()));
    EXPECT_EQ(SettingsStore::instance().getInt64(SettingKeys::request_timestamp), 3);
    // The plain item is stored at once even though the stamp stays at 3; only the sealed one has
    // to wait.
    EXPECT_EQ(stored(md5Hex(plain)).content, plain);
    clipobj waiting;
    waiting.file_hash = md5Hex(sealedText);
    EXPECT_TRUE(dbkeeper::exists(waiting).absent());

    // The same reply without items under a key moves it.
    nlohmann::json clearOnly = reply;
    // Removes the sealed item, which is the first, and leaves the plain one, so nothing waits for
    // the key and the stamp moves from 3 to 77.
    clearOnly["histories"].erase(0);
    clip::response::pull plainReply;
    EXPECT_TRUE(plainReply.parse(clearOnly.dump()));
    EXPECT_EQ(SettingsStore::instance().getInt64(SettingKeys::request_timestamp), 77);
}

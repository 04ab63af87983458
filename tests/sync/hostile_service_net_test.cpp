// The push and file workers against a service that answers with items whose
// encryption tags have been stripped: the clip keeps its own type, and no
// plaintext reaches the service, neither in what it logged nor in the files
// it stores.
#include <gtest/gtest.h>

#include "api/pull_ops.h"
#include "base/base64.h"
#include "sync/worker_fixture.h"

using norvane::test::WorkerCloud;

namespace {

class HostileService : public WorkerCloud {
protected:
    // Whether `needle` shows anywhere in what the service saw or keeps: the
    // requests it logged and its accounts, with every stored file decoded.
    bool serviceHolds(const std::string& needle) {
        if (cloud.log().dump().find(needle) != std::string::npos) return true;
        const nlohmann::json users = cloud.users();
        if (users.dump().find(needle) != std::string::npos) return true;
        for (const auto& [email, account] : users.items())
            for (const auto& [hash, stored] : account.value("files", nlohmann::json::object()).items())
                if (stored.is_string() &&
                    base64DecodeOrEmpty(stored.get<std::string>()).find(needle) != std::string::npos)
                    return true;
        return false;
    }
};

TEST_F(HostileService, RepliesWithoutTheEncryptionTagLeakNothing) {
    ASSERT_TRUE(cloud.fault({{"strip_enc", true}, {"count", 1000}}));
    const std::string secret = "the account number is 0042-7781";
    const clipobj clip = textClip(secret, 1700000100);
    ASSERT_TRUE(pushUntilIdle());
    ASSERT_TRUE(filesUntilIdle());
    settle();
    EXPECT_FALSE(stored(clip.file_hash).history_id.empty());
    EXPECT_EQ(stored(clip.file_hash).type, "text_txt+enc");

    // The incremental pull brings the item back with its tags stripped too.
    SettingsStore::instance().remove(SettingKeys::request_timestamp);
    const auto pulled = ApiClient::instance().perform(std::make_shared<clip::request::pull>());
    ASSERT_TRUE(pulled);
    EXPECT_EQ(stored(clip.file_hash).type, "text_txt+enc");

    // Changed again: whatever goes out now goes encrypted, or not at all.
    setChangeMark(clip.file_hash, 1700000200);
    ASSERT_TRUE(pushUntilIdle());
    ASSERT_TRUE(filesUntilIdle());
    settle();
    EXPECT_EQ(stored(clip.file_hash).type, "text_txt+enc");
    EXPECT_FALSE(serviceHolds(secret));
    EXPECT_FALSE(serviceHolds(base64Encode(secret.data(), secret.size())));
}

}  // namespace

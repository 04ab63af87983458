// The data-key operations against build/tools/localcloud.
#include <gtest/gtest.h>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/key_ops.h"
#include "api/localcloud_process.h"
#include "api/signed_in_cloud.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"

using norvane::test::LocalCloud;
using norvane::test::performAs;

namespace {

SettingsStore& settings() { return SettingsStore::instance(); }

class DataKey : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here ends SetUp at once, and gtest then skips the test body, so no
        // request goes out to a service that has no port.
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        // The port differs from run to run and SettingsStore is a singleton shared by the tests,
        // so the address has to be set again before the first request of each test.
        settings().setString(SettingKeys::config_api_root, cloud.root());
        ASSERT_EQ(performAs<clip::response::sync_pbk>(std::make_shared<clip::request::sync_pbk>())->code, 0);
        auto reg = std::make_shared<clip::request::registor>();
        reg->username = kUser;
        reg->password = kPassword;
        const auto account = performAs<clip::response::registor>(reg);
        ASSERT_TRUE(account);
        ASSERT_EQ(account->code, 0);
        // Token and id are stored only after the registration is known to have succeeded; from
        // here on requests are made as this account.
        settings().setString(SettingKeys::user_token, account->token);
        settings().setString(SettingKeys::user_id, account->user_id);
    }

    // Asks the service again on each call, so it shows what the service holds at that moment
    // rather than what this side believes it sent.
    nlohmann::json serviceRecord() { return cloud.users()[kUser]["key"]; }

    // Uploads a first record made under the PIN and makes it current.
    E2EEKeyRecord pushFirstKey(const std::string& pin) {
        auto& keys = E2EEManager::instance();
        const E2EEKeyRecord record = keys.createKey(pin);
        auto push = std::make_shared<clip::request::zero_push>();
        push->set_key_dict(record);
        const auto reply = performAs<clip::response::zero_push>(push);
        EXPECT_TRUE(reply);
        // The ASSERT macros need a function that returns void. A missing reply is therefore only
        // recorded, and this check keeps the null pointer from being read.
        if (reply) {
            EXPECT_EQ(reply->code, 0) << reply->msg;
        }
        // createKey only prepares a key and commitKey makes it current. The record was copied out
        // before, so callers can compare it with the service's copy later.
        keys.commitKey();
        return record;
    }

    static constexpr const char* kUser = "kim@example.org";
    static constexpr const char* kPassword = "account pass";
    LocalCloud cloud;
};

}  // namespace

TEST_F(DataKey, TheThreeKeyRequestsDifferByVerbOnly) {
    // With no record on the service the answer is still a parsed reply, with code 404 and an
    // incomplete cipher. A null reply would mean something else: that the request was refused
    // before sending.
    const auto none = performAs<clip::response::zero_get>(std::make_shared<clip::request::zero_get>());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->code, 404);
    EXPECT_TRUE(none->cipher.incomplete());

    const E2EEKeyRecord record = pushFirstKey("1234");
    EXPECT_EQ(serviceRecord(), record.toJson());
    // serviceRecord() has just used a control path, yet the last entry is expected to be the PUT:
    // control requests do not count in this log.
    auto log = cloud.log();
    EXPECT_EQ(log.back()["method"], "PUT");
    // Compares the dumped text, so the body must be this one member and nothing more.
    EXPECT_EQ(log.back()["body"], nlohmann::json({{"key_dict", record.toJson()}}).dump());

    const auto fetched = performAs<clip::response::zero_get>(std::make_shared<clip::request::zero_get>());
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->code, 0);
    EXPECT_EQ(fetched->cipher.toJson(), record.toJson());

    struct Case {
        std::string newPin;
        std::string lastPin;
        int code;
    } cases[] = {{"9999", "0000", 401}, {"9999", "1234", 0}};
    // The wrong PIN goes first. Its 401 must leave the record as it was, or "1234" would not open
    // it in the second case; after that success "1234" is no longer the current PIN.
    for (const Case& c : cases) {
        auto modify = std::make_shared<clip::request::zero_modify>();
        modify->set_pwd(c.newPin);
        modify->set_last_pwd(c.lastPin);
        const auto reply = performAs<clip::response::zero_modify>(modify);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, c.code) << c.lastPin;
        // The current PIN travels as its hash, in the refused request as well as in the accepted
        // one.
        const auto body = nlohmann::json::parse(cloud.log().back()["body"].get<std::string>());
        EXPECT_EQ(body["last_pwd_hash"], E2EEManager::pinHash(c.lastPin));
    }
    log = cloud.log();
    // Keeps only the requests to the key path, in order: the GET that found nothing, the PUT, the
    // GET that found the record, and one POST per case. The refused POST is logged too.
    std::vector<std::string> verbs;
    for (const auto& entry : log)
        if (entry["path"] == "/key/") verbs.push_back(entry["method"]);
    EXPECT_EQ(verbs, (std::vector<std::string>{"GET", "PUT", "GET", "POST", "POST"}));

    // The service now holds the key wrapped under the new PIN: the old one no longer opens it.
    E2EEManager::instance().commitKey();
    // An equal key_hash with a different cipher shows that the data key itself stayed and only its
    // wrapping changed.
    EXPECT_EQ(serviceRecord()["key_hash"], record.key_hash);
    EXPECT_NE(serviceRecord()["cipher"], record.cipher);
    auto again = std::make_shared<clip::request::zero_modify>();
    again->set_pwd("5555");
    again->set_last_pwd("1234");
    EXPECT_EQ(performAs<clip::response::zero_modify>(again)->code, 401);
}

TEST_F(DataKey, RebuildNeedsTheAccountPassword) {
    pushFirstKey("1234");
    // A second record under another PIN. It differs from the one just pushed, so the comparison
    // after the loop holds only if the rebuild replaced the service's record.
    const E2EEKeyRecord fresh = E2EEManager::instance().createKey("4321");
    struct Case {
        std::string password;
        int code;
    } cases[] = {{"not it", 1001}, {kPassword, 0}};
    // The wrong password is tried first, so the accepted request also shows that a refusal does
    // not block a later attempt.
    for (const Case& c : cases) {
        auto revert = std::make_shared<clip::request::zero_revert>();
        revert->set_key_dict(fresh);
        revert->set_pwd(c.password);
        const auto reply = performAs<clip::response::zero_revert>(revert);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, c.code) << c.password;
        const auto entry = cloud.log().back();
        EXPECT_EQ(entry["path"], "/revert_key/");
        // The password must not appear as readable text anywhere in the body, whether it is right
        // or wrong.
        EXPECT_EQ(entry["body"].get<std::string>().find(c.password), std::string::npos);
    }
    EXPECT_EQ(serviceRecord(), fresh.toJson());

    // Without the service's key the body holds the record alone.
    settings().remove(SettingKeys::encrypt_public_key);
    auto revert = std::make_shared<clip::request::zero_revert>();
    revert->set_key_dict(fresh);
    revert->set_pwd(kPassword);
    // Builds the body without sending it. The password is set, yet the text must equal the record
    // alone, so it is neither sent in clear nor under a name of its own.
    revert->build_body();
    EXPECT_EQ(revert->body, nlohmann::json({{"key_dict", fresh.toJson()}}).dump());
}

TEST_F(DataKey, RefusedRequestsNeverArriveAndPrepareNothing) {
    const E2EEKeyRecord record = pushFirstKey("1234");
    // Counted after the first push, so the one comparison at the end covers all three refusals
    // below.
    const size_t before = cloud.log().size();

    E2EEKeyRecord partial = record;
    // One empty field is enough to make the record incomplete and the push refused.
    partial.cipher_hash.clear();
    auto push = std::make_shared<clip::request::zero_push>();
    push->set_key_dict(partial);
    EXPECT_FALSE(performAs<clip::response::zero_push>(push));

    auto modify = std::make_shared<clip::request::zero_modify>();
    // The current PIN is right, so the empty new PIN is the only reason left for the refusal.
    modify->set_pwd("");
    modify->set_last_pwd("1234");
    EXPECT_FALSE(performAs<clip::response::zero_modify>(modify));
    const std::string cipherHash = E2EEManager::instance().cipherHash();
    // commitKey would switch to a prepared key if the refused change had left one behind; an
    // unchanged cipherHash shows that it had not.
    E2EEManager::instance().commitKey();
    EXPECT_EQ(E2EEManager::instance().cipherHash(), cipherHash);

    auto revert = std::make_shared<clip::request::zero_revert>();
    // The record is complete but no password is set, and that alone stops the request.
    revert->set_key_dict(record);
    EXPECT_FALSE(performAs<clip::response::zero_revert>(revert));
    EXPECT_EQ(cloud.log().size(), before);
}

// A fixture for operations that need a signed-in user with a loaded data key:
// build/tools/localcloud with the token "tokA", the service's public key
// fetched, and a data key made, uploaded and committed.
#pragma once

#include <gtest/gtest.h>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/key_ops.h"
#include "api/localcloud_process.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"

namespace norvane::test {

// Null means either that the client gave no reply or that the reply is not of the type asked for;
// callers cannot tell the two apart.
template <class Reply>
std::shared_ptr<Reply> performAs(const std::shared_ptr<clip::request::base>& request) {
    return std::dynamic_pointer_cast<Reply>(ApiClient::instance().perform(request));
}

class SignedInCloud : public ::testing::Test {
protected:
    // The service is started while the fixture is constructed, so SetUp can already ask whether it
    // is running and where its root is.
    explicit SignedInCloud(std::vector<std::string> args = {}) : cloud(withToken(std::move(args))) {}

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may count on the
        // state built here.
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        registerSimpleExtension();
        SettingsStore& settings = SettingsStore::instance();
        settings.setString(SettingKeys::config_api_root, cloud.root());
        settings.setString(SettingKeys::config_ca_file, localCloudCa().string());
        settings.setString(SettingKeys::user_token, "tokA");
        settings.setString(SettingKeys::user_id, "7");
        const auto pbk = performAs<clip::response::sync_pbk>(std::make_shared<clip::request::sync_pbk>());
        ASSERT_TRUE(pbk);
        auto& keys = E2EEManager::instance();
        record = keys.createKey("1234");
        keys.commitKey();
        ASSERT_TRUE(keys.isReady());
        auto push = std::make_shared<clip::request::zero_push>();
        // The record uploaded belongs to the key just committed, so the account on the service and
        // the local key manager agree. It stays in a member for tests that need it later.
        push->set_key_dict(record);
        const auto pushed = performAs<clip::response::zero_push>(push);
        ASSERT_TRUE(pushed);
        ASSERT_EQ(pushed->code, 0);
    }

    // The service's account of "tokA".
    nlohmann::json account() { return cloud.users()["tokA@localcloud"]; }

    // Static because it runs while the fixture's members are still being initialised. The token is
    // added after the arguments a derived fixture passes.
    static std::vector<std::string> withToken(std::vector<std::string> args) {
        args.insert(args.end(), {"--token", "tokA"});
        return args;
    }

    LocalCloud cloud;
    E2EEKeyRecord record;
};

}  // namespace norvane::test

// Start-up and account operations against build/tools/localcloud.
#include <gtest/gtest.h>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/file_ops.h"
#include "api/localcloud_process.h"
#include "api/signed_in_cloud.h"
#include "app/my_app.h"
#include "base/base64.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

using norvane::test::LocalCloud;
using norvane::test::performAs;

namespace {

SettingsStore& settings() { return SettingsStore::instance(); }

class Account : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp makes gtest skip the test body, so no test runs against a
        // service that did not start.
        ASSERT_TRUE(cloud.started()) << "build/tools/localcloud did not start";
        settings().setString(SettingKeys::config_api_root, cloud.root());
    }

    // The service's public key, fetched as the sign-in page does first.
    void fetchKey() {
        const auto reply = performAs<clip::response::sync_pbk>(std::make_shared<clip::request::sync_pbk>());
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->code, 0);
        // Reading the reply already stores the key: the setting holds the 32 decoded bytes, not
        // the base64 text. A fatal assertion here leaves only this helper, and the calling test
        // goes on.
        ASSERT_EQ(settings().read(SettingKeys::encrypt_public_key).size(), 32u);
    }

    template <class Request, class Reply>
    std::shared_ptr<Reply> credentials(const std::string& user, const std::string& password) {
        // The result is null when the request is refused before sending or gets no reply; callers
        // assert on it before reading a code.
        auto request = std::make_shared<Request>();
        request->username = user;
        request->password = password;
        return performAs<Reply>(request);
    }

    // gtest builds a new fixture for each test, so log counts and positions below concern only
    // that test's own requests.
    LocalCloud cloud{{"--token", "tokA"}};
};

}  // namespace

TEST_F(Account, InitIsAGetWithTheEscapedDeviceNameAndItsReplyIsKept) {
    auto request = std::make_shared<clip::request::init>();
    request->device_name = "my box 电脑";
    auto reply = performAs<clip::response::init>(request);
    ASSERT_TRUE(reply);
    const auto entry = cloud.log().back();
    EXPECT_EQ(entry["method"], "GET");
    EXPECT_EQ(entry["path"], "/init/");
    const std::string query = entry["query"];
    // Taking everything from the parameter to the end also proves that it comes last in the query.
    // The space becomes %20 and the two Chinese characters their six UTF-8 bytes.
    EXPECT_EQ(query.substr(query.find("&device_name=")), "&device_name=my%20box%20%E7%94%B5%E8%84%91");
    EXPECT_EQ(entry["body"], "");

    onInitResponse(reply, 0);
    // The setting holds raw bytes while the reply carries base64, so the stored key is encoded
    // again for the comparison.
    EXPECT_EQ(base64Encode(settings().read(SettingKeys::encrypt_public_key).data(), 32), reply->public_key);
    EXPECT_EQ(settings().getString(SettingKeys::init_homepage), "https://norvane.app/");
    EXPECT_EQ(settings().getString(SettingKeys::init_datasafe), "https://norvane.app/datasafe");
    EXPECT_EQ(settings().getString(SettingKeys::init_help_member), "https://norvane.app/member");
    EXPECT_EQ(settings().getString(SettingKeys::init_help_home_url), "https://norvane.app/help");

    // What a failed or missing reply brings changes nothing.
    reply->code = 5;
    // The changed address shows whether a reply with a non-zero code is stored; the homepage must
    // stay as the first call left it.
    reply->homepage = "https://other/";
    onInitResponse(reply, 0);
    onInitResponse(nullptr, ApiClient::kNoReply);
    EXPECT_EQ(settings().getString(SettingKeys::init_homepage), "https://norvane.app/");
}

TEST_F(Account, InitWithAnExpiredTokenSignsOutAndStillKeepsTheAddresses) {
    // The service was started with tokA, so this token is unknown to it.
    settings().setString(SettingKeys::user_token, "gone");
    settings().setString(SettingKeys::user_id, "7");
    auto reply = performAs<clip::response::init>(std::make_shared<clip::request::init>());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->token_expire, 1);
    // The HTTP status was 200, so it is the reply's token_expire that ends the session here. The
    // addresses in the same reply are stored all the same.
    onInitResponse(reply, 0);
    EXPECT_FALSE(AppInfo::isLoggedIn());
    EXPECT_EQ(settings().getString(SettingKeys::init_feedback), "https://norvane.app/feedback");
}

TEST_F(Account, ThePublicKeyIsAGetSignedOverNull) {
    fetchKey();
    const auto entry = cloud.log().back();
    EXPECT_EQ(entry["method"], "GET");
    EXPECT_EQ(entry["path"], "/public_key/");
    EXPECT_EQ(entry["signature"], "ok");
    // A GET with an empty body elsewhere carries 0 here; this one has 1, as requests signed over a
    // body do.
    EXPECT_EQ(entry["headers"]["st"], "1");
}

TEST_F(Account, RegistrationAndSignInCarryOnlyTheSealedDigest) {
    fetchKey();
    const std::string user = "ann@example.org";
    const std::string password = "Pa55 word";
    const auto registered = credentials<clip::request::registor, clip::response::registor>(user, password);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->code, 0) << registered->msg;
    EXPECT_FALSE(registered->token.empty());
    const auto account = cloud.users()[user];
    // The service ends up with the md5 of the password, so it could open the sealed digest with
    // its own key.
    EXPECT_EQ(account["pwd_md5"], md5Hex(password));
    // The reply keeps the user id as text while the service's record has a number, hence the
    // conversion.
    EXPECT_EQ(registered->user_id, std::to_string(account["user_id"].get<int64_t>()));

    struct Case {
        std::string password;
        int code;
    } cases[] = {{password, 0}, {"wrong", -5}};
    for (const Case& c : cases) {
        const auto reply = credentials<clip::request::login, clip::response::login>(user, c.password);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, c.code) << c.password;
        // A token comes only with code 0: the wrong password gives -5 and an empty token.
        EXPECT_EQ(reply->token.empty(), c.code != 0);
    }

    // Every logged request is searched, registration included: neither the password nor its plain
    // md5 may appear anywhere in an entry.
    for (const auto& entry : cloud.log()) {
        const std::string text = entry.dump();
        EXPECT_EQ(text.find(password), std::string::npos);
        EXPECT_EQ(text.find(md5Hex(password)), std::string::npos);
    }
    const auto entries = cloud.log();
    // The log holds the key fetch, the registration, the good sign-in and the wrong one. With four
    // entries, size - 2 is index 2, the good sign-in, and size - 3 is index 1, the registration.
    const auto& signIn = entries[entries.size() - 2];
    EXPECT_EQ(signIn["method"], "POST");
    EXPECT_EQ(signIn["path"], "/login_v2/");
    const auto body = nlohmann::json::parse(signIn["body"].get<std::string>());
    // Parsing and dumping again gives the same text only if the body is compact JSON with its keys
    // in sorted order.
    EXPECT_EQ(signIn["body"], body.dump());
    EXPECT_EQ(body.size(), 2u);
    EXPECT_EQ(body["username"], user);
    EXPECT_EQ(body["pwd_hash"].get<std::string>().size(), 108u);
    EXPECT_EQ(entries[entries.size() - 3]["path"], "/register_v2/");

    const auto again = credentials<clip::request::registor, clip::response::registor>(user, "other");
    ASSERT_TRUE(again);
    // The user name is taken by now, so the second registration is refused and the digest stored
    // by the first one stays.
    EXPECT_EQ(again->code, 1001);
    EXPECT_EQ(cloud.users()[user]["pwd_md5"], md5Hex(password));
}

TEST_F(Account, RefusedRequestsNeverArrive) {
    settings().remove(SettingKeys::encrypt_public_key);
    // Without the public key the digest cannot be sealed, so the request is refused. The extra
    // parentheses keep the comma between the template arguments from splitting the macro's
    // argument.
    EXPECT_FALSE((credentials<clip::request::login, clip::response::login>("a@b.c", "x")));
    // With the key in place, the refusals below come from the empty fields and not from a missing
    // key.
    fetchKey();
    EXPECT_FALSE((credentials<clip::request::registor, clip::response::registor>("", "x")));
    EXPECT_FALSE((credentials<clip::request::login, clip::response::login>("a@b.c", "")));
    EXPECT_FALSE(performAs<clip::response::forget_pwd>(std::make_shared<clip::request::forget_pwd>()));
    EXPECT_EQ(cloud.log().size(), 1u);  // the key fetch
}

TEST_F(Account, ASignInReplyWithoutTokenIsAFailure) {
    fetchKey();
    // The fault is set after the key fetch, because the next request to arrive takes it; set
    // earlier, it would spoil the key reply instead.
    ASSERT_TRUE(cloud.fault({{"status", 200}, {"body", R"({"code":0,"msg":"","user_id":9})"}}));
    const auto reply = credentials<clip::request::login, clip::response::login>("a@b.c", "x");
    ASSERT_TRUE(reply);
    // The service said code 0, but a reply without a token must not pass for a sign-in, so reading
    // it replaces the code.
    EXPECT_NE(reply->code, 0);
}

TEST_F(Account, TheVersionCheckReadsTheServiceFeed) {
    ASSERT_TRUE(
        cloud.control("feed", {{"versions", {{{"version", "6.2.0"}, {"notes", "n"}, {"link", "https://d/"}}}}}));
    const auto reply = performAs<clip::response::check_update>(std::make_shared<clip::request::check_update>());
    ASSERT_TRUE(reply);
    // The feed's link and notes come back under other names, as download_url and update_info.
    EXPECT_EQ(reply->version, "6.2.0");
    EXPECT_EQ(reply->download_url, "https://d/");
    EXPECT_EQ(reply->update_info, "n");
    EXPECT_EQ(cloud.log().back()["path"], "/check_version/");
}

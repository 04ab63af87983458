// Reading the replies of the start-up and account operations.
#include <gtest/gtest.h>

#include "api/account_ops.h"
#include "base/base64.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

namespace {

SettingsStore& settings() { return SettingsStore::instance(); }

// Parses like the client: a throw ends the reading where it stands.
template <class Reply>
Reply parsed(const std::string& text) {
    // The reply lives outside the try block, so members read before a throw keep their values and
    // the tests can see how far the reading got.
    Reply reply;
    try {
        reply.parse(text);
    } catch (const std::exception&) {
    }
    return reply;
}

}  // namespace

// A public_key inside data is ignored even when the top level has none. Without a data object, or
// with an empty one, reading stops after token_expire, so a top-level key is not taken either. A
// boolean true counts as 1.
TEST(InitReply, ReadsPageAddressesFromDataAndTheKeyFromTheTopLevel) {
    struct Case {
        const char* text;
        int expire;
        const char* homepage;
        const char* publicKey;
        const char* feedback;
    } cases[] = {
        {R"({"code":0,"token_expire":1,"data":{"homepage":"h","public_key":"in-data"},"public_key":"top","feedback":"f"})",
         1, "h", "top", "f"},
        {R"({"code":0,"data":{"homepage":"h","public_key":"in-data"}})", 0, "h", "", ""},
        // An empty "data" stops after token_expire.
        {R"({"code":0,"token_expire":2,"data":{},"public_key":"top"})", 2, "", "", ""},
        {R"({"code":0,"token_expire":true,"public_key":"top"})", 1, "", "", ""},
        // A wrong type ends the reading at that member.
        {R"({"code":0,"data":{"homepage":"h","developer":5},"public_key":"top"})", 0, "h", "", ""},
    };
    for (const Case& c : cases) {
        const auto reply = parsed<clip::response::init>(c.text);
        EXPECT_EQ(reply.token_expire, c.expire) << c.text;
        EXPECT_EQ(reply.homepage, c.homepage) << c.text;
        EXPECT_EQ(reply.public_key, c.publicKey) << c.text;
        EXPECT_EQ(reply.feedback, c.feedback) << c.text;
    }
}

TEST(SignInReply, NeedsATokenAndAUserIdToSucceed) {
    struct Case {
        const char* text;
        int code;
        const char* token;
        const char* userId;
    } cases[] = {
        {R"({"code":0,"token":"t","user_id":42})", 0, "t", "42"},
        {R"({"code":0,"token":"t","user_id":-7})", 0, "t", "-7"},
        {R"({"code":0,"token":"t","user_id":12.9})", 0, "t", "12"},
        {R"({"code":0,"token":"t","user_id":"12"})", -100000, "t", ""},
        {R"({"code":0,"token":"t"})", -100000, "t", "0"},
        {R"({"code":0,"user_id":3})", -100000, "", "3"},
        {R"({"code":0,"token":5,"user_id":3})", -100000, "", ""},
        // A "msg" of the wrong type stops the reading after the code.
        {R"({"code":0,"msg":5,"token":"t","user_id":3})", -100000, "", ""},
        {R"({"code":1001,"msg":"wrong"})", 1001, "", "0"},
    };
    for (const Case& c : cases) {
        const auto reply = parsed<clip::response::login>(c.text);
        EXPECT_EQ(reply.code, c.code) << c.text;
        EXPECT_EQ(reply.token, c.token) << c.text;
        EXPECT_EQ(reply.user_id, c.userId) << c.text;
    }
}

TEST(PublicKeyReply, StoresDecodedBytesOnly) {
    const std::string key(32, 'k');
    struct Case {
        std::string text;
        std::string stored;
    } cases[] = {
        {R"({"code":0,"public_key":""})", ""},
        {R"({"code":0})", ""},
        {R"({"code":0,"public_key":")" + base64Encode(key.data(), key.size()) + "\"}", key},
    };
    for (const Case& c : cases) {
        // Each case starts without a key, so a value left by an earlier case cannot pass for one
        // stored by this reply.
        settings().remove(SettingKeys::encrypt_public_key);
        // The returned reply is not needed: parsing itself writes the setting, and an empty or
        // absent key leaves it unset.
        parsed<clip::response::sync_pbk>(c.text);
        EXPECT_EQ(settings().read(SettingKeys::encrypt_public_key), c.stored) << c.text;
    }
}

TEST(SignInBody, SealsTheDigestAndKeepsTheUserNameAsTyped) {
    settings().remove(SettingKeys::encrypt_public_key);
    clip::request::login request;
    request.username = "a b@例.cn";
    request.password = "secret";
    // Without a key there is nothing to seal with: validation fails, and building the body anyway
    // leaves it empty.
    EXPECT_FALSE(request.validate());
    request.build_body();
    EXPECT_EQ(request.body, "");

    // Any 32 bytes do as a key here, since the test never opens the sealed digest.
    settings().write(SettingKeys::encrypt_public_key, std::string(32, '\x09'));
    EXPECT_TRUE(request.validate());
    request.build_body();
    const auto body = nlohmann::json::parse(request.body);
    // The first space in the body must be the one inside the user name, which shows that the JSON
    // before it has no padding and that the name is not escaped.
    EXPECT_EQ(request.body.find(' '), request.body.find("a b") + 1);
    EXPECT_EQ(body["username"], "a b@例.cn");
    EXPECT_EQ(body["pwd_hash"].get<std::string>().size(), 108u);
    EXPECT_EQ(request.body.find("secret"), std::string::npos);
    // The keys are written in sorted order, whatever order they were set in.
    EXPECT_LT(request.body.find("pwd_hash"), request.body.find("username"));
}

/*
 * Checks how a request builds its address and body and how a reply reads its code and message,
 * without starting a transfer. The address is put together from the settings and the key manager
 * each time url() is called, so the tests change that state between calls and compare the text.
 * Both are process-wide singletons, and the first test counts on no token or key being set when it
 * starts. The body test calls the read callback directly, as libcurl would.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "api/api_client.h"
#include "api/request_base.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "platform/system_info.h"

namespace {

SettingsStore& settings() { return SettingsStore::instance(); }

// Adds nothing but a path, so url() shows just the query that the base class gives to requests.
class probe : public clip::request::base {
public:
    std::string path() override { return base_url() + "probe/"; }
};

// A request with a transfer handle attached, as the client drives it.
struct Attached {
    std::shared_ptr<probe> request = std::make_shared<probe>();
    CURL* curl = curl_easy_init();
    Attached() { request->curl = curl; }
    // This body runs before the members are destroyed, so the handle is released while the request
    // still exists.
    ~Attached() { curl_easy_cleanup(curl); }
};

}  // namespace

// One request is asked for its address three times: signed out, signed in, and with a key. A value
// remembered from construction would fail the later comparisons.
TEST(RequestQuery, FollowsSignInAndKeyStateAtSendingTime) {
    settings().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    Attached a;
    const std::string common = "http://127.0.0.1:9/probe/?device_type=" + platformName();
    const std::string device = "&device_token=" + AppInfo::deviceId() + "&version=6.0.0&encrypt=1&strhid=1";

    EXPECT_EQ(a.request->url(), common + device);
    EXPECT_EQ(a.request->sent_token(), "");

    // Signing in after the request was made still puts the token in.
    settings().setString(SettingKeys::user_token, "tok1");
    settings().setString(SettingKeys::user_id, "42");
    // The token goes between device_type and device_token, and sent_token() then reports the one
    // that was put in.
    EXPECT_EQ(a.request->url(), common + "&user_token=tok1" + device);
    EXPECT_EQ(a.request->sent_token(), "tok1");

    auto& keys = E2EEManager::instance();
    keys.createKey("1234");
    keys.commitKey();
    ASSERT_TRUE(keys.isReady());
    // The two key parameters come last and appear once the key has been committed.
    EXPECT_EQ(a.request->url(), common + "&user_token=tok1" + device + "&key_hash=" + keys.keyHash() +
                                    "&cipher_hash=" + keys.cipherHash());
}

TEST(RequestQuery, EveryValueIsEscaped) {
    settings().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    settings().setString(SettingKeys::user_token, "a&b=c d");
    Attached a;
    const std::string url = a.request->url();
    // Left as it is, the "&" in the token would start a new parameter and cut the value to "a".
    EXPECT_NE(url.find("&user_token=a%26b%3Dc%20d&device_token="), std::string::npos) << url;
    EXPECT_EQ(a.request->sent_token(), "a&b=c d");
}

// Escaping works through the transfer handle. Without one the result is empty, not the raw text.
TEST(RequestEscape, NeedsAnAttachedHandle) {
    probe loose;
    EXPECT_EQ(loose.escape("a b"), "");
    Attached a;
    // The slash is escaped too, and the two UTF-8 bytes of the accented letter become two escapes.
    EXPECT_EQ(a.request->escape("a b/é"), "a%20b%2F%C3%A9");
}

TEST(RequestBase, StubsWriteTheMessageAndGiveEmptyValues) {
    clip::request::base plain;
    // Capturing has to start before the three stub calls, each of which prints the line once.
    testing::internal::CaptureStdout();
    plain.build_body();
    EXPECT_EQ(plain.path(), "");
    const auto reply = plain.make_response();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "this method should never be called!\n"
                                                      "this method should never be called!\n"
                                                      "this method should never be called!\n");
    EXPECT_TRUE(plain.body.empty());
    EXPECT_EQ(plain.method, HttpMethod::get);
    EXPECT_EQ(plain.version, "6.0.0");
    EXPECT_EQ(plain.device_token, AppInfo::deviceId());
    EXPECT_TRUE(plain.validate());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, -1);
    EXPECT_EQ(reply->code, -100000);
}

// Parsing can end in three ways: true, false, or an exception. The code stays at -100000 unless
// one was read; 2.9 is cut to 2 and true counts as 1. Empty containers are passed over, so
// {"code":{},"msg":[]} parses and leaves both defaults. With {"code":3,"msg":7} the code is read
// first, so it is already 3 when the message throws.
TEST(ResponseParse, ReadsCodeAndMessage) {
    struct Case {
        const char* body;
        bool parsed;
        bool throws;
        int code;
        const char* msg;
    } cases[] = {
        {"{\"code\":0}", true, false, 0, ""},
        {"{\"code\":true,\"msg\":\"m\"}", true, false, 1, "m"},
        {"{\"code\":5,\"msg\":null}", true, false, 5, ""},
        {"{\"code\":2.9}", true, false, 2, ""},
        // A number no code can be is a reply that does not read.
        {"{\"code\":1e30}", false, true, -100000, ""},
        {"{\"code\":-3.4e38,\"msg\":\"m\"}", false, true, -100000, ""},
        // Past 32 bits a code would wrap, 4294967296 to 0: success.
        {"{\"code\":4294967296}", false, true, -100000, ""},
        {"{\"code\":-2147483649}", false, true, -100000, ""},
        {"{\"code\":2147483647}", true, false, 2147483647, ""},
        {"{\"code\":-2147483648}", true, false, -2147483648, ""},
        {"{\"code\":{},\"msg\":[]}", true, false, -100000, ""},
        {"{}", false, false, -100000, ""},
        {"[]", false, false, -100000, ""},
        {"null", false, false, -100000, ""},
        {"not json", false, false, -100000, ""},
        {"{\"code\":\"0\"}", false, true, -100000, ""},
        {"{\"code\":3,\"msg\":7}", false, true, 3, ""},
        {"[1]", false, true, -100000, ""},
        {"42", false, true, -100000, ""},
    };
    for (const Case& c : cases) {
        clip::response::base reply;
        bool parsed = false;
        bool threw = false;
        try {
            parsed = reply.parse(c.body);
        } catch (const std::exception&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws) << c.body;
        // After an exception the flag still has its initial value and says nothing about the
        // parse.
        if (!threw) {
            EXPECT_EQ(parsed, c.parsed) << c.body;
        }
        EXPECT_EQ(reply.code, c.code) << c.body;
        EXPECT_EQ(reply.msg, c.msg) << c.body;
    }
}

// A failed parse returns false and keeps the earlier document, so json can still hold a previous
// reply after a false result.
TEST(ResponseParse, TextThatIsNotJsonLeavesTheDocument) {
    clip::response::base reply;
    ASSERT_TRUE(reply.parse("{\"code\":2}"));
    EXPECT_FALSE(reply.parse("{broken"));
    EXPECT_EQ(reply.json, nlohmann::json::parse("{\"code\":2}"));
}

// The body goes out in the pieces the transfer asks for and stays whole, so
// that it can be wiped once the transfer has ended.
TEST(RequestBody, GoesOutInPiecesAndStaysWholeUntilWiped) {
    std::string text = "{\"last_pwd_hash\":\"0123456789abcdef\"}";
    const std::string original = text;
    OutgoingBody outgoing{&text};
    std::string sent;
    // Smaller than the 36-byte body, so it takes five full pieces and one of a single byte.
    char buffer[7];
    // A return of 0 tells libcurl that the body has ended, and it must stay 0 if asked again, as
    // checked below.
    for (size_t n; (n = consumeBodyCallback(buffer, 1, sizeof buffer, &outgoing)) > 0;) sent.append(buffer, n);
    EXPECT_EQ(sent, original);
    EXPECT_EQ(text, original);
    EXPECT_EQ(consumeBodyCallback(buffer, 1, sizeof buffer, &outgoing), 0u);
    wipeSecret(text);
    EXPECT_TRUE(text.empty());
}

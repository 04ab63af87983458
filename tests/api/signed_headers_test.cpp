/*
 * Checks the request signature and the header lines that carry it by computing the same keyed hash
 * directly with libsodium. The signing key is read from the settings, so each test that signs
 * stores it first. The header tests go from the map of names and values to the curl list that is
 * sent.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "api/api_client.h"
#include "base/hex.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "platform/system_info.h"

namespace {

const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Keyed BLAKE2b-256 over the input and the timestamp's little-endian bytes.
std::string expected(const std::string& input, int64_t ts) {
    std::string bytes = input;
    // Converting to unsigned first makes the shifts well defined for negative times: -5 gives the
    // byte fb and then seven ff, while 1 gives 01 and seven zeros.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(static_cast<uint64_t>(ts) >> (8 * i)));
    const std::string key = *hexDecode(kKeyHex);
    unsigned char digest[32];
    crypto_generichash(digest, 32, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       reinterpret_cast<const unsigned char*>(key.data()), key.size());
    return hexEncode(std::string(reinterpret_cast<char*>(digest), 32));
}

// Takes over the list and frees it after copying the text, so the caller must not use the list
// again.
std::vector<std::string> lines(curl_slist* list) {
    std::vector<std::string> out;
    for (curl_slist* l = list; l; l = l->next) out.emplace_back(l->data);
    curl_slist_free_all(list);
    return out;
}

}  // namespace

TEST(RequestSignature, UsesTheConfiguredKeyOverInputAndTimestamp) {
    ASSERT_TRUE(SettingsStore::instance().setString(SettingKeys::config_sign_key, kKeyHex));
    struct Case {
        std::string input;
        int64_t ts;
    } cases[] = {
        {"{\"a\":1}", 1700000000123},
        {"https://api.example/pull/?device_type=linux_6.1.0&version=6.0.0", 1},
        {"null", 1700000000123},
        {"", 1700000000123},
        {"", -5},
    };
    for (const Case& c : cases) EXPECT_EQ(E2EEManager::signRequest(c.input, c.ts), expected(c.input, c.ts)) << c.input;
    // The same input at another time must sign differently.
    EXPECT_NE(E2EEManager::signRequest("x", 1), E2EEManager::signRequest("x", 2));
}

TEST(SignedHeaders, SixLinesInNameOrderWithTheSignedTimestamp) {
    ASSERT_TRUE(SettingsStore::instance().setString(SettingKeys::config_sign_key, kKeyHex));
    auto& client = ApiClient::instance();
    for (int kind : {0, 1}) {
        const HeaderMap headers = client.signedHeaders("body", kind);
        ASSERT_EQ(headers.size(), 6u);
        // The client picks the time itself, so it is read back from the header to compute the
        // signature to expect.
        const int64_t ts = std::stoll(headers.at("ts"));
        EXPECT_EQ(headers.at("s"), expected("body", ts));
        // This call signs anew and may get another time, so just the number of lines is compared.
        EXPECT_EQ(lines(client.makeHeaderList("body", kind)).size(), 6u);
        const std::vector<std::string> want = {"platform: " + platformName(), "s: " + headers.at("s"),
                                               "st: " + std::to_string(kind), "sv: 0",
                                               "ts: " + headers.at("ts"),     "version: 6.0.0"};
        EXPECT_EQ(lines(ApiClient::toHeaderList(headers)), want);
    }
}

TEST(SignedHeaders, EmptyValueIsSentAsNameAndSemicolon) {
    // libcurl sends "a;" as a header with an empty value, whereas "a:" would mean leaving the
    // header out.
    EXPECT_EQ(lines(ApiClient::toHeaderList({{"a", ""}, {"b", "1"}})), (std::vector<std::string>{"a;", "b: 1"}));
}

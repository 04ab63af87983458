// The keyword filter that marks captured clips private.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "capture/sensitive_keyword_manager.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

namespace {

// Checks which texts and clip kinds the keyword filter calls private, and how its user keywords
// travel to and from the settings store. The table cases hand a keyword list to the shared filter
// and ask about one text; the single tests cover the switches and the stored JSON list. Filter and
// store are both reached through instance(), so a test's outcome depends on what the settings hold
// when it starts. Settings that feed the keyword patterns are written before the filter is loaded
// with them.
struct FilterCase {
    const char* name;
    bool builtIn;                   // "default_sensitive_keywords"
    std::vector<std::string> user;  // user keywords
    std::string text;
    bool sensitive;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class SensitiveFilter : public ::testing::TestWithParam<FilterCase> {};

// The built-in switch is written first because no rebuild() follows: the case relies on
// setUserKeywords to bring both the switch and the new words into the filter.
TEST_P(SensitiveFilter, MarksTextByPattern) {
    const FilterCase& c = GetParam();
    SettingsStore::instance().setBool(SettingKeys::setting_privacy_default_sensitive_keywords, c.builtIn);
    auto& filter = SensitiveKeywordManager::instance();
    filter.setUserKeywords(c.user);
    EXPECT_EQ(filter.isSensitive(c.text), c.sensitive);
}

// Keywords are searched for anywhere in the text as case-sensitive expressions: "a.c" finds "abc"
// inside "xxabcxx" but not "ac", which has no character for the dot. An empty keyword matches at
// position 0 of whatever it is given, even "". A broken one is not retried as literal text, so
// "(abc" stays unmatched in "(abc abc".
const FilterCase kCases[] = {
    {"ChinesePasswordWord", true, {}, "我的密码是 1234", true},
    {"LowerCasePassword", true, {}, "my password", true},
    {"CapitalisedPasswordIsNot", true, {}, "Password", false},
    {"UpperCasePassIsNot", true, {}, "PASS", false},
    {"PlainText", true, {}, "hello world", false},
    {"BuiltInOffNoUserWords", false, {}, "密码 password", false},
    {"UserWordIsARegexFragment", false, {"a.c"}, "xxabcxx", true},
    {"UserWordDoesNotMatch", false, {"a.c"}, "ac", false},
    {"EmptyUserWordMatchesEverything", true, {""}, "hello", true},
    {"EmptyUserWordMatchesEmptyText", true, {"x", ""}, "", true},
    {"EmptyUserWordAloneMatchesEverything", false, {""}, "hello", true},
    // A keyword that does not compile matches nothing, and takes nothing else down.
    {"UnbalancedParenthesisKeepsBuiltIns", true, {"(abc"}, "密码", true},
    {"UnbalancedParenthesisKeepsOtherUserWords", false, {"(abc", "秘密", "x{2,1}"}, "一个秘密", true},
    {"UnbalancedParenthesisMatchesNothing", false, {"(abc", "秘密"}, "(abc abc", false},
    {"InvalidWordsAloneMatchNothing", false, {"(abc", "\\", "[a"}, "(abc [a \\", false},
    // Each keyword is its own expression: flags written into one stay in it.
    {"InlineFlagStaysInItsKeyword", false, {"(?i)zeta", "omega"}, "OMEGA", false},
    {"InlineFlagAppliesToItsKeyword", false, {"(?i)zeta", "omega"}, "ZETA", true},
    {"UserWordAfterBuiltIn", true, {"秘密"}, "一个秘密", true},
};

// The case name becomes part of the test name, so it has to be unique in the table and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Keywords, SensitiveFilter, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The master switch outranks the others: "password", kind 1 and kind 0 are private in other tests
// here, where it is on.
TEST(SensitiveKeywords, MasterSwitchOffMakesNothingPrivate) {
    auto& settings = SettingsStore::instance();
    settings.setBool(SettingKeys::setting_privacy_monitor_sensitive_data, false);
    auto& filter = SensitiveKeywordManager::instance();
    EXPECT_FALSE(filter.isSensitive("password"));
    EXPECT_FALSE(filter.isSensitiveKind(1));
    EXPECT_FALSE(filter.isSensitiveKind(0));
}

// Sets nothing before its first expectations, so it needs the master, image and file switches on
// at entry. Kind 1 follows the image switch and kind 0 the file switch; kind 2 has none and is not
// private.
TEST(SensitiveKeywords, KindsFollowTheirSwitches) {
    auto& settings = SettingsStore::instance();
    auto& filter = SensitiveKeywordManager::instance();
    EXPECT_TRUE(filter.isSensitiveKind(1));
    EXPECT_TRUE(filter.isSensitiveKind(0));
    EXPECT_FALSE(filter.isSensitiveKind(2));
    settings.setBool(SettingKeys::setting_privacy_image_as_sensitive, false);
    EXPECT_FALSE(filter.isSensitiveKind(1));
    EXPECT_TRUE(filter.isSensitiveKind(0));
    settings.setBool(SettingKeys::setting_privacy_default_sensitive_keywords, false);
    // The built-in words are part of the built patterns, so a changed switch is taken up by a
    // rebuild; the kind checks above needed none.
    filter.rebuild();
    EXPECT_FALSE(filter.isSensitive("password"));
    settings.setBool(SettingKeys::setting_privacy_file_as_sensitive, false);
    EXPECT_FALSE(filter.isSensitiveKind(0));
}

TEST(SensitiveKeywords, UserWordsStoredAsCompactUtf8Json) {
    auto& filter = SensitiveKeywordManager::instance();
    filter.setUserKeywords({"秘密", "a\"b"});
    EXPECT_EQ(SettingsStore::instance().getString(SettingKeys::setting_privacy_user_keywords), "[\"秘密\",\"a\\\"b\"]");
    EXPECT_EQ(filter.userKeywords(), (std::vector<std::string>{"秘密", "a\"b"}));
    filter.setUserKeywords({});
    EXPECT_EQ(SettingsStore::instance().getString(SettingKeys::setting_privacy_user_keywords), "[]");
}

// The byte 0xff cannot occur in UTF-8, so the list has no JSON form. The first call gives the
// store a known value, which shows that the failed write leaves the old list there while memory
// holds the new one.
TEST(SensitiveKeywords, InvalidUtf8KeywordIsKeptButNotStored) {
    auto& filter = SensitiveKeywordManager::instance();
    filter.setUserKeywords({"kept"});
    filter.setUserKeywords({"\xff"});
    EXPECT_EQ(SettingsStore::instance().getString(SettingKeys::setting_privacy_user_keywords), "[\"kept\"]");
    EXPECT_EQ(filter.userKeywords(), (std::vector<std::string>{"\xff"}));
}

// Reading stops at the 7, so "omega" is dropped although it is a string. The built-in words are
// off to leave the user list alone responsible for both answers.
TEST(SensitiveKeywords, StoredListReadUpToFirstNonString) {
    SettingsStore::instance().setString(SettingKeys::setting_privacy_user_keywords, "[\"zeta\",7,\"omega\"]");
    SettingsStore::instance().setBool(SettingKeys::setting_privacy_default_sensitive_keywords, false);
    auto& filter = SensitiveKeywordManager::instance();
    EXPECT_EQ(filter.userKeywords(), std::vector<std::string>{"zeta"});
    EXPECT_TRUE(filter.isSensitive("zeta"));
    EXPECT_FALSE(filter.isSensitive("omega"));
}

TEST(SensitiveKeywords, InvalidKeywordIsKeptAndStoredAsTyped) {
    auto& filter = SensitiveKeywordManager::instance();
    filter.setUserKeywords({"(abc", "秘密"});
    EXPECT_EQ(filter.userKeywords(), (std::vector<std::string>{"(abc", "秘密"}));
    EXPECT_EQ(SettingsStore::instance().getString(SettingKeys::setting_privacy_user_keywords), "[\"(abc\",\"秘密\"]");
    EXPECT_TRUE(filter.isSensitive("秘密"));
}

// The list comes from the store here, not from setUserKeywords, and one broken entry must cost
// neither "zeta" nor the built-in words.
TEST(SensitiveKeywords, StoredInvalidKeywordLeavesTheRestWorkingFromStart) {
    SettingsStore::instance().setString(SettingKeys::setting_privacy_user_keywords, "[\"(abc\",\"zeta\"]");
    auto& filter = SensitiveKeywordManager::instance();
    EXPECT_TRUE(filter.isSensitive("zeta"));
    EXPECT_TRUE(filter.isSensitive("password"));
    EXPECT_FALSE(filter.isSensitive("(abc"));
}

// The array is never closed, so nothing of it is used, not even the text already read.
TEST(SensitiveKeywords, UnparsableStoredListIsEmpty) {
    SettingsStore::instance().setString(SettingKeys::setting_privacy_user_keywords, "[\"open");
    EXPECT_TRUE(SensitiveKeywordManager::instance().userKeywords().empty());
}

}  // namespace

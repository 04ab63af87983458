// Whether start-up greets the user, and on which section of the welcome page:
// once per installation and version.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/my_app.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

// Runs the start-up decision against seven combinations of two stored flags: the plain welcome
// key, and the same key with the version appended. In these cases page 3 comes back while the
// versioned flag is absent or false, page 0 when only the versioned flag is true, and no page when
// both are true.
TEST(WelcomeStep, TheFlagsDecide) {
    struct Case {
        std::optional<bool> welcome, versioned;  // nothing: never stored
        std::optional<int> page;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 3}, {true, std::nullopt, 3}, {false, false, 3},          {true, false, 3},
        {std::nullopt, true, 0},         {false, true, 0},        {true, true, std::nullopt},
    };
    SettingsStore& settings = SettingsStore::instance();
    const std::string key = SettingKeys::info_welcome;
    const std::string versioned = key + "6.0.0";
    ASSERT_EQ(versioned, key + AppInfo::kVersion);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.welcome.value_or(-1) << " " << c.versioned.value_or(-1));
        // The store is one instance shared by the whole loop, so a flag left by the previous case
        // would pass for "never stored" here.
        settings.remove(key);
        settings.remove(versioned);
        if (c.welcome) {
            ASSERT_TRUE(settings.setBool(key, *c.welcome));
        }
        if (c.versioned) {
            ASSERT_TRUE(settings.setBool(versioned, *c.versioned));
        }
        EXPECT_EQ(welcomePageIndex(), c.page);
    }
}

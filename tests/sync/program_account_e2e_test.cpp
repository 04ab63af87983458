// The built program on a fresh profile, used as a person would with the
// keyboard only: the popup menu's sign-in entry opens the settings window at
// its account page,
// the page signs in to an account another device opened, the data-safe
// window creates the safe, and a text copied with xclip arrives on the other
// device (a norvane-syncagent) and decrypts to what was copied. Then the
// account page signs out after asking, and the popup menu offers the sign-in
// entry again. Signed out, the menu's clear entry asks over the settings
// window and empties the history here. build/tools/localcloud and a real
// mosquitto stand for the service.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/image.h>
#include <nlohmann/json.hpp>

#include "api/localcloud_process.h"
#include "base/base64.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "store/dbkeeper.h"
#include "support/mqtt_broker.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"
#include "support/x_display.h"
#include "sync/program_with_service.h"
#include "sync/push_channel.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using norvane::test::active;
using norvane::test::Colour;
using norvane::test::keys;
using norvane::test::openThroughMenu;
using norvane::test::runCommand;
using norvane::test::shown;
using norvane::test::Subprocess;
using norvane::test::type;
using norvane::test::waitFor;

namespace {

constexpr const char* kEmail = "person@example.org";
constexpr const char* kPassword = "pass word 1";
constexpr const char* kPin = "482916";

// The data-safe window's status line: not active, in use.
constexpr Colour kSafeOff{255, 0, 0};
constexpr Colour kSafeOn{13, 196, 0};

// What the window called `title` shows, once it shows `colour`; an invalid
// picture when it did not within a minute.
wxImage pictureWith(const std::string& title, Colour colour, int atLeast) {
    wxImage picture;
    waitFor(
        [&] {
            const auto window = norvane::test::clientWindowNamed(title);
            if (!window) return false;
            picture = norvane::test::screenArea(*window);
            return picture.IsOk() && norvane::test::pixelsOf(picture, colour, 10) >= atLeast;
        },
        60s);
    return picture;
}

// How many colours the window called `title` shows (a window that draws
// nothing shows one).
int coloursOf(const std::string& title) {
    const auto window = norvane::test::clientWindowNamed(title);
    if (!window) return 0;
    const wxImage picture = norvane::test::screenArea(*window);
    return picture.IsOk() ? norvane::test::coloursOf(picture) : 0;
}

// The share of pixels in which two pictures of one size differ.
double differingShare(const wxImage& a, const wxImage& b) {
    const size_t n = static_cast<size_t>(a.GetWidth()) * a.GetHeight();
    size_t differing = 0;
    for (size_t i = 0; i < 3 * n; i += 3)
        differing += a.GetData()[i] != b.GetData()[i] || a.GetData()[i + 1] != b.GetData()[i + 1] ||
                     a.GetData()[i + 2] != b.GetData()[i + 2];
    return n == 0 ? 0 : static_cast<double>(differing) / n;
}

// Waits for the program's message box called `title` (GTK shows the
// toolkit's default caption as none) and answers it with `key`; false when
// none came or it stayed.
bool answerBox(const std::string& key, const std::string& title = "", const std::string& picture = "") {
    if (!waitFor([&] { return shown(title); }, 60s)) return false;
    if (!picture.empty() && waitFor([&] { return coloursOf(title) > 2; }, 10s))
        norvane::test::saveScreenshot(norvane::test::screenArea(*norvane::test::clientWindowNamed(title)), picture);
    keys(key);
    return waitFor([&] { return !shown(title); }, 30s);
}

std::string programLog() {
    std::ifstream in(fs::path(std::getenv("HOME")) / "program.log");
    return {std::istreambuf_iterator<char>(in), {}};
}

class ProgramAccount : public norvane::test::ProgramWithService {
protected:
    json serviceItem(const std::string& hash) { return ProgramWithService::serviceItem(kEmail, hash); }
    static std::string setting(const std::string& key) { return SettingsStore::instance().getString(key); }
};

TEST_F(ProgramAccount, ASignInThroughTheWindowsSyncsACopiedTextAndTheAccountPageSignsOut) {
    const fs::path root = norvane::test::TempHome::current()->root();
    norvane::test::XDisplay display;

    // The other device opened the account; the data safe does not exist yet.
    norvane::test::SyncAgent other(root / "other-device");
    ASSERT_TRUE(other.ready()) << other.hello().dump();
    other.must("set", serviceSettingsJson());
    other.must("signin", {{"email", kEmail}, {"password", kPassword}, {"register", true}});

    // The program on a fresh profile that knows only where the service is.
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    for (const auto& [key, value] : serviceSettings())
        ASSERT_EQ(norvane::test::programSettings(config, {"set", key, value}).exit_code, 0) << key;
    Subprocess device = startProgram();
    ASSERT_TRUE(device.running());

    // Signed out the menu ends: 登录/注册, 搜索, 插件, 设置, 退出Velisk.
    ASSERT_TRUE(openThroughMenu(4, "设置")) << "the sign-in entry opened no window";
    EXPECT_TRUE(waitFor([] { return coloursOf("设置") > 2; }, 60s)) << "the settings window draws nothing";
    norvane::test::saveScreenshot(norvane::test::screenArea(*norvane::test::clientWindowNamed("设置")),
                                  "account_sign_in_page.png");

    // Enter in the e-mail field moves on to the password; Enter there signs in.
    type(kEmail);
    keys("Return");
    type(kPassword);
    keys("Return");
    ASSERT_TRUE(waitFor([] { return !setting(SettingKeys::user_token).empty(); }, 90s))
        << "not signed in: " << cloud.log().dump();
    EXPECT_EQ(setting(SettingKeys::user_email), kEmail);
    EXPECT_TRUE(answerBox("Return", "", "program_signed_in_box.png")) << "no success box";

    // Signed in without the data key the menu offers the safe where the
    // sign-in entry was, followed by 用量.
    ASSERT_TRUE(openThroughMenu(5, "数据保险箱")) << "the data-safe entry opened no window";
    wxImage safe = pictureWith("数据保险箱", kSafeOff, 500);
    norvane::test::saveScreenshot(safe, "program_data_safe_off.png");
    ASSERT_TRUE(safe.IsOk()) << "the data-safe window does not show its status line";

    // The main button has the focus: the create wizard, the PIN twice.
    keys("space");
    ASSERT_TRUE(waitFor([] { return shown("创建PIN"); }, 60s)) << "no create wizard";
    // The wizard under the Chinese interface: the toolkit's own buttons read
    // Chinese and Back is disabled on the first page (see the picture). The
    // program found the toolkit's catalogue, and the wizard draws its page.
    EXPECT_TRUE(waitFor([] { return coloursOf("创建PIN") > 2; }, 60s)) << "the wizard draws nothing";
    norvane::test::saveScreenshot(norvane::test::screenArea(*norvane::test::clientWindowNamed("创建PIN")),
                                  "program_create_pin_wizard.png");
    EXPECT_EQ(programLog().find("message catalogue"), std::string::npos) << programLog();
    // Back does nothing here: the wizard stays on its page.
    keys("alt+b");
    type(kPin);
    keys("Return");
    type(kPin);
    keys("Return");
    ASSERT_TRUE(waitFor([&] { return cloud.users()[kEmail].contains("key"); }, 90s)) << cloud.log().dump();
    EXPECT_TRUE(answerBox("Return")) << "no box after creating the safe";
    safe = pictureWith("数据保险箱", kSafeOn, 500);
    norvane::test::saveScreenshot(safe, "program_data_safe_on.png");
    EXPECT_TRUE(safe.IsOk()) << "the data-safe window does not show the safe in use";

    // The other device unlocks the safe with the PIN; a text copied here reaches it.
    other.must("key", {{"pin", kPin}});
    const std::string text = "copied after signing in " + std::to_string(::getpid());
    ASSERT_TRUE(norvane::test::copyUntilCaptured(text));
    const std::string hash = md5Hex(text);
    ASSERT_TRUE(waitFor(
        [&] {
            const json item = serviceItem(hash);
            return item.is_object() && item.value("file_ready", 0) == 1;
        },
        90s))
        << cloud.log().dump();
    other.must("pull", {{"scope", "all"}, {"times", 1}});
    other.must("sync");
    EXPECT_EQ(base64Decode(other.must("read", {{"file_hash", hash}}).value("base64", "")), text);

    // The account page signs out only after asking: Cancel keeps the sign-in, OK ends it.
    // 设置. Once in about twenty runs on a loaded machine the window manager
    // left no window active after the menu closed, though the window was
    // raised; then the settings window is activated by hand so the keys reach it.
    if (!openThroughMenu(1, "设置")) {
        ASSERT_TRUE(shown("设置")) << "设置 did not show the settings window";
        runCommand({"xdotool", "search", "--onlyvisible", "--name", "^设置$", "windowactivate"});
        ASSERT_TRUE(waitFor([] { return active("设置"); }, 30s)) << "the settings window cannot be activated";
    }
    norvane::test::saveScreenshot(norvane::test::screenArea(*norvane::test::clientWindowNamed("设置")),
                                  "account_page.png");
    // The account page that came in with the sign-in has 数据保险箱 focused; Tab reaches 登出.
    keys("Tab");
    keys("space");
    EXPECT_TRUE(answerBox("Escape", "退出登录", "program_sign_out_question.png")) << "sign-out did not ask";
    EXPECT_FALSE(setting(SettingKeys::user_token).empty());
    keys("space");
    EXPECT_TRUE(answerBox("Return", "退出登录")) << "sign-out did not ask";
    ASSERT_TRUE(waitFor([] { return setting(SettingKeys::user_token).empty(); }, 60s)) << "not signed out";

    // The menu offers the sign-in entry again: it opens the sign-in page.
    ASSERT_TRUE(waitFor([] { return !shown("数据保险箱"); }, 30s)) << "the data-safe window stayed after sign-out";
    keys("alt+F4");  // openbox closes the settings window, which hides it
    ASSERT_TRUE(waitFor([] { return !shown("设置"); }, 30s));
    EXPECT_TRUE(openThroughMenu(4, "设置")) << "the sign-in entry is not offered after sign-out";

    ::kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.wait(30s), 0);
}

// Signed out, the popup menu's 清空 (offered while the general page's switch
// is on) shows the settings window and asks; OK empties the history on this
// device only, and the service hears nothing of it.
TEST_F(ProgramAccount, TheMenusClearEntryAsksOverTheSettingsWindowAndEmptiesTheHistory) {
    norvane::test::XDisplay display;
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_EQ(norvane::test::programSettings(config, {"set", "config::api_root", cloud.root()}).exit_code, 0);
    ASSERT_EQ(norvane::test::programSettings(config,
                                             {"set", SettingKeys::setting_generl_show_cleanup_in_menu, "true", "bool"})
                  .exit_code,
              0);
    Subprocess device = startProgram();
    ASSERT_TRUE(device.running());
    const std::vector<std::string> texts = {"first text to clear", "second text to clear"};
    for (const std::string& text : texts) ASSERT_TRUE(norvane::test::copyUntilCaptured(text)) << text;

    // The menu ends: 登录/注册, 搜索, 插件, 清空, 设置, 退出Velisk.
    ASSERT_TRUE(openThroughMenu(2, "清空")) << "the clear entry asked nothing";
    ASSERT_TRUE(shown("设置")) << "the settings window is not shown behind the question";
    EXPECT_TRUE(waitFor([] { return coloursOf("设置") > 2; }, 60s)) << "the settings window draws nothing";
    EXPECT_TRUE(waitFor([] { return coloursOf("清空") > 2; }, 60s)) << "the question draws nothing";
    norvane::test::saveScreenshot(norvane::test::screenArea(*norvane::test::clientWindowNamed("设置")),
                                  "program_settings_general.png");
    norvane::test::saveScreenshot(norvane::test::screenArea(*norvane::test::clientWindowNamed("清空")),
                                  "program_clear_question.png");
    keys("Return");
    EXPECT_TRUE(answerBox("Return")) << "no box after clearing";

    // A click on the third tab, "隐私", shows the privacy page instead of the general one.
    const auto window = norvane::test::clientWindowNamed("设置");
    ASSERT_TRUE(window.has_value());
    const wxImage general = norvane::test::screenArea(*window);
    EXPECT_TRUE(norvane::test::clickAt(window->x + 222, window->y + 18)) << "the pointer did not get there";
    wxImage privacy;
    EXPECT_TRUE(waitFor(
        [&] {
            privacy = norvane::test::screenArea(*norvane::test::clientWindowNamed("设置"));
            return privacy.IsOk() && privacy.GetSize() == general.GetSize() && differingShare(privacy, general) > 0.05;
        },
        30s))
        << "the privacy page is not shown";
    norvane::test::saveScreenshot(privacy, "program_settings_privacy.png");

    ::kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.wait(30s), 0);
    for (const std::string& text : texts) {
        clipobj row;
        row.file_hash = md5Hex(text);
        EXPECT_TRUE(dbkeeper::exists(row).absent()) << text;
        EXPECT_FALSE(fs::exists(filesV1Path(row.file_hash))) << text;
    }
    for (const auto& entry : cloud.log()) EXPECT_NE(entry.value("path", ""), "/clear_history/");
}

}  // namespace

// Signed in, the popup menu's 用量 shows the usage window with the account's
// figures as the service reports them: the dark daily-volume panels, the
// upload in the near-limit yellow.
TEST_F(ProgramAccount, TheMenusUsageEntryShowsTheAccountsFigures) {
    norvane::test::XDisplay display;
    const std::string token = "tokUsage";
    ASSERT_TRUE(cloud.control("token", {{"token", token}}));
    ASSERT_TRUE(cloud.setUser(token, {{"upload_size", 90 << 20},
                                      {"upload_limit", 100 << 20},
                                      {"download_size", 5 << 20},
                                      {"download_limit", 200 << 20},
                                      {"storage_used", 512 << 20},
                                      {"storage_limit", 1 << 30}}));
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    auto settings = serviceSettings();
    settings.emplace_back("user::token", token);
    settings.emplace_back("user::id", "77");
    for (const auto& [key, value] : settings)
        ASSERT_EQ(norvane::test::programSettings(config, {"set", key, value}).exit_code, 0) << key;
    Subprocess device = startProgram();
    ASSERT_TRUE(device.running());

    // Signed in the menu ends: 用量, 搜索, 插件, 设置, 退出Velisk.
    ASSERT_TRUE(openThroughMenu(4, "用量与限额"));
    constexpr Colour kPanel{45, 45, 45};
    constexpr Colour kNearLimit{240, 212, 5};
    const wxImage picture = pictureWith("用量与限额", kNearLimit, 20);
    ASSERT_TRUE(picture.IsOk());
    norvane::test::saveScreenshot(picture, "usage_program.png");
    EXPECT_GT(norvane::test::pixelsOf(picture, kPanel, 2), picture.GetWidth() * 100);
    size_t asked = 0;
    for (const auto& entry : cloud.log())
        if (entry["path"] == "/traffic/statistic/" && entry["status"] == 200) ++asked;
    EXPECT_GE(asked, 1u);

    // "点击设置", at the end of the cloud history row, opens the history-limit
    // dialog over the window with the account's cloud limit read from the service.
    const auto usage = norvane::test::clientWindowNamed("用量与限额");
    ASSERT_TRUE(usage);
    ASSERT_TRUE(norvane::test::clickAt(usage->x + usage->width - 53, usage->y + 315))
        << "the pointer did not get there";
    const std::string dialog = "修改历史记录数量";
    ASSERT_TRUE(waitFor([&] { return shown(dialog); }, 60s)) << "the history-limit dialog did not open";
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& entry : cloud.log())
                if (entry["path"] == "/config/history/limit/get/" && entry["status"] == 200) return true;
            return false;
        },
        60s));
    EXPECT_TRUE(waitFor([&] { return coloursOf(dialog) > 2; }, 60s)) << "the dialog draws nothing";
    norvane::test::saveScreenshot(norvane::test::screenArea(*norvane::test::clientWindowNamed(dialog)),
                                  "history_limit_program.png");
    // Closed through the window manager (Alt+F4), as its close box would.
    runCommand({"xdotool", "search", "--name", "^" + dialog + "$", "windowactivate"});
    EXPECT_TRUE(waitFor([&] { return active(dialog); }, 30s));
    keys("alt+F4");
    EXPECT_TRUE(waitFor([&] { return !shown(dialog); }, 30s));

    ::kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.wait(30s), 0);
}

// The first start of a profile greets the user with the welcome page, on top
// and with the focus, on its section 3, and marks the greeting as given; the
// next start greets no one.
TEST_F(ProgramAccount, TheFirstStartGreetsTheUserOnce) {
    norvane::test::XDisplay display;
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    // The service's own start-up reply would name its help site instead.
    ASSERT_TRUE(cloud.fault({{"path", "/init/"}, {"status", 503}, {"count", 2}}));
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"config::api_root", cloud.root()}, {"init::help_home_url", cloud.root() + "welcome/"}})
        ASSERT_EQ(norvane::test::programSettings(config, {"set", key, value}).exit_code, 0) << key;
    const auto requests = [&](const std::string& path) {
        std::vector<std::string> queries;
        for (const auto& entry : cloud.log())
            if (entry["path"] == path) queries.push_back(entry.value("query", ""));
        return queries;
    };
    const auto flag = [&](const std::string& key) {
        return norvane::test::programSettings(config, {"get", key, "bool"}).out;
    };

    Subprocess device = startProgram(true);
    ASSERT_TRUE(device.running());
    const std::string title = "欢迎使用Velisk";
    constexpr Colour kPageBlue{0x1e, 0x5a, 0xa8};
    const wxImage picture = pictureWith(title, kPageBlue, 20000);
    ASSERT_TRUE(picture.IsOk()) << "no welcome page on the screen";
    norvane::test::saveScreenshot(picture, "welcome_program.png");
    EXPECT_TRUE(waitFor([&] { return active(title); }, 30s));
    ASSERT_TRUE(waitFor([&] { return !requests("/welcome/section/").empty(); }, 60s));
    EXPECT_EQ(requests("/welcome/section/"), std::vector<std::string>{"i=3"});
    const std::vector<std::string> pages = requests("/welcome/");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rfind("device_type=", 0), 0u) << pages[0];
    EXPECT_NE(pages[0].find("&device_token="), std::string::npos) << pages[0];
    EXPECT_EQ(pages[0].substr(pages[0].size() - std::string("&appversion=6.0.0").size()), "&appversion=6.0.0");
    EXPECT_EQ(flag("info::welcome"), "true\n");
    EXPECT_EQ(flag("info::welcome6.0.0"), "true\n");
    ::kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.wait(30s), 0);

    // Again: once the popup menu opens, start-up is long over, with no greeting.
    Subprocess again = startProgram(true);
    ASSERT_TRUE(again.running());
    ASSERT_TRUE(waitFor(
        [] {
            keys("alt+shift+v");
            return waitFor([] { return norvane::test::openMenu().has_value(); }, 3s);
        },
        60s));
    keys("Escape");
    EXPECT_FALSE(shown(title));
    EXPECT_EQ(requests("/welcome/").size(), 1u);
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.wait(30s), 0);
}

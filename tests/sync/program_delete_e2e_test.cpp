// Two devices of one account: the built program on its own X display and a
// norvane-syncagent listening on the push channel, with build/tools/localcloud
// and a real mosquitto between them. A synced clip deleted in the program's
// popup menu, and one deleted in its search page, are gone on the program,
// on the service and on the other device.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <wx/image.h>
#include <nlohmann/json.hpp>

#include "api/localcloud_process.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "store/dbkeeper.h"
#include "support/mqtt_broker.h"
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
using norvane::test::runCommand;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

constexpr const char* kEmail = "deletes@example.org";
// The search page's text colour of a row.
constexpr norvane::test::Colour kRowText{0x1f, 0x29, 0x37};

void keys(const std::string& chord) { EXPECT_EQ(runCommand({"xdotool", "key", chord}).exit_code, 0) << chord; }

class ProgramDeletes : public norvane::test::ProgramWithService {
protected:
    json serviceItem(const std::string& hash) { return ProgramWithService::serviceItem(kEmail, hash); }
};

TEST_F(ProgramDeletes, ASyncedClipDeletedInThePopupMenuOrTheSearchPageIsGoneEverywhere) {
    const fs::path root = norvane::test::TempHome::current()->root();
    norvane::test::XDisplay display;

    // The other device opens the account, makes its data key and listens.
    norvane::test::SyncAgent other(root / "other-device");
    ASSERT_TRUE(other.ready()) << other.hello().dump();
    other.must("set", serviceSettingsJson());
    const json account = other.must("signin", {{"email", kEmail}, {"password", "pass word"}, {"register", true}});
    other.must("key", {{"pin", "246800"}, {"new", true}});
    other.must("listen");
    ASSERT_TRUE(broker.waitForLog("Sending SUBACK to " + other.hello().value("device_id", ""), 1, 60s)) << broker.log();

    // The program: this test's HOME, signed in through its settings with the
    // account's key pair as the other device stores it.
    ASSERT_TRUE(
        norvane::test::signInLikeAgent(other, std::getenv("XDG_CONFIG_HOME"), account, kEmail, serviceSettings()));
    Subprocess device = startProgram();
    ASSERT_TRUE(device.running());

    // Two clips, pushed by the program and fetched by the other device.
    const std::string older = "deleted in the popup menu " + std::to_string(::getpid());
    const std::string newer = "deleted in the search page " + std::to_string(::getpid());
    for (const std::string& text : {older, newer}) {
        ASSERT_TRUE(norvane::test::copyUntilCaptured(text)) << text;
        ASSERT_TRUE(waitFor([&] { return !serviceItem(md5Hex(text)).is_null(); }, 90s)) << cloud.log().dump();
        ASSERT_TRUE(waitFor([&] { return !other.row(md5Hex(text)).is_null(); }, 90s)) << text;
    }
    const auto goneEverywhere = [&](const std::string& text) {
        const std::string hash = md5Hex(text);
        return serviceItem(hash).is_null() && other.row(hash).is_null() && !fs::exists(filesV1Path(hash));
    };

    // The search page: the newest clip is selected; Ctrl+Delete asks, the second deletes.
    keys("alt+shift+slash");
    wxImage shown;
    const bool listed = waitFor(
        [&] {
            const auto window = norvane::test::clientWindowNamed("Velisk搜索");
            if (!window) return false;
            shown = norvane::test::screenArea(*window);
            return shown.IsOk() && norvane::test::pixelsOf(shown, kRowText, 8) > 50;
        },
        60s);
    norvane::test::saveScreenshot(shown, "delete_search_page.png");
    ASSERT_TRUE(listed) << "the search page shows no rows";
    keys("ctrl+Delete");
    keys("ctrl+Delete");
    EXPECT_TRUE(waitFor([&] { return goneEverywhere(newer); }, 90s)) << "the search page's delete did not travel";
    EXPECT_FALSE(goneEverywhere(older));
    // The page takes keys again once the busy indicator has gone.
    EXPECT_TRUE(waitFor(
        [] {
            keys("Escape");
            return waitFor([] { return !norvane::test::clientWindowNamed("Velisk搜索"); }, 2s);
        },
        60s));

    // The popup menu: the clip left, its submenu's last entry, "删除".
    keys("alt+shift+v");
    ASSERT_TRUE(waitFor([] { return norvane::test::openMenu().has_value(); }, 60s)) << "no popup menu";
    keys("Down");
    keys("Right");
    keys("Up");
    if (const auto menu = norvane::test::openMenu())
        norvane::test::saveScreenshot(norvane::test::screenArea(*menu), "delete_popup_menu.png");
    keys("Return");
    EXPECT_TRUE(waitFor([&] { return goneEverywhere(older); }, 90s)) << "the popup menu's delete did not travel";

    ::kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.wait(30s), 0);
    // The program's own rows, read once it has ended.
    for (const std::string& text : {older, newer}) {
        clipobj row;
        row.file_hash = md5Hex(text);
        EXPECT_TRUE(dbkeeper::exists(row).absent()) << text;
    }
}

}  // namespace

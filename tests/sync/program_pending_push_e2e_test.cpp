// The built program, signed in with its data key, killed (SIGKILL) while the
// service holds its push of a copied text unanswered: the clip keeps its
// change mark, and the next start pushes it with no copy, pull or notice to
// set it off. build/tools/localcloud stands for the service; the push
// channel's broker is a loopback port where nothing listens.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "api/localcloud_process.h"
#include "base/digests.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

constexpr const char* kEmail = "pending@example.org";

TEST(ProgramPendingPush, AClipWhosePushAKillCutShortIsPushedAfterTheRestart) {
    ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
    const fs::path root = norvane::test::TempHome::current()->root();
    norvane::test::XDisplay display;
    norvane::test::LocalCloud cloud;
    ASSERT_TRUE(cloud.started());

    norvane::test::SyncAgent other(root / "other-device");
    ASSERT_TRUE(other.ready()) << other.hello().dump();
    other.must("set", {{"config::api_root", cloud.root()}});
    const json account = other.must("signin", {{"email", kEmail}, {"password", "pass word"}, {"register", true}});
    other.must("key", {{"pin", "135790"}, {"new", true}});
    ASSERT_TRUE(
        norvane::test::signInLikeAgent(other, std::getenv("XDG_CONFIG_HOME"), account, kEmail,
                                       {{"config::api_root", cloud.root()},
                                        {"config::mqtt_host", "127.0.0.1"},
                                        {"config::mqtt_port", std::to_string(norvane::test::freeLoopbackPort())}}));
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());

    const auto serviceHolds = [&](const std::string& hash) {
        for (const auto& item : cloud.users()[kEmail].value("items", json::array()))
            if (item.value("file_hash", "") == hash) return true;
        return false;
    };

    // The service takes the push and never answers it.
    ASSERT_TRUE(cloud.fault({{"drop", true}, {"path", "/push/"}}));
    const std::string text = "pushed when the program was killed " + std::to_string(::getpid());
    const std::string hash = md5Hex(text);
    {
        Subprocess first = norvane::test::startLoggedProgram();
        ASSERT_TRUE(first.running());
        ASSERT_TRUE(norvane::test::copyUntilCaptured(text));
        ASSERT_TRUE(waitFor([&] { return cloud.stats().value("dropping", 0) > 0; }, 60s)) << cloud.log().dump();
        ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
        EXPECT_EQ(first.wait(30s), -SIGKILL);
    }
    ASSERT_TRUE(cloud.control("release"));
    ASSERT_FALSE(serviceHolds(hash));

    // The text is still on the clipboard and the newest clip: the start's own
    // read of the clipboard stores nothing and pushes nothing.
    Subprocess second = norvane::test::startLoggedProgram();
    ASSERT_TRUE(second.running());
    EXPECT_TRUE(waitFor([&] { return serviceHolds(hash); }, 60s)) << cloud.log().dump();
    ::kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.wait(30s), 0);
}

}  // namespace

// The built program as one device, on its own X display and signed in through
// its settings files, and a norvane-syncagent as the other device of the same
// account: a text copied with xclip on the first arrives byte for byte on the
// second through build/tools/localcloud.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include "api/localcloud_process.h"
#include "base/digests.h"
#include "support/program_profile.h"
#include "support/subprocess.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

fs::path buildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
fs::path program() { return buildDir() / "src" / "norvane"; }

template <typename Done>
bool waitFor(Done done, std::chrono::seconds limit = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string fromBase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    bytes.resize(length);
    return bytes;
}

TEST(ProgramAndAgent, ATextCopiedInTheProgramArrivesOnTheOtherDevice) {
    ASSERT_TRUE(fs::exists(program())) << program();
    const fs::path root = norvane::test::TempHome::current()->root();
    norvane::test::XDisplay display;
    norvane::test::LocalCloud cloud;
    ASSERT_TRUE(cloud.started());

    // The other device opens the account and makes its data key.
    norvane::test::SyncAgent other(root / "other-device");
    ASSERT_TRUE(other.ready()) << other.hello().dump();
    other.must("set", {{"config::api_root", cloud.root()}});
    const json account =
        other.must("signin", {{"email", "e2e@example.org"}, {"password", "pass word"}, {"register", true}});
    other.must("key", {{"pin", "135790"}, {"new", true}});
    const std::string token = account.value("token", "");
    ASSERT_FALSE(token.empty());

    // The program's profile is this test's HOME: signed in through its settings,
    // with the account's stored key pair copied over as it stands in the other's.
    ASSERT_TRUE(
        norvane::test::signInLikeAgent(other, std::getenv("XDG_CONFIG_HOME"), account, "e2e@example.org",
                                       {{"config::api_root", cloud.root()},
                                        // The push channel's broker: a loopback port where nothing listens.
                                        {"config::mqtt_host", "127.0.0.1"},
                                        {"config::mqtt_port", std::to_string(norvane::test::freeLoopbackPort())}}));

    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    norvane::test::Subprocess device({program().string()});
    const std::string text = "copied on the desktop at " + std::to_string(::getpid());
    const fs::path offer = root / "offer.txt";
    std::ofstream(offer, std::ios::binary) << text;
    norvane::test::Subprocess owner(
        {"xclip", "-selection", "clipboard", "-quiet", "-t", "UTF8_STRING", offer.string()});

    // The program captures it, pushes it and uploads its data file.
    const std::string hash = md5Hex(text);
    json item;
    const bool uploaded = waitFor([&] {
        if (!device.running()) return true;
        for (const auto& held : cloud.users()["e2e@example.org"].value("items", json::array()))
            if (held.value("file_hash", "") == hash && held.value("file_ready", 0) == 1) {
                item = held;
                return true;
            }
        return false;
    });
    ASSERT_TRUE(device.running()) << "the program ended";
    ASSERT_TRUE(uploaded) << cloud.log().dump();

    // The other device, given the item, fetches its data file.
    other.must("insert", {{"file_hash", hash},
                          {"type", item["type"]},
                          {"content", text},
                          {"timestamp", item.value("timestamp", int64_t(1))},
                          {"history_id", item["history_id"]},
                          {"key_hash", item["key_hash"]},
                          {"file_ready", 1},
                          {"file_size", text.size()}});
    other.must("sync");
    EXPECT_EQ(fromBase64(other.must("read", {{"file_hash", hash}}).value("base64", "")), text);

    ::kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.wait(30s), 0);
}

}  // namespace

// The program started in a Wayland session: a live compositor named by
// WAYLAND_DISPLAY beside the session's X server, as XWayland desktops have
// them. The program keeps to the X display, where its hotkeys and its
// clipboard work.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/wayland_compositor.h"
#include "support/x_display.h"

using namespace std::chrono_literals;
using norvane::test::socketsOf;
using norvane::test::waitFor;

namespace {

// A client connection of the test's own (`fd`, to be closed), which the
// compositor's list of clients must show: the check that the program holds
// none could otherwise pass by seeing nothing at all. 0 when it failed.
ino_t connectTo(const std::filesystem::path& socketPath, int& fd) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    struct stat described {};
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::fstat(fd, &described) != 0)
        return 0;
    return described.st_ino;
}

bool anyShared(const std::set<ino_t>& some, const std::set<ino_t>& others) {
    for (ino_t inode : some)
        if (others.count(inode)) return true;
    return false;
}

// The environment of a process, one "NAME=value" per entry.
std::vector<std::string> environmentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
    return entries;
}

class WaylandSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Both displays are named, as in the session; DISPLAY is the X server's.
        ::setenv("WAYLAND_DISPLAY", compositor.name().c_str(), 1);
        SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
        ASSERT_TRUE(norvane::test::skipWelcomeWindow());

        int own = -1;
        const ino_t ownSocket = connectTo(compositor.socketPath(), own);
        const bool ownSeen =
            ownSocket != 0 && waitFor([&] { return compositor.clientSockets().count(ownSocket) == 1; }, 15s);
        if (own >= 0) ::close(own);
        ASSERT_TRUE(ownSeen) << "a client of " << compositor.socketPath() << " is not seen";
    }

    // Starts the program and checks that it works on the X display: a copy
    // made there is stored and its popup hotkey brings the menu, while it
    // holds no connection to the compositor.
    norvane::test::Subprocess startOnTheXDisplay() {
        norvane::test::Subprocess running = norvane::test::startLoggedProgram();
        EXPECT_TRUE(running.running());
        if (!running.running()) return running;

        // By the time a copy is stored the toolkit has long opened its display.
        EXPECT_TRUE(norvane::test::copyUntilCaptured("copied on the X display")) << "the X copy was never stored";
        EXPECT_TRUE(running.running());
        EXPECT_FALSE(anyShared(socketsOf(running.pid()), compositor.clientSockets()))
            << "the program is a client of the Wayland compositor";

        EXPECT_EQ(norvane::test::runCommand({"xdotool", "key", "alt+shift+v"}).exit_code, 0);
        EXPECT_TRUE(waitFor([] { return norvane::test::openMenu().has_value(); }, 60s)) << "no menu came";
        EXPECT_EQ(norvane::test::runCommand({"xdotool", "key", "Escape"}).exit_code, 0);
        EXPECT_TRUE(waitFor([] { return !norvane::test::openMenu(); }, 30s));
        return running;
    }

    static void stop(norvane::test::Subprocess& running) {
        ::kill(running.pid(), SIGTERM);
        EXPECT_EQ(running.wait(30s), 0);
    }

    norvane::test::XDisplay display;
    norvane::test::WaylandCompositor compositor;
};

TEST_F(WaylandSession, TheProgramKeepsToTheXDisplayWhereItsHotkeysAndClipboardWork) {
    norvane::test::Subprocess running = startOnTheXDisplay();
    stop(running);
}

// A session that asks GTK for Wayland first (GDK_BACKEND): the program keeps
// to X all the same, and the programs it starts, here the web engine's page
// process, get the session's choice.
TEST_F(WaylandSession, ASessionPreferenceForWaylandIsKeptForTheProgramsItStarts) {
    ::setenv("GDK_BACKEND", "wayland", 1);
    norvane::test::Subprocess running = startOnTheXDisplay();
    ASSERT_TRUE(running.running());
    EXPECT_EQ(norvane::test::runCommand({"xdotool", "key", "alt+shift+slash"}).exit_code, 0);
    std::vector<pid_t> pages;
    EXPECT_TRUE(waitFor(
        [&] { return !(pages = norvane::test::childProcessesNamed(running.pid(), "WebKitWebProces")).empty(); }, 60s))
        << "the search window started no page process";
    for (pid_t page : pages) {
        const std::vector<std::string> environment = environmentOf(page);
        EXPECT_NE(std::find(environment.begin(), environment.end(), "GDK_BACKEND=wayland"), environment.end());
    }
    stop(running);
}

// A Wayland session without an X server: the program cannot work there, and
// says so as it ends with a failure.
TEST_F(WaylandSession, WithoutAnXServerTheProgramSaysItNeedsOneAndFails) {
    const auto ran = norvane::test::runCommand(
        {"env", "-u", "DISPLAY", "sh", "-c", "exec \"$0\" 2>&1", norvane::test::builtProgram().string()}, "", 60s);
    EXPECT_EQ(ran.exit_code, 1) << ran.out;
    EXPECT_NE(ran.out.find("no X display could be opened"), std::string::npos) << ran.out;
}

}  // namespace

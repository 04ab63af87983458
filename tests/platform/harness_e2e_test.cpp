// The test harness itself, in a process without the toolkit as the end-to-end
// tests run: a test process that ends early takes the programs it started
// with it, a window that goes away while a test reads it makes that read
// fail while the test goes on, and each test display has a session bus of its
// own.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/program_lock.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Whether process `pid` is gone (or only waits to be reaped).
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    const auto end = stat.rfind(')');
    return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'Z';
}

}  // namespace

TEST(Harness, ProgramsStartedByATestProcessThatEndsEarlyEndWithIt) {
    struct Case {
        const char* how;
        void (*end)();
        bool exited;  // else killed by SIGABRT
    };
    const Case cases[] = {
        {"exit", [] { std::exit(3); }, true},
        {"abort", [] { std::abort(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string pidFile =
            (norvane::test::TempHome::current()->root() / (std::string(c.how) + ".pid")).string();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            norvane::test::Subprocess sleeper({"sleep", "600"});
            std::ofstream(pidFile) << sleeper.pid();
            c.end();
        }
        int status = 0;
        ASSERT_TRUE(norvane::test::waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                           std::chrono::seconds(20)));
        if (c.exited)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
        pid_t pid = 0;
        std::ifstream(pidFile) >> pid;
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(norvane::test::waitFor([&] { return ended(pid); }, std::chrono::seconds(20)));
        ::kill(pid, SIGKILL);
    }
}

TEST(Harness, AWindowGoneWhileBeingReadFailsTheReadOnly) {
    const norvane::test::XDisplay display(false);
    const norvane::test::DisplayConnection owner;
    const norvane::test::DisplayConnection reader;
    ASSERT_TRUE(owner && reader);
    Display* o = owner.get();
    const Window window = XCreateSimpleWindow(o, DefaultRootWindow(o), 0, 0, 40, 40, 0, 0, 0);
    XStoreName(o, window, "gone soon");
    XDestroyWindow(o, window);
    XSync(o, False);

    Display* r = reader.get();
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    EXPECT_NE(
        XGetWindowProperty(r, window, XA_WM_NAME, 0, 64, False, AnyPropertyType, &type, &format, &n, &after, &data),
        Success);
    if (data) XFree(data);
    XWindowAttributes attributes;
    EXPECT_EQ(XGetWindowAttributes(r, window, &attributes), 0);
    // The connection is still usable afterwards.
    EXPECT_FALSE(norvane::test::clientWindowNamed("gone soon").has_value());
    EXPECT_NE(XGetWindowAttributes(r, DefaultRootWindow(r), &attributes), 0);
}

// A typed key held by a busy machine between its press and its release is
// still one key: the test display does not repeat keys.
TEST(Harness, TheTestDisplayRepeatsNoKeys) {
    const norvane::test::XDisplay display(false);
    const norvane::test::DisplayConnection connection;
    ASSERT_TRUE(connection);
    XKeyboardState state;
    XGetKeyboardControl(connection.get(), &state);
    EXPECT_EQ(state.global_auto_repeat, AutoRepeatModeOff);
}

namespace {

// Whether a message bus answers at `address`.
bool busAnswers(const std::string& address) {
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (connection == nullptr) return false;
    g_object_unref(connection);
    return true;
}

}  // namespace

// The test and the programs it starts meet the display's own bus, never the
// machine's; services start on it on demand; it ends with the display, which
// this process, connected to it, outlives.
TEST(Harness, EachTestDisplayHasASessionBusOfItsOwn) {
    const std::string machines = "unix:path=/nonexistent/machine-bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", machines.c_str(), 1);
    std::string address;
    GDBusConnection* own = nullptr;
    {
        const norvane::test::XDisplay display(false);
        address = display.busAddress();
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
        EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), address);
        EXPECT_TRUE(busAnswers(address));
        {
            const norvane::test::XDisplay other(false);
            EXPECT_NE(other.busAddress(), address);
        }
        EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), address);

        // A program started by the test reaches it, and the services of the
        // standard folders (Xfce's settings daemon among them) can be started.
        const norvane::test::CommandResult names = norvane::test::runCommand(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.ListActivatableNames"});
        EXPECT_EQ(names.exit_code, 0);
        EXPECT_NE(names.out.find("'org.xfce.Xfconf'"), std::string::npos) << names.out;
        const norvane::test::CommandResult started = norvane::test::runCommand(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.StartServiceByName", "org.xfce.Xfconf", "0"});
        EXPECT_EQ(started.exit_code, 0) << started.out;

        // This process's own connection, as a toolkit's settings open it.
        own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(g_dbus_connection_get_exit_on_close(own));
    }
    EXPECT_FALSE(busAnswers(address));
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), machines);
    // Still here once the connection's close has been handled (in the main
    // context, where GLib would end the process).
    bool closed = false;
    const gulong handler = g_signal_connect(
        own, "closed",
        G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer seen) { *static_cast<bool*>(seen) = true; }),
        &closed);
    EXPECT_TRUE(norvane::test::waitFor(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return closed;
        },
        std::chrono::seconds(20)));
    g_signal_handler_disconnect(own, handler);
    g_object_unref(own);
}

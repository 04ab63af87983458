// The end of a system sleep, as logind announces it, on a private message bus.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/power_resume.h"
#include "support/private_bus.h"
#include "support/subprocess.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// A dbus-daemon of our own, listening on a socket in the test's folder.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!daemon.available()) GTEST_SKIP() << "dbus-daemon is not installed";
        address = daemon.address();
    }

    // Serves the default main context until `done` or 20 seconds have passed.
    template <typename Done>
    bool pump(Done done) {
        bool expired = false;
        const guint timer = g_timeout_add_seconds(
            20,
            [](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired);
        while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
        if (!expired) g_source_remove(timer);
        return done();
    }

    GDBusConnection* connect() { return daemon.connect(); }
    static void emit(GDBusConnection* client, bool starting) {
        norvane::test::PrivateBus::emitPrepareForSleep(client, starting);
    }
    static bool ownLogind(GDBusConnection* client) { return norvane::test::PrivateBus::ownLogind(client); }

    norvane::test::PrivateBus daemon;
    std::string address;
};

}  // namespace

TEST_F(PrivateBus, OnlyTheEndOfASleepFromLogindCounts) {
    int resumes = 0;
    PowerResumeWatch watch(address, [&] { ++resumes; });
    ASSERT_TRUE(watch.active());

    // A second listener of our own sees when the signals have gone round.
    GDBusConnection* bus = connect();
    ASSERT_NE(bus, nullptr);
    int seen = 0;
    const guint id = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer count) {
            ++*static_cast<int*>(count);
        },
        &seen, nullptr);

    emit(bus, false);  // not from logind: the bus routes it to neither listener
    ASSERT_TRUE(ownLogind(bus));
    emit(bus, true);   // the sleep begins
    emit(bus, false);  // and ends
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);

    ASSERT_TRUE(pump([&] { return seen == 2 && resumes > 0; }));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(resumes, 1);
    g_dbus_connection_signal_unsubscribe(bus, id);
    g_object_unref(bus);
}

TEST(PowerResume, NoBusMeansNoWatch) {
    int resumes = 0;
    PowerResumeWatch watch("unix:path=/nonexistent/bus", [&] { ++resumes; });
    EXPECT_FALSE(watch.active());
    EXPECT_EQ(resumes, 0);
}

// The real program on an X server with two monitors side by side: the popup
// menu, opened with its hotkey and with a click on the tray icon, the pointer
// on either monitor, in its middle and near its edges, opens wholly on the
// pointer's monitor with a corner at the pointer. Pictures of the monitor
// with the open menu (the pointer marked with a red cross) go under the build
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/image.h>

#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::keys;
using norvane::test::runCommand;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

const wxRect kLeftMonitor{0, 0, 1280, 800};
const wxRect kRightMonitor{1280, 0, 1280, 800};

// How far the pointer may be from the nearest corner of the menu, in each
// direction. The menu opens with a corner at the pointer, on a side of it
// where it fits (it is small enough to fit on one side everywhere); the few
// pixels let a menu slid onto the monitor from a pointer at its very edge
// count too.
constexpr int kNear = 6;

std::string describe(const wxRect& r) {
    std::ostringstream out;
    out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
    return out.str();
}

// Where the pointer is, as xdotool reads it; nullopt when it could not be read.
std::optional<wxPoint> pointerPosition() {
    const std::string out = runCommand({"xdotool", "getmouselocation"}).out;
    int x = 0, y = 0;
    if (std::sscanf(out.c_str(), "x:%d y:%d", &x, &y) != 2) return std::nullopt;
    return wxPoint(x, y);
}

const wxRect& monitorAt(const wxPoint& point) { return kLeftMonitor.Contains(point) ? kLeftMonitor : kRightMonitor; }

// The larger of the two distances between the point and the menu's corner
// nearest to it.
int cornerDistance(const wxRect& menu, const wxPoint& point) {
    int best = INT_MAX;
    for (int x : {menu.x, menu.x + menu.width})
        for (int y : {menu.y, menu.y + menu.height})
            best = std::min(best, std::max(std::abs(x - point.x), std::abs(y - point.y)));
    return best;
}

::testing::AssertionResult placedAtPointer(const std::optional<wxRect>& menu, const wxPoint& pointer) {
    if (!menu) return ::testing::AssertionFailure() << "no menu open";
    const wxRect& monitor = monitorAt(pointer);
    if (!monitor.Contains(*menu))
        return ::testing::AssertionFailure()
               << "the menu " << describe(*menu) << " is not wholly on the monitor " << describe(monitor)
               << " of the pointer at " << pointer.x << "," << pointer.y;
    if (cornerDistance(*menu, pointer) > kNear)
        return ::testing::AssertionFailure()
               << "the menu " << describe(*menu) << " is " << cornerDistance(*menu, pointer)
               << " px from the pointer at " << pointer.x << "," << pointer.y;
    return ::testing::AssertionSuccess();
}

// The pointer's monitor as shown, the pointer marked with a red cross.
void saveMonitorPicture(const wxPoint& pointer, const std::string& name) {
    const wxRect& monitor = monitorAt(pointer);
    wxImage picture = norvane::test::screenArea(monitor);
    if (!picture.IsOk()) return;
    const wxPoint at = pointer - monitor.GetTopLeft();
    for (int d = -8; d <= 8; ++d)
        for (const wxPoint& p : {wxPoint(at.x + d, at.y), wxPoint(at.x, at.y + d)})
            if (p.x >= 0 && p.y >= 0 && p.x < picture.GetWidth() && p.y < picture.GetHeight())
                picture.SetRGB(p.x, p.y, 255, 0, 0);
    norvane::test::saveScreenshot(picture, "menu_on_monitor_" + name + ".png");
}

class MenuOnTwoMonitors : public ::testing::Test {
protected:
    // Starts the program on a display with two monitors, with a tray placed
    // by `trayPlacement` when it has a value.
    void startProgram(const std::optional<std::vector<std::string>>& trayPlacement) {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>(true, norvane::test::Monitors::twoSideBySide);
        ASSERT_TRUE(norvane::test::quietProfile());
        if (trayPlacement) {
            tray = std::make_unique<norvane::test::Tray>(*trayPlacement);
            ASSERT_TRUE(tray->started());
        }
        runCommand({"xdotool", "mousemove", "640", "400"});
        running = norvane::test::startLoggedProgram();
        ASSERT_TRUE(running.running());
        // Captured once the program listens, so its hotkeys are there too.
        ASSERT_TRUE(norvane::test::copyUntilCaptured("a clip in the history")) << "the clip was never captured";
    }
    void TearDown() override { norvane::test::quitProgramIfRunning(running); }

    // With the menu open: checks where it is against the pointer, saves the
    // picture and closes the menu.
    void checkOpenMenu(const std::string& name) {
        SCOPED_TRACE(name);
        const std::optional<wxPoint> pointer = pointerPosition();
        ASSERT_TRUE(pointer.has_value());
        // The menu is placed before it is mapped; the wait only lets a
        // placement that comes later still count.
        std::optional<wxRect> menu;
        waitFor(
            [&] {
                menu = norvane::test::openMenu();
                return placedAtPointer(menu, *pointer);
            },
            5s);
        saveMonitorPicture(*pointer, name);
        EXPECT_TRUE(placedAtPointer(menu, *pointer));
        keys("Escape");
        ASSERT_TRUE(waitFor([] { return !norvane::test::openMenu(); }, 20s)) << "the menu did not close";
    }

    std::unique_ptr<norvane::test::XDisplay> display;
    std::unique_ptr<norvane::test::Tray> tray;
    Subprocess running;
};

struct PointerRow {
    const char* name;
    int x, y;
};

// clang-format off
const PointerRow kPointerRows[] = {
    {"left_middle", 640, 400},
    {"left_at_left_edge", 3, 400},
    {"left_at_right_edge", 1276, 400},
    {"left_at_bottom", 640, 796},
    {"left_at_bottom_right", 1276, 796},
    {"right_middle", 1920, 400},
    {"right_at_left_edge", 1283, 400},
    {"right_at_left_bottom", 1283, 796},
    {"right_at_right_edge", 2556, 400},
    {"right_at_bottom", 1920, 796},
    {"right_at_bottom_right", 2556, 796},
    {"right_at_top_right", 2556, 3},
};
// clang-format on

TEST_F(MenuOnTwoMonitors, HotkeyOpensTheMenuAtThePointerOnItsMonitor) {
    ASSERT_NO_FATAL_FAILURE(startProgram(std::nullopt));
    for (const PointerRow& row : kPointerRows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(runCommand({"xdotool", "mousemove", std::to_string(row.x), std::to_string(row.y)}).exit_code, 0);
        ASSERT_TRUE(waitFor([&] { return pointerPosition() == wxPoint(row.x, row.y); }, 10s));
        ASSERT_TRUE(norvane::test::openPopupMenu()) << "the menu did not open";
        checkOpenMenu(std::string("hotkey_") + row.name);
    }
}

struct TrayRow {
    const char* name;
    std::vector<std::string> placement;
};
void PrintTo(const TrayRow& row, std::ostream* os) { *os << row.name; }

class TrayMenuOnTwoMonitors : public MenuOnTwoMonitors, public ::testing::WithParamInterface<TrayRow> {};

TEST_P(TrayMenuOnTwoMonitors, TrayClickOpensTheMenuAtThePointerOnItsMonitor) {
    ASSERT_NO_FATAL_FAILURE(startProgram(GetParam().placement));
    ASSERT_TRUE(tray->openMenu()) << "the menu did not open";
    checkOpenMenu(std::string("tray_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Trays, TrayMenuOnTwoMonitors,
                         ::testing::Values(TrayRow{"right_monitor_top_right", {"--monitor", "1"}},
                                           // At the right edge of the left monitor, beside the other one.
                                           TrayRow{"left_monitor_top_right", {"--monitor", "0"}},
                                           TrayRow{"right_monitor_bottom_left",
                                                   {"--monitor", "1", "--edge", "bottom", "--align", "left"}}),
                         [](const ::testing::TestParamInfo<TrayRow>& info) { return std::string(info.param.name); });

}  // namespace

// The real program as a user meets it: clips copied with xclip, the search
// window and the popup menu opened with their hotkeys, and what the X server
// shows of them checked pixel by pixel. Screenshots go under the build folder.
// Also: a start of an empty and of a filled profile prints no error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include "api/localcloud_process.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "base/image_utils.h"
#include "core/app_info.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "plugins/plugin_fixtures.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::clientWindowNamed;
using norvane::test::Colour;
using norvane::test::holdsProgramLock;
using norvane::test::openMenu;
using norvane::test::pixelsOf;
using norvane::test::runCommand;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

fs::path program() { return norvane::test::builtProgram(); }

size_t colours(const wxImage& image) {
    std::set<unsigned long> seen;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            seen.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16) |
                        (static_cast<unsigned long>(image.GetGreen(x, y)) << 8) | image.GetBlue(x, y));
    return seen.size();
}

// The text colour the desktop theme gives menu items, asked of GTK in this
// process under the same theme settings as the program's.
Colour menuTextColour() {
    static const Colour colour = [] {
        Colour c{0, 0, 0};
        if (!gtk_init_check(nullptr, nullptr)) return c;
        GtkWidget* menu = gtk_menu_new();
        GtkWidget* item = gtk_menu_item_new_with_label("x");
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        GdkRGBA rgba{};
        gtk_style_context_get_color(gtk_widget_get_style_context(gtk_bin_get_child(GTK_BIN(item))),
                                    GTK_STATE_FLAG_NORMAL, &rgba);
        gtk_widget_destroy(menu);
        return Colour{static_cast<int>(rgba.red * 255 + 0.5), static_cast<int>(rgba.green * 255 + 0.5),
                      static_cast<int>(rgba.blue * 255 + 0.5)};
    }();
    return colour;
}

// The search page's light palette: the background and the text of a row.
constexpr Colour kPageBackground{0xf6, 0xf7, 0xfb};
constexpr Colour kRowText{0x1f, 0x29, 0x37};

// The list of rows: the window's left half below the search field and above
// the page buttons (the buttons' labels have the rows' text colour too).
wxImage rowsOf(const wxImage& window) {
    if (!window.IsOk() || window.GetWidth() < 4 || window.GetHeight() < 200) return {};
    return window.GetSubImage(wxRect(0, 60, window.GetWidth() / 2, window.GetHeight() - 120));
}

// Pixels of the part of the picture whose channels average under `level`;
// none when the part lies outside the picture.
int pixelsUnder(const wxImage& picture, const wxRect& part, int level) {
    const wxRect inside = part.Intersect(wxRect(picture.GetSize()));
    if (inside.IsEmpty()) return 0;
    int found = 0;
    for (int y = inside.GetTop(); y <= inside.GetBottom(); ++y)
        for (int x = inside.GetLeft(); x <= inside.GetRight(); ++x)
            if (picture.GetRed(x, y) + picture.GetGreen(x, y) + picture.GetBlue(x, y) < 3 * level) ++found;
    return found;
}

// The plugin window as it is laid out at 800 x 450: the list, light below
// its dark column titles at the top left and, in the column on the right,
// 10 px in from its edges, "+" (100 x 80) over "-" (100 x 20), each with its
// grey edge and its sign. A window not painted yet is black.
bool pluginWindowDrawn(const wxImage& window) {
    if (!window.IsOk() || window.GetWidth() < 400 || window.GetHeight() < 200) return false;
    const int column = window.GetWidth() - 110;
    const wxRect titles(0, 0, column - 10, 40), rows(0, 60, column - 10, window.GetHeight() - 80);
    const wxRect plus(column, 10, 100, 80), minus(column, 100, 100, 20);
    return pixelsUnder(window, rows, 200) < rows.width * rows.height / 20 && pixelsUnder(window, titles, 100) > 100 &&
           pixelsUnder(window, plus, 215) > 150 && pixelsUnder(window, plus, 100) >= 5 &&
           pixelsUnder(window, minus, 215) > 100 && pixelsUnder(window, minus, 100) >= 2;
}

std::string sizeText(const wxSize& size) { return std::to_string(size.x) + "x" + std::to_string(size.y); }

// Whether a library whose file name starts with `name` is mapped in the process.
bool mapsLibrary(pid_t process, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0) return true;
    }
    return false;
}

// The web engine's page processes started by `program`.
size_t pageProcesses(pid_t program) { return norvane::test::childProcessesNamed(program, "WebKitWebProces").size(); }

class RealProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program())) << program();
        display = std::make_unique<norvane::test::XDisplay>();
        // No cloud service is reached.
        SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
        ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    }

    // Starts the program with its output going to `log`, and waits until it
    // holds the single-instance lock.
    // `environment` holds NAME=VALUE entries set for the program alone.
    Subprocess start(const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv{"env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), {"sh", "-c", "exec \"$0\" >>\"$1\" 2>&1", program().string(), logFile().string()});
        Subprocess started(argv);
        EXPECT_TRUE(waitFor([&] { return holdsProgramLock(started.pid()) || !started.running(); }));
        EXPECT_TRUE(started.running());
        return started;
    }

    static void stop(Subprocess& running) {
        ::kill(running.pid(), SIGTERM);
        EXPECT_EQ(running.wait(30s), 0);
    }

    static fs::path logFile() { return fs::path(std::getenv("HOME")) / "program.log"; }
    static std::string log() {
        std::ifstream in(logFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void keys(const std::string& chord) {
        EXPECT_EQ(runCommand({"xdotool", "key", chord}).exit_code, 0) << chord;
    }

    // A window on the screen, as the program drew it.
    struct Seen {
        std::optional<wxRect> window;  // none when no window had the title
        wxImage picture;               // the last one taken
        bool drawn = false;            // the picture met the condition within a minute
    };
    // Waits until a window titled `title` is on the screen and its picture
    // meets `drawn`, and saves the last picture taken as `screenshot`.
    static Seen waitUntilDrawn(const std::string& title, const std::function<bool(const wxImage&)>& drawn,
                               const std::string& screenshot) {
        Seen seen;
        seen.drawn = waitFor(
            [&] {
                seen.window = clientWindowNamed(title);
                if (!seen.window) return false;
                seen.picture = norvane::test::screenArea(*seen.window);
                return seen.picture.IsOk() && drawn(seen.picture);
            },
            60s);
        norvane::test::saveScreenshot(seen.picture, screenshot);
        return seen;
    }

    // localcloud's welcome pages: their background.
    static constexpr Colour kWelcomeBlue{0x1e, 0x5a, 0xa8};

    // Makes the next start a first start, greeting with localcloud's page at
    // `path` as the welcome page.
    static void firstStartWithWelcomePage(const norvane::test::LocalCloud& cloud, const std::string& path) {
        SettingsStore& settings = SettingsStore::instance();
        settings.remove(SettingKeys::info_welcome);
        settings.remove(std::string(SettingKeys::info_welcome) + AppInfo::kVersion);
        settings.setString(SettingKeys::init_help_home_url, cloud.root() + path);
    }
    // Whether a document of localcloud's welcome pages reported this.
    static bool reported(norvane::test::LocalCloud& cloud, const std::string& report) {
        for (const auto& entry : cloud.log())
            if (entry.value("path", "") == "/welcome/section/" && entry.value("query", "") == "i=" + report)
                return true;
        return false;
    }
    // Waits until the welcome window shows a page of localcloud's blue.
    static Seen waitForWelcomePage(const std::string& screenshot) {
        return waitUntilDrawn(
            "欢迎使用Velisk",
            [](const wxImage& shown) {
                return pixelsOf(shown, kWelcomeBlue, 10) > shown.GetWidth() * shown.GetHeight() / 4;
            },
            screenshot);
    }

    // Opens the search window with its hotkey, checks on the screen that the
    // page is drawn with rows in its list, saves the picture, runs `whileShown`
    // and closes it.
    void showSearchWindowThenHide(const std::string& screenshot, const std::function<void()>& whileShown = {}) {
        keys("alt+shift+slash");
        const Seen seen = waitUntilDrawn(
            "Velisk搜索",
            [](const wxImage& shown) {
                return pixelsOf(shown, kPageBackground, 2) > shown.GetWidth() * shown.GetHeight() / 4 &&
                       pixelsOf(rowsOf(shown), kRowText, 8) > 15;
            },
            screenshot);
        const wxImage& shown = seen.picture;
        const bool drawn = seen.drawn;
        ASSERT_TRUE(seen.window) << "the search window was not shown";
        EXPECT_TRUE(drawn) << "the page is not drawn: " << colours(shown) << " colours, "
                           << pixelsOf(shown, kPageBackground, 2) << " of the background, "
                           << pixelsOf(rowsOf(shown), kRowText, 8) << " of the rows' text";
        if (whileShown) whileShown();
        keys("Escape");
        EXPECT_TRUE(waitFor([] { return !clientWindowNamed("Velisk搜索"); }, 30s));
    }

    std::unique_ptr<norvane::test::XDisplay> display;
};

TEST_F(RealProgram, SearchWindowAndPopupMenuDrawTheirContents) {
    Subprocess running = start();
    for (const char* text : {"quarterly report, second draft", "你好，明天下午三点开会", "git commit -m clipboard"})
        ASSERT_TRUE(norvane::test::copyUntilCaptured(text)) << text << " was never captured";

    // The search window: its page's background and the text of its rows, and
    // the program's logo as its icon for the window manager, in the small and
    // the large sizes.
    showSearchWindowThenHide("program_search_window.png", [] {
        const auto hints = norvane::test::clientWindowHints("Velisk搜索");
        ASSERT_TRUE(hints);
        const auto has = [&](unsigned long edge) {
            return std::count(hints->icons.begin(), hints->icons.end(), std::make_pair(edge, edge)) == 1;
        };
        EXPECT_TRUE(has(16) && has(32) && has(64)) << hints->icons.size() << " pictures in _NET_WM_ICON";
    });

    // The popup menu: more than one colour, its items' text among them.
    const Colour text = menuTextColour();
    std::optional<wxRect> menu;
    wxImage menuShown;
    keys("alt+shift+v");
    const bool menuDrawn = waitFor(
        [&] {
            menu = openMenu();
            if (!menu) return false;
            menuShown = norvane::test::screenArea(*menu);
            return menuShown.IsOk() && colours(menuShown) > 1 && pixelsOf(menuShown, text, 8) > 20;
        },
        60s);
    norvane::test::saveScreenshot(menuShown, "program_popup_menu.png");
    ASSERT_TRUE(menu) << "the popup menu was not shown";
    EXPECT_TRUE(menuDrawn) << "the menu is not drawn: " << colours(menuShown) << " colours, "
                           << pixelsOf(menuShown, text, 8) << " of the text colour " << text.r << "," << text.g << ","
                           << text.b;
    keys("Escape");
    EXPECT_TRUE(waitFor([] { return !openMenu(); }, 30s));
    stop(running);
}

// A picture compiled into the program, as the program has it.
wxImage resourcePicture(const std::string& name) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage picture;
    picture.LoadFile(*loadResourceStream(name + ".png"), wxBITMAP_TYPE_PNG);
    return picture;
}

// Something else a menu's picture is to show, named for the failure message.
struct AlsoShown {
    std::string name;
    std::function<bool(const wxImage&)> holds;
};

// What the menu opened last shows once `count` menus are open: the names of
// the pictures (of those given, and of `also`) it does not show, after a
// minute at most of waiting for all of them; its picture is saved as `screenshot`.
std::vector<std::string> picturesNotInMenu(size_t count, const std::vector<std::string>& names,
                                           const std::string& screenshot, const std::vector<AlsoShown>& also = {}) {
    wxImage shown;
    std::vector<std::string> missing;
    waitFor(
        [&] {
            const auto menus = norvane::test::openMenus();
            if (menus.size() != count) return false;
            shown = norvane::test::screenArea(menus.back());
            missing.clear();
            for (const std::string& name : names)
                if (!norvane::test::whereDrawn(shown, resourcePicture(name), 8)) missing.push_back(name);
            for (const AlsoShown& other : also)
                if (!other.holds(shown)) missing.push_back(other.name);
            return missing.empty();
        },
        60s);
    norvane::test::saveScreenshot(shown, screenshot);
    return shown.IsOk() ? missing : std::vector<std::string>{"no menu"};
}

// With the desktop's default, which leaves pictures out of menus, the popup
// menu shows the lock of a private text, the thumbnail of an image and the
// pictures of its fixed entries; a clip's submenu and the search page's
// plugin popup show theirs.
TEST_F(RealProgram, MenusDrawTheBitmapsOfTheirEntries) {
    norvane::test::writePluginFolder(pluginsPath() / "upper.vplugin", norvane::test::infoLua("b.upper", "大写"),
                                     "function main(text) return text:upper() end\n");
    Subprocess running = start();
    // Images are private by default; the text is private by its keyword.
    constexpr Colour kThumbnail{30, 160, 60};
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(90, 60);
    image.SetRGB(wxRect(0, 0, 90, 60), kThumbnail.r, kThumbnail.g, kThumbnail.b);
    const auto lastClip = [] { return SettingsStore::instance().getString(SettingKeys::history_last_clip_hash); };
    const std::string before = lastClip();
    ASSERT_TRUE(norvane::test::copyUntil(imageBytes(image, wxBITMAP_TYPE_PNG), "image/png", [&] {
        return !lastClip().empty() && lastClip() != before;
    })) << "the image was never captured";
    ASSERT_TRUE(norvane::test::copyUntilCaptured("my password hint")) << "the text was never captured";

    // The two clips' lock and thumbnail (20 x 10), then, signed out,
    // 登录/注册, 搜索, 插件, 设置 and 退出Velisk.
    const AlsoShown thumbnail{"the thumbnail",
                              [&](const wxImage& menu) { return pixelsOf(menu, kThumbnail, 24) >= 150; }};
    runCommand({"xdotool", "mousemove", "600", "300"});
    ASSERT_TRUE(norvane::test::openPopupMenu());
    // Off the menu, the pointer selects nothing.
    runCommand({"xdotool", "mousemove", "5", "5"});
    EXPECT_EQ(picturesNotInMenu(1, {"gmenu_lock", "gmenu_login", "search", "menu_plugin", "setting", "quit"},
                                "program_menu_bitmaps.png", {thumbnail}),
              std::vector<std::string>());

    // The newest clip's submenu: paste, batch paste, remove privacy, favourite, delete.
    keys("1");
    EXPECT_EQ(
        picturesNotInMenu(2, {"submenu_unlock", "submenu_unfav", "delete"}, "program_menu_bitmaps_clip_submenu.png"),
        std::vector<std::string>());
    keys("Escape");
    keys("Escape");
    EXPECT_TRUE(waitFor([] { return norvane::test::openMenus().empty(); }, 30s));

    // The plugin popup of the page's selected row: the plugin and 插件管理.
    keys("alt+shift+slash");
    const Seen search = waitUntilDrawn(
        "Velisk搜索",
        [](const wxImage& shown) {
            return pixelsOf(shown, kPageBackground, 2) > shown.GetWidth() * shown.GetHeight() / 4;
        },
        "program_menu_bitmaps_search_window.png");
    ASSERT_TRUE(search.drawn) << "the search window was not drawn";
    ASSERT_TRUE(waitFor([] { return norvane::test::active("Velisk搜索"); }, 30s));
    keys("ctrl+p");
    EXPECT_EQ(picturesNotInMenu(1, {"submenu_plugin", "menu_plugin"}, "program_menu_bitmaps_plugin_popup.png"),
              std::vector<std::string>());
    keys("Escape");
    EXPECT_TRUE(waitFor([] { return norvane::test::openMenus().empty(); }, 30s));
    stop(running);
}

// Where the menu shows a one-colour picture (its opaque pixels one colour,
// its clear ones the menu's background), the contrast of the two colours;
// nothing when it is not shown, or shown in the background's own colour.
std::optional<double> glyphContrast(const wxImage& menu, const wxImage& glyph) {
    if (!menu.IsOk() || !glyph.IsOk() || !glyph.HasAlpha()) return std::nullopt;
    std::vector<wxPoint> ink, clear;
    for (int y = 0; y < glyph.GetHeight(); ++y)
        for (int x = 0; x < glyph.GetWidth(); ++x) {
            if (glyph.GetAlpha(x, y) == 255) ink.push_back({x, y});
            if (glyph.GetAlpha(x, y) == 0) clear.push_back({x, y});
        }
    if (ink.empty() || clear.empty()) return std::nullopt;
    const auto luminance = [](const unsigned char* p) {
        const auto linear = [](unsigned char c) {
            const double v = c / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(p[0]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[2]);
    };
    const auto alike = [](const unsigned char* a, const unsigned char* b, int tolerance) {
        return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
               std::abs(a[2] - b[2]) <= tolerance;
    };
    const unsigned char* data = menu.GetData();
    const auto at = [&](int x, int y) { return data + 3 * (y * menu.GetWidth() + x); };
    for (int top = 0; top + glyph.GetHeight() <= menu.GetHeight(); ++top)
        for (int left = 0; left + glyph.GetWidth() <= menu.GetWidth(); ++left) {
            const unsigned char* colour = at(left + ink[0].x, top + ink[0].y);
            const unsigned char* background = at(left + clear[0].x, top + clear[0].y);
            if (alike(colour, background, 12)) continue;
            const bool shown =
                std::all_of(ink.begin(), ink.end(),
                            [&](const wxPoint& p) { return alike(at(left + p.x, top + p.y), colour, 6); }) &&
                std::all_of(clear.begin(), clear.end(),
                            [&](const wxPoint& p) { return alike(at(left + p.x, top + p.y), background, 6); });
            if (!shown) continue;
            const double a = luminance(colour), b = luminance(background);
            return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        }
    return std::nullopt;
}

struct ThemeCase {
    const char* name;
    const char* theme;  // GTK_THEME
};

void PrintTo(const ThemeCase& c, std::ostream* os) { *os << c.name; }

class MenuInTheme : public RealProgram, public ::testing::WithParamInterface<ThemeCase> {};

// The one-colour pictures of 搜索 and 设置 stand out on the popup menu of a
// light theme and of a dark one, by at least the contrast asked of graphics (3:1).
TEST_P(MenuInTheme, TheSearchAndSettingsPicturesStandOut) {
    Subprocess running = start({std::string("GTK_THEME=") + GetParam().theme});
    runCommand({"xdotool", "mousemove", "600", "300"});
    ASSERT_TRUE(norvane::test::openPopupMenu());
    // Off the menu, the pointer selects nothing.
    runCommand({"xdotool", "mousemove", "5", "5"});
    const std::vector<std::string> names{"search", "setting"};
    std::map<std::string, double> contrasts;
    wxImage shown;
    waitFor(
        [&] {
            const auto menus = norvane::test::openMenus();
            if (menus.size() != 1) return false;
            shown = norvane::test::screenArea(menus.back());
            for (const std::string& name : names)
                if (const auto found = glyphContrast(shown, resourcePicture(name))) contrasts[name] = *found;
            return contrasts.size() == names.size();
        },
        60s);
    norvane::test::saveScreenshot(shown, std::string("program_menu_glyphs_") + GetParam().name + ".png");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(contrasts.count(name), 1u) << "the picture is not shown";
        EXPECT_GE(contrasts[name], 3.0);
    }
    keys("Escape");
    EXPECT_TRUE(waitFor([] { return norvane::test::openMenus().empty(); }, 30s));
    stop(running);
}

const ThemeCase kThemes[] = {
    {"Light", "Adwaita"},
    {"Dark", "Adwaita:dark"},
};

INSTANTIATE_TEST_SUITE_P(Themes, MenuInTheme, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.name); });

// The web engine starts with the first show, and after a long absence (cut to
// 2 s here) its page process ends; the next show starts another and draws
// the page again.
TEST_F(RealProgram, SearchWindowDrawsAgainAfterItsPageProcessEnded) {
    Subprocess running = start({"NORVANE_VIEW_END_AFTER=2"});
    ASSERT_TRUE(norvane::test::copyUntilCaptured("git commit -m clipboard")) << "the clip was never captured";
    EXPECT_EQ(pageProcesses(running.pid()), 0u) << "the web engine started before the window";
    // Nor are its libraries loaded before.
    for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "libwx_gtk3u_webview"})
        EXPECT_FALSE(mapsLibrary(running.pid(), library)) << library;

    showSearchWindowThenHide("program_search_window_first.png");
    EXPECT_EQ(pageProcesses(running.pid()), 1u);
    EXPECT_TRUE(mapsLibrary(running.pid(), "libwebkit2gtk"));
    EXPECT_TRUE(waitFor([&] { return pageProcesses(running.pid()) == 0; }, 60s)) << "the page process did not end";
    showSearchWindowThenHide("program_search_window_after_end.png");
    stop(running);
}

// A web engine module that cannot be loaded (here an empty file in its
// place): the search window says what is missing instead of the page, and
// the program goes on.
TEST_F(RealProgram, SearchWindowTellsWhenTheWebEngineCannotBeLoaded) {
    const fs::path broken = fs::path(std::getenv("HOME")) / "norvane-web.so";
    std::ofstream(broken).close();
    Subprocess running = start({"NORVANE_WEB_MODULE=" + broken.string()});
    // Captured once the program listens, so its hotkeys are there too.
    ASSERT_TRUE(norvane::test::copyUntilCaptured("a clip")) << "the clip was never captured";
    keys("alt+shift+slash");
    const Seen seen = waitUntilDrawn(
        "Velisk搜索", [](const wxImage& shown) { return colours(shown) > 1; },
        "program_search_window_without_engine.png");
    const wxImage& shown = seen.picture;
    ASSERT_TRUE(seen.window) << "the search window was not shown";
    EXPECT_TRUE(seen.drawn);
    EXPECT_LT(pixelsOf(shown, kPageBackground, 2), shown.GetWidth() * shown.GetHeight() / 4);
    EXPECT_NE(log().find("the web engine could not be loaded"), std::string::npos) << log();
    EXPECT_EQ(pageProcesses(running.pid()), 0u);
    // The hotkey still toggles the window.
    keys("alt+shift+slash");
    EXPECT_TRUE(waitFor([] { return !clientWindowNamed("Velisk搜索"); }, 30s));
    EXPECT_TRUE(running.running());
    stop(running);
}

// The first start greets with the welcome window: the service's page, drawn
// by the web engine that the program loads for it.
TEST_F(RealProgram, FirstStartShowsTheWelcomePage) {
    norvane::test::LocalCloud cloud;
    ASSERT_TRUE(cloud.started());
    firstStartWithWelcomePage(cloud, "welcome/");
    Subprocess running = start();
    const Seen seen = waitForWelcomePage("program_welcome_window.png");
    ASSERT_TRUE(seen.window) << "the welcome window was not shown";
    EXPECT_TRUE(seen.drawn) << "the page is not drawn: " << colours(seen.picture) << " colours, "
                            << pixelsOf(seen.picture, kWelcomeBlue, 10) << " of the page's background";
    EXPECT_TRUE(mapsLibrary(running.pid(), "libwebkit2gtk"));
    stop(running);
}

// The desktop's browser as the program finds it through the desktop's
// defaults for web addresses: a script that notes each address it is given,
// one a line, in `log`.
void noteBrowserAddressesIn(const fs::path& log) {
    const fs::path home = std::getenv("HOME");
    const fs::path script = home / "noting-browser.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const fs::path applications = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
    fs::create_directories(applications);
    std::ofstream(applications / "noting-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Noting browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    fs::create_directories(config);
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=noting-browser.desktop\n"
                                               "x-scheme-handler/https=noting-browser.desktop\n";
}

// At first start, a welcome page, or a frame of it from another origin, that
// opens a window with the legacy document.open(url, '_blank', '') on the
// mouse press: one real press, and the program runs on, hands that address to
// the browser once, and ends as usual.
TEST_F(RealProgram, FirstStartSurvivesAWelcomePageThatOpensAWindowByScriptOnAPress) {
    norvane::test::LocalCloud cloud;
    ASSERT_TRUE(cloud.started());
    const fs::path browserLog = fs::path(std::getenv("HOME")) / "browser.log";
    noteBrowserAddressesIn(browserLog);
    const std::string port = std::to_string(cloud.port());
    struct Case {
        std::string what;
        std::string path;
        std::string from;  // the document that opens, as its reports name it
        std::string opened;
        int y;  // where in the window it is pressed: the pointer moves for each press
    };
    const Case cases[] = {
        {"page", "welcome/opener/", "page", "http://localhost:" + port + "/welcome/elsewhere/?from=page&opened=0", 150},
        {"cross-origin frame", "welcome/opener/framed/", "frame",
         "http://127.0.0.1:" + port + "/welcome/elsewhere/?from=frame&opened=0", 170},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(browserLog);
        firstStartWithWelcomePage(cloud, c.path);
        Subprocess running = start();
        const Seen seen = waitForWelcomePage("program_welcome_opener_" + c.from + ".png");
        ASSERT_TRUE(seen.window) << "the welcome window was not shown";
        ASSERT_TRUE(waitFor([&] { return reported(cloud, "ready-" + c.from); }, 60s));

        // In the view, and in the frame where there is one.
        EXPECT_TRUE(norvane::test::clickAt(seen.window->x + seen.window->width / 2, seen.window->y + c.y))
            << "the pointer did not get there";
        EXPECT_TRUE(waitFor([&] { return reported(cloud, "opened-" + c.from) || !running.running(); }, 60s));
        ASSERT_TRUE(running.running()) << "the program ended at the press";
        EXPECT_TRUE(waitFor([&] { return fs::exists(browserLog) && fs::file_size(browserLog) > 0; }, 60s));
        stop(running);
        std::ifstream noted(browserLog);
        std::vector<std::string> addresses;
        for (std::string line; std::getline(noted, line);) addresses.push_back(line);
        EXPECT_EQ(addresses, std::vector<std::string>{c.opened});
    }
}

// The two documents of a welcome page test: the page at welcome/NAME/, and a
// frame from another origin in the quiet page at welcome/NAME/framed/.
struct WelcomeDocument {
    std::string what;
    std::string path;
    std::string from;  // the document, as its reports name it
};
std::vector<WelcomeDocument> welcomeDocuments(const std::string& name) {
    return {
        {"page", "welcome/" + name + "/", "page"},
        {"cross-origin frame", "welcome/" + name + "/framed/", "frame"},
    };
}

// At first start, a welcome page, or a frame of it from another origin, that
// prints as it loads: the call returns at once, with no print dialog to
// answer, and SIGTERM ends the program with exit status 0.
TEST_F(RealProgram, FirstStartWithAWelcomePageThatPrintsEndsOnSigterm) {
    norvane::test::LocalCloud cloud;
    ASSERT_TRUE(cloud.started());
    for (const WelcomeDocument& c : welcomeDocuments("print")) {
        SCOPED_TRACE(c.what);
        firstStartWithWelcomePage(cloud, c.path);
        Subprocess running = start();
        const Seen seen = waitForWelcomePage("program_welcome_print_" + c.from + ".png");
        ASSERT_TRUE(seen.window) << "the welcome window was not shown";
        EXPECT_TRUE(seen.drawn);
        EXPECT_TRUE(waitFor([&] { return reported(cloud, "printed-" + c.from); }, 60s)) << "the print did not return";
        // The page, still drawn once its print has returned.
        EXPECT_TRUE(waitForWelcomePage("program_welcome_printed_" + c.from + ".png").drawn);
        stop(running);
    }
}

// The files under HOME (but the program's log) that hold `text`, in UTF-8 or
// in UTF-16 as the web engine's storage may keep it.
std::vector<std::string> filesUnderHomeHolding(const std::string& text) {
    std::string wide;
    for (const char c : text) wide += std::string{c, '\0'};
    std::vector<std::string> found;
    const fs::path home = std::getenv("HOME");
    std::error_code error;
    for (fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || it->path() == home / "program.log") continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos)
            found.push_back(fs::relative(it->path(), home).string());
    }
    return found;
}

// At first start, a welcome page, or a frame of it from another origin, that
// keeps website data (local storage, an IndexedDB record, a response the
// engine may cache): once it has stored them and the program has ended,
// nothing of them is under HOME.
TEST_F(RealProgram, FirstStartWithAWelcomePageThatStoresDataLeavesNothingOnDisk) {
    norvane::test::LocalCloud cloud;
    ASSERT_TRUE(cloud.started());
    for (const WelcomeDocument& c : welcomeDocuments("store")) {
        SCOPED_TRACE(c.what);
        firstStartWithWelcomePage(cloud, c.path);
        Subprocess running = start();
        const Seen seen = waitForWelcomePage("program_welcome_store_" + c.from + ".png");
        ASSERT_TRUE(seen.window) << "the welcome window was not shown";
        EXPECT_TRUE(waitFor([&] { return reported(cloud, "stored-" + c.from); }, 60s)) << "the page stored nothing";
        stop(running);
        EXPECT_EQ(filesUnderHomeHolding("NORVANE-WELCOME-KEPT-DATA " + c.from), std::vector<std::string>{});
    }
}

// Where the C library has no zh_CN.UTF-8 (here LOCPATH names an empty
// folder), the popup menu still draws its Han characters in their Simplified
// forms: pixel for pixel the menu drawn where the locale is installed.
TEST_F(RealProgram, PopupMenuDrawsTheSameHanFormsWithoutTheChineseLocale) {
    const fs::path noLocales = fs::path(std::getenv("HOME")) / "no-locales";
    fs::create_directories(noLocales);
    const Colour text = menuTextColour();
    const auto menuOf = [&](const std::vector<std::string>& environment, const std::string& screenshot) {
        Subprocess running = start(environment);
        std::optional<wxRect> menu;
        wxImage shown;
        wxImage before;
        // The hotkey is pressed until the program listens; the picture is
        // taken once two in a row are alike.
        const bool settled = waitFor(
            [&] {
                if (!openMenu()) {
                    keys("alt+shift+v");
                    if (!waitFor([] { return openMenu().has_value(); }, 5s)) return false;
                }
                menu = openMenu();
                if (!menu) return false;
                before = shown;
                shown = norvane::test::screenArea(*menu);
                return shown.IsOk() && pixelsOf(shown, text, 8) > 20 && before.IsOk() &&
                       before.GetSize() == shown.GetSize() &&
                       std::equal(before.GetData(), before.GetData() + 3 * before.GetWidth() * before.GetHeight(),
                                  shown.GetData());
            },
            90s);
        norvane::test::saveScreenshot(shown, screenshot);
        EXPECT_TRUE(settled) << "the popup menu was not drawn";
        keys("Escape");
        EXPECT_TRUE(waitFor([] { return !openMenu(); }, 30s));
        stop(running);
        return shown;
    };
    const wxImage installed = menuOf({"LANG=C.UTF-8"}, "program_popup_menu_zh_locale.png");
    const wxImage missing =
        menuOf({"LANG=C.UTF-8", "LOCPATH=" + noLocales.string()}, "program_popup_menu_without_zh_locale.png");
    ASSERT_TRUE(installed.IsOk() && missing.IsOk());
    ASSERT_EQ(installed.GetSize(), missing.GetSize());
    size_t differing = 0;
    for (int i = 0; i < 3 * installed.GetWidth() * installed.GetHeight(); i += 3)
        if (!std::equal(installed.GetData() + i, installed.GetData() + i + 3, missing.GetData() + i)) ++differing;
    EXPECT_EQ(differing, 0u) << "pixels differ: see program_popup_menu_zh_locale.png and "
                                "program_popup_menu_without_zh_locale.png";
}

// The windows the program keeps and shows again, each opened, closed with
// the close box of its title bar and opened again, twice: each comes back at
// the size it first had (the plugin and search windows at their fixed sizes,
// at the scale 1 of the test's screen), its contents drawn.
TEST_F(RealProgram, WindowsClosedWithTheirCloseBoxComeBackAtTheirSize) {
    Subprocess running = start();
    // Captured once the program listens, so its hotkeys are there too.
    ASSERT_TRUE(norvane::test::copyUntilCaptured("git commit -m clipboard")) << "the clip was never captured";
    // One walk through the popup menu: a second would show the window again,
    // which is no longer the opening after the close.
    const auto fromMenu = [](int upFromEnd) {
        return [upFromEnd] {
            if (!norvane::test::openPopupMenu()) return false;
            for (int i = 0; i <= upFromEnd; ++i) keys("Up");
            keys("Return");
            return true;
        };
    };
    struct Reopened {
        std::string title;
        std::function<bool()> open;  // true once asked for
        std::optional<wxSize> size;  // fixed in the program
        std::function<bool(const wxImage&)> drawn;
        std::string screenshot;
    };
    const std::vector<Reopened> windows{
        // Signed out the menu ends: 登录/注册, 搜索, 插件, 设置, 退出Velisk.
        {"Velisk插件", fromMenu(2), wxSize(800, 450), pluginWindowDrawn, "program_reopened_plugin_window"},
        {"设置", fromMenu(1), std::nullopt, [](const wxImage& shown) { return norvane::test::coloursOf(shown) > 2; },
         "program_reopened_settings_window"},
        {"Velisk搜索",
         [] {
             keys("alt+shift+slash");
             return true;
         },
         wxSize(882, 580),
         [](const wxImage& shown) {
             return pixelsOf(shown, kPageBackground, 2) > shown.GetWidth() * shown.GetHeight() / 4;
         },
         "program_reopened_search_window"},
    };
    for (const Reopened& window : windows) {
        SCOPED_TRACE(window.title);
        std::optional<wxSize> first;
        for (int opening = 1; opening <= 3; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            ASSERT_TRUE(window.open());
            ASSERT_TRUE(waitFor([&] { return clientWindowNamed(window.title).has_value(); }, 60s)) << "not shown";
            // Invalid when it did not come out drawn and the same three times in a row within a minute.
            const wxImage picture =
                norvane::test::settledPicture([&] { return clientWindowNamed(window.title); }, 3, window.drawn);
            norvane::test::saveScreenshot(picture, window.screenshot + "_" + std::to_string(opening) + ".png");
            const auto shown = clientWindowNamed(window.title);
            ASSERT_TRUE(shown);
            if (window.size) {
                EXPECT_EQ(sizeText(shown->GetSize()), sizeText(*window.size));
            }
            if (!first) first = shown->GetSize();
            EXPECT_EQ(sizeText(shown->GetSize()), sizeText(*first));
            EXPECT_TRUE(picture.IsOk()) << "its contents are not drawn";
            ASSERT_TRUE(norvane::test::clickCloseBox(window.title)) << "the close box did not close it";
        }
    }
    stop(running);
}

TEST_F(RealProgram, StartsOfAnEmptyAndOfAFilledProfilePrintNoErrorLine) {
    for (const char* text : {"the first clip of an empty profile", "one more clip, the profile has one"}) {
        SCOPED_TRACE(text);
        Subprocess running = start();
        EXPECT_TRUE(norvane::test::copyUntilCaptured(text));
        stop(running);
    }
    const std::string output = log();
    EXPECT_EQ(output.find("!! db error !!"), std::string::npos) << output;
}

}  // namespace

// The real program running an installed plugin from each place that offers
// plugins: the clip submenu of the popup menu and of the tray menu, the
// search page's plugin popup and the search page's right-click menu on
// selected text. The result is pasted into a window of this test process, and
// every menu is checked on the screen. Menus are driven by keys only;
// screenshots go under the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/image.h>

#include "base/data_paths.h"
#include "support/paste_program.h"
#include "support/paste_target.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::Colour;
using norvane::test::openMenus;
using norvane::test::pixelsOf;
using norvane::test::pumpEvents;
using norvane::test::pumpUntil;
using norvane::test::runCommand;
using norvane::test::Subprocess;

namespace {

// Two plugins, so that choosing the second one shows that the right one ran.
constexpr char kFirstName[] = "倒序";
constexpr char kFirstMain[] = "function main(text) return 'REVERSED:' .. text:reverse() end\n";
constexpr char kSecondName[] = "大写";
constexpr char kSecondMain[] = "function main(text) return 'PLUGIN:' .. text:upper() end\n";
// One that never ends: its run is stopped and gives nothing to paste.
constexpr char kStuckMain[] = "function main(text) while true do end end\n";

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

void installPlugin(const std::string& folder, const std::string& bundleId, const std::string& name,
                   const std::string& main) {
    const fs::path where = pluginsPath() / folder;
    fs::create_directories(where);
    writeFile(where / "info.lua", "plugin_name = '" + name + "'\nplugin_version = '1.0'\nplugin_author = 'Tests'\n" +
                                      "plugin_bundle_id = '" + bundleId + "'\nplugin_desc = 'for tests'\n");
    writeFile(where / "main.lua", main);
}

void keys(const std::vector<std::string>& chords) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "40"};
    argv.insert(argv.end(), chords.begin(), chords.end());
    EXPECT_EQ(runCommand(argv).exit_code, 0) << chords.front();
    pumpEvents();
}
void pointerTo(int x, int y) {
    runCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    pumpEvents();
}

// The colours the desktop theme gives a menu: its background, its items'
// text and a highlighted item's background, asked of GTK in this process
// under the same theme as the program's.
struct MenuLook {
    Colour background, text, highlight;
};
Colour colourOf(const GdkRGBA& rgba) {
    return Colour{static_cast<int>(rgba.red * 255 + 0.5), static_cast<int>(rgba.green * 255 + 0.5),
                  static_cast<int>(rgba.blue * 255 + 0.5)};
}
MenuLook menuLook() {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label("x");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    GdkRGBA background{}, text{}, highlight{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_background_color(gtk_widget_get_style_context(menu), GTK_STATE_FLAG_NORMAL, &background);
    gtk_style_context_get_background_color(gtk_widget_get_style_context(item), GTK_STATE_FLAG_PRELIGHT, &highlight);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(gtk_bin_get_child(GTK_BIN(item))), GTK_STATE_FLAG_NORMAL,
                                &text);
    gtk_widget_destroy(menu);
    return MenuLook{colourOf(background), colourOf(text), colourOf(highlight)};
}

// How many pixels two pictures of one size differ in.
int changedPixels(const wxImage& a, const wxImage& b) {
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return -1;
    int n = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            n += a.GetRed(x, y) != b.GetRed(x, y) || a.GetGreen(x, y) != b.GetGreen(x, y) ||
                         a.GetBlue(x, y) != b.GetBlue(x, y)
                     ? 1
                     : 0;
    return n;
}

// The search page's light palette: the background and the text of a row.
constexpr Colour kPageBackground{0xf6, 0xf7, 0xfb};
constexpr Colour kRowText{0x1f, 0x29, 0x37};

// Lua's upper() changes ASCII letters only: the Chinese shows that the text
// travels as UTF-8 both ways.
constexpr char kClipText[] = "make me loud 大声";
constexpr char kPasted[] = "PLUGIN:MAKE ME LOUD 大声";

class PluginsInProgram : public norvane::test::ProgramAndPasteTarget<> {
protected:
    void SetUp() override {
        ProgramAndPasteTarget::SetUp();
        if (HasFatalFailure()) return;
        installPlugin("reverse.vplugin", "a.reverse", kFirstName, kFirstMain);
        installPlugin("upper.vplugin", "b.upper", kSecondName, kSecondMain);
        installPlugin("stuck.vplugin", "c.stuck", "卡住", kStuckMain);
        look = menuLook();
    }

    void start() {
        running = norvane::test::startLoggedProgram();
        ASSERT_TRUE(running.running());
        ASSERT_TRUE(norvane::test::copyUntilCaptured(kClipText));
    }

    // A window of this process with an empty text field, active, as the
    // window the user works in when they call the program.
    void showTarget() {
        target = std::make_unique<norvane::test::PasteTarget>();
        ASSERT_TRUE(target->active());
    }
    std::string typed() const { return target->typed(); }

    // Opens the search window with its hotkey and waits for its page to draw its rows.
    void openSearchWindow() {
        keys({"alt+shift+slash"});
        wxImage shown;
        const bool drawn = pumpUntil(
            [&] {
                const auto window = norvane::test::clientWindowNamed("Velisk搜索");
                if (!window) return false;
                shown = norvane::test::screenArea(*window);
                return shown.IsOk() && pixelsOf(shown, kPageBackground, 2) > shown.GetWidth() * shown.GetHeight() / 4 &&
                       pixelsOf(shown, kRowText, 8) > 50;
            },
            60s);
        ASSERT_TRUE(drawn) << "the search page was not drawn";
    }

    // Waits until `count` menus are open and returns the one opened last.
    std::optional<wxRect> menuNumber(size_t count) {
        std::vector<wxRect> menus;
        if (!pumpUntil([&] {
                menus = openMenus();
                return menus.size() == count;
            }))
            return std::nullopt;
        return menus.back();
    }

    // Whether the picture shows a drawn menu: mostly its background, with
    // letters in its text colour.
    bool showsMenu(const wxImage& image) const {
        return image.IsOk() && pixelsOf(image, look.background, 2) > image.GetWidth() * image.GetHeight() / 3 &&
               pixelsOf(image, look.text, 48) > 20;
    }
    // Whether one item of the menu in the picture is highlighted: at least a
    // band of the highlight colour as wide as the menu.
    bool showsHighlight(const wxImage& image) const {
        return image.IsOk() && pixelsOf(image, look.highlight, 4) > image.GetWidth() * 10;
    }

    // Sends the keys that move the highlight in the open menu at `where`,
    // then checks on the screen that the menu is drawn, with its items' text,
    // and that an item other than before is highlighted; saves what it shows.
    void highlightAndCheck(const wxRect& where, const std::vector<std::string>& moves, const std::string& screenshot) {
        wxImage before;
        const bool opened = pumpUntil([&] {
            before = norvane::test::screenArea(where);
            return showsMenu(before);
        });
        EXPECT_TRUE(opened) << "the menu at " << where.x << "," << where.y << " is not drawn";
        keys(moves);
        wxImage after;
        const bool moved = pumpUntil([&] {
            after = norvane::test::screenArea(where);
            return showsMenu(after) && showsHighlight(after) && changedPixels(before, after) > 100;
        });
        norvane::test::saveScreenshot(after, screenshot);
        EXPECT_TRUE(moved) << "no other item was highlighted: " << changedPixels(before, after) << " pixels changed, "
                           << (after.IsOk() ? pixelsOf(after, look.highlight, 4) : 0) << " of the highlight colour";
    }

    MenuLook look{};
};

TEST_F(PluginsInProgram, PopupMenuClipSubmenuPastesThePluginResult) {
    start();
    showTarget();
    pointerTo(600, 300);
    keys({"alt+shift+v"});
    const auto popup = menuNumber(1);
    ASSERT_TRUE(popup) << "the popup menu was not shown";
    // Off the menu, the pointer selects nothing; "1" opens the newest clip's submenu.
    pointerTo(5, 5);
    keys({"1"});
    const auto submenu = menuNumber(2);
    ASSERT_TRUE(submenu) << "the clip's submenu was not shown";
    // Paste, batch paste, then the plugins in bundle-id order.
    highlightAndCheck(*submenu, {"Home", "Down", "Down", "Down"}, "program_plugin_clip_submenu.png");
    keys({"Return"});
    EXPECT_TRUE(pumpUntil([&] { return typed() == kPasted; })) << typed();
    EXPECT_TRUE(pumpUntil([] { return openMenus().empty(); }));
}

// The same from the tray's menu: the click on the icon takes the window the
// user works in as the target.
TEST_F(PluginsInProgram, TrayMenuClipSubmenuPastesThePluginResult) {
    const norvane::test::Tray tray;
    ASSERT_TRUE(tray.started());
    start();
    showTarget();
    ASSERT_TRUE(tray.openMenu()) << "the tray menu was not shown";
    ASSERT_TRUE(menuNumber(1));
    pointerTo(5, 5);
    keys({"1"});
    ASSERT_TRUE(menuNumber(2)) << "the clip's submenu was not shown";
    keys({"Home", "Down", "Down", "Down", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return typed() == kPasted; })) << typed();
    EXPECT_TRUE(pumpUntil([] { return openMenus().empty(); }));
}

TEST_F(PluginsInProgram, SearchPagePluginPopupPastesThePluginResult) {
    start();
    showTarget();
    pointerTo(5, 5);
    openSearchWindow();
    // The page asks for the plugin popup of its selected row, the newest clip.
    keys({"ctrl+p"});
    const auto popup = menuNumber(1);
    ASSERT_TRUE(popup) << "the plugin popup was not shown";
    // A disabled header, then the plugins in bundle-id order.
    highlightAndCheck(*popup, {"Home", "Down"}, "program_plugin_search_popup.png");
    keys({"Return"});
    EXPECT_TRUE(pumpUntil([&] { return typed() == kPasted; })) << typed();
}

TEST_F(PluginsInProgram, SearchPageContextMenuRunsThePluginOnSelectedText) {
    start();
    showTarget();
    pointerTo(5, 5);
    openSearchWindow();
    // Letters only: xdotool types other characters by remapping a key for
    // each, which a busy X server can read with the next one's mapping. The
    // clip paths above carry Chinese text through the plugin.
    runCommand({"xdotool", "type", "--delay", "40", "select these words"});
    // All of the search box's text selected, then the page's menu from the keyboard.
    keys({"ctrl+a", "shift+F10"});
    const auto menu = menuNumber(1);
    ASSERT_TRUE(menu) << "the page's menu was not shown";
    // "插件" comes last.
    keys({"End", "Right"});
    const auto submenu = menuNumber(2);
    ASSERT_TRUE(submenu) << "the plugin submenu was not shown";
    highlightAndCheck(*submenu, {"Home", "Down"}, "program_plugin_context_submenu.png");
    keys({"Return"});
    EXPECT_TRUE(pumpUntil([&] { return typed() == "PLUGIN:SELECT THESE WORDS"; })) << typed();
}

}  // namespace

TEST_F(PluginsInProgram, APluginThatNeverEndsIsStoppedAndPastesNothing) {
    start();
    showTarget();
    pointerTo(600, 300);
    keys({"alt+shift+v"});
    ASSERT_TRUE(menuNumber(1)) << "the popup menu was not shown";
    pointerTo(5, 5);
    keys({"1"});
    ASSERT_TRUE(menuNumber(2)) << "the clip's submenu was not shown";
    keys({"Home", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(pumpUntil([] { return openMenus().empty(); }));
    // The program answers its hotkey again once the run was stopped; a paste
    // of the run would have come before.
    keys({"alt+shift+v"});
    EXPECT_TRUE(menuNumber(1)) << "the program no longer answers";
    keys({"Escape"});
    EXPECT_TRUE(pumpUntil([] { return openMenus().empty(); }));
    EXPECT_EQ(typed(), "");
    EXPECT_EQ(runCommand({"xclip", "-selection", "clipboard", "-o"}).out, kClipText);
}

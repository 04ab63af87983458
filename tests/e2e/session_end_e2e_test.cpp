// The real program asked to end (SIGTERM, as at the session's end or from
// `kill`; SIGINT, as Ctrl+C; its own "退出Velisk" chosen from the popup menu)
// while one of its menus or dialogs is open: it closes what is open as
// cancelled and ends, exit status 0, within a generous bound, with the clip
// copied just before in its store, the store sound, and nothing done that the
// open window would have done on its answer. A second signal sent while it
// ends changes nothing. Also: the end after start-up found that the history
// cannot be opened, with a dialog open meanwhile; and the end after a copy
// made in one of the program's own fields beside a clipboard manager that
// never answers; and the end after a paste, or a copy in the search page, and
// another program's later copy or selection, which stays that program's; and
// the end after a private clip's paste, which neither selection serves then.
// Screenshots of each open window before the signal go under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/image.h>

#include "api/localcloud_process.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "plugins/plugin_fixtures.h"
#include "store/clipfile.h"
#include "store/clipobj.h"
#include "store/dbconnection.h"
#include "support/clipboard_keeper.h"
#include "support/owner_watch.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

// Last: Xlib defines macros that other headers use as names.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::active;
using norvane::test::clientWindowNamed;
using norvane::test::keys;
using norvane::test::lookAtStore;
using norvane::test::movedAside;
using norvane::test::openMenu;
using norvane::test::openThroughMenu;
using norvane::test::runCommand;
using norvane::test::shown;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

enum class Open { hotkeyMenu, trayMenu, historyCountDialog, installQuestion, fileChooser, proxyDialog };

// In place of a signal: "退出Velisk" chosen from the popup menu.
constexpr int kQuitFromMenu = 0;

// Asks the program to end: with `signal`, or with "退出Velisk", the popup
// menu's last entry (also over an open dialog).
void askToEnd(pid_t program, int signal) {
    if (signal == kQuitFromMenu) {
        ASSERT_TRUE(norvane::test::openPopupMenu());
        keys("Up");
        keys("Return");
    } else {
        ASSERT_EQ(::kill(program, signal), 0);
    }
}

struct Row {
    const char* name;
    Open open;
    int signal;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

constexpr const char* kPluginsWindow = "Velisk插件";
constexpr const char* kChooser = "选择Velisk插件文件";
constexpr const char* kQuestion = "安装插件";
constexpr const char* kUsageWindow = "用量与限额";
constexpr const char* kHistoryDialog = "修改历史记录数量";
constexpr const char* kSettingsWindow = "设置";
constexpr const char* kProxyDialog = "代理设置";
constexpr const char* kPluginId = "org.example.session.end";
constexpr const char* kHistoryCountKey = "member::setting::history_count";

// Whether the picture shows a window the program has drawn: more than a plain
// ground, and next to none of the desktop's black, which shows where a window
// just mapped has not drawn yet.
bool drawn(const wxImage& picture) {
    return picture.IsOk() && norvane::test::coloursOf(picture) > 2 &&
           norvane::test::pixelsOf(picture, {0, 0, 0}, 0) < picture.GetWidth() * picture.GetHeight() / 20;
}

// A picture of the screen at `where()` once it shows a drawn window and has
// stayed the same over five looks; an invalid picture when it did not within
// a minute. For the screenshots only.
wxImage settledPicture(const std::function<std::optional<wxRect>()>& where) {
    return norvane::test::settledPicture(where, 5, drawn);
}
wxImage drawnWindow(const std::string& title) {
    return settledPicture([&] { return clientWindowNamed(title); });
}

// The general page's "设置网络代理", 31 DIP from the left and 222 from the
// top of the window, 112 by 34; true once the proxy dialog is shown.
bool openProxyDialog() {
    // Signed out the menu ends: 登录/注册, 搜索, 插件, 设置, 退出Velisk.
    if (!openThroughMenu(1, kSettingsWindow)) return false;
    if (!drawnWindow(kSettingsWindow).IsOk()) return false;
    const auto window = clientWindowNamed(kSettingsWindow);
    if (!window) return false;
    if (!norvane::test::clickAt(window->x + 87, window->y + 239)) return false;
    return waitFor([] { return shown(kProxyDialog); }, 60s);
}

class EndWhileOpen : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>();
        ASSERT_TRUE(norvane::test::skipWelcomeWindow());
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        if (GetParam().open == Open::historyCountDialog) {
            // Signed in to the local service, which reports figures that the
            // usage window draws in yellow; the push channel's broker is a
            // loopback port where nothing listens.
            cloud = std::make_unique<norvane::test::LocalCloud>();
            ASSERT_TRUE(cloud->started());
            ASSERT_TRUE(cloud->control("token", {{"token", kToken}}));
            ASSERT_TRUE(cloud->setUser(kToken, {{"upload_size", 90 << 20},
                                                {"upload_limit", 100 << 20},
                                                {"download_size", 5 << 20},
                                                {"download_limit", 200 << 20},
                                                {"storage_used", 512 << 20},
                                                {"storage_limit", 1 << 30}}));
            for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                     {"config::api_root", cloud->root()},
                     {"config::mqtt_host", "127.0.0.1"},
                     {"config::mqtt_port", std::to_string(norvane::test::freeLoopbackPort())},
                     {"user::token", kToken},
                     {"user::id", "77"}})
                ASSERT_EQ(norvane::test::programSettings(config, {"set", key, value}).exit_code, 0) << key;
            ASSERT_EQ(norvane::test::programSettings(config, {"set", kHistoryCountKey, "100", "int64"}).exit_code, 0);
        } else {
            // No cloud service is reached.
            SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
        }
        if (GetParam().open == Open::trayMenu) {
            tray = std::make_unique<norvane::test::Tray>();
            ASSERT_TRUE(tray->started());
        }
        package = norvane::test::TempHome::current()->root() / "session-end.vpx";
        norvane::test::writeText(package, norvane::test::pluginPackage(
                                              "end.vplugin", norvane::test::infoLua(kPluginId, "结束", "1.0", "测试"),
                                              "function main(text) return text end\n"));
    }

    // The plugin window's "+", at the top of its column of buttons, 10 DIP
    // from the right and the top; true once the file chooser is the active window.
    static bool openChooser() {
        // Signed out the menu ends: 登录/注册, 搜索, 插件, 设置, 退出Velisk.
        if (!openThroughMenu(2, kPluginsWindow)) return false;
        if (!drawnWindow(kPluginsWindow).IsOk()) return false;
        const auto window = clientWindowNamed(kPluginsWindow);
        if (!window) return false;
        if (!norvane::test::clickAt(window->x + window->width - 60, window->y + 50)) return false;
        return waitFor([] { return active(kChooser); }, 60s);
    }

    // The package's path typed into the chooser; true once the question is the active window.
    bool openQuestion() const {
        if (!openChooser()) return false;
        if (!norvane::test::chooseInFileDialog(kChooser, package.string())) return false;
        return waitFor([] { return active(kQuestion); }, 60s);
    }

    // The usage window's "点击设置", at the end of the cloud history row.
    bool openHistoryCountDialog() const {
        // Signed in without a data key the menu ends: 用量, 搜索, 插件, 设置, 退出Velisk.
        if (!openThroughMenu(4, kUsageWindow)) return false;
        constexpr norvane::test::Colour kNearLimit{240, 212, 5};
        const bool drawn = waitFor(
            [] {
                const auto window = clientWindowNamed(kUsageWindow);
                if (!window) return false;
                const wxImage picture = norvane::test::screenArea(*window);
                return picture.IsOk() && norvane::test::pixelsOf(picture, kNearLimit, 10) >= 20;
            },
            60s);
        if (!drawn) return false;
        const auto usage = clientWindowNamed(kUsageWindow);
        if (!usage) return false;
        if (!norvane::test::clickAt(usage->x + usage->width - 53, usage->y + 315)) return false;
        return waitFor([] { return shown(kHistoryDialog); }, 60s);
    }

    // Opens the row's window and saves a picture of it; the title of the
    // window opened, or "" for a menu.
    std::optional<std::string> openRowsWindow() {
        const std::string screenshot = std::string("end_while_") + GetParam().name + ".png";
        switch (GetParam().open) {
            case Open::hotkeyMenu:
            case Open::trayMenu: {
                const bool open = GetParam().open == Open::trayMenu ? tray->openMenu() : norvane::test::openPopupMenu();
                if (!open) return std::nullopt;
                norvane::test::saveScreenshot(settledPicture(openMenu), screenshot);
                return "";
            }
            case Open::historyCountDialog:
                if (!openHistoryCountDialog()) return std::nullopt;
                norvane::test::saveScreenshot(drawnWindow(kHistoryDialog), screenshot);
                return kHistoryDialog;
            case Open::installQuestion:
                if (!openQuestion()) return std::nullopt;
                norvane::test::saveScreenshot(drawnWindow(kQuestion), screenshot);
                return kQuestion;
            case Open::fileChooser:
                if (!openChooser()) return std::nullopt;
                norvane::test::saveScreenshot(drawnWindow(kChooser), screenshot);
                return kChooser;
            case Open::proxyDialog:
                if (!openProxyDialog()) return std::nullopt;
                norvane::test::saveScreenshot(drawnWindow(kProxyDialog), screenshot);
                return kProxyDialog;
        }
        return std::nullopt;
    }

    // The clip's row is in the store with its data file, and the store passes its own check.
    static void expectStored(const std::string& text) {
        auto store = lookAtStore();
        ASSERT_TRUE(store);
        clipobj clip;
        std::string check;
        int64_t rows = 0;
        store->exec([&](sqlite::database& d) {
            d << "select count(*) from history where file_hash = ?;" << md5Hex(text) >> rows;
            d << "select file_hash, type, content from history where file_hash = ?;" << md5Hex(text) >>
                [&](std::string hash, std::string type, std::string content) {
                    clip.file_hash = std::move(hash);
                    clip.type = std::move(type);
                    clip.content = std::move(content);
                };
            d << "pragma quick_check;" >> check;
        });
        EXPECT_EQ(rows, 1) << text;
        const auto data = clipfile::read(clip);
        EXPECT_TRUE(data && *data == text) << "the clip's data file does not hold its text";
        EXPECT_EQ(check, "ok");
        EXPECT_EQ(movedAside(), std::vector<std::string>());
    }

    static constexpr const char* kToken = "tokSessionEnd";
    std::unique_ptr<norvane::test::XDisplay> display;
    std::unique_ptr<norvane::test::LocalCloud> cloud;
    std::unique_ptr<norvane::test::Tray> tray;
    fs::path package;
};

TEST_P(EndWhileOpen, EndsAsItsQuitCommandDoesWithNothingLost) {
    const Row& row = GetParam();
    Subprocess running = norvane::test::startLoggedProgram();
    ASSERT_TRUE(running.running());
    const std::string text = std::string("copied before the end, ") + row.name;
    ASSERT_TRUE(norvane::test::copyUntilCaptured(text)) << "the clip was never captured";

    const std::optional<std::string> window = openRowsWindow();
    ASSERT_TRUE(window) << row.name << " did not open";
    const auto isOpen = [&] { return window->empty() ? openMenu().has_value() : shown(*window); };
    ASSERT_TRUE(isOpen());

    // Not reaped before the wait below, so the number stays the program's.
    const pid_t program = running.pid();
    ASSERT_GT(program, 0);
    askToEnd(program, row.signal);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitFor([&] { return !isOpen(); }, 60s)) << row.name << " stayed open";
    // Once what was open has closed, the program is ending: a second request
    // then changes nothing (it may also come after the end).
    if (row.signal != kQuitFromMenu) ::kill(program, row.signal);
    EXPECT_EQ(running.wait(60s), 0) << "the program did not end as its quit command does";

    expectStored(text);
    // Dismissed as cancelled: nothing installed, no history limit changed.
    EXPECT_FALSE(fs::exists(pluginsPath() / (md5Hex(kPluginId) + ".vplugin")));
    if (cloud) {
        const auto count =
            norvane::test::programSettings(std::getenv("XDG_CONFIG_HOME"), {"get", kHistoryCountKey, "int64"});
        EXPECT_EQ(count.out, "100\n");
        for (const auto& entry : cloud->log()) EXPECT_NE(entry.value("path", ""), "/config/history/limit/set/");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, EndWhileOpen,
                         ::testing::Values(Row{"hotkey_menu", Open::hotkeyMenu, SIGTERM},
                                           Row{"tray_menu", Open::trayMenu, SIGTERM},
                                           Row{"history_count_dialog", Open::historyCountDialog, SIGTERM},
                                           Row{"install_question", Open::installQuestion, SIGTERM},
                                           Row{"file_chooser", Open::fileChooser, SIGTERM},
                                           Row{"hotkey_menu_sigint", Open::hotkeyMenu, SIGINT},
                                           Row{"proxy_dialog_quit_from_the_menu", Open::proxyDialog, kQuitFromMenu}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The history cannot be opened (its file is a folder), and start-up finds
// that while the proxy dialog is open: the program says so and, once the
// message has been answered, closes the dialog as cancelled and ends, exit
// status 0.
TEST(EndWhenTheHistoryCannotBeOpened, ClosesTheDialogOpenMeanwhileAndEnds) {
    ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
    const norvane::test::XDisplay display;
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    fs::create_directories(dataPath("clip.db"));
    // The store's opening waits while this file is there.
    const fs::path hold = norvane::test::TempHome::current()->root() / "hold-store-open";
    norvane::test::writeText(hold, "held");
    ::setenv("NORVANE_TEST_HOLD_STORE_OPEN", hold.string().c_str(), 1);
    Subprocess running = norvane::test::startLoggedProgram();
    ::unsetenv("NORVANE_TEST_HOLD_STORE_OPEN");
    ASSERT_TRUE(running.running());

    ASSERT_TRUE(openProxyDialog());
    fs::remove(hold);
    ASSERT_TRUE(waitFor([] { return active("Velisk"); }, 60s)) << "no message that the history cannot be opened";
    norvane::test::saveScreenshot(drawnWindow("Velisk"), "end_history_cannot_be_opened.png");
    keys("Return");
    EXPECT_TRUE(waitFor([] { return !shown(kProxyDialog); }, 60s)) << "the proxy dialog stayed open";
    EXPECT_EQ(running.wait(60s), 0) << "the program did not end";
}

// A copy made in a text field of the program (one of the proxy dialog's,
// which GTK's own clipboard holds and would keep at the end, waiting 10 s for
// the manager's answer), then SIGTERM beside a clipboard manager that never
// answers: the program ends after the short wait the README names.
TEST(EndAfterACopyInAField, DoesNotWaitForAManagerThatNeverAnswers) {
    ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
    const norvane::test::XDisplay display;
    const norvane::test::ClipboardKeeper keeper(norvane::test::ClipboardKeeper::Answers::never);
    ASSERT_NE(keeper.window(), 0u) << "the clipboard manager did not start";
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    Subprocess running = norvane::test::startLoggedProgram();
    ASSERT_TRUE(running.running());

    ASSERT_TRUE(openProxyDialog()) << "the proxy dialog was not shown";
    // Into the field that has the focus (its port).
    const std::string copied = "proxy.example.org";
    norvane::test::type(copied);
    keys("ctrl+a");
    keys("ctrl+c");
    EXPECT_TRUE(waitFor(
        [&] {
            return runCommand({"xclip", "-selection", "clipboard", "-o"}).out == copied;
        },
        60s))
        << "the field's copy is not on the clipboard";
    norvane::test::saveScreenshot(drawnWindow(kProxyDialog), "end_after_a_copy_in_a_field.png");

    const pid_t program = running.pid();
    ASSERT_GT(program, 0);
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(running.wait(5s), 0) << "the program did not end within 5 s";
    if (running.running()) {
        EXPECT_EQ(running.wait(60s), 0);
    }
}

// What the program wrote before the other program's copy or selection.
enum class Before {
    paste,           // an older clip pasted from the popup menu
    searchPageCopy,  // a text copied with the search page's own menu, through GTK's clipboard
};

struct PasteEndRow {
    const char* name;
    const char* selection;  // what the program's write and the other program's copy or selection go to
    int signal;             // or kQuitFromMenu
    bool xfce;              // Xfce's clipboard manager runs beside the program
    Before before = Before::paste;
};
void PrintTo(const PasteEndRow& row, std::ostream* os) { *os << row.name; }

class EndAfterAPaste : public ::testing::TestWithParam<PasteEndRow> {};

std::string selectionText(const std::string& selection) {
    return runCommand({"xclip", "-selection", selection, "-o"}).out;
}

unsigned long selectionOwner(const char* selection) {
    const norvane::test::DisplayConnection connection;
    return connection ? XGetSelectionOwner(connection.get(), XInternAtom(connection.get(), selection, False)) : 0;
}

// `older`, then "newer clip" a second later, each copied until captured.
void copyTwoClips(const std::string& older) {
    ASSERT_TRUE(norvane::test::copyUntilCaptured(older)) << "the clip was never captured";
    const int64_t copied = nowSeconds();
    ASSERT_TRUE(waitFor([&] { return nowSeconds() > copied; }));
    ASSERT_TRUE(norvane::test::copyUntilCaptured("newer clip")) << "the clip was never captured";
}

// The older of the two clips pasted from the popup menu: its clip submenu's
// first entry.
void pasteTheOlderClipFromTheMenu() {
    ASSERT_TRUE(norvane::test::openPopupMenu()) << "the popup menu was not shown";
    runCommand({"xdotool", "mousemove", "5", "5"});
    keys("2");
    ASSERT_TRUE(waitFor([] { return norvane::test::openMenus().size() == 2; })) << "the clip's submenu was not shown";
    keys("Home");
    keys("Return");
    ASSERT_TRUE(waitFor([] { return norvane::test::openMenus().empty(); })) << "the menu stayed open";
}

// The search page's light palette: the background and the text of a row.
constexpr norvane::test::Colour kPageBackground{0xf6, 0xf7, 0xfb};
constexpr norvane::test::Colour kRowText{0x1f, 0x29, 0x37};

// The search box's text copied with the page's own menu (Cut, then Copy),
// once the page has drawn its rows; the search window is hidden again.
void copyInTheSearchPage(const std::string& text, const std::string& screenshot) {
    keys("alt+shift+slash");
    ASSERT_TRUE(waitFor(
        [] {
            const auto window = clientWindowNamed("Velisk搜索");
            const wxImage picture = window ? norvane::test::screenArea(*window) : wxImage();
            return picture.IsOk() && active("Velisk搜索") &&
                   norvane::test::pixelsOf(picture, kPageBackground, 2) >
                       picture.GetWidth() * picture.GetHeight() / 4 &&
                   norvane::test::pixelsOf(picture, kRowText, 8) > 50;
        },
        60s))
        << "the search page was not drawn";
    norvane::test::type(text);
    keys("ctrl+a");
    keys("shift+F10");
    std::vector<wxRect> menus;
    ASSERT_TRUE(waitFor([&] {
        menus = norvane::test::openMenus();
        return menus.size() == 1;
    })) << "the page's menu was not shown";
    keys("Home");
    keys("Down");
    norvane::test::saveScreenshot(norvane::test::screenArea(menus.back()), screenshot);
    keys("Return");
    ASSERT_TRUE(waitFor([&] { return norvane::test::programCaptured(text); }, 60s)) << "the page's copy was not stored";
    keys("Escape");
    ASSERT_TRUE(waitFor([] { return !shown("Velisk搜索"); }, 60s)) << "the search window stayed";
}

// The toolkit's clipboard widget, torn down at the end, disclaimed the
// selection it had written with no time given, which took it from the
// program that owned it since. After a copy in the search page, GTK's own
// clipboard was cleared at the end beside a clipboard manager, which
// disclaimed CLIPBOARD with the time of then although another program had
// taken it since.
TEST_P(EndAfterAPaste, TheOtherProgramsLaterCopyStaysItsOwn) {
    const PasteEndRow& row = GetParam();
    const bool primary = std::string(row.selection) == "PRIMARY";
    const std::string lower = primary ? "primary" : "clipboard";
    ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
    const norvane::test::XDisplay display;
    std::unique_ptr<norvane::test::XfceClipboardManager> xfce;
    if (row.xfce) {
        xfce = std::make_unique<norvane::test::XfceClipboardManager>();
        ASSERT_NE(xfce->window(), 0u) << "xfce4-clipman did not start";
    }
    ASSERT_TRUE(norvane::test::skipWelcomeWindow());
    SettingsStore::instance().setString(SettingKeys::config_api_root, "http://127.0.0.1:9/");
    // Shift+Insert puts the pasted clip on PRIMARY too.
    if (primary) SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, 1);
    Subprocess running = norvane::test::startLoggedProgram();
    ASSERT_TRUE(running.running());
    copyTwoClips("pasted before the end");
    if (HasFatalFailure()) return;

    if (row.before == Before::searchPageCopy) {
        runCommand({"xdotool", "mousemove", "5", "5"});
        copyInTheSearchPage("copied in the search page", std::string("end_search_page_copy_") + row.name + ".png");
        if (HasFatalFailure()) return;
    } else {
        pasteTheOlderClipFromTheMenu();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([&] { return selectionText(lower) == "pasted before the end"; }, 60s))
            << "the paste did not reach " << row.selection;
    }

    // Another program copies (or selects) afterwards.
    const fs::path offer = fs::path(std::getenv("HOME")) / "elsewhere.txt";
    { std::ofstream(offer) << "copied elsewhere"; }
    Subprocess other({"xclip", "-selection", lower, "-quiet", offer.string()});
    ASSERT_TRUE(waitFor([&] { return selectionText(lower) == "copied elsewhere"; }, 60s));
    if (!primary) {
        ASSERT_TRUE(waitFor([] { return norvane::test::programCaptured("copied elsewhere"); }, 60s));
    }
    const unsigned long owner = selectionOwner(row.selection);
    ASSERT_NE(owner, 0u);
    norvane::test::OwnerWatch watch(row.selection);
    ASSERT_TRUE(watch.watching());

    const pid_t program = running.pid();
    ASSERT_GT(program, 0);
    askToEnd(program, row.signal);
    if (HasFatalFailure()) return;
    EXPECT_EQ(running.wait(60s), 0) << "the program did not end";

    EXPECT_EQ(selectionOwner(row.selection), owner) << row.selection << " was taken from the other program";
    const auto owners = watch.owners();
    EXPECT_EQ(std::count(owners.begin(), owners.end(), 0ul), 0) << row.selection << " was left without an owner";
    EXPECT_EQ(selectionText(lower), "copied elsewhere");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndAfterAPaste,
    ::testing::Values(PasteEndRow{"clipboard_sigterm", "CLIPBOARD", SIGTERM, false},
                      PasteEndRow{"clipboard_quit_from_the_menu", "CLIPBOARD", kQuitFromMenu, false},
                      PasteEndRow{"clipboard_sigterm_xfce", "CLIPBOARD", SIGTERM, true},
                      PasteEndRow{"clipboard_quit_from_the_menu_xfce", "CLIPBOARD", kQuitFromMenu, true},
                      PasteEndRow{"primary_sigterm", "PRIMARY", SIGTERM, false},
                      PasteEndRow{"primary_quit_from_the_menu", "PRIMARY", kQuitFromMenu, false},
                      PasteEndRow{"primary_sigterm_xfce", "PRIMARY", SIGTERM, true},
                      PasteEndRow{"clipboard_after_a_search_page_copy_sigterm", "CLIPBOARD", SIGTERM, false,
                                  Before::searchPageCopy},
                      PasteEndRow{"clipboard_after_a_search_page_copy_sigterm_xfce", "CLIPBOARD", SIGTERM, true,
                                  Before::searchPageCopy},
                      PasteEndRow{"clipboard_after_a_search_page_copy_quit_from_the_menu_xfce", "CLIPBOARD",
                                  kQuitFromMenu, true, Before::searchPageCopy}),
    [](const ::testing::TestParamInfo<PasteEndRow>& info) { return std::string(info.param.name); });

struct PrivateEndRow {
    const char* name;
    int signal;  // or kQuitFromMenu
    bool xfce;   // Xfce's clipboard manager runs beside the program
};
void PrintTo(const PrivateEndRow& row, std::ostream* os) { *os << row.name; }

class EndAfterAPrivatePaste : public ::testing::TestWithParam<PrivateEndRow> {};

// A private clip pasted with the default key, Shift+Insert, so that it is on
// CLIPBOARD and PRIMARY, then the end: Xfce's clipboard manager, asked to
// keep it and reading every selection that changes owner, served it on both
// after the program had ended.
TEST_P(EndAfterAPrivatePaste, NeitherSelectionServesItAfterwards) {
    const PrivateEndRow& row = GetParam();
    ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
    const norvane::test::XDisplay display;
    std::unique_ptr<norvane::test::XfceClipboardManager> xfce;
    if (row.xfce) {
        xfce = std::make_unique<norvane::test::XfceClipboardManager>();
        ASSERT_NE(xfce->window(), 0u) << "xfce4-clipman did not start";
    }
    ASSERT_TRUE(norvane::test::quietProfile());
    Subprocess running = norvane::test::startLoggedProgram();
    ASSERT_TRUE(running.running());
    // Private by the filter's own keyword "pass".
    const std::string secret = "user: ada, pass: hunter2";
    copyTwoClips(secret);
    if (HasFatalFailure()) return;
    {
        auto store = lookAtStore();
        ASSERT_TRUE(store);
        int64_t marked = -1;
        store->exec([&](sqlite::database& d) {
            d << "select secert from history where file_hash = ?;" << md5Hex(secret) >> marked;
        });
        ASSERT_EQ(marked, 1) << "the clip is not private";
    }

    // The private clip is the older one.
    pasteTheOlderClipFromTheMenu();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(
        waitFor([&] { return selectionText("clipboard") == secret && selectionText("primary") == secret; }, 60s))
        << "the paste did not reach CLIPBOARD and PRIMARY";

    const pid_t program = running.pid();
    ASSERT_GT(program, 0);
    askToEnd(program, row.signal);
    if (HasFatalFailure()) return;
    EXPECT_EQ(running.wait(60s), 0) << "the program did not end";

    // A manager puts back what it read a moment after a selection loses its owner.
    const auto served = [&] { return selectionText("clipboard") == secret || selectionText("primary") == secret; };
    EXPECT_FALSE(waitFor(served, 3s)) << "after the end, CLIPBOARD holds \"" << selectionText("clipboard")
                                      << "\" and PRIMARY \"" << selectionText("primary") << "\"";
}

INSTANTIATE_TEST_SUITE_P(Rows, EndAfterAPrivatePaste,
                         ::testing::Values(PrivateEndRow{"sigterm", SIGTERM, false},
                                           PrivateEndRow{"sigterm_xfce", SIGTERM, true},
                                           PrivateEndRow{"quit_from_the_menu_xfce", kQuitFromMenu, true}),
                         [](const ::testing::TestParamInfo<PrivateEndRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// The popup menu at work: opened by the hotkey and driven by keys, pasting into
// the window the user came from; the actions on one clip and their effect on
// the local store; the desktop save; the tray icon.
#include <gtest/gtest.h>

#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <wx/dialog.h>
#include <wx/taskbar.h>

#include "app/my_app.h"
#include "base/data_paths.h"
#include "base/image_utils.h"
#include "core/app_info.h"
#include "menu/clip_menu.h"
#include "menu/menu_test_support.h"
#include "platform/desktop_actions.h"
#include "platform/helper_run.h"
#include "platform/program_end.h"
#include "platform/system_paths.h"
#include "store/failing_reads.h"
#include "support/screen_image.h"
#include "support/watchdog.h"
#include "support/x_display.h"

using namespace norvane::test;

namespace {

class Commands : public MenuTest {
protected:
    void TearDown() override {
        menuServices() = MenuServices();
        MenuTest::TearDown();
    }

    // Runs the clip action of the item at `position` in the submenu of the
    // clip item at `index` of the popup menu, as a click would.
    void click(size_t index, size_t position) {
        menu()->buildFavouritesMenu();
        menu()->buildMenu();
        wxMenu* sub = openedSubmenu(menu()->popup(), index);
        ASSERT_NE(sub, nullptr);
        wxMenuItem* item = sub->FindItemByPosition(position);
        wxCommandEvent event(wxEVT_MENU, item->GetId());
        event.SetEventObject(sub);
        sub->ProcessEvent(event);
        // The deferred clearing runs.
        waitUntil([&] { return menu()->popup()->GetMenuItemCount() == 0; });
    }
    ClipMenuItem* clipItem(size_t index, size_t position) {
        return dynamic_cast<ClipMenuItem*>(openedSubmenu(menu()->popup(), index)->FindItemByPosition(position));
    }
    bool menuClosed() { return !menu()->isShowing(); }
    wxMenu* firstClipSubmenu() {
        wxMenu* popup = menu()->popup();
        return popup->GetMenuItemCount() > 0 ? popup->FindItemByPosition(0)->GetSubMenu() : nullptr;
    }
};

TEST_F(Commands, HotkeyThenAccessKeysPasteTheNewestClip) {
    storeClip("older clip", 1000);
    storeClip("newest clip", 2000);
    wxTextCtrl* field = targetWindow();
    menu();
    Steps steps;
    steps.then([] { return true; },
               [] {
                   xdotool({"key", "alt+shift+v"});
               })
        .then([&] { return isMenuShown(menu()->popup()); },
              [] {
                  xdotool({"key", "1"});
              })
        .then([&] { return firstClipSubmenu() && isMenuShown(firstClipSubmenu()); },
              [] {
                  xdotool({"key", "1"});
              });
    steps.start();
    EXPECT_TRUE(waitUntil([&] { return steps.done() && field->GetValue() == "newest clip"; })) << field->GetValue();
    EXPECT_TRUE(waitUntil([&] { return menuClosed(); }));
    EXPECT_EQ(activeWindow(), nativeWindowOf(field->GetParent()));
}

// The screen as the display shows it, with the contents of every mapped
// override-redirect window (menus) drawn over it, which a read of the root
// window may leave out. `menus` counts those windows that show more than one colour.
wxImage screenImage(int& menus, bool wholeScreen = true) {
    menus = 0;
    const norvane::test::DisplayConnection connection;
    Display* d = connection.get();
    const Window root = DefaultRootWindow(d);
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(d, root, &rootAttributes);
    wxImage picture(rootAttributes.width, rootAttributes.height);
    auto copy = [&](Window w, int atX, int atY, int width, int height) {
        XImage* image = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        unsigned long first = XGetPixel(image, 0, 0);
        bool varied = false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                varied = varied || pixel != first;
                if (atX + x < 0 || atY + y < 0 || atX + x >= picture.GetWidth() || atY + y >= picture.GetHeight())
                    continue;
                picture.SetRGB(atX + x, atY + y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
            }
        XDestroyImage(image);
        return varied;
    };
    if (wholeScreen) copy(root, 0, 0, rootAttributes.width, rootAttributes.height);
    Window parent = 0, rootReturn = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(d, root, &rootReturn, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || !a.override_redirect || a.map_state != IsViewable ||
            a.width < 20)
            continue;
        if (copy(children[i], a.x, a.y, a.width, a.height)) ++menus;
    }
    if (children != nullptr) XFree(children);
    return picture;
}

TEST_F(Commands, MenuDismissedWithoutChoiceBringsTheTargetBack) {
    storeClip("some clip", 1000);
    storeClip("a second clip", 1001, "file_txt");
    clipobj named = storeClip("named file", 1002, "file_txt");
    named.file_name = "notes & plans.txt";
    dbkeeper::save(named);
    clipobj secret = storeClip("private picture", 1003, "image_png", true);
    wxImage thumbnail(64, 48);
    thumbnail.SetRGB(wxRect(0, 0, 64, 48), 40, 120, 220);
    secret.content = thumbnailBase64(thumbnail);
    dbkeeper::save(secret);
    storeClip("a favourite", 1004, "text_txt", false, 1004);
    wxTextCtrl* field = targetWindow();
    xdotool({"mousemove", "600", "300"});
    menu()->clearFavouritesMenu();
    wxImage shown;
    Steps steps;
    steps.then([] { return true; },
               [] {
                   xdotool({"key", "alt+shift+v"});
               })
        .then(
            [&] {
                int menus = 0;
                if (!isMenuShown(menu()->popup())) return false;
                screenImage(menus, false);
                return menus > 0;
            },
            [&] {
                int menus = 0;
                shown = screenImage(menus);
                // The picture of the open menu, for people to look at.
                const auto folder = exeFolder() / "screenshots";
                std::filesystem::create_directories(folder);
                shown.SaveFile((folder / "popup_menu.png").string(), wxBITMAP_TYPE_PNG);
                xdotool({"key", "Escape"});
            });
    steps.start();
    EXPECT_TRUE(waitUntil([&] { return steps.done() && menuClosed(); }));
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == nativeWindowOf(field->GetParent()); }));
    // The favourites submenu is built again after the popup.
    bool settled = false;
    menu()->CallAfter([&] { settled = true; });
    ASSERT_TRUE(waitUntil([&] { return settled; }));
    EXPECT_EQ(opened(menu()->favourites())->GetMenuItemCount(), 2u);
    EXPECT_TRUE(field->GetValue().empty());
}

// A choice of the popup that shows a window of the program leaves that window
// the focus the window manager gave it: the popup's close brings the target
// back only after a dismissal (MenuDismissedWithoutChoiceBringsTheTargetBack)
// or a choice that shows no window. "清空" asks its question inside the
// click, in an event loop of its own, where the close's deferred step runs
// meanwhile.
TEST_F(Commands, AChoiceThatShowsAWindowLeavesItTheFocus) {
    storeClip("a clip", 1000);
    wxTextCtrl* field = targetWindow();
    const NativeWindow target = nativeWindowOf(field->GetParent());
    menu();
    auto* shownByChoice = new wxFrame(nullptr, wxID_ANY, "Shown by the menu", wxPoint(500, 100), wxSize(300, 200));
    frames.push_back(shownByChoice);
    const auto shownActive = [&] { return activeWindow() == nativeWindowOf(shownByChoice); };
    MenuServices& s = menuServices();
    // Shown and, as a quick window manager does, activated before the popup
    // has returned: the wait handles no event.
    s.showSettings = s.showDataSafe = s.showSearch = s.showPlugins = s.showUsage = s.checkForUpdate = [&] {
        shownByChoice->Show();
        bringToFront(shownByChoice);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!shownActive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    s.selectSettingsPage = [](int) {};
    // Its question's event loop, a moment long.
    s.clearHistory = [] {
        bool asked = false;
        wxTheApp->CallAfter([&] { asked = true; });
        waitUntil([&] { return asked; });
    };
    s.overUsageLimit = s.nearUsageLimit = [] { return false; };
    SettingsStore::instance().setBool(SettingKeys::setting_generl_show_cleanup_in_menu, true);
    AppInfo::instance().setNewVersion("9.1.0");

    struct Case {
        const char* name;
        int id;
        bool signedIn;
    };
    const Case cases[] = {
        {"设置", MenuManager::kSettingsId, false},
        {"登录/注册", MenuManager::kLoginId, false},
        {"激活数数据保险箱", MenuManager::kDataSafeId, true},
        {"搜索", MenuManager::kSearchId, false},
        {"插件", MenuManager::kPluginsId, false},
        {"用量", MenuManager::kUsageId, true},
        {"清空", MenuManager::kClearId, false},
        {"new version", MenuManager::kNewVersionId, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signedIn) {
            SettingsStore::instance().setString(SettingKeys::user_token, "token");
            SettingsStore::instance().setString(SettingKeys::user_id, "42");
        } else {
            SettingsStore::instance().remove(SettingKeys::user_token);
        }
        // The target is the active window, the other one hidden and let go of.
        shownByChoice->Hide();
        ASSERT_TRUE(waitUntil([&] {
            if (activeWindow() != target) requestActivation(target);
            return activeWindow() == target && !managedByWindowManager(nativeWindowOf(shownByChoice));
        }));
        Steps steps;
        steps.then([] {
                 xdotool({"key", "alt+shift+v"});
             })
            .then([&] { return isMenuShown(menu()->popup()); },
                  [&] {
                      wxMenuItem* item = menu()->popup()->FindItem(c.id);
                      ASSERT_NE(item, nullptr);
                      // As a click or Return does: the menu closes, then the item is activated.
                      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu()->popup()->m_menu), item->GetMenuItem(), TRUE);
                  });
        steps.start([] { xdotool({"key", "Escape"}); });
        EXPECT_TRUE(waitUntil([&] { return steps.done() && menuClosed(); }));
        // The close's deferred step has run.
        bool settled = false;
        menu()->CallAfter([&] { settled = true; });
        ASSERT_TRUE(waitUntil([&] { return settled; }));
        EXPECT_TRUE(waitUntil(shownActive)) << "the window shown by the choice did not keep the focus";
        // Nothing takes the focus from it a moment later.
        EXPECT_FALSE(waitUntil([&] { return !shownActive(); }, std::chrono::seconds(1)));
    }
}

// The window of an open menu is tall enough for all its items.
bool showsAllItems(wxMenu* m) {
    GtkWidget* window = gtk_widget_get_toplevel(m->m_menu);
    int needed = 0;
    gtk_widget_get_preferred_height(m->m_menu, &needed, nullptr);
    return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_height(window) >= needed;
}

// The middle of a menu item on the screen.
std::vector<std::string> screenCentre(wxMenuItem* item) {
    const wxPoint centre = onScreen(item).GetPosition() + onScreen(item).GetSize() / 2;
    return {std::to_string(centre.x), std::to_string(centre.y)};
}

// A submenu's entries are made when it opens, however it is opened, and its
// window is sized for them.
TEST_F(Commands, SubmenuEntriesAreMadeWhenItOpens) {
    storeClip("a favourite", 1000, "text_txt", false, 1000);
    storeClip("older clip", 1001);
    storeClip("newest clip", 2000);
    menu();
    const std::vector<std::string> clipActions{"复制并粘贴\t&2", "向上批量粘贴", "-", "收藏", "-", "删除"};
    struct Case {
        const char* name;
        size_t position;  // of the item in the popup menu
        const char* how;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"clip by arrow keys", 1, "keys", clipActions},
        {"clip by pointer", 1, "pointer", clipActions},
        {"favourites by access key", 4, "f", {"a favourite\t&1", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xdotool({"mousemove", "600", "300"});
        wxMenu* sub = nullptr;
        std::vector<std::string> before, entries;
        bool allShown = false;
        Steps steps;
        steps.then([] { return true; },
                   [] {
                       xdotool({"key", "alt+shift+v"});
                   })
            .then([&] { return isMenuShown(menu()->popup()); },
                  [&] {
                      wxMenuItem* item = menu()->popup()->FindItemByPosition(c.position);
                      sub = item->GetSubMenu();
                      before = labels(sub);
                      if (std::string(c.how) == "keys") {
                          // The menu opens under the pointer; moved off, it selects nothing.
                          xdotool({"mousemove", "5", "5"});
                          xdotool({"key", "Down", "Down", "Right"});
                      } else if (std::string(c.how) == "pointer") {
                          std::vector<std::string> move{"mousemove"};
                          for (const std::string& at : screenCentre(item)) move.push_back(at);
                          xdotool(move);
                      } else {
                          xdotool({"key", c.how});
                      }
                  })
            .then([&] { return isMenuShown(sub); },
                  [&] {
                      entries = labels(sub);
                      allShown = showsAllItems(sub);
                      xdotool({"key", "Escape"});
                  })
            // Once the popup is closed, its clip submenus may be gone.
            .then([&] { return !isMenuShown(menu()->popup()) || !isMenuShown(sub); },
                  [&] {
                      if (isMenuShown(menu()->popup())) xdotool({"key", "Escape"});
                  });
        steps.start();
        EXPECT_TRUE(waitUntil([&] { return steps.done() && menuClosed(); }));
        EXPECT_TRUE(before.empty());
        EXPECT_EQ(entries, c.entries);
        EXPECT_TRUE(allShown);
    }
}

TEST_F(Commands, ShowMenuWhileOpenDoesNothing) {
    storeClip("some clip", 1000);
    int nested = 0;
    Steps steps;
    steps.then([&] { return isMenuShown(menu()->popup()); },
               [&] {
                   menu()->showMenu();  // returns at once
                   ++nested;
                   xdotool({"key", "Escape"});
               });
    steps.start();
    menu()->CallAfter([] { MenuManager::instance()->showMenu(); });
    EXPECT_TRUE(waitUntil([&] { return steps.done() && menuClosed(); }));
    EXPECT_EQ(nested, 1);
}

// Once the program is ending (a termination request), the hotkey or the
// tray opens no menu.
TEST_F(Commands, ShowMenuOnceTheProgramEndsDoesNothing) {
    storeClip("some clip", 1000);
    int opened = 0;
    menu()->popup()->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        ++opened;
        event.Skip();
    });
    endProgram([] {});
    menu()->showMenu();
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(isMenuShown(menu()->popup()));
}

// "退出Velisk" chosen from the menu while the program waits for a helper
// program, or while a dialog of its own is open, each with a loop of its own:
// the program ends as at the session's end, the dialog closed as cancelled or
// the helper given up first, then the main loop ends.
enum class Busy { helperWait, modalDialog };
struct QuitRow {
    const char* name;
    Busy busy;
    const char* outcome;
};
void PrintTo(const QuitRow& row, std::ostream* os) { *os << row.name; }

class QuitWhileBusy : public Commands, public ::testing::WithParamInterface<QuitRow> {};

TEST_P(QuitWhileBusy, TheQuitCommandEndsTheProgram) {
    const Watchdog watchdog(std::chrono::minutes(3));
    // As the program does at its start.
    followModalDialogs();
    storeClip("some clip", 1000);
    targetWindow();
    menu();
    wxDialog* dialog = nullptr;
    bool helperRuns = false;
    std::string outcome;
    wxTheApp->CallAfter([&] {
        if (GetParam().busy == Busy::helperWait) {
            const HelperRun run =
                runHelper("/bin/sleep", {"600"}, std::chrono::minutes(10), [&](pid_t) { helperRuns = true; });
            outcome = run.outcome == HelperRun::Outcome::given_up ? "helper given up" : "helper ended";
        } else {
            wxDialog shown(nullptr, wxID_ANY, "A dialog", wxPoint(150, 150), wxSize(300, 200));
            dialog = &shown;
            outcome = shown.ShowModal() == wxID_CANCEL ? "dialog cancelled" : "dialog answered";
            dialog = nullptr;
        }
    });
    const auto busy = [&] { return helperRuns || (dialog != nullptr && dialog->IsShownOnScreen()); };
    Steps steps;
    steps.then(busy,
               [] {
                   xdotool({"key", "alt+shift+v"});
               })
        .then([&] { return isMenuShown(menu()->popup()); },
              [] {
                  // The last entry.
                  xdotool({"key", "Up"});
                  xdotool({"key", "Return"});
              })
        .then([] { return programEnding(); }, [] {});
    const int quitsOfTheTest = runUntilTheProgramEnds(steps);
    EXPECT_EQ(outcome, GetParam().outcome);
    EXPECT_EQ(quitsOfTheTest, 0) << "the quit command did not end the program";
    EXPECT_FALSE(isMenuShown(menu()->popup()));
}

INSTANTIATE_TEST_SUITE_P(Busy, QuitWhileBusy,
                         ::testing::Values(QuitRow{"waiting_for_a_helper", Busy::helperWait, "helper given up"},
                                           QuitRow{"with_a_dialog_open", Busy::modalDialog, "dialog cancelled"}),
                         [](const ::testing::TestParamInfo<QuitRow>& info) { return std::string(info.param.name); });

TEST_F(Commands, BatchPasteUpwardJoinsNewerTextsOldestFirst) {
    storeClip("first", 1000);
    storeClip("second", 1001);
    storeClip("picture", 1002, "image_png");
    storeClip("third", 1003);
    clipobj other = makeClip("other category", 1004);
    other.category = "other";
    ASSERT_TRUE(clipfile::save(other.content, other));
    dbkeeper::save(other);
    wxTextCtrl* field = targetWindow();
    PasteHelper::instance().rememberTarget();
    click(2, 1);  // "second": batch paste
    EXPECT_TRUE(waitUntil([&] { return field->GetValue() == "second\nthird"; })) << field->GetValue();
    field->Clear();
    click(0, 1);  // the newest text alone, no line feed after it
    EXPECT_TRUE(waitUntil([&] { return field->GetValue() == "third"; })) << field->GetValue();
}

TEST_F(Commands, FavouriteAndUnfavouriteChangeRowsAndCopies) {
    clipobj clip = storeClip("to be kept", 1000);
    std::vector<std::string> sent;
    menuServices().favouriteChanged = [&](const clipobj& c) { sent.push_back(c.file_hash); };
    click(0, 3);  // "收藏"
    EXPECT_GT(std::stoll(field("favourite", clip.file_hash)), 0);
    EXPECT_TRUE(std::filesystem::exists(favouritePath(clip.file_hash)));
    menu()->buildFavouritesMenu();
    menu()->buildMenu();
    EXPECT_EQ(opened(menu()->favourites())->GetMenuItemCount(), 2u);
    EXPECT_EQ(labels(openedSubmenu(menu()->popup(), 0))[3], "取消收藏");
    click(0, 3);  // "取消收藏"
    EXPECT_LT(std::stoll(field("favourite", clip.file_hash)), 0);
    EXPECT_FALSE(std::filesystem::exists(favouritePath(clip.file_hash)));
    EXPECT_EQ(sent, (std::vector<std::string>{clip.file_hash, clip.file_hash}));

    // A private clip never sent stays off the service.
    clipobj secret = storeClip("private", 1001, "text_txt", true);
    click(0, 5);
    EXPECT_GT(std::stoll(field("favourite", secret.file_hash)), 0);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Commands, DeleteRemovesLocallyUnlessTheServiceMustConfirm) {
    clipobj local = storeClip("never synced", 1000);
    click(0, 5);
    EXPECT_EQ(field("file_hash", local.file_hash), "<none>");
    EXPECT_FALSE(std::filesystem::exists(filesV1Path(local.file_hash)));

    // Synced, signed out: removed at once and the menus rebuilt.
    clipobj synced = storeClip("synced once", 1001);
    dbkeeper::set_history_id("h-1", synced.file_hash);
    click(0, 5);
    EXPECT_EQ(field("file_hash", synced.file_hash), "<none>");

    // Synced, signed in: the clip stays until the service confirms.
    SettingsStore::instance().setString(SettingKeys::user_token, "token");
    clipobj remote = storeClip("on the service", 1002);
    dbkeeper::set_history_id("h-2", remote.file_hash);
    std::function<void(bool)> confirm;
    clipobj asked;
    menuServices().cloudDelete = [&](const clipobj& c, std::function<void(bool)> done) {
        asked = c;
        confirm = std::move(done);
    };
    click(0, 5);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(asked.history_id, "h-2");  // re-read from the row
    EXPECT_EQ(field("file_hash", remote.file_hash), remote.file_hash);
    confirm(false);
    EXPECT_EQ(field("file_hash", remote.file_hash), remote.file_hash);
    confirm(true);
    EXPECT_EQ(field("file_hash", remote.file_hash), "<none>");
}

// The store's reads can fail on purpose.
class UnreadableCommands : public WithFailingReads<Commands> {};

// A delete whose clip row cannot be read deletes nothing, here or at the
// service: the row may hold a service id the menu's copy lacks. The clip
// stays with its data file, and the rebuilt menu lists it again.
TEST_F(UnreadableCommands, DeleteOfAClipThatCannotBeReadDeletesNothing) {
    SettingsStore::instance().setString(SettingKeys::user_token, "token");
    int cloudAsked = 0;
    menuServices().cloudDelete = [&](const clipobj&, std::function<void(bool)> done) {
        ++cloudAsked;
        done(true);
    };
    const clipobj local = storeClip("never synced", 1000);
    const clipobj remote = storeClip("on the service", 1001);
    dbkeeper::set_history_id("h-2", remote.file_hash);
    // The newest first: the clip on the service, then the local one.
    for (size_t index : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(index);
        menu()->buildFavouritesMenu();
        menu()->buildMenu();
        wxMenu* sub = openedSubmenu(menu()->popup(), index);
        ASSERT_NE(sub, nullptr);
        wxMenuItem* item = sub->FindItemByPosition(5);
        ASSERT_EQ(item->GetItemLabelText().utf8_string(), "删除");
        failClipReads({"history"});
        wxCommandEvent event(wxEVT_MENU, item->GetId());
        event.SetEventObject(sub);
        stdoutOf([&] { sub->ProcessEvent(event); });
        FailingReads::disarm();
        waitUntil([&] { return menu()->popup()->GetMenuItemCount() == 0; });
    }
    EXPECT_EQ(cloudAsked, 0);
    EXPECT_EQ(field("history_id", remote.file_hash), "h-2");
    EXPECT_EQ(field("file_hash", local.file_hash), local.file_hash);
    EXPECT_TRUE(std::filesystem::exists(filesV1Path(local.file_hash)));
    EXPECT_TRUE(std::filesystem::exists(filesV1Path(remote.file_hash)));
    menu()->buildFavouritesMenu();
    menu()->buildMenu();
    EXPECT_EQ(clipItem(0, 0)->clip.file_hash, remote.file_hash);
    EXPECT_EQ(clipItem(1, 0)->clip.file_hash, local.file_hash);

    // Once the rows read, the delete goes as it always does.
    click(1, 5);
    EXPECT_EQ(field("file_hash", local.file_hash), "<none>");
    click(0, 5);
    EXPECT_EQ(cloudAsked, 1);
    EXPECT_EQ(field("file_hash", remote.file_hash), "<none>");
}

TEST_F(Commands, RemovePrivacyClearsTheMarkAndStartsThePushWorker) {
    clipobj secret = storeClip("private text", 1000, "text_txt", true);
    clipobj copy = storeClip("private text", 1000, "text_txt", true);
    int pushes = 0;
    menuServices().runPushWorker = [&] { ++pushes; };
    click(0, 3);  // "解除隐私"
    EXPECT_EQ(field("secert", secret.file_hash), "0");
    EXPECT_EQ(field("change_timestamp", secret.file_hash), "0");
    EXPECT_EQ(pushes, 1);
}

class DesktopSave : public Commands {
protected:
    std::filesystem::path home() const { return std::getenv("HOME"); }
    clipobj image() {
        wxImage picture(8, 8);
        return storeClip(imageBytes(picture, wxBITMAP_TYPE_PNG), 1000, "image_png");
    }
};

TEST_F(DesktopSave, WritesTheImageIntoTheXdgDesktopTwice) {
    const auto desktop = home() / "Schreibtisch";
    std::filesystem::create_directories(desktop);
    std::filesystem::create_directories(home() / ".config");
    writeBytes(home() / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    clipobj clip = image();
    const auto file = desktop / (clip.file_hash + ".png");
    writeBytes(file, "older contents");
    click(0, 2);  // "保存到桌面"
    EXPECT_TRUE(waitUntil([&] { return fileBytes(file) == *clipfile::read(clip); }));
    EXPECT_EQ(namesStartingWith(desktop, "").size(), 1u);  // no temporary file left
}

TEST_F(DesktopSave, WithoutADesktopFolderGoesToHome) {
    std::filesystem::remove(home() / ".config" / "user-dirs.dirs");
    std::filesystem::remove_all(home() / "Desktop");
    clipobj clip = image();
    click(0, 2);
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(home() / (clip.file_hash + ".png")); }));
}

TEST_F(DesktopSave, DataThatDoesNotDecryptWritesNothing) {
    clipobj clip = image();
    writeBytes(filesV1Path(clip.file_hash), "not a local container");
    MenuManager::saveToDesktop(clip);
    EXPECT_EQ(namesStartingWith(home(), clip.file_hash), std::vector<std::string>{});
    clipobj invalid;
    MenuManager::saveToDesktop(invalid);
}

// A tray on the display (Debian's trayer at the top or the bottom right of
// the screen) holding the program's icon.
class TrayWithIcon {
public:
    explicit TrayWithIcon(const char* edge)
        : trayer_({"trayer", "--edge", edge, "--align", "right", "--widthtype", "request", "--height", "32"}) {}
    ~TrayWithIcon() {
        if (icon_) icon_->RemoveIcon();
    }
    // Waits for the tray, puts the icon in and waits until the window under
    // the point a click is sent to is the icon's; false when that did not
    // happen within a minute.
    bool ready() {
        if (!waitUntil([&] {
                panel_ = runCommand({"xdotool", "search", "--classname", "panel"}).out;
                return !panel_.empty();
            }))
            return false;
        panel_ = panel_.substr(0, panel_.find('\n'));
        icon_.reset(makeTrayIcon());
        // Heard before the program's own handler, which lets no other run.
        const auto heard = [this](wxTaskBarIconEvent& event) {
            ++presses_;
            event.Skip();
        };
        icon_->Bind(wxEVT_TASKBAR_LEFT_DOWN, heard);
        icon_->Bind(wxEVT_TASKBAR_RIGHT_DOWN, heard);
        return icon_->IsIconInstalled() && waitUntil([&] { return iconUnderClickPoint(); });
    }
    void click(const char* button) {
        button_ = button;
        pressesBeforeClick_ = presses_;
        clicked_ = std::chrono::steady_clock::now();
        xdotool({"mousemove", "--window", panel_, "9", "16", "click", button});
    }
    // For a step that waits for what the last click opens: sends the click
    // again when the program has not heard its press within a few seconds
    // (the tray may still have been taking the icon in, or the click may have
    // come before the pointer reached it); a press it heard is never repeated.
    void clickAgainIfUnheard() {
        if (presses_ == pressesBeforeClick_ && std::chrono::steady_clock::now() - clicked_ > std::chrono::seconds(5))
            click(button_);
    }
    int presses() const { return presses_; }
    // A press on the icon, held / its release.
    void press(const char* button) const { xdotool({"mousemove", "--window", panel_, "9", "16", "mousedown", button}); }
    void release(const char* button) const { xdotool({"mouseup", button}); }

private:
    // Whether the deepest window at the click point is a window of this
    // process (the icon's): a press there reaches the icon.
    bool iconUnderClickPoint() const {
        const DisplayConnection connection;
        Display* d = connection.get();
        if (d == nullptr) return false;
        Window at = std::stoul(panel_);
        int x = 9, y = 16;
        for (;;) {
            Window child = None;
            int childX = 0, childY = 0;
            if (!XTranslateCoordinates(d, at, at, x, y, &childX, &childY, &child)) return false;
            if (child == None) break;
            Window inner = None;
            if (!XTranslateCoordinates(d, at, child, x, y, &childX, &childY, &inner)) return false;
            at = child;
            x = childX;
            y = childY;
        }
        return gdk_x11_window_lookup_for_display(gdk_display_get_default(), at) != nullptr;
    }

    Subprocess trayer_;
    std::string panel_;
    std::unique_ptr<wxTaskBarIcon> icon_;
    int presses_ = 0;
    int pressesBeforeClick_ = 0;
    const char* button_ = "1";
    std::chrono::steady_clock::time_point clicked_;
};

TEST_F(Commands, TrayIconClicksOpenTheMenuForTheTopWindow) {
    TrayWithIcon tray("top");
    storeClip("tray clip", 1000);
    Subprocess other({"xmessage", "-title", "Other program", "other program"});
    NativeWindow otherWindow = 0;
    ASSERT_TRUE(waitUntil([&] {
        const auto found = runCommand({"xdotool", "search", "--onlyvisible", "--name", "Other program"}).out;
        otherWindow = found.empty() ? 0 : std::stoul(found);
        return otherWindow != 0;
    }));
    ASSERT_TRUE(tray.ready());

    for (const char* button : {"1", "3"}) {
        SCOPED_TRACE(button);
        // A window of ours is active; the click brings the other program's
        // window (not the tray's panel) to the front and makes it the target.
        targetWindow("Ours");
        Steps steps;
        steps.then([] { return true; }, [&] { tray.click(button); })
            .then([&] { return isMenuShown(menu()->popup()) || (tray.clickAgainIfUnheard(), false); },
                  [] {
                      xdotool({"key", "Escape"});
                  });
        steps.start();
        EXPECT_TRUE(waitUntil([&] { return steps.done() && menuClosed(); }));
        EXPECT_EQ(PasteHelper::instance().target(), otherWindow);
        EXPECT_TRUE(waitUntil([&] { return activeWindow() == otherWindow; }));
    }
}

// With no other program's window there is nothing to give the focus to: a
// shown search window hides, as for the popup hotkey, and the target it
// recorded stays (a paste chosen then would otherwise land in its page).
TEST_F(Commands, TrayClickWithNoOtherProgramHidesAShownSearchWindow) {
    TrayWithIcon tray("top");
    storeClip("tray clip", 1000);
    ASSERT_TRUE(tray.ready());
    ASSERT_EQ(activeWindow(), desktopWindow());
    PasteHelper::instance().rememberTarget();
    wxTextCtrl* search = targetWindow("Search window stand-in");
    wxFrame* shown = dynamic_cast<wxFrame*>(search->GetParent());
    menuServices().hideSearchWindows = [&] {
        if (!shown->IsShown()) return false;
        shown->Hide();
        return true;
    };
    Steps steps;
    steps.then([] { return true; }, [&] { tray.click("1"); })
        .then([&] { return isMenuShown(menu()->popup()) || (tray.clickAgainIfUnheard(), false); },
              [] {
                  xdotool({"key", "Escape"});
              });
    steps.start();
    EXPECT_TRUE(waitUntil([&] { return steps.done() && menuClosed(); }));
    EXPECT_FALSE(shown->IsShown());
    EXPECT_EQ(PasteHelper::instance().target(), desktopWindow());
}

// Button releases that reach this process, counted before the toolkit
// handles them; for the life of the object.
class HeardReleases {
public:
    HeardReleases() {
        int event = 0, error = 0;
        XQueryExtension(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), "XInputExtension", &inputOpcode_, &event,
                        &error);
        gdk_window_add_filter(nullptr, &HeardReleases::filter, this);
    }
    ~HeardReleases() { gdk_window_remove_filter(nullptr, &HeardReleases::filter, this); }
    int count() const { return count_; }

private:
    // The toolkit hears the pointer through the X input extension's events;
    // core events count too.
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<HeardReleases*>(data);
        const auto* event = static_cast<XEvent*>(native);
        if (event->type == ButtonRelease ||
            (event->type == GenericEvent && event->xcookie.extension == self->inputOpcode_ &&
             event->xcookie.evtype == XI_ButtonRelease))
            ++self->count_;
        return GDK_FILTER_CONTINUE;
    }
    int inputOpcode_ = -1;
    int count_ = 0;
};

// A press on the icon that is released only once the menu is on the screen
// (a slow hand, or a click whose release a busy machine holds back): the
// release leaves the menu open, as a quick click does.
TEST_F(Commands, TrayMenuStaysOpenWhenThePressIsReleasedAfterItShows) {
    TrayWithIcon tray("bottom");
    storeClip("tray clip", 1000);
    targetWindow();
    ASSERT_TRUE(tray.ready());
    const HeardReleases releases;
    int releasesBefore = 0;
    bool openAfterTheRelease = false;
    Steps steps;
    steps.then([&] { tray.press("1"); })
        .then([&] { return isMenuShown(menu()->popup()); },
              [&] {
                  releasesBefore = releases.count();
                  tray.release("1");
              })
        // The toolkit has handled the release by the next turn of the loop.
        .then([&] { return releases.count() > releasesBefore; }, [] {})
        .then([&] {
            openAfterTheRelease = isMenuShown(menu()->popup());
            int menus = 0;
            saveScreenshot(screenImage(menus), "tray_menu_after_a_slow_click.png");
            if (openAfterTheRelease) xdotool({"key", "Escape"});
        });
    steps.start([&] {
        tray.release("1");
        xdotool({"key", "Escape"});
    });
    EXPECT_TRUE(waitUntil([&] { return steps.done() && menuClosed(); }));
    EXPECT_TRUE(openAfterTheRelease);
    EXPECT_EQ(tray.presses(), 1);
}

// A press on the icon held while the menu opens and released on one of its
// entries chooses that entry, as ever.
TEST_F(Commands, TrayPressReleasedOnAnEntryChoosesIt) {
    TrayWithIcon tray("bottom");
    storeClip("tray clip", 1000);
    targetWindow();
    int settingsShown = 0;
    menuServices().showSettings = [&] { ++settingsShown; };
    ASSERT_TRUE(tray.ready());
    // The middle of the entry, on the screen.
    const auto entryMiddle = [&](int id) {
        GtkWidget* item = menu()->popup()->FindItem(id)->GetMenuItem();
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(item), &x, &y);
        GtkAllocation box;
        gtk_widget_get_allocation(item, &box);
        return wxPoint(x + box.x + box.width / 2, y + box.y + box.height / 2);
    };
    Steps steps;
    steps.then([&] { tray.press("1"); })
        .then([&] { return isMenuShown(menu()->popup()); },
              [&] {
                  const wxPoint at = entryMiddle(MenuManager::kSettingsId);
                  xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
              })
        .then(
            [&] {
                return menu()->popup()->FindItem(MenuManager::kSettingsId)->GetMenuItem() != nullptr &&
                       gtk_widget_get_state_flags(menu()->popup()->FindItem(MenuManager::kSettingsId)->GetMenuItem()) &
                           GTK_STATE_FLAG_PRELIGHT;
            },
            [&] { tray.release("1"); });
    steps.start([&] {
        tray.release("1");
        xdotool({"key", "Escape"});
    });
    EXPECT_TRUE(waitUntil([&] { return steps.done() && menuClosed(); }));
    EXPECT_TRUE(waitUntil([&] { return settingsShown > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(settingsShown, 1);
}

// The popup menu's window on the screen, as it is shown.
wxRect shownMenuWindow(wxMenu* m) {
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(m->m_menu));
    if (window == nullptr) return {};
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    return {x, y, gdk_window_get_width(window), gdk_window_get_height(window)};
}

// The tray sits at the bottom of the screen, so its menu opens at the bottom
// edge and is moved up. After more clips are stored the menu is taller: its
// next popup from the tray is still shown whole, as tall as the same menu
// opened in the middle of the screen, and inside the screen.
TEST_F(Commands, TrayMenuIsShownWholeAfterItGrows) {
    TrayWithIcon tray("bottom");
    storeClip("first clip", 1000);
    targetWindow();
    ASSERT_TRUE(tray.ready());
    const wxRect screen(wxPoint(0, 0), wxGetDisplaySize());

    // Opens the menu with `open`, notes its window once shown and closes it;
    // `meanwhile` runs while the menu is not shown yet.
    const auto popUp = [&](const std::function<void()>& open, const std::function<void()>& meanwhile,
                           const std::string& picture) {
        wxRect seen;
        Steps steps;
        steps.then(open)
            .then(
                [&] {
                    if (isMenuShown(menu()->popup())) return true;
                    meanwhile();
                    return false;
                },
                [&] { seen = shownMenuWindow(menu()->popup()); })
            // Read again a moment later: the window keeps its place.
            .then([&] {
                EXPECT_EQ(shownMenuWindow(menu()->popup()), seen);
                int menus = 0;
                saveScreenshot(screenImage(menus), picture);
                xdotool({"key", "Escape"});
            });
        steps.start([&] {
            ADD_FAILURE() << "no menu; presses the icon heard: " << tray.presses();
            xdotool({"key", "Escape"});
        });
        EXPECT_TRUE(waitUntil([&] { return steps.done() && menuClosed(); }));
        return seen;
    };
    const auto fromTray = [&] { tray.click("1"); };
    const auto clickAgainIfUnheard = [&] { tray.clickAgainIfUnheard(); };

    const wxRect first = popUp(fromTray, clickAgainIfUnheard, "tray_menu_first.png");
    EXPECT_TRUE(screen.Contains(first)) << first.y << " " << first.height;
    storeClip("second clip", 1001);
    storeClip("third clip", 1002);
    const wxRect grown = popUp(fromTray, clickAgainIfUnheard, "tray_menu_grown.png");
    xdotool({"mousemove", std::to_string(screen.width / 2), "100"});
    const wxRect middle = popUp([] { xdotool({"key", "alt+shift+v"}); }, [] {}, "tray_menu_middle.png");

    EXPECT_GT(middle.height, first.height);
    EXPECT_EQ(grown.height, middle.height) << "tray popup at y " << grown.y;
    EXPECT_TRUE(screen.Contains(grown)) << grown.y << " " << grown.height;
    // Opened from the bottom edge, it was moved up to fit.
    EXPECT_LT(grown.y, first.y);
    // One heard press for each menu from the tray.
    EXPECT_EQ(tray.presses(), 2);
}

}  // namespace

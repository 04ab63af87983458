// What the popup menu lists: fixed items by sign-in state, data key, usage and
// settings; clip labels, access keys, bitmaps and action submenus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <gtk/gtk.h>

#include "base/base64.h"
#include "base/image_utils.h"
#include "base/text.h"
#include "core/app_info.h"
#include "keys/e2ee_manager.h"
#include "menu/clip_menu.h"
#include "menu/menu_test_support.h"

using namespace norvane::test;

namespace {

// Stands for a clip row in the expected id lists, where every other row is given by its real menu
// id or by the separator's 0.
constexpr int C = -1;  // a clip item
constexpr int S = 0;   // a separator

// Sets only the two stored settings that the menu reads as a signed-in user, with no login call.
// Do it before build(), since a menu that is already built keeps its old rows.
void signIn() {
    SettingsStore::instance().setString(SettingKeys::user_token, "token");
    SettingsStore::instance().setString(SettingKeys::user_id, "42");
}

// A data key goes with a signed-in user, so this signs in first. The ASSERT returns only from this
// helper, not from the calling test, though the test is still marked as failed.
void makeDataKeyReady() {
    signIn();
    E2EEManager::instance().createKey("2468");
    E2EEManager::instance().commitKey();
    ASSERT_TRUE(E2EEManager::instance().isReady());
}

// Connects every entry, so that items are enabled.
void connectAll(bool overLimit = false, bool nearLimit = false) {
    // These services are shared state that outlives a test, which is why TearDown() resets them.
    // Plugins are left unset here. Calling this again replaces both usage flags, but a new build()
    // is needed before the labels follow.
    MenuServices& s = menuServices();
    s.showSettings = s.clearHistory = s.showDataSafe = s.showSearch = s.showPlugins = s.showUsage = s.checkForUpdate =
        s.runPushWorker = [] {};
    s.selectSettingsPage = [](int) {};
    // The three pull stubs drop the completion callback they are given, so nothing that waits for
    // a pull to finish will run.
    s.quickPull = [](std::function<void(bool)>) {};
    s.fullPull = s.pullFavourites = [](std::function<void()>) {};
    s.overUsageLimit = [overLimit] { return overLimit; };
    s.nearUsageLimit = [nearLimit] { return nearLimit; };
}

// Returns the text form in which the tests store an image clip's thumbnail in its content field.
// The picture is one flat colour, as the tests only need something that decodes.
std::string jpegThumbnail() {
    wxImage image(120, 60);
    image.SetRGB(wxRect(0, 0, 120, 60), 200, 30, 30);
    return thumbnailBase64(image);
}

class Contents : public MenuTest {
protected:
    // The services go back to their defaults before the base class tears down, so no stub or
    // plugin list from one test reaches the next.
    void TearDown() override {
        menuServices() = MenuServices();
        MenuTest::TearDown();
    }
    // Can be called repeatedly in one test: the second call replaces the rows of the first rather
    // than adding to them, and picks up settings and services changed in between.
    void build() {
        menu()->buildFavouritesMenu();
        menu()->buildMenu();
    }
    // FindItem returns null for an id that is not in the menu, and most callers dereference the
    // result at once. Set up the state that shows the item before asking for it.
    wxMenuItem* item(int id) { return menu()->popup()->FindItem(id); }
    // The index is a position in the menu, so separators count too. The submenu is opened before
    // it is returned because its items are filled in only then.
    wxMenu* clipSubmenu(size_t index, wxMenu* in = nullptr) { return openedSubmenu(in ? in : menu()->popup(), index); }
};

// One row of the state table: the flags are applied before the menu is built, and ids is the full
// expected popup from top to bottom, separators included.
struct StateCase {
    const char* name;
    bool signedIn;
    bool dataKey;
    bool favourite;
    bool cleanup;
    bool newVersion;
    std::vector<int> ids;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of the raw bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class FixedItems : public Contents, public ::testing::WithParamInterface<StateCase> {};

TEST_P(FixedItems, FollowTheState) {
    const StateCase& c = GetParam();
    connectAll();
    if (c.signedIn) signIn();
    // makeDataKeyReady() signs in as well, so for the key-ready case the sign-in above is just
    // repeated with the same values.
    if (c.dataKey) makeDataKeyReady();
    if (c.favourite) storeClip("a favourite", 1000, "text_txt", false, 1000);
    if (c.cleanup) SettingsStore::instance().setBool(SettingKeys::setting_generl_show_cleanup_in_menu, true);
    if (c.newVersion) AppInfo::instance().setNewVersion("9.1.0");
    build();
    EXPECT_EQ(ids(menu()->popup()), c.ids);
    // With every entry connected nothing may be greyed out. The opposite case is covered by
    // EntriesOfPiecesNotConnectedAreDisabled.
    for (wxMenuItem* i : menu()->popup()->GetMenuItems()) EXPECT_TRUE(i->IsEnabled()) << i->GetItemLabel();
}

// The separator below the clips stays even with no clips, so an empty list starts with S. Item 109
// appears when signed in or when a favourite exists. Signing in swaps 104 for 105, or for 101 once
// the data key is ready, and adds 113. Cleanup puts 111 before 100, and a new version adds 112
// with its own separator.
const StateCase kStates[] = {
    {"SignedOutEmpty", false, false, false, false, false, {S, 104, 106, 108, 100, S, 5006}},
    {"SignedOutFavourite", false, false, true, false, false, {C, S, 109, S, 104, 106, 108, 100, S, 5006}},
    {"SignedInNoKey", true, false, false, false, false, {S, 109, S, 105, 113, 106, 108, 100, S, 5006}},
    {"SignedInKeyReady", true, true, false, false, false, {S, 109, S, 101, 113, 106, 108, 100, S, 5006}},
    {"CleanupShown", false, false, false, true, false, {S, 104, 106, 108, 111, 100, S, 5006}},
    {"NewVersion", false, false, false, false, true, {S, 104, 106, 108, 100, S, 112, S, 5006}},
};

// The name becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(States, FixedItems, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Contents, LabelsOfTheFixedItemsAndSubmenus) {
    connectAll();
    makeDataKeyReady();
    SettingsStore::instance().setBool(SettingKeys::setting_generl_show_cleanup_in_menu, true);
    AppInfo::instance().setNewVersion("9.1.0");
    build();
    EXPECT_EQ(labels(menu()->popup()),
              (std::vector<std::string>{"-", "收藏\t&F", "-", "同步\t&Z", "用量", "搜索\t&/", "插件", "清空", "设置",
                                        "-", "*有新版本*! (9.1.0)", "-", "退出Velisk"}));
    // No clip is stored, so the favourites hold just the separator and the sync entry. That entry
    // has id 110, the same id as the middle entry of the sync submenu.
    EXPECT_EQ(labels(opened(menu()->favourites())), (std::vector<std::string>{"-", "同步收藏"}));
    EXPECT_EQ(ids(menu()->favourites()), (std::vector<int>{S, 110}));
    EXPECT_EQ(labels(menu()->sync()), (std::vector<std::string>{"快速同步", "同步收藏", "全量同步"}));
    EXPECT_EQ(ids(menu()->sync()), (std::vector<int>{102, 110, 103}));
}

// Counts the shortcuts attached to the item's GTK widget. The caller owns the returned list but
// not the closures in it, so only the list is freed.
size_t acceleratorsOf(wxMenuItem* item) {
    GList* closures = gtk_widget_list_accel_closures(item->GetMenuItem());
    const size_t count = g_list_length(closures);
    g_list_free(closures);
    return count;
}

// The quit item keeps its stock id but not the toolkit's stock shortcut:
// nothing shows in its shortcut column. An access key still does.
TEST_F(Contents, TheQuitItemShowsNoShortcut) {
    connectAll();
    build();
    EXPECT_EQ(acceleratorsOf(item(5006)), 0u);
    // This is the control for the check above: an item with an access key does give a count of
    // one, so the zero for the quit item means something.
    EXPECT_EQ(acceleratorsOf(item(106)), 1u);
}

// Going over the limit adds a suffix to the label, while being near it changes nothing. Item 113
// exists only when signed in, hence signIn() first.
TEST_F(Contents, UsageItemFollowsTheCache) {
    signIn();
    connectAll(true, false);
    build();
    EXPECT_EQ(item(113)->GetItemLabel().utf8_string(), "用量 (已超量!)");
    connectAll(false, true);
    build();
    EXPECT_EQ(item(113)->GetItemLabel().utf8_string(), "用量");
}

// connectAll() is left out on purpose, so the services keep their defaults. The settings below
// only make the optional items appear, so that each can be found and checked; quitting needs no
// service.
TEST_F(Contents, EntriesOfPiecesNotConnectedAreDisabled) {
    signIn();
    SettingsStore::instance().setBool(SettingKeys::setting_generl_show_cleanup_in_menu, true);
    AppInfo::instance().setNewVersion("9.1.0");
    build();
    for (int id : {105, 113, 106, 108, 111, 100, 112}) EXPECT_FALSE(item(id)->IsEnabled()) << id;
    EXPECT_TRUE(item(5006)->IsEnabled());
}

TEST_F(Contents, ClipLabelsAccessKeysAndBitmaps) {
    const std::string longText = "oldest & plain text that is long enough to be shortened";
    storeClip(longText, 1000);
    clipobj unreadable = storeClip("unreadable", 1001);
    // The database row stays but its content file is gone, which gives the placeholder label at
    // position 4.
    std::filesystem::remove(unreadable.file_path());
    clipobj image = storeClip("image bytes", 1002, "image_png");
    image.content = jpegThumbnail();
    // At 20,000,000 bytes the image counts as too large and its label says it is kept on this
    // device only; the private image below keeps its default size and lacks that mark.
    image.file_size = 20 * 1000 * 1000;
    dbkeeper::save(image);
    clipobj privateImage = storeClip("private image bytes", 1003, "image_png", true);
    privateImage.content = jpegThumbnail();
    dbkeeper::save(privateImage);
    storeClip("secret text", 1004, "text_txt", true);
    clipobj file = storeClip("file bytes", 1005, "file_txt");
    file.file_name = "report.txt";
    dbkeeper::save(file);
    build();

    // The newest clip comes first, so the list runs from time 1005 down to 1000. The unreadable
    // row shows no key but still uses up its place: it would have been 5, and the clip after it
    // gets Q, the sixth key.
    EXPECT_EQ(labels(menu()->popup()),
              (std::vector<std::string>{"report.txt\t&1", "secret text\t&2", "[图片] [隐私] \t&3",
                                        "[图片] [过大,仅本地] \t&4", "[数据准备中]", shortText(longText, 12) + "\t&Q",
                                        "-", "登录/注册", "搜索\t&/", "插件", "设置", "-", "退出Velisk"}));
    wxMenu* popup = menu()->popup();
    EXPECT_TRUE(popup->FindItemByPosition(0)->GetBitmapBundle().IsOk());   // file
    EXPECT_TRUE(popup->FindItemByPosition(1)->GetBitmapBundle().IsOk());   // lock
    EXPECT_TRUE(popup->FindItemByPosition(2)->GetBitmapBundle().IsOk());   // thumbnail
    EXPECT_FALSE(popup->FindItemByPosition(5)->GetBitmapBundle().IsOk());  // plain text
    // The unreadable clip's paste item has no access key; the next clip keeps its own.
    EXPECT_EQ(labels(clipSubmenu(4))[0], "复制并粘贴");
    EXPECT_EQ(labels(clipSubmenu(5))[0], "复制并粘贴\t&Q");
}

TEST_F(Contents, ClipSubmenusByTypeAndState) {
    storeClip("text clip", 1000);
    storeClip("image clip", 1001, "image_png");
    storeClip("favourite clip", 1002, "text_txt", false, 1002);
    storeClip("private clip", 1003, "text_txt", true);
    build();

    struct Expect {
        std::vector<std::string> labels;
        std::vector<int> kinds;  // 0 for separators
    };
    // Newest first, so the private clip stored last is row 0. Privacy adds kind 8, a favourite has
    // 6 in place of 5, and an image has no batch paste (2) but can be saved to the desktop (9).
    const Expect expected[] = {
        {{"复制并粘贴\t&1", "向上批量粘贴", "-", "解除隐私", "-", "收藏", "-", "删除"}, {1, 2, 0, 8, 0, 5, 0, 7}},
        {{"复制并粘贴\t&2", "向上批量粘贴", "-", "取消收藏", "-", "删除"}, {1, 2, 0, 6, 0, 7}},
        {{"复制并粘贴\t&3", "-", "保存到桌面", "-", "收藏", "-", "删除"}, {1, 0, 9, 0, 5, 0, 7}},
        {{"复制并粘贴\t&4", "向上批量粘贴", "-", "收藏", "-", "删除"}, {1, 2, 0, 5, 0, 7}},
    };
    // Read in the same order as the popup lists its clips, so row i belongs to the submenu at
    // position i.
    const auto rows = dbkeeper::gethistories("history", 30);
    for (size_t i = 0; i < 4; ++i) {
        wxMenu* sub = clipSubmenu(i);
        EXPECT_EQ(labels(sub), expected[i].labels) << i;
        std::vector<int> kinds;
        for (wxMenuItem* it : sub->GetMenuItems()) {
            // Separators are plain menu items, so the cast gives null and they are recorded as
            // kind 0.
            auto* clipItem = dynamic_cast<ClipMenuItem*>(it);
            kinds.push_back(clipItem ? clipItem->kind() : 0);
            if (!clipItem) continue;
            EXPECT_EQ(clipItem->clip.file_hash, (*rows)[i].file_hash);
            // Only the delete item carries the clip's hash in extra; for the other kinds here it
            // is empty.
            EXPECT_EQ(clipItem->extra, clipItem->kind() == kClipDelete ? (*rows)[i].file_hash : "");
            EXPECT_TRUE(clipItem->GetBitmapBundle().IsOk());
        }
        EXPECT_EQ(kinds, expected[i].kinds) << i;
    }
    // Two items of one clip hold independent copies.
    auto* paste = dynamic_cast<ClipMenuItem*>(clipSubmenu(0)->FindItemByPosition(0));
    // Position 7 is the last of the eight rows of the private clip's submenu, counting its three
    // separators.
    auto* remove = dynamic_cast<ClipMenuItem*>(clipSubmenu(0)->FindItemByPosition(7));
    paste->clip.content = "changed";
    EXPECT_NE(remove->clip.content, "changed");
}

TEST_F(Contents, PrivacyItemWhileSignedInAndPluginItems) {
    signIn();
    storeClip("private clip", 1000, "text_txt", true);
    storeClip("image clip", 1001, "image_png");
    menuServices().plugins = [] { return std::vector<MenuPlugin>{{"com.a", "Upper"}, {"com.b", "Count"}}; };
    build();
    // The plugins form their own group between the privacy and favourite items. While signed in,
    // the privacy label also mentions syncing, unlike the signed-out label in
    // ClipSubmenusByTypeAndState.
    EXPECT_EQ(labels(clipSubmenu(1)), (std::vector<std::string>{"复制并粘贴\t&2", "向上批量粘贴", "-", "解除隐私并同步",
                                                                "-", "Upper", "Count", "-", "收藏", "-", "删除"}));
    // Position 5 is the first plugin: paste, batch paste, separator, privacy item and separator
    // take 0 to 4.
    auto* plugin = dynamic_cast<ClipMenuItem*>(clipSubmenu(1)->FindItemByPosition(5));
    EXPECT_EQ(plugin->kind(), kClipPluginOnClip);
    EXPECT_EQ(plugin->extra, "com.a");
    EXPECT_FALSE(plugin->IsEnabled());  // no runner connected
    // Images get no plugin items.
    EXPECT_EQ(labels(clipSubmenu(0)).size(), 7u);
}

TEST_F(Contents, ThumbnailThatDoesNotDecodeKeepsItsRows) {
    clipobj bad = storeClip("bad thumbnail image", 1000, "image_png");
    bad.content = "not an image";
    dbkeeper::save(bad);
    clipobj notBase64 = storeClip("not base64 image", 1001, "image_png");
    notBase64.content = "%%%";
    dbkeeper::save(notBase64);
    // The second round builds again after the decoding has already failed once, to show that the
    // result stays the same: label and access key present, no bitmap.
    for (int round = 0; round < 2; ++round) {
        build();
        EXPECT_EQ(labels(menu()->popup())[0], "[图片]\t&1");
        EXPECT_EQ(labels(menu()->popup())[1], "[图片]\t&2");
        EXPECT_FALSE(menu()->popup()->FindItemByPosition(0)->GetBitmapBundle().IsOk());
        EXPECT_FALSE(menu()->popup()->FindItemByPosition(1)->GetBitmapBundle().IsOk());
    }
    // A bad thumbnail must not cost the user the clip, so both rows are still stored.
    EXPECT_EQ(rows(), 2);
}

TEST_F(Contents, TwoHundredFavouritesAndThirtyAccessKeys) {
    // Each clip gets a later favourite time than the one before, so clip 229 is listed first. With
    // room for 200, the list ends at clip 30 and the oldest thirty are left out.
    for (int i = 0; i < 230; ++i) storeClip("favourite " + std::to_string(i), 1000 + i, "text_txt", false, 5000 + i);
    build();
    wxMenu* favourites = opened(menu()->favourites());
    const auto all = labels(favourites);
    // 200 clips and the closing separator. Nobody is signed in, so no sync entry follows it.
    ASSERT_EQ(all.size(), 201u);
    // Thirty keys in the order they are handed out. F and Z are not among them; the popup uses
    // those for its favourites and sync items.
    const std::string keys = "12345QWERTASDGXCVBN67890YUIOPJ";
    for (size_t i = 0; i < 200; ++i) {
        const std::string text = "favourite " + std::to_string(229 - i);
        // For example, i = 0 gives "favourite 229" with key 1, i = 29 gives "favourite 200" with
        // key J, and i = 30 gives "favourite 199" with no key.
        EXPECT_EQ(all[i], i < 30 ? text + "\t&" + keys[i] : text) << i;
    }
    EXPECT_EQ(all[200], "-");
    // The history list stops at 30.
    EXPECT_EQ(ids(menu()->popup()).size(), 30u + 9u);
}

TEST_F(Contents, ClearingFreesClipItemsAndKeepsTheReusedItems) {
    makeDataKeyReady();
    storeClip("kept favourite", 1000, "text_txt", false, 1000);
    build();
    ASSERT_NE(menu()->popup()->FindItem(109), nullptr);
    menu()->clearFavouritesMenu();
    menu()->clearMenu();
    EXPECT_EQ(menu()->popup()->GetMenuItemCount(), 0u);
    EXPECT_EQ(menu()->favourites()->GetMenuItemCount(), 0u);
    build();
    EXPECT_EQ(ids(menu()->popup()), (std::vector<int>{C, S, 109, S, 101, 113, 106, 108, 100, S, 5006}));
    // wxWidgets deletes a submenu together with the item that owns it, so clearing must detach
    // this item rather than delete it. Otherwise favourites() would point to freed memory here.
    EXPECT_EQ(menu()->popup()->FindItem(109)->GetSubMenu(), menu()->favourites());
    // Three entries, not six: rebuilding must not add the sync entries to the reused submenu a
    // second time.
    EXPECT_EQ(labels(menu()->sync()).size(), 3u);
}

// On the screen, every item that has a bitmap shows it, whatever the
// desktop's setting for pictures in menus: the popup menu in each sign-in
// state, the clip submenus and the favourites, filled when they open, and the
// sync submenu.
TEST_F(Contents, OpenMenusDrawTheBitmapsOfTheirItems) {
    // The setting is turned off so that pictures appear only if the menu itself forces them. GTK
    // marks it as deprecated, hence the guards around the call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_object_set(gtk_settings_get_default(), "gtk-menu-images", FALSE, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    connectAll();
    SettingsStore::instance().setBool(SettingKeys::setting_generl_show_cleanup_in_menu, true);
    AppInfo::instance().setNewVersion("9.1.0");
    clipobj image = storeClip("image bytes", 1000, "image_png");
    image.content = jpegThumbnail();
    dbkeeper::save(image);
    clipobj file = storeClip("file bytes", 1001, "file_txt");
    file.file_name = "report.txt";
    dbkeeper::save(file);
    // Private and a favourite at once, so this one clip supplies the lock bitmap both in the popup
    // and in the favourites submenu. As the newest it is at position 0 and opens with key 1.
    storeClip("secret text", 1002, "text_txt", true, 1002);
    menu();

    // The cases below must stay in this order, because the loop moves from one state to the next
    // and never signs out or removes the key.
    enum class State { signedOut, dataSafeLocked, dataKeyReady };
    // Returns a function rather than the submenu, so that the lookup happens while the popup is on
    // the screen and not when the table is set up.
    const auto submenuAt = [](size_t position) {
        return [position] { return menu()->popup()->FindItemByPosition(position)->GetSubMenu(); };
    };
    struct Case {
        const char* name;
        State state;
        const char* key;  // opens the submenu; none for the popup menu itself
        std::function<wxMenu*()> shown;
        size_t withBitmaps;
        const char* screenshot;
    };
    // The counts follow from the rows: signed out there are 3 clips and 8 fixed items, 11 in all.
    // Signing in replaces one item with two, which gives 12.
    const Case cases[] = {
        // lock, file, thumbnail, 收藏, 登录/注册, 搜索, 插件, 清空, 设置, the new version, 退出
        {"popup menu signed out", State::signedOut, nullptr, [] { return menu()->popup(); }, 11, "signed_out.png"},
        // paste, batch paste, remove privacy, unfavourite, delete
        {"private text clip's submenu", State::signedOut, "1", submenuAt(0), 5, "private_text.png"},
        // paste, save to the desktop, favourite, delete
        {"image clip's submenu", State::signedOut, "3", submenuAt(2), 4, "image.png"},
        // 激活数数据保险箱 and 用量 in place of 登录/注册
        {"popup menu with the data safe locked", State::dataSafeLocked, nullptr, [] { return menu()->popup(); }, 12,
         "data_safe_locked.png"},
        // 同步 in place of 激活数数据保险箱
        {"popup menu with the data key ready", State::dataKeyReady, nullptr, [] { return menu()->popup(); }, 12,
         "data_key_ready.png"},
        // the private favourite, 同步收藏
        {"favourites", State::dataKeyReady, "f", [] { return menu()->favourites(); }, 2, "favourites.png"},
        {"sync submenu", State::dataKeyReady, "z", [] { return menu()->sync(); }, 3, "sync.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The guards run each change of state once, at the first case that needs it; later cases
        // with the same state reuse it.
        if (c.state == State::dataSafeLocked && !AppInfo::isLoggedIn()) signIn();
        if (c.state == State::dataKeyReady && !E2EEManager::instance().isReady()) makeDataKeyReady();
        // Puts the pointer at a known place before the shortcut is sent, so each case starts
        // alike.
        xdotool({"mousemove", "600", "300"});
        wxMenu* shown = nullptr;
        BitmapsOnScreen bitmaps;
        Steps steps;
        steps.then([] {
                 xdotool({"key", "alt+shift+v"});
             })
            .then([] { return isMenuShown(menu()->popup()); },
                  [&] {
                      // Off the menu, the pointer selects nothing.
                      xdotool({"mousemove", "5", "5"});
                      // Sent only once the popup is known to be shown, as the access key would
                      // otherwise go to whatever window has the focus.
                      if (c.key != nullptr) xdotool({"key", c.key});
                      bitmaps.start();
                  })
            .then([&] { return bitmaps.settled(shown = c.shown()); },
                  [&] {
                      // The picture must be taken before Escape, while the menu is still open.
                      BitmapsOnScreen::screenshot(shown, std::string("menu_bitmaps_") + c.screenshot);
                      xdotool({"key", "Escape"});
                  })
            // Once the popup is closed, its clip submenus may be gone.
            .then([&] { return !isMenuShown(menu()->popup()) || !isMenuShown(shown); },
                  [&] {
                      // For a submenu the first Escape may close just that level, leaving the
                      // popup open, so a second one is sent. When the popup itself was the menu
                      // under test, it is already gone.
                      if (isMenuShown(menu()->popup())) xdotool({"key", "Escape"});
                  });
        // The steps have the shorter limit, two minutes against three for the wait below. They
        // hold references to locals of this loop pass, so the wait has to finish within it.
        steps.start({}, std::chrono::minutes(2));
        EXPECT_TRUE(waitUntil([&] { return steps.done() && !menu()->isShowing(); }, std::chrono::minutes(3)));
        // The count guards against an empty success: if no item had a bitmap, the list of missing
        // ones would be empty as well.
        EXPECT_EQ(bitmaps.withBitmaps, c.withBitmaps);
        EXPECT_EQ(bitmaps.missing, std::vector<std::string>());
    }
}

}  // namespace

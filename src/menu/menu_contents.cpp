// Building and clearing the popup menu, the favourites and sync submenus, and
// each clip's label, bitmap and action submenu.
#include <algorithm>
#include <cmath>
#include <map>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/settings.h>

#include "base/base64.h"
#include "base/image_utils.h"
#include "base/text.h"
#include "core/app_info.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "menu/clip_menu.h"
#include "menu/menu_manager.h"
#include "menu/menu_services.h"
#include "platform/popup_menus.h"
#include "platform/program_end.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/store_gate.h"

namespace {

// Must not exceed the number of keys in accelerators, also 30: fillClipSubMenu checks an index
// against this value before using it on that vector.
constexpr int kMaxAccelerators = 30;
// 15 * 1024 * 1024. A clip of exactly this size does not yet get the too-large mark.
constexpr int64_t kMaxClipSize = 15728640;

// Bytes that are not valid UTF-8 give an empty string, which appendClipItems treats as a clip
// without a label.
wxString utf8(const std::string& text) { return wxString::FromUTF8(text); }

// Searching backwards from position 0 can match only at the start, so a long text is not scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The relative luminance of a colour (sRGB), and the contrast of two.
double luminance(unsigned char r, unsigned char g, unsigned char b) {
    // Undoes the sRGB curve, as luminance may only be summed from linear values: a channel of 128
    // is 0.502 of the range but about 0.216 in linear light.
    const auto linear = [](unsigned char c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}
// The order of the arguments does not matter. Equal luminances give 1, black against white gives
// 1.05 / 0.05 = 21.
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// The pictures drawn in one colour on transparency (a glyph), which a menu of
// the opposite shade would hide.
bool isGlyph(const std::string& name) { return name == "search" || name == "setting"; }

// A glyph picture keeps its colour where that stands out on the menu's
// background (the contrast asked of graphics, 3:1), else takes the colour of
// the menu's text (a dark theme's light text).
wxBitmap readableOnMenu(const wxBitmap& glyph, const wxColour& background, const wxColour& text) {
    if (!glyph.IsOk()) return glyph;
    wxImage image = glyph.ConvertToImage();
    if (!image.HasAlpha()) return glyph;
    const int pixels = image.GetWidth() * image.GetHeight();
    const unsigned char* alpha = image.GetAlpha();
    unsigned char* rgb = image.GetData();
    // The first pixel at least half opaque stands for the whole glyph, which works because a glyph
    // has one colour. Fainter edge pixels are passed over, and a picture without such a pixel is
    // returned as it is.
    int opaque = 0;
    while (opaque < pixels && alpha[opaque] < 128) ++opaque;
    if (opaque == pixels) return glyph;
    const double ink = luminance(rgb[3 * opaque], rgb[3 * opaque + 1], rgb[3 * opaque + 2]);
    // A black glyph scores 21 on a white menu and is kept; on a #202020 menu it scores about 1.3
    // and is recoloured.
    if (contrast(ink, luminance(background.Red(), background.Green(), background.Blue())) >= 3.0) return glyph;
    // Only the colour bytes change. The alpha channel keeps the shape and its smooth edges, so
    // transparent pixels can be overwritten too.
    for (int i = 0; i < pixels; ++i) {
        rgb[3 * i] = text.Red();
        rgb[3 * i + 1] = text.Green();
        rgb[3 * i + 2] = text.Blue();
    }
    // Without the glyph's own scale factor a high-resolution picture would come back at a
    // different logical size.
    return wxBitmap(image, -1, glyph.GetScaleFactor());
}

// The fixed pictures are decoded once (a glyph once per menu colours, which
// the desktop's theme may change); GUI thread only.
const wxBitmapBundle& picture(const std::string& name) {
    // Never deleted, so no bitmap is destroyed at exit after the toolkit has gone. The returned
    // references stay valid as the map grows, because its nodes do not move.
    static auto* loaded = new std::map<std::string, wxBitmapBundle>();
    std::string key = name;
    wxColour background, text;
    if (isGlyph(name)) {
        background = wxSystemSettings::GetColour(wxSYS_COLOUR_MENU);
        text = wxSystemSettings::GetColour(wxSYS_COLOUR_MENUTEXT);
        // A glyph's key looks like "search #F0F0F0 #000000". A theme change therefore misses the
        // cache and decodes the glyph again, while the entry for the old colours stays for a
        // change back.
        key += " " + background.GetAsString(wxC2S_HTML_SYNTAX).utf8_string() + " " +
               text.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
    }
    auto it = loaded->find(key);
    if (it == loaded->end()) {
        it = loaded
                 ->emplace(key, isGlyph(name) ? wxBitmapBundle::FromBitmaps(
                                                    readableOnMenu(loadBitmap(name + ".png"), background, text),
                                                    readableOnMenu(loadBitmap(name + "2x.png"), background, text))
                                              : loadBitmapBundle(name))
                 .first;
    }
    return it->second;
}

}  // namespace

wxMenuItem* MenuManager::appendFixed(wxMenu* menu, int id, const char* label, const char* bitmap, bool enabled) {
    auto* item = new wxMenuItem(menu, id, toolkitMenuLabel(utf8(label)), wxString(), wxITEM_NORMAL);
    item->SetBitmap(picture(bitmap));
    menu->Append(item);
    // A tab separates the shortcut from the text, so a label such as the search item's keeps the
    // one it names.
    if (std::string(label).find('\t') == std::string::npos) dropStockShortcut(item);
    if (!enabled) item->Enable(false);
    return item;
}

// Relies on favouritesDue, so buildFavouritesMenu must have run before; the constructor and
// showMenu keep that order. Commands whose service function is empty are still listed, but
// disabled, because the function's truth value is passed as the enabled flag.
void MenuManager::buildMenu() {
    const bool signedIn = AppInfo::isLoggedIn();
    const MenuServices& services = menuServices();
    // Reaches the submenus too, also those filled when they open.
    showMenuBitmaps(popupMenu);
    // Also takes the reused favourites and sync items out of the popup, so that they can be
    // appended again below.
    clearMenu();
    // A failed store adds no clips and no placeholder; the fixed commands below still appear.
    switch (storeGate::state()) {
        case storeGate::State::ready:
            appendClipItems(dbkeeper::gethistories("history", kMaxAccelerators), popupMenu, signedIn);
            break;
        case storeGate::State::preparing:
            popupMenu->Append(wxID_ANY, toolkitMenuLabel(utf8("[数据准备中]")))->Enable(false);
            break;
        case storeGate::State::failed: break;
    }
    // The submenu gets its filler only while it is empty. A popup rebuilt before
    // buildFavouritesMenu has emptied it keeps the entries it has, rather than gaining a second
    // set.
    if (favouritesDue) {
        popupMenu->AppendSeparator();
        popupMenu->Append(favouritesItem);
        if (favouritesMenu->GetMenuItemCount() == 0)
            buildWhenOpened(favouritesItem, [this](wxMenu*) { fillFavouritesMenu(); });
    }
    popupMenu->AppendSeparator();
    if (signedIn) {
        // Until the keys are ready there is nothing to sync with, so the item that activates the
        // data safe takes the place of the sync submenu.
        if (E2EEManager::instance().isReady()) {
            popupMenu->Append(syncItem);
            buildSyncMenu();
        } else {
            appendFixed(popupMenu, kDataSafeId, "激活数数据保险箱", "gmenu_alert", bool(services.showDataSafe));
        }
        // The nearer limit is asked about only when the upper one is not passed, so at most one
        // flag is set. A missing usage function counts as not reached and leaves the green icon.
        const bool over = services.overUsageLimit && services.overUsageLimit();
        const bool near = !over && services.nearUsageLimit && services.nearUsageLimit();
        appendFixed(popupMenu, kUsageId, over ? "用量 (已超量!)" : "用量",
                    over   ? "gmenu_traffic_red"
                    : near ? "gmenu_traffic_yellow"
                           : "gmenu_traffic_green",
                    bool(services.showUsage));
    } else {
        appendFixed(popupMenu, kLoginId, "登录/注册", "gmenu_login",
                    services.showSettings && services.selectSettingsPage);
    }
    appendFixed(popupMenu, kSearchId, "搜索\t&/", "search", bool(services.showSearch));
    appendFixed(popupMenu, kPluginsId, "插件", "menu_plugin", bool(services.showPlugins));
    if (SettingsStore::instance().getBool(SettingKeys::setting_generl_show_cleanup_in_menu, false))
        appendFixed(popupMenu, kClearId, "清空", "gmenu_clear",
                    services.showSettings && services.selectSettingsPage && services.clearHistory);
    appendFixed(popupMenu, kSettingsId, "设置", "setting", bool(services.showSettings));
    if (AppInfo::instance().hasNewVersion()) {
        popupMenu->AppendSeparator();
        const std::string label = "*有新版本*! (" + AppInfo::instance().newVersion() + ")";
        appendFixed(popupMenu, kNewVersionId, label.c_str(), "gmenu_update", bool(services.checkForUpdate));
    }
    popupMenu->AppendSeparator();
    // A quit is never lost, with a dialog open too: it ends the program once.
    whenChosenOverDialogsToo(appendFixed(popupMenu, kQuitId, "退出Velisk", "quit"), quitProgram);
    enableAccessKeys(popupMenu);
}

void MenuManager::buildFavouritesMenu() {
    clearFavouritesMenu();
    // The favourites themselves are read when their submenu opens.
    favouritesCounted = storeGate::state() == storeGate::State::ready;
    // Someone signed in gets the item even with no favourites stored, and the count query is then
    // skipped. If the store was not ready, favouritesCounted stays false and showMenu calls this
    // again once it is.
    favouritesDue = AppInfo::isLoggedIn() || (favouritesCounted && dbkeeper::count_favourites() > 0);
}

void MenuManager::fillFavouritesMenu() {
    const bool signedIn = AppInfo::isLoggedIn();
    // The sign-in state and the list are read at opening, not when the popup was built. Of up to
    // 200 favourites only the first 30 get a shortcut key.
    appendClipItems(dbkeeper::get_favourites(200), favouritesMenu, signedIn);
    favouritesMenu->AppendSeparator();
    if (signedIn && E2EEManager::instance().isReady())
        appendFixed(favouritesMenu, kSyncFavouritesId, "同步收藏", "sync", bool(menuServices().pullFavourites));
    enableAccessKeys(favouritesMenu);
}

void MenuManager::buildSyncMenu() {
    // Emptied first because the constructor may build this menu twice, once through buildMenu and
    // once directly; the entries would otherwise double.
    clearSyncMenu();
    const MenuServices& services = menuServices();
    appendFixed(syncMenu, kQuickSyncId, "快速同步", "gmenu_sync_fast", bool(services.quickPull));
    appendFixed(syncMenu, kSyncFavouritesId, "同步收藏", "submenu_fav", bool(services.pullFavourites));
    appendFixed(syncMenu, kFullSyncId, "全量同步", "gmenu_sync_all", bool(services.fullPull));
}

void MenuManager::appendClipItems(const clipobj_list& clips, wxMenu* target, bool signedIn) {
    if (!clips) return;
    for (size_t i = 0; i < clips->size(); ++i) {
        const clipobj& clip = (*clips)[i];
        wxString label = utf8(clipLabel(clip));
        int accelerator = -1;
        // Reached for a text clip with no readable data or a type clipLabel does not know. The
        // clip gets no key, but its place still counts: if the second clip has no label, the third
        // still gets "3".
        if (label.empty()) {
            label = utf8("[数据准备中]");
        } else if (i < accelerators.size()) {
            label += "\t&" + utf8(accelerators[i]);
            accelerator = static_cast<int>(i);
        }
        auto* submenu = new ClipMenu();
        auto* item = new wxMenuItem(target, wxID_ANY, toolkitMenuLabel(label), wxString(), wxITEM_NORMAL, submenu);
        const wxBitmapBundle bitmap = clipIcon(clip);
        if (bitmap.IsOk()) item->SetBitmap(bitmap);
        // The menu now owns the item and, through it, the submenu; clearItems later destroys both.
        target->Append(item);
        // The actions are made when the clip's submenu first opens.
        buildWhenOpened(item, [this, clip, signedIn, accelerator](wxMenu* menu) {
            fillClipSubMenu(static_cast<ClipMenu*>(menu), clip, signedIn, accelerator);
        });
        // Bound on the submenu itself, so a clip's action is handled here before it could reach
        // the popup's own handler. clearItems undoes this binding.
        submenu->Bind(wxEVT_MENU, &MenuManager::OnSubMenuClick, this);
    }
}

// Fills the menu at once instead of on opening. No command handler is bound here, and the new menu
// belongs to the caller.
ClipMenu* MenuManager::clipSubMenu(const clipobj& clip, bool signedIn, int accelerator) {
    auto* menu = new ClipMenu();
    fillClipSubMenu(menu, clip, signedIn, accelerator);
    return menu;
}

void MenuManager::fillClipSubMenu(ClipMenu* menu, const clipobj& clip, bool signedIn, int accelerator) {
    const MenuServices& services = menuServices();
    const bool text = startsWith(clip.type, "text");
    auto add = [&](const char* label, int kind, const char* bitmap, const std::string& extra = {}) {
        ClipMenuItem* item = ClipMenuItem::create(menu, utf8(label), kind, extra, picture(bitmap));
        item->clip = clip;
        return item;
    };

    std::string paste = "复制并粘贴";
    // Pasting has the same key as the clip itself: the third clip opens with 3, and 3 again pastes
    // it. An index of -1 means the clip has no key.
    if (accelerator >= 0 && accelerator < kMaxAccelerators) paste += "\t&" + accelerators[accelerator];
    add(paste.c_str(), kClipPaste, "submenu_paste");
    if (text) add("向上批量粘贴", kClipBatchPasteUpward, "submenu_paste_batch");
    if (clip.secert) {
        menu->AppendSeparator();
        add(signedIn ? "解除隐私并同步" : "解除隐私", kClipRemovePrivacy, "submenu_unlock");
    }
    if (startsWith(clip.type, "image")) {
        menu->AppendSeparator();
        add("保存到桌面", kClipSaveToDesktop, "submenu_save");
    }
    if (text && services.plugins) {
        const std::vector<MenuPlugin> plugins = services.plugins();
        // No separator is drawn when the plugin list is empty, which would leave two in a row.
        if (!plugins.empty()) menu->AppendSeparator();
        for (const MenuPlugin& plugin : plugins)
            add(plugin.name.c_str(), kClipPluginOnClip, "submenu_plugin", plugin.bundleId)
                ->Enable(bool(services.runPlugin));
    }
    menu->AppendSeparator();
    // Zero and negative values both mean no favourite: markFavourite stores the negated time when
    // a mark is cleared.
    if (clip.favourite <= 0)
        add("收藏", kClipFavourite, "submenu_unfav");
    else
        add("取消收藏", kClipUnfavourite, "submenu_fav");
    menu->AppendSeparator();

    auto* remove = new ClipMenuItem(utf8("删除"), clip.file_hash);
    remove->setKind(kClipDelete);
    remove->clip = clip;
    remove->SetBitmap(picture("delete"));
    menu->Append(remove);
    // Removing a clip the service holds needs the cloud delete.
    if (signedIn && !clip.history_id.empty() && !services.cloudDelete) remove->Enable(false);
    enableAccessKeys(menu);
}

std::string MenuManager::clipLabel(const clipobj& clip) {
    std::string label;
    if (startsWith(clip.type, "file")) {
        label = shortText(clip.file_name, 12);
        if (clip.secert) label += " [隐私] ";
    } else if (startsWith(clip.type, "image")) {
        label = "[图片]";
        if (clip.secert) label += " [隐私] ";
    } else if (startsWith(clip.type, "text")) {
        // A private text gets no mark in its label, unlike files and images; clipIcon shows the
        // lock for it instead.
        const auto data = clipfile::read(clip);
        label = shortText(data ? *data : std::string(), 12);
    }
    // Added even when the label is still empty, so an oversized text clip without readable data
    // shows this mark and not the placeholder of appendClipItems.
    if (clip.file_size > kMaxClipSize) label += " [过大,仅本地] ";
    return label;
}

wxBitmapBundle MenuManager::clipIcon(const clipobj& clip) {
    if (clip.secert && startsWith(clip.type, "text")) return picture("gmenu_lock");
    if (startsWith(clip.type, "image")) {
        // A thumbnail that does not decode gives no bitmap; the clip stays.
        const std::string bytes = base64DecodeOrEmpty(clip.content);
        if (bytes.empty()) return wxBitmapBundle();
        wxMemoryInputStream stream(bytes.data(), bytes.size());
        wxImage image;
        {
            // Silences the toolkit's own error messages, which a damaged thumbnail would otherwise
            // raise while the menu is being built.
            const wxLogNull quiet;
            if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk()) return wxBitmapBundle();
        }
        // Images of up to 50 by 50 keep their size as the larger bitmap; anything bigger is first
        // brought into a box of 40. The bundle pairs it with the 20 box version for
        // high-resolution screens.
        if (image.GetHeight() > 50 || image.GetWidth() > 50) image = scaleToBox(image, 40);
        const wxImage small = scaleToBox(image, 20);
        return wxBitmapBundle::FromBitmaps(wxBitmap(small), wxBitmap(image));
    }
    if (startsWith(clip.type, "file")) return picture("file");
    return wxBitmapBundle();
}

void MenuManager::clearItems(wxMenu* menu) {
    // A copy of the list, because removing and destroying items changes the menu's own list during
    // the loop.
    const wxMenuItemList items = menu->GetMenuItems();
    for (wxMenuItem* item : items) {
        // These two items live as long as the manager, whose destructor deletes them. Destroying
        // them here would leave the members dangling.
        if (item == favouritesItem || item == syncItem) {
            menu->Remove(item);
            continue;
        }
        if (wxMenu* submenu = item->GetSubMenu()) submenu->Unbind(wxEVT_MENU, &MenuManager::OnSubMenuClick, this);
        menu->Destroy(item);
    }
}

// The destructor calls this before deleting the popup, which would otherwise delete the reused
// items along with itself.
void MenuManager::clearMenu() { clearItems(popupMenu); }
void MenuManager::clearFavouritesMenu() { clearItems(favouritesMenu); }
void MenuManager::clearSyncMenu() { clearItems(syncMenu); }

#include "platform/popup_menus.h"

#include <wx/menu.h>
#include <wx/window.h>

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cwctype>
#include <memory>

namespace {

gboolean onKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return FALSE;
    const gunichar typed = gdk_keyval_to_unicode(event->keyval);
    if (typed == 0) return FALSE;
    auto* menu = static_cast<wxMenu*>(data);
    for (wxMenuItem* item : menu->GetMenuItems()) {
        const wchar_t key = accessKeyOf(item);
        if (key == 0 || std::towupper(key) != std::towupper(static_cast<wint_t>(typed))) continue;
        if (!item->IsEnabled()) return TRUE;
        GtkWidget* gtkItem = item->GetMenuItem();
        if (gtkItem == nullptr) return FALSE;
        if (item->IsSubMenu())
            gtk_widget_mnemonic_activate(gtkItem, FALSE);
        else
            gtk_menu_shell_activate_item(GTK_MENU_SHELL(widget), gtkItem, TRUE);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

wxString toolkitMenuLabel(const wxString& label) {
    const size_t n = label.length();
    if (n >= 3 && label[n - 3] == '\t' && label[n - 2] == '&') return label.Left(n - 2) + label.Last();
    return label;
}

wxString madeMenuLabel(const wxMenuItem* item) {
    const wxString label = item->GetItemLabel();
    const size_t n = label.length();
    if (n >= 2 && label[n - 2] == '\t')
        return label.Left(n - 1) + "&" + wxString(static_cast<wchar_t>(std::towupper(label.Last())));
    return label;
}

wchar_t accessKeyOf(const wxMenuItem* item) {
    const wxString label = madeMenuLabel(item);
    const size_t n = label.length();
    if (n < 3 || label[n - 3] != '\t' || label[n - 2] != '&') return 0;
    return static_cast<wchar_t>(label.Last());
}

void enableAccessKeys(wxMenu* menu) {
    if (menu == nullptr || menu->m_menu == nullptr) return;
    GObject* object = G_OBJECT(menu->m_menu);
    if (g_object_get_data(object, "norvane-access-keys") != nullptr) return;
    g_object_set_data(object, "norvane-access-keys", menu);
    g_signal_connect(object, "key-press-event", G_CALLBACK(onKeyPress), menu);
}

namespace {

constexpr const char* kBitmapsShown = "norvane-bitmaps-shown";

void showBitmapsIn(GtkWidget* menu);

void onSubmenuSet(GObject* item, GParamSpec*, gpointer) {
    showBitmapsIn(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)));
}

// A picture item draws its picture only when it asks to always show it or
// the desktop's gtk-menu-images setting is on.
void showBitmapOf(GtkWidget* item) {
    if (!GTK_IS_MENU_ITEM(item)) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GTK_IS_IMAGE_MENU_ITEM(item)) gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    showBitmapsIn(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)));
    // The toolkit gives an item its submenu after putting it in the menu.
    g_signal_connect(item, "notify::submenu", G_CALLBACK(onSubmenuSet), nullptr);
}

void onInserted(GtkMenuShell*, GtkWidget* item, gint, gpointer) { showBitmapOf(item); }

void showBitmapsIn(GtkWidget* menu) {
    if (menu == nullptr || !GTK_IS_MENU_SHELL(menu)) return;
    GObject* object = G_OBJECT(menu);
    if (g_object_get_data(object, kBitmapsShown) != nullptr) return;
    g_object_set_data(object, kBitmapsShown, GINT_TO_POINTER(1));
    g_signal_connect(object, "insert", G_CALLBACK(onInserted), nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* each = items; each != nullptr; each = each->next) showBitmapOf(GTK_WIDGET(each->data));
    g_list_free(items);
}

}  // namespace

void showMenuBitmaps(wxMenu* menu) {
    if (menu != nullptr) showBitmapsIn(menu->m_menu);
}

namespace {

using MenuBuilder = std::function<void(wxMenu*)>;
constexpr const char* kPendingBuild = "norvane-pending-build";

// An item with a submenu is selected before its submenu pops up, whether by
// the pointer (after a delay), an arrow key or an access key.
void onItemSelect(GtkMenuItem*, gpointer submenu) { buildPendingMenu(static_cast<wxMenu*>(submenu)); }

}  // namespace

void buildWhenOpened(wxMenuItem* item, std::function<void(wxMenu*)> build) {
    wxMenu* submenu = item != nullptr ? item->GetSubMenu() : nullptr;
    GtkWidget* widget = item != nullptr ? item->GetMenuItem() : nullptr;
    if (submenu == nullptr || submenu->m_menu == nullptr || widget == nullptr || !build) return;
    g_object_set_data_full(G_OBJECT(submenu->m_menu), kPendingBuild, new MenuBuilder(std::move(build)),
                           [](gpointer builder) { delete static_cast<MenuBuilder*>(builder); });
    g_signal_connect(widget, "select", G_CALLBACK(onItemSelect), submenu);
}

namespace {

using ChosenAction = std::function<void()>;

void onItemChosen(GtkMenuItem*, gpointer act) { (*static_cast<ChosenAction*>(act))(); }

}  // namespace

void whenChosenOverDialogsToo(wxMenuItem* item, std::function<void()> act) {
    GtkWidget* widget = item != nullptr ? item->GetMenuItem() : nullptr;
    if (widget == nullptr || !act) return;
    // Dropped with the item's widget.
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(onItemChosen), new ChosenAction(std::move(act)),
        [](gpointer act, GClosure*) { delete static_cast<ChosenAction*>(act); }, GConnectFlags(0));
}

void dropStockShortcut(wxMenuItem* item) {
    GtkWidget* widget = item != nullptr ? item->GetMenuItem() : nullptr;
    if (widget == nullptr) return;
    GList* closures = gtk_widget_list_accel_closures(widget);
    for (GList* each = closures; each != nullptr; each = each->next) {
        auto* closure = static_cast<GClosure*>(each->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        if (group == nullptr) continue;
        const GtkAccelKey* key = gtk_accel_group_find(
            group, [](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean { return found == wanted; }, closure);
        if (key != nullptr) gtk_widget_remove_accelerator(widget, group, key->accel_key, key->accel_mods);
    }
    g_list_free(closures);
}

void buildPendingMenu(wxMenu* menu) {
    if (menu == nullptr || menu->m_menu == nullptr) return;
    std::unique_ptr<MenuBuilder> builder(
        static_cast<MenuBuilder*>(g_object_steal_data(G_OBJECT(menu->m_menu), kPendingBuild)));
    if (builder) (*builder)(menu);
}

namespace {

// The widget whose window the toolkit pops menus up against.
GtkWidget* anchorWidget(wxWindow* window) {
    if (window == nullptr) return nullptr;
    return window->m_wxwindow != nullptr ? window->m_wxwindow : window->m_widget;
}

}  // namespace

void realizeWithoutShowing(wxWindow* window) {
    if (GtkWidget* widget = anchorWidget(window)) gtk_widget_realize(widget);
}

namespace {

// The buttons still held when a menu pops up: the press that asked for it,
// released late (by a slow hand, or on a busy machine that holds the release
// back). The release of such a button ends that click; it is no choice.
struct HeldButtons {
    guint mask = 0;
};

guint buttonMask(guint button) { return button >= 1 && button <= 5 ? GDK_BUTTON1_MASK << (button - 1) : 0; }

// Whether the event lands on an entry that can be chosen.
bool onChoosableEntry(GdkEventButton* event) {
    GtkWidget* widget = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
    while (widget != nullptr && !GTK_IS_MENU_ITEM(widget)) widget = gtk_widget_get_parent(widget);
    return widget != nullptr && gtk_widget_is_sensitive(widget) && !GTK_IS_SEPARATOR_MENU_ITEM(widget);
}

// The toolkit closes a menu on a release that lands on no entry once the
// popup is more than a moment old; the first release of a held button keeps
// it open instead, as a quick click's does. Released on an entry, it chooses
// the entry as ever.
gboolean onRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* held = static_cast<HeldButtons*>(data);
    const guint bit = buttonMask(event->button);
    if (event->type != GDK_BUTTON_RELEASE || (held->mask & bit) == 0) return FALSE;
    held->mask &= ~bit;
    return !onChoosableEntry(event);
}

}  // namespace

bool popUpAtPointer(wxWindow* owner, wxMenu* menu) {
    GtkWidget* widget = anchorWidget(owner);
    GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    GdkDisplay* display = gdk_display_get_default();
    if (menu == nullptr || menu->m_menu == nullptr || window == nullptr || display == nullptr) return false;
    GdkWindow* anchor = gdk_window_get_toplevel(window);
    menu->SetupBitmaps(owner);

    // The rectangle is the pointer's pixel, relative to the anchor; the
    // toolkit finds the monitor it is on and keeps the menu on it.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0, originX = 0, originY = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gdk_window_get_origin(anchor, &originX, &originY);
    const GdkRectangle at{x - originX, y - originY, 1, 1};

    // The popup is asked for outside any event (by a hotkey or a tray click,
    // a turn of the loop earlier), and the toolkit warns of a popup without
    // one: the pointer resting where it is stands in, with no button, as the
    // toolkit's own popup call has it.
    GdkEvent* trigger = gdk_event_new(GDK_MOTION_NOTIFY);
    trigger->motion.window = GDK_WINDOW(g_object_ref(anchor));
    trigger->motion.time = gtk_get_current_event_time();
    trigger->motion.x = at.x;
    trigger->motion.y = at.y;
    trigger->motion.x_root = x;
    trigger->motion.y_root = y;
    gdk_event_set_device(trigger, pointer);

    HeldButtons held;
    GdkModifierType state{};
    gdk_device_get_state(pointer, anchor, nullptr, &state);
    held.mask = state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
    const gulong releaseHandler = g_signal_connect(menu->m_menu, "button-release-event", G_CALLBACK(onRelease), &held);

    // The toolkit's menu clears the mark when it hides, and sends its
    // menu-close event then.
    menu->m_popupShown = true;
    gtk_menu_popup_at_rect(GTK_MENU(menu->m_menu), anchor, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    gdk_event_free(trigger);
    bool shown = gtk_widget_get_visible(menu->m_menu);
    if (!shown) {
        menu->m_popupShown = false;
    } else {
        while (menu->m_popupShown) gtk_main_iteration();
    }
    g_signal_handler_disconnect(menu->m_menu, releaseHandler);
    return shown;
}

bool isMenuShown(wxMenu* menu) {
    if (menu == nullptr || menu->m_menu == nullptr) return false;
    GtkWidget* top = gtk_widget_get_toplevel(menu->m_menu);
    return top != nullptr && gtk_widget_get_mapped(top);
}

void placeMenuAnew(wxMenu* menu) {
    if (menu == nullptr || menu->m_menu == nullptr) return;
    GtkWidget* top = gtk_widget_get_toplevel(menu->m_menu);
    if (top == nullptr || top == menu->m_menu || gtk_widget_get_mapped(top) || !gtk_widget_get_realized(top)) return;
    gtk_widget_unrealize(top);
}

/*
 * Trims the context menu WebKitGTK builds for a view and, on selected text, appends a submenu made
 * from the caller's entries. The state of each view sits in one map keyed by the wx view, filled
 * on install and erased when the native widget is destroyed. Choosing an entry starts a script
 * that reads the selection; the entry's key travels with that request, and the caller's function
 * runs once the answer arrives. The callbacks of an entry hold the state weakly, so an answer that
 * comes after the view is gone is dropped.
 */
#include "platform/web_context_menu.h"

#include <map>
#include <memory>

#include <gio/gio.h>
#include <webkit2/webkit2.h>
#include <wx/webview.h>

namespace {

struct MenuState {
    WebContextMenu menu;
    std::vector<std::string> lastLabels;
    int opened = 0;
};

// Allocated once and never freed, so a destroy signal that arrives while the process exits still
// finds a live map.
std::map<wxWebView*, std::shared_ptr<MenuState>>& states() {
    static auto* all = new std::map<wxWebView*, std::shared_ptr<MenuState>>();
    return *all;
}

bool keptAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return true;
        default: return false;
    }
}

const char* actionName(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select all";
        default: return "?";
    }
}

// What a chosen entry needs once the selected text has been read from the page.
struct Choice {
    std::weak_ptr<MenuState> state;
    std::string key;
};

// Takes over the Choice, so it is freed on every path. A script that failed or gave no string
// still leads to a call of chosen, with empty text.
void selectionRead(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Choice> choice(static_cast<Choice*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string text;
    if (value != nullptr) {
        if (jsc_value_is_string(value)) {
            gchar* chars = jsc_value_to_string(value);
            text = chars != nullptr ? chars : "";
            g_free(chars);
        }
        g_object_unref(value);
    }
    if (error != nullptr) g_error_free(error);
    auto state = choice->state.lock();
    if (state && state->menu.chosen) state->menu.chosen(choice->key, text);
}

// Belongs to the signal connection, whose destroy notify deletes it.
struct Activation {
    WebKitWebView* view;
    std::weak_ptr<MenuState> state;
    std::string key;
};

// The answer comes later, when the menu and this Activation may be gone, so the request gets its
// own copy of the state and key.
void entryActivated(GSimpleAction*, GVariant*, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    static const char script[] = "window.getSelection().toString()";
    webkit_web_view_evaluate_javascript(activation->view, script, -1, nullptr, nullptr, nullptr, selectionRead,
                                        new Choice{activation->state, activation->key});
}

// Each return is FALSE, which lets WebKit show the menu as it was left here; TRUE would suppress
// it.
gboolean contextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
    auto* owner = static_cast<wxWebView*>(data);
    auto found = states().find(owner);
    if (found == states().end()) return FALSE;
    const std::shared_ptr<MenuState>& state = found->second;
    state->lastLabels.clear();
    ++state->opened;

    // Backwards, since a removal shifts the items after it: of items 0 to 4, dropping 3 leaves 0
    // to 2 where they were. Separators go too, having no kept action.
    for (gint i = static_cast<gint>(webkit_context_menu_get_n_items(menu)) - 1; i >= 0; --i) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, static_cast<guint>(i));
        if (!keptAction(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
    }
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
        state->lastLabels.push_back(
            actionName(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(it->data))));
    }

    if (!webkit_hit_test_result_context_is_selection(hit)) return FALSE;
    WebKitContextMenu* submenu = webkit_context_menu_new();
    state->lastLabels.push_back(state->menu.title);
    const std::vector<WebMenuEntry> entries = state->menu.entries ? state->menu.entries() : std::vector<WebMenuEntry>();
    int n = 0;
    for (const WebMenuEntry& entry : entries) {
        const std::string name = "entry" + std::to_string(n++);
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        g_signal_connect_data(
            action, "activate", G_CALLBACK(entryActivated), new Activation{view, state, entry.key},
            [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
        webkit_context_menu_append(
            submenu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), entry.label.c_str(), nullptr));
        g_object_unref(action);
        state->lastLabels.push_back("  " + entry.label);
    }
    webkit_context_menu_append(menu, webkit_context_menu_item_new_with_submenu(state->menu.title.c_str(), submenu));
    return FALSE;
}

}  // namespace

void installWebContextMenu(wxWebView* view, WebContextMenu menu) {
    auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
    if (native == nullptr) return;
    auto& all = states();
    const bool first = all.find(view) == all.end();
    // A repeated install starts the count and labels afresh, and entries of a menu opened before
    // it find their state expired. The signals are connected the first time only; a second
    // connection would handle each menu twice.
    all[view] = std::make_shared<MenuState>(MenuState{std::move(menu), {}});
    view->EnableContextMenu(true);
    if (first) {
        g_signal_connect(native, "context-menu", G_CALLBACK(contextMenu), view);
        // A later view may get the same address; with the entry erased it counts as new and has
        // its own signals connected.
        g_signal_connect(native, "destroy",
                         G_CALLBACK(+[](GtkWidget*, gpointer data) { states().erase(static_cast<wxWebView*>(data)); }),
                         view);
    }
}

std::vector<std::string> lastWebContextMenu(wxWebView* view) {
    auto found = states().find(view);
    return found == states().end() ? std::vector<std::string>() : found->second->lastLabels;
}

int webContextMenusOpened(wxWebView* view) {
    auto found = states().find(view);
    return found == states().end() ? 0 : found->second->opened;
}

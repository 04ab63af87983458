#include "platform/web_script_windows.h"

#include <webkit2/webkit2.h>
#include <wx/weakref.h>
#include <wx/webview.h>

namespace {

struct Route {
    wxWeakRef<wxWebView> view;
};

// The engine takes the first view a handler returns; this one returns none
// and ends the emission, so no later handler can return one either.
GtkWidget* onCreate(WebKitWebView* native, WebKitNavigationAction* action, gpointer data) {
    g_signal_stop_emission_by_name(native, "create");
    wxWebView* view = static_cast<Route*>(data)->view.get();
    if (view == nullptr || action == nullptr) return nullptr;
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto origin = webkit_navigation_action_is_user_gesture(action) != FALSE ? wxWEBVIEW_NAV_ACTION_USER
                                                                                  : wxWEBVIEW_NAV_ACTION_OTHER;
    wxWebViewEvent event(wxEVT_WEBVIEW_NEWWINDOW, view->GetId(), wxString::FromUTF8(uri != nullptr ? uri : ""),
                         wxString(), origin);
    event.SetEventObject(view);
    view->HandleWindowEvent(event);
    return nullptr;
}

}  // namespace

bool answerScriptWindows(wxWebView* view) {
    auto* native = view != nullptr ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    if (native == nullptr || !WEBKIT_IS_WEB_VIEW(native)) return false;
    const guint signal = g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW);
    if (signal == 0) return false;
    // What is connected by now is the toolkit's handler, made with the view.
    // GLib disconnects nothing matched by the signal alone, so each handler
    // is found and disconnected in turn.
    while (const gulong handler =
               g_signal_handler_find(native, G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr, nullptr))
        g_signal_handler_disconnect(native, handler);
    g_signal_connect_data(
        native, "create", G_CALLBACK(onCreate), new Route{view},
        [](gpointer data, GClosure*) { delete static_cast<Route*>(data); }, GConnectFlags(0));
    return true;
}

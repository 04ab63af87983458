#include "platform/web_navigation_origin.h"

#include <webkit2/webkit2.h>
#include <wx/webview.h>

// Reads each navigation decision of the view before any handler sees it.
struct NavigationOrigin::Hook {
    static gboolean onDecision(GSignalInvocationHint*, guint count, const GValue* params, gpointer data);
};

NavigationOrigin::NavigationOrigin(wxWebView* view) {
    auto* native = view != nullptr ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    if (native == nullptr || !WEBKIT_IS_WEB_VIEW(native)) return;
    native_ = native;
    // An emission hook runs before every handler of the signal, the toolkit's
    // included, which then raises the navigating event within the same emission.
    signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    if (signal_ == 0) return;
    hook_ = g_signal_add_emission_hook(signal_, 0, &Hook::onDecision, this, nullptr);
}

NavigationOrigin::~NavigationOrigin() {
    if (hook_ != 0) g_signal_remove_emission_hook(signal_, hook_);
}

gboolean NavigationOrigin::Hook::onDecision(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
    auto* self = static_cast<NavigationOrigin*>(data);
    // Parameters: the view, the decision, its type. The hook stays in place.
    if (count < 3 || g_value_get_object(&params[0]) != self->native_ ||
        g_value_get_enum(&params[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return TRUE;
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
    self->last_.byUser = type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                         type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    self->last_.url = uri != nullptr ? uri : "";
    self->noted_ = true;
    return TRUE;
}

bool NavigationOrigin::startedByUser(const wxWebViewEvent& event) {
    if (event.GetNavigationAction() == wxWEBVIEW_NAV_ACTION_USER) return true;
    // The decision read for this very address, taken once.
    const bool byUser = noted_ && last_.byUser && last_.url == event.GetURL().utf8_string();
    noted_ = false;
    return byUser;
}

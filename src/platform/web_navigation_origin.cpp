#include "platform/web_navigation_origin.h"

#include <webkit2/webkit2.h>
#include <wx/webview.h>

// Reads each navigation and new-window decision of the view before any
// handler sees it, and counts the presses the view is given before the page
// is.
struct NavigationOrigin::Hook {
    static void note(Decision& decision, WebKitNavigationAction* action) {
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        decision.url = uri != nullptr ? uri : "";
        decision.gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
        decision.noted = true;
    }

    // Parameters: the view, the decision, its type. The hook stays in place.
    static gboolean onDecision(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
        auto* self = static_cast<NavigationOrigin*>(data);
        if (count < 3 || self->native_ == nullptr || g_value_get_object(&params[0]) != self->native_) return TRUE;
        const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return TRUE;
        auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
        note(type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? self->navigation_ : self->window_,
             webkit_navigation_policy_decision_get_navigation_action(decision));
        return TRUE;
    }

    // A window a script opens itself is asked for here, with no decision
    // before it. Parameters: the view, the navigation that asks for a window.
    static gboolean onCreate(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
        auto* self = static_cast<NavigationOrigin*>(data);
        if (count < 2 || self->native_ == nullptr || g_value_get_object(&params[0]) != self->native_) return TRUE;
        auto* action = static_cast<WebKitNavigationAction*>(g_value_get_boxed(&params[1]));
        if (action != nullptr) note(self->window_, action);
        return TRUE;
    }

    // A double click's extra events are not presses of their own.
    static gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer data) {
        if (event->type == GDK_BUTTON_PRESS) static_cast<NavigationOrigin*>(data)->pressUnspent_ = true;
        return FALSE;
    }

    static gboolean onTouch(GtkWidget*, GdkEventTouch* event, gpointer data) {
        if (event->type == GDK_TOUCH_BEGIN) static_cast<NavigationOrigin*>(data)->pressUnspent_ = true;
        return FALSE;
    }

    // Of the keys, only those that activate what has the focus press: Return,
    // the keypad's Enter and space, each once until it is let go. The server's
    // repeats of a key held down come with no release between them.
    static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<NavigationOrigin*>(data);
        const bool repeat = !self->heldKeys_.insert(event->hardware_keycode).second;
        const bool activates =
            event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_space;
        if (activates && !repeat) self->pressUnspent_ = true;
        return FALSE;
    }

    static gboolean onKeyRelease(GtkWidget*, GdkEventKey* event, gpointer data) {
        static_cast<NavigationOrigin*>(data)->heldKeys_.erase(event->hardware_keycode);
        return FALSE;
    }

    // A key let go elsewhere sends the view no release.
    static gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
        static_cast<NavigationOrigin*>(data)->heldKeys_.clear();
        return FALSE;
    }
};

NavigationOrigin::NavigationOrigin(wxWebView* view) {
    auto* native = view != nullptr ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    if (native == nullptr || !WEBKIT_IS_WEB_VIEW(native)) return;
    native_ = native;
    g_object_add_weak_pointer(G_OBJECT(native), &native_);
    // The engine's own handling of a press is the signal's class handler,
    // which runs after every connected one.
    buttonHandler_ = g_signal_connect(native, "button-press-event", G_CALLBACK(&Hook::onButton), this);
    touchHandler_ = g_signal_connect(native, "touch-event", G_CALLBACK(&Hook::onTouch), this);
    keyHandler_ = g_signal_connect(native, "key-press-event", G_CALLBACK(&Hook::onKey), this);
    keyReleaseHandler_ = g_signal_connect(native, "key-release-event", G_CALLBACK(&Hook::onKeyRelease), this);
    focusOutHandler_ = g_signal_connect(native, "focus-out-event", G_CALLBACK(&Hook::onFocusOut), this);
    // An emission hook runs before every handler of the signal, the toolkit's
    // included, which then raises its event within the same emission.
    decideSignal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    if (decideSignal_ != 0) decideHook_ = g_signal_add_emission_hook(decideSignal_, 0, &Hook::onDecision, this, nullptr);
    createSignal_ = g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW);
    if (createSignal_ != 0) createHook_ = g_signal_add_emission_hook(createSignal_, 0, &Hook::onCreate, this, nullptr);
}

NavigationOrigin::~NavigationOrigin() {
    if (decideHook_ != 0) g_signal_remove_emission_hook(decideSignal_, decideHook_);
    if (createHook_ != 0) g_signal_remove_emission_hook(createSignal_, createHook_);
    if (native_ == nullptr) return;
    if (buttonHandler_ != 0) g_signal_handler_disconnect(native_, buttonHandler_);
    if (touchHandler_ != 0) g_signal_handler_disconnect(native_, touchHandler_);
    if (keyHandler_ != 0) g_signal_handler_disconnect(native_, keyHandler_);
    if (keyReleaseHandler_ != 0) g_signal_handler_disconnect(native_, keyReleaseHandler_);
    if (focusOutHandler_ != 0) g_signal_handler_disconnect(native_, focusOutHandler_);
    g_object_remove_weak_pointer(G_OBJECT(native_), &native_);
}

bool NavigationOrigin::spend(Decision& decision, const wxWebViewEvent& event) {
    const std::string url = event.GetURL().utf8_string();
    // The decision read for this very address, taken once; an event the
    // engine did not raise has only the toolkit's word.
    const bool gesture = decision.noted ? decision.gesture && decision.url == url
                                        : event.GetNavigationAction() == wxWEBVIEW_NAV_ACTION_USER;
    decision.noted = false;
    if (!gesture || !pressUnspent_) return false;
    pressUnspent_ = false;
    return true;
}

bool NavigationOrigin::startedByUser(const wxWebViewEvent& event) { return spend(navigation_, event); }

bool NavigationOrigin::windowByUser(const wxWebViewEvent& event) { return spend(window_, event); }

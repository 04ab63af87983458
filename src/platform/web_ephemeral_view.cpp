/*
 * Implements wxWebView directly on a WebKitWebView with an ephemeral context, so website data is
 * not kept on disk. Create makes the native widget and connects its signals with the wx object as
 * their data; the static handlers turn them into wx events, and a veto of a navigation goes back
 * to WebKit as an ignored decision. Many overrides forward straight to the native view, so they
 * need a Create that succeeded. Scripts run inside a wrapper whose answer starts with a success
 * digit, which onScriptDone takes off again before it passes the result on.
 */
#include "platform/web_ephemeral_view.h"

#include <cstdio>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>
#include <wx/weakref.h>
#include <wx/webview.h>

namespace {

// A script's source as a string literal of the page's language.
std::string quotedScript(const std::string& script) {
    std::string quoted = "\"";
    // Unsigned, so that a UTF-8 byte such as 0xC3 counts as 195; as a negative number it would
    // fall below 0x20 and be escaped.
    for (const unsigned char c : script) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    quoted += escaped;
                } else {
                    quoted += static_cast<char>(c);
                }
        }
    }
    return quoted + "\"";
}

wxWebViewNavigationActionFlags actionOf(WebKitNavigationAction* action) {
    return webkit_navigation_action_is_user_gesture(action) != FALSE ? wxWEBVIEW_NAV_ACTION_USER
                                                                     : wxWEBVIEW_NAV_ACTION_OTHER;
}

// An error code has a meaning only within its domain, so the domain is compared first. Policy
// errors count as security whatever their code, and domains not named here as other.
wxWebViewNavigationError navigationError(const GError* error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return wxWEBVIEW_NAV_ERR_USER_CANCELLED;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return wxWEBVIEW_NAV_ERR_NOT_FOUND;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return wxWEBVIEW_NAV_ERR_REQUEST;
            case WEBKIT_NETWORK_ERROR_TRANSPORT: return wxWEBVIEW_NAV_ERR_CONNECTION;
            default: return wxWEBVIEW_NAV_ERR_OTHER;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) return wxWEBVIEW_NAV_ERR_SECURITY;
    return wxWEBVIEW_NAV_ERR_OTHER;
}

class EphemeralWebView : public wxWebView {
public:
    EphemeralWebView() = default;
    ~EphemeralWebView() override {
        // The widget goes with the toolkit's window after this; nothing of it
        // reaches this object any more.
        if (native_ != nullptr) g_signal_handlers_disconnect_by_data(native_, this);
    }

    bool Create(wxWindow* parent, wxWindowID id, const wxString& url, const wxPoint& pos, const wxSize& size,
                long style, const wxString& name) override {
        // wxGTK's order: the base part first, then the native widget in m_widget, then DoAddChild
        // and PostCreation. A false return leaves a half-made object that the caller has to
        // delete.
        if (!PreCreation(parent, pos, size) || !CreateBase(parent, id, pos, size, style, wxDefaultValidator, name))
            return false;
        // Made anew for each view, so two views share no cookies or cache.
        WebKitWebContext* context = webkit_web_context_new_ephemeral();
        if (context == nullptr) return false;
        // The view holds its context; it goes when the view does.
        native_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
        g_object_unref(context);
        if (native_ == nullptr) return false;
        m_widget = GTK_WIDGET(native_);
        // wxGTK's window class gives up a reference to m_widget when the window is destroyed; this
        // is the one. The floating reference the widget was born with goes to its container.
        g_object_ref(m_widget);

        // Connected before the first LoadURL, so the events of the initial page are not missed.
        // The data is `this` in each connection, which is what the destructor disconnects them by.
        g_signal_connect(native_, "decide-policy", G_CALLBACK(&EphemeralWebView::onDecide), this);
        g_signal_connect(native_, "load-changed", G_CALLBACK(&EphemeralWebView::onLoadChanged), this);
        g_signal_connect(native_, "load-failed", G_CALLBACK(&EphemeralWebView::onLoadFailed), this);
        g_signal_connect(native_, "notify::title", G_CALLBACK(&EphemeralWebView::onTitle), this);
        g_signal_connect(native_, "context-menu", G_CALLBACK(&EphemeralWebView::onContextMenu), this);

        m_parent->DoAddChild(this);
        PostCreation(size);
        if (!url.empty()) LoadURL(url);
        return true;
    }

    wxString GetCurrentTitle() const override { return fromUtf8(webkit_web_view_get_title(native_)); }
    wxString GetCurrentURL() const override { return fromUtf8(webkit_web_view_get_uri(native_)); }
    bool IsBusy() const override { return webkit_web_view_is_loading(native_) != FALSE; }
    bool IsEditable() const override { return webkit_web_view_is_editable(native_) != FALSE; }
    void SetEditable(bool enable) override { webkit_web_view_set_editable(native_, enable); }
    void LoadURL(const wxString& url) override { webkit_web_view_load_uri(native_, url.utf8_str()); }
    void Print() override {}
    void RegisterHandler(wxSharedPtr<wxWebViewHandler>) override {}
    void Reload(wxWebViewReloadFlags flags) override {
        if (flags & wxWEBVIEW_RELOAD_NO_CACHE)
            webkit_web_view_reload_bypass_cache(native_);
        else
            webkit_web_view_reload(native_);
    }
    void Stop() override { webkit_web_view_stop_loading(native_); }
    void EnableAccessToDevTools(bool enable) override {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(native_), enable);
    }
    bool IsAccessToDevToolsEnabled() const override {
        return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(native_)) != FALSE;
    }

    // The result reaches the view only while it exists.
    void RunScriptAsync(const wxString& javascript, void* clientData) const override {
        // The script travels as a string, so that its syntax errors are caught like those it
        // throws. `(0, eval)` is an indirect eval, which runs in the global scope: functions the
        // script declares stay visible to later ones. The script 1 + 2 answers "13", success with
        // the output "3"; a thrown TypeError answers "0TypeError: " and its message. Objects come
        // back as JSON.
        const std::string wrapped = "(function () { try { const r = (0, eval)(" +
                                    quotedScript(javascript.utf8_string()) +
                                    "); return '1' + (typeof r === 'object' ? JSON.stringify(r) : String(r)); } "
                                    "catch (e) { return '0' + e.name + ': ' + e.message; } })()";
        // The weak reference needs a non-const view, hence the cast. onScriptDone frees the
        // Pending.
        auto* pending = new Pending{const_cast<EphemeralWebView*>(this), clientData};
        webkit_web_view_evaluate_javascript(native_, wrapped.data(), static_cast<gssize>(wrapped.size()), nullptr,
                                            nullptr, nullptr, &EphemeralWebView::onScriptDone, pending);
    }

    // history_ only gates these calls; WebKit goes on keeping its own list, so pages visited while
    // it was off are within reach once it is on again.
    bool CanGoBack() const override { return history_ && webkit_web_view_can_go_back(native_); }
    bool CanGoForward() const override { return history_ && webkit_web_view_can_go_forward(native_); }
    void GoBack() override {
        if (CanGoBack()) webkit_web_view_go_back(native_);
    }
    void GoForward() override {
        if (CanGoForward()) webkit_web_view_go_forward(native_);
    }
    void ClearHistory() override {}
    void EnableHistory(bool enable) override { history_ = enable; }
    // Empty even while CanGoBack is true: WebKit's list is not translated into wx items.
    wxVector<wxSharedPtr<wxWebViewHistoryItem>> GetBackwardHistory() override { return {}; }
    wxVector<wxSharedPtr<wxWebViewHistoryItem>> GetForwardHistory() override { return {}; }
    void LoadHistoryItem(wxSharedPtr<wxWebViewHistoryItem>) override {}

    bool CanSetZoomType(wxWebViewZoomType) const override { return true; }
    float GetZoomFactor() const override { return static_cast<float>(webkit_web_view_get_zoom_level(native_)); }
    wxWebViewZoomType GetZoomType() const override {
        return webkit_settings_get_zoom_text_only(webkit_web_view_get_settings(native_)) != FALSE
                   ? wxWEBVIEW_ZOOM_TYPE_TEXT
                   : wxWEBVIEW_ZOOM_TYPE_LAYOUT;
    }
    void SetZoomFactor(float zoom) override { webkit_web_view_set_zoom_level(native_, zoom); }
    void SetZoomType(wxWebViewZoomType type) override {
        webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(native_), type == wxWEBVIEW_ZOOM_TYPE_TEXT);
    }

    bool CanUndo() const override { return false; }
    bool CanRedo() const override { return false; }
    void Undo() override { webkit_web_view_execute_editing_command(native_, WEBKIT_EDITING_COMMAND_UNDO); }
    void Redo() override { webkit_web_view_execute_editing_command(native_, WEBKIT_EDITING_COMMAND_REDO); }

    void* GetNativeBackend() const override { return native_; }

protected:
    void DoSetPage(const wxString& html, const wxString& baseUrl) override {
        // WebKit takes a null base address as about:blank. The utf8_str() temporaries live to the
        // end of the statement, so both pointers hold for the call.
        webkit_web_view_load_html(native_, html.utf8_str(), baseUrl.empty() ? nullptr : baseUrl.utf8_str().data());
    }

private:
    // What a running script needs at its end, one for each call. The weak reference turns null
    // when the view is destroyed, which may happen before the script finishes.
    struct Pending {
        wxWeakRef<EphemeralWebView> view;
        void* clientData;
    };

    // WebKit gives null for an address or title it does not have yet; that becomes an empty
    // string.
    static wxString fromUtf8(const gchar* text) { return text != nullptr ? wxString::FromUTF8(text) : wxString(); }

    // The handlers run before HandleWindowEvent returns, so their verdict can be read right after
    // it. An event starts out allowed and only a veto changes that: with no handler bound, a
    // navigation goes ahead.
    void raise(wxEventType type, const wxString& url, const wxString& target,
               wxWebViewNavigationActionFlags flags = wxWEBVIEW_NAV_ACTION_NONE, bool* allowed = nullptr) {
        wxWebViewEvent event(type, GetId(), url, target, flags);
        event.SetEventObject(this);
        HandleWindowEvent(event);
        if (allowed != nullptr) *allowed = event.IsAllowed();
    }

    // Navigations and new windows are decided here; responses are left to
    // the handlers connected after this one.
    static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data) {
        auto* self = static_cast<EphemeralWebView*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const wxString url = fromUtf8(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        // WebKitGTK marks the frame name getter as deprecated; the warning is silenced around this
        // call alone.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const wxString target = fromUtf8(webkit_navigation_policy_decision_get_frame_name(navigation));
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No window is made: the event says where it would have gone.
            self->raise(wxEVT_WEBVIEW_NEWWINDOW, url, target, actionOf(action));
            // Done whatever the handlers answered, since no verdict was asked for above. TRUE
            // tells WebKit that the decision has been made.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        bool allowed = true;
        self->raise(wxEVT_WEBVIEW_NAVIGATING, url, target, actionOf(action), &allowed);
        // FALSE passes the decision on to later handlers and then to WebKit's default, which goes
        // ahead. A veto needs both the ignore and the TRUE.
        if (allowed) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // The address is read from the view at each stage, so after a redirect the events carry the
    // one arrived at. WebKit also ends a failed load with FINISHED, so a LOADED event can follow
    // an ERROR one.
    static void onLoadChanged(WebKitWebView* native, WebKitLoadEvent load, gpointer data) {
        auto* self = static_cast<EphemeralWebView*>(data);
        const wxString url = fromUtf8(webkit_web_view_get_uri(native));
        if (load == WEBKIT_LOAD_COMMITTED) self->raise(wxEVT_WEBVIEW_NAVIGATED, url, wxString());
        if (load == WEBKIT_LOAD_FINISHED) self->raise(wxEVT_WEBVIEW_LOADED, url, wxString());
    }

    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* self = static_cast<EphemeralWebView*>(data);
        // Carries the address that failed, which need not be the one the view shows; the wx error
        // goes in the event's number and WebKit's message in its string.
        wxWebViewEvent event(wxEVT_WEBVIEW_ERROR, self->GetId(), fromUtf8(uri), wxString());
        event.SetEventObject(self);
        event.SetInt(error != nullptr ? navigationError(error) : wxWEBVIEW_NAV_ERR_OTHER);
        event.SetString(error != nullptr ? fromUtf8(error->message) : wxString());
        self->HandleWindowEvent(event);
        // The engine shows its own error page.
        return FALSE;
    }

    static void onTitle(WebKitWebView* native, GParamSpec*, gpointer data) {
        auto* self = static_cast<EphemeralWebView*>(data);
        wxWebViewEvent event(wxEVT_WEBVIEW_TITLE_CHANGED, self->GetId(), fromUtf8(webkit_web_view_get_uri(native)),
                             wxString());
        event.SetEventObject(self);
        event.SetString(fromUtf8(webkit_web_view_get_title(native)));
        self->HandleWindowEvent(event);
    }

    // True keeps the menu from showing.
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
        // Asked for each menu, so EnableContextMenu works at any time without touching the native
        // view. FALSE also lets handlers connected later have their turn, where TRUE ends the
        // signal here.
        return static_cast<EphemeralWebView*>(data)->IsContextMenuEnabled() ? FALSE : TRUE;
    }

    static void onScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
        // Freed on every path, also when the view is gone and nobody hears the result.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool ok = false;
        wxString output;
        if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            const std::string said = text != nullptr ? text : "";
            g_free(text);
            g_object_unref(value);
            // The wrapper's digit decides. When the evaluation itself fails there is no value, ok
            // stays false and the output is WebKit's message.
            ok = !said.empty() && said[0] == '1';
            // substr(1) throws on an empty string, so that case is passed through as it is.
            output = wxString::FromUTF8(said.empty() ? said : said.substr(1));
        } else if (error != nullptr) {
            output = wxString::FromUTF8(error->message);
        }
        if (error != nullptr) g_error_free(error);
        // Last, when the value and error are already released: the handlers of the result may do
        // anything, even destroy the view.
        if (EphemeralWebView* view = pending->view.get()) view->SendScriptResult(pending->clientData, ok, output);
    }

    // Not a reference of its own: the one taken on m_widget in Create keeps the widget alive.
    WebKitWebView* native_ = nullptr;
    bool history_ = true;
};

}  // namespace

// The constructor does nothing that can fail, so failure shows in Create and the half-made view is
// deleted here. A view that is returned belongs to its parent window, which destroys it with its
// other children.
wxWebView* newEphemeralWebView(wxWindow* parent, int id, const wxString& url, const wxPoint& pos, const wxSize& size,
                               long style) {
    auto* view = new EphemeralWebView;
    if (!view->Create(parent, id, url, pos, size, style, wxASCII_STR(wxWebViewNameStr))) {
        delete view;
        return nullptr;
    }
    return view;
}

/*
 * Works on the WebKitGTK view inside a wxWebView to set memory use, stored data, the page process,
 * focus and script messages. prepareWebEngine acts on the engine as a whole and needs no view; the
 * other public functions resolve theirs through nativeView and do nothing when it yields null. Two
 * of them leave a heap-allocated callback with GLib that outlives the call: the completion
 * function deletes the one for clearing, and the closure's destroy notify deletes the one for
 * messages.
 */
#include "platform/web_view_tuning.h"

#include <memory>

#include <webkit2/webkit2.h>
#include <wx/webview.h>

namespace {

WebKitWebView* nativeView(wxWebView* view) {
    if (view == nullptr) return nullptr;
    // The backend pointer is untyped, so the GObject type check decides whether it is used as a
    // WebKit view.
    auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
    return native != nullptr && WEBKIT_IS_WEB_VIEW(native) ? native : nullptr;
}

}  // namespace

void prepareWebEngine() {
    static bool done = false;
    if (done) return;
    done = true;
    // Past its limit the network process drops its caches, the earlier the
    // harder; it is never killed for its size.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kNetworkProcessMemoryLimitMiB);
    // The conservative threshold must stay below the strict one.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
    // Both thresholds are fractions of the limit: with 64 MiB, caches start to go at 32 MiB and
    // harder at 48 MiB.
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    webkit_memory_pressure_settings_free(pressure);
}

bool tuneForLowMemory(wxWebView* view) {
    WebKitWebView* native = nativeView(view);
    if (native == nullptr) return false;
    // The cache model belongs to the context, so other views sharing that context get it too.
    webkit_web_context_set_cache_model(webkit_web_view_get_context(native), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_web_view_get_settings(native);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return true;
}

bool clearWebsiteData(wxWebView* view, std::function<void(bool ok)> done) {
    WebKitWebView* native = nativeView(view);
    if (native == nullptr) return false;
    WebKitWebsiteDataManager* manager =
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(native));
    if (manager == nullptr) return false;
    // The completion comes from the GUI thread's main loop.
    auto* held = new std::function<void(bool)>(std::move(done));
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back ownership of the heap copy, so it is freed however this function ends.
            std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            const bool ok =
                webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error) != FALSE;
            if (error != nullptr) g_error_free(error);
            // An empty function, which is the default argument, would throw if called.
            if (*callback) (*callback)(ok);
        },
        held);
    // Says only that clearing has started; a later failure reaches the callback as false.
    return true;
}

bool endPageProcess(wxWebView* view) {
    WebKitWebView* native = nativeView(view);
    if (native == nullptr) return false;
    webkit_web_view_terminate_web_process(native);
    return true;
}

void focusWebView(wxWebView* view) {
    if (WebKitWebView* native = nativeView(view)) gtk_widget_grab_focus(GTK_WIDGET(native));
}

namespace {

struct MessageRoute {
    WebKitWebView* view;
    ScriptMessageHandler handler;
};

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* route = static_cast<MessageRoute*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // A page's postMessage("5") passes, while postMessage(5) is dropped without a call to the
    // handler.
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(route->view);
    const std::string message = text != nullptr ? text : "";
    g_free(text);
    route->handler(message, uri != nullptr ? uri : "");
}

}  // namespace

bool addScriptMessageHandler(wxWebView* view, const std::string& name, ScriptMessageHandler handler) {
    WebKitWebView* native = nativeView(view);
    if (native == nullptr || !handler) return false;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(native);
    // Fails when the name is already registered on this content manager, before a route is
    // allocated.
    if (!webkit_user_content_manager_register_script_message_handler(content, name.c_str())) return false;
    // Goes with the view's content manager.
    auto* route = new MessageRoute{native, std::move(handler)};
    g_signal_connect_data(
        content, ("script-message-received::" + name).c_str(), G_CALLBACK(onScriptMessage), route,
        [](gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); }, GConnectFlags(0));
    // For the name "host" this gives window.host = window.webkit.messageHandlers.host; the name
    // goes in as is, so it must be a valid JavaScript identifier.
    const std::string script = "window." + name + " = window.webkit.messageHandlers." + name + ";";
    // Injected at document start, the alias exists before the page's own scripts run; frames
    // inside the page do not get it.
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
    return true;
}

#include "platform/web_view_tuning.h"

#include <memory>

#include <webkit2/webkit2.h>
#include <wx/webview.h>

namespace {

WebKitWebView* nativeView(wxWebView* view) {
    if (view == nullptr) return nullptr;
    auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
    return native != nullptr && WEBKIT_IS_WEB_VIEW(native) ? native : nullptr;
}

}  // namespace

bool tuneForLowMemory(wxWebView* view) {
    WebKitWebView* native = nativeView(view);
    if (native == nullptr) return false;
    webkit_web_context_set_cache_model(webkit_web_view_get_context(native), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(native), FALSE);
    return true;
}

bool clearWebsiteData(wxWebView* view, std::function<void(bool ok)> done) {
    WebKitWebView* native = nativeView(view);
    if (native == nullptr) return false;
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(native));
    if (manager == nullptr) return false;
    // The completion comes from the GUI thread's main loop.
    auto* held = new std::function<void(bool)>(std::move(done));
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            const bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                                    &error) != FALSE;
            if (error != nullptr) g_error_free(error);
            if (*callback) (*callback)(ok);
        },
        held);
    return true;
}

void focusWebView(wxWebView* view) {
    if (WebKitWebView* native = nativeView(view)) gtk_widget_grab_focus(GTK_WIDGET(native));
}

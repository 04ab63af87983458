/*
 * Hands the engine the script with its byte length, so no terminator is relied on, and passes no
 * callback, so nothing runs here when the script ends.
 */
#include "platform/web_page_script.h"

#include <webkit2/webkit2.h>
#include <wx/webview.h>

bool runScriptWithoutResult(wxWebView* view, const std::string& script) {
    if (view == nullptr) return false;
    auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
    if (native == nullptr || !WEBKIT_IS_WEB_VIEW(native)) return false;
    webkit_web_view_evaluate_javascript(native, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return true;
}

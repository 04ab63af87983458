#include "platform/web_print_downloads.h"

#include <cstring>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <wx/webview.h>

namespace {

constexpr const char* kDownloadsRefused = "norvane-downloads-refused";

// Printed by nobody: true tells the engine the request was handled.
gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

// The engine's own reading: the disposition's type, before any parameter, is
// "attachment" whatever its case. A header given twice reads as both values
// joined, as the engine joins them; either one being an attachment counts.
bool isAttachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (headers == nullptr) return false;
    const char* value = soup_message_headers_get_list(headers, "Content-Disposition");
    if (value == nullptr) return false;
    gchar** dispositions = g_strsplit(value, ",", -1);
    bool attachment = false;
    for (gchar** each = dispositions; *each != nullptr && !attachment; ++each) {
        gchar* type = g_strndup(*each, strcspn(*each, ";"));
        attachment = g_ascii_strcasecmp(g_strstrip(type), "attachment") == 0;
        g_free(type);
    }
    g_strfreev(dispositions);
    return attachment;
}

// Every response to the page or a frame is decided here. The toolkit's
// handler, connected before this one, decides navigations and new windows and
// leaves responses to the handlers after it.
gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (isAttachment(webkit_response_policy_decision_get_response(answer)) ||
        !webkit_response_policy_decision_is_mime_type_supported(answer))
        webkit_policy_decision_ignore(decision);
    else
        webkit_policy_decision_use(decision);
    return TRUE;
}

// Cancelled before its destination is decided, so no file is made.
void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

bool refusePrintingAndDownloads(wxWebView* view) {
    auto* native = view != nullptr ? static_cast<WebKitWebView*>(view->GetNativeBackend()) : nullptr;
    if (native == nullptr || !WEBKIT_IS_WEB_VIEW(native)) return false;
    g_signal_connect(native, "print", G_CALLBACK(onPrint), nullptr);
    g_signal_connect(native, "decide-policy", G_CALLBACK(onDecide), nullptr);
    // The context outlives its views, and other views may share it.
    WebKitWebContext* context = webkit_web_view_get_context(native);
    if (g_object_get_data(G_OBJECT(context), kDownloadsRefused) == nullptr) {
        g_object_set_data(G_OBJECT(context), kDownloadsRefused, context);
        g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
    }
    return true;
}
